#include "collection/sample.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace collection {

namespace {

// Device memory a row holds beside RAM; what an integrated GPU maps is RAM and counted there.
double besideRam(const OrvexProcess& p) {
    const double beside = p.gpuMemMB - p.gpuRamMB;
    return std::isfinite(beside) && beside > 0 ? beside : 0.0;
}

}  // namespace

std::string_view bandName(PressureBand band) {
    switch (band) {
        case PressureBand::green:
            return "green";
        case PressureBand::yellow:
            return "yellow";
        case PressureBand::red:
            break;
    }
    return "red";
}

std::shared_ptr<const Sample> makeSample(Readings readings) {
    auto sample = std::make_shared<Sample>();
    Sample& s = *sample;
    s.processes = std::move(readings.processes);
    s.agents = std::move(readings.agents);
    s.gpus = std::move(readings.gpus);
    s.memory = readings.memory;
    s.details = readings.details;
    s.memoryParts = readings.memoryParts;
    s.outlook = std::move(readings.outlook);
    s.warnings = readings.warnings;
    s.tree = std::move(readings.tree);

    s.stripMemory = s.memory;
    if (s.memoryParts && s.details.limit && s.details.limit->maxMB > 0) {
        // The limit binds before the machine runs out: pressure and strip are against it.
        const MemoryDetails::Limit& limit = *s.details.limit;
        s.stripMemory.totalGB = limit.maxMB / 1024.0;
        s.stripMemory.usedGB = limit.usedMB ? *limit.usedMB / 1024.0 : s.memory.usedGB;
    }
    // "Not greater" so that a total that is not a number gives no pressure either.
    s.pressureKnown = s.stripMemory.totalGB > 0.1;
    if (s.pressureKnown) {
        const double pressure = s.stripMemory.usedGB / s.stripMemory.totalGB;
        s.pressure = std::isnan(pressure) ? 0.0 : std::clamp(pressure, 0.0, 1.0);
    }
    s.band = pressureBand(s.pressure);

    s.byMemory.reserve(s.processes.size());
    for (const OrvexProcess& p : s.processes) s.byMemory.push_back(&p);
    std::stable_sort(
        s.byMemory.begin(), s.byMemory.end(),
        [](const OrvexProcess* a, const OrvexProcess* b) { return usesMoreMemory(*a, *b); });
    // Filtering the memory order keeps each role's rows in memory order, stably.
    for (const OrvexProcess* p : s.byMemory) s.byRole[roleRank(p->labRole)].push_back(p);
    if (!s.byMemory.empty()) s.largest = s.byMemory.front();

    for (std::size_t i = 0; i < kRolesInOrder.size(); ++i) s.roleTotals[i].role = kRolesInOrder[i];
    // Added up in the scan's order, which within a role is the memory order too.
    for (const OrvexProcess& p : s.processes) {
        RoleTotal& total = s.roleTotals[roleRank(p.labRole)];
        total.processes += 1;
        total.memMB += p.memMB;
        total.gpuRamMB += p.gpuRamMB;
        total.gpuBesideMB += besideRam(p);
        if (besideRam(p) > (s.largestOnGpu ? besideRam(*s.largestOnGpu) : 0.0)) s.largestOnGpu = &p;
    }

    if (!s.tree.parents.empty()) {
        std::vector<int32_t> rows;
        rows.reserve(s.processes.size());
        for (const OrvexProcess& p : s.processes) rows.push_back(p.pid);
        std::sort(rows.begin(), rows.end());
        auto isRow = [&rows](int32_t pid) {
            return std::binary_search(rows.begin(), rows.end(), pid);
        };
        for (const OrvexProcess& p : s.processes)
            if (const int32_t parent = s.tree.nearestAncestor(p.pid, isRow))
                s.listedParents.emplace(p.pid, parent);
    }

    for (const OrvexLaunchAgent& a : s.agents)
        if (a.loaded || a.keepAlive) s.autoStart.push_back(&a);
    return sample;
}

std::shared_ptr<const Sample> withoutProcess(const Sample& sample, int32_t pid) {
    Readings readings;
    readings.processes.reserve(sample.processes.size());
    for (const OrvexProcess& p : sample.processes)
        if (p.pid != pid) readings.processes.push_back(p);
    readings.agents = sample.agents;
    readings.gpus = sample.gpus;
    readings.details = sample.details;
    readings.memoryParts = sample.memoryParts;
    readings.memory = sample.memory;
    readings.outlook = sample.outlook;
    readings.warnings = sample.warnings;
    readings.tree = sample.tree;
    readings.tree.erase(pid);
    return makeSample(std::move(readings));
}

std::shared_ptr<const Sample> emptySample() {
    return makeSample({});
}

}  // namespace collection
