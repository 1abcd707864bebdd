// The process list the program shows: filtered, classified, named, masked, matched to its
// launch agents and sorted by role, then memory.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host.h"
#include "records/process_tree.h"
#include "records/records.h"
#include "scanner/extended_rules.h"
#include "scanner/sampling_pool.h"

namespace ProcessScanner {

// Whether each row carries the start time that lets a command reach exactly the process shown.
// A front end that never signals (a report, the exporter) spares the read of a file per row.
enum class Identities { pinned, unneeded };

// What a scan worked out from each process's arguments, kept for the next scan: a process whose
// arguments and name are unchanged gets the same role, name and masked line, so they are not
// worked out again. Memory and owner are always read afresh. Holds only processes of the last
// scan.
class ScanMemo {
  public:
    struct Entry {
        std::vector<std::string> argv;
        std::string name;
        std::string commandLine;  // argv joined with single blanks
        LabRole role = LabRole::none;
        bool named = false;  // the three below are worked out once the process is listed
        std::string displayName;
        std::string product;
        std::string maskedCommandLine;
        // The process's control group, read once: a service's processes stay in the group they
        // were started in.
        bool groupRead = false;
        std::string controlGroup;
        // The folders a program with a generic name runs from, read once (see placeOf).
        std::string place;
        // The parent's pid, read once and again only when that parent has gone (its child is
        // then given to another).
        bool parentRead = false;
        int32_t parent = 0;
        // What the process runs ("python" for python3.11), read once where a process may take
        // its family from an ancestor.
        bool engineRead = false;
        std::string engine;
        // The resident size this scan read; the proportional figures of the last walk, when the
        // resident size was `partsResidentKB`, and how many refreshes have kept them since; the
        // largest mapped file read when the resident file pages were `mapsFileMB`.
        std::optional<uint64_t> residentKB;
        bool partsRead = false;
        std::optional<uint64_t> partsResidentKB;
        int partsKept = 0;
        std::optional<platform::ProcessTable::ProportionalShares> shares;
        bool mapsRead = false;
        double mapsFileMB = 0.0;
        std::optional<platform::ProcessTable::MappedFile> largestFile;
        // Who the process is (its start time) and what its last read of the status gave: while
        // the start time holds, the next scan reads only what can change.
        std::optional<platform::ProcessTable::Brief> brief;
        uint32_t uid = 0;
        bool hadParts = false;
        std::optional<uint64_t> shmemKB;
        std::optional<platform::ProcessTable::Pages> pages;
        bool nameless = false;  // the process gave no name and is never listed
        uint64_t seenAt = 0;    // the scan that last saw the pid
    };

    ScanMemo() = default;
    ScanMemo(const ScanMemo&) = delete;
    ScanMemo& operator=(const ScanMemo&) = delete;

    // The threads sampling for this memo's scans, started by the first scan that needs them.
    std::size_t samplingThreads() const { return pool_ ? pool_->threads() : 1; }

  private:
    friend std::vector<OrvexProcess> scan(platform::Host&, double,
                                          const std::vector<OrvexLaunchAgent>&, ScanMemo*, RuleSet,
                                          Identities, ProcessTree*);
    friend struct ScanMemoAccess;
    friend std::size_t readShownMemory(platform::ProcessTable&, std::vector<OrvexProcess>&,
                                       std::span<const std::size_t>, ScanMemo*);
    std::unordered_map<int32_t, Entry> entries_;
    uint64_t scans_ = 0;
    // Entries the last scan left with a stat to compare with: the next scan reads those quickly.
    std::size_t quickReadable_ = 0;
    std::unique_ptr<SamplingPool> pool_;
    std::size_t poolAsked_ = 0;
};

// A known process (same start time) has its command line read again whenever its short name
// changed, else on every this-many-th scan: at one scan per 5 seconds a retitle shows within
// 30 seconds.
inline constexpr uint64_t kArgumentsReadEvery = 6;
// And its status (owner, the split of its shared pages) on every this-many-th scan, every scan
// while swap is in use: a change of owner shows within a minute.
inline constexpr uint64_t kStatusReadEvery = 12;

// Each row lists the labels of the agents among `agents` that run under its pid, then the agent
// whose control group holds it (read only for the rows listed, and only when an agent has a
// group). With a memo the result is the same; only the work differs. A memo serves one rule set.
// Under the extended rules a process whose own line says nothing takes the role and family of a
// training or inference process up to kInheritGenerations above it that runs the same
// interpreter or engine (see inheritedFamily). With `tree`, the parents of every process sampled,
// listed or not, are put there.
std::vector<OrvexProcess> scan(platform::Host& host, double minMemMB,
                               const std::vector<OrvexLaunchAgent>& agents,
                               ScanMemo* memo = nullptr, RuleSet rules = RuleSet::core,
                               Identities identities = Identities::pinned,
                               ProcessTree* tree = nullptr);

// How far up a process looks for the job it works for: parent, grandparent, great-grandparent.
inline constexpr int kInheritGenerations = 3;

// What a process's executable (else its name) runs, without version: "python" for
// "/usr/bin/python3.11", "llama-server" for itself; lower case.
std::string engineName(std::string_view executableOrName);

// Whether a process keeps its own name and role whoever started it: shells, compilers, build
// tools and test runners, also when run by an interpreter ("python -m pytest").
bool keepsOwnIdentity(const std::vector<std::string>& argv, std::string_view name);

// The rows a menu shows, as indices into `rows` in their order: the `largest` largest, and the
// `perRole` largest of each role.
std::vector<std::size_t> shownRows(const std::vector<OrvexProcess>& rows, std::size_t largest,
                                   std::size_t perRole);

// A walk of a process's page tables costs about 10 ms per GB it holds. A shown row is walked
// again when its resident size moved by more than this share of the last walk's...
inline constexpr uint64_t kWalkAgainShare = 8;  // 1/8
// ...or, having moved at all, once this many refreshes kept the last walk's figures.
inline constexpr int kWalkAgainAfterRefreshes = 6;
// ...or, having held still, once at most this many did: what other processes share with it
// moves its proportional figures and not its resident size. The walks of a row come up to a
// quarter earlier by its pid, so rows first walked together are not all walked again together.
inline constexpr int kWalkAgainWhileStill = 12;

// For the rows at `shown`: the proportional figures and the largest mapped file, which cost a
// walk of the process's page tables and a read of its mappings. With a memo, a row whose
// resident size stayed (see above) keeps what its last walk gave, and a row whose resident file
// pages are those of the last read of its mappings keeps its largest file. Returns how many
// page-table walks it made.
std::size_t readShownMemory(platform::ProcessTable& table, std::vector<OrvexProcess>& rows,
                            std::span<const std::size_t> shown, ScanMemo* memo = nullptr);

// What a listed row shows of a process's arguments: the masked command line, and the name and
// product made from what masking left of them, so nothing masking hides reaches any of the three.
struct ShownArguments {
    std::string displayName;
    std::string product;
    std::string commandLine;
};
ShownArguments showArguments(const std::vector<std::string>& argv, std::string_view name,
                             RuleSet rules, std::string_view place = {});

// The folders, one a line, that tell what a program with a generic name ("python main.py",
// "./server") is: its script's folder when the script is given from the root, else the
// process's working directory, then its executable's folder. Empty for other programs and
// under the core rules; a folder that cannot be read is left out.
std::string placeOf(platform::ProcessTable& table, int32_t pid,
                    const std::vector<std::string>& argv, RuleSet rules);

// The scan's order: by role (training, inference, agent, none), then memory, largest first;
// equal rows keep their order.
void sortRows(std::vector<OrvexProcess>& rows);
// The agent whose control group holds a process in control group `path`: the deepest group that
// is the path or one of its ancestors, so a unit's workers and helpers belong to it. Null when
// no agent's group holds it.
const OrvexLaunchAgent* agentOfControlGroup(std::string_view path,
                                            const std::vector<OrvexLaunchAgent>& agents);

}  // namespace ProcessScanner
