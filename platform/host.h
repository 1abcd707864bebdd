// What the logic asks of the machine. The logic reaches processes, users, signals, memory
// statistics, files, property lists and child processes only through these interfaces, so the
// same code runs on the live machine and on fixtures.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/gpu.h"
#include "platform/pressure_sources.h"
#include "platform/service_managers.h"

namespace platform {

// Which process a pid named when it was sampled: the pid and that process's start time (clock
// ticks after boot). A later process that takes the pid has another start time. An absent
// start time means the process was already gone when it was sampled.
struct ProcessIdentity {
    int32_t pid = 0;
    std::optional<uint64_t> startTime;
    bool operator==(const ProcessIdentity&) const = default;
};

// ---- process table -------------------------------------------------------------------------
class ProcessTable {
  public:
    virtual ~ProcessTable() = default;

    // Live pids in the kernel's listing order (may include values below 1 on odd platforms;
    // callers filter).
    virtual std::vector<int32_t> allPids() = 0;
    // Full executable path, empty when unknown or unreadable.
    virtual std::string executablePath(int32_t pid) = 0;
    // Argument vector: empty arguments never returned, invalid UTF-8 arguments dropped.
    virtual std::vector<std::string> arguments(int32_t pid) = 0;

    struct Status {
        double footprintMB = 0.0;     // physical footprint, resident size as fallback, else 0
        std::optional<uint32_t> uid;  // absent when the owner record cannot be read
        // What the resident size is made of, and swap, in kB, as the kernel counts them for this
        // process alone; absent where the status has no such line.
        std::optional<uint64_t> residentKB = {};
        std::optional<uint64_t> anonymousKB = {};
        std::optional<uint64_t> fileKB = {};
        std::optional<uint64_t> sharedKB = {};
        std::optional<uint64_t> swapKB = {};
        // The parent's pid from the same read, where the status tells it.
        std::optional<int32_t> parentPid = {};
    };
    // Memory footprint and owner in one read of the process's status.
    virtual Status status(int32_t pid) = 0;
    // Owner uid alone (the terminator's lookup); absent when the query fails.
    virtual std::optional<uint32_t> ownerUid(int32_t pid) = 0;
    // When the process now holding the pid started; absent when there is none or it is unreadable.
    virtual std::optional<uint64_t> startTime(int32_t pid) = 0;
    // What the process's stat tells at little cost: when it started (the same start time is the
    // same process) and the kernel's short name for it, which changes with most retitles.
    struct Brief {
        uint64_t startTime = 0;
        std::array<char, 16> comm{};    // NUL-padded; the kernel keeps at most 15 bytes
        uint64_t residentKB = 0;        // all resident pages, as statm's second number gives them
        std::optional<int32_t> parent;  // the parent's pid, where the line tells it
        bool operator==(const Brief&) const = default;
    };
    // Absent when the table has no such file, the process has gone or the line is not the
    // kernel's; a scan then reads the process in full.
    virtual std::optional<Brief> brief(int32_t pid) {
        (void)pid;
        return std::nullopt;
    }
    // Resident pages and the file-backed and shared part of them, in kB, from the process's
    // smallest memory file. Absent where the table has none.
    struct Pages {
        uint64_t residentKB = 0;
        uint64_t sharedKB = 0;  // file pages plus shared memory
    };
    virtual std::optional<Pages> pages(int32_t pid) {
        (void)pid;
        return std::nullopt;
    }
    // Whether any process may have memory in swap; true when the table cannot tell.
    virtual bool swapInUse() { return true; }
    // The pid of the process's parent (0 for one the kernel started); absent when the process
    // has gone or the table does not tell. A process whose parent exits gets another one.
    virtual std::optional<int32_t> parentPid(int32_t pid) {
        (void)pid;
        return std::nullopt;
    }
    // How many threads may ask for arguments, executable paths and status at once, after a
    // pid listing and before the next; 1 when only one may.
    virtual std::size_t concurrentReaders() { return 1; }
    // The control group a service manager placed the process in ("/system.slice/x.service"),
    // empty when unknown or on a machine without one.
    virtual std::string controlGroup(int32_t pid) {
        (void)pid;
        return {};
    }
    // The folder the process runs in (its working directory), empty when unknown or unreadable:
    // another user's is unreadable without privileges.
    virtual std::string workingDirectory(int32_t pid) {
        (void)pid;
        return {};
    }

    // Proportional set sizes in kB: each page the process maps counted as 1/N of it when N
    // processes map it, so the figures of all processes add up to the machine's. Walking the
    // page tables costs; ask only for the processes shown.
    struct ProportionalShares {
        std::optional<uint64_t> residentKB = {};
        std::optional<uint64_t> totalKB = {};
        // Absent on kernels that do not split the total.
        std::optional<uint64_t> anonymousKB = {};
        std::optional<uint64_t> fileKB = {};
        std::optional<uint64_t> sharedKB = {};
        bool operator==(const ProportionalShares&) const = default;
    };
    // Absent when the process has gone or its figures are not readable (another user's).
    virtual std::optional<ProportionalShares> proportionalShares(int32_t pid) {
        (void)pid;
        return std::nullopt;
    }

    // The file the process maps most of: its name alone (no folder) and how many kB of the
    // address space its mappings span.
    struct MappedFile {
        std::string name;
        uint64_t spanKB = 0;
        bool operator==(const MappedFile&) const = default;
    };
    // Absent when the process maps no file or its mappings are not readable.
    virtual std::optional<MappedFile> largestMappedFile(int32_t pid) {
        (void)pid;
        return std::nullopt;
    }
};

// ---- users -----------------------------------------------------------------------------------
class Users {
  public:
    virtual ~Users() = default;
    // The account name for a uid, absent when the user database has no record or no name.
    virtual std::optional<std::string> userName(uint32_t uid) = 0;
    virtual uint32_t currentUid() = 0;  // getuid
    virtual int32_t currentPid() = 0;   // getpid
    virtual std::string homeDirectory() = 0;
};

// ---- signals ---------------------------------------------------------------------------------
class Signals {
  public:
    virtual ~Signals() = default;
    // Sends the signal to the process of that identity, which reaches it or nobody: ESRCH when it
    // has gone, even if its pid belongs to a newcomer by now, or when the identity is unknown.
    // 0 on success, otherwise the error number (ESRCH, EPERM, ...).
    virtual int sendSignal(const ProcessIdentity& process, int signal) = 0;
    // The system's text for an error number (strerror).
    virtual std::string errorText(int error) = 0;
};

// ---- memory statistics -----------------------------------------------------------------------
// The kernel's own memory figures in kB, as /proc/meminfo names them. A figure the kernel does
// not report stays absent.
struct MemoryFigures {
    std::optional<uint64_t> memTotalKB = {};
    std::optional<uint64_t> memFreeKB = {};
    std::optional<uint64_t> memAvailableKB = {};
    std::optional<uint64_t> buffersKB = {};
    std::optional<uint64_t> cachedKB = {};
    std::optional<uint64_t> shmemKB = {};
    std::optional<uint64_t> swapTotalKB = {};
    std::optional<uint64_t> swapFreeKB = {};
    std::optional<uint64_t> activeAnonKB = {};    // Active(anon)
    std::optional<uint64_t> inactiveAnonKB = {};  // Inactive(anon)
    std::optional<uint64_t> unevictableKB = {};
    std::optional<uint64_t> kernelStackKB = {};
    std::optional<uint64_t> pageTablesKB = {};
    std::optional<uint64_t> sUnreclaimKB = {};
    std::optional<uint64_t> zswapKB = {};     // what zswap's pool holds, compressed
    std::optional<uint64_t> zswappedKB = {};  // what it stands for, uncompressed
    bool operator==(const MemoryFigures&) const = default;
};

// Compressed swap held in RAM (zram devices, summed): what was stored, and the RAM that holds it.
struct CompressedSwap {
    uint64_t storedBytes = 0;
    uint64_t compressedBytes = 0;
    bool operator==(const CompressedSwap&) const = default;
};

// The lowest memory limit of the control group the program runs in or of one above it.
struct MemoryLimit {
    uint64_t bytes = 0;
    // Where it is set: "container" for the root of the program's own view of the groups, else
    // the group's name ("user@1000.service").
    std::string source;
    // What that group holds now, absent when unreadable.
    std::optional<uint64_t> usedBytes = {};
    bool operator==(const MemoryLimit&) const = default;
};

class MemoryStatistics {
  public:
    virtual ~MemoryStatistics() = default;
    virtual uint64_t physicalMemoryBytes() = 0;
    // Absent when the statistics cannot be read.
    virtual std::optional<MemoryFigures> memoryFigures() = 0;
    // Absent on a machine without compressed swap devices.
    virtual std::optional<CompressedSwap> compressedSwap() { return std::nullopt; }
    // Absent when no group the program runs in sets one.
    virtual std::optional<MemoryLimit> memoryLimit() { return std::nullopt; }
    // Pressure stall, event counters and the group's usage; none on a host without them.
    virtual PressureTexts pressureTexts() { return {}; }
    // The kernel log's records written since the last call (none at the first, which only
    // finds the end); none where the log cannot be read.
    virtual std::vector<std::string> newKernelLogRecords() { return {}; }
};

// ---- files and property lists ----------------------------------------------------------------
// A parsed property-list value. Dates and data blobs are kept only as their kind.
struct PlistValue {
    using Array = std::vector<PlistValue>;
    using Dict = std::map<std::string, PlistValue>;
    struct Other {
        bool operator==(const Other&) const = default;
    };
    std::variant<Other, std::string, bool, int64_t, double, Array, Dict> value;

    bool operator==(const PlistValue&) const = default;
    const std::string* asString() const { return std::get_if<std::string>(&value); }
    const bool* asBool() const { return std::get_if<bool>(&value); }
    const Array* asArray() const { return std::get_if<Array>(&value); }
    const Dict* asDict() const { return std::get_if<Dict>(&value); }
};

class Files {
  public:
    virtual ~Files() = default;
    // Entry names of a folder (no recursion, any order); absent when missing or unreadable.
    virtual std::optional<std::vector<std::string>> listDirectory(const std::string& path) = 0;
    virtual bool fileExists(const std::string& path) = 0;
    // The property list in the file (XML or binary) when its root is a dictionary.
    virtual std::optional<PlistValue::Dict> readPropertyListDictionary(const std::string& path) = 0;
};

// ---- child processes -------------------------------------------------------------------------
// How long a child may take. One still running then is killed together with its process group
// and the run answers status -1, so a hung tool costs at most this much.
inline constexpr std::chrono::seconds kChildDeadline{5};

struct ChildResult {
    int32_t status = -1;  // exit status; -1 when the child could not be started or timed out
    std::string output;   // collected text, or the description of why there is no status
};

class ChildProcesses {
  public:
    virtual ~ChildProcesses() = default;
    // Runs the executable with the argument vector (no shell) and waits for it, at most
    // kChildDeadline. Standard error always goes to one pipe; standard output joins it only
    // when captureStdout, else goes to /dev/null. The run is over when the child has exited,
    // even if something it started still holds the pipe. Safe to call from any thread.
    virtual ChildResult run(const std::string& executable, const std::vector<std::string>& args,
                            bool captureStdout) = 0;
};

// Everything the logic needs from one machine. Paths given to it are the machine's own
// ("/Library/LaunchAgents", "/bin/launchctl"); a host may place them under a root directory.
// Service managers are the machine's own: a host reading a fixture tree has none.
class Host : public ProcessTable,
             public Users,
             public Signals,
             public MemoryStatistics,
             public Files,
             public ChildProcesses,
             public ServiceManagers {
  public:
    // The machine's GPUs, or none on a host that has no way to see them.
    virtual GpuMemory* gpuMemory() { return nullptr; }
    // The folder of the program's own state, or none (a host reading a fixture tree).
    virtual StateStore* stateStore() { return nullptr; }
};

}  // namespace platform
