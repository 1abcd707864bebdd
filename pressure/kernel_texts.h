// The kernel's own texts about memory pressure, read into figures: pressure stall lines, the
// event counters of /proc/vmstat and of a control group, and the kernel log's kill lines.
// Pure: a text the kernel did not write the expected way gives nothing rather than a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pressure {

// One of the "some" / "full" lines of a pressure file: the share of the last 10, 60 and 300
// seconds in which tasks stalled on memory, in percent.
struct StallLine {
    double avg10 = 0.0;
    double avg60 = 0.0;
    double avg300 = 0.0;
    bool operator==(const StallLine&) const = default;
};

struct Stall {
    StallLine some;
    // Absent on kernels that report only "some" (the system file before 5.13 may lack it).
    std::optional<StallLine> full;
    bool operator==(const Stall&) const = default;
};

// /proc/pressure/memory or a group's memory.pressure; absent when the text has no valid
// "some" line (no pressure accounting, or a malformed file).
std::optional<Stall> parseStall(std::string_view text);

// The counters of /proc/vmstat that matter here; each absent when the file lacks it.
struct VmCounters {
    std::optional<uint64_t> oomKill;
    std::optional<uint64_t> majorFaults;  // pgmajfault
    std::optional<uint64_t> swapIns;      // pswpin, pages
    bool operator==(const VmCounters&) const = default;
};
VmCounters parseVmstat(std::string_view text);

// "oom_kill N" of a group's memory.events (cgroup v2) or memory.oom_control (v1); absent when
// the line is missing or not a number.
std::optional<uint64_t> parseGroupOomKills(std::string_view text);

// A "Killed process PID (comm)" record of the kernel log, as /dev/kmsg gives it
// ("6,1234,5678,-;Out of memory: Killed process 4321 (python3) total-vm:...").
struct KernelKill {
    int32_t pid = 0;
    std::string command;
    bool operator==(const KernelKill&) const = default;
};
std::optional<KernelKill> parseKernelKill(std::string_view record);

}  // namespace pressure
