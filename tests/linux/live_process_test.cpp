// The live host against real processes this test starts: sampling a known argument vector and
// amount of memory, and signals that must reach the sampled process and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "held_child.h"
#include "platform/linux/live_host.h"
#include "scanner/process_sampling.h"

extern char** environ;

namespace {

using platform::linux_host::LiveHost;
using testing_support::HeldChild;

const std::string kTitle = "/opt/lab/orvex-sampling-child";

TEST(LiveProcess, SamplesArgvNameMemoryAndOwner) {
    // argv[0] names a file that is not the executable: the name comes from it anyway.
    HeldChild child({kTitle, "hold", "64", "", "\xff\xfe", "--model", "llama 3", "caf\u00e9"});
    ASSERT_TRUE(child.ready());

    LiveHost host;
    auto pids = ProcessScanner::allPids(host);
    EXPECT_NE(std::find(pids.begin(), pids.end(), child.pid()), pids.end());

    auto info = ProcessScanner::sampleProcess(host, child.pid());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, "orvex-sampling-child");
    EXPECT_EQ(info->argv,
              (std::vector<std::string>{kTitle, "hold", "64", "--model", "llama 3", "caf\u00e9"}));
    EXPECT_EQ(ProcessScanner::commandLine(info->argv),
              kTitle + " hold 64 --model llama 3 caf\u00e9");
    // The touched 64 MB plus the little the runtime itself holds.
    EXPECT_GE(info->memMB, 64.0);
    EXPECT_LE(info->memMB, 64.0 + 16.0);
    EXPECT_EQ(info->uid, getuid());
    EXPECT_EQ(ProcessScanner::ownerName(host, info->uid),
              host.userName(getuid()).value_or("uid " + std::to_string(getuid())));

    EXPECT_EQ(host.executablePath(child.pid()), ORVEX_SAMPLING_CHILD);
    EXPECT_EQ(host.ownerUid(child.pid()), getuid());
}

TEST(LiveProcess, UsersAndSelf) {
    LiveHost host;
    EXPECT_EQ(host.currentUid(), getuid());
    EXPECT_EQ(host.currentPid(), getpid());
    EXPECT_EQ(host.userName(0), "root");
    // A uid far beyond any account.
    EXPECT_FALSE(host.userName(3999999999u).has_value());
    EXPECT_FALSE(host.homeDirectory().empty());
    EXPECT_EQ(host.errorText(ESRCH), "No such process");
}

TEST(LiveProcess, SignalsReachTheSampledProcess) {
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        HeldChild child({kTitle, "hold", "1"});
        ASSERT_TRUE(child.ready());
        LiveHost host;
        const platform::ProcessIdentity shown{child.pid(), host.startTime(child.pid())};
        ASSERT_TRUE(shown.startTime.has_value());

        EXPECT_EQ(host.sendSignal(shown, signal), 0);
        const int status = child.reap();
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal);
    }
}

// A signal reaches the process of the identity or nobody: another start time under the pid, a
// process gone since it was sampled, one gone before, and an identity never known.
TEST(LiveProcess, NoSignalWhenThePidIsNoLongerTheSampledProcess) {
    HeldChild child({kTitle, "hold", "1"});
    ASSERT_TRUE(child.ready());
    LiveHost host;
    const std::optional<uint64_t> started = host.startTime(child.pid());
    ASSERT_TRUE(started.has_value());
    // As if another process had held the pid when the row was built.
    EXPECT_EQ(host.sendSignal({child.pid(), *started - 1}, SIGKILL), ESRCH);
    EXPECT_EQ(host.sendSignal({child.pid(), std::nullopt}, SIGKILL), ESRCH);
    EXPECT_TRUE(child.stillRunning());

    // Sampled, then gone: nothing to signal.
    HeldChild gone({kTitle, "hold", "1"});
    ASSERT_TRUE(gone.ready());
    const platform::ProcessIdentity shown{gone.pid(), host.startTime(gone.pid())};
    gone.closeStdin();
    gone.reap();
    EXPECT_EQ(host.sendSignal(shown, SIGTERM), ESRCH);
    EXPECT_EQ(host.startTime(gone.pid()), std::nullopt);

    // A pid that is not a process and a pid that names a process group are never signalled.
    EXPECT_EQ(host.sendSignal({0, 1}, 0), ESRCH);
    EXPECT_EQ(host.sendSignal({-1, 1}, 0), ESRCH);

    // The kernel's answer comes back as it is.
    EXPECT_EQ(host.sendSignal({child.pid(), started}, 64 + 1000), EINVAL);
    EXPECT_TRUE(child.stillRunning());
}

TEST(LiveProcess, OneHostServesAScanAndTheMenuAtOnce) {
    // The tray scans on a worker while the main thread reads start times and signals: neither may
    // see the other's buffer or lose the /proc descriptor that a new listing replaces.
    HeldChild child({kTitle, "hold", "1", "--marker"});
    ASSERT_TRUE(child.ready());
    LiveHost host;
    const std::vector<std::string> argv = host.arguments(child.pid());
    ASSERT_EQ(argv, (std::vector<std::string>{kTitle, "hold", "1", "--marker"}));
    const auto status = host.status(child.pid());
    ASSERT_TRUE(status.uid.has_value());

    std::atomic<bool> done{false};
    std::atomic<int> badScans{0};
    std::thread scan([&] {
        while (!done) {
            const auto pids = host.allPids();
            if (std::find(pids.begin(), pids.end(), child.pid()) == pids.end()) ++badScans;
            if (host.status(child.pid()).uid != status.uid) ++badScans;
            if (host.executablePath(child.pid()).empty()) ++badScans;
            host.userName(*status.uid);
        }
    });
    int badReads = 0;
    for (int i = 0; i < 3000; ++i) {
        if (host.arguments(child.pid()) != argv) ++badReads;
        const platform::ProcessIdentity shown{child.pid(), host.startTime(child.pid())};
        if (host.sendSignal(shown, 0) != 0) ++badReads;
    }
    done = true;
    scan.join();
    EXPECT_EQ(badReads, 0);
    EXPECT_EQ(badScans, 0);
}

}  // namespace
