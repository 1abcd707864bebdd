#include "menu/menu_composition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controller_rig.h"
#include "memory/process_color.h"
#include "menu_rows.h"

namespace {

using menubar_testing::agentRow;
using menubar_testing::row;

// The menu composed from the rows the test sets, on a machine using 5.0 of its 16 GB.
struct Composed {
    std::vector<OrvexProcess> rows;
    std::vector<OrvexLaunchAgent> agentRows;
    std::shared_ptr<const collection::Sample> sample;
    MenuComposition::Composition result;
    platform::Menu built;

    void start() {
        const MemorySnapshot memory{5.0, 16.0, 11.0};
        sample = collection::makeSample({rows, agentRows, {}, memory});
        result = MenuComposition::compose(*sample, std::nullopt);
        built.removeAllItems();
        for (const platform::MenuItem& item : result.items) built.addItem(item);
    }
    const platform::Menu& menu() const { return built; }
    std::vector<std::string> rootTitles() const {
        std::vector<std::string> out;
        for (const auto& item : built.items()) out.push_back(item.title);
        return out;
    }
};

struct Shape {
    std::string title;
    bool enabled;
    bool separator;
    std::string action;
    bool operator==(const Shape&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shape& s) {
    return os << "{\"" << s.title << "\", " << s.enabled << ", " << s.separator << ", \""
              << s.action << "\"}";
}

std::vector<Shape> shapes(const platform::Menu& menu) {
    std::vector<Shape> out;
    for (const auto& item : menu.items())
        out.push_back({item.title, item.enabled, item.separator, item.action});
    return out;
}

const std::vector<Shape> kTail = {
    {"", false, true, ""},
    {"Refresh now", true, false, "refreshNow"},
    {"Open Activity Monitor", true, false, "openAM"},
    {"About Orvex", true, false, "about"},
    {"Developed by K-VORN", false, false, ""},
    {"", false, true, ""},
    {"Quit Orvex", true, false, "quitApp"},
};

// The root rows that follow a heading, up to the next separator.
std::vector<std::string> rowsUnder(const Composed& rig, const std::string& heading) {
    std::vector<std::string> out;
    const auto& items = rig.menu().items();
    bool inside = false;
    for (const auto& item : items) {
        if (inside && item.separator) break;
        if (inside) out.push_back(item.title);
        if (item.title == heading) inside = true;
    }
    return out;
}

std::string gb(double mb) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", mb / 1024.0);
    return buf;
}

TEST(MenuComposition, EmptyListGivesTheWholeEmptyMenu) {
    Composed rig;
    rig.start();
    std::vector<Shape> expected = {
        {"", false, false, ""},
        {"System   5.0 / 16 GB used", false, false, ""},
        {"Training / fine-tunes  none", false, false, ""},
        {"Model servers  none", false, false, ""},
        {"", false, true, ""},
        {"\u2014 Top RAM (colors match graph) \u2014", false, false, ""},
        {"  (nothing above threshold)", false, false, ""},
    };
    expected.insert(expected.end(), kTail.begin(), kTail.end());
    EXPECT_EQ(shapes(rig.menu()), expected);

    const platform::MenuItem& strip = rig.menu().items().front();
    auto view = std::dynamic_pointer_cast<MemoryPressureView>(strip.view);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view, rig.result.pressureView);
    EXPECT_EQ(view->frame, (platform::Rect{0, 0, 304, 40}));
    EXPECT_EQ(view->autoresizingMask, 2);
    EXPECT_TRUE(view->segments.empty());
    EXPECT_DOUBLE_EQ(view->pressure, 5.0 / 16.0);
    for (const auto& item : rig.menu().items()) {
        EXPECT_FALSE(item.represented.has_value()) << item.title;
        EXPECT_EQ(item.submenu, nullptr) << item.title;
    }
}

TEST(MenuComposition, AutoStartSectionSitsBeforeTheTailAndStopsAtSix) {
    Composed rig;
    for (int i = 0; i < 7; ++i)
        rig.agentRows.push_back(agentRow("com.kvorn.agent" + std::to_string(i), true));
    rig.agentRows.insert(rig.agentRows.begin() + 2, agentRow("com.kvorn.idle", false, false));
    rig.start();

    EXPECT_EQ(
        rowsUnder(rig, "\u2014 Auto-start agents \u2014"),
        (std::vector<std::string>{"com.kvorn.agent0  \u00B7  on", "com.kvorn.agent1  \u00B7  on",
                                  "com.kvorn.agent2  \u00B7  on", "com.kvorn.agent3  \u00B7  on",
                                  "com.kvorn.agent4  \u00B7  on", "com.kvorn.agent5  \u00B7  on"}));
    const auto titles = rig.rootTitles();
    // The section comes right after the top section and before the tail.
    const std::size_t n = titles.size();
    EXPECT_EQ(titles[n - 8], "com.kvorn.agent5  \u00B7  on");
    EXPECT_EQ(titles[7], "");  // separator after "  (nothing above threshold)"
    EXPECT_EQ(titles[8], "\u2014 Auto-start agents \u2014");
}

TEST(MenuComposition, LargestLineThresholdAndNameCut) {
    const std::string n34 = "\u00E9" + std::string(33, 'a');  // 34 characters, 35 bytes
    const std::string n35 = n34 + "b";
    struct Case {
        double memMB;
        std::string name;
        std::optional<std::string> line;
    };
    const std::vector<Case> cases = {
        {99.9, "tiny", std::nullopt},
        {100.0, "edge", "Largest   100 MB  edge"},
        {2048, n34, "Largest   2.0 GB  " + n34},
        {2048, n35, "Largest   2.0 GB  " + n34.substr(0, 33) + "\u2026"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Composed rig;
        rig.rows = {row(5, tc.name, tc.memMB)};
        rig.start();
        const auto titles = rig.rootTitles();
        ASSERT_GE(titles.size(), 3u);
        EXPECT_EQ(titles[2], tc.line.value_or("Training / fine-tunes  none"));
    }
}

TEST(MenuComposition, GroupSummariesCountAndSumWholeGroupsWhileSectionsStopAtTwelve) {
    Composed rig;
    double trainingMB = 0;
    // Thirteen training jobs in ascending memory: the list order is not the memory order.
    for (int i = 0; i < 13; ++i) {
        const double mb = 1000 + 100 * i + 0.4;
        trainingMB += mb;
        rig.rows.push_back(row(100 + i, "job" + std::to_string(i), mb, LabRole::training));
    }
    rig.rows.push_back(row(200, "server-a", 3000, LabRole::inference));
    rig.rows.push_back(row(201, "server-b", 5000, LabRole::inference));
    rig.rows.push_back(row(300, "helper", 60, LabRole::agent));
    for (OrvexProcess& p : rig.rows) p.startTime = 7000 + p.pid;
    rig.start();

    const auto titles = rig.rootTitles();
    EXPECT_EQ(titles[3], "Training / fine-tunes  13  \u00B7  " + gb(trainingMB) + " GB");
    EXPECT_EQ(titles[4], "Model servers  2  \u00B7  7.8 GB");

    const auto training = rowsUnder(rig, "\u2014 Training & fine-tunes (LoRA, SFT, \u2026) \u2014");
    ASSERT_EQ(training.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(training[i].rfind("\u2605 job" + std::to_string(12 - i) + "  ", 0), 0u)
            << training[i];

    // A model server among the largest is listed in both places.
    const auto top = rowsUnder(rig, "\u2014 Top RAM (colors match graph) \u2014");
    ASSERT_EQ(top.size(), 8u);
    EXPECT_EQ(top[0], "\u2605 server-b  \u00B7   4.9 GB");
    EXPECT_EQ(rowsUnder(rig, "\u2014 Model servers \u2014"),
              (std::vector<std::string>{"\u2605 server-b  \u00B7   4.9 GB",
                                        "\u2605 server-a  \u00B7   2.9 GB"}));
    EXPECT_EQ(rowsUnder(rig, "\u2014 Agents & tools \u2014"),
              (std::vector<std::string>{"\u2605 helper  \u00B7    60 MB"}));

    // Every Quit and Force Quit on screen carries the record of its own row, start time
    // included, so a command acts on the process the row was built from.
    std::set<int32_t> commanded;
    for (const platform::MenuItem& rowItem : rig.menu().items()) {
        if (!rowItem.submenu) continue;
        for (const platform::MenuItem& command : rowItem.submenu->items()) {
            if (command.action != "quitProcess:" && command.action != "forceProcess:") continue;
            const auto* p = std::any_cast<OrvexProcess>(&command.represented);
            ASSERT_NE(p, nullptr) << rowItem.title;
            EXPECT_EQ(p->startTime, std::optional<uint64_t>(7000 + p->pid)) << rowItem.title;
            EXPECT_NE(rowItem.title.find(p->displayName), std::string::npos) << rowItem.title;
            commanded.insert(p->pid);
        }
    }
    std::set<int32_t> shown = {200, 201, 300};
    for (int i = 1; i < 13; ++i) shown.insert(100 + i);
    EXPECT_EQ(commanded, shown);
}

TEST(MenuComposition, NineProcessesGiveEightTopRowsAndSixStripBlocks) {
    Composed rig;
    // Listed smallest first, with two of equal size to show the stable order.
    const std::vector<std::pair<std::string, double>> namedSizes = {
        {"p0", 200}, {"p1", 300}, {"p2", 400}, {"tieA", 900}, {"tieB", 900},
        {"p5", 600}, {"p6", 700}, {"p7", 800}, {"p8", 1000}};
    int pid = 1;
    for (const auto& [name, mb] : namedSizes) rig.rows.push_back(row(pid++, name, mb));
    rig.start();

    std::vector<std::string> names;
    for (const auto& title : rowsUnder(rig, "\u2014 Top RAM (colors match graph) \u2014"))
        names.push_back(title.substr(0, title.find("  ")));
    EXPECT_EQ(names,
              (std::vector<std::string>{"p8", "tieA", "tieB", "p7", "p6", "p5", "p2", "p1"}));

    auto view = rig.result.pressureView;
    ASSERT_NE(view, nullptr);
    std::vector<std::string> blocks;
    for (const auto& s : view->segments) blocks.push_back(s.label);
    EXPECT_EQ(blocks, (std::vector<std::string>{"p8", "tieA", "tieB", "p7", "p6", "p5"}));

    // Each block has the colour of the swatch on the same process's row.
    const auto& items = rig.menu().items();
    for (const auto& segment : view->segments) {
        auto it = std::find_if(items.begin(), items.end(), [&](const platform::MenuItem& i) {
            return i.title.rfind(segment.label + "  ", 0) == 0;
        });
        ASSERT_NE(it, items.end());
        ASSERT_TRUE(it->swatch.has_value());
        ASSERT_NE(segment.color, nullptr);
        EXPECT_EQ(*it->swatch, *segment.color) << segment.label;
    }
}

TEST(MenuComposition, EveryRebuildReplacesTheStripView) {
    menubar_testing::Rig rig;
    rig.rows = {row(1, "a", 4096)};
    rig.start();
    std::weak_ptr<MemoryPressureView> first = rig.controller->pressureView();
    rig.controller->rebuildMenu();
    // The old view went with its item; the controller points at the new one.
    EXPECT_TRUE(first.expired());
    // The controller's view is the one its menu shows.
    EXPECT_EQ(std::dynamic_pointer_cast<MemoryPressureView>(rig.menu().items().front().view),
              rig.controller->pressureView());
    ASSERT_NE(rig.controller->pressureView(), nullptr);
    EXPECT_EQ(rig.controller->pressureView()->segments.size(), 1u);
    const auto titles = rig.rootTitles();
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Quit Orvex"), 1);
}

// The strip as a text row for panels that show text only: eight cells rounded to the nearest,
// the percentage and the memory figures; no figures when the total is not known.
TEST(MenuComposition, StripTextRow) {
    struct Case {
        double usedGB, totalGB;
        const char* text;
    };
    const char* full = "\u25AE";
    const char* empty = "\u25AF";
    auto cells = [&](int filled) {
        std::string out;
        for (int i = 0; i < 8; ++i) out += i < filled ? full : empty;
        return out;
    };
    const std::vector<std::pair<Case, std::string>> cases = {
        {{14.9, 24.0, ""}, cells(5) + "  62 %  \u00B7  14.9 / 24 GB"},
        {{0.0, 16.0, ""}, cells(0) + "  0 %  \u00B7  0.0 / 16 GB"},
        {{16.0, 16.0, ""}, cells(8) + "  100 %  \u00B7  16.0 / 16 GB"},
        // Swap counted in can take "used" past the total: the cells stop at full.
        {{20.0, 16.0, ""}, cells(8) + "  100 %  \u00B7  20.0 / 16 GB"},
        {{5.0, 0.0, ""}, cells(0)},
        {{5.0, std::nan(""), ""}, cells(0)},
    };
    for (const auto& [c, expected] : cases) {
        const MemorySnapshot memory{c.usedGB, c.totalGB, 0.0};
        EXPECT_EQ(MenuComposition::stripText(memory), expected) << c.usedGB << " / " << c.totalGB;
    }
    // The composed strip row carries it.
    Composed composed;
    composed.start();
    EXPECT_EQ(composed.result.items.front().viewText, cells(3) + "  31 %  \u00B7  5.0 / 16 GB");
}

// The tray's short figure: the status bar's percentage and text, the percentage whole and
// inside 0 to 100 whatever the pressure.
TEST(MenuComposition, StatusLabel) {
    const struct {
        double pressure;
        int percent;
    } cases[] = {{0.0, 0},   {0.624, 62}, {0.625, 63},      {1.0, 100},
                 {1.4, 100}, {-0.2, 0},   {std::nan(""), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(MenuComposition::barPercentage(c.pressure), c.percent) << c.pressure;
    EXPECT_EQ(MenuComposition::barText(MemorySnapshot{21.64, 24.0, 0.0}), "21.6 / 24 GB");
    Composed composed;
    composed.start();
    EXPECT_EQ(MenuComposition::statusLabel(*composed.sample),
              std::to_string(MenuComposition::barPercentage(composed.sample->pressure)) +
                  " %  \u00B7  5.0 / 16 GB");
    EXPECT_EQ(MenuComposition::barPercentage(composed.sample->pressure), 31);
}

}  // namespace
