// The value records that cross subsystem borders: a process row, a launch-agent row, a role.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class LabRole { inference, training, agent, none };

inline std::string_view rawValue(LabRole role) {
    switch (role) {
        case LabRole::inference:
            return "inference";
        case LabRole::training:
            return "training";
        case LabRole::agent:
            return "agent";
        case LabRole::none:
            return "none";
    }
    return "none";
}

// The roles in the one order every list of them follows: training, inference, agent, none.
inline constexpr std::array<LabRole, 4> kRolesInOrder = {LabRole::training, LabRole::inference,
                                                         LabRole::agent, LabRole::none};

// A role's place in kRolesInOrder.
constexpr std::size_t roleRank(LabRole role) {
    switch (role) {
        case LabRole::training:
            return 0;
        case LabRole::inference:
            return 1;
        case LabRole::agent:
            return 2;
        case LabRole::none:
            break;
    }
    return 3;
}

// Exact, case-sensitive match of a raw value; anything else gives no role at all.
inline std::optional<LabRole> labRoleFromRaw(std::string_view raw) {
    for (LabRole r : {LabRole::inference, LabRole::training, LabRole::agent, LabRole::none})
        if (rawValue(r) == raw) return r;
    return std::nullopt;
}

// What a row's memory is made of, in MB, as the kernel counts it for the process.
struct MemoryParts {
    double anonymousMB = 0.0;  // resident anonymous memory
    double swapMB = 0.0;
    double fileMB = 0.0;    // resident pages of mapped files (page cache)
    double sharedMB = 0.0;  // resident shared memory (/dev/shm, memfd, System V)
    // Proportional set size: each page shared by N processes counted as 1/N, so the rows of a
    // server and its workers add up to what they hold together. Read only for the rows shown;
    // absent where not read or not readable. The split is absent on kernels without it.
    std::optional<double> proportionalMB = {};
    std::optional<double> proportionalAnonymousMB = {};
    std::optional<double> proportionalFileMB = {};
    std::optional<double> proportionalSharedMB = {};
    // The file it maps most of, named (its name alone) only when large: at least
    // kLargeMappedFileMB resident, or a tenth of the row. Its size is what its mappings span,
    // cut to the row's resident file pages. Read only for the rows shown.
    std::string largestFile = {};
    double largestFileMB = 0.0;

    double residentMB() const { return anonymousMB + fileMB + sharedMB; }
    bool operator==(const MemoryParts&) const = default;
};

inline constexpr double kLargeMappedFileMB = 256.0;
// A tenth of a small row is a library, not a model: below this a file is never named.
inline constexpr double kLeastNamedFileMB = 64.0;

struct OrvexProcess {
    int32_t pid = 0;
    // When the sampled process started, so that a command acts on it and not on a later
    // process that takes its pid; absent when it could not be read.
    std::optional<uint64_t> startTime;
    std::string displayName;
    std::string product;
    double memMB = 0.0;
    std::string commandLine;
    LabRole labRole = LabRole::none;
    std::vector<std::string> matchedAgents;
    bool isProtected = false;
    std::string ownerName;
    // GPU memory the process holds on every device, 0 when none or unknown. The part that is
    // system RAM an integrated GPU maps for it (gpuRamMB) is also within memMB; the rest is the
    // devices' own memory, beside RAM.
    double gpuMemMB = 0.0;
    double gpuRamMB = 0.0;
    // Absent where the process table does not tell the parts apart.
    std::optional<MemoryParts> memoryParts = {};

    // Doubles compare numerically: 0.0 equals -0.0, NaN equals nothing.
    bool operator==(const OrvexProcess&) const = default;
};

// The order of rows by memory, largest first. A NaN size counts as the smallest amount, so
// the order stays strict and weak, as sorting needs, whatever a sample held.
inline bool usesMoreMemory(const OrvexProcess& a, const OrvexProcess& b) {
    auto key = [](double memMB) {
        return std::isnan(memMB) ? -std::numeric_limits<double>::infinity() : memMB;
    };
    return key(a.memMB) > key(b.memMB);
}

// Where an agent row comes from: a launchd property list, or a unit of systemd's user or
// system manager.
enum class AgentManager { launchd, systemdUser, systemdSystem };

struct OrvexLaunchAgent {
    std::string label;
    std::string plistPath;
    std::string program;
    bool keepAlive = false;
    bool loaded = false;
    std::optional<int32_t> pid;
    AgentManager manager = AgentManager::launchd;
    // A unit's control group while it runs: every process in it belongs to the unit.
    std::string controlGroup = {};
    // The unit file is enabled: the manager starts the unit again when it starts.
    bool enabled = false;
    // A unit on its way down whose main process still runs: shown running, as "stopping".
    bool stopping = false;

    bool operator==(const OrvexLaunchAgent&) const = default;
};
