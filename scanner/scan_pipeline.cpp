#include "scanner/scan_pipeline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <list>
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

using Entries = std::unordered_map<int32_t, ScanMemo::Entry>;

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
        // Only reads in full are shared out. A known process costs one small file, and spread
        // over threads those reads cost more CPU than they save time (measured: a seventh more
        // at 3,000 processes on 4 threads), while a refresh has seconds to spare.
        // About as many as the last scan left no stat to compare with.
        const std::size_t quick = first ? 0 : std::min(pids.size(), memo->quickReadable_);
        const std::size_t fullReads = pids.size() - quick;
        const std::size_t threads =
            std::min(readers, std::max<std::size_t>(1, fullReads / kPidsPerThread));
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
        memo.quickReadable_ = 0;
        std::erase_if(memo.entries_, [&memo, scan](const auto& kept) {
            if (kept.second.seenAt != scan) return true;
            if (kept.second.brief) ++memo.quickReadable_;
            return false;
        });
    }

    static Entries& entries(ScanMemo& memo) { return memo.entries_; }

    // The entry of a sampled process: the one `kept` holds when it is this very pid's with the
    // same arguments and name (`known`), else one worked out now from the sample. Entries stay
    // where they are for the scan (a pid listed twice gets one of `spare`), so that ancestors
    // can be looked up.
    static ScanMemo::Entry& entryFor(platform::ProcessTable& table, Entries& kept, uint64_t scan,
                                     std::list<ScanMemo::Entry>& spare, int32_t pid, Sample& sample,
                                     RuleSet rules) {
        ScanMemo::Entry* entry = nullptr;
        bool known = false;
        auto [it, inserted] = kept.try_emplace(pid);
        if (!inserted && it->second.seenAt == scan) {
            // The pid listed twice: the second listing is worked out on its own.
            if (sample.sameArguments) {
                sample.argv = it->second.argv;
                sample.name = it->second.name;
                sample.sameArguments = false;
            }
            entry = &spare.emplace_back();
        } else {
            entry = &it->second;
            known = !inserted && !entry->nameless &&
                    (sample.sameArguments ||
                     (entry->name == sample.name && entry->argv == sample.argv));
            if (!known) *entry = ScanMemo::Entry{};
            entry->seenAt = scan;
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

// The parent is taken from the file the sample read anyway, else read once; a process whose
// parent has gone was given to another.
void readParent(platform::ProcessTable& table, ScanMemo::Entry& entry, int32_t pid,
                const Sample& sample, const std::vector<int32_t>& live) {
    if (sample.parent) {
        entry.parent = *sample.parent;
        entry.parentRead = true;
        return;
    }
    if (entry.parentRead &&
        (entry.parent <= 0 || std::binary_search(live.begin(), live.end(), entry.parent)))
        return;
    entry.parent = table.parentPid(pid).value_or(0);
    entry.parentRead = true;
}

void name(ScanMemo::Entry& entry, RuleSet rules) {
    if (entry.named) return;
    ShownArguments shown = showArguments(entry.argv, entry.name, rules, entry.place);
    entry.displayName = std::move(shown.displayName);
    entry.product = std::move(shown.product);
    entry.maskedCommandLine = std::move(shown.commandLine);
    entry.named = true;
}

const std::string& engineOf(platform::ProcessTable& table, ScanMemo::Entry& entry, int32_t pid) {
    if (!entry.engineRead) {
        const std::string executable = platform::text::decodeLossy(table.executablePath(pid));
        entry.engine = engineName(executable.empty() ? entry.name : executable);
        entry.engineRead = true;
    }
    return entry.engine;
}

// What a process takes from the job it works for.
struct Inherited {
    LabRole role = LabRole::none;
    std::string family;
    bool ownName = false;  // its own name says more than "<family> worker"
};

// The role and family of the nearest recognised process up to kInheritGenerations above a
// process whose own line says nothing, when that one is training or inference and runs the same
// engine. Any other recognised ancestor (an agent) ends the search: its children are its own.
std::optional<Inherited> inheritedFamily(platform::ProcessTable& table, Entries& entries,
                                         uint64_t scan, const ProcessTree& tree, int32_t pid,
                                         ScanMemo::Entry& entry, RuleSet rules) {
    if (entry.role != LabRole::none || keepsOwnIdentity(entry.argv, entry.name)) return {};
    int32_t at = pid;
    for (int generation = 0; generation < kInheritGenerations; ++generation) {
        const int32_t up = tree.parentOf(at);
        if (up <= 0 || up == pid) return {};
        auto found = entries.find(up);
        // Only what this scan sampled: the memo still holds processes of the last.
        if (found == entries.end() || found->second.seenAt != scan || found->second.nameless)
            return {};
        ScanMemo::Entry& ancestor = found->second;
        if (ancestor.role == LabRole::none) {
            at = up;
            continue;
        }
        if (ancestor.role != LabRole::training && ancestor.role != LabRole::inference) return {};
        const std::string& engine = engineOf(table, entry, pid);
        if (engine.empty() || engine != engineOf(table, ancestor, up)) return {};
        name(ancestor, rules);
        name(entry, rules);
        Inherited out;
        out.role = ancestor.role;
        out.family = ancestor.product.empty() ? ancestor.displayName : ancestor.product;
        // A process that retitled itself ("VLLM::EngineCore") says what it is.
        out.ownName = engineName(entry.name) != engine;
        return out;
    }
    return {};
}

// Someone else's process is listed only for its role, a small one of the user's too.
bool isListed(const ScanMemo::Entry& entry, LabRole role, const Sample& sample, uint32_t userUid,
              double minMemMB) {
    if (sample.uid != userUid && role == LabRole::none) return false;
    if (sample.memMB < minMemMB && role == LabRole::none) return false;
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
                               RuleSet rules, Identities identities, ProcessTree* tree) {
    const uint32_t userUid = host.currentUid();
    const int32_t ownPid = host.currentPid();
    const bool anyGroup = std::any_of(agents.begin(), agents.end(), [](const OrvexLaunchAgent& a) {
        return !a.controlGroup.empty();
    });

    std::list<ScanMemo::Entry> spare;
    Entries local;  // the entries of a scan without a memo
    Entries& entriesNow = memo ? ScanMemoAccess::entries(*memo) : local;
    std::vector<OrvexProcess> rows;
    const std::vector<int32_t> pids = allPids(host);
    std::vector<std::optional<Sample>> samples =
        ScanMemoAccess::sampleAll(host, pids, ownPid, memo);
    const uint64_t scanNumber = memo ? ScanMemoAccess::beginScan(*memo) : 1;
    // Sorted for lookups: a set would cost an allocation per process at every scan.
    std::vector<int32_t> live = pids;
    std::sort(live.begin(), live.end());
    std::vector<ScanMemo::Entry*> entries(pids.size(), nullptr);
    ProcessTree sampled;
    sampled.parents.reserve(pids.size());
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (!samples[i]) continue;
        if (samples[i]->nameless) {
            if (memo) ScanMemoAccess::rememberNameless(*memo, scanNumber, pids[i], *samples[i]);
            continue;
        }
        ScanMemo::Entry& entry = ScanMemoAccess::entryFor(host, entriesNow, scanNumber, spare,
                                                          pids[i], *samples[i], rules);
        readParent(host, entry, pids[i], *samples[i], live);
        sampled.parents.emplace_back(pids[i], entry.parent);
        entries[i] = &entry;
    }
    sampled.settle();

    for (std::size_t i = 0; i < pids.size(); ++i) {
        const int32_t pid = pids[i];
        std::optional<Sample>& sample = samples[i];
        if (!sample) continue;
        if (!entries[i]) continue;
        ScanMemo::Entry& entry = *entries[i];
        std::optional<Inherited> inherited;
        if (rules == RuleSet::extended)
            inherited = inheritedFamily(host, entriesNow, scanNumber, sampled, pid, entry, rules);
        const LabRole role = inherited ? inherited->role : entry.role;
        if (!isListed(entry, role, *sample, userUid, minMemMB)) continue;

        name(entry, rules);

        OrvexProcess row;
        row.pid = pid;
        if (identities == Identities::pinned)
            row.startTime = sample->brief ? std::optional<uint64_t>(sample->brief->startTime)
                                          : host.startTime(pid);
        row.displayName = entry.displayName;
        row.product = entry.product;
        if (inherited) {
            if (!inherited->ownName) row.displayName = inherited->family + " worker";
            row.product = inherited->family;
        }
        row.memMB = sample->memMB;
        row.memoryParts = sample->parts;
        entry.residentKB = sample->residentKB;
        row.commandLine = entry.maskedCommandLine;
        row.labRole = role;
        matchAgents(row, entry, host, agents, anyGroup);
        row.isProtected = sample->uid != userUid;
        row.ownerName = ownerName(host, sample->uid);
        rows.push_back(std::move(row));
    }
    if (memo) ScanMemoAccess::endScan(*memo, scanNumber);
    if (tree) *tree = std::move(sampled);

    sortRows(rows);
    return rows;
}

std::string engineName(std::string_view executableOrName) {
    std::string engine(platform::text::lastPathComponent(executableOrName));
    for (char& c : engine)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // "python3.11" and "python3" run what "python" does.
    while (!engine.empty() &&
           ((engine.back() >= '0' && engine.back() <= '9') || engine.back() == '.'))
        engine.pop_back();
    return engine;
}

bool keepsOwnIdentity(const std::vector<std::string>& argv, std::string_view name) {
    static constexpr std::array<std::string_view, 30> kOwn = {
        "sh",   "bash",   "dash",    "zsh",     "fish", "tmux",    "screen",  "ssh",
        "git",  "make",   "ninja",   "cmake",   "cc",   "cc1",     "cc1plus", "gcc",
        "g++",  "c++",    "clang",   "clang++", "ld",   "as",      "rustc",   "cargo",
        "nvcc", "pytest", "py.test", "tox",     "nox",  "unittest"};
    auto own = [](std::string_view word) {
        std::string base = engineName(word);
        if (base.ends_with(".py")) base.resize(base.size() - 3);
        return std::find(kOwn.begin(), kOwn.end(), base) != kOwn.end();
    };
    if (own(name)) return true;
    // What an interpreter runs: "python -m pytest", "python3 /usr/bin/pytest".
    for (std::size_t i = 1; i < std::min<std::size_t>(argv.size(), 4); ++i) {
        if (argv[i] == "-m" && i + 1 < argv.size()) return own(argv[i + 1]);
        if (!argv[i].starts_with('-')) return own(argv[i]);
    }
    return false;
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
bool keepsLastWalk(const ScanMemo::Entry& entry, int32_t pid) {
    if (!entry.partsRead || !entry.residentKB || !entry.partsResidentKB) return false;
    const uint64_t now = *entry.residentKB, then = *entry.partsResidentKB;
    if (now == then) {
        const int early = static_cast<int>(static_cast<uint32_t>(pid) %
                                           static_cast<uint32_t>(kWalkAgainWhileStill / 4 + 1));
        return entry.partsKept + 1 < kWalkAgainWhileStill - early;
    }
    const uint64_t moved = now > then ? now - then : then - now;
    return moved <= then / kWalkAgainShare && entry.partsKept + 1 < kWalkAgainAfterRefreshes;
}

}  // namespace

std::size_t readShownMemory(platform::ProcessTable& table, std::vector<OrvexProcess>& rows,
                            std::span<const std::size_t> shown, ScanMemo* memo) {
    // What each shown row keeps from its last reads and what it reads again; the reads (a walk
    // of the page tables costs about 10 ms per GB) then run on the memo's sampling threads.
    struct Shown {
        OrvexProcess* row = nullptr;
        ScanMemo::Entry* entry = nullptr;
        bool walk = false, maps = false;
        std::optional<platform::ProcessTable::ProportionalShares> shares;
        std::optional<platform::ProcessTable::MappedFile> file;
    };
    std::vector<Shown> work;
    work.reserve(shown.size());
    std::size_t reads = 0;
    for (std::size_t index : shown) {
        if (index >= rows.size()) continue;
        OrvexProcess& row = rows[index];
        if (!row.memoryParts) continue;
        Shown one;
        one.row = &row;
        if (memo) {
            auto found = memo->entries_.find(row.pid);
            if (found != memo->entries_.end()) one.entry = &found->second;
        }
        ScanMemo::Entry* entry = one.entry;
        if (entry && keepsLastWalk(*entry, row.pid)) {
            one.shares = entry->shares;
            ++entry->partsKept;
        } else {
            one.walk = true;
            ++reads;
        }
        // What a row maps changes the file it names only as far as it is read in: while the
        // resident file pages stay, so does the answer.
        if (entry && entry->mapsRead && entry->mapsFileMB == row.memoryParts->fileMB)
            one.file = entry->largestFile;
        else
            one.maps = true;
        work.push_back(std::move(one));
    }
    auto read = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            Shown& one = work[i];
            if (one.walk) one.shares = table.proportionalShares(one.row->pid);
            if (one.maps) one.file = table.largestMappedFile(one.row->pid);
        }
    };
    if (memo && memo->pool_ && memo->pool_->threads() > 1 && work.size() > 1)
        memo->pool_->run(work.size(), 1, read);
    else
        read(0, work.size());

    for (Shown& one : work) {
        MemoryParts& parts = *one.row->memoryParts;
        if (one.entry && one.walk) {
            one.entry->partsRead = true;
            one.entry->partsResidentKB = one.entry->residentKB;
            one.entry->partsKept = 0;
            one.entry->shares = one.shares;
        }
        if (one.entry && one.maps) {
            one.entry->mapsRead = true;
            one.entry->mapsFileMB = parts.fileMB;
            one.entry->largestFile = one.file;
        }
        auto mb = [](std::optional<uint64_t> kb) -> std::optional<double> {
            if (!kb) return std::nullopt;
            return static_cast<double>(*kb) / 1024.0;
        };
        if (const auto& shares = one.shares) {
            parts.proportionalMB = mb(shares->totalKB);
            parts.proportionalAnonymousMB = mb(shares->anonymousKB);
            parts.proportionalFileMB = mb(shares->fileKB);
            parts.proportionalSharedMB = mb(shares->sharedKB);
        }
        if (const auto& file = one.file) {
            // What the mappings span may be far more than was ever read in: no more of the file
            // is in memory than all of the row's resident file pages.
            const double heldMB =
                std::min(static_cast<double>(file->spanKB) / 1024.0, parts.fileMB);
            const double rowMB = parts.residentMB() + parts.swapMB;
            if (heldMB >= kLargeMappedFileMB ||
                (heldMB >= kLeastNamedFileMB && heldMB >= rowMB / 10)) {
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
