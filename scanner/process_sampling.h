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
    // What the process's stat gave, when it was read.
    std::optional<platform::ProcessTable::Brief> brief;
    // Set when the process is the one the last scan sampled and its name and arguments are
    // known to be unchanged: `name` and `argv` are then left empty rather than read again.
    bool sameArguments = false;
    // Set when the process gives no name: it is not listed, only remembered.
    bool nameless = false;
    // The shared memory's part of the shared pages, as the status last gave it.
    std::optional<uint64_t> fileKB;
    std::optional<uint64_t> shmemKB;
    // Resident and shared pages as this read found them.
    std::optional<platform::ProcessTable::Pages> pages;
    // The parent's pid, when a file this read took anyway told it.
    std::optional<int32_t> parent;

    bool operator==(const Sample&) const = default;
};

// Live pids of 1 and above, in the kernel's order.
std::vector<int32_t> allPids(platform::ProcessTable& table);

// Absent only when neither the first argument nor the executable path gives a name.
std::optional<Sample> sampleProcess(platform::ProcessTable& table, int32_t pid);

// What the last scan learnt of a process that a quick read can rely on.
struct KnownProcess {
    platform::ProcessTable::Brief brief;
    uint32_t uid = 0;
    bool hadParts = false;  // whether its status gave the parts of its memory
    std::optional<uint64_t> shmemKB;
    std::optional<platform::ProcessTable::Pages> pages;  // as the last scan found them
    bool nameless = false;                               // it gave no name
};

// The process at `pid` when `known` may be it: its stat tells whether it is (the same start
// time), and only then are the smallest files read: the command line only when `argumentsDue`
// or the short name changed, the status only when `statusDue` or `swapInUse` (else resident and
// shared pages
// give the anonymous memory, and the owner and the shared memory's share are the known ones; the
// pages are read only when the stat's resident size is not the known one).
// Anything else is sampled in full. `brief` is set whenever the stat was read. A process that
// gives no name is answered as `nameless` rather than absent when its stat was read.
std::optional<Sample> sampleKnownProcess(platform::ProcessTable& table, int32_t pid,
                                         const KnownProcess* known, bool argumentsDue,
                                         bool statusDue, bool swapInUse);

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
