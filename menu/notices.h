// When to notify and what to say: on entering tight or critical (once per crossing, at least
// kNoticeGapSeconds apart per state) and once per kill, held while the menu is open.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "collection/sample.h"
#include "commands/command.h"
#include "pressure/watch.h"

namespace Notices {

inline constexpr double kNoticeGapSeconds = 5 * 60;

struct Action {
    std::string label;  // "Show", "Force Quit vLLM: Llama 3.1 8B", "Stop vllm.service"
    // Absent for "Show", which opens the menu.
    std::optional<commands::Command> command;
};

struct Notice {
    std::string summary;
    std::vector<Action> actions;
};

// The notice for entering `state` after this sample, with Force Quit and Stop for the row that
// grows most, else the largest row, when that row may be quit.
Notice stateNotice(const collection::Sample& sample, pressure::MemoryState state);
Notice killNotice(const pressure::KillRecord& kill, int64_t now);

class Planner {
  public:
    // One call per sample: what it crossed and what the kernel ended.
    void observe(const collection::Sample& sample, double now);
    // What is due now; nothing while the menu is open (it waits until it closes).
    std::vector<Notice> take(bool menuOpen);

  private:
    std::array<std::optional<double>, 3> lastShown_{};
    std::optional<pressure::MemoryState> pendingState_;
    std::vector<pressure::KillRecord> pendingKills_;
    std::optional<Notice> pendingNotice_;
    pressure::MemoryState current_ = pressure::MemoryState::normal;
    double now_ = 0.0;
    int64_t sampleTime_ = 0;
    std::optional<double> observed_;  // the last sample's time: a sample is seen once
};

}  // namespace Notices
