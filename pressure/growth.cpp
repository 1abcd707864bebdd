#include "pressure/growth.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace pressure {

std::optional<GrowthFit> fitGrowth(const std::vector<MemoryPoint>& points) {
    if (points.size() < 3) return std::nullopt;
    const double n = static_cast<double>(points.size());
    double sx = 0, sy = 0;
    for (const MemoryPoint& p : points) sx += p.seconds, sy += p.memMB;
    const double mx = sx / n, my = sy / n;
    double sxx = 0, sxy = 0, syy = 0;
    for (const MemoryPoint& p : points) {
        const double dx = p.seconds - mx, dy = p.memMB - my;
        sxx += dx * dx, sxy += dx * dy, syy += dy * dy;
    }
    if (!(sxx > 0.0) || !std::isfinite(sxx) || !std::isfinite(syy)) return std::nullopt;
    GrowthFit fit;
    const double slope = sxy / sxx;  // MB per second
    fit.mbPerHour = slope * 3600.0;
    // A flat line fits perfectly but says nothing; treat it as no fit.
    fit.fit = syy > 0.0 ? std::clamp(sxy * sxy / (sxx * syy), 0.0, 1.0) : 0.0;
    fit.gainedMB = slope * (points.back().seconds - points.front().seconds);
    return fit;
}

bool isGrowing(const std::vector<MemoryPoint>& points, const Thresholds& t) {
    if (points.size() < 6) return false;
    const double start = points.front().seconds, end = points.back().seconds;
    // A few seconds short of the window still counts: refreshes do not land on the second.
    if (end - start < t.growthWindowSeconds * 0.95) return false;
    auto fit = fitGrowth(points);
    if (!fit || fit->mbPerHour < t.growthMBPerHour || fit->fit < t.growthMinFit ||
        fit->gainedMB < t.growthMinGainMB)
        return false;
    const double middle = (start + end) / 2.0;
    std::vector<MemoryPoint> first, second;
    for (const MemoryPoint& p : points) (p.seconds <= middle ? first : second).push_back(p);
    auto firstFit = fitGrowth(first), secondFit = fitGrowth(second);
    // Each half climbs at least half as fast as the threshold asks.
    return firstFit && secondFit && firstFit->mbPerHour >= t.growthMBPerHour / 2.0 &&
           secondFit->mbPerHour >= t.growthMBPerHour / 2.0;
}

std::vector<GrowthTracker::Mark> GrowthTracker::update(
    double now, const std::vector<std::pair<platform::ProcessIdentity, double>>& rows,
    const std::vector<platform::ProcessIdentity>& alive) {
    auto key = [](const platform::ProcessIdentity& p) {
        return std::pair{p.pid, p.startTime.value_or(0)};
    };
    std::set<std::pair<int32_t, uint64_t>> keep;
    for (const auto& p : alive) keep.insert(key(p));
    for (const auto& [p, mb] : rows) keep.insert(key(p));
    std::erase_if(rings_, [&](const auto& entry) { return !keep.contains(entry.first); });

    std::vector<Mark> marks;
    for (const auto& [process, memMB] : rows) {
        // Without a start time the pid could name another process by the next refresh.
        if (!process.startTime || !std::isfinite(memMB)) continue;
        auto [it, added] = rings_.try_emplace(key(process));
        Ring& ring = it->second;
        ring.points.push_back({now, memMB});
        while (ring.points.size() > 2 &&
               now - ring.points[1].seconds >= thresholds_.growthWindowSeconds)
            ring.points.pop_front();
        const std::vector<MemoryPoint> window(ring.points.begin(), ring.points.end());
        // The warm-up is the first full window; a start-up ramp in it fails the halves' test.
        const bool growing = isGrowing(window, thresholds_);
        if (!growing) {
            ring.marked = false;
            continue;
        }
        Mark mark{process, window.back().memMB - window.front().memMB, !ring.marked};
        ring.marked = true;
        marks.push_back(mark);
    }
    return marks;
}

}  // namespace pressure
