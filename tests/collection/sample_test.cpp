// The figures a sample derives from its readings, which every front end reads instead of working
// them out again: the memory order with sizes that are not numbers last, the rows and totals of
// each role, the largest holders, the auto-start agents, and pressure with its band.
#include "collection/sample.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/case_names.h"

namespace {

using collection::makeSample;
using collection::Readings;
using collection::Sample;
using testing::ElementsAre;

OrvexProcess row(int32_t pid, double memMB, LabRole role = LabRole::none, double gpuMemMB = 0,
                 double gpuRamMB = 0) {
    OrvexProcess p;
    p.pid = pid;
    p.memMB = memMB;
    p.labRole = role;
    p.gpuMemMB = gpuMemMB;
    p.gpuRamMB = gpuRamMB;
    return p;
}

OrvexLaunchAgent agent(std::string label, bool loaded, bool keepAlive) {
    OrvexLaunchAgent a;
    a.label = std::move(label);
    a.loaded = loaded;
    a.keepAlive = keepAlive;
    return a;
}

std::vector<int32_t> pids(const std::vector<const OrvexProcess*>& rows) {
    std::vector<int32_t> out;
    for (const OrvexProcess* p : rows) out.push_back(p->pid);
    return out;
}

TEST(Sample, MemoryOrderPutsUnknownSizesLastAndKeepsTiesInScanOrder) {
    const auto s = makeSample(
        {{row(1, 300, LabRole::training), row(2, std::nan(""), LabRole::inference),
          row(3, 900, LabRole::inference), row(4, 300, LabRole::inference), row(5, 2000)},
         {},
         {},
         {8, 16, 8}});
    EXPECT_THAT(pids(s->byMemory), ElementsAre(5, 3, 1, 4, 2));
    ASSERT_NE(s->largest, nullptr);
    EXPECT_EQ(s->largest->pid, 5);
    EXPECT_THAT(pids(s->rowsOf(LabRole::inference)), ElementsAre(3, 4, 2));
    EXPECT_THAT(pids(s->rowsOf(LabRole::training)), ElementsAre(1));
    EXPECT_TRUE(s->rowsOf(LabRole::agent).empty());
    // The list itself keeps the scan's order.
    EXPECT_EQ(s->processes[1].pid, 2);
}

TEST(Sample, RoleTotalsCountEveryRowAndEveryRoleHasOne) {
    const auto s =
        makeSample({{row(1, 1000, LabRole::inference, 5000, 0),
                     row(2, 3000, LabRole::inference, 2000, 2000), row(3, 100, LabRole::agent)},
                    {},
                    {},
                    {8, 16, 8}});
    const auto& servers = s->totalOf(LabRole::inference);
    EXPECT_EQ(servers.processes, 2);
    EXPECT_EQ(servers.memMB, 4000);
    EXPECT_EQ(servers.gpuRamMB, 2000);
    // Only what is held beside RAM: the integrated GPU's part is within memMB already.
    EXPECT_EQ(servers.gpuBesideMB, 5000);
    EXPECT_EQ(s->totalOf(LabRole::agent).processes, 1);
    EXPECT_EQ(s->totalOf(LabRole::training).processes, 0);
    EXPECT_EQ(s->totalOf(LabRole::none).memMB, 0);
    for (std::size_t i = 0; i < s->roleTotals.size(); ++i)
        EXPECT_EQ(s->roleTotals[i].role, kRolesInOrder[i]);
    // Device memory beside RAM names the GPU holder; RAM an integrated GPU maps does not.
    ASSERT_NE(s->largestOnGpu, nullptr);
    EXPECT_EQ(s->largestOnGpu->pid, 1);
}

TEST(Sample, AutoStartAgentsAreTheLoadedOrKeptAliveInListOrder) {
    const auto s = makeSample({{},
                               {agent("a.idle", false, false), agent("b.kept", false, true),
                                agent("c.loaded", true, false), agent("d.both", true, true)},
                               {},
                               {8, 16, 8}});
    std::vector<std::string> labels;
    for (const OrvexLaunchAgent* a : s->autoStart) labels.push_back(a->label);
    EXPECT_THAT(labels, ElementsAre("b.kept", "c.loaded", "d.both"));
    EXPECT_EQ(s->agents.size(), 4u);
}

struct PressureCase {
    std::string what;
    MemorySnapshot memory;
    bool known;
    double pressure;
    PressureBand band;
};

class SamplePressure : public ::testing::TestWithParam<PressureCase> {};

TEST_P(SamplePressure, IsTheClampedShareWithItsBand) {
    const PressureCase& c = GetParam();
    const auto s = makeSample({{}, {}, {}, c.memory});
    EXPECT_EQ(s->pressureKnown, c.known);
    EXPECT_DOUBLE_EQ(s->pressure, c.pressure);
    EXPECT_EQ(s->band, c.band);
}

INSTANTIATE_TEST_SUITE_P(
    Shares, SamplePressure,
    ::testing::Values(
        PressureCase{"low use is green", {4, 16, 12}, true, 0.25, PressureBand::green},
        PressureCase{"exactly 0.55 is yellow", {11, 20, 9}, true, 0.55, PressureBand::yellow},
        PressureCase{"exactly 0.8 is red", {16, 20, 4}, true, 0.8, PressureBand::red},
        PressureCase{
            "more used than installed is clamped", {24, 20, 0}, true, 1.0, PressureBand::red},
        PressureCase{"no total gives no pressure", {3, 0, 0}, false, 0.0, PressureBand::green},
        PressureCase{"a total that is not a number gives none",
                     {3, std::nan(""), 0},
                     false,
                     0.0,
                     PressureBand::green}),
    testing_support::CaseNameFromWhat());

TEST(Sample, WithoutAProcessEverythingIsDerivedAgain) {
    const auto s = makeSample({{row(1, 5000, LabRole::inference), row(2, 800, LabRole::inference)},
                               {agent("kept", false, true)},
                               {},
                               {8, 16, 8}});
    const auto after = collection::withoutProcess(*s, 1);
    ASSERT_EQ(after->processes.size(), 1u);
    EXPECT_EQ(after->largest->pid, 2);
    EXPECT_EQ(after->totalOf(LabRole::inference).processes, 1);
    EXPECT_EQ(after->totalOf(LabRole::inference).memMB, 800);
    ASSERT_EQ(after->autoStart.size(), 1u);
    EXPECT_EQ(after->autoStart[0], &after->agents[0]);
    EXPECT_EQ(after->memory, s->memory);
    // The sample it came from is untouched.
    EXPECT_EQ(s->processes.size(), 2u);
}

// A control group limit below the total binds pressure and strip when the sample carries the
// memory parts: what the group holds over its limit, the machine's used memory where the group's
// own figure is unknown. Without the parts the machine's figures stay.
TEST(Sample, LimitBindsPressureAndStripWithTheMemoryParts) {
    struct Case {
        const char* name;
        bool parts;
        std::optional<double> groupUsedMB;
        double pressure;
        MemorySnapshot strip;
    };
    const Case cases[] = {
        {"group's own use", true, 6144.0, 0.75, {6, 8, 2}},
        {"machine's use when the group's is unknown", true, std::nullopt, 0.5, {4, 8, 2}},
        {"core rules", false, 6144.0, 0.25, {4, 16, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Readings readings{{row(1, 100)}, {}, {}, {4, 16, 2}};
        readings.memoryParts = c.parts;
        readings.details.limit = MemoryDetails::Limit{8192, "container", c.groupUsedMB};
        const auto s = makeSample(std::move(readings));
        EXPECT_DOUBLE_EQ(s->pressure, c.pressure);
        EXPECT_EQ(s->stripMemory, c.strip);
        EXPECT_EQ(s->memory, (MemorySnapshot{4, 16, 2})) << "the System line's figures stay";
    }
}

}  // namespace

namespace {

TEST(Sample, RowsHangBelowTheirNearestListedAncestorThroughProcessesThatAreNot) {
    Readings readings;
    readings.processes = {row(5, 100, LabRole::training), row(12, 2000, LabRole::training),
                          row(13, 2000, LabRole::training), row(30, 60)};
    // 12 → 11 (small torchrun) → 10 (its shell) → 5; 13 → 5; 30 and 31 form a cycle; 5 → init.
    readings.tree = ProcessTree{{5, 1}, {10, 5}, {11, 10}, {12, 11}, {13, 5}, {30, 31}, {31, 30}};
    const auto s = makeSample(readings);
    EXPECT_EQ(s->listedParentOf(12), 5);
    EXPECT_EQ(s->listedParentOf(13), 5);
    EXPECT_EQ(s->listedParentOf(5), 0);
    EXPECT_EQ(s->listedParentOf(30), 0);
    EXPECT_EQ(s->listedParentOf(99), 0);
    const auto quit = collection::withoutProcess(*s, 5);
    EXPECT_EQ(quit->listedParentOf(12), 0);
    EXPECT_EQ(quit->tree.parentOf(12), 11);
}

}  // namespace
