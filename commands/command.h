// The commands a front end sends: a kind with what it acts on, and the outcome it comes back
// with. The tray's menu carries them in its model (an item's action name and represented object,
// as `orvex-menu --json` prints them): menuItem() writes a command into an item and
// fromMenuItem() reads it back, the only two places that know the names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/ui.h"
#include "records/records.h"

namespace commands {

enum class Kind {
    quitProcess,       // a process row
    forceQuitProcess,  // a process row
    showDetails,       // a process row
    stopAgent,         // an agent row: unload a launch agent, stop a unit
    stopAgentByLabel,  // a label, looked up in the agents of the current sample
    startAgent,        // an agent row: load a launch agent, start a unit
    openDockerHelp,
    refreshNow,
    openActivityMonitor,
    about,
    toggleStartAtLogin,
    quitApp,
};

// What a command acts on. Each kind has exactly one of these, as noted beside the kind.
using Target = std::variant<std::monostate, OrvexProcess, OrvexLaunchAgent, std::string>;

struct Command {
    Kind kind = Kind::refreshNow;
    Target target;

    // The process row the command acts on; null for a command of another kind.
    const OrvexProcess* process() const { return std::get_if<OrvexProcess>(&target); }
    const OrvexLaunchAgent* agent() const { return std::get_if<OrvexLaunchAgent>(&target); }
    const std::string* label() const { return std::get_if<std::string>(&target); }

    static Command quit(OrvexProcess p) { return {Kind::quitProcess, std::move(p)}; }
    static Command forceQuit(OrvexProcess p) { return {Kind::forceQuitProcess, std::move(p)}; }
    static Command details(OrvexProcess p) { return {Kind::showDetails, std::move(p)}; }
    static Command stop(OrvexLaunchAgent a) { return {Kind::stopAgent, std::move(a)}; }
    static Command stopByLabel(std::string label) {
        return {Kind::stopAgentByLabel, std::move(label)};
    }
    static Command start(OrvexLaunchAgent a) { return {Kind::startAgent, std::move(a)}; }
    // A command that acts on nothing in particular.
    static Command plain(Kind kind) { return {kind, std::monostate{}}; }
};

// The action name the menu model gives the kind ("quitProcess:", "refreshNow", ...).
std::string_view actionName(Kind kind);

// A row that carries the command.
platform::MenuItem menuItem(std::string title, const Command& command);
// The command an item carries; none when it carries none, or its represented object is not what
// its kind acts on.
std::optional<Command> fromMenuItem(const platform::MenuItem& item);
// Whether two lists of rows (and their submenus) read the same in words, swatches and states
// and carry the same commands: a front end that copied the first needs nothing of the second.
// A row drawn by a view counts by its words; an object that is not a command counts as a
// difference.
bool sameRows(const std::vector<platform::MenuItem>& a, const std::vector<platform::MenuItem>& b);

// How a command ended.
enum class Outcome {
    done,       // it did what was asked
    failed,     // it was tried and did not work
    refused,    // it was not tried: the target may not be acted on (another user's process)
    cancelled,  // the person said no, or nobody was there to say yes
};

struct Result {
    Outcome outcome = Outcome::done;
    std::string title;    // "Quit", "Failed", "Protected process", ...
    std::string message;  // what happened, in a sentence or two

    // Whether the person should be told: what did not work, or was not tried.
    bool isTrouble() const { return outcome == Outcome::failed || outcome == Outcome::refused; }
};

}  // namespace commands
