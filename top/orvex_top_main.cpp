// orvex-top: the monitor full screen in a terminal. Here are the options and the loop: refresh,
// draw, wait for a key or the next refresh.
#include <langinfo.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/linux/live_host.h"
#include "top/commands.h"
#include "top/sample_source.h"
#include "top/screen_model.h"
#include "top/terminal.h"

namespace {

constexpr const char* kUsage =
    "usage: orvex-top [-d SECONDS] [--no-color] [--core-rules] [--root DIR] [--help] "
    "[--version]";

struct Options {
    double delay = 5.0;
    bool colour = true;
    bool coreRules = false;
    std::string root = "/";
    bool rootGiven = false;
};

std::optional<double> seconds(std::string_view text) {
    try {
        std::size_t used = 0;
        const double value = std::stod(std::string(text), &used);
        if (used != text.size() || !std::isfinite(value) || value < 0.2 || value > 86400)
            return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int usageError(const std::string& problem) {
    std::cerr << "orvex-top: " << problem << "\n" << kUsage << "\n";
    return 2;
}

std::variant<Options, int> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage << "\n"
                      << "  -d SECONDS    refresh every SECONDS (default 5)\n"
                      << "  --no-color    draw without colours (so does NO_COLOR)\n"
                      << "  --core-rules  recognise processes by the core rules alone\n"
                      << "  --root DIR    read /proc, /sys and the agent folders under DIR\n"
                      << "  --version     print the version\n"
                      << "Keys: ? in the program.\n";
            return 0;
        } else if (arg == "--version") {
            std::cout << "orvex-top " << ORVEX_VERSION << "\n";
            return 0;
        } else if (arg == "--no-color") {
            options.colour = false;
        } else if (arg == "--core-rules") {
            options.coreRules = true;
        } else if (arg == "-d" || arg == "--delay" || arg.starts_with("--delay=")) {
            std::string_view value;
            if (arg.starts_with("--delay=")) {
                value = arg.substr(8);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                return usageError(std::string(arg) + " needs a number of seconds");
            }
            const auto s = seconds(value);
            if (!s)
                return usageError("-d: not a number of seconds from 0.2: " + std::string(value));
            options.delay = *s;
        } else if (arg == "--root" && i + 1 < argc && argv[i + 1][0] != '\0') {
            options.root = argv[++i];
            options.rootGiven = true;
        } else if (arg.starts_with("--root=") && arg.size() > 7) {
            options.root = std::string(arg.substr(7));
            options.rootGiven = true;
        } else {
            return usageError(arg == "--root" || arg == "--root="
                                  ? "--root needs a directory"
                                  : "unknown option " + std::string(arg));
        }
    }
    if (const char* noColor = std::getenv("NO_COLOR"); noColor && *noColor) options.colour = false;
    return options;
}

// Names and strips hold characters beyond ASCII: a terminal without a UTF-8 locale still gets
// them, as UTF-8 is what terminals speak today.
void useUtf8() {
    std::setlocale(LC_ALL, "");
    const std::string codeset = nl_langinfo(CODESET);
    if (codeset != "UTF-8") std::setlocale(LC_CTYPE, "C.UTF-8");
}

int run(const Options& options) {
    using Clock = std::chrono::steady_clock;
    platform::linux_host::LiveHost host(options.root);
    top_source::SampleSource source(host, options.coreRules);
    std::unique_ptr<top_commands::Commands> commands;
    if (options.rootGiven)
        commands = std::make_unique<top_commands::NoCommands>();
    else
        commands = std::make_unique<top_commands::LiveCommands>(host);

    top_model::Sample sample = source.next();
    top_model::State state;
    top_model::adopt(state, sample);
    const auto delay =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.delay));
    auto nextRefresh = Clock::now() + delay;
    // The refreshes a quit asks for, soonest first.
    std::vector<Clock::time_point> rescans;

    top_terminal::Terminal terminal(options.colour);
    const bool colour = terminal.depth() != top_terminal::ColourDepth::none;
    for (;;) {
        terminal.draw(
            top_model::render(sample, state, terminal.width(), terminal.height(), colour));
        const auto due = rescans.empty() ? nextRefresh : std::min(nextRefresh, rescans.front());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
        bool refreshNow = false;
        for (const top_terminal::Event& event :
             terminal.wait(static_cast<int>(std::max<long long>(0, left.count())))) {
            if (event.kind == top_terminal::Event::Kind::stop)
                return event.signal ? 128 + event.signal : 0;
            if (event.kind != top_terminal::Event::Kind::key) continue;
            const top_model::Effect effect = top_model::press(state, sample, event.key);
            switch (effect.kind) {
                case top_model::Effect::Kind::none:
                    break;
                case top_model::Effect::Kind::exit:
                    return 0;
                case top_model::Effect::Kind::refresh:
                    refreshNow = true;
                    break;
                case top_model::Effect::Kind::run: {
                    const top_commands::Outcome outcome = commands->run(*effect.command);
                    top_model::showOutcome(state, outcome.ok, outcome.message);
                    const OrvexProcess* p = effect.command->process();
                    if (outcome.ok && p) {
                        // As the menu does: the row goes at once, and a process that takes a
                        // moment to end, or comes back, shows on the rescans that follow.
                        top_model::withoutProcess(sample, p->pid);
                        top_model::adopt(state, sample);
                        const auto now = Clock::now();
                        rescans.clear();
                        for (double after : {0.25, 1.0, 2.5})
                            rescans.push_back(now + std::chrono::duration_cast<Clock::duration>(
                                                        std::chrono::duration<double>(after)));
                    } else {
                        refreshNow = true;  // show what is true now
                    }
                    break;
                }
            }
        }
        if (!rescans.empty() && Clock::now() >= rescans.front()) {
            rescans.erase(rescans.begin());
            refreshNow = true;
        }
        if (refreshNow || Clock::now() >= nextRefresh) {
            sample = source.next();
            top_model::adopt(state, sample);
            nextRefresh = Clock::now() + delay;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parseOptions(argc, argv);
    if (auto* status = std::get_if<int>(&parsed)) return *status;
    const Options& options = std::get<Options>(parsed);
    if (auto problem =
            options.rootGiven ? platform::linux_host::rootProblem(options.root) : std::nullopt) {
        std::cerr << "orvex-top: " << *problem << "\n";
        return 1;
    }
    useUtf8();
    try {
        const int status = run(options);
        std::cout.flush();
        return status;
    } catch (const std::exception& error) {
        // The terminal is back by now: the error reads as a line of its own.
        std::cerr << "orvex-top: " << error.what() << "\n";
        return 1;
    }
}
