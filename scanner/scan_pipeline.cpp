#include "scanner/scan_pipeline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>

#include "agents/launch_agents.h"
#include "platform/text.h"
#include "scanner/friendly_naming.h"
#include "scanner/process_sampling.h"
#include "scanner/role_classification.h"

namespace ProcessScanner {

namespace {

constexpr std::array<std::string_view, 3> kExcludedNames = {"kernel_task", "launchd",
                                                            "WindowServer"};
constexpr std::string_view kMaskText = "--api-key \u2022\u2022\u2022";

// A flag whose name is one of the secret words, or ends in one after "-", "_" or ".", with its
// value after blanks or "=". Names that only contain a word ("--max-tokens", "--key-file") do
// not match: the word must be followed by the separator.
const platform::text::Regex& secretFlag() {
    static const platform::text::Regex pattern(
        "--(?:[\\p{L}\\p{N}]+[-_.])*(?:api[_-]?key|token|password|secret|auth|key)(?:\\s+|=)\\S+",
        platform::text::Regex::CaseInsensitive);
    return pattern;
}

int roleRank(LabRole role) {
    switch (role) {
        case LabRole::training: return 0;
        case LabRole::inference: return 1;
        case LabRole::agent: return 2;
        case LabRole::none: return 3;
    }
    return 3;
}

// A NaN size would break the ordering the sort relies on; it sorts as the smallest.
double sortableMemory(double memMB) {
    return std::isnan(memMB) ? -std::numeric_limits<double>::infinity() : memMB;
}

bool isExcluded(std::string_view name) {
    return std::find(kExcludedNames.begin(), kExcludedNames.end(), name) != kExcludedNames.end();
}

}  // namespace

std::string maskSecrets(std::string_view commandLine) {
    if (auto masked = secretFlag().replaceAll(commandLine, kMaskText)) return *masked;
    // The search gave up (a word of about a million characters exhausts ICU's backtracking
    // stack). Every match starts with "--", so hiding everything from the first one on hides
    // every secret the search could have found.
    const std::size_t first = commandLine.find("--");
    if (first == std::string_view::npos) return std::string(commandLine);
    return std::string(commandLine.substr(0, first)) + std::string(kMaskText);
}

std::vector<OrvexProcess> scan(platform::Host& host, double minMemMB) {
    const auto agents = LaunchAgentScanner::scan(host);
    const uint32_t userUid = host.currentUid();
    const int32_t ownPid = host.currentPid();

    std::vector<OrvexProcess> rows;
    for (int32_t pid : allPids(host)) {
        if (pid < 1 || pid == ownPid) continue;
        auto info = processInfo(host, host, pid);
        if (!info) continue;

        const LabRole role = classifyLabRole(info->name, info->argv, info->commandLine);
        if (info->uid != userUid && role == LabRole::none) continue;
        if (info->memMB < minMemMB && role == LabRole::none) continue;
        if (isExcluded(info->name)) continue;

        OrvexProcess row;
        row.pid = pid;
        std::tie(row.displayName, row.product) = friendlyName(info->argv, info->name);
        // A process title that puts its whole command line in one argument makes a name of it,
        // secrets and all.
        if (platform::text::contains(row.displayName, "--"))
            row.displayName = maskSecrets(row.displayName);
        row.memMB = info->memMB;
        row.cpu = 0.0;
        row.commandLine = maskSecrets(info->commandLine);
        row.labRole = role;
        for (const auto& agent : agents)
            if (agent.pid && *agent.pid == pid) row.matchedAgents.push_back(agent.label);
        row.isProtected = info->uid != userUid;
        row.ownerName = std::move(info->ownerName);
        rows.push_back(std::move(row));
    }

    std::stable_sort(rows.begin(), rows.end(), [](const OrvexProcess& a, const OrvexProcess& b) {
        const int ra = roleRank(a.labRole), rb = roleRank(b.labRole);
        if (ra != rb) return ra < rb;
        return sortableMemory(a.memMB) > sortableMemory(b.memMB);
    });
    return rows;
}

}  // namespace ProcessScanner
