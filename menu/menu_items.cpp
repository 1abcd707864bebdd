// The rows of the menu: one per process and one per launch agent, each with its submenu of
// details and commands. Items carry copies of the records, taken at this rebuild.
#include "menu/menu_items.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "commands/agent_control.h"
#include "commands/command.h"
#include "memory/process_color.h"
#include "memory/system_memory.h"
#include "menu/gpu_format.h"
#include "platform/text.h"

platform::MenuItem MenuItems::processItem(const OrvexProcess& p,
                                          const std::vector<OrvexLaunchAgent>& agents) {
    const std::string pid = std::to_string(p.pid);
    const std::string compact = MemoryFormat::compact(p.memMB);
    // With GPU memory, the amounts say what GPUs add to RAM or hold beside it; with a large
    // mapped model file, both its own memory and the mapped part in GB, side by side.
    std::string amount = GpuFormat::compactAmount(p);
    if (const std::string mapped = MenuItems::mappedSuffix(p); !mapped.empty())
        amount = platform::text::formatted("%.1f GB", p.memMB / 1024.0) + mapped +
                 amount.substr(MemoryFormat::compact(p.memMB).size());
    const std::string detailed = GpuFormat::detailAmount(p);

    platform::MenuItem item;
    item.title = std::string(p.labRole != LabRole::none ? "\u2605 " : "") +
                 platform::text::truncated(p.displayName, 42, 41) + "  \u00B7  " + amount +
                 (p.isProtected ? " \U0001F512" : "");
    if (platform::ColorRef color = ProcessColor::color(p)) item.swatch = *color;
    // The names come from the process and its owner's record: a line feed in one must not start a
    // line of its own in the tooltip.
    using platform::text::visibleControls;
    item.toolTip =
        visibleControls(p.displayName) + "\n" + detailed + " \u00B7 " + visibleControls(p.product) +
        " \u00B7 pid " + pid + "\nOwner: " + visibleControls(p.ownerName) +
        (p.isProtected ? " (protected)" : "") + "\nColor matches the pressure strip above.";

    auto sub = std::make_shared<platform::Menu>();
    sub->addItem(platform::MenuItem::disabled(detailed + " \u00B7 pid " + pid));
    sub->addItem(
        platform::MenuItem::disabled(p.product + (p.isProtected ? " \u00B7 " + p.ownerName : "")));
    for (const std::string& line : MenuItems::memoryBreakdown(p))
        sub->addItem(platform::MenuItem::disabled(line));
    sub->addItem(platform::MenuItem::separatorItem());
    if (p.isProtected) {
        sub->addItem(platform::MenuItem::disabled("Protected (" + p.ownerName +
                                                  ") \u2014 cannot quit from Orvex"));
        if (p.product == "Docker" ||
            platform::text::contains(platform::text::lower(p.displayName), "docker"))
            sub->addItem(
                commands::menuItem("Quit Docker Desktop from the menu bar whale",
                                   commands::Command::plain(commands::Kind::openDockerHelp)));
    } else {
        sub->addItem(commands::menuItem("Quit", commands::Command::quit(p)));
        sub->addItem(
            commands::menuItem("Force Quit (" + compact + ")", commands::Command::forceQuit(p)));
    }
    sub->addItem(commands::menuItem("Full details\u2026", commands::Command::details(p)));
    for (const std::string& label : p.matchedAgents) {
        // A unit is stopped, not unloaded: its manager keeps it loaded. A label no unit has reads
        // as a launch agent's.
        const auto agent =
            std::find_if(agents.begin(), agents.end(), [&](const OrvexLaunchAgent& a) {
                return a.label == label && a.manager != AgentManager::launchd;
            });
        const commands::AgentControl& control =
            commands::controlOf(agent != agents.end() ? agent->manager : AgentManager::launchd);
        sub->addItem(commands::menuItem(control.stopLabelPrefix() + label,
                                        commands::Command::stopByLabel(label)));
    }
    item.submenu = std::move(sub);
    return item;
}

std::string MenuItems::agentStatus(const OrvexLaunchAgent& a) {
    const std::string state = a.stopping ? "stopping" : "on";
    return a.pid ? state + " \u00B7 pid " + std::to_string(*a.pid)
                 : (a.loaded ? state : std::string("off"));
}

platform::MenuItem MenuItems::agentItem(const OrvexLaunchAgent& a) {
    const std::string status = agentStatus(a);

    platform::MenuItem item;
    item.title = platform::text::truncated(a.label, 40, 38) + "  \u00B7  " + status +
                 (a.keepAlive ? " \u21BA" : "");

    auto sub = std::make_shared<platform::Menu>();
    const commands::AgentControl& control = commands::controlOf(a);
    if (const std::string manager = control.managerName(); !manager.empty())
        sub->addItem(platform::MenuItem::disabled(manager));
    if (a.loaded)
        sub->addItem(commands::menuItem(control.stopTitle(), commands::Command::stop(a)));
    else
        sub->addItem(commands::menuItem(control.startTitle(), commands::Command::start(a)));
    item.submenu = std::move(sub);
    return item;
}

std::string MenuItems::mappedSuffix(const OrvexProcess& p) {
    if (!p.memoryParts || p.memoryParts->largestFile.empty()) return {};
    return platform::text::formatted(" + %.1f GB mapped", p.memoryParts->fileMB / 1024.0);
}

std::vector<std::string> MenuItems::memoryBreakdown(const OrvexProcess& p) {
    if (!p.memoryParts || !p.memoryParts->proportionalMB) return {};
    const MemoryParts& parts = *p.memoryParts;
    using MemoryFormat::detail;
    std::vector<std::string> lines;
    lines.push_back("Anonymous " + detail(parts.anonymousMB) + " \u00B7 Swap " +
                    detail(parts.swapMB));
    lines.push_back("Mapped files " + detail(parts.fileMB) + " \u00B7 Shared memory " +
                    detail(parts.sharedMB));
    if (!parts.largestFile.empty())
        lines.push_back(
            "Largest file " +
            platform::text::visibleControls(platform::text::truncated(parts.largestFile, 40, 38)) +
            " " + detail(parts.largestFileMB));
    std::string proportional = "Proportional (PSS) " + detail(*parts.proportionalMB);
    if (p.gpuMemMB > 0) proportional += " \u00B7 GPU " + detail(p.gpuMemMB);
    lines.push_back(proportional);
    return lines;
}

std::string MenuItems::openMonitorTitle(bool linuxWords) {
    return linuxWords ? "Open System Monitor" : "Open Activity Monitor";
}

std::string MenuItems::memoryFigureNote(bool linuxWords) {
    // The figure is the row's own memory: its anonymous pages in RAM and in swap.
    return linuxWords ? "  (anonymous memory in RAM and swap)" : "  (Activity Monitor scale)";
}
