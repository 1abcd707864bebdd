#include "pressure/memory_state.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace pressure {

std::string_view stateName(MemoryState state) {
    switch (state) {
        case MemoryState::normal:
            return "normal";
        case MemoryState::tight:
            return "tight";
        case MemoryState::critical:
            return "critical";
    }
    return "normal";
}

namespace {

std::string_view trimmed(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) return {};
    const std::size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

std::optional<double> number(std::string_view text) {
    double value = 0.0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty() ||
        !std::isfinite(value) || value < 0.0)
        return std::nullopt;
    return value;
}

// Holds since `since`, or starts holding now.
bool heldFor(std::optional<double>& since, bool holds, double now, double seconds) {
    if (!holds) {
        since.reset();
        return false;
    }
    if (!since) since = now;
    return now - *since >= seconds;
}

}  // namespace

Thresholds parseThresholds(std::string_view text, std::string* problems) {
    Thresholds t;
    struct Key {
        std::string_view name;
        double Thresholds::*field;
        bool share;  // 0…1
    };
    const Key keys[] = {
        {"tightFullAvg10", &Thresholds::tightFullAvg10, false},
        {"tightAvailable", &Thresholds::tightAvailable, true},
        {"criticalFullAvg10", &Thresholds::criticalFullAvg10, false},
        {"criticalAvailable", &Thresholds::criticalAvailable, true},
        {"calmFullAvg10", &Thresholds::calmFullAvg10, false},
        {"calmAvailable", &Thresholds::calmAvailable, true},
        {"tightSwapUsed", &Thresholds::tightSwapUsed, true},
        {"tightSwapInsPerSecond", &Thresholds::tightSwapInsPerSecond, false},
        {"enterSeconds", &Thresholds::enterSeconds, false},
        {"leaveSeconds", &Thresholds::leaveSeconds, false},
        {"growthWindowSeconds", &Thresholds::growthWindowSeconds, false},
        {"growthMBPerHour", &Thresholds::growthMBPerHour, false},
        {"growthMinGainMB", &Thresholds::growthMinGainMB, false},
        {"growthMinFit", &Thresholds::growthMinFit, true},
    };
    auto complain = [&](std::string_view line) {
        if (!problems) return;
        if (!problems->empty()) *problems += '\n';
        *problems += "orvex: ignored in [warnings]: ";
        *problems += line;
    };
    bool inSection = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            inSection = line == "[warnings]";
            continue;
        }
        if (!inSection) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            complain(line);
            continue;
        }
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (key == "notifications") {
            if (value == "true")
                t.notifications = true;
            else if (value == "false")
                t.notifications = false;
            else
                complain(line);
            continue;
        }
        bool known = false;
        for (const Key& k : keys) {
            if (k.name != key) continue;
            known = true;
            auto figure = number(value);
            if (figure && (!k.share || *figure <= 1.0))
                t.*(k.field) = *figure;
            else
                complain(line);
        }
        if (!known) complain(line);
    }
    return t;
}

MemoryState StateTracker::update(double now, const Signals& s) {
    const Thresholds& t = thresholds_;
    auto atLeast = [](const std::optional<double>& v, double limit) { return v && *v >= limit; };
    auto below = [](const std::optional<double>& v, double limit) { return v && *v < limit; };
    const bool swapping = atLeast(s.swapUsedShare, t.tightSwapUsed) &&
                          atLeast(s.swapInsPerSecond, t.tightSwapInsPerSecond);
    const bool critical =
        atLeast(s.fullAvg10, t.criticalFullAvg10) || below(s.availableShare, t.criticalAvailable);
    const bool tight = critical || atLeast(s.fullAvg10, t.tightFullAvg10) ||
                       below(s.availableShare, t.tightAvailable) || swapping;
    // Calm: every known figure below its lower threshold; a machine without stall figures
    // goes by available memory alone.
    const bool calm = !tight && !below(s.availableShare, t.calmAvailable) &&
                      !atLeast(s.fullAvg10, t.calmFullAvg10) && !swapping;

    const bool tightHeld = heldFor(tightSince_, tight, now, t.enterSeconds);
    const bool criticalHeld = heldFor(criticalSince_, critical, now, t.enterSeconds);
    const bool criticalGone = heldFor(notCriticalSince_, !critical, now, t.leaveSeconds);
    const bool calmHeld = heldFor(calmSince_, calm, now, t.leaveSeconds);

    switch (state_) {
        case MemoryState::normal:
            if (criticalHeld)
                state_ = MemoryState::critical;
            else if (tightHeld)
                state_ = MemoryState::tight;
            break;
        case MemoryState::tight:
            if (criticalHeld)
                state_ = MemoryState::critical;
            else if (calmHeld)
                state_ = MemoryState::normal;
            break;
        case MemoryState::critical:
            if (criticalGone) state_ = calmHeld ? MemoryState::normal : MemoryState::tight;
            break;
    }
    return state_;
}

}  // namespace pressure
