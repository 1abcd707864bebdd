// What the watch adds to a refresh on this machine: the pressure files, vmstat, the group's
// files, the kernel log where readable, the start times of rows read without them, the rings.
#include <benchmark/benchmark.h>

#include "collection/collector.h"
#include "platform/linux/live_host.h"
#include "pressure/watch.h"

namespace {

// The rows of one real refresh, then the watch alone over them, a refresh's step at a time.
void BM_WatchStepOnTheLiveMachine(benchmark::State& state) {
    platform::linux_host::LiveHost host("/");
    const collection::Collector collector(
        host, collection::liveSources(ProcessScanner::RuleSet::extended,
                                      state.range(0) ? ProcessScanner::Identities::pinned
                                                     : ProcessScanner::Identities::unneeded));
    const auto sample = collector.collect();
    pressure::MachineFigures figures;
    figures.totalMB = sample->memory.totalGB * 1024.0;
    figures.usedMB = sample->memory.usedGB * 1024.0;
    figures.availableMB = sample->details.availableMB;
    pressure::Watch watch;
    double now = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(watch.observe(host, sample->processes, figures, now));
        now += 5;
    }
    state.counters["rows"] = static_cast<double>(sample->processes.size());
}
// 1: rows carry start times (the tray); 0: the watch reads them (the exporter, the bar).
BENCHMARK(BM_WatchStepOnTheLiveMachine)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
