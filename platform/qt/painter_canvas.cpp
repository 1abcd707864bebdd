#include "platform/qt/painter_canvas.h"

#include <QPainterPath>
#include <QPen>

namespace platform::qt {

QColor toQColor(const Color& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

namespace {

QPainterPath roundedPath(const QRectF& rect, double radiusX, double radiusY) {
    QPainterPath path;
    // Qt clamps the radii to half the sides, as the views expect of a rounded rectangle.
    path.addRoundedRect(rect, radiusX, radiusY, Qt::AbsoluteSize);
    return path;
}

}  // namespace

QPainterCanvas::QPainterCanvas(QPainter& painter, double height)
    : painter_(painter), height_(height) {
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

QRectF QPainterCanvas::toQt(const Rect& rect) const {
    return QRectF(rect.x, height_ - rect.y - rect.height, rect.width, rect.height);
}

void QPainterCanvas::setFillColor(const Color& color) {
    state_.fill = toQColor(color);
}
void QPainterCanvas::setStrokeColor(const Color& color) {
    state_.stroke = toQColor(color);
}
void QPainterCanvas::setLineWidth(double width) {
    state_.lineWidth = width;
}

void QPainterCanvas::fillRect(const Rect& rect) {
    // Plain fills follow the painter's composition mode (source-over unless a caller set another).
    painter_.fillRect(toQt(rect), state_.fill);
}

void QPainterCanvas::fillRoundedRect(const Rect& rect, double radiusX, double radiusY) {
    painter_.fillPath(roundedPath(toQt(rect), radiusX, radiusY), state_.fill);
}

void QPainterCanvas::strokeRoundedRect(const Rect& rect, double radiusX, double radiusY) {
    // A QPen centred on the outline: half the line inside, half outside.
    QPen pen(state_.stroke);
    pen.setWidthF(state_.lineWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter_.strokePath(roundedPath(toQt(rect), radiusX, radiusY), pen);
}

void QPainterCanvas::fillOval(const Rect& rect) {
    QPainterPath path;
    path.addEllipse(toQt(rect));
    painter_.fillPath(path, state_.fill);
}

void QPainterCanvas::clipRoundedRect(const Rect& rect, double radiusX, double radiusY) {
    const QPainterPath path = roundedPath(toQt(rect), radiusX, radiusY);
    painter_.setClipPath(path, painter_.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

void QPainterCanvas::saveState() {
    saved_.push_back(state_);
    painter_.save();
}

void QPainterCanvas::restoreState() {
    // An unbalanced restore is ignored rather than corrupting the painter's own stack.
    if (saved_.empty()) return;
    state_ = saved_.back();
    saved_.pop_back();
    painter_.restore();
}

}  // namespace platform::qt
