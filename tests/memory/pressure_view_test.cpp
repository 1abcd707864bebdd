#include "memory/pressure_view.h"

#include <gtest/gtest.h>

#include "memory/process_color.h"
#include "support/recording_canvas.h"

namespace {

using platform::Color;
using platform::Rect;
using testing_support::CanvasOperation;
using Kind = testing_support::CanvasOperation::Kind;

const Color kDivider = Color::white(0.0, 0.25);
const Color kGreenBand = Color::rgb(0.2, 0.9, 0.45, 0.35);
const Color kYellowBand = Color::rgb(0.95, 0.85, 0.2, 0.4);
const Color kRedBand = Color::rgb(1.0, 0.35, 0.3, 0.45);

void expectRect(const Rect& actual, const Rect& expected, const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-9) << what;
    EXPECT_NEAR(actual.width, expected.width, 1e-9) << what;
    EXPECT_NEAR(actual.height, expected.height, 1e-9) << what;
}

MemoryPressureView::Segment segment(double fraction, platform::ColorRef color = nullptr,
                                    std::string label = "p") {
    if (!color) color = ProcessColor::palette()[1];
    return {fraction, std::move(color), std::move(label)};
}

class PressureViewDrawing : public ::testing::Test {
  protected:
    // Draws a view of the given size and returns what reached the canvas.
    const std::vector<CanvasOperation>& draw(double width, double height,
                                             std::vector<MemoryPressureView::Segment> segments,
                                             double pressure = 0.0) {
        MemoryPressureView view({0, 0, width, height});
        view.segments = std::move(segments);
        view.pressure = pressure;
        canvas.clear();
        view.draw(canvas, view.bounds());
        return canvas.operations();
    }
    // Block fills: everything painted at the blocks' alpha.
    std::vector<Rect> blocks() const {
        std::vector<Rect> out;
        for (const auto& op : canvas.only({Kind::fillRect}))
            if (op.fill.alpha == 0.92) out.push_back(op.rect);
        return out;
    }
    std::vector<Rect> dividers() const {
        std::vector<Rect> out;
        for (const auto& op : canvas.only({Kind::fillRect}))
            if (op.fill == kDivider) out.push_back(op.rect);
        return out;
    }

    testing_support::RecordingCanvas canvas;
};

TEST_F(PressureViewDrawing, OneBlockDrawsTrackBlockDividerFreeBandAndGlossInOrder) {
    // Alpha 0.3 on the segment's colour shows it is replaced, not multiplied.
    auto translucent = std::make_shared<const Color>(Color::rgb(0.95, 0.40, 0.55, 0.3));
    const auto& ops = draw(304, 40, {segment(0.25, translucent, "Model server")});

    struct Expected {
        Kind kind;
        Rect rect;
        double radius;
        Color fill;
        int clipDepth;
    };
    const Rect r{10, 6, 284, 28};
    const Color track = Color::white(0.12, 0.85);
    const Color block = Color::rgb(0.95, 0.40, 0.55, 0.92);
    const Color gloss = Color::white(1.0, 0.06);
    const Expected expected[] = {
        {Kind::setFillColor, {}, 0, track, 0},
        {Kind::fillRoundedRect, r, 14, track, 0},
        {Kind::setStrokeColor, {}, 0, track, 0},
        {Kind::setLineWidth, {}, 0, track, 0},
        {Kind::strokeRoundedRect, r, 14, track, 0},
        {Kind::saveState, {}, 0, track, 0},
        {Kind::clipRoundedRect, r, 14, track, 1},
        {Kind::setFillColor, {}, 0, block, 1},
        {Kind::fillRect, {10, 6, 71, 28}, 0, block, 1},
        {Kind::setFillColor, {}, 0, kDivider, 1},
        {Kind::fillRect, {80, 6, 1, 28}, 0, kDivider, 1},
        {Kind::setFillColor, {}, 0, kGreenBand, 1},
        {Kind::fillRect, {271.28, 6, 22.72, 28}, 0, kGreenBand, 1},
        {Kind::restoreState, {}, 0, track, 0},
        {Kind::setFillColor, {}, 0, gloss, 0},
        {Kind::fillRoundedRect, {11, 20, 282, 13}, 4, gloss, 0},
    };
    ASSERT_EQ(ops.size(), std::size(expected));
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const std::string what = "operation " + std::to_string(i);
        EXPECT_EQ(ops[i].kind, expected[i].kind) << what;
        EXPECT_EQ(ops[i].fill, expected[i].fill) << what;
        EXPECT_EQ(ops[i].clipDepth, expected[i].clipDepth) << what;
        expectRect(ops[i].rect, expected[i].rect, what);
        EXPECT_EQ(ops[i].radiusX, expected[i].radius) << what;
        EXPECT_EQ(ops[i].radiusY, expected[i].radius) << what;
    }
    EXPECT_EQ(ops[4].stroke, Color::white(1.0, 0.12));
    EXPECT_EQ(ops[4].lineWidth, 1.0);
}

TEST_F(PressureViewDrawing, BlocksScaleAndSkip) {
    struct Case {
        const char* name;
        double viewWidth;  // the track is this minus 20 wide
        std::vector<double> fractions;
        std::vector<std::pair<double, double>> blocks;  // x, width
    };
    const double sub = 1.0 / 512;  // on a 256-wide track exactly half a point
    const Case cases[] = {
        {"shares of 0.6 at face value", 304, {0.4, 0.2}, {{10, 113.6}, {123.6, 56.8}}},
        {"shares of 1.25 shrink to fill",
         304,
         {0.5, 0.5, 0.25},
         {{10, 113.6}, {123.6, 113.6}, {237.2, 56.8}}},
        {"exactly half a point is skipped", 276, {0.25, sub, 0.25}, {{10, 64}, {74, 64}}},
        {"just over half a point is drawn",
         276,
         {0.25, sub * 1.02, 0.25},
         {{10, 64}, {74, 0.51}, {74.51, 64}}},
        {"cursor at the edge stops", 304, {1.0, 0.5, -0.5}, {{10, 284}}},
        {"cursor past the edge stops", 304, {0.7, 0.7, 0.1, -0.5}, {{10, 198.8}, {208.8, 198.8}}},
        {"tiny or negative total keeps scale 1", 304, {0.5, -0.6}, {{10, 142}}},
        {"nothing but slivers", 304, {0.001, 0.0, -0.2}, {}},
    };
    for (const auto& c : cases) {
        std::vector<MemoryPressureView::Segment> segments;
        for (double f : c.fractions) segments.push_back(segment(f));
        draw(c.viewWidth, 40, segments);

        const auto drawn = blocks();
        const auto lines = dividers();
        ASSERT_EQ(drawn.size(), c.blocks.size()) << c.name;
        ASSERT_EQ(lines.size(), c.blocks.size()) << c.name;
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            const auto [x, w] = c.blocks[i];
            expectRect(drawn[i], {x, 6, w, 28}, std::string(c.name) + " block");
            // Each divider is the last point inside its block.
            expectRect(lines[i], {x + w - 1, 6, 1, 28}, std::string(c.name) + " divider");
        }
    }
}

TEST_F(PressureViewDrawing, BandColourFollowsPressure) {
    const std::pair<double, Color> cases[] = {
        {0.0, kGreenBand},   {0.5499, kGreenBand}, {0.55, kYellowBand},
        {0.79, kYellowBand}, {0.8, kRedBand},      {1.0, kRedBand},
    };
    for (const auto& [pressure, colour] : cases) {
        draw(304, 40, {segment(0.99)}, pressure);
        // The band is the last fill inside the clip, drawn over the blocks.
        const auto fills = canvas.only({Kind::fillRect});
        ASSERT_FALSE(fills.empty());
        EXPECT_EQ(fills.back().fill, colour) << pressure;
        EXPECT_EQ(fills.back().clipDepth, 1) << pressure;
        expectRect(fills.back().rect, {271.28, 6, 22.72, 28}, "band");
        // What the view says of the band is what it draws.
        EXPECT_EQ(MemoryPressureView::bandColor(pressure), colour) << pressure;
    }
}

TEST_F(PressureViewDrawing, EmptyStripStillHasTrackBandAndGloss) {
    draw(304, 40, {});
    const auto paints = canvas.paints();
    ASSERT_EQ(paints.size(), 4u);
    EXPECT_EQ(paints[0].kind, Kind::fillRoundedRect);
    EXPECT_EQ(paints[1].kind, Kind::strokeRoundedRect);
    EXPECT_EQ(paints[2].fill, kGreenBand);
    EXPECT_EQ(paints[3].kind, Kind::fillRoundedRect);
    EXPECT_EQ(paints[3].saveDepth, 0);
    EXPECT_EQ(paints[3].clipDepth, 0);
}

TEST_F(PressureViewDrawing, TooSmallViewsDrawNothing) {
    const std::pair<Rect, bool> cases[] = {
        {{0, 0, 24, 40}, false},   // track 4 wide
        {{0, 0, 304, 16}, false},  // track 4 high
        {{0, 0, 10, 40}, false},   // negative width
        {{0, 0, 0, 0}, false},    {{0, 0, 24.5, 16.5}, true},
    };
    for (const auto& [frame, draws] : cases) {
        const auto& ops = draw(frame.width, frame.height, {segment(0.5)});
        EXPECT_EQ(!ops.empty(), draws) << frame.width << " x " << frame.height;
    }
}

TEST_F(PressureViewDrawing, BlockWithoutColourIsDrawnInGrey) {
    draw(304, 40, {{0.25, nullptr, "no colour"}, segment(0.25)});
    const auto drawn = blocks();
    ASSERT_EQ(drawn.size(), 2u);
    expectRect(drawn[1], {81, 6, 71, 28}, "second block keeps its place");
    const auto fills = canvas.only({Kind::fillRect});
    EXPECT_EQ(fills[0].fill, Color::white(0.55, 0.92));
}

TEST(PressureView, DefaultsAndSize) {
    MemoryPressureView view({0, 0, 304, 40});
    EXPECT_TRUE(view.segments.empty());
    EXPECT_EQ(view.pressure, 0.0);
    EXPECT_EQ(view.frame, (Rect{0, 0, 304, 40}));
    EXPECT_EQ(view.intrinsicContentSize(), (platform::Size{280, 36}));
    EXPECT_EQ(view.displayRequests, 0);
}

// A block's mapped part follows its own part in the same colour, lighter, and the divider comes
// after both; without one the block draws exactly as before.
TEST_F(PressureViewDrawing, MappedPartIsALighterTailOfItsBlock) {
    auto withMapped = segment(0.25);
    withMapped.mappedFraction = 0.25;
    draw(304, 40, {withMapped, segment(0.25)});
    const double width = 304 - 20;
    const std::vector<Rect> own = blocks();
    ASSERT_EQ(own.size(), 2u);
    expectRect(own[0], {10, 6, width * 0.25, 28}, "own part");
    expectRect(own[1], {10 + width * 0.5, 6, width * 0.25, 28}, "next block");
    std::vector<Rect> lighter;
    for (const auto& op : canvas.only({Kind::fillRect}))
        if (op.fill.alpha == 0.45) lighter.push_back(op.rect);
    ASSERT_EQ(lighter.size(), 1u);
    expectRect(lighter[0], {10 + width * 0.25, 6, width * 0.25, 28}, "mapped part");
    const std::vector<Rect> lines = dividers();
    ASSERT_GE(lines.size(), 1u);
    EXPECT_NEAR(lines[0].x, 10 + width * 0.5 - 1, 1e-9);

    // Blocks that together claim more than the strip are scaled down, mapped parts included.
    auto large = segment(0.5);
    large.mappedFraction = 1.0;
    draw(304, 40, {large});
    ASSERT_EQ(blocks().size(), 1u);
    EXPECT_NEAR(blocks()[0].width, width / 3, 1e-9);

    const auto plain = draw(304, 40, {segment(0.25), segment(0.25)});
    const std::vector<CanvasOperation> before = plain;
    auto zero = segment(0.25);
    zero.mappedFraction = 0.0;
    EXPECT_EQ(draw(304, 40, {zero, segment(0.25)}), before);
}

}  // namespace
