// The rows of the menu for one process and one launch agent, each with its submenu of details and
// commands. They depend on the record alone; the items carry copies of it to the handlers.
#pragma once

#include <string>
#include <vector>

#include "platform/ui.h"
#include "records/records.h"

namespace MenuItems {

// `agents` are the agent rows of the same scan: a matched label that names a service unit is
// offered as a stop rather than an unload.
platform::MenuItem processItem(const OrvexProcess& process,
                               const std::vector<OrvexLaunchAgent>& agents);
platform::MenuItem agentItem(const OrvexLaunchAgent& agent);
// The agent row's state words ("on \u00B7 pid 412", "stopping \u00B7 pid 412", "off"), which
// every front end shows alike.
std::string agentStatus(const OrvexLaunchAgent& agent);

// " + 4.4 GB mapped" (all the row's resident file pages) for a row whose mapped model file is
// large, else empty.
std::string mappedSuffix(const OrvexProcess& process);
// The parts of a row's memory in the words of Linux ("Anonymous 200 MB · Swap 0 MB", …): what it
// holds alone, what it maps, its largest mapped file when named, its proportional total (and its
// GPU memory); empty for a row whose proportional figures were not read.
std::vector<std::string> memoryBreakdown(const OrvexProcess& process);

// Texts whose first wording names a macOS program: in the words of Linux when `linuxWords`
// (every mode but the core rules, which keep the first wording exactly).
// The row that opens the desktop's system monitor.
std::string openMonitorTitle(bool linuxWords);
// What the "Memory:" figure of Full details is, after the figure.
std::string memoryFigureNote(bool linuxWords);

}  // namespace MenuItems
