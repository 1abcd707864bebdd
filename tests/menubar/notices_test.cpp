// When the tray notifies and what it offers: once per crossing, five minutes apart per state,
// held while the menu is open, every kill once, nothing for a busy build; Force Quit through
// the menu's own confirmation.
#include "menu/notices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "controller_rig.h"

namespace {

using pressure::MemoryState;

std::shared_ptr<const collection::Sample> sampleAt(double t, MemoryState state, bool rose,
                                                   std::vector<pressure::KillRecord> kills = {},
                                                   bool notifications = true) {
    collection::Readings r;
    r.memory = {21.8, 24.0, 2.2, 0.0};
    r.warnings = true;
    r.outlook.state = state;
    r.outlook.rose = rose;
    r.outlook.newKills = std::move(kills);
    r.outlook.notifications = notifications;
    r.outlook.picture = {{static_cast<int64_t>(t), 0.9, false}};
    OrvexProcess p;
    p.pid = 10;
    p.startTime = 1;
    p.displayName = "vLLM: Llama 3.1 8B";
    p.memMB = 15000;
    p.matchedAgents = {"vllm.service"};
    r.processes = {p};
    return collection::makeSample(std::move(r));
}

std::vector<std::string> summaries(const std::vector<Notices::Notice>& notices) {
    std::vector<std::string> out;
    for (const auto& n : notices) out.push_back(n.summary);
    return out;
}

TEST(Notices, OncePerCrossingAndFiveMinutesApartPerState) {
    Notices::Planner planner;
    struct Step {
        double t;
        MemoryState state;
        bool rose;
        bool menuOpen;
        std::vector<std::string> sent;
    };
    const std::string tight = "Memory is tight: 21.8 of 24 GB";
    const std::string critical = "Memory is critical: 21.8 of 24 GB";
    const Step steps[] = {
        {0, MemoryState::tight, true, false, {tight}},
        {5, MemoryState::tight, false, false, {}},  // staying tight says nothing more
        {10, MemoryState::critical, true, false, {critical}},
        {60, MemoryState::tight, false, false, {}},
        {100, MemoryState::normal, false, false, {}},
        {200, MemoryState::tight, true, false, {}},  // tight again within five minutes
        {250, MemoryState::normal, false, false, {}},
        {400, MemoryState::tight, true, true, {}},  // due, but the menu is open
        {405, MemoryState::tight, false, true, {}},
        {410, MemoryState::tight, false, false, {tight}},  // the menu closed
        {500, MemoryState::critical, true, true, {}},
        {505, MemoryState::tight, false, false, {}},  // stale once memory is calmer
        {900, MemoryState::critical, true, false, {critical}},
    };
    for (const Step& s : steps) {
        planner.observe(*sampleAt(s.t, s.state, s.rose), s.t);
        // The same sample landing twice (a row quit in between) is not a second crossing.
        planner.observe(*sampleAt(s.t, s.state, s.rose), s.t);
        EXPECT_EQ(summaries(planner.take(s.menuOpen)), s.sent) << "at " << s.t;
    }
}

TEST(Notices, KillsOnceAndTheSwitchSilencesAll) {
    Notices::Planner planner;
    const pressure::KillRecord kill{1000,
                                    10,
                                    1u,
                                    "vLLM: Llama 3.1 8B",
                                    LabRole::inference,
                                    21811.2,
                                    "vllm.service",
                                    pressure::KilledBy::kernel};
    planner.observe(*sampleAt(1000, MemoryState::normal, false, {kill}), 1000);
    const auto sent = planner.take(true);
    EXPECT_TRUE(sent.empty());
    const auto later = planner.take(false);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_NE(later[0].summary.find("Ended by the kernel (out of memory)"), std::string::npos);
    EXPECT_NE(later[0].summary.find("vLLM: Llama 3.1 8B, 21.3 GB"), std::string::npos);
    EXPECT_TRUE(planner.take(false).empty());

    Notices::Planner off;
    off.observe(*sampleAt(0, MemoryState::critical, true, {kill}, false), 0);
    EXPECT_TRUE(off.take(false).empty());
}

TEST(Notices, TheWayOut) {
    const auto sample = sampleAt(0, MemoryState::tight, true);
    const Notices::Notice notice = Notices::stateNotice(*sample, MemoryState::tight);
    ASSERT_EQ(notice.actions.size(), 3u);
    EXPECT_EQ(notice.actions[0].label, "Show");
    EXPECT_FALSE(notice.actions[0].command);
    EXPECT_EQ(notice.actions[1].label, "Force Quit vLLM: Llama 3.1 8B");
    ASSERT_TRUE(notice.actions[1].command);
    EXPECT_EQ(notice.actions[1].command->kind, commands::Kind::forceQuitProcess);
    ASSERT_NE(notice.actions[1].command->process(), nullptr);
    EXPECT_EQ(notice.actions[1].command->process()->startTime, 1u);
    EXPECT_EQ(notice.actions[2].label, "Stop vllm.service");
}

TEST(Notices, ABusyBuildSendsNothing) {
    std::ifstream file(std::string(ORVEX_FIXTURES_DIR) + "/pressure/series/busy_build.csv");
    ASSERT_TRUE(file);
    std::string line;
    std::getline(file, line);
    pressure::StateTracker tracker;
    Notices::Planner planner;
    int sent = 0;
    while (std::getline(file, line)) {
        std::stringstream cells(line);
        std::string t, some, full, available;
        std::getline(cells, t, ',');
        std::getline(cells, some, ',');
        std::getline(cells, full, ',');
        std::getline(cells, available, ',');
        const MemoryState before = tracker.state();
        const MemoryState state =
            tracker.update(std::stod(t), {.someAvg10 = std::stod(some),
                                          .fullAvg10 = std::stod(full),
                                          .availableShare = std::stod(available) / 100.0});
        planner.observe(*sampleAt(std::stod(t), state, state > before), std::stod(t));
        sent += static_cast<int>(planner.take(false).size());
    }
    EXPECT_EQ(sent, 0);
}

TEST(Notices, TheTrayNotifiesAndForceQuitAsksFirst) {
    menubar_testing::Rig rig;
    rig.desk.notifies = true;
    rig.rows = {[] {
        OrvexProcess p;
        p.pid = 31;
        p.startTime = testing_support::kFakeStartTime;
        p.displayName = "Python: train.py";
        p.memMB = 9000;
        p.ownerName = "me";
        return p;
    }()};
    testing_support::FakeProcess trainer;
    trainer.footprintMB = 9000;
    rig.host.add(31, trainer);
    rig.host.pressure.systemStall =
        "some avg10=40.00 avg60=10.00 avg300=2.00 total=1\nfull avg10=30.00 avg60=8.00 avg300=1.00 "
        "total=1\n";
    double now = 1000;
    auto sources = [&] {
        StatusBarController::Sources s;
        s.scanProcesses = [&](platform::Host&, double) { return rig.rows; };
        s.scanAgents = [](platform::Host&) { return std::vector<OrvexLaunchAgent>{}; };
        s.scanGpus = [](platform::Host&, std::span<const int32_t>) {
            return platform::GpuSample{};
        };
        s.warnings = true;
        s.now = [&] { return now; };
        return s;
    }();
    rig.controller = StatusBarController::create(rig.host, rig.desk.desktop(), sources);
    for (int i = 0; i < 3; ++i, now += 5) rig.controller->refreshNow();
    EXPECT_TRUE(rig.desk.statusLog->critical);
    ASSERT_EQ(rig.desk.notifier.shown.size(), 1u);
    const auto& shown = rig.desk.notifier.shown[0];
    EXPECT_EQ(shown.notice.summary.rfind("Memory is critical: ", 0), 0u) << shown.notice.summary;
    ASSERT_EQ(shown.notice.actions.size(), 2u);
    EXPECT_EQ(shown.notice.actions[1].second, "Force Quit Python: train.py");
    // Picking it asks, as the row's own Force Quit does; "Cancel" sends nothing.
    rig.desk.alerts.answers = {platform::kFirstButtonReturn + 1};
    shown.onAction(shown.notice.actions[1].first);
    ASSERT_EQ(rig.alerts().size(), 1u);
    EXPECT_NE(rig.alerts()[0].messageText.find("Force Quit"), std::string::npos)
        << rig.alerts()[0].messageText;
    EXPECT_TRUE(rig.host.sentSignals.empty());
    shown.onAction(shown.notice.actions[0].first);
    EXPECT_EQ(rig.desk.statusLog->showMenuCalls, 1);
    // Still critical a refresh later: nothing sent twice.
    rig.controller->refreshNow();
    EXPECT_EQ(rig.desk.notifier.shown.size(), 1u);
}

}  // namespace
