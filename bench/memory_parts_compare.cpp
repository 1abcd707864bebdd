// The CPU cost of the steady refresh with and without the memory parts of the rows shown (their
// proportional figures from smaps_rollup and their largest mapped file), next to the reference
// floor of a whole-machine snapshot, over the same process table, measured pair by pair.
//
//   memory_parts_compare --floor PATH [--rounds R] [--refreshes K]
//
// A round is K refreshes of each kind in this process (CPU from getrusage), then `floor -r K` as
// a child (CPU from wait4). The kinds: "plain" reads no parts; "parts" reads them as the tray
// does, skipping a row whose resident size has not moved since its last read; "every read"
// reads them for every shown row each time (the memo's worst case: every row changed).
// Prints per-round figures and the medians of the growth over plain, as a share of the floor.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agents/service_units.h"
#include "collection/collector.h"
#include "platform/linux/live_host.h"
#include "scanner/process_sampling.h"

extern char** environ;

namespace {

double cpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double selfCpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

double childCpu(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "memory_parts_compare: cannot start %s: %s\n", argv[0],
                     std::strerror(rc));
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "memory_parts_compare: %s failed\n", argv[0]);
        std::exit(1);
    }
    return cpuSeconds(usage);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

enum class Parts { none, memo, everyRead };

// The tray's process source (extended rules, rows a command can reach, a memo of its own), with
// the shown rows' parts read as `parts` says; agents and GPUs as the live sources read them.
// `walks` counts the page-table walks the refreshes made.
collection::Sources sourcesReading(Parts parts, std::shared_ptr<std::size_t> walks) {
    auto memo = std::make_shared<ProcessScanner::ScanMemo>();
    collection::Sources sources;
    sources.scanProcesses = [memo, parts, walks](platform::Host& host, double minMemMB) {
        std::vector<OrvexProcess> rows = ProcessScanner::scan(
            host, minMemMB, ServiceUnitRows::withLaunchAgents(host, ServiceUnitRows::scan(host)),
            memo.get(), ProcessScanner::RuleSet::extended, ProcessScanner::Identities::pinned);
        if (parts != Parts::none)
            *walks += ProcessScanner::readShownMemory(
                host, rows,
                ProcessScanner::shownRows(
                    rows, static_cast<std::size_t>(collection::kLargestRowsShown),
                    static_cast<std::size_t>(collection::kRowsPerRoleSection)),
                parts == Parts::memo ? memo.get() : nullptr);
        return rows;
    };
    sources.memoryParts = parts != Parts::none;
    return sources;
}

}  // namespace

int main(int argc, char** argv) {
    std::string floorPath;
    int rounds = 11;
    int refreshes = 10;
    bool understood = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--floor" && i + 1 < argc)
            floorPath = argv[++i];
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (arg == "--refreshes" && i + 1 < argc)
            refreshes = std::atoi(argv[++i]);
        else
            understood = false;
    }
    if (!understood || floorPath.empty() || rounds < 1 || refreshes < 1) {
        std::fprintf(stderr,
                     "usage: memory_parts_compare --floor PATH [--rounds R] [--refreshes K]\n");
        return 2;
    }

    platform::linux_host::LiveHost host("/");
    auto walks = std::make_shared<std::size_t>(0);
    auto everyWalks = std::make_shared<std::size_t>(0);
    const collection::Collector plain(host, sourcesReading(Parts::none, walks));
    const collection::Collector parts(host, sourcesReading(Parts::memo, walks));
    const collection::Collector every(host, sourcesReading(Parts::everyRead, everyWalks));
    // Warm the memos: the steady refresh is the one measured.
    const auto first = parts.collect();
    plain.collect();
    std::size_t named = 0;
    for (const OrvexProcess& p : first->processes)
        if (p.memoryParts && !p.memoryParts->largestFile.empty()) ++named;
    std::printf("processes %zu, rows %zu, rows naming a mapped file %zu, %d rounds of %d\n",
                ProcessScanner::allPids(host).size(), first->processes.size(), named, rounds,
                refreshes);
    std::printf("%5s %10s %10s %12s %10s %12s %14s\n", "round", "plain ms", "parts ms",
                "every read ms", "floor ms", "parts +%floor", "every +%floor");

    auto perRefresh = [&](const collection::Collector& c) {
        const double before = selfCpu();
        for (int k = 0; k < refreshes; ++k) c.collect();
        return (selfCpu() - before) / refreshes;
    };
    std::vector<double> plainMs, partsMs, everyMs, floorMs, partsGrowth, everyGrowth;
    for (int r = 0; r < rounds; ++r) {
        const double a = perRefresh(plain);
        const double b = perRefresh(parts);
        const double c = perRefresh(every);
        const double floor = childCpu({floorPath, "-r", std::to_string(refreshes)}) / refreshes;
        plainMs.push_back(a * 1e3);
        partsMs.push_back(b * 1e3);
        everyMs.push_back(c * 1e3);
        floorMs.push_back(floor * 1e3);
        partsGrowth.push_back((b - a) / floor * 100);
        everyGrowth.push_back((c - a) / floor * 100);
        std::printf("%5d %10.2f %10.2f %12.2f %10.2f %11.1f%% %13.1f%%\n", r + 1, a * 1e3, b * 1e3,
                    c * 1e3, floor * 1e3, partsGrowth.back(), everyGrowth.back());
        std::fflush(stdout);
    }
    // The memo's share of walks: rows whose resident size moved between refreshes are walked.
    std::printf("page-table walks per refresh: parts %.1f, every read %.1f\n",
                static_cast<double>(*walks) / (rounds * refreshes + 1),
                static_cast<double>(*everyWalks) / (rounds * refreshes));
    std::printf("median %9.2f %10.2f %12.2f %10.2f %11.1f%% %13.1f%%\n", median(plainMs),
                median(partsMs), median(everyMs), median(floorMs), median(partsGrowth),
                median(everyGrowth));
    return 0;
}
