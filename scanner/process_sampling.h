// One raw sample per process, taken through the process table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/host.h"
#include "records/records.h"

namespace ProcessScanner {

// One process as the table shows it, all a scan needs to decide whether to list it. The owner's
// name and the joined command line cost more and are worked out only when needed.
struct Sample {
    std::string name;  // base name of the first argument, else of the executable; never empty
    std::vector<std::string> argv;
    double memMB = 0.0;
    uint32_t uid = 0;  // 0 when the owner cannot be read
    // The parts of its memory, from the same read; absent when the table gives none.
    std::optional<MemoryParts> parts;
    std::optional<uint64_t> residentKB;

    bool operator==(const Sample&) const = default;
};

// Live pids of 1 and above, in the kernel's order.
std::vector<int32_t> allPids(platform::ProcessTable& table);

// Absent only when neither the first argument nor the executable path gives a name.
std::optional<Sample> sampleProcess(platform::ProcessTable& table, int32_t pid);

// The argument vector joined with single blanks.
std::string commandLine(const std::vector<std::string>& argv);

// The name of the user with that uid, "uid N" when the system knows none.
std::string ownerName(platform::Users& users, uint32_t uid);

// The argument-area layout: 32-bit argc (native order), executable path, NUL filler, argc
// NUL-terminated arguments, environment. Empty arguments are never returned (runs of NUL are
// skipped), invalid UTF-8 arguments are dropped but still count towards argc.
std::vector<std::string> parseArgumentArea(std::span<const unsigned char> area);

// A NUL-separated argument list (/proc/PID/cmdline) with the same rules: empty arguments skipped,
// invalid UTF-8 arguments dropped.
std::vector<std::string> parseNulSeparatedArguments(std::string_view bytes);

}  // namespace ProcessScanner
