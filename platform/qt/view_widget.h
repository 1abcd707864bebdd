// Shows a program-drawn View (the pressure strip) inside a QMenu and repaints it whenever the
// view asks for display, so the strip stays live while the menu is open.
#pragma once

#include <QWidget>
#include <memory>

#include "platform/canvas.h"

namespace platform::qt {

class ViewWidget : public QWidget {
    Q_OBJECT
  public:
    explicit ViewWidget(std::shared_ptr<View> view, QWidget* parent = nullptr);
    ~ViewWidget() override;

    const std::shared_ptr<View>& view() const { return view_; }
    QSize sizeHint() const override;
    // Draws the view as it stands into an image of the widget's size (1 point = 1 pixel).
    QImage render() const;

  signals:
    // The view asked to be drawn again.
    void displayRequested();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    std::shared_ptr<View> view_;
};

// Draws `view` from its bounds into `painter`, whose area is `height` units high.
void paintView(View& view, QPainter& painter, double height);

}  // namespace platform::qt
