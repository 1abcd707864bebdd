#include "platform/qt/painter_canvas.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <functional>
#include <memory>

#include "memory/pressure_view.h"
#include "platform/qt/view_widget.h"
#include "qt_app.h"

using platform::Color;
using platform::Rect;
using qt_testing::over;
using qt_testing::pixelNear;
using qt_testing::Rgba;
using qt_testing::rgba;

namespace {

// A view that draws whatever the test gives it.
class ScriptedView : public platform::View {
  public:
    explicit ScriptedView(std::function<void(platform::Canvas&)> script)
        : script_(std::move(script)) {
        frame = {0, 0, 40, 30};
    }
    platform::Size intrinsicContentSize() const override { return {40, 30}; }
    void draw(platform::Canvas& canvas, const Rect&) override { script_(canvas); }

  private:
    std::function<void(platform::Canvas&)> script_;
};

QImage paint(platform::View& view) {
    qt_testing::app();
    QImage image(static_cast<int>(view.frame.width), static_cast<int>(view.frame.height),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    platform::qt::paintView(view, painter, view.frame.height);
    painter.end();
    return image;
}

const Color kRed = Color::rgb(1, 0, 0, 1);
const Color kBlue = Color::rgb(0, 0, 1, 1);
const Rgba kClear{};

struct CanvasCase {
    const char* name;
    std::function<void(platform::Canvas&)> script;
    // Points in Qt image coordinates (origin top left) with the colour expected there.
    std::vector<std::tuple<int, int, Rgba>> expected;
};

void PrintTo(const CanvasCase& c, std::ostream* os) {
    *os << c.name;
}

class PainterCanvasTest : public ::testing::TestWithParam<CanvasCase> {};

TEST_P(PainterCanvasTest, PixelsLandWhereTheViewDrewThem) {
    ScriptedView view(GetParam().script);
    const QImage image = paint(view);
    for (const auto& [x, y, colour] : GetParam().expected)
        EXPECT_TRUE(pixelNear(image, x, y, colour));
}

INSTANTIATE_TEST_SUITE_P(
    Canvas, PainterCanvasTest,
    ::testing::Values(
        // The view's origin is the bottom left: a fill at y 0..5 covers the image's last rows.
        CanvasCase{"OriginIsBottomLeft",
                   [](platform::Canvas& c) {
                       c.setFillColor(kRed);
                       c.fillRect({0, 0, 10, 5});
                   },
                   {{2, 27, rgba(kRed)}, {2, 2, kClear}, {12, 27, kClear}}},
        // Source-over: a half-transparent fill blends with what lies below.
        CanvasCase{"FillsCompositeSourceOver",
                   [](platform::Canvas& c) {
                       c.setFillColor(kRed);
                       c.fillRect({0, 0, 40, 30});
                       c.setFillColor(Color::white(1.0, 0.5));
                       c.fillRect({0, 0, 20, 30});
                   },
                   {{5, 15, over(rgba(kRed), Color::white(1.0, 0.5))}, {30, 15, rgba(kRed)}}},
        // Calibrated white is grey on all three channels.
        CanvasCase{"CalibratedWhiteIsGrey",
                   [](platform::Canvas& c) {
                       c.setFillColor(Color::white(0.5, 1.0));
                       c.fillRect({0, 0, 40, 30});
                   },
                   {{20, 15, Rgba{0.5, 0.5, 0.5, 1}}}},
        // A stroke straddles the outline: 2 of its 4 points lie outside the rectangle.
        CanvasCase{
            "StrokeStraddlesTheOutline",
            [](platform::Canvas& c) {
                c.setStrokeColor(kBlue);
                c.setLineWidth(4);
                c.strokeRoundedRect({10, 5, 20, 20}, 0, 0);
            },
            {{8, 15, rgba(kBlue)}, {11, 15, rgba(kBlue)}, {20, 15, kClear}, {6, 15, kClear}}},
        // Clips intersect; restoring the state lifts them and brings the fill colour back.
        CanvasCase{"ClipsIntersectAndRestore",
                   [](platform::Canvas& c) {
                       c.setFillColor(kBlue);
                       c.saveState();
                       c.clipRoundedRect({0, 0, 20, 30}, 0, 0);
                       c.clipRoundedRect({10, 0, 30, 15}, 0, 0);
                       c.setFillColor(kRed);
                       c.fillRect({0, 0, 40, 30});
                       c.restoreState();
                       c.fillRect({0, 25, 40, 5});  // blue again, and unclipped
                   },
                   {{15, 25, rgba(kRed)},
                    {5, 25, kClear},
                    {25, 25, kClear},
                    {15, 10, kClear},
                    {35, 2, rgba(kBlue)}}},
        // A rounded clip cuts the corners off.
        CanvasCase{"RoundedClipCutsCorners",
                   [](platform::Canvas& c) {
                       c.clipRoundedRect({0, 0, 40, 30}, 10, 10);
                       c.setFillColor(kRed);
                       c.fillRect({0, 0, 40, 30});
                   },
                   {{0, 0, kClear}, {39, 29, kClear}, {20, 15, rgba(kRed)}}},
        CanvasCase{"OvalStaysInsideItsRectangle",
                   [](platform::Canvas& c) {
                       c.setFillColor(kRed);
                       c.fillOval({10, 5, 20, 20});
                   },
                   {{20, 15, rgba(kRed)}, {11, 6, kClear}, {5, 15, kClear}}},
        // An unbalanced restore must not undo the painter's own state.
        CanvasCase{"ExtraRestoreIsHarmless",
                   [](platform::Canvas& c) {
                       c.restoreState();
                       c.setFillColor(kRed);
                       c.fillRect({0, 0, 40, 30});
                   },
                   {{20, 15, rgba(kRed)}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The real strip drawn at its menu size: block colours, free track and pressure band at known
// points of the lower half (the gloss covers the upper half).
TEST(PressureStripPixels, SegmentsTrackAndBandHaveTheirColours) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, Color>> segments;
        double pressure;
        Color band;
        // x of a point in each drawn block, then a point of free track, then the band's point.
        std::vector<std::pair<int, std::optional<Color>>> probes;
    };
    const Color teal = Color::rgb(0.1, 0.7, 0.7, 1.0);
    const Color orange = Color::rgb(0.95, 0.55, 0.1, 0.3);  // its own alpha is ignored
    const Color green = Color::rgb(0.2, 0.9, 0.45, 0.35);
    const Color yellow = Color::rgb(0.95, 0.85, 0.2, 0.4);
    const Color red = Color::rgb(1.0, 0.35, 0.3, 0.45);
    const std::vector<Case> cases = {
        // R = (10, 6, 284, 28): 0.25 is 71 points wide, the band starts at 271.28.
        {"QuarterThenFree", {{0.25, teal}}, 0.3, green, {{40, teal}, {150, std::nullopt}}},
        {"TwoBlocksYellow",
         {{0.25, teal}, {0.25, orange}},
         0.55,
         yellow,
         {{40, teal}, {120, orange}, {200, std::nullopt}}},
        // Shares adding up to 1.25 are shrunk to fill the track; the band lies over the last block.
        {"OverfullRed", {{0.625, teal}, {0.625, orange}}, 0.8, red, {{40, teal}, {200, orange}}},
        {"EmptyGreen", {}, 0.0, green, {{40, std::nullopt}, {200, std::nullopt}}},
    };
    const Color track = Color::white(0.12, 0.85);
    const int y = 40 - 10;  // view y = 10, under the gloss, inside the track (6..34)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = std::make_shared<MemoryPressureView>(Rect{0, 0, 304, 40});
        for (const auto& [fraction, colour] : c.segments)
            view->segments.push_back({fraction, std::make_shared<const Color>(colour), "label"});
        view->pressure = c.pressure;
        const QImage image = paint(*view);

        const Rgba trackPixel = over(Rgba{}, track);
        for (const auto& [x, colour] : c.probes) {
            const Rgba expected = colour ? over(trackPixel, colour->withAlpha(0.92)) : trackPixel;
            EXPECT_TRUE(pixelNear(image, x, y, expected)) << "x " << x;
        }
        // The band's point, over the last block when the blocks reach the right end.
        Rgba under = trackPixel;
        if (std::string(c.name) == "OverfullRed") under = over(trackPixel, orange.withAlpha(0.92));
        EXPECT_TRUE(pixelNear(image, 283, y, over(under, c.band)));
        // Outside the track nothing is drawn.
        EXPECT_TRUE(pixelNear(image, 4, y, Rgba{}));
        EXPECT_TRUE(pixelNear(image, 150, 2, Rgba{}));
    }
}

}  // namespace
