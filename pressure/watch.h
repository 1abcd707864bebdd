// The watch over memory across refreshes: the state with its hysteresis, the rows that grow,
// the kills the kernel made and the last half hour of pressure. One watch per front end that
// keeps running; a one-shot front end sees the state of a single refresh and the kept history.
//
// observe() reads the host's pressure texts and kernel log and may write the kill history; it
// is safe to call from any one thread at a time (calls are serialised).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "pressure/growth.h"
#include "pressure/kernel_texts.h"
#include "pressure/kills.h"
#include "pressure/memory_state.h"
#include "records/records.h"

namespace pressure {

inline constexpr const char* kHistoryFile = "kills.json";
// How far back the pressure picture reaches.
inline constexpr double kPictureSeconds = 30 * 60;

struct GrowingRow {
    int32_t pid = 0;
    std::optional<uint64_t> startTime;
    std::string displayName;
    std::string unit;
    double gainedMB = 0.0;  // over the window
    bool fresh = false;     // first marked at this refresh
    bool operator==(const GrowingRow&) const = default;
};

struct PressurePoint {
    int64_t time = 0;       // seconds since the epoch
    double pressure = 0.0;  // used ÷ total (or the limit), 0…1
    bool kill = false;      // the kernel ended a process since the point before
    bool operator==(const PressurePoint&) const = default;
};

// What one refresh's figures of the machine say, as the watch needs them (MB of 2^20 bytes).
struct MachineFigures {
    double usedMB = 0.0;
    double totalMB = 0.0;
    std::optional<double> availableMB;
    std::optional<double> limitMB;  // the control-group limit that binds, when below the total
    double swapTotalMB = 0.0;
    double swapUsedMB = 0.0;
    double pressure = 0.0;  // used ÷ total, as the strip shows it
};

struct Outlook {
    MemoryState state = MemoryState::normal;
    bool rose = false;  // the state went up at this refresh
    std::optional<Stall> systemStall;
    std::optional<Stall> groupStall;
    Signals measured;
    std::vector<GrowingRow> growing;        // largest gain first
    double growthWindowSeconds = 600.0;     // what the gains are measured over
    bool notifications = true;              // the settings' switch
    std::vector<KillRecord> recentKills;    // newest first, at most kHistoryLength
    std::vector<KillRecord> newKills;       // found at this refresh
    std::optional<uint64_t> oomKillsTotal;  // the system's counter since boot
    std::vector<PressurePoint> picture;     // oldest first, the last kPictureSeconds
    bool operator==(const Outlook&) const = default;
};

// How often a watch is asked: a report asks once, and what a watch keeps for the next
// observation (the rows' start times above all, one file read per row) is then never looked at.
enum class Observations { many, one };

class Watch {
  public:
    // `report` gets one line for the user (a history that could not be kept); stderr in the
    // front ends.
    explicit Watch(Thresholds thresholds = {}, std::function<void(const std::string&)> report = {},
                   Observations observations = Observations::many);

    Outlook observe(platform::Host& host, const std::vector<OrvexProcess>& listed,
                    const MachineFigures& figures, double nowSeconds);

    const Thresholds& thresholds() const { return thresholds_; }

  private:
    void loadHistory(platform::StateStore* store);
    void keepHistory(platform::StateStore* store);

    std::mutex mutex_;
    Thresholds thresholds_;
    std::function<void(const std::string&)> report_;
    Observations observations_;
    StateTracker states_;
    GrowthTracker growth_;
    bool loaded_ = false;
    bool saveFailed_ = false;
    std::vector<KillRecord> history_;  // oldest first
    std::vector<OrvexProcess> lastRows_;
    bool seenRows_ = false;
    std::optional<uint64_t> lastSystemKills_;
    std::optional<uint64_t> lastGroupKills_;
    std::optional<uint64_t> lastSwapIns_;
    double lastSeconds_ = 0.0;
    std::deque<PressurePoint> picture_;
};

}  // namespace pressure
