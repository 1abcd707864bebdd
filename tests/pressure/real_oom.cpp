// Real memory pressure, safely: a control group of the test's own with a 64 MB limit, a child of
// the test that grows in it until the kernel ends it. Orvex must see the kill, name the process
// as it listed it and keep it in the history file. Nothing but the test's own child is ended
// (by the kernel; by the test only if the kernel never did), and the group goes afterwards.
// Needs root and a memory controller (cgroup v1 or v2).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "collection/collector.h"
#include "platform/linux/live_host.h"
#include "support/scratch_dir.h"

namespace {

constexpr std::size_t kLimitBytes = 64u << 20;
constexpr std::size_t kListedBytes = 56u << 20;  // above the list's 50 MB floor

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// The test's own group below the one it runs in, on whichever layout the machine has.
struct TestGroup {
    std::string folder;
    std::string procs;
    std::string problem;

    TestGroup() {
        if (::geteuid() != 0) {
            problem = "needs root to make a control group";
            return;
        }
        std::istringstream lines(readAll("/proc/self/cgroup"));
        std::string line, v1, v2;
        while (std::getline(lines, line)) {
            const auto first = line.find(':'), second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos) continue;
            const std::string controllers = line.substr(first + 1, second - first - 1);
            const std::string path = line.substr(second + 1);
            if (controllers == "memory") v1 = path;
            if (controllers.empty()) v2 = path;
        }
        const std::string name = "/orvex-oom-test-" + std::to_string(::getpid());
        if (!v1.empty() && ::access("/sys/fs/cgroup/memory", F_OK) == 0) {
            folder = "/sys/fs/cgroup/memory" + (v1 == "/" ? "" : v1) + name;
            if (::mkdir(folder.c_str(), 0755) != 0) {
                problem = "cannot make " + folder + ": " + std::strerror(errno);
                folder.clear();
                return;
            }
            writeFile(folder + "/memory.limit_in_bytes", std::to_string(kLimitBytes));
            // Swap would only slow the end; where the kernel counts it, keep it at the limit too.
            if (::access((folder + "/memory.memsw.limit_in_bytes").c_str(), F_OK) == 0)
                writeFile(folder + "/memory.memsw.limit_in_bytes", std::to_string(kLimitBytes));
        } else if (!v2.empty() && ::access("/sys/fs/cgroup/cgroup.controllers", F_OK) == 0) {
            folder = "/sys/fs/cgroup" + (v2 == "/" ? "" : v2) + name;
            if (::mkdir(folder.c_str(), 0755) != 0) {
                problem = "cannot make " + folder + ": " + std::strerror(errno);
                folder.clear();
                return;
            }
            if (!writeFile(folder + "/memory.max", std::to_string(kLimitBytes))) {
                problem = "the memory controller is not enabled for " + folder;
                return;
            }
            writeFile(folder + "/memory.swap.max", "0");
        } else {
            problem = "no memory controller in /proc/self/cgroup";
            return;
        }
        procs = folder + "/cgroup.procs";
    }
    ~TestGroup() {
        if (folder.empty()) return;
        // An emptied group may take a moment to let go.
        for (int i = 0; i < 50 && ::rmdir(folder.c_str()) != 0 && errno == EBUSY; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

// The child: joins the group, holds enough to be listed, says so, waits for the word, then
// grows a megabyte at a time until the kernel ends it.
[[noreturn]] void grow(const std::string& procs, int ready, int go) {
    const std::string pid = std::to_string(::getpid());
    const int fd = ::open(procs.c_str(), O_WRONLY);
    if (fd < 0 || ::write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) _exit(3);
    ::close(fd);
    void* held =
        ::mmap(nullptr, kListedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (held == MAP_FAILED) _exit(4);
    std::memset(held, 1, kListedBytes);
    char byte = 1;
    if (::write(ready, &byte, 1) != 1) _exit(5);
    if (::read(go, &byte, 1) != 1) _exit(6);
    for (;;) {
        void* more =
            ::mmap(nullptr, 1u << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (more == MAP_FAILED) _exit(7);
        std::memset(more, 1, 1u << 20);
    }
}

TEST(RealPressure, TheKernelsKillIsSeenNamedAndKept) {
    TestGroup group;
    ASSERT_TRUE(group.problem.empty()) << group.problem;
    testing_support::ScratchDir state;
    ASSERT_TRUE(state.valid());

    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    // Before any thread of the host starts: the child runs plain code only.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        grow(group.procs, ready[1], go[0]);
    }
    ::close(ready[1]);
    ::close(go[0]);
    struct Reaper {
        pid_t pid;
        bool reaped = false;
        int status = 0;
        void wait() {
            if (!reaped && ::waitpid(pid, &status, 0) == pid) reaped = true;
        }
        // The test's own child, ended by the test only if the kernel did not.
        ~Reaper() {
            if (reaped) return;
            ::kill(pid, SIGKILL);
            wait();
        }
    } reaper{child};
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child could not join the group";

    ::setenv("XDG_STATE_HOME", state.str().c_str(), 1);
    platform::linux_host::LiveHost host("/");
    const collection::Collector collector(
        host, collection::liveSources(ProcessScanner::RuleSet::extended,
                                      ProcessScanner::Identities::unneeded));
    const auto before = collector.collect();
    const OrvexProcess* listed = nullptr;
    for (const OrvexProcess& row : before->processes)
        if (row.pid == child) listed = &row;
    ASSERT_NE(listed, nullptr) << "the child was not listed";
    const std::string name = listed->displayName;
    const double listedMB = listed->memMB;

    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    reaper.wait();
    ASSERT_TRUE(reaper.reaped);
    ASSERT_TRUE(WIFSIGNALED(reaper.status)) << "exit status " << WEXITSTATUS(reaper.status);
    EXPECT_EQ(WTERMSIG(reaper.status), SIGKILL);

    const auto after = collector.collect();
    ASSERT_EQ(after->outlook.newKills.size(), 1u);
    const pressure::KillRecord& kill = after->outlook.newKills.front();
    EXPECT_EQ(kill.pid, child);
    EXPECT_EQ(kill.displayName, name);
    EXPECT_EQ(kill.memMB, listedMB);
    EXPECT_EQ(kill.by, pressure::KilledBy::kernel);
    ASSERT_FALSE(after->outlook.recentKills.empty());
    EXPECT_EQ(after->outlook.recentKills.front(), kill);

    const std::string history = readAll(state.str() + "/orvex/kills.json");
    EXPECT_NE(history.find("\"pid\": " + std::to_string(child)), std::string::npos) << history;
    EXPECT_NE(history.find(name), std::string::npos) << history;
    ::unsetenv("XDG_STATE_HOME");
    ::close(ready[0]);
    ::close(go[1]);
}

}  // namespace
