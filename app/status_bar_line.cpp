#include "app/status_bar_line.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "memory/pressure_view.h"
#include "menu/menu_composition.h"
#include "platform/text.h"

namespace status_bar {

std::string_view pressureClass(double pressure) {
    return collection::bandName(pressureBand(pressure));
}

nlohmann::ordered_json barLine(const BarInput& input) {
    const double pressure = std::isfinite(input.pressure) ? input.pressure : 0.0;
    nlohmann::ordered_json line;
    line["text"] = MenuComposition::barText(input.sys);
    line["tooltip"] = platform::text::join(input.summary, "\n");
    // As a list while memory is tight, which status bars accept as several classes.
    if (input.state)
        line["class"] =
            nlohmann::ordered_json::array({std::string(pressureClass(pressure)), *input.state});
    else
        line["class"] = std::string(pressureClass(pressure));
    line["percentage"] = MenuComposition::barPercentage(pressure);
    return line;
}

std::optional<BarFormat> barFormat(std::string_view name) {
    if (name == "waybar") return BarFormat::waybar;
    if (name == "i3blocks") return BarFormat::i3blocks;
    if (name == "polybar") return BarFormat::polybar;
    if (name == "text") return BarFormat::text;
    return std::nullopt;
}

std::string formatLine(const BarInput& input, BarFormat format) {
    const nlohmann::ordered_json line = barLine(input);
    if (format == BarFormat::waybar) {
        // Names come from other programs: never let a stray byte abort the line.
        return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    }
    const std::string text = line["text"].get<std::string>();
    const double pressure = std::isfinite(input.pressure) ? input.pressure : 0.0;
    const std::string colour = MemoryPressureView::bandColor(std::clamp(pressure, 0.0, 1.0)).hex();
    switch (format) {
        case BarFormat::i3blocks:
            // full_text, short_text (the pressure alone, for a crowded bar), color.
            return text + "\n" + std::to_string(line["percentage"].get<int>()) + " %\n" + colour +
                   "\n";
        case BarFormat::polybar:
            return "%{F" + colour + "}" + text + "%{F-}\n";
        default:
            return text + "\n";
    }
}

BarInput barInput(const collection::Sample& sample) {
    BarInput input;
    input.sys = sample.memory;
    input.pressure = sample.pressure;
    input.summary =
        MenuComposition::summaryTitles(MenuComposition::compose(sample, std::nullopt).items);
    if (sample.warnings && sample.outlook.state != pressure::MemoryState::normal)
        input.state = std::string(pressure::stateName(sample.outlook.state));
    return input;
}

namespace {

enum class Written { ok, readerGone, failed };

Written writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A closed pipe, or an output that was never open: nobody reads the lines.
        if (n < 0) return errno == EPIPE || errno == EBADF ? Written::readerGone : Written::failed;
        done += static_cast<std::size_t>(n);
    }
    return Written::ok;
}

// Waits out the interval, but wakes as soon as the reader of a pipe or socket goes away.
bool readerStaysFor(int fd, std::chrono::milliseconds interval) {
    const auto deadline = std::chrono::steady_clock::now() + interval;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd p{fd, 0, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
        if (ready < 0 && errno != EINTR) return true;
    }
}

}  // namespace

int run(const collection::Collector& collector, std::shared_ptr<const collection::Sample> first,
        bool once, BarFormat format, int outputFd) {
    // A closed pipe is the bar going away: see it as EPIPE from write, not as a fatal signal.
    ::signal(SIGPIPE, SIG_IGN);
    const auto interval =
        std::chrono::milliseconds(static_cast<long long>(collection::kRefreshInterval * 1000));
    std::shared_ptr<const collection::Sample> sample = std::move(first);
    for (;;) {
        const std::string line = formatLine(barInput(*sample), format);
        switch (writeAll(outputFd, line)) {
            case Written::ok:
                break;
            case Written::readerGone:
                return 0;
            case Written::failed:
                std::fprintf(stderr, "orvex-menu: could not write the output: %s\n",
                             std::strerror(errno));
                return 1;
        }
        if (once) return 0;
        if (!readerStaysFor(outputFd, interval)) return 0;
        sample = collector.collect();
    }
}

}  // namespace status_bar
