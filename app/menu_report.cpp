// The report orvex-menu prints of a sample and its menu: the whole model as JSON, or the strip,
// the status item and the menu as text.
#include "app/menu_report.h"

#include <any>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/json_stream.h"
#include "commands/agent_control.h"
#include "memory/strip_cells.h"
#include "platform/text.h"

namespace menu_report {

namespace {

// Keys are written in the order docs/menu-json.md promises: scripts read them by position.
void writeRepresented(JsonStream& out, const std::any& represented) {
    if (auto* pid = std::any_cast<int32_t>(&represented)) return out.value(*pid);
    if (auto* label = std::any_cast<std::string>(&represented)) return out.value(*label);
    if (auto* process = std::any_cast<OrvexProcess>(&represented)) {
        out.beginObject();
        out.key("kind").value("process");
        out.key("pid").value(process->pid);
        return out.endObject();
    }
    if (auto* agent = std::any_cast<OrvexLaunchAgent>(&represented)) {
        out.beginObject();
        out.key("kind").value("agent");
        out.key("label").value(agent->label);
        return out.endObject();
    }
    out.null();
}

void writeMenu(JsonStream& out, const std::vector<platform::MenuItem>& items);

void writeItem(JsonStream& out, const platform::MenuItem& item) {
    out.beginObject();
    if (item.separator) {
        out.key("title").null();
        out.key("enabled").value(false);
        out.key("separator").value(true);
        for (const char* key : {"action", "represented", "toolTip", "swatch", "view", "submenu"})
            out.key(key).null();
        return out.endObject();
    }
    out.key("title").value(item.title);
    out.key("enabled").value(item.enabled);
    out.key("separator").value(false);
    if (item.action.empty())
        out.key("action").null();
    else
        out.key("action").value(item.action);
    writeRepresented(out.key("represented"), item.represented);
    out.key("toolTip").value(item.toolTip);
    if (item.swatch)
        out.key("swatch").value(item.swatch->hex());
    else
        out.key("swatch").null();
    if (std::dynamic_pointer_cast<MemoryPressureView>(item.view))
        out.key("view").value("pressureStrip");
    else
        out.key("view").null();
    if (item.submenu)
        writeMenu(out.key("submenu"), item.submenu->items());
    else
        out.key("submenu").null();
    out.endObject();
}

void writeMenu(JsonStream& out, const std::vector<platform::MenuItem>& items) {
    out.beginArray();
    for (const auto& item : items) writeItem(out, item);
    out.endArray();
}

void writeProcess(JsonStream& out, const OrvexProcess& p) {
    out.beginObject();
    out.key("pid").value(p.pid);
    out.key("displayName").value(p.displayName);
    out.key("product").value(p.product);
    out.key("memMB").value(p.memMB);
    out.key("commandLine").value(p.commandLine);
    out.key("labRole").value(rawValue(p.labRole));
    out.key("matchedAgents").beginArray();
    for (const auto& label : p.matchedAgents) out.value(label);
    out.endArray();
    out.key("isProtected").value(p.isProtected);
    out.key("ownerName").value(p.ownerName);
    // GPU memory only where a process holds some: all of it, and the part memMB includes.
    if (p.gpuMemMB > 0) out.key("gpuMemMB").value(p.gpuMemMB);
    if (p.gpuRamMB > 0) out.key("gpuRamMB").value(p.gpuRamMB);
    // Where the process table tells the parts of its memory apart.
    if (const auto& parts = p.memoryParts) {
        out.key("memoryParts").beginObject();
        out.key("anonMB").value(parts->anonymousMB);
        out.key("swapMB").value(parts->swapMB);
        out.key("fileMB").value(parts->fileMB);
        out.key("shmemMB").value(parts->sharedMB);
        out.key("proportionalMB").value(parts->proportionalMB);
        if (parts->largestFile.empty())
            out.key("largestFile").null();
        else
            out.key("largestFile").value(parts->largestFile);
        out.endObject();
    }
    out.endObject();
}

void writeCompressed(JsonStream& out, const std::optional<MemoryDetails::Compressed>& c) {
    if (!c) return out.null();
    out.beginObject();
    out.key("storedMB").value(c->storedMB);
    out.key("compressedMB").value(c->compressedMB);
    out.endObject();
}

void writeMemory(JsonStream& out, const collection::Sample& sample) {
    const MemoryDetails& d = sample.details;
    out.beginObject();
    out.key("totalMB").value(sample.memory.totalGB * 1024.0);
    out.key("usedMB").value(sample.memory.usedGB * 1024.0);
    out.key("availableMB").value(d.availableMB);
    out.key("cacheMB").value(d.cacheMB);
    out.key("swapTotalMB").value(d.swapTotalMB);
    out.key("swapUsedMB").value(d.swapUsedMB);
    writeCompressed(out.key("zram"), d.zram);
    writeCompressed(out.key("zswap"), d.zswap);
    if (d.limit) {
        out.key("limit").beginObject();
        out.key("maxMB").value(d.limit->maxMB);
        out.key("source").value(d.limit->source);
        out.endObject();
    } else {
        out.key("limit").null();
    }
    out.endObject();
}

void writeGpu(JsonStream& out, const platform::GpuDevice& d) {
    out.beginObject();
    out.key("index").value(d.index);
    out.key("name").value(d.name);
    out.key("usedMB").value(d.usedMB);
    out.key("totalMB").value(d.totalMB);
    out.key("source").value(d.source);
    out.key("integrated").value(d.integrated);
    // Only a sleeping device says so: its figures are the last read while it was awake.
    if (d.asleep) out.key("asleep").value(true);
    out.endObject();
}

void writeAgent(JsonStream& out, const OrvexLaunchAgent& a) {
    out.beginObject();
    out.key("label").value(a.label);
    out.key("plistPath").value(a.plistPath);
    out.key("program").value(a.program);
    out.key("keepAlive").value(a.keepAlive);
    out.key("loaded").value(a.loaded);
    out.key("pid").value(a.pid);
    // A unit row says which manager holds it; a launch agent's row stays as it always was.
    if (const std::string manager = commands::controlOf(a).managerKey(); !manager.empty())
        out.key("manager").value(manager);
    out.endObject();
}

void writeKill(JsonStream& out, const pressure::KillRecord& k) {
    out.beginObject();
    out.key("time").value(k.time);
    out.key("pid").value(k.pid);
    out.key("displayName").value(k.displayName);
    out.key("labRole").value(rawValue(k.labRole));
    out.key("memMB").value(k.memMB);
    if (k.unit.empty())
        out.key("unit").null();
    else
        out.key("unit").value(k.unit);
    out.key("by").value(pressure::killedByName(k.by));
    out.endObject();
}

void writeOutlook(JsonStream& out, const pressure::Outlook& o) {
    out.key("memoryState").beginObject();
    out.key("state").value(pressure::stateName(o.state));
    out.key("someAvg10").value(o.measured.someAvg10);
    out.key("fullAvg10").value(o.measured.fullAvg10);
    out.key("availableShare").value(o.measured.availableShare);
    out.key("oomKillsTotal").value(o.oomKillsTotal);
    out.key("growing").beginArray();
    for (const auto& g : o.growing) {
        out.beginObject();
        out.key("pid").value(g.pid);
        out.key("displayName").value(g.displayName);
        out.key("gainedMB").value(g.gainedMB);
        out.endObject();
    }
    out.endArray();
    out.endObject();
    out.key("recentKills").beginArray();
    for (const auto& k : o.recentKills) writeKill(out, k);
    out.endArray();
    out.key("history").beginArray();
    for (const auto& point : o.picture) {
        out.beginObject();
        out.key("time").value(point.time);
        out.key("pressure").value(point.pressure);
        out.endObject();
    }
    out.endArray();
}

void writeStrip(JsonStream& out, const MemoryPressureView* view) {
    out.beginObject();
    out.key("pressure").value(view ? view->pressure : 0.0);
    out.key("segments").beginArray();
    if (view) {
        for (const auto& s : view->segments) {
            out.beginObject();
            out.key("fraction").value(s.fraction);
            if (s.color)
                out.key("color").value(s.color->hex());
            else
                out.key("color").null();
            out.key("label").value(s.label);
            // Only blocks that hold mapped memory say so: every other block reads as it did.
            if (s.mappedFraction > 0) out.key("mappedFraction").value(s.mappedFraction);
            out.endObject();
        }
    }
    out.endArray();
    out.endObject();
}

}  // namespace

std::string modelJson(const collection::Sample& sample, const MenuComposition::Composition& menu,
                      const StatusItemText* statusItem) {
    std::string text;
    JsonStream out(text);
    out.beginObject();
    out.key("statusItem").beginObject();
    out.key("title").value(statusItem ? statusItem->title : std::string());
    out.key("toolTip").value(statusItem ? statusItem->toolTip : std::string());
    out.endObject();
    writeStrip(out.key("strip"), menu.pressureView.get());
    out.key("processes").beginArray();
    for (const auto& p : sample.processes) writeProcess(out, p);
    out.endArray();
    out.key("agents").beginArray();
    for (const auto& a : sample.agents) writeAgent(out, a);
    out.endArray();
    // A machine without GPUs gets no GPU keys at all: its output stays as it was.
    const platform::GpuSample& gpus = sample.gpus;
    if (!gpus.devices.empty()) {
        out.key("gpus").beginArray();
        for (const auto& d : gpus.devices) writeGpu(out, d);
        out.endArray();
    }
    if (!gpus.problems.empty()) {
        out.key("gpuProblems").beginArray();
        for (const auto& problem : gpus.problems) out.value(problem);
        out.endArray();
    }
    writeMenu(out.key("menu"), menu.items);
    // The memory's parts where the refresh read them: under the core rules the output stays as
    // it was.
    if (sample.memoryParts) writeMemory(out.key("memory"), sample);
    // The state, the kills and the half hour likewise.
    if (sample.warnings) writeOutlook(out, sample.outlook);
    out.endObject();
    return text;
}

namespace {

using Rgb = platform::Color::Rgb8;

// A block without a colour of its own.
constexpr Rgb kGrey{128, 128, 128};

std::string foreground(const Rgb& c) {
    return "\x1b[38;2;" + std::to_string(c.red) + ";" + std::to_string(c.green) + ";" +
           std::to_string(c.blue) + "m";
}

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kDim = "\x1b[2m";
constexpr int kBarWidth = 60;

std::string percent(double fraction) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%5.1f%%", fraction * 100.0);
    return buffer;
}

// One cell per 1/60 of physical memory; the cells left over are the memory no block covers. The
// bar is always exactly kBarWidth cells, however much the blocks claim together.
void printStrip(std::ostream& out, const MemoryPressureView* view, bool colour) {
    if (!view) {
        out << "(no pressure strip)\n";
        return;
    }
    std::vector<double> fractions;
    for (const auto& s : view->segments) fractions.push_back(s.fraction + s.mappedFraction);
    const std::vector<int> cells = stripCells(fractions, kBarWidth);
    std::string bar;
    int used = 0;
    for (std::size_t i = 0; i < view->segments.size(); ++i) {
        const auto& s = view->segments[i];
        if (cells[i] == 0) continue;
        used += cells[i];
        if (colour) {
            // A block's mapped part in a lighter pattern of its colour.
            const double whole = s.fraction + s.mappedFraction;
            const int own = s.mappedFraction > 0 && whole > 0
                                ? static_cast<int>(std::lround(cells[i] * s.fraction / whole))
                                : cells[i];
            bar += foreground(s.color ? s.color->rgb8() : kGrey);
            for (int c = 0; c < cells[i]; ++c) bar += c < own ? "\u2588" : "\u2592";
            bar += kReset;
        } else {
            bar.append(static_cast<std::size_t>(cells[i]), static_cast<char>('A' + i % 26));
        }
    }
    if (colour) {
        bar += kDim;
        for (int c = used; c < kBarWidth; ++c) bar += "\u2591";
        bar += kReset;
    } else {
        bar.append(static_cast<std::size_t>(kBarWidth - used), '.');
    }
    out << "[" << bar << "]  pressure " << percent(view->pressure) << "\n";
    for (std::size_t i = 0; i < view->segments.size(); ++i) {
        const auto& s = view->segments[i];
        if (colour)
            out << "  " << foreground(s.color ? s.color->rgb8() : kGrey) << "\u2588\u2588"
                << kReset;
        else
            out << "  " << static_cast<char>('A' + i % 26);
        out << " " << percent(s.fraction);
        if (s.mappedFraction > 0) {
            std::string mapped = percent(s.mappedFraction);
            mapped.erase(0, mapped.find_first_not_of(' '));
            out << " + " << mapped << " mapped";
        }
        out << "  " << platform::text::visibleControls(s.label) << "\n";
    }
}

void printMenu(std::ostream& out, const std::vector<platform::MenuItem>& items, int depth,
               bool colour) {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    for (const auto& item : items) {
        if (item.separator) {
            out << indent << std::string(40, '-') << "\n";
            continue;
        }
        if (std::dynamic_pointer_cast<MemoryPressureView>(item.view)) {
            out << indent << "[pressure strip]\n";
            continue;
        }
        std::string line = indent;
        if (item.swatch) {
            if (colour)
                line += foreground(item.swatch->rgb8()) + "\u25cf" + kReset + " ";
            else
                line += item.swatch->hex() + " ";
        }
        // Disabled rows only inform; mark them so they read apart from commands.
        if (!item.enabled) line += colour ? std::string(kDim) : std::string("(disabled) ");
        line += platform::text::visibleControls(item.title);
        if (!item.enabled && colour) line += kReset;
        if (!item.action.empty()) line += "  [" + item.action + "]";
        if (item.submenu) line += "  \u25b8";
        out << line << "\n";
        if (item.submenu) printMenu(out, item.submenu->items(), depth + 1, colour);
    }
}

}  // namespace

// Every text below may hold what other users' processes put into their names and arguments;
// a terminal would obey their escapes, so control characters are printed as visible escapes.
void printText(std::ostream& out, const MenuComposition::Composition& menu,
               const StatusItemText* statusItem, bool colour) {
    printStrip(out, menu.pressureView.get(), colour);
    out << "\n";
    if (statusItem) {
        out << platform::text::visibleControls(statusItem->title) << "\n";
        // The tooltip runs over several lines; indent them under the title.
        const std::string tip = platform::text::visibleControls(statusItem->toolTip, true);
        std::string::size_type start = 0;
        while (start <= tip.size()) {
            auto end = tip.find('\n', start);
            if (end == std::string::npos) end = tip.size();
            out << "  " << tip.substr(start, end - start) << "\n";
            start = end + 1;
        }
        out << "\n";
    }
    printMenu(out, menu.items, 0, colour);
}

}  // namespace menu_report
