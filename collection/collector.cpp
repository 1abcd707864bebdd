#include "collection/collector.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "agents/launch_agents.h"
#include "agents/service_units.h"
#include "memory/system_memory.h"
#include "scanner/gpu_usage.h"

namespace collection {

namespace {

// The service units the process scan of a refresh read, handed to the agent list of the same
// refresh: the managers are asked once per refresh. The agent list asks them itself when no
// process scan came first.
class UnitRowsHandoff {
  public:
    void put(std::vector<OrvexLaunchAgent> rows) {
        std::lock_guard lock(mutex_);
        rows_ = std::move(rows);
    }
    std::optional<std::vector<OrvexLaunchAgent>> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(rows_, std::nullopt);
    }

  private:
    std::mutex mutex_;
    std::optional<std::vector<OrvexLaunchAgent>> rows_;
};

}  // namespace

Sources liveSources(ProcessScanner::RuleSet rules, ProcessScanner::Identities identities,
                    ShownRowReads shownReads) {
    Sources sources;
    // Most processes keep their arguments from one refresh to the next; the memo spares
    // working out their roles and names again.
    auto memo = std::make_shared<ProcessScanner::ScanMemo>();
    auto units = std::make_shared<UnitRowsHandoff>();
    auto tree = std::make_shared<ProcessTree>();
    // The rows are matched to the agents of a scan of their own, so a refresh scans launch
    // agents once here and once for the menu's list.
    const bool parts = rules == ProcessScanner::RuleSet::extended;
    sources.memoryParts = parts;
    sources.warnings = parts;
    const bool walk = parts && shownReads == ShownRowReads::read;
    sources.scanProcesses = [memo, units, tree, rules, identities, walk](platform::Host& host,
                                                                         double minMemMB) {
        std::vector<OrvexLaunchAgent> unitRows = ServiceUnitRows::scan(host);
        units->put(unitRows);
        std::vector<OrvexProcess> rows = ProcessScanner::scan(
            host, minMemMB, ServiceUnitRows::withLaunchAgents(host, std::move(unitRows)),
            memo.get(), rules, identities, tree.get());
        // The page-table walks only for the rows a front end shows.
        if (walk)
            ProcessScanner::readShownMemory(
                host, rows,
                ProcessScanner::shownRows(rows, static_cast<std::size_t>(kLargestRowsShown),
                                          static_cast<std::size_t>(kRowsPerRoleSection)),
                memo.get());
        return rows;
    };
    // A refresh scans the processes, then takes their tree, on the one thread it runs on.
    sources.takeTree = [tree] { return std::exchange(*tree, ProcessTree{}); };
    sources.scanAgents = [units](platform::Host& host) {
        std::optional<std::vector<OrvexLaunchAgent>> unitRows = units->take();
        if (!unitRows) unitRows = ServiceUnitRows::scan(host);
        return ServiceUnitRows::withLaunchAgents(host, std::move(*unitRows));
    };
    sources.scanGpus = [](platform::Host& host, std::span<const int32_t> pids) {
        platform::GpuMemory* gpus = host.gpuMemory();
        return gpus ? gpus->sample(pids) : platform::GpuSample{};
    };
    return sources;
}

Sources completed(Sources sources) {
    if (sources.scanProcesses && sources.scanAgents && sources.scanGpus) return sources;
    Sources live = liveSources();
    if (!sources.scanProcesses) {
        sources.scanProcesses = std::move(live.scanProcesses);
        sources.takeTree = std::move(live.takeTree);
        sources.memoryParts = live.memoryParts;
        sources.warnings = live.warnings;
    }
    if (!sources.scanAgents) sources.scanAgents = std::move(live.scanAgents);
    if (!sources.scanGpus) sources.scanGpus = std::move(live.scanGpus);
    return sources;
}

namespace {

// The scan begun ahead, until the first scanProcesses takes it.
struct HeadStart {
    std::mutex mutex;
    std::optional<std::vector<OrvexProcess>> rows;
    std::condition_variable landed;
    bool done = false;
    bool taken = false;
    platform::Host* host = nullptr;
    double minMemMB = 0.0;
    std::thread thread;

    HeadStart() = default;
    HeadStart(const HeadStart&) = delete;
    HeadStart& operator=(const HeadStart&) = delete;
    ~HeadStart() {
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

Sources withHeadStart(platform::Host& host, Sources sources, double minMemMB) {
    if (!sources.scanProcesses) return sources;
    auto scan = std::move(sources.scanProcesses);
    auto head = std::make_shared<HeadStart>();
    head->host = &host;
    head->minMemMB = minMemMB;
    head->thread = std::thread([scan, raw = head.get()] {
        std::vector<OrvexProcess> rows = scan(*raw->host, raw->minMemMB);
        std::lock_guard lock(raw->mutex);
        raw->rows = std::move(rows);
        raw->done = true;
        raw->landed.notify_all();
    });
    sources.scanProcesses = [scan, head](platform::Host& on, double minMem) {
        {
            std::unique_lock lock(head->mutex);
            if (!head->taken) {
                head->taken = true;
                head->landed.wait(lock, [&] { return head->done; });
                // The scan ahead read this host for this floor; anything else is scanned anew.
                if (&on == head->host && minMem == head->minMemMB) return std::move(*head->rows);
            }
        }
        return scan(on, minMem);
    };
    return sources;
}

std::shared_ptr<const Sample> collect(platform::Host& host, const Sources& sources,
                                      pressure::Watch* watch) {
    Readings readings;
    readings.processes = sources.scanProcesses(host, kMinMemMB);
    if (sources.takeTree) readings.tree = sources.takeTree();
    // Only the rows are looked at: their descriptors are what reading GPU clients costs.
    std::vector<int32_t> pids;
    pids.reserve(readings.processes.size());
    for (const OrvexProcess& p : readings.processes) pids.push_back(p.pid);
    readings.gpus = sources.scanGpus(host, pids);
    ProcessScanner::addGpuMemory(readings.processes, readings.gpus);
    for (OrvexLaunchAgent& agent : sources.scanAgents(host))
        if (LaunchAgentScanner::isInteresting(agent) || agent.keepAlive)
            readings.agents.push_back(std::move(agent));
    readings.memory = SystemMemory::withGpuRam(SystemMemory::snapshot(host), readings.gpus);
    readings.details = SystemMemory::details(host, readings.memory.totalGB);
    readings.memoryParts = sources.memoryParts;
    readings.warnings = sources.warnings;
    pressure::MachineFigures figures;
    figures.usedMB = readings.memory.usedGB * 1024.0;
    figures.totalMB = readings.memory.totalGB * 1024.0;
    figures.availableMB = readings.details.availableMB;
    if (readings.details.limit) figures.limitMB = readings.details.limit->maxMB;
    figures.swapTotalMB = readings.details.swapTotalMB;
    figures.swapUsedMB = readings.details.swapUsedMB;
    if (readings.memory.totalGB > 0.1) {
        const double share = readings.memory.usedGB / readings.memory.totalGB;
        figures.pressure = std::isnan(share) ? 0.0 : std::clamp(share, 0.0, 1.0);
    }
    const double now =
        sources.now
            ? sources.now()
            : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    if (watch) {
        readings.outlook = watch->observe(host, readings.processes, figures, now);
    } else {
        pressure::Watch once(sources.thresholds, {}, pressure::Observations::one);
        readings.outlook = once.observe(host, readings.processes, figures, now);
    }
    return makeSample(std::move(readings));
}

Collector::Collector(platform::Host& host, Sources sources, std::shared_ptr<pressure::Watch> watch,
                     pressure::Observations observations)
    : host_(host),
      sources_(std::make_shared<const Sources>(completed(std::move(sources)))),
      watch_(watch
                 ? std::move(watch)
                 : std::make_shared<pressure::Watch>(
                       sources_->thresholds,
                       [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
                       observations)) {}

pressure::Thresholds thresholdsFromSettings(const std::optional<std::string>& text) {
    if (!text) return {};
    std::string problems;
    pressure::Thresholds thresholds = pressure::parseThresholds(*text, &problems);
    if (!problems.empty()) std::fprintf(stderr, "%s\n", problems.c_str());
    return thresholds;
}

std::shared_ptr<const Sample> Collector::collect() const {
    return collection::collect(host_, *sources_, watch_.get());
}

std::function<std::shared_ptr<const Sample>()> Collector::job() const {
    return [&host = host_, sources = sources_, watch = watch_] {
        return collection::collect(host, *sources, watch.get());
    };
}

}  // namespace collection
