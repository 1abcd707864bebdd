#include "agents/service_units.h"

#include <iterator>

#include "agents/launch_agents.h"

namespace ServiceUnitRows {

namespace {

bool isRunning(const std::string& activeState) {
    return activeState == "active" || activeState == "activating" || activeState == "reloading";
}

AgentManager agentManager(platform::ServiceManagerKind kind) {
    return kind == platform::ServiceManagerKind::user ? AgentManager::systemdUser
                                                      : AgentManager::systemdSystem;
}

platform::ServiceManagerKind managerKind(AgentManager manager) {
    return manager == AgentManager::systemdSystem ? platform::ServiceManagerKind::system
                                                  : platform::ServiceManagerKind::user;
}

}  // namespace

OrvexLaunchAgent rowFrom(const platform::ServiceUnit& unit) {
    OrvexLaunchAgent row;
    row.label = unit.name;
    row.plistPath = unit.unitFile;
    row.program = unit.program;
    // An unknown restart setting is not taken for one that restarts.
    row.keepAlive = !unit.restart.empty() && unit.restart != "no";
    // Stopping with its main process alive, the unit still holds what it ran: it reads as running
    // until that process has gone.
    row.stopping = unit.activeState == "deactivating" && unit.mainPid != 0;
    row.loaded = isRunning(unit.activeState) || row.stopping;
    if (row.loaded && unit.mainPid != 0 && unit.mainPid <= static_cast<uint32_t>(INT32_MAX))
        row.pid = static_cast<int32_t>(unit.mainPid);
    row.manager = agentManager(unit.manager);
    if (row.loaded) row.controlGroup = unit.controlGroup;
    row.enabled = unit.unitFileState == "enabled" || unit.unitFileState == "enabled-runtime";
    return row;
}

bool wanted(const platform::ServiceUnit& unit) {
    const OrvexLaunchAgent row = rowFrom(unit);
    return LaunchAgentScanner::isInteresting(row) || row.keepAlive;
}

std::vector<OrvexLaunchAgent> scan(platform::ServiceManagers& managers) {
    std::vector<OrvexLaunchAgent> rows;
    // The managers leave out the units `wanted` turns down.
    for (const platform::ServiceUnit& unit : managers.serviceUnits(wanted))
        rows.push_back(rowFrom(unit));
    return rows;
}

std::vector<OrvexLaunchAgent> withLaunchAgents(platform::Host& host,
                                               std::vector<OrvexLaunchAgent> unitRows) {
    std::vector<OrvexLaunchAgent> rows = LaunchAgentScanner::scan(host);
    if (unitRows.empty()) return rows;
    rows.insert(rows.end(), std::make_move_iterator(unitRows.begin()),
                std::make_move_iterator(unitRows.end()));
    return LaunchAgentScanner::sorted(std::move(rows));
}

std::string managerName(AgentManager manager) {
    switch (manager) {
        case AgentManager::systemdUser:
            return "systemd user manager";
        case AgentManager::systemdSystem:
            return "systemd system manager";
        case AgentManager::launchd:
            break;
    }
    return {};
}

std::string managerKey(AgentManager manager) {
    switch (manager) {
        case AgentManager::systemdUser:
            return "user";
        case AgentManager::systemdSystem:
            return "system";
        case AgentManager::launchd:
            break;
    }
    return {};
}

platform::Alert stopConfirmation(const OrvexLaunchAgent& agent) {
    platform::Alert confirm;
    confirm.messageText = "Stop " + agent.label + "?";
    // A manual stop holds against Restart=; only a start, or for an enabled unit the next start
    // of its manager, runs it again.
    confirm.informativeText =
        agent.enabled
            ? "Stops it; systemd will not restart it until it is started again or the machine "
              "restarts"
            : "Stops it; systemd will not restart it until it is started again";
    if (!agent.plistPath.empty()) confirm.informativeText += "\n" + agent.plistPath;
    confirm.buttons = {"Stop", "Cancel"};
    return confirm;
}

std::string jobResultText(const std::string& result) {
    if (result == "failed") return "the job failed";
    if (result == "timeout") return "the job timed out";
    if (result == "canceled") return "the job was canceled";
    if (result == "dependency") return "a unit it needs failed";
    if (result == "skipped") return "a condition of the unit was not met";
    return "the job ended as \u201C" + result + "\u201D";
}

std::pair<bool, std::string> stop(platform::ServiceManagers& managers,
                                  const OrvexLaunchAgent& agent) {
    const platform::UnitJobOutcome outcome = managers.runUnitCommand(
        managerKind(agent.manager), agent.label, platform::UnitCommand::stop);
    if (!outcome.error.empty())
        return {false, "Failed to stop " + agent.label + ": " + outcome.error};
    // No job ran, or one ran for a unit that was not even loaded: nothing was stopped.
    if (outcome.result.empty() || (outcome.result == "done" && !outcome.stateBefore))
        return {true, agent.label + " already stopped"};
    if (outcome.result == "done") return {true, "Stopped " + agent.label};
    return {false, "Failed to stop " + agent.label + ": " + jobResultText(outcome.result)};
}

std::pair<bool, std::string> start(platform::ServiceManagers& managers,
                                   const OrvexLaunchAgent& agent) {
    const platform::UnitJobOutcome outcome = managers.runUnitCommand(
        managerKind(agent.manager), agent.label, platform::UnitCommand::start);
    if (!outcome.error.empty())
        return {false, "Failed to start " + agent.label + ": " + outcome.error};
    if (outcome.result.empty()) return {true, agent.label + " already running"};
    if (outcome.result != "done")
        return {false, "Failed to start " + agent.label + ": " + jobResultText(outcome.result)};
    // A program that exits at once still ends its start job as "done".
    if (outcome.stateAfter == "failed")
        return {false, "Failed to start " + agent.label + ": it failed as it started"};
    return {true, "Started " + agent.label};
}

}  // namespace ServiceUnitRows
