// The screenless desktop's workspace: files under its root, resources and their image check,
// and the system monitor that stands in for the activity viewer.
#include "platform/headless/desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::headless::HeadlessWorkspace;
using testing_support::ScratchDir;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8);

TEST(HeadlessWorkspace, ResourcesAndImages) {
    ScratchDir dir;
    dir.write("res/KVORNBadge@2x.png", kPng);
    dir.write("res/NotAPicture.png", "GIF89a....");
    dir.write("res/Short.png", std::string("\x89PNG", 4));
    HeadlessWorkspace workspace("/", (dir.path() / "res").string());

    struct Case {
        const char* name;
        bool found;
        bool image;
    };
    for (const Case& c : {Case{"KVORNBadge@2x", true, true}, Case{"KVORNBadge", false, false},
                          Case{"NotAPicture", true, false}, Case{"Short", true, false}}) {
        auto path = workspace.resourcePath(c.name, "png");
        EXPECT_EQ(path.has_value(), c.found) << c.name;
        if (path) {
            EXPECT_EQ(workspace.loadsAsImage(*path), c.image) << c.name;
        }
    }
    // a name must not walk out of the resource folder
    EXPECT_FALSE(workspace.resourcePath("../res/KVORNBadge@2x", "png"));
    EXPECT_FALSE(workspace.loadsAsImage((dir.path() / "missing.png").string()));
}

TEST(HeadlessWorkspace, ResourceFolderFromEnvironment) {
    ::setenv("ORVEX_RESOURCES", "/opt/orvex/res", 1);
    EXPECT_EQ(platform::headless::defaultResourceDirectory(), "/opt/orvex/res");
    ::unsetenv("ORVEX_RESOURCES");
    const std::string fallback = platform::headless::defaultResourceDirectory();
    EXPECT_TRUE(fallback.ends_with("/resources")) << fallback;
}

TEST(HeadlessWorkspace, FilesAreLookedUpUnderTheRoot) {
    ScratchDir dir;
    dir.write("Applications/Docker.app/Contents/Info.plist", "x");
    HeadlessWorkspace rooted(dir.path().string(), "");
    EXPECT_TRUE(rooted.fileExists("/Applications/Docker.app"));
    EXPECT_FALSE(rooted.fileExists("/System/Applications/Utilities/Activity Monitor.app"));
    HeadlessWorkspace live("/", "");
    EXPECT_FALSE(live.fileExists((dir.path() / "nothing-here").string()));
    EXPECT_TRUE(live.fileExists(dir.path().string()));
}

TEST(HeadlessWorkspace, SystemMonitorFollowsDesktopPreference) {
    ScratchDir dir;
    dir.write("a/plasma-systemmonitor", "#!/bin/sh\n", 0755);
    dir.write("a/gnome-system-monitor", "not executable");  // present but not runnable
    dir.write("b/mate-system-monitor", "#!/bin/sh\n", 0755);
    dir.write("c/gnome-system-monitor", "#!/bin/sh\n", 0755);
    const std::string a = (dir.path() / "a").string(), b = (dir.path() / "b").string(),
                      c = (dir.path() / "c").string();

    EXPECT_EQ(HeadlessWorkspace::findSystemMonitor(a + ":" + b + ":" + c),
              c + "/gnome-system-monitor");
    EXPECT_EQ(HeadlessWorkspace::findSystemMonitor(b + ":" + a), a + "/plasma-systemmonitor");
    EXPECT_EQ(HeadlessWorkspace::findSystemMonitor(b), b + "/mate-system-monitor");
    EXPECT_EQ(HeadlessWorkspace::findSystemMonitor((dir.path() / "none").string()), "");
    EXPECT_EQ(HeadlessWorkspace::findSystemMonitor(""), "");
}

TEST(HeadlessWorkspace, OpeningTheActivityViewerStartsTheMonitor) {
    ScratchDir dir;
    const fs::path marker = dir.path() / "started";
    dir.write("bin/xfce4-taskmanager", "#!/bin/sh\n: > '" + marker.string() + "'\n", 0755);
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath ? oldPath : "";
    ::setenv("PATH", (dir.path() / "bin").c_str(), 1);

    HeadlessWorkspace workspace("/", "");
    workspace.openApplication("/Applications/Docker.app");  // no stand-in: nothing starts
    EXPECT_EQ(workspace.lastStartedPid(), 0);
    workspace.openApplication(platform::kActivityMonitorPath);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_GT(workspace.lastStartedPid(), 0);

    // The monitor runs on its own; give it a few seconds to show it did.
    for (int i = 0; i < 500 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(marker));
}

TEST(HeadlessDesktop, ControllerPiecesAnswerWithoutAScreen) {
    platform::headless::HeadlessDesktop headless("/", "");
    platform::Desktop desktop = headless.desktop();
    ASSERT_TRUE(desktop.makeStatusItem);
    auto item = desktop.makeStatusItem();
    EXPECT_EQ(headless.statusItem(), item.get());
    item->setTitle("T");
    item->setToolTip("tip");
    EXPECT_EQ(headless.statusItem()->title(), "T");
    EXPECT_EQ(headless.statusItem()->toolTip(), "tip");

    // Nothing is confirmed without a screen: a question is answered with its last button.
    EXPECT_EQ(desktop.alerts->runModal(platform::Alert{"m", "i", {}, {"Force Quit", "Cancel"}, {}}),
              platform::kFirstButtonReturn + 1);
    EXPECT_EQ(desktop.alerts->runModal(platform::Alert{"m", "i", {}, {}, {}}),
              platform::kFirstButtonReturn);
    EXPECT_EQ(headless.alerts().shown().size(), 2u);

    bool ran = false;
    auto timer = desktop.scheduler->scheduleRepeating(0.0, [&] { ran = true; });
    auto work = desktop.scheduler->scheduleAfter(0.0, [&] { ran = true; });
    EXPECT_TRUE(timer);
    ASSERT_TRUE(work);
    work->cancel();
    EXPECT_TRUE(work->isCancelled());
    EXPECT_FALSE(ran);
}

}  // namespace
