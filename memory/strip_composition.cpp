#include "memory/strip_composition.h"

#include <algorithm>
#include <cmath>

#include "memory/process_color.h"

double mappedMB(const OrvexProcess& process) {
    if (process.labRole == LabRole::none || !process.memoryParts) return 0.0;
    const double mapped = process.memoryParts->fileMB + process.memoryParts->sharedMB;
    return std::isfinite(mapped) && mapped > 0 ? mapped : 0.0;
}

void applyPressureStrip(const std::weak_ptr<MemoryPressureView>& pressureView,
                        const MemorySnapshot& sys, const std::vector<OrvexProcess>& top,
                        StripBlocks blocks) {
    const auto view = pressureView.lock();
    if (!view) return;
    // "Not greater" so that an unknown (NaN) total also leaves the last picture in place.
    if (!(sys.totalGB > 0.1)) return;

    const double totalMB = sys.totalGB * 1024.0;
    std::vector<MemoryPressureView::Segment> segments;
    segments.reserve(top.size());
    for (const auto& process : top) {
        const double fraction = process.memMB / totalMB;
        const double mapped = blocks == StripBlocks::withMapped ? mappedMB(process) / totalMB : 0.0;
        if (!(fraction + mapped > 0.002)) continue;
        segments.push_back({fraction, ProcessColor::color(process), process.displayName, mapped});
    }
    view->segments = std::move(segments);

    const double pressure = sys.usedGB / sys.totalGB;
    view->pressure = std::isnan(pressure) ? 0.0 : std::clamp(pressure, 0.0, 1.0);
    view->setNeedsDisplay(true);
}
