// The report orvex-menu prints, fed a controller on the in-memory machine and desktop: the JSON's
// keys, order and nulls for every kind of item, and the text in both its forms, on a terminal
// (colours) and on a pipe (letters).
#include "app/menu_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "collection/collector.h"
#include "memory/system_memory.h"
#include "support/fake_host.h"

namespace {

using json = nlohmann::ordered_json;  // keeps the keys in the order printed

std::vector<std::string> keysOf(const json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
}

OrvexProcess process(int32_t pid, std::string name, double memMB, LabRole role) {
    OrvexProcess p;
    p.pid = pid;
    p.displayName = std::move(name);
    p.product = "Python";
    p.memMB = memMB;
    p.commandLine = "python train.py --token=<redacted>";
    p.labRole = role;
    p.ownerName = "me";
    return p;
}

OrvexLaunchAgent agent(std::string label, bool loaded, std::optional<int32_t> pid) {
    OrvexLaunchAgent a;
    a.label = std::move(label);
    a.plistPath = "/home/me/Library/LaunchAgents/" + a.label + ".plist";
    a.program = "/usr/local/bin/agent";
    a.loaded = loaded;
    a.keepAlive = true;
    a.pid = pid;
    return a;
}

// One refresh of the rows the test sets, on a machine using 5 of 16 GB, and the menu composed
// from it.
struct Report {
    testing_support::FakeHost host;
    std::vector<OrvexProcess> rows;
    std::vector<OrvexLaunchAgent> agentRows;
    std::shared_ptr<const collection::Sample> sample;
    MenuComposition::Composition menu;

    Report() {
        host.physicalBytes = 16ull << 30;
        host.memory = platform::MemoryFigures{.memFreeKB = 0, .unevictableKB = 5ull << 20};
    }
    void start() {
        collection::Sources sources;
        sources.scanProcesses = [this](platform::Host&, double) { return rows; };
        sources.scanAgents = [this](platform::Host&) { return agentRows; };
        sample = collection::Collector(host, sources).collect();
        menu = MenuComposition::compose(*sample, std::nullopt);
    }
    menu_report::StatusItemText statusItem() const {
        return {MenuComposition::kStatusTitle,
                MenuComposition::statusToolTip(*sample, collection::kRefreshInterval)};
    }
    json model() const {
        const menu_report::StatusItemText shown = statusItem();
        return json::parse(menu_report::modelJson(*sample, menu, &shown));
    }
    std::string text(bool colour) const {
        const menu_report::StatusItemText shown = statusItem();
        std::ostringstream out;
        menu_report::printText(out, menu, &shown, colour);
        return out.str();
    }
};

const json* findTitled(const json& menu, const std::string& title) {
    for (const json& item : menu) {
        if (item["title"] == title) return &item;
        if (item["submenu"].is_array())
            if (const json* inner = findTitled(item["submenu"], title)) return inner;
    }
    return nullptr;
}

const std::vector<std::string> kItemKeys = {"title",  "enabled",     "separator",
                                            "action", "represented", "toolTip",
                                            "swatch", "view",        "submenu"};

TEST(MenuReportJson, KeysOrderAndNullsOfEveryPart) {
    Report r;
    r.rows = {process(4242, "QLoRA fine-tune", 3000, LabRole::training)};
    r.rows[0].matchedAgents = {"com.kvorn.trainer"};
    r.agentRows = {agent("com.kvorn.trainer", true, 4242), agent("com.kvorn.idle", false, {})};
    r.start();
    const json model = r.model();

    EXPECT_EQ(keysOf(model),
              (std::vector<std::string>{"statusItem", "strip", "processes", "agents", "menu"}));
    EXPECT_EQ(model["statusItem"],
              json({{"title", r.statusItem().title}, {"toolTip", r.statusItem().toolTip}}));

    ASSERT_EQ(model["processes"].size(), 1u);
    const json& p = model["processes"][0];
    EXPECT_EQ(keysOf(p),
              (std::vector<std::string>{"pid", "displayName", "product", "memMB", "commandLine",
                                        "labRole", "matchedAgents", "isProtected", "ownerName"}));
    EXPECT_EQ(p["pid"], 4242);
    EXPECT_EQ(p["memMB"], 3000.0);
    EXPECT_EQ(p["labRole"], "training");
    EXPECT_EQ(p["matchedAgents"], json::array({"com.kvorn.trainer"}));
    EXPECT_EQ(p["commandLine"], "python train.py --token=<redacted>");

    ASSERT_EQ(model["agents"].size(), 2u);
    EXPECT_EQ(keysOf(model["agents"][0]), (std::vector<std::string>{"label", "plistPath", "program",
                                                                    "keepAlive", "loaded", "pid"}));
    EXPECT_EQ(model["agents"][0]["pid"], 4242);
    EXPECT_TRUE(model["agents"][1]["pid"].is_null());

    // The strip: its pressure and one block per row, coloured as the row's swatch.
    const json& strip = model["strip"];
    EXPECT_EQ(keysOf(strip), (std::vector<std::string>{"pressure", "segments"}));
    EXPECT_DOUBLE_EQ(strip["pressure"].get<double>(), 5.0 / 16.0);
    ASSERT_EQ(strip["segments"].size(), 1u);
    EXPECT_EQ(keysOf(strip["segments"][0]),
              (std::vector<std::string>{"fraction", "color", "label"}));
    EXPECT_EQ(strip["segments"][0]["label"], "QLoRA fine-tune");
    EXPECT_TRUE(std::regex_match(strip["segments"][0]["color"].get<std::string>(),
                                 std::regex("#[0-9a-f]{6}")))
        << strip["segments"][0]["color"];

    const json& menu = model["menu"];
    for (const json& item : menu) EXPECT_EQ(keysOf(item), kItemKeys) << item.dump();
    EXPECT_EQ(menu[0]["view"], "pressureStrip");
    EXPECT_FALSE(menu[0]["enabled"].get<bool>());
    for (const json& item : menu) {
        if (!item["separator"].get<bool>()) continue;
        EXPECT_EQ(item, json({{"title", nullptr},
                              {"enabled", false},
                              {"separator", true},
                              {"action", nullptr},
                              {"represented", nullptr},
                              {"toolTip", nullptr},
                              {"swatch", nullptr},
                              {"view", nullptr},
                              {"submenu", nullptr}}));
    }

    const json* row = findTitled(menu, "\u2605 QLoRA fine-tune  \u00B7   2.9 GB");
    ASSERT_NE(row, nullptr) << menu.dump(2);
    EXPECT_EQ((*row)["swatch"], strip["segments"][0]["color"]);
    EXPECT_TRUE((*row)["toolTip"].is_string());
    EXPECT_TRUE((*row)["action"].is_null());
    EXPECT_TRUE((*row)["view"].is_null());
    ASSERT_TRUE((*row)["submenu"].is_array());

    // What each command carries, as the front ends hand it to the handlers.
    struct Case {
        std::string title;
        std::string action;
        json represented;
    };
    const std::vector<Case> cases = {
        {"Force Quit (" + MemoryFormat::compact(3000) + ")",
         "forceProcess:",
         {{"kind", "process"}, {"pid", 4242}}},
        {"Full details\u2026", "showDetails:", {{"kind", "process"}, {"pid", 4242}}},
        {"Unload com.kvorn.trainer", "unloadByLabel:", "com.kvorn.trainer"},
        {"Stop / unload", "unloadAgent:", {{"kind", "agent"}, {"label", "com.kvorn.trainer"}}},
        {"Start / load", "loadAgent:", {{"kind", "agent"}, {"label", "com.kvorn.idle"}}},
        {"Refresh now", "refreshNow", nullptr},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.title);
        const json* item = findTitled(menu, tc.title);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ((*item)["action"], tc.action);
        EXPECT_EQ((*item)["represented"], tc.represented);
        EXPECT_TRUE((*item)["enabled"].get<bool>());
        EXPECT_TRUE((*item)["swatch"].is_null());
        EXPECT_TRUE((*item)["toolTip"].is_null());
        EXPECT_TRUE((*item)["submenu"].is_null());
    }
}

// Names come from other programs and may not be UTF-8: the report replaces the bad bytes
// instead of failing, and a missing status item reads as empty texts.
TEST(MenuReportJson, BadBytesAreReplacedAndNoStatusItemIsEmpty) {
    Report r;
    r.rows = {process(7, "bad\xff\xfename", 600, LabRole::none)};
    r.start();
    const std::string text = menu_report::modelJson(*r.sample, r.menu, nullptr);
    const json model = json::parse(text);
    EXPECT_EQ(model["processes"][0]["displayName"], "bad\uFFFD\uFFFDname");
    EXPECT_EQ(model["statusItem"], json({{"title", ""}, {"toolTip", ""}}));
    EXPECT_FALSE(text.ends_with("\n"));
}

// The three components in an ANSI foreground code, in the order they appear.
std::vector<std::string> foregrounds(const std::string& text) {
    std::vector<std::string> out;
    static const std::regex code("\x1b\\[38;2;([0-9]+);([0-9]+);([0-9]+)m");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), code);
         it != std::sregex_iterator(); ++it) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", std::stoi((*it)[1]), std::stoi((*it)[2]),
                      std::stoi((*it)[3]));
        out.push_back(hex);
    }
    return out;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// On a terminal the blocks and swatches are drawn in the colours the JSON gives them; on a pipe
// the same layout is letters and "#rrggbb". Either way the bar is 60 cells wide.
TEST(MenuReportText, BarLegendAndRowsInBothForms) {
    Report r;
    r.rows = {process(1, "big job", 4096, LabRole::training),
              process(2, "server", 1024, LabRole::inference)};
    r.start();
    const json model = r.model();
    const std::string blockA = model["strip"]["segments"][0]["color"];
    const std::string blockB = model["strip"]["segments"][1]["color"];
    ASSERT_NE(blockA, blockB);

    const std::string plain = r.text(false);
    const std::string first = plain.substr(0, plain.find('\n'));
    // 4 GB and 1 GB of 16: a quarter and a sixteenth of the 60 cells.
    EXPECT_EQ(first, "[" + std::string(15, 'A') + std::string(4, 'B') + std::string(41, '.') +
                         "]  pressure  31.2%")
        << first;
    EXPECT_NE(plain.find("\n  A  25.0%  big job\n  B   6.2%  server\n"), std::string::npos)
        << plain;
    EXPECT_NE(plain.find("\n" + blockA + " \u2605 big job  \u00B7   4.0 GB  \u25b8\n"),
              std::string::npos)
        << plain;
    EXPECT_NE(plain.find("\n(disabled) \u2014 Model servers \u2014\n"), std::string::npos);
    EXPECT_NE(plain.find("\n  Quit  [quitProcess:]\n"), std::string::npos);
    EXPECT_NE(plain.find("\n  (disabled) 4.00 GB \u00B7 pid 1\n"), std::string::npos) << plain;
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    // The status item's title, then its tooltip's lines indented under it.
    EXPECT_NE(
        plain.find("\n\nOrvex\u00B2\n  Orvex\n  Largest: 4.00 GB \u2014 big job\n  K-VORN\n\n"),
        std::string::npos)
        << plain;

    const std::string coloured = r.text(true);
    const std::string bar = coloured.substr(0, coloured.find('\n'));
    EXPECT_EQ(count(bar, "\u2588"), 19u) << bar;
    EXPECT_EQ(count(bar, "\u2591"), 41u) << bar;
    // Bar blocks, then legend swatches, then the row swatches of the menu: every code in the
    // colour the JSON gives the same block or row.
    std::vector<std::string> expected = {blockA, blockB, blockA, blockB};
    for (const json& item : model["menu"])
        if (item["swatch"].is_string()) expected.push_back(item["swatch"]);
    EXPECT_EQ(foregrounds(coloured), expected);
    EXPECT_NE(coloured.find("\n\x1b[2m\u2014 Model servers \u2014\x1b[0m\n"), std::string::npos);
}

}  // namespace
