// One raw sample per process, taken through the process table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/host.h"

namespace ProcessScanner {

struct RawInfo {
    std::string name;  // base name of the executable, never empty
    std::vector<std::string> argv;
    std::string commandLine;  // argv joined with single spaces
    double memMB = 0.0;
    uint32_t uid = 0;
    std::string ownerName;  // "uid N" when the system knows no name

    bool operator==(const RawInfo&) const = default;
};

// Live pids of 1 and above, in the kernel's order.
std::vector<int32_t> allPids(platform::ProcessTable& table);

// The base name a process goes by: of its first argument, else of its executable's path; empty
// when neither gives one.
std::string processName(platform::ProcessTable& table, int32_t pid,
                        const std::vector<std::string>& argv);

// Absent only when neither the first argument nor the executable path gives a name.
std::optional<RawInfo> processInfo(platform::ProcessTable& table, platform::Users& users,
                                   int32_t pid);

// The argument-area layout: 32-bit argc (native order), executable path, NUL filler, argc
// NUL-terminated arguments, environment. Empty arguments are never returned (runs of NUL are
// skipped), invalid UTF-8 arguments are dropped but still count towards argc.
std::vector<std::string> parseArgumentArea(std::span<const unsigned char> area);

// A NUL-separated argument list (/proc/PID/cmdline) with the same rules: empty arguments skipped,
// invalid UTF-8 arguments dropped.
std::vector<std::string> parseNulSeparatedArguments(std::string_view bytes);

}  // namespace ProcessScanner
