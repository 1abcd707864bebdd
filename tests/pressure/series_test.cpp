// The detector on series shaped as real runs are (tests/fixtures/pressure/series): what warns
// and what must not.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pressure/growth.h"
#include "pressure/memory_state.h"

namespace {

std::vector<std::vector<std::string>> readSeries(const std::string& name) {
    std::ifstream file(std::string(ORVEX_FIXTURES_DIR) + "/pressure/series/" + name);
    EXPECT_TRUE(file) << name;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(file, line);  // the header
    while (std::getline(file, line)) {
        std::vector<std::string> cells;
        std::stringstream cellsOf(line);
        std::string cell;
        while (std::getline(cellsOf, cell, ',')) cells.push_back(cell);
        if (line.ends_with(',')) cells.emplace_back();
        rows.push_back(cells);
    }
    return rows;
}

std::optional<double> cell(const std::vector<std::string>& row, std::size_t i) {
    if (i >= row.size() || row[i].empty()) return std::nullopt;
    return std::stod(row[i]);
}

TEST(MemoryStateSeries, RisesOnlyOnStallsOrScarceMemoryHeldLongEnough) {
    struct Case {
        const char* file;
        std::vector<pressure::MemoryState> passes;  // the states in the order they are entered
    };
    using S = pressure::MemoryState;
    const Case cases[] = {
        {"busy_build.csv", {S::normal}},
        {"spike.csv", {S::normal}},
        {"tab_storm.csv", {S::normal}},
        {"stall.csv", {S::normal, S::tight, S::critical, S::tight, S::normal}},
        // Without pressure stall figures, available memory alone decides.
        {"no_psi.csv", {S::normal, S::tight, S::critical, S::tight, S::normal}},
    };
    for (const Case& c : cases) {
        pressure::StateTracker tracker;
        std::vector<S> passes{S::normal};
        for (const auto& row : readSeries(c.file)) {
            pressure::Signals s;
            s.someAvg10 = cell(row, 1);
            s.fullAvg10 = cell(row, 2);
            if (auto available = cell(row, 3)) s.availableShare = *available / 100.0;
            const S state = tracker.update(*cell(row, 0), s);
            if (state != passes.back()) passes.push_back(state);
        }
        EXPECT_EQ(passes, c.passes) << c.file;
    }
}

TEST(MemoryStateSeries, WaitsOutTheHoldTimes) {
    // Tight after 10 s of a stall, critical after 10 s of a worse one; back down only after
    // 30 s without the critical condition and 30 s calm.
    pressure::StateTracker tracker;
    using S = pressure::MemoryState;
    auto at = [&](double t, double full) {
        return tracker.update(
            t, pressure::Signals{.someAvg10 = full, .fullAvg10 = full, .availableShare = 0.5});
    };
    EXPECT_EQ(at(0, 6), S::normal);
    EXPECT_EQ(at(5, 6), S::normal);
    EXPECT_EQ(at(10, 6), S::tight);
    EXPECT_EQ(at(15, 21), S::tight);
    EXPECT_EQ(at(25, 21), S::critical);
    EXPECT_EQ(at(30, 3), S::critical);  // below critical, not calm
    EXPECT_EQ(at(55, 3), S::critical);
    EXPECT_EQ(at(60, 3), S::tight);
    EXPECT_EQ(at(65, 1), S::tight);
    EXPECT_EQ(at(90, 1), S::tight);
    EXPECT_EQ(at(95, 1), S::normal);
}

TEST(GrowthSeries, MarksASteadyClimbAndNothingElse) {
    struct Case {
        const char* file;
        bool growing;
    };
    const Case cases[] = {
        {"leak.csv", true},       {"slow_leak.csv", false},    {"plateau.csv", false},
        {"saw_tooth.csv", false}, {"startup_ramp.csv", false}, {"flat.csv", false},
    };
    for (const Case& c : cases) {
        pressure::GrowthTracker tracker;
        const platform::ProcessIdentity process{77, 5000};
        int fresh = 0;
        std::optional<double> firstMark;
        for (const auto& row : readSeries(c.file)) {
            const double t = *cell(row, 0);
            for (const auto& mark : tracker.update(t, {{process, *cell(row, 1)}}, {})) {
                if (!firstMark) firstMark = t;
                fresh += mark.fresh ? 1 : 0;
                // 2 MB/s: 1.2 GB over the ten minutes.
                EXPECT_NEAR(mark.gainedMB, 1200, 100) << c.file;
            }
        }
        EXPECT_EQ(firstMark.has_value(), c.growing) << c.file;
        if (c.growing) {
            // Not before the first full window, and then once for the lifetime.
            EXPECT_GE(*firstMark, 570) << c.file;
            EXPECT_LE(*firstMark, 620) << c.file;
            EXPECT_EQ(fresh, 1) << c.file;
        }
    }
}

TEST(GrowthSeries, ABusyBuildsShortLivedProcessesAreNeverMarked) {
    // A compiler every 40 s, each climbing to 1.5 GB and leaving: fresh identities, no window.
    pressure::GrowthTracker tracker;
    int marks = 0;
    for (int t = 0; t <= 3600; t += 5) {
        const int32_t pid = 1000 + t / 40;
        const double mb = 100 + 1400.0 * (t % 40) / 40;
        marks += static_cast<int>(
            tracker.update(t, {{{pid, static_cast<uint64_t>(pid)}, mb}}, {}).size());
    }
    EXPECT_EQ(marks, 0);
}

TEST(GrowthSeries, ARowThatLeavesTheListKeepsItsRingWhileAlive) {
    pressure::GrowthTracker tracker;
    const platform::ProcessIdentity process{9, 1};
    int marks = 0;
    for (int t = 0; t <= 1200; t += 5) {
        const bool listed = t < 300 || t > 330;  // gone from the list for half a minute
        std::vector<std::pair<platform::ProcessIdentity, double>> rows;
        if (listed) rows.push_back({process, 1000 + 2.0 * t});
        marks += static_cast<int>(tracker.update(t, rows, {process}).size());
    }
    EXPECT_GT(marks, 0);
    // Once it has exited, its ring goes: the same pid with another start is a newcomer.
    pressure::GrowthTracker fresh;
    for (int t = 0; t <= 1200; t += 5) {
        const platform::ProcessIdentity now{9, static_cast<uint64_t>(t < 600 ? 1 : 2)};
        const auto found = fresh.update(t, {{now, 1000 + 2.0 * t}}, {});
        // The newcomer has its own warm-up: a full window of its own.
        if (now.startTime == 2u && t < 1170) {
            EXPECT_TRUE(found.empty()) << t;
        }
    }
}

}  // namespace
