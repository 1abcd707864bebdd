// Quit and force quit through the controller on real processes, in a pid namespace of the
// test's own, where the next pid can be steered: the row's process exits, a newcomer takes its
// pid, and the command chosen on the old row must not reach the newcomer.
#include <gtest/gtest.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "menubar/status_bar_controller.h"
#include "platform/linux/live_host.h"
#include "scanner/scan_pipeline.h"
#include "support/fake_desktop.h"

extern char** environ;

namespace {

constexpr const char* kInsideMarker = "ORVEX_TEST_IN_PID_NAMESPACE";

pid_t spawn(const char* path, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, path, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Whether the process still runs a moment later: a signal sent just before needs that long to
// end it.
bool stillRunning(pid_t pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// Ends the process and starts another one under its pid.
pid_t replaceAtPid(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    std::ofstream("/proc/sys/kernel/ns_last_pid") << pid - 1 << std::flush;
    return spawn("/bin/sleep", {"sleep", "120"});
}

const platform::MenuItem* commandOfRow(const platform::Menu& root, int32_t pid,
                                       const std::string& action) {
    for (const platform::MenuItem& row : root.items()) {
        if (!row.submenu) continue;
        for (const platform::MenuItem& item : row.submenu->items()) {
            const auto* p = std::any_cast<OrvexProcess>(&item.represented);
            if (item.action == action && p && p->pid == pid) return &item;
        }
    }
    return nullptr;
}

void reuseCases() {
    struct Case {
        const char* name;
        const char* action;
        bool whileConfirming;
    };
    for (const Case& c : {Case{"Quit, menu open", "quitProcess:", false},
                          Case{"Force Quit, menu open", "forceProcess:", false},
                          Case{"Force Quit, confirmation up", "forceProcess:", true}}) {
        SCOPED_TRACE(c.name);
        const pid_t shown = spawn("/bin/sleep", {"sleep", "120"});
        ASSERT_GT(shown, 0);
        // Start times count clock ticks (10 ms): a row someone chose belongs to a process that
        // ran far longer than one before its pid passed on.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        platform::linux_host::LiveHost host;
        testing_support::FakeDesktop desk;
        StatusBarController::Sources sources;
        // The real scan, without the size floor: the sleepers hold little memory.
        sources.scanProcesses = [](platform::Host& h, double) {
            return ProcessScanner::scan(h, 0.0, {});
        };
        sources.scanAgents = [](platform::Host&) { return std::vector<OrvexLaunchAgent>{}; };
        auto controller = StatusBarController::create(host, desk.desktop(), sources);
        platform::Menu& menu = *controller->rootMenu();
        controller->menuNeedsUpdate(menu);
        controller->menuWillOpen(menu);
        const platform::MenuItem* found = commandOfRow(menu, shown, c.action);
        ASSERT_NE(found, nullptr) << "no row for pid " << shown;
        const platform::MenuItem chosen = *found;

        pid_t newcomer = -1;
        auto swap = [&] {
            newcomer = replaceAtPid(shown);
            desk.scheduler.advance(5);  // the timer rescans and sees the newcomer
        };
        if (c.whileConfirming) {
            desk.alerts.whileShown = [&] {
                swap();
                controller->refresh();  // a rebuild under the alert
            };
            controller->menuDidClose(menu);
        } else {
            swap();
            controller->menuDidClose(menu);  // the menu hides before the choice is delivered
        }
        controller->perform(chosen);

        ASSERT_EQ(newcomer, shown) << "the newcomer did not get the pid";
        EXPECT_TRUE(stillRunning(newcomer));
        for (const platform::Alert& a : desk.alerts.shown)
            EXPECT_EQ(a.messageText, "Force Quit?") << a.informativeText;
        kill(newcomer, SIGKILL);
        waitpid(newcomer, nullptr, 0);
    }
}

TEST(PidReuse, ANewcomerAtTheRowsPidIsNeverSignalled) {
    if (std::getenv(kInsideMarker)) {
        reuseCases();
        return;
    }
    if (geteuid() != 0) GTEST_SKIP() << "a private pid namespace needs root";
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const std::string marker = std::string(kInsideMarker) + "=1";
    const pid_t child =
        spawn("/usr/bin/unshare", {"unshare", "--pid", "--fork", "--mount-proc", "/usr/bin/env",
                                   marker, self, "--gtest_filter=PidReuse.*"});
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "the run inside the namespace failed (its output is above)";
}

}  // namespace
