#include <gtest/gtest.h>

#include "controller_rig.h"

namespace {

using menubar_testing::agentRow;
using menubar_testing::Rig;
using menubar_testing::row;

const std::string kAutoRefreshTip = "Orvex \u2014 auto-refresh every 5s\nK-VORN";

TEST(RefreshCycle, ConstructionBuildsTheMenuAndTheTimerTicksEveryFiveSeconds) {
    Rig rig;
    rig.rows = {row(10, "worker", 300)};
    StatusBarController& c = rig.start();
    const auto& log = *rig.desk.statusLog;

    ASSERT_GE(log.titles.size(), 1u);
    EXPECT_EQ(log.titles.front(), "Orvex\u00B2");
    EXPECT_EQ(log.clearImageCalls, 1);
    ASSERT_EQ(log.toolTips.size(), 2u);
    EXPECT_EQ(log.toolTips[0], "Orvex \u2014 color-coded memory pressure\nK-VORN");
    EXPECT_EQ(log.toolTips[1], kAutoRefreshTip);
    EXPECT_EQ(log.menu, c.rootMenu());
    EXPECT_EQ(log.delegate, &c);
    EXPECT_EQ(log.target, &c);

    // Already built before anything waits.
    EXPECT_EQ(rig.processScans, 1);
    EXPECT_TRUE(rig.has("Refresh now"));
    EXPECT_NE(c.pressureView(), nullptr);

    rig.desk.scheduler.advance(4.99);
    EXPECT_EQ(rig.processScans, 1);
    rig.desk.scheduler.advance(0.01);
    EXPECT_EQ(rig.processScans, 2);
    rig.desk.scheduler.advance(10.0);
    EXPECT_EQ(rig.processScans, 4);
}

TEST(RefreshCycle, TooltipNamesTheLargestProcessFrom512MB) {
    struct Case {
        const char* what;
        std::vector<OrvexProcess> rows;
        std::string tip;
    };
    const std::vector<Case> cases = {
        {"empty list", {}, kAutoRefreshTip},
        {"just under", {row(1, "a", 511.9)}, kAutoRefreshTip},
        {"exactly 512 MB", {row(1, "a", 512.0)}, "Orvex\nLargest: 512 MB \u2014 a\nK-VORN"},
        {"largest comes later in the list",
         {row(1, "small", 700), row(2, "big", 2048)},
         "Orvex\nLargest: 2.00 GB \u2014 big\nK-VORN"},
        {"ties name the first",
         {row(1, "first", 900), row(2, "second", 900)},
         "Orvex\nLargest: 900 MB \u2014 first\nK-VORN"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        Rig rig;
        rig.rows = tc.rows;
        rig.start();
        EXPECT_EQ(rig.desk.statusLog->toolTip(), tc.tip);
        EXPECT_EQ(rig.desk.statusLog->titles.back(), "Orvex\u00B2");
    }
}

TEST(RefreshCycle, StatusItemWithoutButtonStillGetsItsMenu) {
    Rig rig;
    rig.desk.statusLog->hasButton = false;
    rig.rows = {row(1, "a", 600)};
    StatusBarController& c = rig.start();
    rig.desk.scheduler.advance(5);
    EXPECT_TRUE(rig.desk.statusLog->titles.empty());
    EXPECT_TRUE(rig.desk.statusLog->toolTips.empty());
    EXPECT_EQ(rig.desk.statusLog->clearImageCalls, 0);
    EXPECT_TRUE(rig.desk.statusLog->bandColors.empty());
    EXPECT_EQ(rig.desk.statusLog->menu, c.rootMenu());
    EXPECT_EQ(rig.processScans, 2);
    EXPECT_TRUE(rig.has("Quit Orvex"));
}

// The status item's picture shows the band of the strip the controller fills: on every rebuild
// and on the strip-only updates of an open menu.
TEST(RefreshCycle, StatusItemIsHandedTheBandColourOfEveryStripItFills) {
    const platform::Color green = platform::Color::rgb(0.2, 0.9, 0.45, 0.35);
    const platform::Color yellow = platform::Color::rgb(0.95, 0.85, 0.2, 0.4);
    const platform::Color red = platform::Color::rgb(1.0, 0.35, 0.3, 0.45);
    auto useGB = [](Rig& rig, uint64_t used) {
        rig.host.memory = platform::MemoryFigures{.memFreeKB = 0, .unevictableKB = used << 20};
    };
    Rig rig;
    rig.rows = {row(1, "a", 600)};
    rig.start();
    const auto& colours = rig.desk.statusLog->bandColors;
    EXPECT_EQ(colours, std::vector<platform::Color>{green});

    useGB(rig, 10);
    rig.desk.scheduler.advance(5);
    EXPECT_EQ(colours.back(), yellow);

    // Open: only the strip is refilled, and the picture follows it.
    rig.open();
    useGB(rig, 14);
    rig.desk.scheduler.advance(5);
    ASSERT_TRUE(rig.controller->menuIsOpen());
    EXPECT_EQ(colours.back(), red);
    EXPECT_EQ(colours.back(),
              MemoryPressureView::bandColor(rig.controller->pressureView()->pressure));

    useGB(rig, 5);
    rig.close();
    EXPECT_EQ(colours.back(), green);
}

// The front end takes the rows again only when what they show or carry changed; the model
// itself is always the last refresh's.
TEST(RefreshCycle, FrontEndTakesTheRowsAgainOnlyWhenTheyChanged) {
    struct Case {
        const char* what;
        std::vector<OrvexProcess> next;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"same rows", {row(10, "worker", 300)}, false},
        {"another figure shown", {row(10, "worker", 900)}, true},
        // Shown the same, but Quit and Show Details would carry the old row.
        {"same words, another row carried", {row(10, "worker", 300.01)}, true},
        {"a row more", {row(10, "worker", 300), row(11, "helper", 200)}, true},
        {"renamed", {row(10, "builder", 300)}, true},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        Rig rig;
        rig.rows = {row(10, "worker", 300)};
        StatusBarController& c = rig.start();
        const int before = rig.desk.statusLog->menuChangedCalls;
        EXPECT_GE(before, 1);
        rig.rows = tc.next;
        c.refreshNow();
        EXPECT_EQ(rig.desk.statusLog->menuChangedCalls, before + (tc.taken ? 1 : 0));
        const auto* carried = std::any_cast<OrvexProcess>(
            &rig.inRow(tc.next.front().displayName, "Quit").represented);
        ASSERT_NE(carried, nullptr);
        EXPECT_EQ(*carried, tc.next.front());
    }
}

TEST(RefreshCycle, KeepsInterestingOrKeptAliveAgentsInScanOrder) {
    Rig rig;
    auto byProgram = agentRow("com.example.sync", false);
    byProgram.program = "/opt/homebrew/bin/OLLAMA";
    rig.agentRows = {
        agentRow("com.example.plain", true, false, 40),  // loaded but neither test: dropped
        agentRow("ai.ollama.server", false),
        byProgram,
        agentRow("com.example.keeper", false, true),
        agentRow("com.kvorn.helper", true),
    };
    StatusBarController& c = rig.start();
    std::vector<std::string> labels;
    for (const auto& a : c.agents()) labels.push_back(a.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"ai.ollama.server", "com.example.sync",
                                                "com.example.keeper", "com.kvorn.helper"}));
}

class OpenMenu : public ::testing::Test {
  protected:
    void SetUp() override {
        rig.rows = {row(1, "before", 4096)};
        rig.start();
        rig.open();
        ASSERT_TRUE(rig.controller->menuIsOpen());
        view = rig.controller->pressureView();
        ASSERT_NE(view, nullptr);
        titlesWhenOpened = rig.rootTitles();
        redrawsWhenOpened = view->displayRequests;
        rig.rows = {row(2, "after", 8192), row(3, "after too", 2048)};
    }
    Rig rig;
    std::shared_ptr<MemoryPressureView> view;
    std::vector<std::string> titlesWhenOpened;
    int redrawsWhenOpened = 0;
};

TEST_F(OpenMenu, TimerTickUpdatesOnlyTheStripThenClosingRebuilds) {
    rig.desk.scheduler.advance(5);

    // Lists and tooltip follow the newest scan; the rows shown do not.
    ASSERT_EQ(rig.controller->processes().size(), 2u);
    EXPECT_EQ(rig.desk.statusLog->toolTip(), "Orvex\nLargest: 8.00 GB \u2014 after\nK-VORN");
    EXPECT_EQ(rig.rootTitles(), titlesWhenOpened);
    EXPECT_EQ(rig.controller->pressureView(), view);
    ASSERT_EQ(view->segments.size(), 2u);
    EXPECT_EQ(view->segments[0].label, "after");
    EXPECT_DOUBLE_EQ(view->segments[0].fraction, 0.5);
    EXPECT_EQ(view->displayRequests, redrawsWhenOpened + 1);

    rig.close();
    EXPECT_FALSE(rig.controller->menuIsOpen());
    EXPECT_NE(rig.rootTitles(), titlesWhenOpened);
    EXPECT_TRUE(rig.has("after  \u00B7   8.0 GB"));
    EXPECT_FALSE(rig.has("before  \u00B7   4.0 GB"));
    EXPECT_NE(rig.controller->pressureView(), view);
}

TEST_F(OpenMenu, StripOnlyUpdateWithNoProcessesEmptiesTheBlocks) {
    rig.rows.clear();
    rig.desk.scheduler.advance(5);
    EXPECT_TRUE(view->segments.empty());
    EXPECT_EQ(rig.rootTitles(), titlesWhenOpened);
}

TEST_F(OpenMenu, RefreshNowRebuildsEvenWhileOpen) {
    rig.controller->perform(rig.find("Refresh now"));
    EXPECT_TRUE(rig.controller->menuIsOpen());
    EXPECT_TRUE(rig.has("after  \u00B7   8.0 GB"));
    EXPECT_NE(rig.controller->pressureView(), view);
}

TEST_F(OpenMenu, CallbacksForAnotherMenuChangeNothing) {
    platform::Menu other;
    const int scans = rig.processScans;
    rig.controller->menuDidClose(other);
    rig.controller->menuNeedsUpdate(other);
    EXPECT_TRUE(rig.controller->menuIsOpen());
    EXPECT_EQ(rig.processScans, scans);
    EXPECT_EQ(rig.rootTitles(), titlesWhenOpened);

    rig.close();
    rig.controller->menuWillOpen(other);
    EXPECT_FALSE(rig.controller->menuIsOpen());
}

TEST(RefreshCycle, TimerAndRescansDoNothingOnceTheControllerIsGone) {
    Rig rig;
    rig.rows = {row(1, "a", 300)};
    rig.start();
    rig.controller->schedulePostQuitRescans(1);
    rig.controller.reset();
    const int scans = rig.processScans;
    rig.desk.scheduler.advance(20);
    EXPECT_EQ(rig.processScans, scans);
}

}  // namespace
