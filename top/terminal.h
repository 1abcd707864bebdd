// The terminal under orvex-top, through ncurses: takes it over, draws the screen model's lines
// where they changed, turns keys, clicks, resizes and signals into events, and always gives the
// terminal back as it found it.
#pragma once

#include <csignal>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "top/screen_model.h"

struct screen;  // ncurses' SCREEN

namespace top_terminal {

// How many colours the terminal shows, by its terminfo entry.
enum class ColourDepth { none, eight, palette256, direct };

struct Event {
    enum class Kind { key, resize, stop };
    Kind kind = Kind::key;
    top_model::Key key;
    int signal = 0;  // with stop: the signal that asked for it, 0 for a closed terminal
};

class Terminal {
  public:
    // Throws std::runtime_error when there is no terminal to take over.
    explicit Terminal(bool wantColour);
    ~Terminal();  // restores the terminal and the signal mask
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    int width() const;
    int height() const;
    ColourDepth depth() const { return depth_; }

    // Draws a frame: only the lines that differ from the last one are sent.
    void draw(const std::vector<top_model::ScreenLine>& frame);

    // What arrived within `timeoutMs`: keys, a resize, or a request to stop.
    std::vector<Event> wait(int timeoutMs);

  private:
    short pairFor(std::optional<top_model::Rgb> fg, std::optional<top_model::Rgb> bg);
    int colourNumber(const top_model::Rgb& c) const;
    void resize();

    ColourDepth depth_ = ColourDepth::none;
    void restoreSignals();

    ::screen* screen_ = nullptr;
    int wakeRead_ = -1;
    struct sigaction oldActions_[5]{};
    std::map<std::pair<int, int>, short> pairs_;
    std::vector<top_model::ScreenLine> shown_;
};

}  // namespace top_terminal
