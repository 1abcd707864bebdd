#include <gtest/gtest.h>

#include <algorithm>

#include "controller_rig.h"
#include "menubar/branding.h"

namespace {

using menubar_testing::agentRow;
using menubar_testing::Rig;
using menubar_testing::row;

const char* kDockerApp = "/Applications/Docker.app";
const char* kActivityMonitor = "/System/Applications/Utilities/Activity Monitor.app";

class Commands : public ::testing::Test {
  protected:
    void SetUp() override { rig.start(); }
    platform::MenuItem item(std::string action, std::any represented = {}) {
        platform::MenuItem i;
        i.title = "x";
        i.action = std::move(action);
        i.represented = std::move(represented);
        return i;
    }
    Rig rig;
};

TEST_F(Commands, DetailsShowTheFirst800CharactersOfTheCommandLine) {
    // 1,000 characters of which many take several bytes, so a byte cut would show.
    std::string command;
    for (int i = 0; i < 500; ++i) command += (i % 2 ? "\u00E9" : "a") + std::string("\U0001F600");
    std::string first800;
    for (int i = 0; i < 400; ++i) first800 += (i % 2 ? "\u00E9" : "a") + std::string("\U0001F600");

    OrvexProcess p = row(812, "worker", 2048);
    p.product = "Python";
    p.commandLine = command;
    rig.controller->perform(item("showDetails:", p));
    ASSERT_EQ(rig.alerts().size(), 1u);
    EXPECT_EQ(rig.alerts()[0].messageText, "worker");
    EXPECT_EQ(rig.alerts()[0].informativeText,
              "Memory: 2.00 GB  (Activity Monitor scale)\nKind: Python\nPID: 812\nOwner: me"
              "\n\nCommand:\n" +
                  first800);
    EXPECT_TRUE(rig.alerts()[0].buttons.empty());
    EXPECT_FALSE(rig.alerts()[0].icon.has_value());

    OrvexProcess q = row(1, "vmnetd", 512);
    q.product = "Docker";
    q.ownerName = "root";
    q.isProtected = true;
    q.commandLine = "/usr/libexec/vmnetd";
    rig.controller->perform(item("showDetails:", q));
    EXPECT_EQ(rig.alerts().back().informativeText,
              "Memory: 512 MB  (Activity Monitor scale)\nKind: Docker\nPID: 1\nOwner: root"
              "\n\nProtected: cannot Force Quit from Orvex.\n\nCommand:\n/usr/libexec/vmnetd");
}

// A shown row whose parts were read: the breakdown follows the owner, in the submenu's words.
TEST_F(Commands, DetailsGiveTheMemoryBreakdownOfAShownRow) {
    OrvexProcess p = row(4242, "llama.cpp: qwen", 200);
    p.product = "llama.cpp";
    p.commandLine = "llama-server -m /models/qwen.gguf";
    p.memoryParts = MemoryParts{.anonymousMB = 200,
                                .fileMB = 4505.6,
                                .proportionalMB = 1953.125,
                                .largestFile = "qwen.gguf",
                                .largestFileMB = 4505.6};
    rig.controller->perform(item("showDetails:", p));
    ASSERT_EQ(rig.alerts().size(), 1u);
    EXPECT_EQ(rig.alerts()[0].informativeText,
              "Memory: 200 MB  (Activity Monitor scale)\nKind: llama.cpp\nPID: 4242\nOwner: me"
              "\nAnonymous 200 MB \u00B7 Swap 0 MB\nMapped files 4.40 GB \u00B7 Shared memory 0 MB"
              "\nLargest file qwen.gguf 4.40 GB\nProportional (PSS) 1.91 GB"
              "\n\nCommand:\nllama-server -m /models/qwen.gguf");
}

TEST_F(Commands, DockerHelpOpensDockerOnlyWhenPresentAndAlwaysExplains) {
    for (bool present : {false, true}) {
        SCOPED_TRACE(present);
        Rig r;
        if (present) r.desk.workspace.existingFiles.insert(kDockerApp);
        r.start();
        r.controller->perform(item("openDockerHelp"));
        EXPECT_EQ(r.desk.workspace.opened,
                  present ? std::vector<std::string>{kDockerApp} : std::vector<std::string>{});
        ASSERT_EQ(r.alerts().size(), 1u);
        EXPECT_EQ(r.alerts()[0].messageText, "Quit Docker Desktop");
        EXPECT_EQ(r.alerts()[0].informativeText,
                  "Use the Docker whale icon \u2192 Quit Docker Desktop.");
        EXPECT_TRUE(r.alerts()[0].buttons.empty());
    }
}

TEST_F(Commands, RootCommandsReachTheWorkspace) {
    rig.controller->perform(rig.find("Open Activity Monitor"));
    EXPECT_EQ(rig.desk.workspace.opened, std::vector<std::string>{kActivityMonitor});
    EXPECT_TRUE(rig.alerts().empty());
    rig.controller->perform(rig.find("Quit Orvex"));
    EXPECT_EQ(rig.desk.workspace.terminateCalls, 1);
}

TEST_F(Commands, AboutShowsTheBadgeThatLoads) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> resources;
        std::set<std::string> loadable;
        std::optional<std::string> icon;
    };
    const std::vector<Case> cases = {
        {"no badge", {}, {}, std::nullopt},
        {"only the @2x badge",
         {{"KVORNBadge@2x.png", "/res/b2.png"}},
         {"/res/b2.png"},
         "/res/b2.png"},
        {"both: the plain one first",
         {{"KVORNBadge.png", "/res/b.png"}, {"KVORNBadge@2x.png", "/res/b2.png"}},
         {"/res/b.png", "/res/b2.png"},
         "/res/b.png"},
        {"plain one unreadable",
         {{"KVORNBadge.png", "/res/b.png"}, {"KVORNBadge@2x.png", "/res/b2.png"}},
         {"/res/b2.png"},
         "/res/b2.png"},
        {"present but unreadable", {{"KVORNBadge.png", "/res/b.png"}}, {}, std::nullopt},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        Rig r;
        r.desk.workspace.resources = tc.resources;
        r.desk.workspace.loadableImages = tc.loadable;
        r.start();
        r.controller->perform(r.find("About Orvex"));
        ASSERT_EQ(r.alerts().size(), 1u);
        const platform::Alert& a = r.alerts()[0];
        EXPECT_EQ(a.messageText, "Orvex");
        EXPECT_EQ(a.informativeText, Branding::aboutBody());
        EXPECT_TRUE(a.buttons.empty());
        EXPECT_FALSE(a.style.has_value());
        ASSERT_EQ(a.icon.has_value(), tc.icon.has_value());
        if (tc.icon) {
            EXPECT_EQ(a.icon->path, *tc.icon);
            EXPECT_EQ(a.icon->width, 48);
            EXPECT_EQ(a.icon->height, 48);
        }
    }
}

TEST_F(Commands, WrongKindOfRepresentedObjectDoesNothing) {
    rig.host.add(812, testing_support::FakeProcess{"/usr/bin/w", {"w"}, 100, 501});
    rig.host.childHandler = [](const auto&) { return platform::ChildResult{0, ""}; };
    OrvexProcess p = row(812, "w", 100);
    OrvexLaunchAgent a = agentRow("com.kvorn.x", true);
    const std::vector<platform::MenuItem> senders = {
        item("quitProcess:"),
        item("quitProcess:", std::string("812")),
        item("quitProcess:", int64_t{812}),
        item("quitProcess:", int32_t{812}),
        item("forceProcess:", int32_t{812}),
        item("forceProcess:", a),
        item("showDetails:"),
        item("showDetails:", a),
        item("unloadAgent:", p),
        item("unloadAgent:", std::string("com.kvorn.x")),
        item("loadAgent:", std::string("com.kvorn.x")),
        item("loadAgent:"),
        item("unloadByLabel:", a),
        item("unloadByLabel:", int32_t{812}),
        item("no such action:", p),
        item(""),
    };
    const int scans = rig.processScans;
    for (const auto& sender : senders) rig.controller->perform(sender);
    EXPECT_TRUE(rig.alerts().empty());
    EXPECT_TRUE(rig.host.sentSignals.empty());
    EXPECT_TRUE(rig.host.childRuns.empty());
    EXPECT_EQ(rig.processScans, scans);
    EXPECT_EQ(rig.desk.statusLog->cancelTrackingCalls, 0);
    EXPECT_TRUE(rig.desk.workspace.opened.empty());
}

// Outside the core rules the texts that name macOS programs say what they do on Linux: the row
// that opens the system monitor, and what the figure of Full details is; the core rules keep the
// first wording. The row opens the same monitor either way.
TEST(LinuxWords, UnlessTheCoreRulesKeepTheFirstWording) {
    struct Case {
        bool memoryParts;
        const char* openRow;
        const char* note;
    };
    for (const Case& c : {Case{true, "Open System Monitor", "(anonymous memory in RAM and swap)"},
                          Case{false, "Open Activity Monitor", "(Activity Monitor scale)"}}) {
        menubar_testing::Rig r;
        r.memoryParts = c.memoryParts;
        r.rows = {menubar_testing::row(812, "worker", 2048)};
        r.start();
        const auto titles = r.rootTitles();
        EXPECT_EQ(std::count(titles.begin(), titles.end(), c.openRow), 1) << c.openRow;
        r.controller->perform(r.find(c.openRow));
        EXPECT_EQ(r.desk.workspace.opened, std::vector<std::string>{kActivityMonitor});
        r.controller->perform(platform::MenuItem::command("x", "showDetails:", r.rows[0]));
        ASSERT_EQ(r.alerts().size(), 1u);
        EXPECT_TRUE(
            r.alerts()[0].informativeText.starts_with(std::string("Memory: 2.00 GB  ") + c.note))
            << r.alerts()[0].informativeText;
    }
}

}  // namespace
