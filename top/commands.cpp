#include "top/commands.h"

#include "agents/service_units.h"
#include "terminator/process_terminator.h"

namespace top_commands {

Outcome LiveCommands::run(const top_model::Command& command) {
    using Kind = top_model::Command::Kind;
    const OrvexProcess& p = command.process;
    switch (command.kind) {
        case Kind::quit:
        case Kind::forceQuit: {
            // The row's protection holds here too, whatever path the command came by.
            if (p.isProtected)
                return {false, p.displayName + " is owned by " + p.ownerName +
                                   ".\n\nOrvex cannot force-quit it."};
            auto [ok, message] = ProcessTerminator::terminate(host_, {p.pid, p.startTime},
                                                              command.kind == Kind::forceQuit);
            return {ok, message};
        }
        case Kind::stopUnit:
        case Kind::startUnit: {
            if (!ServiceUnitRows::isUnitRow(command.agent))
                return {false, command.agent.label + " is not a service unit"};
            auto [ok, message] = command.kind == Kind::stopUnit
                                     ? ServiceUnitRows::stop(host_, command.agent)
                                     : ServiceUnitRows::start(host_, command.agent);
            return {ok, message};
        }
    }
    return {false, "unknown command"};
}

Outcome NoCommands::run(const top_model::Command&) {
    return {false, "Nothing is sent under --root: its processes are not this machine's"};
}

}  // namespace top_commands
