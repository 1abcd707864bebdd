// How an agent row is stopped and started, one control per manager: launchd's agents are
// unloaded and loaded with launchctl, a unit is stopped and started on its own systemd manager.
// The menu's wording of the commands comes from the same control, so a row never offers what its
// manager does not do.
#pragma once

#include <string>

#include "commands/command.h"
#include "platform/host.h"
#include "platform/ui.h"
#include "records/records.h"

namespace commands {

class AgentControl {
  public:
    virtual ~AgentControl() = default;

    // The manager's name in a row's submenu ("systemd user manager"); empty for launchd.
    virtual std::string managerName() const = 0;
    // The manager in `orvex-menu --json` ("user", "system"); empty for launchd, whose rows carry
    // no such key.
    virtual std::string managerKey() const = 0;

    // The commands' titles in an agent row's submenu, and in a process row's submenu before the
    // label ("Stop " / "Unload ").
    virtual std::string stopTitle() const = 0;
    virtual std::string startTitle() const = 0;
    virtual std::string stopLabelPrefix() const = 0;

    // The question asked before a stop.
    virtual platform::Alert stopConfirmation(const OrvexLaunchAgent& agent) const = 0;

    // Carry the command out and wait for it (a child or a manager's job, each with its
    // deadline): call them away from a front end's main loop.
    virtual Result stop(platform::Host& host, const OrvexLaunchAgent& agent) const = 0;
    virtual Result start(platform::Host& host, const OrvexLaunchAgent& agent) const = 0;
};

// The control of the row's manager.
const AgentControl& controlOf(AgentManager manager);
inline const AgentControl& controlOf(const OrvexLaunchAgent& agent) {
    return controlOf(agent.manager);
}

}  // namespace commands
