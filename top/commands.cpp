#include "top/commands.h"

#include "commands/execution.h"

namespace top_commands {

Outcome LiveCommands::run(const top_model::Command& command) {
    // The house's own path: the process the row showed and nobody else, the owner checked.
    const commands::Result result = commands::execute(host_, command);
    if (result.outcome == commands::Outcome::done) return {true, result.message};
    return {false, result.title.empty() ? result.message : result.title + ": " + result.message};
}

Outcome NoCommands::run(const top_model::Command&) {
    return {false, "Nothing is sent under --root: its processes are not this machine's"};
}

}  // namespace top_commands
