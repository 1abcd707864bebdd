// The root menu and the status item's texts as functions of one sample of the machine and of
// the settings the menu shows. Every front end that shows the menu (the tray, orvex-menu's
// report, its status-bar line) composes it here from the same sample.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collection/sample.h"
#include "memory/pressure_view.h"
#include "memory/strip_composition.h"
#include "platform/ui.h"
#include "records/records.h"

namespace MenuComposition {

inline constexpr int64_t maxTopRAM = collection::kLargestRowsShown;
inline constexpr int64_t maxAI = collection::kRowsPerRoleSection;
inline constexpr int64_t maxAgents = 6;
inline constexpr int64_t maxStripSegments = 6;

// The status item's title.
inline constexpr const char* kStatusTitle = "Orvex\u00B2";

struct Composition {
    std::vector<platform::MenuItem> items;
    // The strip the first item shows, already filled from the sample.
    std::shared_ptr<MemoryPressureView> pressureView;
};

// `startAtLogin`: whether the program starts at login; absent where the desktop cannot start it.
Composition compose(const collection::Sample& sample, std::optional<bool> startAtLogin);

// The strip as one text row, for menus that can only show text: the pressure in eight cells,
// then as a percentage, then used and installed memory ("▮▮▮▮▮▯▯▯  62 %  ·  21.6 / 24 GB").
// Empty cells alone when the total is unknown.
std::string stripText(const MemorySnapshot& memory);

// What a status bar shows of memory: used and installed ("21.6 / 24 GB").
std::string barText(const MemorySnapshot& memory);
// The strip's pressure as a whole percentage from 0 to 100 (0 when it is not a number).
int barPercentage(double pressure);
// The tray's short figure, the status bar's two put together: "62 %  ·  21.6 / 24 GB".
std::string statusLabel(const collection::Sample& sample);

// The rows the strip shows a block for: the largest few, largest first.
// How the strip draws its blocks for this sample: with ML rows' mapped memory when the sample
// carries the memory parts.
StripBlocks stripBlocks(const collection::Sample& sample);
std::vector<OrvexProcess> stripRows(const collection::Sample& sample);

// The rows between the strip and the first separator: the System line, the GPU lines, the
// largest holder and the role summaries.
std::vector<std::string> summaryTitles(const std::vector<platform::MenuItem>& items);

// The status item's tooltip after a refresh: the largest holder when it holds 512 MB or more
// (of device memory, when that outweighs the largest RAM holder), else the refresh interval.
std::string statusToolTip(const collection::Sample& sample, double refreshIntervalSeconds);

// The half-hour picture's cells: a minute each.
inline constexpr int64_t kPictureCells = 30;

// "Memory is tight: 21.8 of 24 GB, vLLM: Llama 3.1 8B growing 1.2 GB in 10 min" while memory is
// tight or critical; the growing row alone while it is not; absent when neither.
std::optional<std::string> warningLine(const collection::Sample& sample);
// "Ended by the kernel (out of memory) 14:02 — vLLM: Llama 3.1 8B, 21.3 GB"; the day is
// added when the kill was not on the day of `now` (seconds since the epoch, local time).
std::string killLine(const pressure::KillRecord& kill, int64_t now);
// The summary's last lines: the warning, then the latest kill.
std::vector<std::string> outlookLines(const collection::Sample& sample);
// "Last 30 min  ▁▂▃▅▆×" a cell a minute, the highest pressure in it, × where the kernel ended a
// process; absent until there are two points.
std::optional<std::string> pictureLine(const pressure::Outlook& outlook);

// The System block's lines of page cache, swap and the binding limit, as far as there are any.
std::vector<std::string> memoryLines(const collection::Sample& sample);
// Every row the menu lists: the top rows, then the role sections' rows not among them.
std::vector<const OrvexProcess*> shownRows(const collection::Sample& sample);

}  // namespace MenuComposition
