// Heap allocations per refresh on the live machine: the process scan alone (with its memo) and
// the whole refresh of a sample, under the extended and the core rules, after a few refreshes
// that fill the memo. The figure to watch is allocations per process: an unchanged process that
// is not listed should cost none, so what is left grows with the rows listed, not the table.
//
//   refresh_allocations [REFRESHES]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "collection/collector.h"
#include "platform/linux/live_host.h"
#include "scanner/process_sampling.h"
#include "scanner/scan_pipeline.h"

namespace {

// Replacing the global allocator needs a counter of the program's own.
std::atomic<uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

int main(int argc, char** argv) {
    const int refreshes = argc > 1 ? std::atoi(argv[1]) : 10;
    if (refreshes < 1) {
        std::fprintf(stderr, "usage: refresh_allocations [REFRESHES]\n");
        return 2;
    }
    platform::linux_host::LiveHost host("/");
    host.setConcurrentReaders(std::min<std::size_t>(4, platform::linux_host::availableCpus()));
    for (const auto rules : {ProcessScanner::RuleSet::extended, ProcessScanner::RuleSet::core}) {
        const char* name = rules == ProcessScanner::RuleSet::extended ? "extended" : "core";
        {
            ProcessScanner::ScanMemo memo;
            std::size_t rows = 0;
            for (int k = 0; k < 3; ++k)
                rows = ProcessScanner::scan(host, 50.0, {}, &memo, rules).size();
            const uint64_t before = allocations.load();
            for (int k = 0; k < refreshes; ++k)
                rows = ProcessScanner::scan(host, 50.0, {}, &memo, rules).size();
            const double per = static_cast<double>(allocations.load() - before) / refreshes;
            const double processes = static_cast<double>(ProcessScanner::allPids(host).size());
            std::printf(
                "%-8s scan:    %8.0f allocations per refresh, %zu rows, %.0f processes (%.2f per "
                "process)\n",
                name, per, rows, processes, per / processes);
        }
        {
            collection::Collector collector(host, collection::liveSources(rules));
            std::size_t rows = 0;
            for (int k = 0; k < 3; ++k) rows = collector.collect()->processes.size();
            const uint64_t before = allocations.load();
            for (int k = 0; k < refreshes; ++k) rows = collector.collect()->processes.size();
            const double per = static_cast<double>(allocations.load() - before) / refreshes;
            const double processes = static_cast<double>(ProcessScanner::allPids(host).size());
            std::printf(
                "%-8s refresh: %8.0f allocations per refresh, %zu rows, %.0f processes (%.2f per "
                "process)\n",
                name, per, rows, processes, per / processes);
        }
    }
    return 0;
}
