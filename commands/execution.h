// Carrying out the commands that act on the machine (quit, force quit, stop and start an agent)
// for any front end: the tray's controller, a terminal view. In two halves, since the first may
// ask the person and the second may wait:
//
//   if (auto early = commands::check(command, alerts)) return show(*early);  // front end's thread
//   commands::Result result = commands::execute(host, command);               // any thread
//
// check() refuses what may not be done (another user's process), then asks what must be asked
// (Force Quit?, Stop x?) through the front end's alert presenter; without a presenter nothing is
// confirmed; `linuxWords` has them say what the figures are on Linux (the core rules keep the
// first wording). execute() acts on exactly the process the row showed (its pid and start time: a
// pid that names another process by now, or none, is "already gone" and nothing is signalled) or on
// the row's agent through the control of its manager.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "commands/command.h"
#include "platform/host.h"
#include "platform/ui.h"

namespace commands {

// Whether the kind acts on the machine through check() and execute().
bool actsOnMachine(Kind kind);

// Whether execute() may wait on a child or a service manager (stop and start): run it away from
// the main loop then. Quitting a process only sends a signal.
bool mayWait(Kind kind);

// The result the command ends with before it is carried out (refused, cancelled); none when it
// may go ahead.
std::optional<Result> check(const Command& command, platform::AlertPresenter* alerts,
                            bool linuxWords = false);

// Carries out a command that check() let through. A command of a kind that does not act on the
// machine, or without its target, fails without touching anything.
Result execute(platform::Host& host, const Command& command);

// The agents whose stop or start is still running, for a front end that runs them away from its
// main loop: one command per agent at a time, since a second would only queue behind the first
// on the manager. Used on the front end's main loop only.
class AgentsInFlight {
  public:
    // The refused result when a command for the agent still runs; ask before the question.
    std::optional<Result> refusal(const OrvexLaunchAgent& agent) const;
    // A command for the agent has been sent, and has landed.
    void begin(const OrvexLaunchAgent& agent);
    void end(const OrvexLaunchAgent& agent);

  private:
    std::set<std::pair<AgentManager, std::string>> running_;
};

}  // namespace commands
