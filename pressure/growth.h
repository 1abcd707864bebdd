// Which rows are growing: memory over the last window, a small ring per process, and a mark
// for a steady climb. A start-up ramp, a plateau or a saw-tooth is not growth.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "pressure/memory_state.h"

namespace pressure {

struct MemoryPoint {
    double seconds = 0.0;
    double memMB = 0.0;
};

// What a window of points says: the slope of the straight line through it, how well the line
// fits (r², 0…1), and what the process gained from the window's start to its end.
struct GrowthFit {
    double mbPerHour = 0.0;
    double fit = 0.0;
    double gainedMB = 0.0;
};
// Absent with fewer than three points or points all at one time.
std::optional<GrowthFit> fitGrowth(const std::vector<MemoryPoint>& points);

// Whether the points, spanning at least the window, show a steady climb by the thresholds: the
// line's slope, its fit and the gain, and each half of the window climbing on its own (a ramp
// that has ended, or one that has only begun, is not steady).
bool isGrowing(const std::vector<MemoryPoint>& points, const Thresholds& thresholds);

// The rings of every process seen, by identity. A process is marked once when it starts
// growing, and again only after it has stopped.
class GrowthTracker {
  public:
    explicit GrowthTracker(Thresholds thresholds = {}) : thresholds_(thresholds) {}

    struct Mark {
        platform::ProcessIdentity process;
        double gainedMB = 0.0;  // over the window
        bool fresh = false;     // marked at this update
    };
    // The rows of one refresh. Rings of processes absent from `rows` but still alive (in
    // `alive`) are kept; the others are dropped.
    std::vector<Mark> update(double seconds,
                             const std::vector<std::pair<platform::ProcessIdentity, double>>& rows,
                             const std::vector<platform::ProcessIdentity>& alive);

  private:
    struct Ring {
        std::deque<MemoryPoint> points;
        bool marked = false;
    };
    Thresholds thresholds_;
    std::map<std::pair<int32_t, uint64_t>, Ring> rings_;
};

}  // namespace pressure
