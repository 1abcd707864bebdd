// What the kernel says about memory pressure and kills, as raw texts, and a small folder of the
// program's own state that survives a restart.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The texts of one refresh, each absent when the file is missing or unreadable.
struct PressureTexts {
    std::optional<std::string> systemStall;  // /proc/pressure/memory
    std::optional<std::string> vmstat;       // /proc/vmstat
    // The control group the program runs in: memory.pressure, memory.events (v2) or
    // memory.oom_control (v1), and what it holds now (memory.current or memory.usage_in_bytes).
    std::optional<std::string> groupStall;
    std::optional<std::string> groupEvents;
    std::optional<std::string> groupUsage;
    bool operator==(const PressureTexts&) const = default;
};

// Files of the program's own state (the kill history), by name, in a folder of their own.
class StateStore {
  public:
    virtual ~StateStore() = default;
    // Absent when the file does not exist or cannot be read.
    virtual std::optional<std::string> read(const std::string& name) = 0;
    // Replaces the file whole: a reader sees the old text or the new one, never a part. Empty on
    // success, else one line saying why not.
    virtual std::string write(const std::string& name, const std::string& text) = 0;
    // Moves a file that cannot be trusted out of the way, kept for a person to look at.
    virtual void setAside(const std::string& name) = 0;
};

}  // namespace platform
