// Running a tool: which streams are collected, exit statuses, tools that cannot start, large
// output, and that no descriptor leaks into the child or stays open in the parent.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/live_host.h"
#include "support/scratch_dir.h"

namespace {

using platform::linux_host::LiveHost;
using TempRoot = testing_support::ScratchDir;

int openFdCount() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count - 1;  // the listing's own descriptor
}

TEST(ChildRun, CollectsStreamsAndExitStatus) {
    const struct {
        std::string name;
        std::string script;
        std::vector<std::string> args;
        bool capture;
        int status;
        std::string output;
    } cases[] = {
        {"both streams", "echo out\necho err >&2\n", {"list"}, true, 0, "out\nerr\n"},
        {"stdout dropped", "echo out\necho err >&2\n", {"list"}, false, 0, "err\n"},
        {"exit status", "echo failed >&2\nexit 3\n", {"list"}, true, 3, "failed\n"},
        {"arguments as given, no shell",
         "printf '[%s]' \"$@\"\n",
         {"list", "a b", "", "*", "$HOME"},
         true,
         0,
         "[list][a b][][*][$HOME]"},
        {"killed by a signal", "kill -TERM $$\n", {}, true, 128 + 15, ""},
        {"invalid UTF-8 gives no text", "printf 'ok\\377'\nexit 4\n", {}, true, 4, ""},
        {"UTF-8 kept", "printf 'caf\\303\\251'\n", {}, true, 0, "caf\u00e9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        root.write("/bin/launchctl", "#!/bin/sh\n" + c.script, 0755);
        LiveHost host(root.str());
        auto result = host.run("/bin/launchctl", c.args, c.capture);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output, c.output);
    }
}

TEST(ChildRun, ToolsThatCannotStart) {
    TempRoot root;
    root.write("/bin/not-executable", "#!/bin/sh\necho hi\n", 0644);
    root.write("/bin/garbage", std::string("\x7f\x01\x02garbage", 10), 0755);
    root.write("/bin/no-interpreter", "#!/no/such/shell\n", 0755);
    LiveHost host(root.str());
    for (const std::string exe :
         {"/bin/launchctl", "/bin/not-executable", "/bin/garbage", "/bin/no-interpreter", "/bin"}) {
        SCOPED_TRACE(exe);
        auto result = host.run(exe, {"list"}, true);
        EXPECT_EQ(result.status, -1);
        EXPECT_FALSE(result.output.empty());
    }
}

TEST(ChildRun, LargeOutputDoesNotDeadlock) {
    TempRoot root;
    // Far more than a pipe holds, on both streams.
    root.write("/bin/launchctl",
               "#!/bin/sh\nhead -c 1048576 /dev/zero | tr '\\0' a\n"
               "head -c 300000 /dev/zero | tr '\\0' b >&2\n",
               0755);
    LiveHost host(root.str());
    auto result = host.run("/bin/launchctl", {}, true);
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.output.size(), 1048576u + 300000u);
    EXPECT_EQ(result.output.find('b'), 1048576u);

    auto quiet = host.run("/bin/launchctl", {}, false);
    EXPECT_EQ(quiet.output, std::string(300000, 'b'));
}

TEST(ChildRun, NoDescriptorLeaksEitherWay) {
    // Opened without close-on-exec, as other code in the program might.
    const int stray = open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    const int before = openFdCount();

    LiveHost host;
    auto result = host.run(ORVEX_SAMPLING_CHILD, {"fds"}, true);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "0\n1\n2\n");

    host.run(ORVEX_SAMPLING_CHILD, {"fds"}, false);
    host.run("/no/such/tool", {}, true);
    EXPECT_EQ(openFdCount(), before);
    close(stray);
}

}  // namespace
