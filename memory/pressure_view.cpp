#include "memory/pressure_view.h"

#include <algorithm>

#include "memory/process_color.h"

using platform::Color;
using platform::Rect;

MemoryPressureView::MemoryPressureView(const Rect& frameRect) {
    frame = frameRect;
}

PressureBand pressureBand(double pressure) {
    return pressure < 0.55  ? PressureBand::green
           : pressure < 0.8 ? PressureBand::yellow
                            : PressureBand::red;
}

Color MemoryPressureView::bandColor(double pressure) {
    switch (pressureBand(pressure)) {
        case PressureBand::green:
            return Color::rgb(0.2, 0.9, 0.45, 0.35);
        case PressureBand::yellow:
            return Color::rgb(0.95, 0.85, 0.2, 0.4);
        case PressureBand::red:
            break;
    }
    return Color::rgb(1.0, 0.35, 0.3, 0.45);
}

platform::Size MemoryPressureView::intrinsicContentSize() const {
    return {280, 36};
}

void MemoryPressureView::draw(platform::Canvas& canvas, const Rect& /*dirty*/) {
    // The whole strip is drawn from the bounds every time; the dirty rectangle is not needed.
    const Rect r = bounds().insetBy(10, 6);
    if (r.width <= 4 || r.height <= 4) return;

    const double radius = r.height / 2;
    canvas.setFillColor(Color::white(0.12, 0.85));
    canvas.fillRoundedRect(r, radius, radius);
    canvas.setStrokeColor(Color::white(1.0, 0.12));
    canvas.setLineWidth(1.0);
    canvas.strokeRoundedRect(r, radius, radius);

    canvas.saveState();
    canvas.clipRoundedRect(r, radius, radius);

    double total = 0;
    for (const auto& segment : segments) total += segment.fraction + segment.mappedFraction;
    const double scale = total > 0.01 ? std::min(1.0, 1.0 / total) : 1.0;

    double x = r.minX();
    for (const auto& segment : segments) {
        const double own = segment.fraction * r.width * scale;
        const double mapped = segment.mappedFraction * r.width * scale;
        const double w = mapped > 0 ? own + mapped : own;
        // Written as "not greater" so a width that is not a number is skipped too.
        if (!(w > 0.5)) continue;
        // A block without a colour still takes its place, in the neutral grey.
        const Color& base = segment.color ? *segment.color : *ProcessColor::systemMuted();
        canvas.setFillColor(base.withAlpha(0.92));
        canvas.fillRect({x, r.minY(), mapped > 0 ? own : w, r.height});
        if (mapped > 0) {
            // The lighter part: memory the row holds that stays in the page cache or shared.
            canvas.setFillColor(base.withAlpha(0.45));
            canvas.fillRect({x + own, r.minY(), mapped, r.height});
        }
        x += w;
        canvas.setFillColor(Color::white(0.0, 0.25));
        canvas.fillRect({x - 1, r.minY(), 1, r.height});
        if (x >= r.maxX()) break;
    }

    const double b = 0.08 * r.width;
    canvas.setFillColor(bandColor(pressure));
    canvas.fillRect({r.maxX() - b, r.minY(), b, r.height});

    canvas.restoreState();

    canvas.setFillColor(Color::white(1.0, 0.06));
    canvas.fillRoundedRect({r.minX() + 1, r.midY(), r.width - 2, r.height / 2 - 1}, 4.0, 4.0);
}
