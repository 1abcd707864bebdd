#include "scanner/scan_pipeline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "masking/secret_masking.h"
#include "platform/text.h"
#include "scanner/friendly_naming.h"
#include "scanner/process_sampling.h"
#include "scanner/role_classification.h"

namespace ProcessScanner {

namespace {

constexpr std::array<std::string_view, 3> kExcludedNames = {"kernel_task", "launchd",
                                                            "WindowServer"};

bool isExcluded(std::string_view name) {
    return std::find(kExcludedNames.begin(), kExcludedNames.end(), name) != kExcludedNames.end();
}

// Below this many pids per thread, starting a thread costs more than it saves.
constexpr std::size_t kPidsPerThread = 256;
// Pids a thread takes at a time: small enough to share the table out evenly.
constexpr std::size_t kPidsPerTurn = 32;

}  // namespace

// The memo's parts the sampling reads.
struct ScanMemoAccess {
    // One sample per pid, in the pids' order, taken on as many threads as the table allows. The
    // samples are independent reads of the kernel's table, which is where a scan spends its
    // time; each lands in its pid's slot, so the result is the one a single thread gives. With a
    // memo, the processes it knows are read quickly and its pool does the sampling.
    static std::vector<std::optional<Sample>> sampleAll(platform::ProcessTable& table,
                                                        const std::vector<int32_t>& pids,
                                                        int32_t ownPid, ScanMemo* memo) {
        std::vector<std::optional<Sample>> samples(pids.size());
        const bool swapInUse = memo && !memo->entries_.empty() ? table.swapInUse() : true;
        const uint64_t scanNumber = memo ? memo->scans_ : 0;
        // Read only while the samples are taken: the memo changes after.
        // A memo's first scan reads as a scan without one: a program that refreshes once (a
        // report) never pays for the stat the next scans rely on.
        const bool first = !memo || memo->scans_ == 0;
        auto sampleOne = [&](int32_t pid) -> std::optional<Sample> {
            if (first) return sampleProcess(table, pid);
            const auto it = memo->entries_.find(pid);
            std::optional<KnownProcess> known;
            if (it != memo->entries_.end() && it->second.brief)
                known = KnownProcess{.brief = *it->second.brief,
                                     .uid = it->second.uid,
                                     .hadParts = it->second.hadParts,
                                     .shmemKB = it->second.shmemKB,
                                     .pages = it->second.pages,
                                     .nameless = it->second.nameless};
            // Staggered by pid, so each scan re-reads a share of the processes.
            const uint64_t turn = static_cast<uint64_t>(pid) + scanNumber;
            return sampleKnownProcess(table, pid, known ? &*known : nullptr,
                                      turn % kArgumentsReadEvery == 0, turn % kStatusReadEvery == 0,
                                      swapInUse);
        };
        auto sampleRange = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i)
                if (pids[i] >= 1 && pids[i] != ownPid) samples[i] = sampleOne(pids[i]);
        };
        const std::size_t readers = std::max<std::size_t>(1, table.concurrentReaders());
        const std::size_t threads =
            std::min(readers, std::max<std::size_t>(1, pids.size() / kPidsPerThread));
        if (threads <= 1) {
            sampleRange(0, pids.size());
            return samples;
        }
        std::unique_ptr<SamplingPool> local;
        SamplingPool* pool = nullptr;
        if (memo) {
            // Kept for the memo's life: no thread is started per scan.
            if (!memo->pool_ || memo->poolAsked_ != readers) {
                memo->pool_.reset();
                memo->pool_ = std::make_unique<SamplingPool>(readers);
                memo->poolAsked_ = readers;
            }
            pool = memo->pool_.get();
        } else {
            local = std::make_unique<SamplingPool>(threads);
            pool = local.get();
        }
        pool->run(pids.size(), kPidsPerTurn, sampleRange);
        return samples;
    }

    static uint64_t beginScan(ScanMemo& memo) { return ++memo.scans_; }

    // A process without a name, kept only to know it at the next scan.
    static void rememberNameless(ScanMemo& memo, uint64_t scan, int32_t pid, const Sample& sample) {
        auto [it, inserted] = memo.entries_.try_emplace(pid);
        if (!inserted && it->second.seenAt == scan) return;
        it->second = ScanMemo::Entry{};
        it->second.nameless = true;
        it->second.brief = sample.brief;
        it->second.seenAt = scan;
    }

    static void endScan(ScanMemo& memo, uint64_t scan) {
        std::erase_if(memo.entries_,
                      [scan](const auto& kept) { return kept.second.seenAt != scan; });
    }

    // The entry of a sampled process: the memo's when it holds this very pid, arguments and
    // name (`known`), else one worked out now from the sample.
    static ScanMemo::Entry& entryFor(platform::ProcessTable& table, ScanMemo* memo, uint64_t scan,
                                     ScanMemo::Entry& fresh, int32_t pid, Sample& sample,
                                     RuleSet rules) {
        ScanMemo::Entry* entry = &fresh;
        bool known = false;
        if (memo) {
            auto [it, inserted] = memo->entries_.try_emplace(pid);
            if (!inserted && it->second.seenAt == scan) {
                // The pid listed twice: the second listing is worked out on its own.
                if (sample.sameArguments) {
                    sample.argv = it->second.argv;
                    sample.name = it->second.name;
                    sample.sameArguments = false;
                }
                fresh = ScanMemo::Entry{};
            } else {
                entry = &it->second;
                known = !inserted && (sample.sameArguments ||
                                      (entry->name == sample.name && entry->argv == sample.argv));
                if (!known) *entry = ScanMemo::Entry{};
                entry->seenAt = scan;
            }
        } else {
            fresh = ScanMemo::Entry{};
        }
        if (!known) {
            entry->commandLine = commandLine(sample.argv);
            entry->place = placeOf(table, pid, sample.argv, rules);
            entry->role =
                classifyLabRole(sample.name, sample.argv, entry->commandLine, rules, entry->place);
            entry->argv = std::move(sample.argv);
            entry->name = std::move(sample.name);
        }
        if (sample.brief) entry->brief = sample.brief;
        entry->uid = sample.uid;
        entry->hadParts = sample.parts.has_value();
        entry->shmemKB = sample.shmemKB;
        entry->pages = sample.pages;
        return *entry;
    }
};

const OrvexLaunchAgent* agentOfControlGroup(std::string_view path,
                                            const std::vector<OrvexLaunchAgent>& agents) {
    const OrvexLaunchAgent* best = nullptr;
    if (path.empty()) return best;
    for (const OrvexLaunchAgent& agent : agents) {
        const std::string& group = agent.controlGroup;
        // The root group holds every process; no unit is the root.
        if (group.size() < 2 || group.size() > path.size()) continue;
        if (path.compare(0, group.size(), group) != 0) continue;
        // "/a.service" holds "/a.service/x" but not "/a.service2".
        const bool boundary = path.size() == group.size() || path[group.size()] == '/';
        if (!boundary) continue;
        if (!best || group.size() > best->controlGroup.size()) best = &agent;
    }
    return best;
}

namespace {

// Someone else's process is listed only for its role, a small one of the user's too.
bool isListed(const ScanMemo::Entry& entry, const Sample& sample, uint32_t userUid,
              double minMemMB) {
    if (sample.uid != userUid && entry.role == LabRole::none) return false;
    if (sample.memMB < minMemMB && entry.role == LabRole::none) return false;
    return !isExcluded(entry.name);
}

// The labels of the agents that run under the row's pid, then the agent whose control group
// holds it.
void matchAgents(OrvexProcess& row, ScanMemo::Entry& entry, platform::Host& host,
                 const std::vector<OrvexLaunchAgent>& agents, bool anyGroup) {
    for (const auto& agent : agents)
        if (agent.pid && *agent.pid == row.pid) row.matchedAgents.push_back(agent.label);
    if (!anyGroup) return;
    if (!entry.groupRead) {
        entry.controlGroup = host.controlGroup(row.pid);
        entry.groupRead = true;
    }
    const OrvexLaunchAgent* unit = agentOfControlGroup(entry.controlGroup, agents);
    if (unit && std::find(row.matchedAgents.begin(), row.matchedAgents.end(), unit->label) ==
                    row.matchedAgents.end())
        row.matchedAgents.push_back(unit->label);
}

}  // namespace

std::vector<OrvexProcess> scan(platform::Host& host, double minMemMB,
                               const std::vector<OrvexLaunchAgent>& agents, ScanMemo* memo,
                               RuleSet rules, Identities identities) {
    const uint32_t userUid = host.currentUid();
    const int32_t ownPid = host.currentPid();
    const bool anyGroup = std::any_of(agents.begin(), agents.end(), [](const OrvexLaunchAgent& a) {
        return !a.controlGroup.empty();
    });

    ScanMemo::Entry fresh;
    std::vector<OrvexProcess> rows;
    const std::vector<int32_t> pids = allPids(host);
    std::vector<std::optional<Sample>> samples =
        ScanMemoAccess::sampleAll(host, pids, ownPid, memo);
    const uint64_t scanNumber = memo ? ScanMemoAccess::beginScan(*memo) : 0;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const int32_t pid = pids[i];
        std::optional<Sample>& sample = samples[i];
        if (!sample) continue;
        if (sample->nameless) {
            if (memo) ScanMemoAccess::rememberNameless(*memo, scanNumber, pid, *sample);
            continue;
        }
        ScanMemo::Entry& entry =
            ScanMemoAccess::entryFor(host, memo, scanNumber, fresh, pid, *sample, rules);
        if (!isListed(entry, *sample, userUid, minMemMB)) continue;

        if (!entry.named) {
            ShownArguments shown = showArguments(entry.argv, entry.name, rules, entry.place);
            entry.displayName = std::move(shown.displayName);
            entry.product = std::move(shown.product);
            entry.maskedCommandLine = std::move(shown.commandLine);
            entry.named = true;
        }

        OrvexProcess row;
        row.pid = pid;
        if (identities == Identities::pinned)
            row.startTime = sample->brief ? std::optional<uint64_t>(sample->brief->startTime)
                                          : host.startTime(pid);
        row.displayName = entry.displayName;
        row.product = entry.product;
        row.memMB = sample->memMB;
        row.memoryParts = sample->parts;
        entry.residentKB = sample->residentKB;
        row.commandLine = entry.maskedCommandLine;
        row.labRole = entry.role;
        matchAgents(row, entry, host, agents, anyGroup);
        row.isProtected = sample->uid != userUid;
        row.ownerName = ownerName(host, sample->uid);
        rows.push_back(std::move(row));
    }
    if (memo) ScanMemoAccess::endScan(*memo, scanNumber);

    sortRows(rows);
    return rows;
}

std::string placeOf(platform::ProcessTable& table, int32_t pid,
                    const std::vector<std::string>& argv, RuleSet rules) {
    if (rules != RuleSet::extended || argv.empty()) return {};
    const Program program = programOf(argv);
    if (!hasGenericName(program)) return {};
    auto folder = [](std::string path) {
        const std::size_t slash = path.rfind('/');
        path.resize(slash == std::string::npos ? 0 : slash);
        return path;
    };
    std::string place;
    if (scriptPathIsAbsolute(program))
        place = folder(program.tokens()[program.next - 1]);
    else
        place = table.workingDirectory(pid);
    const std::string executable = folder(table.executablePath(pid));
    if (!executable.empty()) place += (place.empty() ? "" : "\n") + executable;
    return place;
}

std::vector<std::size_t> shownRows(const std::vector<OrvexProcess>& rows, std::size_t largest,
                                   std::size_t perRole) {
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return usesMoreMemory(rows[a], rows[b]);
    });
    std::vector<bool> shown(rows.size(), false);
    for (std::size_t i = 0; i < std::min(largest, order.size()); ++i) shown[order[i]] = true;
    for (LabRole role : {LabRole::training, LabRole::inference, LabRole::agent}) {
        std::size_t taken = 0;
        for (std::size_t i : order) {
            if (taken == perRole) break;
            if (rows[i].labRole != role) continue;
            shown[i] = true;
            ++taken;
        }
    }
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (shown[i]) out.push_back(i);
    return out;
}

namespace {

// Whether the figures of a row's last walk still stand: its resident size has not moved, or has
// moved a little for only a few refreshes.
bool keepsLastWalk(const ScanMemo::Entry& entry) {
    if (!entry.partsRead || !entry.residentKB || !entry.partsResidentKB) return false;
    const uint64_t now = *entry.residentKB, then = *entry.partsResidentKB;
    if (now == then) return true;
    const uint64_t moved = now > then ? now - then : then - now;
    return moved <= then / kWalkAgainShare && entry.partsKept + 1 < kWalkAgainAfterRefreshes;
}

}  // namespace

std::size_t readShownMemory(platform::ProcessTable& table, std::vector<OrvexProcess>& rows,
                            std::span<const std::size_t> shown, ScanMemo* memo) {
    std::size_t reads = 0;
    for (std::size_t index : shown) {
        if (index >= rows.size()) continue;
        OrvexProcess& row = rows[index];
        if (!row.memoryParts) continue;
        ScanMemo::Entry* entry = nullptr;
        if (memo) {
            auto found = memo->entries_.find(row.pid);
            if (found != memo->entries_.end()) entry = &found->second;
        }
        MemoryParts& parts = *row.memoryParts;
        std::optional<platform::ProcessTable::ProportionalShares> shares;
        if (entry && keepsLastWalk(*entry)) {
            shares = entry->shares;
            ++entry->partsKept;
        } else {
            shares = table.proportionalShares(row.pid);
            ++reads;
            if (entry) {
                entry->partsRead = true;
                entry->partsResidentKB = entry->residentKB;
                entry->partsKept = 0;
                entry->shares = shares;
            }
        }
        // What a row maps changes the file it names only as far as it is read in: while the
        // resident file pages stay, so does the answer.
        std::optional<platform::ProcessTable::MappedFile> file;
        if (entry && entry->mapsRead && entry->mapsFileMB == parts.fileMB) {
            file = entry->largestFile;
        } else {
            file = table.largestMappedFile(row.pid);
            if (entry) {
                entry->mapsRead = true;
                entry->mapsFileMB = parts.fileMB;
                entry->largestFile = file;
            }
        }
        auto mb = [](std::optional<uint64_t> kb) -> std::optional<double> {
            if (!kb) return std::nullopt;
            return static_cast<double>(*kb) / 1024.0;
        };
        if (shares) {
            parts.proportionalMB = mb(shares->totalKB);
            parts.proportionalAnonymousMB = mb(shares->anonymousKB);
            parts.proportionalFileMB = mb(shares->fileKB);
            parts.proportionalSharedMB = mb(shares->sharedKB);
        }
        if (file) {
            // What the mappings span may be far more than was ever read in: no more of the file
            // is in memory than all of the row's resident file pages.
            const double heldMB =
                std::min(static_cast<double>(file->spanKB) / 1024.0, parts.fileMB);
            const double rowMB = parts.residentMB() + parts.swapMB;
            if (heldMB > 0 && (heldMB >= kLargeMappedFileMB || heldMB >= rowMB / 10)) {
                parts.largestFile = file->name;
                parts.largestFileMB = heldMB;
            }
        }
    }
    return reads;
}

ShownArguments showArguments(const std::vector<std::string>& argv, std::string_view name,
                             RuleSet rules, std::string_view place) {
    const std::vector<std::string> masked = SecretMasking::maskedArguments(argv);
    auto [display, product] = friendlyName(masked, name, rules, place);
    return {std::move(display), std::move(product), platform::text::join(masked, " ")};
}

void sortRows(std::vector<OrvexProcess>& rows) {
    // Sorted by place, then moved once: a row is large, and a merge sort moves each many times.
    std::vector<OrvexProcess*> order;
    order.reserve(rows.size());
    for (OrvexProcess& row : rows) order.push_back(&row);
    std::stable_sort(order.begin(), order.end(), [](const OrvexProcess* a, const OrvexProcess* b) {
        const std::size_t ra = roleRank(a->labRole), rb = roleRank(b->labRole);
        if (ra != rb) return ra < rb;
        return usesMoreMemory(*a, *b);
    });
    std::vector<OrvexProcess> sorted;
    sorted.reserve(rows.size());
    for (OrvexProcess* row : order) sorted.push_back(std::move(*row));
    rows = std::move(sorted);
}

}  // namespace ProcessScanner
