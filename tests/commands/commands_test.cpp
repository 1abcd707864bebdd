// The commands as a front end other than the tray sends them: through check() and execute()
// alone, with an alert presenter of its own. The owner and identity checks, the questions and
// their answers, one control per agent manager, and the menu model's names for each kind.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "commands/agent_control.h"
#include "commands/command.h"
#include "commands/execution.h"
#include "support/fake_desktop.h"
#include "support/fake_host.h"

namespace {

using commands::Command;
using commands::Kind;
using commands::Outcome;
using testing_support::FakeHost;
using testing_support::FakeProcess;
using testing_support::ScriptedAlerts;

constexpr int kYes = platform::kFirstButtonReturn;
constexpr int kNo = platform::kFirstButtonReturn + 1;

OrvexProcess rowOf(int32_t pid, bool isProtected = false) {
    OrvexProcess p;
    p.pid = pid;
    p.startTime = testing_support::kFakeStartTime;
    p.displayName = "worker";
    p.memMB = 2048;
    p.isProtected = isProtected;
    p.ownerName = isProtected ? "root" : "me";
    return p;
}

OrvexLaunchAgent unitRow(AgentManager manager) {
    OrvexLaunchAgent a;
    a.label = "llama-server.service";
    a.plistPath = "/etc/systemd/system/llama-server.service";
    a.loaded = true;
    a.manager = manager;
    return a;
}

// Runs a command as a front end would: the check, then the command unless the check ended it.
commands::Result send(FakeHost& host, platform::AlertPresenter* alerts, const Command& command) {
    if (auto early = commands::check(command, alerts)) return *early;
    return commands::execute(host, command);
}

TEST(Commands, ForceQuitAsksThenSignalsOnlyTheProcessTheRowShowed) {
    struct Case {
        std::string what;
        bool isProtected;
        bool presenter;
        int answer;
        uint64_t startTimeNow;  // the start time of the process now holding the pid
        Outcome outcome;
        std::string title;
        std::size_t questions;
        bool signalled;
    };
    const std::vector<Case> cases = {
        {"confirmed", false, true, kYes, testing_support::kFakeStartTime, Outcome::done,
         "Force Quit", 1, true},
        {"declined", false, true, kNo, testing_support::kFakeStartTime, Outcome::cancelled, "", 1,
         false},
        {"nobody to ask", false, false, kYes, testing_support::kFakeStartTime, Outcome::cancelled,
         "", 0, false},
        {"another user's process is refused unasked", true, true, kYes,
         testing_support::kFakeStartTime, Outcome::refused, "Protected process", 0, false},
        {"the pid names another process by now", false, true, kYes,
         testing_support::kFakeStartTime + 1, Outcome::done, "Force Quit", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host;
        FakeProcess process{"/usr/bin/worker", {"worker"}, 2048};
        process.startTime = c.startTimeNow;
        host.add(812, process);
        ScriptedAlerts alerts;
        alerts.answers = {c.answer};
        const commands::Result result = send(host, c.presenter ? &alerts : nullptr,
                                             Command::forceQuit(rowOf(812, c.isProtected)));
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.title, c.title);
        ASSERT_EQ(alerts.shown.size(), c.questions);
        if (c.questions) {
            EXPECT_EQ(alerts.shown[0].messageText, "Force Quit?");
            EXPECT_EQ(alerts.shown[0].buttons, (std::vector<std::string>{"Force Quit", "Cancel"}));
        }
        EXPECT_EQ(!host.sentSignals.empty(), c.signalled);
        if (c.signalled) {
            EXPECT_EQ(host.sentSignals[0], std::make_pair(812, SIGKILL));
        }
    }
}

TEST(Commands, TheForceQuitQuestionNamesTheFigureInItsRulesWords) {
    // Under the core rules the question keeps its first wording; on Linux it says what the
    // figure is rather than naming a program the machine does not have.
    for (const auto& [linuxWords, memoryLine] :
         {std::pair{false, "2.00 GB RAM (Activity Monitor)"},
          std::pair{true, "2.00 GB of its own in RAM and swap"}}) {
        SCOPED_TRACE(memoryLine);
        ScriptedAlerts alerts;
        alerts.answers = {kNo};
        const auto early = commands::check(Command::forceQuit(rowOf(812)), &alerts, linuxWords);
        ASSERT_TRUE(early.has_value());
        EXPECT_EQ(early->outcome, Outcome::cancelled);
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].informativeText,
                  std::string("worker\nPID 812\n") + memoryLine + "\n\nThis cannot be undone.");
    }
}

TEST(Commands, EachManagerStopsAndStartsItsOwnWay) {
    struct Case {
        std::string what;
        AgentManager manager;
        std::string question;
        std::string stopTitle;
        bool viaManager;  // else via launchctl
    };
    const std::vector<Case> cases = {
        {"user unit", AgentManager::systemdUser, "Stop llama-server.service?", "Stop", true},
        {"system unit", AgentManager::systemdSystem, "Stop llama-server.service?", "Stop", true},
        {"launch agent", AgentManager::launchd, "Unload llama-server.service?", "Stop / unload",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host;
        host.unitOutcome.stateBefore = "active";
        host.unitOutcome.result = "done";
        host.childHandler = [](const FakeHost::ChildRun&) { return platform::ChildResult{0, ""}; };
        ScriptedAlerts alerts;
        alerts.answers = {kYes};
        const OrvexLaunchAgent agent = unitRow(c.manager);
        EXPECT_EQ(commands::controlOf(agent).stopTitle(), c.stopTitle);

        const commands::Result stopped = send(host, &alerts, Command::stop(agent));
        EXPECT_EQ(stopped.outcome, Outcome::done) << stopped.message;
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].messageText, c.question);
        const commands::Result started = send(host, &alerts, Command::start(agent));
        EXPECT_EQ(started.outcome, Outcome::done) << started.message;
        EXPECT_EQ(alerts.shown.size(), 1u) << "a start asks nothing";

        if (c.viaManager) {
            ASSERT_EQ(host.unitCommands.size(), 2u);
            EXPECT_EQ(host.unitCommands[0].manager, c.manager == AgentManager::systemdUser
                                                        ? platform::ServiceManagerKind::user
                                                        : platform::ServiceManagerKind::system);
            EXPECT_EQ(host.unitCommands[0].command, platform::UnitCommand::stop);
            EXPECT_EQ(host.unitCommands[1].command, platform::UnitCommand::start);
            EXPECT_TRUE(host.childRuns.empty());
        } else {
            EXPECT_TRUE(host.unitCommands.empty());
            EXPECT_FALSE(host.childRuns.empty());
        }
    }
}

TEST(Commands, AFailedStopIsTroubleWithItsReason) {
    FakeHost host;
    host.unitOutcome.error = "Access denied";
    ScriptedAlerts alerts;
    const commands::Result result =
        send(host, &alerts, Command::stop(unitRow(AgentManager::systemdSystem)));
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_TRUE(result.isTrouble());
    EXPECT_EQ(result.title, "Failed");
    EXPECT_EQ(result.message, "Failed to stop llama-server.service: Access denied");
}

// Each kind reads back from the item it was written into, under the name --json prints; an item
// whose represented object is not what its kind acts on carries no command.
TEST(Commands, MenuItemsCarryEachKindUnderItsActionName) {
    const OrvexProcess p = rowOf(7);
    const OrvexLaunchAgent a = unitRow(AgentManager::systemdUser);
    const std::vector<std::pair<Command, std::string>> cases = {
        {Command::quit(p), "quitProcess:"},
        {Command::forceQuit(p), "forceProcess:"},
        {Command::details(p), "showDetails:"},
        {Command::stop(a), "unloadAgent:"},
        {Command::stopByLabel("x.service"), "unloadByLabel:"},
        {Command::start(a), "loadAgent:"},
        {Command::plain(Kind::openDockerHelp), "openDockerHelp"},
        {Command::plain(Kind::refreshNow), "refreshNow"},
        {Command::plain(Kind::openActivityMonitor), "openAM"},
        {Command::plain(Kind::about), "about"},
        {Command::plain(Kind::toggleStartAtLogin), "toggleStartAtLogin"},
        {Command::plain(Kind::quitApp), "quitApp"},
    };
    for (const auto& [command, action] : cases) {
        SCOPED_TRACE(action);
        const platform::MenuItem item = commands::menuItem("t", command);
        EXPECT_EQ(item.action, action);
        const auto back = commands::fromMenuItem(item);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->kind, command.kind);
        EXPECT_EQ(back->target, command.target);
    }
    platform::MenuItem wrong = commands::menuItem("t", Command::quit(p));
    wrong.represented = a;
    EXPECT_FALSE(commands::fromMenuItem(wrong));
    wrong.action = "noSuchAction:";
    EXPECT_FALSE(commands::fromMenuItem(wrong));
}

// One command per agent at a time, told apart by manager and label.
TEST(Commands, AnAgentTakesOneCommandAtATime) {
    commands::AgentsInFlight inFlight;
    const OrvexLaunchAgent user = unitRow(AgentManager::systemdUser);
    const OrvexLaunchAgent machine = unitRow(AgentManager::systemdSystem);
    EXPECT_FALSE(inFlight.refusal(user));
    inFlight.begin(user);
    const auto refused = inFlight.refusal(user);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->outcome, Outcome::refused);
    EXPECT_TRUE(refused->isTrouble());
    EXPECT_FALSE(inFlight.refusal(machine)) << "the same name on the other manager";
    inFlight.end(user);
    EXPECT_FALSE(inFlight.refusal(user));
}

}  // namespace
