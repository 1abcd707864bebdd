// The root menu, composed whole from the lists of a scan on every rebuild.
#include "menubar/menu_composition.h"

#include <algorithm>
#include <string>
#include <vector>

#include "memory/strip_composition.h"
#include "memory/system_memory.h"
#include "menubar/gpu_format.h"
#include "menubar/menu_items.h"
#include "platform/text.h"

namespace {

// The rows are only looked at here, so the lists hold pointers into the caller's list instead of
// copies of every row.
using Rows = std::vector<const OrvexProcess*>;

Rows withRole(const Rows& sorted, LabRole role) {
    Rows out;
    for (const OrvexProcess* p : sorted)
        if (p->labRole == role) out.push_back(p);
    return out;
}

// "%.1f GB" of the rows' memory, with what GPUs add to it or hold beside it.
std::string groupAmount(const Rows& rows) {
    double mb = 0, gpuRam = 0, beside = 0;
    for (const OrvexProcess* p : rows) {
        mb += p->memMB;
        gpuRam += p->gpuRamMB;
        beside += GpuFormat::besideMB(*p);
    }
    return GpuFormat::groupAmount(mb, gpuRam, beside);
}

template <typename T>
std::vector<T> firstOf(const std::vector<T>& rows, int64_t limit) {
    if (rows.size() <= static_cast<std::size_t>(limit)) return rows;
    return {rows.begin(), rows.begin() + limit};
}

// The strip's rows from a list already sorted largest first.
std::vector<OrvexProcess> stripOf(const Rows& sorted) {
    std::vector<OrvexProcess> strip;
    for (const OrvexProcess* p : firstOf(sorted, MenuComposition::maxStripSegments))
        strip.push_back(*p);
    return strip;
}

}  // namespace

namespace MenuComposition {

std::vector<const OrvexProcess*> largestFirst(const std::vector<OrvexProcess>& rows) {
    Rows sorted;
    sorted.reserve(rows.size());
    for (const OrvexProcess& p : rows) sorted.push_back(&p);
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const OrvexProcess* a, const OrvexProcess* b) { return usesMoreMemory(*a, *b); });
    return sorted;
}

std::vector<OrvexProcess> stripRows(const std::vector<OrvexProcess>& rows) {
    return stripOf(largestFirst(rows));
}

Composition compose(const Inputs& in) {
    Composition out;
    std::vector<platform::MenuItem>& menu = out.items;

    const MemorySnapshot& sys = in.memory;
    // Filtering the memory-sorted list keeps each group in memory order, stably.
    const Rows sorted = largestFirst(in.processes);
    const Rows top = firstOf(sorted, maxTopRAM);
    const Rows training = withRole(sorted, LabRole::training);
    const Rows servers = withRole(sorted, LabRole::inference);
    const Rows tools = withRole(sorted, LabRole::agent);

    std::vector<OrvexLaunchAgent> autoStart;
    for (const OrvexLaunchAgent& a : in.agents)
        if (a.loaded || a.keepAlive) autoStart.push_back(a);

    auto view = std::make_shared<MemoryPressureView>(platform::Rect{0, 0, 304, 40});
    view->autoresizingMask = 2;
    platform::MenuItem stripItem;
    stripItem.view = view;
    stripItem.enabled = false;
    out.pressureView = view;
    menu.push_back(std::move(stripItem));
    applyPressureStrip(view, sys, stripOf(sorted));

    menu.push_back(platform::MenuItem::disabled(
        platform::text::formatted("System  %4.1f / %.0f GB used", sys.usedGB, sys.totalGB) +
        (sys.gpuRamGB > 0 ? " incl. GPU" : "")));
    for (const std::string& line : GpuFormat::deviceLines(in.gpus.devices))
        menu.push_back(platform::MenuItem::disabled(line));
    for (const std::string& problem : in.gpus.problems)
        menu.push_back(platform::MenuItem::disabled(GpuFormat::problemLine(problem)));

    if (!top.empty() && top.front()->memMB >= 100.0) {
        const OrvexProcess& largest = *top.front();
        menu.push_back(
            platform::MenuItem::disabled("Largest  " + GpuFormat::compactRam(largest) + "  " +
                                         platform::text::truncated(largest.displayName, 34, 32)));
    }

    menu.push_back(platform::MenuItem::disabled(
        training.empty() ? std::string("Training / fine-tunes  none")
                         : platform::text::formatted("Training / fine-tunes  %d  \u00B7  %s",
                                                     static_cast<int>(training.size()),
                                                     groupAmount(training).c_str())));
    menu.push_back(platform::MenuItem::disabled(
        servers.empty() ? std::string("Model servers  none")
                        : platform::text::formatted("Model servers  %d  \u00B7  %s",
                                                    static_cast<int>(servers.size()),
                                                    groupAmount(servers).c_str())));

    menu.push_back(platform::MenuItem::separatorItem());
    menu.push_back(platform::MenuItem::disabled("\u2014 Top RAM (colors match graph) \u2014"));
    if (top.empty()) {
        menu.push_back(platform::MenuItem::disabled("  (nothing above threshold)"));
    } else {
        for (const OrvexProcess* p : top) menu.push_back(MenuItems::processItem(*p, in.agents));
    }

    auto section = [&](const char* heading, const Rows& rows) {
        if (rows.empty()) return;
        menu.push_back(platform::MenuItem::separatorItem());
        menu.push_back(platform::MenuItem::disabled(heading));
        for (const OrvexProcess* p : firstOf(rows, maxAI))
            menu.push_back(MenuItems::processItem(*p, in.agents));
    };
    section("\u2014 Training & fine-tunes (LoRA, SFT, \u2026) \u2014", training);
    section("\u2014 Model servers \u2014", servers);
    section("\u2014 Agents & tools \u2014", tools);

    if (!autoStart.empty()) {
        menu.push_back(platform::MenuItem::separatorItem());
        menu.push_back(platform::MenuItem::disabled("\u2014 Auto-start agents \u2014"));
        for (const OrvexLaunchAgent& a : firstOf(autoStart, maxAgents))
            menu.push_back(MenuItems::agentItem(a));
    }

    menu.push_back(platform::MenuItem::separatorItem());
    menu.push_back(platform::MenuItem::command("Refresh now", "refreshNow"));
    menu.push_back(platform::MenuItem::command("Open Activity Monitor", "openAM"));
    menu.push_back(platform::MenuItem::command("About Orvex", "about"));
    menu.push_back(platform::MenuItem::disabled("Developed by K-VORN"));
    menu.push_back(platform::MenuItem::separatorItem());
    if (in.startAtLogin) {
        platform::MenuItem login =
            platform::MenuItem::command("Start at login", "toggleStartAtLogin");
        login.checked = *in.startAtLogin;
        menu.push_back(std::move(login));
    }
    menu.push_back(platform::MenuItem::command("Quit Orvex", "quitApp"));
    return out;
}

}  // namespace MenuComposition
