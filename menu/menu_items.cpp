// The rows of the menu: one per process and one per launch agent, each with its submenu of
// details and commands. Items carry copies of the records, taken at this rebuild.
#include "menu/menu_items.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agents/service_units.h"
#include "memory/process_color.h"
#include "memory/system_memory.h"
#include "menu/gpu_format.h"
#include "platform/text.h"

platform::MenuItem MenuItems::processItem(const OrvexProcess& p,
                                          const std::vector<OrvexLaunchAgent>& agents) {
    const std::string pid = std::to_string(p.pid);
    const std::string compact = MemoryFormat::compact(p.memMB);
    // With GPU memory, the amounts say what GPUs add to RAM or hold beside it.
    const std::string amount = GpuFormat::compactAmount(p);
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
    sub->addItem(platform::MenuItem::separatorItem());
    if (p.isProtected) {
        sub->addItem(platform::MenuItem::disabled("Protected (" + p.ownerName +
                                                  ") \u2014 cannot quit from Orvex"));
        if (p.product == "Docker" ||
            platform::text::contains(platform::text::lower(p.displayName), "docker"))
            sub->addItem(platform::MenuItem::command("Quit Docker Desktop from the menu bar whale",
                                                     "openDockerHelp", {}));
    } else {
        sub->addItem(platform::MenuItem::command("Quit", "quitProcess:", p));
        sub->addItem(
            platform::MenuItem::command("Force Quit (" + compact + ")", "forceProcess:", p));
    }
    sub->addItem(platform::MenuItem::command("Full details\u2026", "showDetails:", p));
    for (const std::string& label : p.matchedAgents) {
        // A unit is stopped, not unloaded: its manager keeps it loaded.
        const bool unit = std::any_of(agents.begin(), agents.end(), [&](const OrvexLaunchAgent& a) {
            return a.label == label && ServiceUnitRows::isUnitRow(a);
        });
        sub->addItem(platform::MenuItem::command((unit ? "Stop " : "Unload ") + label,
                                                 "unloadByLabel:", label));
    }
    item.submenu = std::move(sub);
    return item;
}

platform::MenuItem MenuItems::agentItem(const OrvexLaunchAgent& a) {
    const std::string status =
        a.pid ? "on \u00B7 pid " + std::to_string(*a.pid) : std::string(a.loaded ? "on" : "off");

    platform::MenuItem item;
    item.title = platform::text::truncated(a.label, 40, 38) + "  \u00B7  " + status +
                 (a.keepAlive ? " \u21BA" : "");

    auto sub = std::make_shared<platform::Menu>();
    if (ServiceUnitRows::isUnitRow(a)) {
        sub->addItem(platform::MenuItem::disabled(ServiceUnitRows::managerName(a.manager)));
        if (a.loaded)
            sub->addItem(platform::MenuItem::command("Stop", "unloadAgent:", a));
        else
            sub->addItem(platform::MenuItem::command("Start", "loadAgent:", a));
    } else if (a.loaded) {
        sub->addItem(platform::MenuItem::command("Stop / unload", "unloadAgent:", a));
    } else {
        sub->addItem(platform::MenuItem::command("Start / load", "loadAgent:", a));
    }
    item.submenu = std::move(sub);
    return item;
}
