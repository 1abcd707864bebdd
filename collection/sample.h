// One refresh of the machine, as every front end reads it: the tray's menu, orvex-menu's report
// and status-bar line, the exporter's page and a terminal view.
//
// A sample is made once per refresh (collection/collector.h) and never changes afterwards; it is
// handed around as std::shared_ptr<const Sample>, so a front end may keep the last one while the
// next is being made on another thread, and any number of readers share it without locking.
// Every figure derived from the readings (pressure and band, the memory order, the largest
// holders, the auto-start agents, the role totals) is worked out here, once, so that no front end
// derives it again and two front ends never disagree about it.
//
// The pointers a sample holds (byMemory, byRole, autoStart, largest, largestOnGpu) point into
// its own lists and stay valid for as long as the sample lives; a sample is neither copied nor
// moved for that reason.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "memory/pressure_view.h"
#include "memory/system_memory.h"
#include "platform/gpu.h"
#include "pressure/watch.h"
#include "records/process_tree.h"
#include "records/records.h"

namespace collection {

// What a refresh read from the machine, before anything is derived from it.
struct Readings {
    // The process rows in the scan's order: by role (roleRank in records/records.h), then
    // memory, largest first.
    std::vector<OrvexProcess> processes;
    // The agent rows the refresh lists: those that look like machine-learning work and those
    // that are restarted when they exit.
    std::vector<OrvexLaunchAgent> agents;
    // The GPUs and what could not be read of them; none on a machine without GPUs.
    platform::GpuSample gpus;
    // The machine's memory, with the RAM integrated GPUs hold already added once.
    MemorySnapshot memory;
    // Page cache, swap, compressed swap and the binding limit.
    MemoryDetails details = {};
    // Whether the rows shown carry their proportional figures and mapped files, and the menu
    // shows them; off under the core rules, whose figures and texts stay as they were.
    bool memoryParts = false;
    // How tight memory is over time, the rows that grow, the kernel's kills and the last half
    // hour of pressure; a one-shot refresh sees one point of it and the kept history.
    pressure::Outlook outlook = {};
    // Whether the menu and the status-bar line show the outlook; off under the core rules,
    // whose texts stay as they were. The JSON report and the exporter carry it either way.
    bool warnings = false;
    // The parents of every process sampled, listed or not; empty when the rows came from
    // elsewhere.
    ProcessTree tree = {};
};

// "green", "yellow", "red".
std::string_view bandName(PressureBand band);

// The largest rows a front end lists (the menu's top rows).
inline constexpr int64_t kLargestRowsShown = 8;
// The rows of one role a front end lists at most (the menu's sections, the exporter's series).
inline constexpr int64_t kRowsPerRoleSection = 12;

// The listed rows of one role, added up.
struct RoleTotal {
    LabRole role = LabRole::none;
    int64_t processes = 0;
    double memMB = 0.0;        // may be NaN when a row's size is
    double gpuRamMB = 0.0;     // the part of memMB integrated GPUs hold
    double gpuBesideMB = 0.0;  // device memory held beside RAM
};

struct Sample {
    Sample() = default;
    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;

    // ---- what was read ----
    std::vector<OrvexProcess> processes;  // the scan's order (see Readings)
    std::vector<OrvexLaunchAgent> agents;
    platform::GpuSample gpus;
    MemorySnapshot memory;  // GPU RAM included once; memory.gpuRamGB says how much
    MemoryDetails details;
    bool memoryParts = false;  // see Readings
    pressure::Outlook outlook;
    bool warnings = false;  // see Readings
    ProcessTree tree;       // see Readings

    // ---- what is derived, once ----
    // used ÷ total clamped to 0…1; 0 when the total is 0.1 GB or less, or not a number. With the
    // memory parts and a control group limit below the total, what the group holds ÷ its limit
    // (the machine's used memory where the group's own figure is unreadable).
    double pressure = 0.0;
    // What the strip is drawn against: the machine's used and total memory, or the binding
    // limit's.
    MemorySnapshot stripMemory;
    // False when the total is too small to give a pressure: the strip then keeps its picture
    // and the exporter serves no pressure sample.
    bool pressureKnown = false;
    PressureBand band = PressureBand::green;  // of `pressure`

    // Every row by memory, largest first; a size that is not a number counts as the smallest,
    // and equal sizes keep the scan's order.
    std::vector<const OrvexProcess*> byMemory;
    // The rows of each role in the same memory order, indexed by roleRank.
    std::array<std::vector<const OrvexProcess*>, 4> byRole;
    // The totals of each role, indexed by roleRank; every role has one, zero when it has no row.
    std::array<RoleTotal, 4> roleTotals;
    // The row that holds the most memory (byMemory's first), null without rows.
    const OrvexProcess* largest = nullptr;
    // The row that holds the most device memory beside RAM, null when none holds any.
    const OrvexProcess* largestOnGpu = nullptr;
    // The auto-start agents: the listed agents that are loaded or kept alive, in list order.
    std::vector<const OrvexLaunchAgent*> autoStart;

    const std::vector<const OrvexProcess*>& rowsOf(LabRole role) const {
        return byRole[roleRank(role)];
    }
    const RoleTotal& totalOf(LabRole role) const { return roleTotals[roleRank(role)]; }
    // The nearest ancestor of a process that is a row, through processes that are not; 0 when
    // none is.
    int32_t listedParentOf(int32_t pid) const;
};

// Works out the derived figures of the readings. Pure: the same readings give the same sample.
std::shared_ptr<const Sample> makeSample(Readings readings);

// The same sample without the rows of one pid (a process just quit), everything derived again.
std::shared_ptr<const Sample> withoutProcess(const Sample& sample, int32_t pid);

// An empty sample: no rows, no agents, no memory figures; what a front end shows before the
// first refresh has landed.
std::shared_ptr<const Sample> emptySample();

}  // namespace collection
