#include "top/screen_model.h"

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <string>
#include <vector>

#include "memory/system_memory.h"
#include "menubar/controller_rig.h"
#include "support/fake_host.h"
#include "top/cell_text.h"
#include "top/commands.h"

namespace {

using top_model::Effect;
using top_model::Key;
using top_model::Sample;
using top_model::State;
using Code = top_model::Key::Code;

// Widths are counted as the terminal counts them, which needs a UTF-8 locale.
const bool utf8 = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;

OrvexProcess proc(int32_t pid, std::string name, double mb, LabRole role = LabRole::none,
                  uint64_t start = testing_support::kFakeStartTime) {
    OrvexProcess p = menubar_testing::row(pid, std::move(name), mb, role);
    p.startTime = start;
    return p;
}

Sample sampleOf(std::vector<OrvexProcess> rows, std::vector<int32_t> parents = {}) {
    Sample s;
    s.processes = std::move(rows);
    s.colors.assign(s.processes.size(), top_model::Rgb{200, 100, 50});
    s.parents = parents.empty() ? std::vector<int32_t>(s.processes.size(), 1) : parents;
    s.summaryLines = {"System  37.5 / 64 GB used", "Training / fine-tunes  none",
                      "Model servers  none"};
    s.strip = {{0.5, {255, 0, 0}, "a"}, {0.25, {0, 255, 0}, "b"}};
    s.pressure = 0.6;
    s.band = {242, 217, 51};
    return s;
}

std::vector<std::string> names(const Sample& s, const State& st) {
    std::vector<std::string> out;
    for (const auto& l : top_model::processLines(s, st)) out.push_back(l.process->displayName);
    return out;
}

std::vector<std::string> screen(const Sample& s, State& st, int w = 80, int h = 24,
                                bool colour = true) {
    std::vector<std::string> out;
    for (const auto& line : top_model::render(s, st, w, h, colour))
        out.push_back(top_model::textOf(line));
    return out;
}

bool anyLineHas(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

using top_model::press;
void type(State& st, const Sample& s, const std::string& keys) {
    for (char c : keys) top_model::press(st, s, Key::of(static_cast<char32_t>(c)));
}

TEST(TopCells, WidthsAndCuttingFollowTheTerminal) {
    ASSERT_TRUE(utf8);
    struct Case {
        std::string text;
        int width;
        std::string fitted;
    } cases[] = {
        {"abc", 5, "abc  "},
        {"abcdef", 4, "abc\u2026"},
        {"\u4F60\u597D\u4E16\u754C", 5, "\u4F60\u597D\u2026"},  // wide: two cells each
        {"e\u0301x", 2, "e\u0301x"},                            // a combining mark takes none
        {"lock \U0001F512", 6, "lock \u2026"},                  // an emoji does not half-fit
        {"", 2, "  "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(top_text::fitted(c.text, c.width), c.fitted) << c.text;
        EXPECT_EQ(top_text::displayWidth(top_text::fitted(c.text, c.width)), c.width) << c.text;
    }
    EXPECT_EQ(top_text::fittedRight("42", 4), "  42");
}

TEST(TopColumns, DropByPriorityAsTheTerminalNarrows) {
    struct Case {
        int width;
        bool gpu, unit;
        bool role, gpuShown, owner, unitShown;
    } cases[] = {
        {200, true, true, true, true, true, true},      {87, true, true, true, true, true, true},
        {86, true, true, true, true, true, false},       // the unit goes first
        {62, true, false, true, false, true, false},     // then GPU memory
        {53, false, false, false, false, true, false},   // then the role
        {40, false, false, false, false, false, false},  // then the owner
        {200, false, false, true, false, true, false},   // only columns the rows need
    };
    // Mapped files go after the unit and before GPU memory.
    EXPECT_TRUE(top_model::columnsFor(100, true, false, true).files);
    EXPECT_FALSE(top_model::columnsFor(70, true, false, true).files);
    EXPECT_TRUE(top_model::columnsFor(70, true, false, true).gpu);
    EXPECT_FALSE(top_model::columnsFor(200, true, true, false).files);
    for (const Case& c : cases) {
        const top_model::Columns cols = top_model::columnsFor(c.width, c.gpu, c.unit);
        EXPECT_EQ(cols.role, c.role) << c.width;
        EXPECT_EQ(cols.gpu, c.gpuShown) << c.width;
        EXPECT_EQ(cols.owner, c.owner) << c.width;
        EXPECT_EQ(cols.unit, c.unitShown) << c.width;
        EXPECT_GE(cols.name, c.width >= 40 ? 12 : 1) << c.width;
    }
}

// Every frame fills the terminal exactly, whatever the names hold, and never carries a
// control character to it.
TEST(TopScreen, FramesFillTheSizeAndShowControlsAsEscapes) {
    ASSERT_TRUE(utf8);
    Sample s = sampleOf({proc(10, "evil\x1b]0;owned\x07name\n", 4000, LabRole::inference),
                         proc(11, "\u4F60\u597D-server-with-a-very-long-name-that-goes-on-and-on",
                              2000, LabRole::training),
                         proc(12, "tiny", 60)});
    s.processes[1].isProtected = true;
    s.processes[0].gpuMemMB = 8000;
    s.processes[0].matchedAgents = {"vllm.service"};
    OrvexLaunchAgent unit = menubar_testing::agentRow("vllm.service", true);
    unit.manager = AgentManager::systemdUser;
    s.agents = {unit};
    for (auto [w, h] : {std::pair{80, 24}, {200, 50}, {40, 10}, {20, 5}, {1, 1}}) {
        for (bool colour : {true, false}) {
            for (bool tree : {false, true}) {
                State st;
                st.tree = tree;
                top_model::adopt(st, s);
                const auto frame = top_model::render(s, st, w, h, colour);
                ASSERT_EQ(static_cast<int>(frame.size()), h);
                for (const auto& line : frame) {
                    const std::string text = top_model::textOf(line);
                    EXPECT_EQ(top_text::displayWidth(text), w) << text;
                    for (unsigned char c : text) EXPECT_FALSE(c < 0x20 || c == 0x7f) << text;
                    for (const auto& span : line) {
                        EXPECT_TRUE(colour || (!span.fg && !span.bg)) << text;
                    }
                }
            }
        }
    }
    State st;
    top_model::adopt(st, s);
    const auto lines = screen(s, st, 200, 50);
    EXPECT_TRUE(anyLineHas(lines, "evil\\x1b]0;owned\\x07name\\n")) << lines[5];
    EXPECT_TRUE(anyLineHas(lines, "vllm.service"));
    EXPECT_TRUE(anyLineHas(lines, "GPU"));
}

TEST(TopScreen, TheTopHoldsTheStripTheMenuLinesAndTheSummaries) {
    ASSERT_TRUE(utf8);
    Sample s = sampleOf({proc(10, "a", 4000)});
    State st;
    top_model::adopt(st, s);
    auto frame = top_model::render(s, st, 80, 24, true);
    // Half, a quarter, then the band's colour for what no block covers.
    std::string strip = top_model::textOf(frame[0]);
    ASSERT_EQ(frame[0].size(), 3u);
    EXPECT_EQ(frame[0][0].fg, (top_model::Rgb{255, 0, 0}));
    EXPECT_EQ(top_text::displayWidth(frame[0][0].text), 40);
    EXPECT_EQ(frame[0][1].fg, (top_model::Rgb{0, 255, 0}));
    EXPECT_EQ(top_text::displayWidth(frame[0][1].text), 20);
    EXPECT_EQ(frame[0][2].fg, s.band);
    EXPECT_EQ(screen(s, st, 80, 24, false)[0],
              std::string(40, 'A') + std::string(20, 'B') + std::string(20, '.'));
    const auto lines = screen(s, st);
    EXPECT_EQ(lines[1].substr(0, 25), "System  37.5 / 64 GB used");
    // The keys line fits 80 columns whole, in both views.
    EXPECT_NE(lines.back().find("q exit"), std::string::npos) << lines.back();
    press(st, s, Key::of(Code::tab));
    EXPECT_NE(screen(s, st).back().find("q exit"), std::string::npos);
    press(st, s, Key::of(Code::tab));
    // The two summaries share a line when it holds them.
    EXPECT_EQ(lines[2].substr(0, 50),
              "Training / fine-tunes  none   Model servers  none" + std::string(1, ' '));
    EXPECT_NE(screen(s, st, 40, 24)[3].find("Model servers  none"), std::string::npos);
}

TEST(TopSelection, FollowsTheProcessNotTheLine) {
    const Sample first = sampleOf({proc(10, "a", 400), proc(20, "b", 300), proc(30, "c", 200)});
    State st;
    top_model::adopt(st, first);
    press(st, first, Key::of(Code::down));
    ASSERT_EQ(st.selected->pid, 20);

    // b grows past a: the selection moves with it.
    const Sample grown = sampleOf({proc(20, "b", 900), proc(10, "a", 400), proc(30, "c", 200)});
    top_model::adopt(st, grown);
    EXPECT_EQ(st.selected->pid, 20);
    EXPECT_EQ(st.selectedIndex, 0);

    // b's pid now names a newcomer: that is another process, and the selection stays at b's
    // place rather than jumping onto it.
    const Sample reused =
        sampleOf({proc(10, "a", 400),
                  proc(20, "newcomer", 300, LabRole::none, testing_support::kFakeStartTime + 7),
                  proc(30, "c", 200)});
    top_model::adopt(st, reused);
    EXPECT_EQ(st.selected->pid, 10);
    EXPECT_EQ(st.selected->startTime, testing_support::kFakeStartTime);

    // A quit row goes at once, with its colour and parent, and the selection takes its place.
    Sample quit =
        sampleOf({proc(10, "a", 400), proc(20, "b", 300), proc(30, "c", 200)}, {1, 10, 20});
    quit.colors[2] = {1, 2, 3};
    State qst;
    top_model::adopt(qst, quit);
    press(qst, quit, Key::of(Code::down));
    top_model::withoutProcess(quit, 20);
    top_model::adopt(qst, quit);
    EXPECT_EQ(names(quit, qst), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(quit.colors[1], (top_model::Rgb{1, 2, 3}));
    EXPECT_EQ(quit.parents, (std::vector<int32_t>{1, 20}));
    EXPECT_EQ(qst.selected->pid, 30);

    // The list shrinks below the selection's place: the last line is selected.
    st.selectedIndex = 5;
    st.selected.reset();
    top_model::adopt(st, first);
    EXPECT_EQ(st.selected->pid, 30);
    // An empty list selects nothing, and keys there do nothing.
    top_model::adopt(st, sampleOf({}));
    EXPECT_FALSE(st.selected);
    const Sample none = sampleOf({});
    EXPECT_EQ(press(st, none, Key::of(U'K')).kind, Effect::Kind::none);
    EXPECT_EQ(st.overlay, top_model::Overlay::none);
}

TEST(TopKeys, MoveFilterAndSearch) {
    std::vector<OrvexProcess> rows;
    rows.push_back(proc(1, "vLLM: Llama", 9000, LabRole::inference));
    rows.push_back(proc(2, "QLoRA fine-tune", 8000, LabRole::training));
    rows.push_back(proc(3, "Claude Code", 700, LabRole::agent));
    rows.push_back(proc(4, "Ollama", 600, LabRole::inference));
    for (int i = 0; i < 8; ++i) rows.push_back(proc(100 + i, "other" + std::to_string(i), 100 - i));
    const Sample s = sampleOf(rows);

    struct Case {
        std::string keys;
        std::vector<std::string> shown;
    } cases[] = {
        {"2", {"QLoRA fine-tune"}},
        {"3", {"vLLM: Llama", "Ollama"}},
        {"4", {"Claude Code"}},
        {"1",
         {"vLLM: Llama", "QLoRA fine-tune", "Claude Code", "Ollama", "other0", "other1", "other2",
          "other3"}},
        {"/llam\r", {"vLLM: Llama", "Ollama"}},  // case folded, Enter keeps it
        {"3/oll\r", {"Ollama"}},                 // search within a filter
    };
    for (const Case& c : cases) {
        State st;
        top_model::adopt(st, s);
        for (char k : c.keys)
            press(st, s, k == '\r' ? Key::of(Code::enter) : Key::of(static_cast<char32_t>(k)));
        EXPECT_EQ(names(s, st), c.shown) << c.keys;
        EXPECT_FALSE(st.editingSearch) << c.keys;
        // The selection is on a shown line.
        ASSERT_TRUE(st.selected) << c.keys;
        EXPECT_EQ(st.selected->pid, top_model::processLines(s, st)[0].process->pid) << c.keys;
    }

    State st;
    top_model::adopt(st, s);
    EXPECT_EQ(names(s, st).size(), 12u);
    // While searching, letters are text, not commands; Backspace and Escape edit it.
    type(st, s, "/q");
    EXPECT_TRUE(st.editingSearch);
    EXPECT_EQ(press(st, s, Key::of(U'q')).kind, Effect::Kind::none);
    EXPECT_EQ(st.search, "qq");
    press(st, s, Key::of(Code::backspace));
    EXPECT_EQ(names(s, st), std::vector<std::string>{"QLoRA fine-tune"});
    press(st, s, Key::of(Code::escape));
    EXPECT_EQ(names(s, st).size(), 12u);

    // Moving: j k arrows, pages, Home and End.
    st.tableRows = 5;
    struct Move {
        Key key;
        int32_t pid;
    } moves[] = {{Key::of(Code::home), 1},       {Key::of(U'j'), 2},
                 {Key::of(Code::down), 3},       {Key::of(U'k'), 2},
                 {Key::of(Code::pageDown), 101}, {Key::of(Code::end), 107},
                 {Key::of(Code::down), 107},     {Key::of(Code::pageUp), 103},
                 {Key::of(Code::home), 1},       {Key::of(Code::up), 1}};
    for (const Move& m : moves) {
        press(st, s, m.key);
        EXPECT_EQ(st.selected->pid, m.pid);
    }
    // Exits and refresh.
    EXPECT_EQ(press(st, s, Key::of(U'q')).kind, Effect::Kind::exit);
    EXPECT_EQ(press(st, s, Key::of(Code::f10)).kind, Effect::Kind::exit);
    EXPECT_EQ(press(st, s, Key::of(U'r')).kind, Effect::Kind::refresh);
    // Tab shows the agents; the selection of each view is its own.
    press(st, s, Key::of(Code::tab));
    EXPECT_EQ(st.view, top_model::View::agents);
    press(st, s, Key::of(Code::tab));
    EXPECT_EQ(st.selected->pid, 1);
}

TEST(TopScreen, AgentsShowTheMenusStateWords) {
    // A unit being stopped says so here as in the menu, rather than still reading "on".
    struct Case {
        bool loaded;
        bool stopping;
        std::optional<int32_t> pid;
        const char* words;
    };
    for (const Case& c :
         {Case{true, false, 412, "on \u00B7 pid 412"},
          Case{true, true, 412, "stopping \u00B7 pid 412"}, Case{true, false, std::nullopt, "on"},
          Case{false, false, std::nullopt, "off"}}) {
        SCOPED_TRACE(c.words);
        Sample s = sampleOf({proc(10, "vllm", 3000)});
        OrvexLaunchAgent unit = menubar_testing::agentRow("vllm.service", c.loaded);
        unit.stopping = c.stopping;
        unit.pid = c.pid;
        s.agents = {unit};
        State st;
        top_model::adopt(st, s);
        press(st, s, Key::of(Code::tab));
        EXPECT_TRUE(anyLineHas(screen(s, st, 120, 20), std::string("  ") + c.words)) << c.words;
    }
}

TEST(TopTree, GroupsAJobUnderItsParentWithItsTotal) {
    // torchrun (pid 10) with two ranks, one of which has a DataLoader worker; another job apart.
    const Sample s =
        sampleOf({proc(11, "rank 0", 5000), proc(12, "rank 1", 4000), proc(30, "vllm", 3000),
                  proc(13, "worker", 500), proc(10, "torchrun", 100)},
                 {10, 10, 1, 11, 1});
    State st;
    top_model::adopt(st, s);
    type(st, s, "t");
    auto lines = top_model::processLines(s, st);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].process->displayName, "torchrun");
    EXPECT_EQ(lines[0].memMB, 9600);
    EXPECT_EQ(lines[0].children, 3);
    EXPECT_EQ(lines[1].process->displayName, "vllm");
    EXPECT_TRUE(anyLineHas(screen(s, st), "\u25B8 torchrun (+3)"));
    EXPECT_TRUE(anyLineHas(screen(s, st), "9.4 GB"));

    // Opened: the ranks below it, the worker below its rank.
    st.selected = {10, testing_support::kFakeStartTime};
    press(st, s, Key::of(Code::right));
    press(st, s, Key::of(U'j'));
    press(st, s, Key::of(U'+'));
    std::vector<std::pair<std::string, int>> shown;
    for (const auto& l : top_model::processLines(s, st))
        shown.emplace_back(l.process->displayName, l.depth);
    EXPECT_EQ(shown,
              (std::vector<std::pair<std::string, int>>{
                  {"torchrun", 0}, {"rank 0", 1}, {"worker", 2}, {"rank 1", 1}, {"vllm", 0}}));
    EXPECT_EQ(top_model::processLines(s, st)[0].memMB, 100);

    // A search for a member keeps its group; closing hides the members again.
    type(st, s, "/work");
    press(st, s, Key::of(Code::enter));
    shown.clear();
    for (const auto& l : top_model::processLines(s, st))
        shown.emplace_back(l.process->displayName, l.depth);
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, int>>{
                         {"torchrun", 0}, {"rank 0", 1}, {"worker", 2}}));

    // Parents that point at each other head themselves instead of vanishing.
    const Sample loop = sampleOf({proc(1, "x", 10), proc(2, "y", 5)}, {2, 1});
    State lst;
    lst.tree = true;
    EXPECT_LE(top_model::processLines(loop, lst).size(), 2u);
}

TEST(TopCommands, ForceQuitAsksAndDefaultsToNo) {
    OrvexProcess worker = proc(812, "worker", 2048, LabRole::training);
    OrvexProcess locked = proc(1, "vmnetd", 512);
    locked.isProtected = true;
    locked.ownerName = "root";
    const Sample s = sampleOf({worker, locked});

    for (Key trigger : {Key::of(U'K'), Key::of(Code::f9)}) {
        for (Key answer :
             {Key::of(Code::enter), Key::of(Code::escape), Key::of(U'n'), Key::of(U'K')}) {
            State st;
            top_model::adopt(st, s);
            EXPECT_EQ(press(st, s, trigger).kind, Effect::Kind::none);
            ASSERT_EQ(st.overlay, top_model::Overlay::confirm);
            EXPECT_EQ(press(st, s, answer).kind, Effect::Kind::none);
            EXPECT_EQ(st.overlay, top_model::Overlay::none);
        }
        State st;
        top_model::adopt(st, s);
        press(st, s, trigger);
        const auto lines = screen(s, st);
        EXPECT_TRUE(anyLineHas(lines, "Force Quit?"));
        EXPECT_TRUE(anyLineHas(lines, "[y] Force Quit    [N] Cancel"));
        const Effect e = press(st, s, Key::of(U'y'));
        ASSERT_EQ(e.kind, Effect::Kind::run);
        EXPECT_EQ(e.command->kind, commands::Kind::forceQuitProcess);
        ASSERT_TRUE(e.command->process());
        EXPECT_EQ(*e.command->process(), worker);  // the record shown, start time and all
    }

    // Quit goes at once, as the menu's does; a protected row is refused without asking.
    State st;
    top_model::adopt(st, s);
    Effect e = press(st, s, Key::of(U'F'));
    ASSERT_EQ(e.kind, Effect::Kind::run);
    EXPECT_EQ(e.command->kind, commands::Kind::quitProcess);
    press(st, s, Key::of(U'j'));
    for (Key k : {Key::of(U'K'), Key::of(U'F'), Key::of(Code::f9)}) {
        EXPECT_EQ(press(st, s, k).kind, Effect::Kind::none);
        EXPECT_EQ(st.overlay, top_model::Overlay::none);
        EXPECT_TRUE(st.statusIsError);
    }
    // Its actions offer no quit at all.
    press(st, s, Key::of(Code::enter));
    ASSERT_EQ(st.overlay, top_model::Overlay::actions);
    for (const auto& a : st.actions) EXPECT_FALSE(a.command) << a.title;
}

// The questions and the details read as the tray's dialogs do, word for word.
TEST(TopCommands, TextsAreTheTraysDialogs) {
    OrvexProcess p = proc(812, "worker", 2048, LabRole::training);
    p.product = "Python";
    p.commandLine = "python train.py --api-key •••";
    OrvexLaunchAgent unit = menubar_testing::agentRow("vllm.service", true);
    unit.manager = AgentManager::systemdUser;
    unit.plistPath = "/etc/systemd/user/vllm.service";
    p.matchedAgents = {unit.label};
    // The parts of its memory, mapped model weights among them: the details list them too.
    MemoryParts parts;
    parts.anonymousMB = 1500;
    parts.fileMB = 500;
    parts.proportionalMB = 1900;
    parts.largestFile = "qwen2.5-7b.safetensors";
    parts.largestFileMB = 480;
    p.memoryParts = parts;

    menubar_testing::Rig rig;
    rig.rows = {p};
    rig.agentRows = {unit};
    rig.start();
    rig.desk.alerts.answers = {1001, 1001, 1001};  // Cancel each time
    rig.controller->perform(rig.inRow("\u2605 worker", "Full details\u2026"));
    rig.controller->perform(
        rig.inRow("\u2605 worker", "Force Quit (" + MemoryFormat::compact(2048) + ")"));
    ASSERT_EQ(rig.alerts().size(), 2u);

    const Sample s = [&] {
        Sample x = sampleOf({p});
        x.agents = {unit};
        return x;
    }();
    State st;
    top_model::adopt(st, s);
    press(st, s, Key::of(U'd'));
    ASSERT_EQ(st.overlay, top_model::Overlay::details);
    const auto [title, text] = top_model::detailsText(p);
    EXPECT_EQ(title, rig.alerts()[0].messageText);
    EXPECT_EQ(text, rig.alerts()[0].informativeText);
    EXPECT_TRUE(anyLineHas(screen(s, st), "python train.py --api-key •••"));
    EXPECT_TRUE(anyLineHas(screen(s, st, 100, 30), "qwen2.5-7b.safetensors"));
    press(st, s, Key::of(Code::escape));

    press(st, s, Key::of(U'K'));
    ASSERT_TRUE(st.confirm);
    EXPECT_EQ(st.confirm->title, rig.alerts()[1].messageText);
    EXPECT_EQ(st.confirm->text, rig.alerts()[1].informativeText);
    EXPECT_EQ(st.confirm->yes, rig.alerts()[1].buttons.at(0));
    press(st, s, Key::of(Code::escape));

    // The unit's stop asks the tray's question; yes stops that unit.
    press(st, s, Key::of(U's'));
    ASSERT_TRUE(st.confirm);
    EXPECT_EQ(st.confirm->title, "Stop vllm.service?");
    const Effect e = press(st, s, Key::of(U'y'));
    ASSERT_EQ(e.kind, Effect::Kind::run);
    EXPECT_EQ(e.command->kind, commands::Kind::stopAgent);
    ASSERT_TRUE(e.command->agent());
    EXPECT_EQ(*e.command->agent(), unit);
    // A process no unit holds has nothing to stop.
    State other;
    const Sample bare = sampleOf({proc(5, "x", 100)});
    top_model::adopt(other, bare);
    press(other, bare, Key::of(U's'));
    EXPECT_EQ(other.overlay, top_model::Overlay::none);
    EXPECT_TRUE(other.statusIsError);
}

// The live commands act on the process shown, never on a later one at its pid, never on another
// user's, and nothing at all under a fixture tree.
TEST(TopCommands, SignalsOnlyTheSameProcessOfTheUser) {
    testing_support::FakeHost host;
    testing_support::FakeProcess mine;
    mine.uid = 501;
    testing_support::FakeProcess theirs;
    theirs.uid = 777;
    host.userNames[777] = "alice";
    testing_support::FakeProcess newcomer;
    newcomer.startTime = testing_support::kFakeStartTime + 5;
    host.processList = {{100, mine}, {200, theirs}, {300, newcomer}};

    top_commands::LiveCommands live(host);
    struct Case {
        top_model::Command command;
        bool ok;
        std::vector<std::pair<int32_t, int>> sent;
    } cases[] = {
        {top_model::Command::forceQuit(proc(100, "p", 100)), true, {{100, SIGKILL}}},
        {top_model::Command::quit(proc(100, "p", 100)), true, {{100, SIGTERM}}},
        // another account's
        {top_model::Command::forceQuit(proc(200, "p", 100)), false, {}},
        // the pid names a newcomer by now: "already gone", nobody signalled
        {top_model::Command::forceQuit(proc(300, "p", 100)), true, {}},
        {top_model::Command::forceQuit(proc(999, "p", 100)), true, {}},  // gone
    };
    for (const Case& c : cases) {
        host.sentSignals.clear();
        const auto outcome = live.run(c.command);
        EXPECT_EQ(outcome.ok, c.ok) << c.command.process()->pid << " " << outcome.message;
        EXPECT_EQ(host.sentSignals, c.sent) << c.command.process()->pid;
    }
    OrvexProcess locked = proc(100, "p", 100);
    locked.isProtected = true;
    host.sentSignals.clear();
    EXPECT_FALSE(live.run(top_model::Command::forceQuit(locked)).ok);
    EXPECT_FALSE(
        top_commands::NoCommands().run(top_model::Command::forceQuit(proc(100, "p", 100))).ok);
    EXPECT_TRUE(host.sentSignals.empty());
}

TEST(TopMouse, AClickSelectsAndASecondOpensTheActions) {
    const Sample s = sampleOf({proc(10, "a", 400), proc(20, "b", 300)});
    State st;
    top_model::adopt(st, s);
    screen(s, st);  // lays the table out
    const int first = st.tableTop;
    press(st, s, {Code::click, 0, first + 1});
    EXPECT_EQ(st.selected->pid, 20);
    EXPECT_EQ(st.overlay, top_model::Overlay::none);
    press(st, s, {Code::click, 0, first + 1});
    EXPECT_EQ(st.overlay, top_model::Overlay::actions);
    press(st, s, Key::of(Code::escape));
    // Below the last line and on the top lines nothing happens.
    press(st, s, {Code::click, 0, first + 5});
    press(st, s, {Code::click, 0, 0});
    EXPECT_EQ(st.selected->pid, 20);
    EXPECT_EQ(st.overlay, top_model::Overlay::none);
}

// Full details says what the figure is in the words of Linux, except under the core rules,
// which keep the first wording.
TEST(TopDetails, TheFigureInTheWordsOfLinuxUnlessTheCoreRules) {
    for (const auto& [linuxWords, note] : {std::pair{true, "(anonymous memory in RAM and swap)"},
                                           std::pair{false, "(Activity Monitor scale)"}}) {
        Sample s = sampleOf({proc(10, "worker", 2048, LabRole::none)});
        s.linuxWords = linuxWords;
        State st;
        top_model::adopt(st, s);
        press(st, s, Key::of(U'd'));
        ASSERT_EQ(st.overlay, top_model::Overlay::details);
        EXPECT_TRUE(anyLineHas(screen(s, st, 100, 30), note)) << note;
    }
}

}  // namespace
