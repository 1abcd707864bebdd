// orvex-menu: takes one sample of the machine, composes the tray's menu from it and prints the
// report (app/menu_report.h); here are only the options and the wiring.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/menu_report.h"
#include "app/status_bar_line.h"
#include "collection/collector.h"
#include "menu/menu_composition.h"
#include "platform/linux/live_host.h"
#include "platform/linux/state_store.h"

namespace {

constexpr const char* kUsage =
    "usage: orvex-menu [--json | --bar [--once] [--format waybar|i3blocks|polybar|text]] "
    "[--core-rules] "
    "[--root DIR] [--help] [--version]";

struct Options {
    bool json = false;
    bool bar = false;                             // a line per refresh for a status bar
    bool once = false;                            // with --bar: one line, then exit
    std::optional<status_bar::BarFormat> format;  // with --bar: how each refresh is printed
    bool coreRules = false;                       // roles and names by the core rules alone
    std::string root = "/";
    bool rootGiven = false;
};

// ---- options ----------------------------------------------------------------------------------

// Answers the options, or the exit status to leave with at once.
std::variant<Options, int> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--bar") {
            options.bar = true;
        } else if (arg == "--once") {
            options.once = true;
        } else if (arg == "--format" || arg.starts_with("--format=")) {
            std::string_view name;
            if (arg.size() > 9) {
                name = arg.substr(9);
            } else if (arg == "--format" && i + 1 < argc) {
                name = argv[++i];
            }
            options.format = status_bar::barFormat(name);
            if (!options.format) {
                std::cerr << "orvex-menu: --format needs waybar, i3blocks, polybar or text"
                          << (name.empty() ? std::string() : ", not " + std::string(name)) << "\n"
                          << kUsage << "\n";
                return 2;
            }
        } else if (arg == "--core-rules") {
            options.coreRules = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage << "\n"
                      << "  --json        print the whole menu model as one JSON object\n"
                      << "  --bar         keep running; print a line per refresh for a "
                         "status bar\n"
                      << "  --once        with --bar: print one line and exit\n"
                      << "  --format FMT  with --bar: waybar (a JSON line, the default), i3blocks "
                         "(full text,\n"
                      << "                short text and colour lines), polybar (the text in its "
                         "colour tag)\n"
                      << "                or text (the text alone)\n"
                      << "  --core-rules  recognise processes by the core rules alone\n"
                      << "  --root DIR    read /proc, /sys and the agent folders under DIR\n"
                      << "  --version     print the version\n";
            return 0;
        } else if (arg == "--version") {
            std::cout << "orvex-menu " << ORVEX_VERSION << "\n";
            return 0;
        } else if (arg == "--root" && i + 1 < argc && argv[i + 1][0] != '\0') {
            options.root = argv[++i];
            options.rootGiven = true;
        } else if (arg.starts_with("--root=") && arg.size() > 7) {
            options.root = std::string(arg.substr(7));
            options.rootGiven = true;
        } else {
            std::cerr << "orvex-menu: "
                      << (arg == "--root" || arg == "--root="
                              ? "--root needs a directory"
                              : "unknown option " + std::string(arg))
                      << "\n"
                      << kUsage << "\n";
            return 2;
        }
    }
    if (options.once && !options.bar) {
        std::cerr << "orvex-menu: --once needs --bar\n" << kUsage << "\n";
        return 2;
    }
    if (options.format && !options.bar) {
        std::cerr << "orvex-menu: --format needs --bar\n" << kUsage << "\n";
        return 2;
    }
    if (options.bar && options.json) {
        std::cerr << "orvex-menu: --bar and --json cannot be combined\n" << kUsage << "\n";
        return 2;
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parseOptions(argc, argv);
    if (auto* status = std::get_if<int>(&parsed)) return *status;
    const Options& options = std::get<Options>(parsed);
    // A bar started with its output closed has nobody to read it, as with a closed pipe: end
    // quietly, before anything opened here could take the output's place.
    if (options.bar && ::fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF) return 0;
    if (auto problem =
            options.rootGiven ? platform::linux_host::rootProblem(options.root) : std::nullopt) {
        std::cerr << "orvex-menu: " << *problem << "\n";
        return 1;
    }

    try {
        platform::linux_host::LiveHost host(options.root);
        // A report and a status-bar line: nothing here signals a process. The line shows no
        // row's proportional figure or mapped file.
        collection::Sources sources = collection::liveSources(
            options.coreRules ? ProcessScanner::RuleSet::core : ProcessScanner::RuleSet::extended,
            ProcessScanner::Identities::unneeded,
            options.bar ? collection::ShownRowReads::skipped : collection::ShownRowReads::read);
        sources.thresholds = collection::thresholdsFromSettings(platform::linux_host::settingsText(
            std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
        // A report, or a bar asked for one line, refreshes once: its watch keeps nothing for a
        // next refresh.
        const collection::Collector collector(host, std::move(sources), nullptr,
                                              !options.bar || options.once
                                                  ? pressure::Observations::one
                                                  : pressure::Observations::many);
        std::shared_ptr<const collection::Sample> sample = collector.collect();
        if (options.bar)
            return status_bar::run(collector, std::move(sample), options.once,
                                   options.format.value_or(status_bar::BarFormat::waybar),
                                   STDOUT_FILENO);

        // The terminal cannot start the program at login: the menu has no such row.
        const MenuComposition::Composition menu = MenuComposition::compose(*sample, std::nullopt);
        const menu_report::StatusItemText shown{
            MenuComposition::kStatusTitle,
            MenuComposition::statusToolTip(*sample, collection::kRefreshInterval)};
        if (options.json) {
            std::cout << menu_report::modelJson(*sample, menu, &shown) << "\n";
        } else {
            menu_report::printText(std::cout, menu, &shown, ::isatty(STDOUT_FILENO) == 1);
        }
        std::cout.flush();
        if (!std::cout) {
            std::cerr << "orvex-menu: could not write the output\n";
            return 1;
        }
#ifndef __SANITIZE_ADDRESS__
        // All is written: freeing thousands of rows one by one would only cost time. (Builds
        // that check for leaks take the long way out.)
        std::_Exit(0);
#endif
    } catch (const std::exception& error) {
        std::cerr << "orvex-menu: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
