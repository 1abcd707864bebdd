#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include "controller_rig.h"
#include "memory/system_memory.h"

namespace {

using menubar_testing::Rig;
using menubar_testing::row;
using testing_support::FakeProcess;

class QuitFlows : public ::testing::Test {
  protected:
    void SetUp() override {
        rig.host.add(812, FakeProcess{"/usr/bin/worker", {"worker"}, 2048, 501});
        rig.rows = {row(812, "worker", 2048), row(900, "other", 300)};
        rig.start();
    }
    bool rowShown(const std::string& name) {
        for (const auto& t : rig.rootTitles())
            if (t.rfind(name + "  ", 0) == 0) return true;
        return false;
    }
    std::vector<double> pending() { return rig.desk.scheduler.pendingOneShotDueTimes(); }

    Rig rig;
};

TEST_F(QuitFlows, QuitRemovesTheRowAtOnceAndRescansThreeTimes) {
    rig.open();
    const int scans = rig.processScans;
    // The front end hands in the item that lives in the menu the handler is about to rebuild.
    const platform::MenuItem& quit = rig.inRow("worker", "Quit");
    bool rowPresentWhenTrackingCancelled = false;
    rig.desk.statusLog->onCancelTracking = [&] {
        rowPresentWhenTrackingCancelled = rowShown("worker");
    };
    rig.controller->perform(quit);

    EXPECT_EQ(rig.host.sentSignals, (std::vector<std::pair<int32_t, int>>{{812, SIGTERM}}));
    EXPECT_TRUE(rig.alerts().empty());
    EXPECT_EQ(rig.desk.statusLog->cancelTrackingCalls, 1);
    EXPECT_TRUE(rowPresentWhenTrackingCancelled);
    EXPECT_FALSE(rowShown("worker"));
    EXPECT_TRUE(rowShown("other"));
    ASSERT_EQ(rig.controller->processes().size(), 1u);
    EXPECT_EQ(rig.processScans, scans);  // no rescan yet: the removal is optimistic
    EXPECT_EQ(pending(), (std::vector<double>{0.25, 1.0, 2.5}));
    EXPECT_EQ(rig.controller->pendingRescans(), 3u);

    // The process ignored the signal: the first rescan brings it back.
    rig.desk.scheduler.advance(0.25);
    EXPECT_EQ(rig.processScans, scans + 1);
    EXPECT_EQ(rig.controller->processes().size(), 2u);
    EXPECT_EQ(rig.controller->pendingRescans(), 2u);
    rig.desk.scheduler.advance(2.25);
    EXPECT_EQ(rig.processScans, scans + 3);
    EXPECT_EQ(rig.controller->pendingRescans(), 0u);
}

TEST_F(QuitFlows, SecondQuitCancelsTheFirstOnesPendingRescans) {
    rig.host.add(900, FakeProcess{"/usr/bin/other", {"other"}, 300, 501});
    rig.controller->perform(rig.inRow("worker", "Quit"));
    rig.desk.scheduler.advance(0.5);  // the first one's 0.25 s rescan has run
    rig.rows = {row(900, "other", 300)};
    rig.controller->perform(rig.inRow("other", "Quit"));
    EXPECT_EQ(pending(), (std::vector<double>{0.75, 1.5, 3.0}));
    EXPECT_EQ(rig.controller->pendingRescans(), 3u);

    const int scans = rig.processScans;
    rig.desk.scheduler.advance(10);
    EXPECT_EQ(rig.processScans, scans + 3 + 2);  // three rescans and two timer ticks
}

TEST_F(QuitFlows, AlreadyGoneCountsAsQuit) {
    rig.host.remove(812);
    rig.controller->perform(rig.inRow("worker", "Quit"));
    EXPECT_TRUE(rig.alerts().empty());
    EXPECT_FALSE(rowShown("worker"));
    EXPECT_EQ(rig.controller->pendingRescans(), 3u);
}

TEST_F(QuitFlows, FailedQuitShowsTheMessageAndRefreshesAtOnce) {
    rig.host.signalErrors[812] = EIO;
    const int scans = rig.processScans;
    rig.controller->perform(rig.inRow("worker", "Quit"));
    ASSERT_EQ(rig.alerts().size(), 1u);
    EXPECT_EQ(rig.alerts()[0].messageText, "Failed");
    EXPECT_EQ(rig.alerts()[0].informativeText, "Failed PID 812: " + rig.host.errorText(EIO));
    EXPECT_TRUE(rig.alerts()[0].buttons.empty());
    EXPECT_FALSE(rig.alerts()[0].style.has_value());
    EXPECT_EQ(rig.processScans, scans + 1);
    EXPECT_TRUE(rowShown("worker"));
    EXPECT_EQ(rig.controller->pendingRescans(), 0u);
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(rig.desk.statusLog->cancelTrackingCalls, 0);
}

// The row's process exits and a newcomer takes its pid before the command lands: while the
// menu is open (the timer rescans and sees the newcomer) or while the confirmation is up
// (rescans and a rebuild run under it). The command acts on the row's process, so the newcomer
// is never signalled and the row reads as already gone.
TEST_F(QuitFlows, ANewcomerAtTheRowsPidIsNeverSignalled) {
    struct Case {
        const char* name;
        std::string command;
        bool swapWhileConfirming;
    };
    for (const Case& c :
         {Case{"Quit, menu open", "Quit", false},
          Case{"Force Quit, menu open", "Force Quit (" + MemoryFormat::compact(2048) + ")", false},
          Case{"Force Quit, confirmation up", "Force Quit (" + MemoryFormat::compact(2048) + ")",
               true}}) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.host.add(812, FakeProcess{"/usr/bin/worker", {"worker"}, 2048, 501});
        r.rows = {row(812, "worker", 2048)};
        r.start();
        r.open();
        const platform::MenuItem chosen = r.inRow("worker", c.command);
        auto swap = [&r] {
            r.host.remove(812);
            FakeProcess newcomer{"/usr/bin/newcomer", {"newcomer"}, 4096, 501};
            newcomer.startTime = testing_support::kFakeStartTime + 7;
            r.host.add(812, newcomer);
            OrvexProcess seen = row(812, "newcomer", 4096);
            seen.startTime = newcomer.startTime;
            r.rows = {seen};
            r.desk.scheduler.advance(5);  // a timer rescan sees the newcomer
        };
        if (c.swapWhileConfirming) {
            r.desk.alerts.whileShown = [&] {
                swap();
                r.controller->refresh();  // a rebuild under the alert
            };
        } else {
            swap();
        }
        r.controller->perform(chosen);
        EXPECT_TRUE(r.host.sentSignals.empty());
        for (const platform::Alert& a : r.alerts())
            EXPECT_EQ(a.messageText, "Force Quit?") << a.informativeText;
    }
}

TEST_F(QuitFlows, ForceQuitConfirmsWithTheRowsWords) {
    struct Case {
        const char* what;
        double memMB;
        std::string memoryLine;
    };
    for (const Case& tc : {Case{"GB", 2048, "2.00 GB"}, Case{"MB", 512, "512 MB"}}) {
        SCOPED_TRACE(tc.what);
        Rig r;
        r.rows = {row(812, "worker", tc.memMB)};
        r.start();
        r.desk.alerts.answers = {1001};
        r.controller->perform(
            r.inRow("worker", "Force Quit (" + MemoryFormat::compact(tc.memMB) + ")"));
        ASSERT_EQ(r.alerts().size(), 1u);
        const platform::Alert& a = r.alerts()[0];
        EXPECT_EQ(a.messageText, "Force Quit?");
        EXPECT_EQ(a.informativeText, "worker\nPID 812\n" + tc.memoryLine +
                                         " RAM (Activity Monitor)\n\nThis cannot be undone.");
        EXPECT_EQ(a.style, platform::Alert::Style::Warning);
        EXPECT_EQ(a.buttons, (std::vector<std::string>{"Force Quit", "Cancel"}));
    }
}

TEST_F(QuitFlows, ForceQuitOutcomes) {
    struct Case {
        const char* what;
        int answer;
        int signalError;
        bool markProtected;
        std::vector<std::pair<int32_t, int>> signals;
        std::vector<std::string> alertTitles;
        bool rowGone;
        int extraScans;
        std::size_t rescans;
    };
    const std::vector<Case> cases = {
        {"confirmed", 1000, 0, false, {{812, SIGKILL}}, {"Force Quit?"}, true, 0, 3},
        {"cancelled", 1001, 0, false, {}, {"Force Quit?"}, false, 0, 0},
        {"refused by the system",
         1000,
         EPERM,
         false,
         {},
         {"Force Quit?", "Cannot force quit"},
         false,
         1,
         0},
        {"protected", 1000, 0, true, {}, {"Protected process"}, false, 0, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        Rig r;
        r.host.add(812, FakeProcess{"/usr/bin/worker", {"worker"}, 2048, 501});
        if (tc.signalError) r.host.signalErrors[812] = tc.signalError;
        OrvexProcess p = row(812, "worker", 2048);
        r.rows = {p};
        r.start();
        r.desk.alerts.answers = {tc.answer};
        // Protected rows offer no Force Quit item; the handler refuses them all the same.
        p.isProtected = tc.markProtected;
        p.ownerName = tc.markProtected ? "root" : "me";
        platform::MenuItem sender = r.inRow("worker", "Force Quit ( 2.0 GB)");
        sender.represented = p;
        const int scans = r.processScans;
        r.controller->perform(sender);

        EXPECT_EQ(r.host.sentSignals, tc.signals);
        std::vector<std::string> titles;
        for (const auto& a : r.alerts()) titles.push_back(a.messageText);
        EXPECT_EQ(titles, tc.alertTitles);
        EXPECT_EQ(r.controller->processes().empty(), tc.rowGone);
        EXPECT_EQ(r.processScans, scans + tc.extraScans);
        EXPECT_EQ(r.controller->pendingRescans(), tc.rescans);
        if (tc.markProtected) {
            EXPECT_EQ(r.alerts().back().informativeText,
                      "worker is owned by root.\n\nOrvex cannot force-quit it.");
        }
        if (tc.signalError) {
            EXPECT_NE(r.alerts().back().informativeText.find("(" + r.host.errorText(EPERM) + ")"),
                      std::string::npos);
        }
    }
}

TEST_F(QuitFlows, OptimisticRemovalDropsEveryRowWithThePid) {
    rig.rows = {row(812, "worker", 2048), row(900, "other", 300), row(812, "worker twin", 100)};
    rig.controller->refreshNow();
    rig.controller->removeFromListOptimistically(812);
    ASSERT_EQ(rig.controller->processes().size(), 1u);
    EXPECT_EQ(rig.controller->processes()[0].pid, 900);
    EXPECT_FALSE(rowShown("worker"));
    EXPECT_FALSE(rowShown("worker twin"));
}

// The result says whether it is trouble; its title is only shown, never searched.
TEST(Notify, ShowsOnlyResultsThatAreTrouble) {
    using commands::Outcome;
    struct Case {
        std::string title;
        Outcome outcome;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"Quit", Outcome::done, false},
        {"Force Quit", Outcome::done, false},
        {"Unload", Outcome::done, false},
        {"", Outcome::cancelled, false},
        // Words that once read as trouble in a title do not make a success one.
        {"Upload FAILURE", Outcome::done, false},
        {"We CANNOT", Outcome::cancelled, false},
        {"Failed", Outcome::failed, true},
        {"Cannot force quit", Outcome::failed, true},
        {"Protected process", Outcome::refused, true},
        {"Stop", Outcome::failed, true},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.title);
        Rig r;
        r.start();
        r.controller->notify({tc.outcome, tc.title, "the message"});
        ASSERT_EQ(r.alerts().size(), tc.shown ? 1u : 0u);
        if (tc.shown) {
            EXPECT_EQ(r.alerts()[0].messageText, tc.title);
            EXPECT_EQ(r.alerts()[0].informativeText, "the message");
            EXPECT_TRUE(r.alerts()[0].buttons.empty());
            EXPECT_FALSE(r.alerts()[0].style.has_value());
        }
    }
}

}  // namespace
