#include "memory/strip_composition.h"

#include <gtest/gtest.h>

#include <cmath>

#include "memory/process_color.h"

namespace {

OrvexProcess process(std::string name, double memMB, LabRole role = LabRole::none) {
    OrvexProcess p;
    p.displayName = std::move(name);
    p.product = p.displayName;
    p.memMB = memMB;
    p.labRole = role;
    return p;
}

class StripComposition : public ::testing::Test {
  protected:
    std::shared_ptr<MemoryPressureView> view =
        std::make_shared<MemoryPressureView>(platform::Rect{0, 0, 304, 40});
    std::weak_ptr<MemoryPressureView> pressureView = view;
};

TEST_F(StripComposition, BlocksAndPressure) {
    struct Case {
        const char* name;
        MemorySnapshot sys;
        std::vector<double> memMB;
        std::vector<double> fractions;
        double pressure;
    };
    const Case cases[] = {
        {"quarter of 16 GB", {12.0, 16.0, 4.0}, {4096, 32}, {0.25}, 0.75},
        // 2 of 1000 MB is exactly the threshold.
        {"exactly the threshold", {0.5, 1000.0 / 1024, 0}, {2, 3}, {0.003}, 0.512},
        {"50 MB on 25000 MB", {1.0, 25000.0 / 1024, 0}, {50, 100}, {0.004}, 1.0 * 1024 / 25000},
        {"empty list", {3.0, 16.0, 0}, {}, {}, 0.1875},
        {"used above total", {20.0, 16.0, 0}, {8192}, {0.5}, 1.0},
        {"negative used", {-1.0, 16.0, 0}, {}, {}, 0.0},
        {"unknown used", {std::nan(""), 16.0, 0}, {}, {}, 0.0},
        {"unknown memory skipped", {1.0, 16.0, 0}, {std::nan(""), 4096}, {0.25}, 0.0625},
    };
    for (const auto& c : cases) {
        view->segments = {{0.9, ProcessColor::palette()[0], "stale"}};
        view->displayRequests = 0;
        std::vector<OrvexProcess> top;
        for (std::size_t i = 0; i < c.memMB.size(); ++i)
            top.push_back(process("p" + std::to_string(i), c.memMB[i]));

        applyPressureStrip(pressureView, c.sys, top);

        ASSERT_EQ(view->segments.size(), c.fractions.size()) << c.name;
        for (std::size_t i = 0; i < c.fractions.size(); ++i)
            EXPECT_DOUBLE_EQ(view->segments[i].fraction, c.fractions[i]) << c.name;
        EXPECT_DOUBLE_EQ(view->pressure, c.pressure) << c.name;
        EXPECT_EQ(view->displayRequests, 1) << c.name;
    }
}

TEST_F(StripComposition, SegmentsCarryColourAndFullName) {
    const std::string longName(200, 'n');
    const std::vector<OrvexProcess> top = {
        process("Server A", 2048, LabRole::inference),
        process(longName, 1024),
        process("Server B", 2048, LabRole::inference),
    };
    applyPressureStrip(pressureView, {8, 16, 8}, top);

    ASSERT_EQ(view->segments.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(view->segments[i].label, top[i].displayName);
        EXPECT_EQ(view->segments[i].color, ProcessColor::color(top[i]));
    }
    // One family, two blocks of one colour, in the given order; no merging.
    EXPECT_EQ(view->segments[0].color, view->segments[2].color);
    EXPECT_EQ(view->segments[0].color, ProcessColor::palette()[3]);
}

TEST_F(StripComposition, NoTotalLeavesTheLastPicture) {
    applyPressureStrip(pressureView, {4, 16, 12}, {process("a", 4096)});
    ASSERT_EQ(view->displayRequests, 1);
    const auto before = view->segments.size();

    for (double total : {0.1, 0.0, -4.0, std::nan("")}) {
        applyPressureStrip(pressureView, {0.05, total, 0}, {process("b", 1), process("c", 2)});
        EXPECT_EQ(view->segments.size(), before) << total;
        EXPECT_EQ(view->segments[0].label, "a") << total;
        EXPECT_EQ(view->pressure, 0.25) << total;
        EXPECT_EQ(view->displayRequests, 1) << total;
    }
}

TEST_F(StripComposition, GoneViewChangesNothing) {
    int redraws = 0;
    view->onNeedsDisplay = [&redraws] { ++redraws; };
    std::weak_ptr<MemoryPressureView> never;
    applyPressureStrip(never, {4, 16, 12}, {process("a", 4096)});

    view.reset();
    EXPECT_TRUE(pressureView.expired());
    applyPressureStrip(pressureView, {4, 16, 12}, {process("a", 4096)});
    EXPECT_EQ(redraws, 0);
}

// A machine-learning row's block holds its mapped files and shared memory as a part of its own,
// and only when the strip is asked for it; other rows and the pressure never change.
TEST_F(StripComposition, MappedPartsOfMachineLearningRows) {
    OrvexProcess server = process("llama.cpp: qwen", 200, LabRole::inference);
    server.memoryParts = MemoryParts{.anonymousMB = 200, .fileMB = 4096, .sharedMB = 1024};
    OrvexProcess browser = process("firefox", 2048);
    browser.memoryParts = MemoryParts{.anonymousMB = 2048, .fileMB = 1024};
    OrvexProcess unknown = process("vllm", 1024, LabRole::inference);  // parts unknown
    const MemorySnapshot sys{8.0, 16.0, 4.0};

    applyPressureStrip(pressureView, sys, {server, browser, unknown}, StripBlocks::withMapped);
    ASSERT_EQ(view->segments.size(), 3u);
    EXPECT_DOUBLE_EQ(view->segments[0].fraction, 200.0 / 16384);
    EXPECT_DOUBLE_EQ(view->segments[0].mappedFraction, 5120.0 / 16384);
    EXPECT_DOUBLE_EQ(view->segments[1].mappedFraction, 0.0);
    EXPECT_DOUBLE_EQ(view->segments[2].mappedFraction, 0.0);
    EXPECT_DOUBLE_EQ(view->pressure, 0.5);

    applyPressureStrip(pressureView, sys, {server, browser, unknown});
    ASSERT_EQ(view->segments.size(), 3u);
    for (const auto& segment : view->segments) EXPECT_EQ(segment.mappedFraction, 0.0);
    EXPECT_DOUBLE_EQ(view->pressure, 0.5);

    // A row below the block threshold on its own memory is a block with what it maps.
    OrvexProcess small = process("tiny server", 10, LabRole::inference);
    small.memoryParts = MemoryParts{.anonymousMB = 10, .fileMB = 512};
    applyPressureStrip(pressureView, sys, {small}, StripBlocks::withMapped);
    EXPECT_EQ(view->segments.size(), 1u);
    applyPressureStrip(pressureView, sys, {small});
    EXPECT_TRUE(view->segments.empty());
}

}  // namespace
