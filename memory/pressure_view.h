// The memory-pressure strip: a dark track, one block per large process, a pressure band, a gloss.
#pragma once

#include <string>
#include <vector>

#include "platform/canvas.h"

// The strip's pressure band: green below 0.55, yellow from 0.55, red from 0.8.
enum class PressureBand { green, yellow, red };
PressureBand pressureBand(double pressure);

class MemoryPressureView : public platform::View {
  public:
    struct Segment {
        double fraction = 0.0;
        platform::ColorRef color;
        std::string label;  // carried with the block, never drawn
        // What the row holds through mapped files and shared memory, drawn after its own part in
        // a lighter shade of its colour; 0 for a block of the row's own memory alone.
        double mappedFraction = 0.0;
    };

    explicit MemoryPressureView(const platform::Rect& frame);

    // The colour of the band at the strip's right end for a pressure from 0 to 1: green, yellow
    // from 0.55, red from 0.8. The tray icon shows the same colour.
    static platform::Color bandColor(double pressure);

    platform::Size intrinsicContentSize() const override;  // 280 × 36
    void draw(platform::Canvas& canvas, const platform::Rect& dirty) override;

    std::vector<Segment> segments;
    double pressure = 0.0;
};
