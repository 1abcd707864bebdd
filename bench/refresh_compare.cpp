// The CPU cost of one full refresh (process scan with its agent scans, then the menu rebuild)
// next to the reference floor of a whole-machine snapshot and `ps -eo pid,uid,rss,args`, over
// the same process table, measured pair by pair so that load changes hit all three alike.
//
//   refresh_compare --floor PATH [--rounds R] [--refreshes K]
//   refresh_compare --only K        K refreshes and nothing else (for a profiler)
//   --core-rules                    with the core rules alone (no proportional figures read)
//   --threads N                     sample on N threads, as the tray does (1 unless given)
//
// A round is: K refreshes in this process (CPU from getrusage), then `floor -r K` as a child
// (CPU from wait4), then K runs of ps (CPU from wait4, summed). The floor and the refreshes
// both repeat inside one process, so start-up costs drop out of both; ps is timed as the whole
// command each run, start-up included, as a user would run it.
// Prints per-round figures and the medians of the per-round ratios.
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
#include <string>
#include <vector>

#include "menubar/status_bar_controller.h"
#include "platform/headless/desktop.h"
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

// Runs argv to its end with its output thrown away; answers the CPU it used.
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
        std::fprintf(stderr, "refresh_compare: cannot start %s: %s\n", argv[0], std::strerror(rc));
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "refresh_compare: %s failed\n", argv[0]);
        std::exit(1);
    }
    return cpuSeconds(usage);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::string floorPath;
    int rounds = 11;
    int refreshes = 10;
    int only = 0;
    ProcessScanner::RuleSet rules = ProcessScanner::RuleSet::extended;
    std::size_t threads = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--core-rules")
            rules = ProcessScanner::RuleSet::core;
        else if (arg == "--threads" && i + 1 < argc)
            threads = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
        else if (arg == "--only" && i + 1 < argc)
            only = std::atoi(argv[++i]);
        else if (arg == "--floor" && i + 1 < argc)
            floorPath = argv[++i];
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (arg == "--refreshes" && i + 1 < argc)
            refreshes = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: refresh_compare --floor PATH [--rounds R] [--refreshes K]\n");
            return 2;
        }
    }
    if (only > 0) {
        platform::linux_host::LiveHost host("/");
        host.setConcurrentReaders(threads);
        platform::headless::HeadlessDesktop desktop("/");
        auto controller = StatusBarController::create(host, desktop.desktop(),
                                                      StatusBarController::liveSources(rules));
        const double before = selfCpu();
        for (int k = 0; k < only; ++k) controller->refreshNow();
        std::printf("%.2f ms CPU per refresh\n", (selfCpu() - before) / only * 1e3);
        return 0;
    }
    if (floorPath.empty() || rounds < 1 || refreshes < 1) {
        std::fprintf(stderr, "usage: refresh_compare --floor PATH [--rounds R] [--refreshes K]\n");
        return 2;
    }

    platform::linux_host::LiveHost host("/");
    host.setConcurrentReaders(threads);
    platform::headless::HeadlessDesktop desktop("/");
    auto controller = StatusBarController::create(host, desktop.desktop(),
                                                  StatusBarController::liveSources(rules));

    const std::size_t processes = ProcessScanner::allPids(host).size();
    std::printf("processes %zu, rows %zu, %d rounds of %d refreshes\n", processes,
                controller->processes().size(), rounds, refreshes);
    std::printf("%5s %12s %12s %12s %9s %9s\n", "round", "refresh ms", "floor ms", "ps ms",
                "refresh/f", "ps/f");

    std::vector<double> refreshRatios, psRatios, refreshMs, floorMs, psMs;
    for (int r = 0; r < rounds; ++r) {
        const double before = selfCpu();
        for (int k = 0; k < refreshes; ++k) controller->refreshNow();
        const double refresh = (selfCpu() - before) / refreshes;

        const double floor = childCpu({floorPath, "-r", std::to_string(refreshes)}) / refreshes;

        double ps = 0;
        for (int k = 0; k < refreshes; ++k) ps += childCpu({"ps", "-eo", "pid,uid,rss,args"});
        ps /= refreshes;

        refreshRatios.push_back(refresh / floor);
        psRatios.push_back(ps / floor);
        refreshMs.push_back(refresh * 1e3);
        floorMs.push_back(floor * 1e3);
        psMs.push_back(ps * 1e3);
        std::printf("%5d %12.2f %12.2f %12.2f %9.2f %9.2f\n", r + 1, refresh * 1e3, floor * 1e3,
                    ps * 1e3, refresh / floor, ps / floor);
        std::fflush(stdout);
    }
    std::printf("median %11.2f %12.2f %12.2f %9.2f %9.2f   (CPU per snapshot; ratios vs floor)\n",
                median(refreshMs), median(floorMs), median(psMs), median(refreshRatios),
                median(psRatios));
    return 0;
}
