// The refresh job: where a refresh reads the machine (the sources, with the process scan's memo
// and the service units handed from the process scan to the agent list) and how one refresh
// becomes one sample.
//
//   collection::Collector collector(host, collection::liveSources());
//   std::shared_ptr<const collection::Sample> sample = collector.collect();
//
// collect() only reads the machine. It may run on any one thread at a time (the memo is not
// shared between threads), away from a front end's main loop; the sample it answers is immutable
// and may be handed to any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "collection/sample.h"
#include "platform/gpu.h"
#include "platform/host.h"
#include "pressure/watch.h"
#include "records/records.h"
#include "scanner/extended_rules.h"
#include "scanner/scan_pipeline.h"

namespace collection {

// Rows below this size are not listed.
inline constexpr double kMinMemMB = 50.0;
// How often front ends that keep running refresh, in seconds.
inline constexpr double kRefreshInterval = 5.0;

// Where a refresh gets its lists. The defaults are the real scanners; tests and tools may put
// their own rows in without faking every process the scanners would classify.
struct Sources {
    std::function<std::vector<OrvexProcess>(platform::Host&, double minMemMB)> scanProcesses;
    std::function<std::vector<OrvexLaunchAgent>(platform::Host&)> scanAgents;
    // The GPUs and what the scanned processes hold on them; by default the host's GPUs.
    std::function<platform::GpuSample(platform::Host&, std::span<const int32_t> pids)> scanGpus;
    // The parents of every process the last scanProcesses sampled; none without it.
    std::function<ProcessTree()> takeTree = {};
    // Whether the rows the menu shows carry their proportional figures and mapped files (read
    // by scanProcesses) and the menu shows them with the machine's page cache, swap and limit.
    bool memoryParts = false;
    // Whether the menu and the status-bar line show the memory outlook (see Readings).
    bool warnings = false;
    // When memory counts as tight or critical, and when a row grows.
    pressure::Thresholds thresholds = {};
    // Seconds since the epoch, for the watch; the system's clock when empty.
    std::function<double()> now = {};
};

// The thresholds of the settings file's text (absent: no file), each line it ignores said once
// on stderr.
pressure::Thresholds thresholdsFromSettings(const std::optional<std::string>& text);

// Whether the rows shown get their page-table walk and mappings read (their proportional
// figures and largest file): a front end that shows neither, such as the status-bar line, skips
// what is the largest cost of a refresh.
enum class ShownRowReads { read, skipped };

// The extended rules unless the core rules alone are asked for, with the memory parts of the
// rows shown under the extended rules only; rows that a command can reach
// unless the front end never sends one. The sources share a memo: one set serves one collector.
Sources liveSources(ProcessScanner::RuleSet rules = ProcessScanner::RuleSet::extended,
                    ProcessScanner::Identities identities = ProcessScanner::Identities::pinned,
                    ShownRowReads shownReads = ShownRowReads::read);

// The sources given, with the live ones standing in for those left empty.
Sources completed(Sources sources);

// The sources with their first process scan begun now, on a thread of its own, for a front end
// that has more to do before its first refresh (a tray connecting to its display): the first
// scanProcesses answers that scan's rows, waiting for them if need be, and every later one scans
// anew. The host must outlive the sources, which wait for the scan when they go first.
Sources withHeadStart(platform::Host& host, Sources sources, double minMemMB = kMinMemMB);

// One refresh with these sources: the rows, their GPU memory, the agents worth listing and the
// memory with the RAM integrated GPUs hold.
// With a watch, the refresh is also one step of it (the state over time, growth, kills);
// without, the outlook is that of this refresh alone.
std::shared_ptr<const Sample> collect(platform::Host& host, const Sources& sources,
                                      pressure::Watch* watch = nullptr);

// A host and its sources, refreshed as one.
class Collector {
  public:
    // Without a watch, one of its own that reports to stderr and is asked as `observations`
    // says.
    Collector(platform::Host& host, Sources sources,
              std::shared_ptr<pressure::Watch> watch = nullptr,
              pressure::Observations observations = pressure::Observations::many);
    std::shared_ptr<const Sample> collect() const;

    // A job that refreshes once, to run on a background runner: it holds the sources but not
    // the collector, so it stays valid however long it waits. The host must outlive it.
    std::function<std::shared_ptr<const Sample>()> job() const;

  private:
    platform::Host& host_;
    // Shared with a job in flight, which may outlive the collector's owner.
    std::shared_ptr<const Sources> sources_;
    // One watch over every refresh of this collector, by the sources' thresholds, unless one is
    // given; what it cannot keep is said on stderr.
    std::shared_ptr<pressure::Watch> watch_;
};

}  // namespace collection
