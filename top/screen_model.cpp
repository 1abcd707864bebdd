#include "top/screen_model.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <span>

#include "agents/service_units.h"
#include "commands/execution.h"
#include "memory/strip_cells.h"
#include "memory/system_memory.h"
#include "menu/gpu_format.h"
#include "menu/menu_items.h"
#include "platform/text.h"
#include "top/cell_text.h"

namespace top_model {

namespace {

using top_text::displayWidth;
using top_text::fitted;
using top_text::fittedRight;
using top_text::oneLine;

constexpr int kMaxTopRam = 8;  // the menu's Top RAM section
constexpr std::size_t kDetailsCommandCharacters = 800;

ProcessKey keyOf(const OrvexProcess& p) {
    return {p.pid, p.startTime};
}
AgentKey keyOf(const OrvexLaunchAgent& a) {
    return {a.label, a.manager};
}

bool matchesSearch(std::string_view text, const std::string& search) {
    return search.empty() ||
           platform::text::contains(platform::text::lower(text), platform::text::lower(search));
}

bool inFilter(const OrvexProcess& p, Filter filter) {
    switch (filter) {
        case Filter::all:
        case Filter::topRam:
            return true;
        case Filter::training:
            return p.labRole == LabRole::training;
        case Filter::servers:
            return p.labRole == LabRole::inference;
        case Filter::tools:
            return p.labRole == LabRole::agent;
    }
    return true;
}

const char* filterName(Filter filter) {
    switch (filter) {
        case Filter::all:
            return "All";
        case Filter::topRam:
            return "Top RAM";
        case Filter::training:
            return "Training & fine-tunes";
        case Filter::servers:
            return "Model servers";
        case Filter::tools:
            return "Agents & tools";
    }
    return "All";
}

const char* roleWord(LabRole role) {
    switch (role) {
        case LabRole::inference:
            return "server";
        case LabRole::training:
            return "training";
        case LabRole::agent:
            return "agent";
        case LabRole::none:
            return "";
    }
    return "";
}

std::string managerWord(AgentManager m) {
    const std::string key = ServiceUnitRows::managerKey(m);
    return key.empty() ? "launchd" : key;
}

bool isOpen(const State& state, const ProcessKey& key) {
    return std::find(state.expanded.begin(), state.expanded.end(), key) != state.expanded.end();
}

// Index of the selected line, or -1.
int selectedLine(const std::vector<Line>& lines, const State& state) {
    if (!state.selected) return -1;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (keyOf(*lines[i].process) == *state.selected) return static_cast<int>(i);
    return -1;
}
int selectedAgentLine(const std::vector<const OrvexLaunchAgent*>& lines, const State& state) {
    if (!state.selectedAgent) return -1;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (keyOf(*lines[i]) == *state.selectedAgent) return static_cast<int>(i);
    return -1;
}

int lineCount(const Sample& sample, const State& state) {
    return state.view == View::processes ? static_cast<int>(processLines(sample, state).size())
                                         : static_cast<int>(agentLines(sample, state).size());
}

int currentIndex(const Sample& sample, const State& state) {
    if (state.view == View::processes) {
        const int i = selectedLine(processLines(sample, state), state);
        return i >= 0 ? i : state.selectedIndex;
    }
    const int i = selectedAgentLine(agentLines(sample, state), state);
    return i >= 0 ? i : state.agentIndex;
}

void selectIndex(State& state, const Sample& sample, int index) {
    if (state.view == View::processes) {
        const std::vector<Line> lines = processLines(sample, state);
        if (lines.empty()) {
            state.selected.reset();
            state.selectedIndex = 0;
            return;
        }
        index = std::clamp(index, 0, static_cast<int>(lines.size()) - 1);
        state.selected = keyOf(*lines[static_cast<std::size_t>(index)].process);
        state.selectedIndex = index;
    } else {
        const auto lines = agentLines(sample, state);
        if (lines.empty()) {
            state.selectedAgent.reset();
            state.agentIndex = 0;
            return;
        }
        index = std::clamp(index, 0, static_cast<int>(lines.size()) - 1);
        state.selectedAgent = keyOf(*lines[static_cast<std::size_t>(index)]);
        state.agentIndex = index;
    }
}

const OrvexProcess* selectedProcess(const Sample& sample, const State& state) {
    if (state.view != View::processes || !state.selected) return nullptr;
    for (const OrvexProcess& p : sample.processes)
        if (keyOf(p) == *state.selected) return &p;
    return nullptr;
}
const OrvexLaunchAgent* selectedAgent(const Sample& sample, const State& state) {
    if (state.view != View::agents || !state.selectedAgent) return nullptr;
    for (const OrvexLaunchAgent& a : sample.agents)
        if (keyOf(a) == *state.selectedAgent) return &a;
    return nullptr;
}
const OrvexLaunchAgent* unitRowOf(const OrvexProcess& p, const Sample& sample) {
    const std::string unit = unitOf(p, sample.agents);
    for (const OrvexLaunchAgent& a : sample.agents)
        if (ServiceUnitRows::isUnitRow(a) && a.label == unit) return &a;
    return nullptr;
}

void setStatus(State& state, std::string message, bool error) {
    state.status = std::move(message);
    state.statusIsError = error;
}

// ---- commands and their questions ---------------------------------------------------------

// Keeps the question a command asks instead of answering it: the screen asks it in its own time,
// without stopping the refreshes, and a yes then carries the command out.
class KeptQuestion : public platform::AlertPresenter {
  public:
    int runModal(const platform::Alert& alert) override {
        asked = alert;
        return platform::kFirstButtonReturn + 1;
    }
    std::optional<platform::Alert> asked;
};

// Asks what the command asks (the tray's own question, word for word), refuses what it refuses,
// or lets it go at once.
Effect ask(State& state, const Command& command, bool linuxWords = false) {
    state.overlay = Overlay::none;
    KeptQuestion question;
    const std::optional<commands::Result> early = commands::check(command, &question, linuxWords);
    if (question.asked) {
        const platform::Alert& a = *question.asked;
        state.confirm = Confirm{a.messageText, a.informativeText,
                                a.buttons.empty() ? std::string("OK") : a.buttons.front(), command};
        state.overlay = Overlay::confirm;
        return {};
    }
    if (early) {
        setStatus(
            state,
            oneLine(early->title.empty() ? early->message : early->title + ": " + early->message),
            early->isTrouble());
        return {};
    }
    // A start is asked here too: a unit that starts may take the machine's memory back.
    if (command.kind == commands::Kind::startAgent && command.agent()) {
        const OrvexLaunchAgent& unit = *command.agent();
        std::string text = ServiceUnitRows::isUnitRow(unit)
                               ? "Starts it on the " + ServiceUnitRows::managerName(unit.manager)
                               : std::string("Loads it again");
        if (!unit.plistPath.empty()) text += "\n" + unit.plistPath;
        state.confirm = Confirm{"Start " + unit.label + "?", text, "Start", command};
        state.overlay = Overlay::confirm;
        return {};
    }
    return {Effect::Kind::run, command};
}

Effect askForceQuit(State& state, const OrvexProcess& p, bool linuxWords) {
    return ask(state, Command::forceQuit(p), linuxWords);
}

Effect quitNow(State& state, const OrvexProcess& p) {
    state.overlay = Overlay::none;
    // The menu offers no Quit for a protected row.
    if (p.isProtected) {
        setStatus(state, "Protected (" + p.ownerName + ") \u2014 cannot quit from Orvex", true);
        return {};
    }
    return ask(state, Command::quit(p));
}

Command agentCommand(const OrvexLaunchAgent& a) {
    return a.loaded ? Command::stop(a) : Command::start(a);
}

Effect askAgent(State& state, const OrvexLaunchAgent* agent) {
    if (!agent) {
        setStatus(state, "No service unit runs this process", true);
        state.overlay = Overlay::none;
        return {};
    }
    return ask(state, agentCommand(*agent));
}

void showDetails(State& state, const OrvexProcess& p, bool linuxWords) {
    auto [title, text] = detailsText(p, linuxWords);
    state.detailsTitle = oneLine(title);
    state.detailsLines.clear();
    const std::string shown = platform::text::visibleControls(text, true);
    std::string::size_type start = 0;
    while (start <= shown.size()) {
        auto end = shown.find('\n', start);
        if (end == std::string::npos) end = shown.size();
        state.detailsLines.push_back(shown.substr(start, end - start));
        start = end + 1;
    }
    state.overlayScroll = 0;
    state.overlay = Overlay::details;
}

std::vector<Action> actionsFor(const Sample& sample, const State& state) {
    std::vector<Action> out;
    if (const OrvexProcess* p = selectedProcess(sample, state)) {
        if (p->isProtected) {
            out.push_back({"Protected (" + p->ownerName + ") \u2014 cannot quit from Orvex", 0,
                           std::nullopt, false});
        } else {
            out.push_back({"Quit", U'F', Command::quit(*p), false});
            out.push_back({"Force Quit (" + MemoryFormat::compact(p->memMB) + ")", U'K',
                           Command::forceQuit(*p), false});
        }
        out.push_back({"Full details\u2026", U'd', std::nullopt, true});
        if (const OrvexLaunchAgent* unit = unitRowOf(*p, sample))
            out.push_back({(unit->loaded ? "Stop " : "Start ") + unit->label, U's',
                           agentCommand(*unit), false});
    } else if (const OrvexLaunchAgent* a = selectedAgent(sample, state)) {
        out.push_back({a->loaded ? "Stop" : "Start", U's', agentCommand(*a), false});
    }
    return out;
}

Effect runAction(State& state, const Sample& sample, const Action& action) {
    state.overlay = Overlay::none;
    if (action.details) {
        if (const OrvexProcess* p = selectedProcess(sample, state))
            showDetails(state, *p, sample.linuxWords);
        return {};
    }
    if (!action.command) return {};
    const Command c = *action.command;
    if (c.kind == commands::Kind::quitProcess && c.process()) return quitNow(state, *c.process());
    return ask(state, c, sample.linuxWords);
}

// ---- keys in each mode --------------------------------------------------------------------

Effect pressConfirm(State& state, const Key& key) {
    // Only a deliberate yes runs it; Enter, Escape and every other key cancel.
    const bool yes = key.code == Key::Code::character && (key.ch == U'y' || key.ch == U'Y');
    std::optional<Confirm> confirm = std::move(state.confirm);
    state.confirm.reset();
    state.overlay = Overlay::none;
    if (!yes || !confirm) {
        setStatus(state, "Cancelled", false);
        return {};
    }
    return {Effect::Kind::run, confirm->command};
}

Effect pressActions(State& state, const Sample& sample, const Key& key) {
    const int n = static_cast<int>(state.actions.size());
    switch (key.code) {
        case Key::Code::up:
            state.actionIndex = std::max(0, state.actionIndex - 1);
            return {};
        case Key::Code::down:
            state.actionIndex = std::min(n - 1, state.actionIndex + 1);
            return {};
        case Key::Code::enter: {
            if (state.actionIndex < 0 || state.actionIndex >= n) return {};
            const Action action = state.actions[static_cast<std::size_t>(state.actionIndex)];
            return runAction(state, sample, action);
        }
        case Key::Code::character:
            for (const Action& action : state.actions)
                if (action.key != 0 && action.key == key.ch) {
                    const Action chosen = action;
                    return runAction(state, sample, chosen);
                }
            if (key.ch != U'q') return {};
            break;
        default:
            break;
    }
    if (key.code == Key::Code::escape || key.code == Key::Code::f10 ||
        key.code == Key::Code::character)
        state.overlay = Overlay::none;
    return {};
}

Effect pressText(State& state, const Key& key) {
    const int n = static_cast<int>(state.detailsLines.size());
    switch (key.code) {
        case Key::Code::up:
            state.overlayScroll = std::max(0, state.overlayScroll - 1);
            return {};
        case Key::Code::down:
            state.overlayScroll = std::min(std::max(0, n - 1), state.overlayScroll + 1);
            return {};
        default:
            state.overlay = Overlay::none;
            return {};
    }
}

Effect pressSearch(State& state, const Sample& sample, const Key& key) {
    switch (key.code) {
        case Key::Code::enter:
            state.editingSearch = false;
            break;
        case Key::Code::escape:
            state.editingSearch = false;
            state.search.clear();
            break;
        case Key::Code::backspace:
            if (!state.search.empty()) {
                // Remove the last code point: continuation bytes, then its lead byte.
                std::size_t i = state.search.size() - 1;
                while (i > 0 && (static_cast<unsigned char>(state.search[i]) & 0xc0) == 0x80) --i;
                state.search.erase(i);
            }
            break;
        case Key::Code::character: {
            const char32_t c = key.ch;
            if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c > 0x10ffff) return {};
            std::string bytes;
            if (c < 0x80) {
                bytes += static_cast<char>(c);
            } else if (c < 0x800) {
                bytes += static_cast<char>(0xc0 | (c >> 6));
                bytes += static_cast<char>(0x80 | (c & 0x3f));
            } else if (c < 0x10000) {
                bytes += static_cast<char>(0xe0 | (c >> 12));
                bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
                bytes += static_cast<char>(0x80 | (c & 0x3f));
            } else {
                bytes += static_cast<char>(0xf0 | (c >> 18));
                bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
                bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
                bytes += static_cast<char>(0x80 | (c & 0x3f));
            }
            state.search += bytes;
            break;
        }
        default:
            return {};
    }
    state.scroll = 0;
    adopt(state, sample);
    return {};
}

Effect move(State& state, const Sample& sample, int to) {
    selectIndex(state, sample, to);
    return {};
}

}  // namespace

// ---- lines --------------------------------------------------------------------------------

std::string unitOf(const OrvexProcess& process, const std::vector<OrvexLaunchAgent>& agents) {
    for (const std::string& label : process.matchedAgents)
        for (const OrvexLaunchAgent& a : agents)
            if (a.label == label && ServiceUnitRows::isUnitRow(a)) return label;
    return {};
}

std::vector<Line> processLines(const Sample& sample, const State& state) {
    const auto& rows = sample.processes;
    auto colorAt = [&](std::size_t i) {
        return i < sample.colors.size() ? sample.colors[i] : Rgb{};
    };
    auto wanted = [&](const OrvexProcess& p) {
        return inFilter(p, state.filter) && matchesSearch(p.displayName, state.search);
    };
    std::vector<Line> out;
    if (!state.tree) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!wanted(rows[i])) continue;
            if (state.filter == Filter::topRam && static_cast<int>(out.size()) >= kMaxTopRam) break;
            out.push_back(
                {&rows[i], colorAt(i), 0, 0, false, rows[i].memMB, unitOf(rows[i], sample.agents)});
        }
        return out;
    }

    // The tree: a row whose parent is listed hangs below it. Groups come in the order of their
    // heads, which is memory order; a group's line carries the memory of all of it.
    std::map<int32_t, std::size_t> byPid;
    for (std::size_t i = 0; i < rows.size(); ++i) byPid.emplace(rows[i].pid, i);
    std::vector<std::vector<std::size_t>> children(rows.size());
    std::vector<bool> isChild(rows.size(), false);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int32_t parent = i < sample.parents.size() ? sample.parents[i] : 0;
        auto it = byPid.find(parent);
        if (parent <= 0 || it == byPid.end() || it->second == i) continue;
        children[it->second].push_back(i);
        isChild[i] = true;
    }
    // A cycle in what was read would leave its members without a head: they head themselves.
    std::vector<bool> placed(rows.size(), false);
    std::vector<double> total(rows.size(), -1.0);
    std::vector<int> below(rows.size(), 0);
    auto sum = [&](auto&& self, std::size_t i, int depth) -> double {
        if (total[i] >= 0 || depth > 64) return std::max(0.0, total[i]);
        total[i] = 0;
        double mb = std::isnan(rows[i].memMB) ? 0.0 : rows[i].memMB;
        int count = 0;
        for (std::size_t c : children[i]) {
            mb += self(self, c, depth + 1);
            count += 1 + below[c];
        }
        below[i] = count;
        return total[i] = mb;
    };
    // A group is shown when any of its members matches.
    auto anyWanted = [&](auto&& self, std::size_t i, int depth) -> bool {
        if (wanted(rows[i])) return true;
        if (depth > 64) return false;
        for (std::size_t c : children[i])
            if (self(self, c, depth + 1)) return true;
        return false;
    };
    auto emit = [&](auto&& self, std::size_t i, int depth) -> void {
        if (placed[i]) return;
        placed[i] = true;
        const bool open = isOpen(state, keyOf(rows[i]));
        const bool hasChildren = !children[i].empty();
        out.push_back({&rows[i], colorAt(i), depth, below[i], open,
                       hasChildren && !open ? total[i] : rows[i].memMB,
                       unitOf(rows[i], sample.agents)});
        if (!open) return;
        for (std::size_t c : children[i])
            if (anyWanted(anyWanted, c, 0)) self(self, c, depth + 1);
    };
    for (std::size_t i = 0; i < rows.size(); ++i) sum(sum, i, 0);
    std::vector<std::size_t> heads;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!isChild[i]) heads.push_back(i);
    std::stable_sort(heads.begin(), heads.end(),
                     [&](std::size_t a, std::size_t b) { return total[a] > total[b]; });
    for (std::size_t i : heads) {
        if (state.filter == Filter::topRam && static_cast<int>(out.size()) >= kMaxTopRam) break;
        if (anyWanted(anyWanted, i, 0)) emit(emit, i, 0);
    }
    return out;
}

std::vector<const OrvexLaunchAgent*> agentLines(const Sample& sample, const State& state) {
    std::vector<const OrvexLaunchAgent*> out;
    for (const OrvexLaunchAgent& a : sample.agents)
        if (matchesSearch(a.label, state.search)) out.push_back(&a);
    return out;
}

void withoutProcess(Sample& sample, int32_t pid) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < sample.processes.size(); ++i) {
        if (sample.processes[i].pid == pid) continue;
        if (kept != i) {
            sample.processes[kept] = std::move(sample.processes[i]);
            if (i < sample.colors.size()) sample.colors[kept] = sample.colors[i];
            if (i < sample.parents.size()) sample.parents[kept] = sample.parents[i];
        }
        ++kept;
    }
    sample.processes.resize(kept);
    sample.colors.resize(std::min(sample.colors.size(), kept));
    sample.parents.resize(std::min(sample.parents.size(), kept));
}

void adopt(State& state, const Sample& sample) {
    const View view = state.view;
    for (View v : {View::processes, View::agents}) {
        state.view = v;
        int index = currentIndex(sample, state);
        selectIndex(state, sample, index);
    }
    state.view = view;
}

std::pair<std::string, std::string> detailsText(const OrvexProcess& p, bool linuxWords) {
    std::string text = "Memory: " + MemoryFormat::detail(p.memMB) +
                       MenuItems::memoryFigureNote(linuxWords) + GpuFormat::detailsLines(p) +
                       "\nKind: " + p.product + "\nPID: " + std::to_string(p.pid) +
                       "\nOwner: " + p.ownerName;
    for (const std::string& line : MenuItems::memoryBreakdown(p)) text += "\n" + line;
    if (p.isProtected) text += "\n\nProtected: cannot Force Quit from Orvex.";
    text += "\n\nCommand:\n" +
            platform::text::characterPrefix(p.commandLine, kDetailsCommandCharacters);
    return {p.displayName, text};
}

void showOutcome(State& state, bool ok, const std::string& message) {
    // The status is one line: the paragraphs of a longer message run on in it.
    std::string flat = platform::text::replaceAll(message, "\n\n", " ");
    flat = platform::text::replaceAll(flat, "\n", " ");
    setStatus(state, oneLine(flat), !ok);
}

Effect press(State& state, const Sample& sample, const Key& key) {
    // A click on a table line selects it; a click on the selected line opens its actions.
    if (key.code == Key::Code::click) {
        if (state.overlay != Overlay::none) return {};
        const int index = state.scroll + key.row - state.tableTop;
        if (key.row < state.tableTop || key.row >= state.tableTop + state.tableRows ||
            index >= lineCount(sample, state))
            return {};
        if (index == currentIndex(sample, state)) {
            state.actions = actionsFor(sample, state);
            state.actionIndex = 0;
            if (!state.actions.empty()) state.overlay = Overlay::actions;
            return {};
        }
        return move(state, sample, index);
    }
    switch (state.overlay) {
        case Overlay::confirm:
            return pressConfirm(state, key);
        case Overlay::actions:
            return pressActions(state, sample, key);
        case Overlay::help:
        case Overlay::details:
            return pressText(state, key);
        case Overlay::none:
            break;
    }
    if (state.editingSearch) return pressSearch(state, sample, key);

    state.status.clear();
    const int here = currentIndex(sample, state);
    const int page = std::max(1, state.tableRows - 1);
    switch (key.code) {
        case Key::Code::up:
            return move(state, sample, here - 1);
        case Key::Code::down:
            return move(state, sample, here + 1);
        case Key::Code::pageUp:
            return move(state, sample, here - page);
        case Key::Code::pageDown:
            return move(state, sample, here + page);
        case Key::Code::home:
            return move(state, sample, 0);
        case Key::Code::end:
            return move(state, sample, lineCount(sample, state) - 1);
        case Key::Code::tab:
            state.view = state.view == View::processes ? View::agents : View::processes;
            state.scroll = 0;
            adopt(state, sample);
            return {};
        case Key::Code::enter:
        case Key::Code::f2:
            state.actions = actionsFor(sample, state);
            state.actionIndex = 0;
            if (!state.actions.empty()) state.overlay = Overlay::actions;
            return {};
        case Key::Code::f9:
            if (const OrvexProcess* p = selectedProcess(sample, state))
                return askForceQuit(state, *p, sample.linuxWords);
            return {};
        case Key::Code::f10:
            return {Effect::Kind::exit, std::nullopt};
        case Key::Code::f1:
            state.overlay = Overlay::help;
            state.overlayScroll = 0;
            return {};
        case Key::Code::escape:
            if (!state.search.empty()) {
                state.search.clear();
                adopt(state, sample);
            }
            return {};
        case Key::Code::right:
        case Key::Code::left:
            if (!state.tree) return {};
            if (const OrvexProcess* p = selectedProcess(sample, state)) {
                const ProcessKey k = keyOf(*p);
                std::erase(state.expanded, k);
                if (key.code == Key::Code::right) state.expanded.push_back(k);
            }
            return {};
        case Key::Code::character:
            break;
        default:
            return {};
    }

    const char32_t c = key.ch;
    if (c >= U'0' && c <= U'4') {
        state.filter = static_cast<Filter>(c - U'0');
        state.view = View::processes;
        state.scroll = 0;
        adopt(state, sample);
        return {};
    }
    switch (c) {
        case U'k':
            return move(state, sample, here - 1);
        case U'j':
            return move(state, sample, here + 1);
        case U'q':
            return {Effect::Kind::exit, std::nullopt};
        case U'r':
            return {Effect::Kind::refresh, std::nullopt};
        case U'?':
        case U'h':
            state.overlay = Overlay::help;
            state.overlayScroll = 0;
            return {};
        case U'/':
            state.editingSearch = true;
            return {};
        case U't':
            state.tree = !state.tree;
            state.scroll = 0;
            adopt(state, sample);
            return {};
        case U'+':
        case U'-':
            return press(state, sample, Key::of(c == U'+' ? Key::Code::right : Key::Code::left));
        case U'K':
            return press(state, sample, Key::of(Key::Code::f9));
        case U'F':
            if (const OrvexProcess* p = selectedProcess(sample, state)) return quitNow(state, *p);
            return {};
        case U'd':
            if (const OrvexProcess* p = selectedProcess(sample, state))
                showDetails(state, *p, sample.linuxWords);
            return {};
        case U's':
            if (const OrvexProcess* p = selectedProcess(sample, state))
                return askAgent(state, unitRowOf(*p, sample));
            if (const OrvexLaunchAgent* a = selectedAgent(sample, state)) return askAgent(state, a);
            return {};
        default:
            return {};
    }
}

// ---- the screen ---------------------------------------------------------------------------

namespace {

constexpr int kDot = 2, kRole = 9, kMem = 9, kGpu = 9, kFiles = 9, kOwner = 10, kPid = 8,
              kUnit = 24;
// A row's mapped files are worth a column from this size on, as its GPU memory is.
constexpr double kColumnWorthyMB = 50.0;

double mappedMB(const OrvexProcess& p) {
    return p.memoryParts ? p.memoryParts->fileMB : 0.0;
}
constexpr int kMinName = 16;
constexpr int kMaxName = 60;

const Rgb kHeadingInk{0x9a, 0xc8, 0xff};
const Rgb kErrorInk{0xff, 0x59, 0x4d};

struct Builder {
    int width;
    ScreenLine line;
    int used = 0;
    void add(const std::string& text, std::optional<Rgb> fg = std::nullopt, unsigned attrs = plain,
             std::optional<Rgb> bg = std::nullopt) {
        const int room = width - used;
        if (room <= 0 || text.empty()) return;
        std::string piece = text;
        int w = displayWidth(piece);
        if (w > room) {
            piece = fitted(piece, room);
            w = room;
        }
        used += w;
        line.push_back({std::move(piece), fg, bg, attrs});
    }
    ScreenLine done(unsigned attrs = plain) {
        if (used < width)
            line.push_back({std::string(static_cast<std::size_t>(width - used), ' '), std::nullopt,
                            std::nullopt, attrs});
        used = width;
        return std::move(line);
    }
};

ScreenLine textLine(int width, const std::string& text, unsigned attrs = plain,
                    std::optional<Rgb> fg = std::nullopt) {
    Builder b{width, {}};
    b.add(fitted(text, width), fg, attrs);
    return b.done(attrs);
}

ScreenLine stripLine(const Sample& sample, int width, bool colour) {
    std::vector<double> fractions;
    for (const StripBlock& s : sample.strip) fractions.push_back(s.fraction);
    const std::vector<int> cells = stripCells(fractions, width);
    Builder b{width, {}};
    int used = 0;
    for (std::size_t i = 0; i < sample.strip.size(); ++i) {
        if (cells[i] <= 0) continue;
        used += cells[i];
        std::string run;
        for (int c = 0; c < cells[i]; ++c)
            run += colour ? std::string("\u2588") : std::string(1, static_cast<char>('A' + i % 26));
        b.add(run, colour ? std::optional<Rgb>(sample.strip[i].color) : std::nullopt);
    }
    std::string rest;
    for (int c = used; c < width; ++c) rest += colour ? "\u2591" : ".";
    b.add(rest, colour ? std::optional<Rgb>(sample.band) : std::nullopt);
    return b.done();
}

std::string memoryText(double mb) {
    if (std::isnan(mb)) return "";
    std::string s = MemoryFormat::compact(mb);
    // The menu pads the number for its column; the table aligns it itself.
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
}

}  // namespace

Columns columnsFor(int width, bool anyGpu, bool anyUnit, bool anyFiles) {
    Columns c;
    c.gpu = anyGpu;
    c.unit = anyUnit;
    c.files = anyFiles;
    auto fixed = [&] {
        return kDot + kMem + kPid + (c.role ? kRole : 0) + (c.gpu ? kGpu : 0) +
               (c.files ? kFiles : 0) + (c.owner ? kOwner : 0) + (c.unit ? kUnit : 0);
    };
    for (bool* drop : {&c.unit, &c.files, &c.gpu, &c.role, &c.owner})
        if (width - fixed() < kMinName) *drop = false;
    c.name = std::clamp(width - fixed(), 1, kMaxName);
    return c;
}

std::vector<ScreenLine> render(const Sample& sample, State& state, int width, int height,
                               bool colour) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    std::vector<ScreenLine> out;
    auto push = [&](ScreenLine line) {
        if (static_cast<int>(out.size()) < height) out.push_back(std::move(line));
    };
    const auto ink = [&](Rgb c) { return colour ? std::optional<Rgb>(c) : std::nullopt; };

    // The top: the strip, then the menu's lines, two summaries side by side when they fit.
    push(stripLine(sample, width, colour));
    std::vector<std::string> summary;
    for (const std::string& s : sample.summaryLines) summary.push_back(oneLine(s));
    if (summary.size() >= 2) {
        const std::string& a = summary[summary.size() - 2];
        const std::string& b = summary.back();
        const std::string joined = a + "   " + b;
        if (displayWidth(joined) <= width) {
            summary.pop_back();
            summary.back() = joined;
        }
    }
    // On a small terminal the table keeps at least a few lines.
    const int headerRoom = std::max(0, height - 7);
    for (std::size_t i = 0; i < summary.size() && static_cast<int>(i) < headerRoom; ++i)
        push(textLine(width, summary[i]));

    // The title line of the view.
    const bool processes = state.view == View::processes;
    const int count = lineCount(sample, state);
    std::string title = processes ? std::string(" ") + filterName(state.filter) : " Auto-start";
    if (state.tree && processes) title += " \u00B7 tree";
    if (!state.search.empty() || state.editingSearch) title += " \u00B7 /" + oneLine(state.search);
    const std::string right =
        std::to_string(count) + (processes ? (count == 1 ? " process " : " processes ")
                                           : (count == 1 ? " agent " : " agents "));
    const std::string tabs = processes ? "0-4 filter  Tab agents" : "Tab processes";
    {
        Builder b{width, {}};
        const int rightWidth = displayWidth(right) + displayWidth(tabs) + 3;
        b.add(fitted(title, std::max(1, width - rightWidth)), ink(kHeadingInk), bold);
        b.add(fittedRight(tabs + "   " + right, width - b.used), std::nullopt, dim);
        push(b.done());
    }

    // The table's heading and lines; the last line of the screen is the status line.
    const int tableTop = static_cast<int>(out.size()) + 1;
    const int rows = std::max(1, height - tableTop - 1);
    state.tableTop = tableTop;
    state.tableRows = rows;

    if (processes) {
        const std::vector<Line> lines = processLines(sample, state);
        bool anyGpu = false, anyUnit = false, anyFiles = false;
        for (const Line& l : lines) {
            anyGpu = anyGpu || GpuFormat::besideMB(*l.process) >= kColumnWorthyMB;
            anyUnit = anyUnit || !l.unit.empty();
            anyFiles = anyFiles || mappedMB(*l.process) >= kColumnWorthyMB;
        }
        const Columns c = columnsFor(width, anyGpu, anyUnit, anyFiles);
        {
            Builder b{width, {}};
            b.add(std::string(kDot, ' ') + fitted("NAME", c.name), std::nullopt, reverse);
            if (c.role) b.add(fitted(" ROLE", kRole), std::nullopt, reverse);
            b.add(fittedRight("MEM ", kMem), std::nullopt, reverse);
            if (c.gpu) b.add(fittedRight("GPU ", kGpu), std::nullopt, reverse);
            if (c.files) b.add(fittedRight("FILES ", kFiles), std::nullopt, reverse);
            if (c.owner) b.add(fitted(" OWNER", kOwner), std::nullopt, reverse);
            b.add(fittedRight("PID ", kPid), std::nullopt, reverse);
            if (c.unit) b.add(fitted(" UNIT", kUnit), std::nullopt, reverse);
            push(b.done(reverse));
        }
        const int selected = selectedLine(lines, state);
        if (selected >= 0) {
            if (selected < state.scroll) state.scroll = selected;
            if (selected >= state.scroll + rows) state.scroll = selected - rows + 1;
        }
        state.scroll =
            std::clamp(state.scroll, 0, std::max(0, static_cast<int>(lines.size()) - rows));
        if (lines.empty() && state.overlay == Overlay::none)
            push(textLine(width, state.search.empty() ? "  (nothing above threshold)"
                                                      : "  (no process matches)"));
        for (int r = 0; r < rows && state.overlay == Overlay::none; ++r) {
            const std::size_t i = static_cast<std::size_t>(state.scroll + r);
            if (i >= lines.size()) break;
            const Line& l = lines[i];
            const OrvexProcess& p = *l.process;
            const unsigned a = static_cast<int>(i) == selected ? reverse : plain;
            std::string name;
            if (state.tree) {
                name = std::string(static_cast<std::size_t>(l.depth) * 2, ' ');
                if (l.children > 0)
                    name += l.open ? "\u25BE " : "\u25B8 ";
                else if (l.depth > 0)
                    name += "\u2514 ";
            }
            name += oneLine(p.displayName);
            if (state.tree && l.children > 0 && !l.open)
                name += " (+" + std::to_string(l.children) + ")";
            if (p.isProtected) name += " \U0001F512";
            Builder b{width, {}};
            b.add("\u25CF ", ink(l.color), a);
            b.add(fitted(name, c.name), std::nullopt, a);
            if (c.role) b.add(" " + fitted(roleWord(p.labRole), kRole - 1), std::nullopt, a);
            b.add(fittedRight(memoryText(l.memMB) + " ", kMem), std::nullopt, a | bold);
            if (c.gpu) {
                const double beside = GpuFormat::besideMB(p);
                b.add(
                    fittedRight((beside >= kColumnWorthyMB ? memoryText(beside) : "") + " ", kGpu),
                    std::nullopt, a);
            }
            if (c.files) {
                const double mapped = mappedMB(p);
                b.add(fittedRight((mapped >= kColumnWorthyMB ? memoryText(mapped) : "") + " ",
                                  kFiles),
                      std::nullopt, a);
            }
            if (c.owner) b.add(" " + fitted(oneLine(p.ownerName), kOwner - 1), std::nullopt, a);
            b.add(fittedRight(std::to_string(p.pid) + " ", kPid), std::nullopt, a);
            if (c.unit) b.add(" " + fitted(oneLine(l.unit), kUnit - 1), std::nullopt, a);
            push(b.done(a));
        }
    } else {
        const auto lines = agentLines(sample, state);
        const int kState = 18, kManager = 9, kKeep = 3;
        const int name = std::max(8, width - kState - kManager - kKeep);
        {
            Builder b{width, {}};
            b.add(" " + fitted("NAME", name - 1), std::nullopt, reverse);
            b.add(fitted("STATE", kState), std::nullopt, reverse);
            b.add(fitted("\u21BA", kKeep), std::nullopt, reverse);
            b.add(fitted("MANAGER", kManager), std::nullopt, reverse);
            push(b.done(reverse));
        }
        const int selected = selectedAgentLine(lines, state);
        if (selected >= 0) {
            if (selected < state.scroll) state.scroll = selected;
            if (selected >= state.scroll + rows) state.scroll = selected - rows + 1;
        }
        state.scroll =
            std::clamp(state.scroll, 0, std::max(0, static_cast<int>(lines.size()) - rows));
        if (lines.empty() && state.overlay == Overlay::none)
            push(textLine(width, "  (no auto-start agents)"));
        for (int r = 0; r < rows && state.overlay == Overlay::none; ++r) {
            const std::size_t i = static_cast<std::size_t>(state.scroll + r);
            if (i >= lines.size()) break;
            const OrvexLaunchAgent& ag = *lines[i];
            const unsigned a = static_cast<int>(i) == selected ? reverse : plain;
            Builder b{width, {}};
            b.add(" " + fitted(oneLine(ag.label), name - 1), std::nullopt, a);
            b.add(fitted(MenuItems::agentStatus(ag), kState), std::nullopt, a);
            b.add(fitted(ag.keepAlive ? "\u21BA" : "", kKeep), std::nullopt, a);
            b.add(fitted(managerWord(ag.manager), kManager), std::nullopt, a);
            push(b.done(a));
        }
    }

    // Overlays take the table's place.
    std::vector<std::string> box;
    std::string boxTitle;
    int highlighted = -1;
    switch (state.overlay) {
        case Overlay::none:
            break;
        case Overlay::help:
            boxTitle = "Keys";
            box = {
                "\u2191 \u2193 j k PgUp PgDn Home End   move",
                "Enter F2   the selected row's actions",
                "F          Quit (SIGTERM)",
                "F9 K       Force Quit (asks first)",
                "d          Full details",
                "s          Stop / Start the unit (asks first)",
                "0 1 2 3 4  All \u00B7 Top RAM \u00B7 Training \u00B7 Model servers \u00B7 Agents",
                "/          search names (Enter keeps, Esc clears)",
                "t          tree: group processes under their parent (\u2192 \u2190 + - open)",
                "Tab        auto-start agents and units",
                "r          refresh now",
                "q F10      exit"};
            break;
        case Overlay::details:
            boxTitle = state.detailsTitle;
            for (std::size_t i = static_cast<std::size_t>(state.overlayScroll);
                 i < state.detailsLines.size(); ++i)
                box.push_back(state.detailsLines[i]);
            break;
        case Overlay::actions:
            boxTitle = "Actions";
            for (const Action& act : state.actions) {
                std::string key;
                if (act.key == U'F')
                    key = "F    ";
                else if (act.key == U'K')
                    key = "K    ";
                else if (act.key == U'd')
                    key = "d    ";
                else if (act.key == U's')
                    key = "s    ";
                else
                    key = "     ";
                box.push_back(key + oneLine(act.title));
            }
            highlighted = state.actionIndex;
            break;
        case Overlay::confirm:
            if (state.confirm) {
                boxTitle = oneLine(state.confirm->title);
                const std::string text = platform::text::visibleControls(state.confirm->text, true);
                std::string::size_type start = 0;
                while (start <= text.size()) {
                    auto end = text.find('\n', start);
                    if (end == std::string::npos) end = text.size();
                    box.push_back(text.substr(start, end - start));
                    start = end + 1;
                }
                box.push_back("");
                box.push_back("[y] " + state.confirm->yes + "    [N] Cancel");
            }
            break;
    }
    if (state.overlay != Overlay::none) {
        push(textLine(width, " " + boxTitle, bold, ink(kHeadingInk)));
        for (std::size_t i = 0; i < box.size() && static_cast<int>(out.size()) < height - 1; ++i) {
            // Long lines (a command line) wrap rather than vanish past the edge.
            std::string rest = box[i];
            const int room = std::max(1, width - 2);
            do {
                std::string piece = rest;
                if (displayWidth(rest) > room) {
                    std::size_t cut = 0;
                    int used = 0;
                    for (std::size_t k = 0; k < rest.size();) {
                        std::size_t next = k + 1;
                        while (next < rest.size() &&
                               (static_cast<unsigned char>(rest[next]) & 0xc0) == 0x80)
                            ++next;
                        const int w = displayWidth(rest.substr(k, next - k));
                        if (used + w > room) break;
                        used += w;
                        k = next;
                        cut = k;
                    }
                    piece = rest.substr(0, cut);
                    rest = rest.substr(cut);
                } else {
                    rest.clear();
                }
                push(textLine(width, "  " + piece,
                              static_cast<int>(i) == highlighted ? reverse : plain));
            } while (!rest.empty() && static_cast<int>(out.size()) < height - 1);
        }
    }

    while (static_cast<int>(out.size()) < height - 1) push(textLine(width, ""));

    // The status line: an editing search, an outcome, or the keys.
    if (state.editingSearch) {
        push(textLine(width, "/" + oneLine(state.search) + "\u2581", bold));
    } else if (!state.status.empty()) {
        push(textLine(width, " " + state.status, bold,
                      state.statusIsError ? ink(kErrorInk) : std::nullopt));
    } else if (state.overlay == Overlay::confirm) {
        push(textLine(width, " y confirms \u00B7 any other key cancels", dim));
    } else if (state.overlay != Overlay::none) {
        push(textLine(width, " Esc closes", dim));
    } else {
        push(textLine(width,
                      // What fits 80 cells; ? lists the rest.
                      processes ? " Enter actions  F quit  F9 force quit  d details  / search  "
                                  "? help  q exit"
                                : " Enter actions  s stop/start  / search  Tab processes  "
                                  "? help  q exit",
                      dim));
    }
    return out;
}

std::string textOf(const ScreenLine& line) {
    std::string s;
    for (const Span& span : line) s += span.text;
    return s;
}

}  // namespace top_model
