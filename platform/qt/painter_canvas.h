// A Canvas that paints with QPainter. The views draw with the origin at the bottom left and y
// growing upward; Qt's origin is the top left, so every rectangle is flipped against the height
// of the surface.
#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <vector>

#include "platform/canvas.h"

namespace platform::qt {

// Both calibrated spaces map onto sRGB components as they are.
QColor toQColor(const Color& color);

class QPainterCanvas : public Canvas {
  public:
    // `height` is the height, in the painter's units, of the area the view's bounds cover.
    QPainterCanvas(QPainter& painter, double height);

    void setFillColor(const Color& color) override;
    void setStrokeColor(const Color& color) override;
    void setLineWidth(double width) override;
    void fillRect(const Rect& rect) override;
    void fillRoundedRect(const Rect& rect, double radiusX, double radiusY) override;
    void strokeRoundedRect(const Rect& rect, double radiusX, double radiusY) override;
    void fillOval(const Rect& rect) override;
    void clipRoundedRect(const Rect& rect, double radiusX, double radiusY) override;
    void saveState() override;
    void restoreState() override;

    QRectF toQt(const Rect& rect) const;

  private:
    struct State {
        QColor fill = Qt::black;
        QColor stroke = Qt::black;
        double lineWidth = 1.0;
    };

    QPainter& painter_;
    double height_;
    State state_;
    std::vector<State> saved_;
};

}  // namespace platform::qt
