// How tight memory is: the signals of one refresh and the state they lead to, with hysteresis,
// so that one busy moment is not a warning and a warning does not flicker on and off.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pressure {

enum class MemoryState { normal = 0, tight = 1, critical = 2 };

// "normal", "tight", "critical".
std::string_view stateName(MemoryState state);

// When memory counts as tight or critical, and how long a condition must hold. Shares of
// available memory are of the total, or of the limit that binds; stall figures are percent.
struct Thresholds {
    double tightFullAvg10 = 5.0;
    double tightAvailable = 0.10;
    double criticalFullAvg10 = 20.0;
    double criticalAvailable = 0.04;
    // Back to normal only below these.
    double calmFullAvg10 = 2.0;
    double calmAvailable = 0.15;
    // Swap filling while the machine reads pages back from it fast is tight too.
    double tightSwapUsed = 0.5;
    double tightSwapInsPerSecond = 1000.0;
    double enterSeconds = 10.0;  // a condition holds this long before the state rises
    double leaveSeconds = 30.0;  // and is false this long before it falls
    // Growth of one row.
    double growthWindowSeconds = 600.0;
    double growthMBPerHour = 150.0;
    double growthMinGainMB = 512.0;
    double growthMinFit = 0.8;  // r² of the straight line through the window
    bool notifications = true;
    bool operator==(const Thresholds&) const = default;
};

// The [warnings] section of the settings file ("tightFullAvg10=5", "notifications=false", ...):
// keys it does not know and values that are not numbers in range keep the defaults, and each
// such line is named in `problems` (one line each) so the front end can say so once.
Thresholds parseThresholds(std::string_view settingsText, std::string* problems = nullptr);

// What one refresh read. Absent figures are not known on this machine.
struct Signals {
    std::optional<double> someAvg10 = {};  // percent
    std::optional<double> fullAvg10 = {};
    std::optional<double> availableShare = {};  // 0…1 of the total or the binding limit
    std::optional<double> swapUsedShare = {};   // 0…1 of the swap space
    std::optional<double> swapInsPerSecond = {};
    bool operator==(const Signals&) const = default;
};

// The state over time. Feed it every refresh in time order.
class StateTracker {
  public:
    explicit StateTracker(Thresholds thresholds = {}) : thresholds_(thresholds) {}
    MemoryState update(double seconds, const Signals& measured);
    MemoryState state() const { return state_; }

  private:
    Thresholds thresholds_;
    MemoryState state_ = MemoryState::normal;
    // Since when each condition has held without a break; absent while it does not.
    std::optional<double> tightSince_, criticalSince_, notCriticalSince_, calmSince_;
};

}  // namespace pressure
