// The root menu, composed whole from a sample on every rebuild, part by part from the top.
#include "menu/menu_composition.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "commands/command.h"
#include "memory/strip_composition.h"
#include "memory/system_memory.h"
#include "menu/gpu_format.h"
#include "menu/menu_items.h"
#include "platform/text.h"

namespace {

// The rows are only looked at here, so the lists hold pointers into the sample instead of
// copies of every row.
using Rows = std::vector<const OrvexProcess*>;
using Items = std::vector<platform::MenuItem>;

constexpr double kLargestToolTipMB = 512.0;

template <typename T>
std::vector<T> firstOf(const std::vector<T>& rows, int64_t limit) {
    if (rows.size() <= static_cast<std::size_t>(limit)) return rows;
    return {rows.begin(), rows.begin() + limit};
}

// "%.1f GB" of a role's memory, with what GPUs add to it or hold beside it.
std::string groupAmount(const collection::RoleTotal& total) {
    return GpuFormat::groupAmount(total.memMB, total.gpuRamMB, total.gpuBesideMB);
}

std::shared_ptr<MemoryPressureView> addStrip(Items& menu, const collection::Sample& sample) {
    auto view = std::make_shared<MemoryPressureView>(platform::Rect{0, 0, 304, 40});
    view->autoresizingMask = 2;
    platform::MenuItem stripItem;
    stripItem.view = view;
    stripItem.enabled = false;
    stripItem.viewText = MenuComposition::stripText(sample.memory);
    menu.push_back(std::move(stripItem));
    applyPressureStrip(view, sample.stripMemory, MenuComposition::stripRows(sample),
                       MenuComposition::stripBlocks(sample));
    return view;
}

void addRoleSummary(Items& menu, const collection::Sample& sample, LabRole role,
                    const char* label) {
    const collection::RoleTotal& total = sample.totalOf(role);
    menu.push_back(platform::MenuItem::disabled(
        total.processes == 0 ? std::string(label) + "  none"
                             : platform::text::formatted("%s  %d  \u00B7  %s", label,
                                                         static_cast<int>(total.processes),
                                                         groupAmount(total).c_str())));
}

// The System line, the GPUs, the largest holder and the role summaries.
void addSummary(Items& menu, const collection::Sample& sample) {
    const MemorySnapshot& sys = sample.memory;
    menu.push_back(platform::MenuItem::disabled(
        platform::text::formatted("System  %4.1f / %.0f GB used", sys.usedGB, sys.totalGB) +
        (sys.gpuRamGB > 0 ? " incl. GPU" : "")));
    if (sample.memoryParts) {
        for (const std::string& line : MenuComposition::memoryLines(sample))
            menu.push_back(platform::MenuItem::disabled(line));
    }
    for (const std::string& line : GpuFormat::deviceLines(sample.gpus.devices))
        menu.push_back(platform::MenuItem::disabled(line));
    for (const std::string& problem : sample.gpus.problems)
        menu.push_back(platform::MenuItem::disabled(GpuFormat::problemLine(problem)));

    if (sample.largest && sample.largest->memMB >= 100.0) {
        const OrvexProcess& largest = *sample.largest;
        menu.push_back(
            platform::MenuItem::disabled("Largest  " + GpuFormat::compactRam(largest) + "  " +
                                         platform::text::truncated(largest.displayName, 34, 32)));
    }
    addRoleSummary(menu, sample, LabRole::training, "Training / fine-tunes");
    addRoleSummary(menu, sample, LabRole::inference, "Model servers");
    if (sample.warnings)
        for (const std::string& line : MenuComposition::outlookLines(sample))
            menu.push_back(platform::MenuItem::disabled(line));
}

void addTopRam(Items& menu, const collection::Sample& sample) {
    menu.push_back(platform::MenuItem::separatorItem());
    menu.push_back(platform::MenuItem::disabled("\u2014 Top RAM (colors match graph) \u2014"));
    const Rows top = firstOf(sample.byMemory, MenuComposition::maxTopRAM);
    if (top.empty()) {
        menu.push_back(platform::MenuItem::disabled("  (nothing above threshold)"));
        return;
    }
    for (const OrvexProcess* p : top) menu.push_back(MenuItems::processItem(*p, sample.agents));
}

void addRoleSection(Items& menu, const collection::Sample& sample, const char* heading,
                    LabRole role) {
    const Rows& rows = sample.rowsOf(role);
    if (rows.empty()) return;
    menu.push_back(platform::MenuItem::separatorItem());
    menu.push_back(platform::MenuItem::disabled(heading));
    for (const OrvexProcess* p : firstOf(rows, MenuComposition::maxAI))
        menu.push_back(MenuItems::processItem(*p, sample.agents));
}

void addAutoStart(Items& menu, const collection::Sample& sample) {
    if (sample.autoStart.empty()) return;
    menu.push_back(platform::MenuItem::separatorItem());
    menu.push_back(platform::MenuItem::disabled("\u2014 Auto-start agents \u2014"));
    for (const OrvexLaunchAgent* a : firstOf(sample.autoStart, MenuComposition::maxAgents))
        menu.push_back(MenuItems::agentItem(*a));
}

void addCommands(Items& menu, const collection::Sample& sample, std::optional<bool> startAtLogin) {
    menu.push_back(platform::MenuItem::separatorItem());
    using commands::Command;
    using commands::Kind;
    menu.push_back(commands::menuItem("Refresh now", Command::plain(Kind::refreshNow)));
    menu.push_back(commands::menuItem(MenuItems::openMonitorTitle(sample.memoryParts),
                                      Command::plain(Kind::openActivityMonitor)));
    menu.push_back(commands::menuItem("About Orvex", Command::plain(Kind::about)));
    menu.push_back(platform::MenuItem::disabled("Developed by K-VORN"));
    menu.push_back(platform::MenuItem::separatorItem());
    if (startAtLogin) {
        platform::MenuItem login =
            commands::menuItem("Start at login", Command::plain(Kind::toggleStartAtLogin));
        login.checked = *startAtLogin;
        menu.push_back(std::move(login));
    }
    menu.push_back(commands::menuItem("Quit Orvex", Command::plain(Kind::quitApp)));
}

}  // namespace

namespace MenuComposition {

std::optional<std::string> warningLine(const collection::Sample& sample) {
    const pressure::Outlook& o = sample.outlook;
    std::string growth;
    if (!o.growing.empty()) {
        const pressure::GrowingRow& g = o.growing.front();
        growth = platform::text::formatted("%s growing %.1f GB in %.0f min",
                                           platform::text::truncated(g.displayName, 34, 32).c_str(),
                                           g.gainedMB / 1024.0, o.growthWindowSeconds / 60.0);
    }
    if (o.state == pressure::MemoryState::normal) {
        if (growth.empty()) return std::nullopt;
        return growth;
    }
    std::string line = platform::text::formatted("Memory is %s: %.1f of %.0f GB",
                                                 std::string(pressure::stateName(o.state)).c_str(),
                                                 sample.memory.usedGB, sample.memory.totalGB);
    if (!growth.empty()) line += ", " + growth;
    return line;
}

std::string killLine(const pressure::KillRecord& kill, int64_t now) {
    std::string by = kill.by == pressure::KilledBy::kernel        ? "Ended by the kernel"
                     : kill.by == pressure::KilledBy::systemdOomd ? "Ended by systemd-oomd"
                                                                  : "Ended";
    // Today's kill by its time, an older one with its day.
    const std::time_t when = static_cast<std::time_t>(kill.time);
    const std::time_t today = static_cast<std::time_t>(now);
    std::tm at{}, nowTm{};
    localtime_r(&when, &at);
    localtime_r(&today, &nowTm);
    char stamp[32];
    const bool sameDay = at.tm_year == nowTm.tm_year && at.tm_yday == nowTm.tm_yday;
    std::strftime(stamp, sizeof stamp, sameDay ? "%H:%M" : "%b %e %H:%M", &at);
    std::string line =
        by + " (out of memory) " + stamp + " \u2014 " +
        platform::text::truncated(
            kill.displayName.empty() ? "pid " + std::to_string(kill.pid) : kill.displayName, 34,
            32);
    if (kill.memMB && std::isfinite(*kill.memMB))
        line += *kill.memMB >= 1024.0 ? platform::text::formatted(", %.1f GB", *kill.memMB / 1024.0)
                                      : platform::text::formatted(", %.0f MB", *kill.memMB);
    return line;
}

std::vector<std::string> outlookLines(const collection::Sample& sample) {
    std::vector<std::string> lines;
    if (auto warning = warningLine(sample)) lines.push_back(*warning);
    const pressure::Outlook& o = sample.outlook;
    if (!o.recentKills.empty()) {
        const int64_t now = o.picture.empty() ? o.recentKills.front().time : o.picture.back().time;
        lines.push_back(killLine(o.recentKills.front(), now));
    }
    return lines;
}

std::optional<std::string> pictureLine(const pressure::Outlook& o) {
    // One point is now, which the strip already shows.
    if (o.picture.size() < 2) return std::nullopt;
    static constexpr const char* kLevels[] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                              "\u2585", "\u2586", "\u2587", "\u2588"};
    const int64_t end = o.picture.back().time;
    const int64_t start = end - static_cast<int64_t>(pressure::kPictureSeconds);
    std::vector<double> cells(kPictureCells, -1.0);
    std::vector<bool> kills(kPictureCells, false);
    for (const pressure::PressurePoint& point : o.picture) {
        const int64_t offset =
            std::clamp<int64_t>(point.time - start, 0, pressure::kPictureSeconds - 1);
        const std::size_t cell = static_cast<std::size_t>(
            offset * kPictureCells / static_cast<int64_t>(pressure::kPictureSeconds));
        cells[cell] = std::max(cells[cell], point.pressure);
        if (point.kill) kills[cell] = true;
    }
    std::string line = "Last 30 min  ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (kills[i])
            line += "\u00D7";
        else if (cells[i] < 0)
            line += " ";
        else
            line += kLevels[std::clamp(static_cast<int>(cells[i] * 8.0), 0, 7)];
    }
    return line;
}

std::vector<std::string> memoryLines(const collection::Sample& sample) {
    using platform::text::formatted;
    const MemoryDetails& d = sample.details;
    std::vector<std::string> lines;
    auto gb = [](double mb) { return mb / 1024.0; };
    if (d.cacheMB > 0) {
        // The page cache the listed rows map: their resident file pages.
        double mappedMB = 0.0;
        for (const OrvexProcess* p : shownRows(sample))
            if (p->memoryParts) mappedMB += p->memoryParts->fileMB;
        std::string line = formatted("Page cache  %.1f GB", gb(d.cacheMB));
        if (mappedMB >= 0.05 * 1024.0)
            line += formatted("  \u00B7  %.1f GB mapped by rows shown", gb(mappedMB));
        lines.push_back(line);
    }
    std::string compressed;
    if (d.zram)
        compressed = formatted(" (zram: %.1f GB in %.1f GB)", gb(d.zram->storedMB),
                               gb(d.zram->compressedMB));
    else if (d.zswap)
        compressed = formatted(" (zswap: %.1f GB in %.1f GB)", gb(d.zswap->storedMB),
                               gb(d.zswap->compressedMB));
    if (d.swapTotalMB > 0 || !compressed.empty())
        lines.push_back(formatted("Swap  %.1f / %.0f GB", gb(d.swapUsedMB), gb(d.swapTotalMB)) +
                        compressed);
    if (d.limit)
        lines.push_back(formatted("Limit %.0f GB (%s)", gb(d.limit->maxMB),
                                  platform::text::visibleControls(d.limit->source).c_str()));
    return lines;
}

std::vector<const OrvexProcess*> shownRows(const collection::Sample& sample) {
    std::vector<const OrvexProcess*> rows = firstOf(sample.byMemory, maxTopRAM);
    for (LabRole role : {LabRole::training, LabRole::inference, LabRole::agent})
        for (const OrvexProcess* p : firstOf(sample.rowsOf(role), maxAI))
            if (std::find(rows.begin(), rows.end(), p) == rows.end()) rows.push_back(p);
    return rows;
}

std::string stripText(const MemorySnapshot& memory) {
    constexpr int kCells = 8;
    // "Not greater" so that a total that is not a number gives no figures either.
    const bool known = memory.totalGB > 0.0 && std::isfinite(memory.usedGB);
    const double pressure = known ? std::clamp(memory.usedGB / memory.totalGB, 0.0, 1.0) : 0.0;
    const int filled = static_cast<int>(std::lround(pressure * kCells));
    std::string cells;
    for (int i = 0; i < kCells; ++i) cells += i < filled ? "\u25AE" : "\u25AF";
    if (!known) return cells;
    return cells + platform::text::formatted("  %d %%  \u00B7  %.1f / %.0f GB",
                                             static_cast<int>(std::lround(pressure * 100.0)),
                                             memory.usedGB, memory.totalGB);
}

std::string barText(const MemorySnapshot& memory) {
    return platform::text::formatted("%.1f / %.0f GB", memory.usedGB, memory.totalGB);
}

int barPercentage(double pressure) {
    if (!std::isfinite(pressure)) pressure = 0.0;
    return static_cast<int>(std::lround(std::clamp(pressure, 0.0, 1.0) * 100.0));
}

std::string statusLabel(const collection::Sample& sample) {
    return std::to_string(barPercentage(sample.pressure)) + " %  \u00B7  " + barText(sample.memory);
}

std::vector<OrvexProcess> stripRows(const collection::Sample& sample) {
    std::vector<OrvexProcess> strip;
    if (stripBlocks(sample) == StripBlocks::withMapped) {
        // The largest blocks, an ML row's mapped memory counted in its block.
        std::vector<const OrvexProcess*> byBlock = sample.byMemory;
        auto block = [](const OrvexProcess* p) {
            return std::isnan(p->memMB) ? -INFINITY : p->memMB + mappedMB(*p);
        };
        std::stable_sort(
            byBlock.begin(), byBlock.end(),
            [&](const OrvexProcess* a, const OrvexProcess* b) { return block(a) > block(b); });
        for (const OrvexProcess* p : firstOf(byBlock, maxStripSegments)) strip.push_back(*p);
        return strip;
    }
    for (const OrvexProcess* p : firstOf(sample.byMemory, maxStripSegments)) strip.push_back(*p);
    return strip;
}

StripBlocks stripBlocks(const collection::Sample& sample) {
    return sample.memoryParts ? StripBlocks::withMapped : StripBlocks::ownMemory;
}

Composition compose(const collection::Sample& sample, std::optional<bool> startAtLogin) {
    Composition out;
    Items& menu = out.items;
    out.pressureView = addStrip(menu, sample);
    if (sample.warnings)
        if (auto line = MenuComposition::pictureLine(sample.outlook))
            menu.push_back(platform::MenuItem::disabled(*line));
    addSummary(menu, sample);
    addTopRam(menu, sample);
    addRoleSection(menu, sample, "\u2014 Training & fine-tunes (LoRA, SFT, \u2026) \u2014",
                   LabRole::training);
    addRoleSection(menu, sample, "\u2014 Model servers \u2014", LabRole::inference);
    addRoleSection(menu, sample, "\u2014 Agents & tools \u2014", LabRole::agent);
    addAutoStart(menu, sample);
    addCommands(menu, sample, startAtLogin);
    return out;
}

std::vector<std::string> summaryTitles(const std::vector<platform::MenuItem>& items) {
    std::vector<std::string> titles;
    for (const platform::MenuItem& item : items) {
        if (item.separator) break;
        if (item.view) continue;
        titles.push_back(item.title);
    }
    return titles;
}

std::string statusToolTip(const collection::Sample& sample, double refreshIntervalSeconds) {
    const OrvexProcess* largest = sample.largest;
    // A GPU holder is named when its device memory outweighs the largest RAM holder.
    const OrvexProcess* onGpu = sample.largestOnGpu;
    const bool gpuLargest =
        onGpu && GpuFormat::besideMB(*onGpu) >= kLargestToolTipMB &&
        (!largest || std::isnan(largest->memMB) || GpuFormat::besideMB(*onGpu) > largest->memMB);
    if (gpuLargest) return "Orvex\n" + GpuFormat::largestLine(*onGpu, true) + "\nK-VORN";
    if (largest && largest->memMB >= kLargestToolTipMB)
        return "Orvex\n" + GpuFormat::largestLine(*largest, false) + "\nK-VORN";
    return "Orvex \u2014 auto-refresh every " +
           std::to_string(static_cast<int64_t>(refreshIntervalSeconds)) + "s\nK-VORN";
}

}  // namespace MenuComposition
