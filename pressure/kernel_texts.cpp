#include "pressure/kernel_texts.h"

#include <charconv>
#include <cmath>

namespace pressure {

namespace {

std::string_view nextLine(std::string_view& text) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    return line;
}

std::string_view nextWord(std::string_view& line) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const std::size_t end = line.find(' ');
    std::string_view word = line.substr(0, end);
    line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
    return word;
}

std::optional<uint64_t> wholeNumber(std::string_view text) {
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// A percentage as the kernel prints it ("12.34"); 0 to 100.
std::optional<double> percentage(std::string_view text) {
    double value = 0.0;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    if (!std::isfinite(value) || value < 0.0 || value > 100.0) return std::nullopt;
    return value;
}

// "avg10=0.00 avg60=0.00 avg300=0.00 total=0": every average present and valid.
std::optional<StallLine> stallLine(std::string_view rest) {
    StallLine line;
    bool seen10 = false, seen60 = false, seen300 = false;
    for (std::string_view word = nextWord(rest); !word.empty(); word = nextWord(rest)) {
        const std::size_t equals = word.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = word.substr(0, equals);
        const std::string_view value = word.substr(equals + 1);
        if (key == "total") {
            if (!wholeNumber(value)) return std::nullopt;
            continue;
        }
        auto figure = percentage(value);
        if (!figure) return std::nullopt;
        if (key == "avg10") line.avg10 = *figure, seen10 = true;
        if (key == "avg60") line.avg60 = *figure, seen60 = true;
        if (key == "avg300") line.avg300 = *figure, seen300 = true;
    }
    if (!seen10 || !seen60 || !seen300) return std::nullopt;
    return line;
}

}  // namespace

std::optional<Stall> parseStall(std::string_view text) {
    std::optional<StallLine> some;
    std::optional<StallLine> full;
    while (!text.empty()) {
        std::string_view line = nextLine(text);
        const std::string_view kind = nextWord(line);
        if (kind == "some") some = stallLine(line);
        if (kind == "full") full = stallLine(line);
    }
    if (!some) return std::nullopt;
    return Stall{*some, full};
}

VmCounters parseVmstat(std::string_view text) {
    VmCounters counters;
    while (!text.empty()) {
        std::string_view line = nextLine(text);
        const std::string_view key = nextWord(line);
        const std::string_view value = nextWord(line);
        if (key == "oom_kill") counters.oomKill = wholeNumber(value);
        if (key == "pgmajfault") counters.majorFaults = wholeNumber(value);
        if (key == "pswpin") counters.swapIns = wholeNumber(value);
    }
    return counters;
}

std::optional<uint64_t> parseGroupOomKills(std::string_view text) {
    while (!text.empty()) {
        std::string_view line = nextLine(text);
        if (nextWord(line) == "oom_kill") return wholeNumber(nextWord(line));
    }
    return std::nullopt;
}

std::optional<KernelKill> parseKernelKill(std::string_view record) {
    // The message follows the first ';' of a /dev/kmsg record; a plain log line has none.
    if (const std::size_t semicolon = record.find(';'); semicolon != std::string_view::npos)
        record.remove_prefix(semicolon + 1);
    record = record.substr(0, record.find('\n'));
    constexpr std::string_view marker = "Killed process ";
    const std::size_t at = record.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = record.substr(at + marker.size());
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto pid = wholeNumber(rest.substr(0, space));
    if (!pid || *pid == 0 || *pid > 0x7fffffff) return std::nullopt;
    rest.remove_prefix(space + 1);
    // The command is what the kernel keeps (15 bytes at most) and may itself hold ')'.
    if (rest.empty() || rest.front() != '(') return std::nullopt;
    const std::size_t close = rest.rfind(')');
    if (close == std::string_view::npos || close == 0) return std::nullopt;
    return KernelKill{static_cast<int32_t>(*pid), std::string(rest.substr(1, close - 1))};
}

}  // namespace pressure
