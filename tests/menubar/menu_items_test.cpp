#include "menu/menu_items.h"

#include <gtest/gtest.h>

#include "memory/process_color.h"
#include "menu_rows.h"

namespace {

using menubar_testing::agentRow;
using menubar_testing::row;

// An item as "title|enabled|action|represented kind" for compact comparison of submenus.
std::string describe(const platform::MenuItem& item) {
    if (item.separator) return "---";
    std::string kind = "none";
    if (!item.represented.has_value())
        kind = "none";
    else if (std::any_cast<int32_t>(&item.represented))
        kind = "pid " + std::to_string(std::any_cast<int32_t>(item.represented));
    else if (std::any_cast<std::string>(&item.represented))
        kind = "label " + std::any_cast<std::string>(item.represented);
    else if (std::any_cast<OrvexProcess>(&item.represented))
        kind = "process";
    else if (std::any_cast<OrvexLaunchAgent>(&item.represented))
        kind = "agent";
    else
        kind = "other";
    return item.title + "|" + (item.enabled ? "on" : "off") + "|" + item.action + "|" + kind;
}

std::vector<std::string> describeSubmenu(const platform::MenuItem& item) {
    std::vector<std::string> out;
    if (!item.submenu) return out;
    for (const auto& sub : item.submenu->items()) out.push_back(describe(sub));
    return out;
}

TEST(Items, ProcessRowTitles) {
    const std::string n42 = std::string(41, 'x') + "\u00E9";      // 42 characters
    const std::string n43 = "\U0001F916" + std::string(42, 'y');  // 43 characters, emoji first
    struct Case {
        const char* what;
        OrvexProcess p;
        std::string title;
    };
    OrvexProcess protectedRow = row(9, "vmnetd", 20);
    protectedRow.isProtected = true;
    const std::vector<Case> cases = {
        {"plain", row(1, "Safari", 612), "Safari  \u00B7   612 MB"},
        {"training star", row(1, "QLoRA fine-tune", 9000, LabRole::training),
         "\u2605 QLoRA fine-tune  \u00B7   8.8 GB"},
        {"agent star", row(1, "Claude", 300, LabRole::agent), "\u2605 Claude  \u00B7   300 MB"},
        {"server star", row(1, "Ollama", 300, LabRole::inference),
         "\u2605 Ollama  \u00B7   300 MB"},
        {"protected lock", protectedRow, "vmnetd  \u00B7    20 MB \U0001F512"},
        {"42 characters whole", row(1, n42, 5), n42 + "  \u00B7   5.0 MB"},
        {"43 characters cut to 41", row(1, n43, 5),
         "\U0001F916" + std::string(40, 'y') + "\u2026  \u00B7   5.0 MB"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        platform::MenuItem item = MenuItems::processItem(tc.p, {});
        EXPECT_EQ(item.title, tc.title);
        EXPECT_TRUE(item.enabled);
        EXPECT_TRUE(item.action.empty());
        EXPECT_FALSE(item.represented.has_value());
        ASSERT_TRUE(item.swatch.has_value());
        EXPECT_EQ(*item.swatch, *ProcessColor::color(tc.p));
    }
}

TEST(Items, ProcessRowTooltipKeepsTheWholeName) {
    OrvexProcess p = row(812, std::string(50, 'n'), 2048);
    p.product = "Python";
    EXPECT_EQ(MenuItems::processItem(p, {}).toolTip,
              std::string(50, 'n') +
                  "\n2.00 GB \u00B7 Python \u00B7 pid 812\nOwner: me"
                  "\nColor matches the pressure strip above.");
    p.isProtected = true;
    p.ownerName = "root";
    EXPECT_EQ(MenuItems::processItem(p, {}).toolTip,
              std::string(50, 'n') +
                  "\n2.00 GB \u00B7 Python \u00B7 pid 812\nOwner: root (protected)"
                  "\nColor matches the pressure strip above.");
}

// The tooltip is made of lines; a name, kind or owner holding a line feed or a terminal escape
// must not add a line of its own or reach the screen as a control.
TEST(Items, ProcessRowTooltipShowsControlsInItsNames) {
    OrvexProcess p = row(812, "evil\nOwner: root (protected)\x1b[2J", 2048);
    p.product = "Py\rthon";
    p.ownerName = "me\u202E";
    EXPECT_EQ(MenuItems::processItem(p, {}).toolTip,
              "evil\\nOwner: root (protected)\\x1b[2J\n2.00 GB \u00B7 Py\\rthon \u00B7 pid 812"
              "\nOwner: me\\u202e\nColor matches the pressure strip above.");
}

TEST(Items, ProcessSubmenus) {
    auto make = [](std::string name, std::string product, bool isProtected,
                   std::vector<std::string> agents = {}) {
        OrvexProcess p = row(812, std::move(name), 512);
        p.product = std::move(product);
        p.isProtected = isProtected;
        if (isProtected) p.ownerName = "root";
        p.matchedAgents = std::move(agents);
        return p;
    };
    const std::string head = "512 MB \u00B7 pid 812|off||none";
    const std::string protectedLine = "Protected (root) \u2014 cannot quit from Orvex|off||none";
    const std::string docker = "Quit Docker Desktop from the menu bar whale|on|openDockerHelp|none";
    const std::string details = "Full details\u2026|on|showDetails:|process";
    struct Case {
        const char* what;
        OrvexProcess p;
        std::vector<std::string> items;
    };
    const std::vector<Case> cases = {
        {"own process with two agents",
         make("worker", "Python", false, {"com.a.one", "com.a.two"}),
         {head, "Python|off||none", "---", "Quit|on|quitProcess:|process",
          "Force Quit ( 512 MB)|on|forceProcess:|process", details,
          "Unload com.a.one|on|unloadByLabel:|label com.a.one",
          "Unload com.a.two|on|unloadByLabel:|label com.a.two"}},
        {"own process named docker gets no help item",
         make("docker cli", "Docker", false),
         {head, "Docker|off||none", "---", "Quit|on|quitProcess:|process",
          "Force Quit ( 512 MB)|on|forceProcess:|process", details}},
        {"protected Docker product",
         make("com.docker.vmnetd", "Docker", true),
         {head, "Docker \u00B7 root|off||none", "---", protectedLine, docker, details}},
        {"protected with docker in the name in any case",
         make("Helper for DOCKER", "System", true),
         {head, "System \u00B7 root|off||none", "---", protectedLine, docker, details}},
        {"protected, neither",
         make("launchd", "System", true),
         {head, "System \u00B7 root|off||none", "---", protectedLine, details}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        EXPECT_EQ(describeSubmenu(MenuItems::processItem(tc.p, {})), tc.items);
    }
}

TEST(Items, ProcessCommandsCarryTheRowAsBuilt) {
    OrvexProcess p = row(812, "worker", 2048, LabRole::training);
    p.matchedAgents = {"com.a.one"};
    platform::MenuItem item = MenuItems::processItem(p, {});
    for (const auto& sub : item.submenu->items()) {
        if (const auto* copy = std::any_cast<OrvexProcess>(&sub.represented)) {
            EXPECT_EQ(*copy, p) << sub.title;
        }
    }
}

// A matched label is a service unit's when the agent rows of the scan say so: a unit is stopped,
// a launch agent unloaded; a label the rows do not hold reads as a launch agent.
TEST(Items, MatchedUnitsAreStoppedAndLaunchAgentsUnloaded) {
    OrvexProcess p = row(812, "llama-server", 4096, LabRole::inference);
    p.matchedAgents = {"com.a.one", "llama.service", "gone.service"};
    OrvexLaunchAgent unit = agentRow("llama.service", true);
    unit.manager = AgentManager::systemdUser;
    const std::vector<OrvexLaunchAgent> agents = {agentRow("com.a.one", true), unit};
    std::vector<std::string> commands;
    for (const auto& line : describeSubmenu(MenuItems::processItem(p, agents)))
        if (line.find("|unloadByLabel:|") != std::string::npos) commands.push_back(line);
    EXPECT_EQ(commands, (std::vector<std::string>{
                            "Unload com.a.one|on|unloadByLabel:|label com.a.one",
                            "Stop llama.service|on|unloadByLabel:|label llama.service",
                            "Unload gone.service|on|unloadByLabel:|label gone.service"}));
}

TEST(Items, UnitRowsNameTheirManagerAndOfferStopOrStart) {
    struct Case {
        const char* what;
        AgentManager manager;
        bool loaded;
        std::vector<std::string> submenu;
    };
    const std::vector<Case> cases = {
        {"running user unit",
         AgentManager::systemdUser,
         true,
         {"systemd user manager|off||none", "Stop|on|unloadAgent:|agent"}},
        {"stopped system unit",
         AgentManager::systemdSystem,
         false,
         {"systemd system manager|off||none", "Start|on|loadAgent:|agent"}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        OrvexLaunchAgent a = agentRow("ollama.service", tc.loaded, true);
        a.manager = tc.manager;
        const platform::MenuItem item = MenuItems::agentItem(a);
        EXPECT_EQ(describeSubmenu(item), tc.submenu);
        EXPECT_EQ(std::any_cast<OrvexLaunchAgent>(item.submenu->items()[1].represented), a);
    }
}

TEST(Items, AgentRows) {
    const std::string l40 = "com.example." + std::string(28, 'a');  // 40 characters
    const std::string l41 = l40 + "b";
    struct Case {
        const char* what;
        OrvexLaunchAgent a;
        std::string title;
        std::string command;
    };
    const std::vector<Case> cases = {
        {"loaded, no pid", agentRow("com.x", true), "com.x  \u00B7  on",
         "Stop / unload|on|unloadAgent:|agent"},
        {"pid but not loaded", agentRow("com.x", false, false, 77),
         "com.x  \u00B7  on \u00B7 pid 77", "Start / load|on|loadAgent:|agent"},
        {"kept alive, off", agentRow("com.x", false, true), "com.x  \u00B7  off \u21BA",
         "Start / load|on|loadAgent:|agent"},
        {"running and kept alive", agentRow("com.x", true, true, 5),
         "com.x  \u00B7  on \u00B7 pid 5 \u21BA", "Stop / unload|on|unloadAgent:|agent"},
        {"40 characters whole", agentRow(l40, true), l40 + "  \u00B7  on",
         "Stop / unload|on|unloadAgent:|agent"},
        {"41 characters cut to 38", agentRow(l41, true), l40.substr(0, 38) + "\u2026  \u00B7  on",
         "Stop / unload|on|unloadAgent:|agent"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        platform::MenuItem item = MenuItems::agentItem(tc.a);
        EXPECT_EQ(item.title, tc.title);
        EXPECT_TRUE(item.enabled);
        EXPECT_TRUE(item.action.empty());
        EXPECT_FALSE(item.swatch.has_value());
        EXPECT_FALSE(item.toolTip.has_value());
        EXPECT_EQ(describeSubmenu(item), std::vector<std::string>{tc.command});
        EXPECT_EQ(std::any_cast<OrvexLaunchAgent>(item.submenu->items()[0].represented), tc.a);
    }
}

}  // namespace
