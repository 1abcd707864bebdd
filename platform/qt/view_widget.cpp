#include "platform/qt/view_widget.h"

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <cmath>

#include "platform/qt/painter_canvas.h"

namespace platform::qt {

namespace {
constexpr int kWidthFollowsContainer = 2;
}

void paintView(View& view, QPainter& painter, double height) {
    QPainterCanvas canvas(painter, height);
    view.draw(canvas, view.bounds());
}

ViewWidget::ViewWidget(std::shared_ptr<View> view, QWidget* parent)
    : QWidget(parent), view_(std::move(view)) {
    const int width = static_cast<int>(std::ceil(view_->frame.width));
    const int height = static_cast<int>(std::ceil(view_->frame.height));
    setMinimumSize(width, height);
    if (!(view_->autoresizingMask & kWidthFollowsContainer)) setMaximumWidth(width);
    setFixedHeight(height);
    setAttribute(Qt::WA_TranslucentBackground);
    // A guarded pointer: the view may outlive this widget (the controller keeps it until the next
    // rebuild) and must then not call into a destroyed widget.
    QPointer<ViewWidget> self(this);
    view_->onNeedsDisplay = [self] {
        if (!self) return;
        self->update();
        emit self->displayRequested();
    };
}

ViewWidget::~ViewWidget() {
    view_->onNeedsDisplay = nullptr;
}

QSize ViewWidget::sizeHint() const {
    return minimumSize();
}

void ViewWidget::resizeEvent(QResizeEvent* event) {
    if (view_->autoresizingMask & kWidthFollowsContainer)
        view_->frame.width = event->size().width();
    QWidget::resizeEvent(event);
}

void ViewWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintView(*view_, painter, height());
}

QImage ViewWidget::render() const {
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintView(*view_, painter, height());
    painter.end();
    return image;
}

}  // namespace platform::qt
