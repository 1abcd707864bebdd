// Service units as agent rows: the mapping of a unit's properties, which units are rows, the
// order among launch agents, and what stop and start say for each outcome of their job.
#include "agents/service_units.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_host.h"

namespace {

using platform::ServiceManagerKind;
using platform::ServiceUnit;
using testing_support::FakeHost;

ServiceUnit unit(const std::string& name, const std::string& restart, const std::string& state,
                 uint32_t pid = 0, ServiceManagerKind manager = ServiceManagerKind::user) {
    ServiceUnit u;
    u.manager = manager;
    u.name = name;
    u.unitFile = "/etc/systemd/system/" + name;
    u.unitFileState = "disabled";
    u.program = "/usr/bin/prog";
    u.restart = restart;
    u.activeState = state;
    u.mainPid = pid;
    u.controlGroup = pid ? "/system.slice/" + name : "";
    return u;
}

TEST(ServiceUnitRowsTest, PropertiesMapOntoTheAgentRow) {
    struct Case {
        const char* name;
        ServiceUnit unit;
        bool keepAlive, loaded;
        std::optional<int32_t> pid;
        bool hasGroup;
    };
    const Case cases[] = {
        {"running, restarts", unit("a.service", "always", "active", 42), true, true, 42, true},
        {"on-failure restarts too", unit("a.service", "on-failure", "active", 42), true, true, 42,
         true},
        {"never restarts", unit("a.service", "no", "active", 42), false, true, 42, true},
        {"an unknown restart setting", unit("a.service", "", "active", 42), false, true, 42, true},
        {"starting counts as running", unit("a.service", "no", "activating", 0), false, true,
         std::nullopt, false},
        {"reloading counts as running", unit("a.service", "no", "reloading", 7), false, true, 7,
         true},
        // On its way down with its main process alive, a unit still runs what it ran; once that
        // process has gone, or when stopped, it is off.
        {"stopping with its main process", unit("a.service", "always", "deactivating", 42), true,
         true, 42, true},
        {"stopping without a main process", unit("a.service", "always", "deactivating", 0), true,
         false, std::nullopt, false},
        {"failed", unit("a.service", "always", "failed", 0), true, false, std::nullopt, false},
        {"a pid beyond 32 bits is none", unit("a.service", "no", "active", 0x80000000u), false,
         true, std::nullopt, true},
    };
    for (const Case& c : cases) {
        const OrvexLaunchAgent row = ServiceUnitRows::rowFrom(c.unit);
        EXPECT_EQ(row.label, "a.service") << c.name;
        EXPECT_EQ(row.plistPath, "/etc/systemd/system/a.service") << c.name;
        EXPECT_EQ(row.program, "/usr/bin/prog") << c.name;
        EXPECT_EQ(row.keepAlive, c.keepAlive) << c.name;
        EXPECT_EQ(row.loaded, c.loaded) << c.name;
        EXPECT_EQ(row.pid, c.pid) << c.name;
        EXPECT_EQ(!row.controlGroup.empty(), c.hasGroup) << c.name;
        EXPECT_EQ(row.manager, AgentManager::systemdUser) << c.name;
    }

    // Only a unit on its way down with its main process reads as stopping.
    EXPECT_TRUE(ServiceUnitRows::rowFrom(unit("a.service", "no", "deactivating", 42)).stopping);
    EXPECT_FALSE(ServiceUnitRows::rowFrom(unit("a.service", "no", "deactivating", 0)).stopping);
    EXPECT_FALSE(ServiceUnitRows::rowFrom(unit("a.service", "no", "active", 42)).stopping);

    ServiceUnit machine = unit("b.service", "no", "inactive", 0, ServiceManagerKind::system);
    EXPECT_EQ(ServiceUnitRows::rowFrom(machine).manager, AgentManager::systemdSystem);
    for (const char* state : {"enabled", "enabled-runtime"}) {
        machine.unitFileState = state;
        EXPECT_TRUE(ServiceUnitRows::rowFrom(machine).enabled) << state;
    }
    for (const char* state : {"disabled", "static", "transient", "masked", "generated", ""}) {
        machine.unitFileState = state;
        EXPECT_FALSE(ServiceUnitRows::rowFrom(machine).enabled) << state;
    }
}

TEST(ServiceUnitRowsTest, RowsAreTheUnitsOfInterestAmongTheLaunchAgentsInTheirOrder) {
    FakeHost host;
    host.units = {
        unit("cron.service", "no", "active", 5),          // neither: left out
        unit("sshd.service", "on-failure", "active", 6),  // kept alive
        unit("worker.service", "no", "active", 7),        // the program is of interest
        unit("ollama.service", "always", "inactive", 0, ServiceManagerKind::system),
    };
    host.units[2].program = "/opt/llama.cpp/server";
    host.home = "/home/me";
    host.directories["/home/me/Library/LaunchAgents"] = {"com.zed.plist", "ai.hermes.plist"};
    host.plists["/home/me/Library/LaunchAgents/com.zed.plist"] = {
        {"Label", platform::PlistValue{std::string("com.zed")}}};
    host.plists["/home/me/Library/LaunchAgents/ai.hermes.plist"] = {
        {"Label", platform::PlistValue{std::string("ai.hermes")}}};

    std::vector<std::string> labels;
    for (const auto& row : ServiceUnitRows::withLaunchAgents(host, ServiceUnitRows::scan(host)))
        labels.push_back(row.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"ai.hermes", "ollama.service", "worker.service",
                                                "com.zed", "sshd.service"}));
}

TEST(ServiceUnitRowsTest, StopAndStartSayWhatTheirJobDid) {
    struct Case {
        const char* name;
        platform::UnitCommand command;
        platform::UnitJobOutcome outcome;
        bool ok;
        const char* message;
    };
    auto outcome = [](std::optional<std::string> before, std::string error, std::string result,
                      std::string after = {}) {
        platform::UnitJobOutcome o;
        o.stateBefore = std::move(before);
        o.error = std::move(error);
        o.result = std::move(result);
        o.stateAfter = std::move(after);
        return o;
    };
    using platform::UnitCommand;
    const Case cases[] = {
        {"stopped", UnitCommand::stop, outcome("active", "", "done", "inactive"), true,
         "Stopped ollama.service"},
        {"nothing to stop", UnitCommand::stop, outcome("inactive", "", ""), true,
         "ollama.service already stopped"},
        {"not even loaded", UnitCommand::stop, outcome(std::nullopt, "", "done", "inactive"), true,
         "ollama.service already stopped"},
        // A refusal is never a success.
        {"refused", UnitCommand::stop, outcome("active", "Access denied", ""), false,
         "Failed to stop ollama.service: Access denied"},
        {"canceled", UnitCommand::stop, outcome("active", "", "canceled"), false,
         "Failed to stop ollama.service: the job was canceled"},
        {"started", UnitCommand::start, outcome("inactive", "", "done", "active"), true,
         "Started ollama.service"},
        {"already running", UnitCommand::start, outcome("active", "", ""), true,
         "ollama.service already running"},
        {"the program exited at once", UnitCommand::start,
         outcome("inactive", "", "done", "failed"), false,
         "Failed to start ollama.service: it failed as it started"},
        {"the job failed", UnitCommand::start, outcome("inactive", "", "failed", "failed"), false,
         "Failed to start ollama.service: the job failed"},
        {"a dependency failed", UnitCommand::start, outcome("inactive", "", "dependency"), false,
         "Failed to start ollama.service: a unit it needs failed"},
        {"an unknown result", UnitCommand::start, outcome("inactive", "", "frozen"), false,
         "Failed to start ollama.service: the job ended as \u201Cfrozen\u201D"},
        {"no manager", UnitCommand::start,
         outcome(std::nullopt, "Interactive authentication required.", ""), false,
         "Failed to start ollama.service: Interactive authentication required."},
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.unitOutcome = c.outcome;
        OrvexLaunchAgent agent;
        agent.label = "ollama.service";
        agent.manager = AgentManager::systemdSystem;
        const auto said = c.command == UnitCommand::stop ? ServiceUnitRows::stop(host, agent)
                                                         : ServiceUnitRows::start(host, agent);
        EXPECT_EQ(said, std::make_pair(c.ok, std::string(c.message))) << c.name;
        ASSERT_EQ(host.unitCommands.size(), 1u) << c.name;
        // The command goes to the unit's own manager.
        EXPECT_EQ(host.unitCommands[0].manager, ServiceManagerKind::system) << c.name;
        EXPECT_EQ(host.unitCommands[0].unit, "ollama.service") << c.name;
        EXPECT_EQ(host.unitCommands[0].command, c.command) << c.name;
    }
}

TEST(ServiceUnitRowsTest, TheConfirmationSaysWhatStoppingMeansForTheUnit) {
    OrvexLaunchAgent agent =
        ServiceUnitRows::rowFrom(unit("ollama.service", "always", "active", 9));
    agent.enabled = true;
    platform::Alert confirm = ServiceUnitRows::stopConfirmation(agent);
    EXPECT_EQ(confirm.messageText, "Stop ollama.service?");
    EXPECT_EQ(confirm.informativeText,
              "Stops it; systemd will not restart it until it is started again or the machine "
              "restarts\n/etc/systemd/system/ollama.service");
    EXPECT_EQ(confirm.buttons, (std::vector<std::string>{"Stop", "Cancel"}));

    // Not enabled: nothing starts it again at the next boot; a unit made at run time has no file.
    agent.enabled = false;
    agent.plistPath.clear();
    EXPECT_EQ(ServiceUnitRows::stopConfirmation(agent).informativeText,
              "Stops it; systemd will not restart it until it is started again");
}

}  // namespace
