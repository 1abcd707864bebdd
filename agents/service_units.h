// Service units as agent rows: the units of systemd's user and system managers mapped onto the
// rows the launch agents fill, stopping and starting them, and what those commands say.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "platform/service_managers.h"
#include "platform/ui.h"
#include "records/records.h"

namespace ServiceUnitRows {

// The row of a unit: label = unit name, path = unit file, program = ExecStart's program, kept
// alive when it restarts by itself, loaded while it runs (active, activating or reloading, or
// deactivating while its main process is alive: then also stopping), pid = its main pid while it
// runs.
OrvexLaunchAgent rowFrom(const platform::ServiceUnit& unit);

// Whether a unit's row is one the lists show: the agents' pattern, or kept alive.
bool wanted(const platform::ServiceUnit& unit);

// The rows of the units of interest, user manager first.
std::vector<OrvexLaunchAgent> scan(platform::ServiceManagers& managers);

// The launch agents with the unit rows among them, in the agents' order.
std::vector<OrvexLaunchAgent> withLaunchAgents(platform::Host& host,
                                               std::vector<OrvexLaunchAgent> unitRows);

inline bool isUnitRow(const OrvexLaunchAgent& agent) {
    return agent.manager != AgentManager::launchd;
}

// "systemd user manager" or "systemd system manager"; empty for a launch agent.
std::string managerName(AgentManager manager);
// "user" or "system"; empty for a launch agent.
std::string managerKey(AgentManager manager);

// The question asked before a unit is stopped.
platform::Alert stopConfirmation(const OrvexLaunchAgent& agent);

// Stops or starts the unit on its own manager and waits for the job; answers whether it went as
// asked and the message to show ("Stopped x.service", "x.service already stopped",
// "Failed to stop x.service: <reason>").
std::pair<bool, std::string> stop(platform::ServiceManagers& managers,
                                  const OrvexLaunchAgent& agent);
std::pair<bool, std::string> start(platform::ServiceManagers& managers,
                                   const OrvexLaunchAgent& agent);

// The reason shown for a job that did not end as "done".
std::string jobResultText(const std::string& result);

}  // namespace ServiceUnitRows
