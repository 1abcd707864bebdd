// The value records that cross subsystem borders: a process row, a launch-agent row, a role.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// Exact, case-sensitive match of a raw value; anything else gives no role at all.
inline std::optional<LabRole> labRoleFromRaw(std::string_view raw) {
    for (LabRole r : {LabRole::inference, LabRole::training, LabRole::agent, LabRole::none})
        if (rawValue(r) == raw) return r;
    return std::nullopt;
}

namespace orvex_detail {
inline void hashMix(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
}  // namespace orvex_detail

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

struct OrvexProcess {
    int32_t pid = 0;
    // When the sampled process started, so that a command acts on it and not on a later
    // process that takes its pid; absent when it could not be read.
    std::optional<uint64_t> startTime;
    std::string displayName;
    std::string product;
    double memMB = 0.0;
    double cpu = 0.0;  // never sampled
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

    int32_t id() const { return pid; }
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

    const std::string& id() const { return label; }
    bool operator==(const OrvexLaunchAgent&) const = default;
};

template <>
struct std::hash<LabRole> {
    std::size_t operator()(LabRole role) const noexcept {
        return std::hash<std::string_view>{}(rawValue(role));
    }
};

template <>
struct std::hash<OrvexProcess> {
    std::size_t operator()(const OrvexProcess& p) const noexcept {
        using orvex_detail::hashMix;
        // Adding 0.0 turns -0.0 into +0.0, so rows that compare equal hash alike.
        auto number = [](double d) { return std::hash<double>{}(d + 0.0); };
        std::hash<std::string> text;
        std::size_t seed = 0;
        hashMix(seed, std::hash<int32_t>{}(p.pid));
        hashMix(seed, text(p.displayName));
        hashMix(seed, text(p.product));
        hashMix(seed, number(p.memMB));
        hashMix(seed, number(p.cpu));
        hashMix(seed, text(p.commandLine));
        hashMix(seed, std::hash<LabRole>{}(p.labRole));
        hashMix(seed, p.matchedAgents.size());
        for (const auto& label : p.matchedAgents) hashMix(seed, text(label));
        hashMix(seed, p.isProtected ? 1 : 0);
        hashMix(seed, text(p.ownerName));
        hashMix(seed, number(p.gpuMemMB));
        hashMix(seed, number(p.gpuRamMB));
        return seed;
    }
};

template <>
struct std::hash<OrvexLaunchAgent> {
    std::size_t operator()(const OrvexLaunchAgent& a) const noexcept {
        using orvex_detail::hashMix;
        std::hash<std::string> text;
        std::size_t seed = 0;
        hashMix(seed, text(a.label));
        hashMix(seed, text(a.plistPath));
        hashMix(seed, text(a.program));
        hashMix(seed, a.keepAlive ? 1 : 0);
        hashMix(seed, a.loaded ? 1 : 0);
        if (a.pid) {
            hashMix(seed, 1);
            hashMix(seed, std::hash<int32_t>{}(*a.pid));
        } else {
            hashMix(seed, 0);
        }
        hashMix(seed, static_cast<std::size_t>(a.manager));
        hashMix(seed, text(a.controlGroup));
        hashMix(seed, a.enabled ? 1 : 0);
        return seed;
    }
};
