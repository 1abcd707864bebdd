// `orvex-menu --bar`: one record per refresh in the form a status bar's custom module reads: a
// JSON object per line (text, tooltip, class, percentage), i3blocks' full, short and colour lines,
// polybar's text in its colour tag, or the text alone.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collection/collector.h"
#include "collection/sample.h"
#include "memory/system_memory.h"

namespace status_bar {

// What one line shows: the memory in use, the strip's pressure and the menu's summary rows.
struct BarInput {
    MemorySnapshot sys;
    double pressure = 0.0;
    std::vector<std::string> summary;
    // "tight" or "critical" while memory is, added to the class; absent otherwise and under the
    // core rules, where the line stays as it was.
    std::optional<std::string> state = {};
};

// The pressure band's colour by name: "green" below 0.55, "yellow" below 0.8, else "red".
std::string_view pressureClass(double pressure);

nlohmann::ordered_json barLine(const BarInput& input);

enum class BarFormat { waybar, i3blocks, polybar, text };

// The format named on the command line, or nothing for a name that is none of them.
std::optional<BarFormat> barFormat(std::string_view name);

// What is printed for one refresh in `format`, ending in a line break. Every form but waybar's
// carries the pressure band's colour as the tray icon shows it, as #rrggbb.
std::string formatLine(const BarInput& input, BarFormat format);

// The line's input from one sample: its memory and pressure (GPU RAM counted in both alike), and
// the rows between the strip and the first separator of the menu composed from it as summary.
BarInput barInput(const collection::Sample& sample);

// Prints a line for `first`, then, unless `once`, refreshes every refresh interval and prints
// again. Ends when the output's reader has gone (status 0) or a write fails otherwise (status
// 1, with one line on stderr).
int run(const collection::Collector& collector, std::shared_ptr<const collection::Sample> first,
        bool once, BarFormat format, int outputFd);

}  // namespace status_bar
