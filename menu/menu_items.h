// The rows of the menu for one process and one launch agent, each with its submenu of details and
// commands. They depend on the record alone; the items carry copies of it to the handlers.
#pragma once

#include <vector>

#include "platform/ui.h"
#include "records/records.h"

namespace MenuItems {

// `agents` are the agent rows of the same scan: a matched label that names a service unit is
// offered as a stop rather than an unload.
platform::MenuItem processItem(const OrvexProcess& process,
                               const std::vector<OrvexLaunchAgent>& agents);
platform::MenuItem agentItem(const OrvexLaunchAgent& agent);

}  // namespace MenuItems
