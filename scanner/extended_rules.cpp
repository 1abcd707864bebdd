// Whether an extended rule holds, the name it gives, and how a command line's program is found
// through interpreters and launchers.
#include "scanner/extended_rules.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "platform/text.h"
#include "scanner/extended_rule_table.h"
#include "scanner/friendly_naming.h"
#include "scanner/model_names.h"

namespace ProcessScanner {

namespace {

namespace text = platform::text;

// Words that come before a model among a server's plain arguments.
constexpr std::string_view kLauncherWords[] = {"api_server", "run",    "serve",
                                               "start",      "gradio", "proxy"};

bool anyIs(std::span<const std::string_view> words, std::string_view value) {
    return std::find(words.begin(), words.end(), value) != words.end();
}

bool anyIn(std::span<const std::string_view> words, std::string_view lower) {
    return std::any_of(words.begin(), words.end(),
                       [lower](std::string_view word) { return text::contains(lower, word); });
}

// Script and binary names that many applications use, so that they say nothing of their own.
constexpr std::string_view kGenericNames[] = {
    "main.py",  "server.py", "app.py",   "launch.py", "webui.py", "run.py",
    "start.py", "api.py",    "serve.py", "main",      "server",   "app",
};

// The name of a folder of the place (paths one a line) that contains one of the words in any
// letter case, as it is written: the innermost such folder of the first path that has one;
// empty when none does.
std::string_view folderHolding(std::span<const std::string_view> words, std::string_view place) {
    while (!place.empty()) {
        const std::size_t end = std::min(place.find('\n'), place.size());
        std::string_view path = place.substr(0, end);
        place.remove_prefix(std::min(end + 1, place.size()));
        // The application's own folder before the folders holding it.
        while (!path.empty()) {
            const std::size_t slash = path.rfind('/');
            const std::string_view name =
                slash == std::string_view::npos ? path : path.substr(slash + 1);
            if (!name.empty()) {
                const std::string lowered = text::lower(name);
                if (anyIn(words, lowered)) return name;
            }
            if (slash == std::string_view::npos) break;
            path = path.substr(0, slash);
        }
    }
    return {};
}

std::vector<std::string> strings(std::span<const std::string_view> words) {
    return {words.begin(), words.end()};
}

bool isPythonName(std::string_view base) {
    return base.starts_with("python") || base.starts_with("pypy");
}

bool isNodeName(std::string_view base) {
    return base == "node" || base == "nodejs" || base == "bun" || base == "deno";
}

// Options of launchers and interpreters that take the next argument as their value.
bool takesValue(std::string_view option) {
    for (std::string_view o : {"-X", "-W", "-r", "--require", "--import", "--loader", "--from",
                               "--with", "-p", "--package", "-n", "--name", "--python"})
        if (option == o) return true;
    return false;
}

// The package a launcher runs: its last path component without a version ("pkg@1.2").
std::string packageName(std::string_view token) {
    std::string base = text::lastPathComponent(token);
    const std::size_t at = base.find('@', 1);
    if (at != std::string::npos) base.resize(at);
    return base;
}

// Titles are matched in ASCII letter case only: the patterns are ASCII.
bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPrefix[i]) return false;
    }
    return true;
}

}  // namespace

std::span<const ExtendedRule> extendedRules() {
    return rule_table::kRules;
}

Program programOf(const std::vector<std::string>& cmdline) {
    Program p;
    // A process title that holds its whole command line in one argument ("npm exec pkg dir").
    if (cmdline.size() == 1 && cmdline[0].find(' ') != std::string::npos &&
        !cmdline[0].starts_with("/")) {
        std::string_view rest = cmdline[0];
        while (!rest.empty()) {
            const std::size_t blank = rest.find(' ');
            if (blank != 0) p.split.emplace_back(rest.substr(0, blank));
            if (blank == std::string_view::npos) break;
            rest.remove_prefix(blank + 1);
        }
    } else {
        p.args = &cmdline;
    }
    const std::vector<std::string>& tokens = p.tokens();
    if (tokens.empty()) return p;

    std::size_t i = 0;
    std::string base = text::lastPathComponent(tokens[0]);
    std::string lowered = text::lower(base);
    // Interpreters and launchers hand on to what they run; a few steps cover "uv run python -m x".
    for (int step = 0; step < 4; ++step) {
        const bool python = isPythonName(lowered);
        const bool node = isNodeName(lowered);
        bool launcher = lowered == "npx" || lowered == "uvx" || lowered == "bunx";
        std::size_t from = i + 1;
        if ((lowered == "npm" || lowered == "pnpm") && from < tokens.size() &&
            (tokens[from] == "exec" || tokens[from] == "dlx")) {
            launcher = true;
            ++from;
        } else if ((lowered == "uv" || lowered == "pipx" || lowered == "poetry") &&
                   from < tokens.size() && tokens[from] == "run") {
            launcher = true;
            ++from;
        } else if (lowered == "uv" && from + 1 < tokens.size() && tokens[from] == "tool" &&
                   tokens[from + 1] == "run") {
            launcher = true;
            from += 2;
        }
        if (!python && !node && !launcher) break;

        std::size_t j = from;
        bool module = false, stop = false;
        while (j < tokens.size()) {
            const std::string& t = tokens[j];
            if (python && t == "-m") {
                module = true;
                ++j;
                break;
            }
            if ((python && t == "-c") || (node && (t == "-e" || t == "--eval"))) {
                stop = true;
                break;
            }
            if (t.empty() || t[0] != '-') break;
            j += takesValue(t) ? 2 : 1;
        }
        if (stop || j >= tokens.size()) break;
        i = j;
        base = module     ? tokens[j]
               : launcher ? packageName(tokens[j])
                          : text::lastPathComponent(tokens[j]);
        lowered = text::lower(base);
        if (module) break;
    }
    p.shown = base;
    p.name = lowered;
    p.next = i + 1;
    return p;
}

bool triggerHolds(const ExtendedRule& rule, const Program& program, std::string_view lower) {
    switch (rule.trigger) {
        case Trigger::program:
            return program.name == rule.pattern;
        case Trigger::programPrefix:
            return program.name.starts_with(rule.pattern);
        case Trigger::programSuffix:
            return program.name.ends_with(rule.pattern);
        case Trigger::scriptPrefix:
            return program.name.starts_with(rule.pattern) && program.name.ends_with(".py");
        case Trigger::title:
            return !program.tokens().empty() &&
                   startsWithIgnoringAsciiCase(program.tokens()[0], rule.pattern);
        case Trigger::keyword:
            return text::contains(lower, rule.pattern);
        case Trigger::genericName:
            return hasGenericName(program);
        case Trigger::subcommand:
            // A program's name starts with a letter; an option or a number is no program.
            return !program.name.empty() && program.name[0] >= 'a' && program.name[0] <= 'z' &&
                   program.next < program.tokens().size() &&
                   text::lower(program.tokens()[program.next]) == rule.pattern;
    }
    return false;
}

bool hasGenericName(const Program& program) {
    return anyIs(kGenericNames, program.name);
}

bool scriptPathIsAbsolute(const Program& program) {
    const std::vector<std::string>& tokens = program.tokens();
    return program.next >= 1 && program.next <= tokens.size() &&
           tokens[program.next - 1].starts_with("/");
}

bool conditionsHold(const ExtendedRule& rule, const Program& program, std::string_view lower,
                    std::string_view place) {
    if (!rule.subcommands.empty()) {
        const std::vector<std::string>& tokens = program.tokens();
        if (program.next >= tokens.size()) return false;
        if (!anyIs(rule.subcommands, text::lower(tokens[program.next]))) return false;
    }
    if (rule.inScript && !program.name.ends_with(".py")) return false;
    if (anyIn(rule.lineLacks, lower)) return false;
    if (rule.lineHas.empty() && rule.placeHas.empty()) return true;
    const std::string placeLower = place.empty() ? std::string() : text::lower(place);
    if (!rule.lineHas.empty() && !anyIn(rule.lineHas, lower) && !anyIn(rule.lineHas, placeLower))
        return false;
    return rule.placeHas.empty() || !folderHolding(rule.placeHas, place).empty();
}

std::optional<std::pair<std::string, std::string>> extendedName(const ExtendedRule& rule,
                                                                const Program& program,
                                                                std::string_view joined,
                                                                std::string_view place) {
    const std::string family(rule.family);
    switch (rule.naming) {
        case Naming::folder: {
            std::string folder(folderHolding(rule.placeHas, place));
            return std::pair{folder, folder};
        }
        case Naming::core:
            return std::nullopt;
        case Naming::fixed:
            return std::pair{std::string(rule.label), family};
        case Naming::script:
            return std::pair{program.shown, family};
        case Naming::mcp:
            return std::pair{"MCP: " + program.shown, family};
        case Naming::family:
            return std::nullopt;
        case Naming::tool: {
            std::string product = program.shown;
            if (product.ends_with(".py")) product.resize(product.size() - 3);
            std::string display = program.shown;
            if (rule.trigger == Trigger::subcommand)
                display += " " + program.tokens()[program.next];
            return std::pair{display, product};
        }
        case Naming::training: {
            const std::string display = trainingDisplayName(program.tokens(), text::lower(joined));
            return std::pair{display, family};
        }
        case Naming::withModel:
            break;
    }
    const std::vector<std::string>& args = program.tokens();
    std::optional<std::string> model;
    if (!rule.modelFlags.empty()) model = flag(args, strings(rule.modelFlags));
    if (!model && rule.positionalModel) {
        // The first plain argument after the program and its subcommand, unless it is the value
        // of an option before it or one of the launcher words that come before a model.
        std::size_t k = program.next + (rule.subcommands.empty() ? 0 : 1);
        for (; k < args.size(); ++k) {
            const std::string& a = args[k];
            if (a.empty() || a[0] == '-') continue;
            const std::string& before = args[k - 1];
            if (k > program.next && before.starts_with("-") &&
                before.find('=') == std::string::npos)
                continue;
            if (anyIs(kLauncherWords, a)) continue;
            model = a;
            break;
        }
    }
    std::string display(rule.label);
    if (model && !model->empty()) display += ": " + basenameModel(*model);
    if (std::optional<std::string> port = flag(args, strings(rule.portFlags)))
        display += "  (:" + *port + ")";
    return std::pair{display, family};
}

}  // namespace ProcessScanner
