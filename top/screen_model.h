// What orvex-top shows and how its keys act, without a terminal: one refresh of the machine in,
// lines of styled text of a given size out. The terminal layer only draws the lines and turns
// its keys into `Key`s, so everything a person sees and does is tested here on plain input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "records/records.h"

namespace top_model {

struct Rgb {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};

// ---- what one refresh gives ---------------------------------------------------------------

struct StripBlock {
    double fraction = 0.0;
    Rgb color;
    std::string label;
};

struct Sample {
    // Largest first; `colors` and `parents` run beside it (a parent pid of 0: unknown).
    std::vector<OrvexProcess> processes;
    std::vector<Rgb> colors;
    std::vector<int32_t> parents;
    // The auto-start agents and service units, in their scan order.
    std::vector<OrvexLaunchAgent> agents;
    // The menu's lines under the strip: the System line, GPU lines, Largest, the summaries.
    std::vector<std::string> summaryLines;
    std::vector<StripBlock> strip;
    double pressure = 0.0;
    Rgb band;
    // Texts in the words of Linux (every mode but the core rules, which keep the first wording).
    bool linuxWords = false;
};

// ---- keys and what they ask for -----------------------------------------------------------

struct Key {
    enum class Code {
        character,  // `ch` holds it
        up,
        down,
        left,
        right,
        pageUp,
        pageDown,
        home,
        end,
        enter,
        escape,
        tab,
        backspace,
        f1,
        f2,
        f9,
        f10,
        click,  // `row`: the screen line clicked
    };
    Code code = Code::character;
    char32_t ch = 0;
    int row = 0;
    static Key of(char32_t c) { return {Code::character, c, 0}; }
    static Key of(Code code) { return {code, 0, 0}; }
};

// A command the front end runs against the machine is one of the house's commands: the record
// it carries is the one shown on screen, so it can tell whether its process is still the same.
using Command = commands::Command;

struct Effect {
    enum class Kind { none, exit, refresh, run };
    Kind kind = Kind::none;
    std::optional<Command> command;  // with `run`
};

// ---- the screen's state -------------------------------------------------------------------

// A process as itself: a later process that takes the pid is another one.
struct ProcessKey {
    int32_t pid = 0;
    std::optional<uint64_t> startTime;
    bool operator==(const ProcessKey&) const = default;
};
struct AgentKey {
    std::string label;
    AgentManager manager = AgentManager::launchd;
    bool operator==(const AgentKey&) const = default;
};

enum class View { processes, agents };
// The menu's sections: 0 all, 1 Top RAM, 2 training, 3 model servers, 4 agents and tools.
enum class Filter { all = 0, topRam = 1, training = 2, servers = 3, tools = 4 };
enum class Overlay { none, help, details, actions, confirm };

struct Action {
    std::string title;
    char32_t key = 0;  // the key that runs it from the main view too
    std::optional<Command> command;
    bool details = false;  // shows Full details
};

struct Confirm {
    std::string title;
    std::string text;
    std::string yes;  // the first button's title; "Cancel" is the default
    Command command;
};

struct State {
    View view = View::processes;
    Filter filter = Filter::all;
    std::string search;
    bool editingSearch = false;
    bool tree = false;
    std::vector<ProcessKey> expanded;  // tree groups shown open
    std::optional<ProcessKey> selected;
    std::optional<AgentKey> selectedAgent;
    // Where the selection stood, for when its process leaves the list.
    int selectedIndex = 0;
    int agentIndex = 0;
    int scroll = 0;  // first table line shown
    Overlay overlay = Overlay::none;
    std::string detailsTitle;
    std::vector<std::string> detailsLines;
    int overlayScroll = 0;
    std::vector<Action> actions;
    int actionIndex = 0;
    std::optional<Confirm> confirm;
    std::string status;
    bool statusIsError = false;
    // Set by render: where the table's lines begin on screen and how many show.
    int tableTop = 0;
    int tableRows = 1;
};

// One line of the table: a process, or in the tree a group headed by one.
struct Line {
    const OrvexProcess* process = nullptr;
    Rgb color;
    int depth = 0;
    int children = 0;  // in the tree: processes below it
    bool open = false;
    double memMB = 0.0;  // the group's total when it is closed
    std::string unit;
};

std::vector<Line> processLines(const Sample& sample, const State& state);
std::vector<const OrvexLaunchAgent*> agentLines(const Sample& sample, const State& state);

// The unit a process belongs to (a matched label that names a unit row), or empty.
std::string unitOf(const OrvexProcess& process, const std::vector<OrvexLaunchAgent>& agents);

// The sample without the rows of that pid (a process just quit), the lists beside them too.
void withoutProcess(Sample& sample, int32_t pid);

// Takes a new refresh: the selection stays on the same process, or on the line at its place.
void adopt(State& state, const Sample& sample);

// A key: moves, filters, opens and closes overlays, or asks for a command.
Effect press(State& state, const Sample& sample, const Key& key);

// What a command answered, shown in the status line.
void showOutcome(State& state, bool ok, const std::string& message);

// The full-details text, as the menu's dialog has it: title and lines; `linuxWords` as the
// sample's.
std::pair<std::string, std::string> detailsText(const OrvexProcess& process,
                                                bool linuxWords = false);

// ---- the screen ---------------------------------------------------------------------------

enum Attr : unsigned { plain = 0, bold = 1, reverse = 2, dim = 4 };

struct Span {
    std::string text;
    std::optional<Rgb> fg;
    std::optional<Rgb> bg;
    unsigned attrs = plain;
    bool operator==(const Span&) const = default;
};
using ScreenLine = std::vector<Span>;

struct Columns {
    bool role = true, gpu = true, owner = true, unit = true, files = true;
    int name = 0;  // cells of the name column
};
// Which columns fit `width` cells; the unit, mapped files, GPU, role and owner columns go
// first, in that order, and only those the rows need are there at all.
Columns columnsFor(int width, bool anyGpu, bool anyUnit, bool anyFiles = false);

// Exactly `height` lines of exactly `width` cells. `colour` false draws the strip in letters.
std::vector<ScreenLine> render(const Sample& sample, State& state, int width, int height,
                               bool colour);

// The text of a line, for tests.
std::string textOf(const ScreenLine& line);

}  // namespace top_model
