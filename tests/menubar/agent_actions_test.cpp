#include <gtest/gtest.h>

#include "controller_rig.h"

namespace {

using menubar_testing::agentRow;
using menubar_testing::Rig;
using menubar_testing::row;

// launchctl as the host runs it: each attempt answered with the scripted status.
void launchctlAnswers(Rig& rig, int status, std::string errorText = "") {
    rig.host.childHandler = [status, errorText](const testing_support::FakeHost::ChildRun&) {
        return platform::ChildResult{status, errorText};
    };
}

class AgentActions : public ::testing::Test {
  protected:
    void SetUp() override {
        rig.agentRows = {agentRow("com.kvorn.gateway", true, true, 321),
                         agentRow("com.kvorn.sleeper", false)};
        OrvexProcess p = row(321, "gateway", 400);
        p.matchedAgents = {"com.kvorn.gateway", "com.kvorn.vanished"};
        rig.rows = {p};
        rig.start();
    }
    std::vector<std::string> alertTitles() const {
        std::vector<std::string> out;
        for (const auto& a : rig.alerts()) out.push_back(a.messageText);
        return out;
    }
    Rig rig;
};

TEST_F(AgentActions, UnloadConfirmsThenRefreshesAndRescans) {
    launchctlAnswers(rig, 0);
    rig.open();
    const int scans = rig.processScans;
    rig.controller->perform(rig.inRow("com.kvorn.gateway", "Stop / unload"));

    ASSERT_EQ(rig.alerts().size(), 1u);
    const platform::Alert& confirm = rig.alerts()[0];
    EXPECT_EQ(confirm.messageText, "Unload com.kvorn.gateway?");
    EXPECT_EQ(confirm.informativeText,
              "Stops it and prevents KeepAlive restart.\n"
              "/Users/me/Library/LaunchAgents/com.kvorn.gateway.plist");
    EXPECT_FALSE(confirm.style.has_value());
    EXPECT_EQ(confirm.buttons, (std::vector<std::string>{"Unload", "Cancel"}));

    ASSERT_FALSE(rig.host.childRuns.empty());
    EXPECT_EQ(rig.host.childRuns[0].args,
              (std::vector<std::string>{"bootout", "gui/501/com.kvorn.gateway"}));
    EXPECT_EQ(rig.desk.statusLog->cancelTrackingCalls, 1);
    EXPECT_EQ(rig.processScans, scans + 1);
    EXPECT_EQ(rig.desk.scheduler.pendingOneShotDueTimes(), (std::vector<double>{0.25, 1.0, 2.5}));
}

TEST_F(AgentActions, CancelledUnloadDoesNothingMore) {
    rig.desk.alerts.answers = {1001};
    const int scans = rig.processScans;
    rig.controller->perform(rig.inRow("com.kvorn.gateway", "Stop / unload"));
    EXPECT_EQ(rig.alerts().size(), 1u);
    EXPECT_TRUE(rig.host.childRuns.empty());
    EXPECT_EQ(rig.processScans, scans);
    EXPECT_EQ(rig.desk.statusLog->cancelTrackingCalls, 0);
    EXPECT_EQ(rig.controller->pendingRescans(), 0u);
}

TEST_F(AgentActions, FailedUnloadIsReportedAndStillRefreshes) {
    launchctlAnswers(rig, 1, "Boot-out failed: 5: Input/output error");
    const int scans = rig.processScans;
    // The failure is reported before the menu closes, and the refresh comes after.
    std::size_t alertsWhenClosed = 0;
    int scansWhenClosed = -1;
    rig.desk.statusLog->onCancelTracking = [&] {
        alertsWhenClosed = rig.alerts().size();
        scansWhenClosed = rig.processScans;
    };
    rig.controller->perform(rig.inRow("com.kvorn.gateway", "Stop / unload"));
    EXPECT_EQ(alertsWhenClosed, 2u);
    EXPECT_EQ(scansWhenClosed, scans);
    EXPECT_EQ(alertTitles(), (std::vector<std::string>{"Unload com.kvorn.gateway?", "Failed"}));
    EXPECT_EQ(rig.alerts().back().informativeText, "Failed to unload com.kvorn.gateway");
    EXPECT_EQ(rig.processScans, scans + 1);
    EXPECT_EQ(rig.controller->pendingRescans(), 3u);
}

TEST_F(AgentActions, UnloadByLabelLooksTheLabelUpInTheCurrentList) {
    launchctlAnswers(rig, 0);
    // Built before the list changed: the process row still offers a label that is gone.
    const platform::MenuItem vanished = rig.inRow("gateway", "Unload com.kvorn.vanished");
    rig.controller->perform(vanished);
    EXPECT_TRUE(rig.alerts().empty());
    EXPECT_TRUE(rig.host.childRuns.empty());

    // Two agents with the same label: the first in the current list is the one unloaded.
    const platform::MenuItem byLabel = rig.inRow("gateway", "Unload com.kvorn.gateway");
    auto first = agentRow("com.kvorn.gateway", true);
    first.plistPath = "/Library/LaunchAgents/first.plist";
    auto second = agentRow("com.kvorn.gateway", true);
    second.plistPath = "/Library/LaunchAgents/second.plist";
    rig.agentRows = {agentRow("com.kvorn.other", true), first, second};
    rig.desk.scheduler.advance(5);
    rig.controller->perform(byLabel);
    ASSERT_EQ(rig.alerts().size(), 1u);
    EXPECT_EQ(rig.alerts()[0].informativeText,
              "Stops it and prevents KeepAlive restart.\n/Library/LaunchAgents/first.plist");
    ASSERT_FALSE(rig.host.childRuns.empty());
    EXPECT_EQ(rig.controller->pendingRescans(), 3u);
}

TEST_F(AgentActions, LoadIsNeverConfirmedAndRefreshesOnce) {
    struct Case {
        const char* what;
        int status;
        std::vector<std::string> alerts;
    };
    for (const Case& tc : {Case{"loaded", 0, {}}, Case{"failed", 1, {"Failed"}}}) {
        SCOPED_TRACE(tc.what);
        Rig r;
        r.agentRows = {agentRow("com.kvorn.sleeper", false, true)};
        r.start();
        launchctlAnswers(r, tc.status);
        r.controller->schedulePostQuitRescans(0);  // an earlier command's rescans stay as they are
        const int scans = r.processScans;
        std::size_t alertsWhenClosed = 99;
        int scansWhenClosed = -1;
        r.desk.statusLog->onCancelTracking = [&] {
            alertsWhenClosed = r.alerts().size();
            scansWhenClosed = r.processScans;
        };
        r.controller->perform(r.inRow("com.kvorn.sleeper", "Start / load"));
        EXPECT_EQ(alertsWhenClosed, tc.alerts.size());
        EXPECT_EQ(scansWhenClosed, scans);

        std::vector<std::string> titles;
        for (const auto& a : r.alerts()) titles.push_back(a.messageText);
        EXPECT_EQ(titles, tc.alerts);
        if (!tc.alerts.empty()) {
            EXPECT_EQ(r.alerts().back().informativeText, "Failed to load com.kvorn.sleeper");
        }
        ASSERT_FALSE(r.host.childRuns.empty());
        EXPECT_EQ(r.host.childRuns[0].args[0], "bootstrap");
        EXPECT_EQ(r.desk.statusLog->cancelTrackingCalls, 1);
        EXPECT_EQ(r.processScans, scans + 1);
        EXPECT_EQ(r.desk.scheduler.pendingOneShotDueTimes(), (std::vector<double>{0.25, 1.0, 2.5}));
    }
}

}  // namespace
