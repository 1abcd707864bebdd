// The extended rules: narrow rules for what Linux ML users run that the core keyword rules miss or
// misname, held as one table of patterns → role, family and how to name the process. They are
// looked at before the core rules; a process none of them matches is left to the core rules.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace ProcessScanner {

// Which rules decide roles and names: the core rules alone, or the extended rules before them.
enum class RuleSet { core, extended };

// What a command line runs, seen through interpreters and launchers: "python3 -m sglang.x"
// runs the module sglang.x, "/usr/bin/python3 /usr/local/bin/jupyter-lab" the script jupyter-lab,
// "npx -y @scope/pkg@1" the package pkg, "uvx tool" the tool.
struct Program {
    // The arguments, or a process title split at its blanks.
    const std::vector<std::string>& tokens() const { return args ? *args : split; }
    const std::vector<std::string>* args = nullptr;  // the caller's vector, when not split
    std::vector<std::string> split;
    std::string name;      // lower-cased: module, script or executable base name
    std::string shown;     // the same in its own letter case
    std::size_t next = 0;  // index in tokens of the first argument after it
};
Program programOf(const std::vector<std::string>& cmdline);

// What starts a rule.
enum class Trigger : unsigned char {
    program,        // the program equals the pattern
    programPrefix,  // the program begins with it
    programSuffix,  // the program ends with it
    scriptPrefix,   // the program is a Python script (".py") whose name begins with it
    genericName,    // the program's name is one many applications use: only its folder tells
    title,          // the lower-cased first argument (a process title) begins with it
    subcommand,     // the lower-cased first argument after any program named with a letter is it
    keyword,        // the lower-cased line contains it, found in the classification's one pass
};

// How a matched process is named.
enum class Naming : unsigned char {
    core,       // by the core naming rules (gates: the role changes, the name does not)
    fixed,      // the label
    withModel,  // the label, ": " and the model when one is found, and the port
    script,     // the program as it is written (a console script named after itself)
    mcp,        // "MCP: " and the program
    training,   // the core rules' training name, with the family as the product
    folder,     // the folder that holds one of the place's words, as it is written
    tool,       // the program and its subcommand as written; the program (no ".py") the product
    family,     // the core rules' name with the family at its head, the family as the product
};

// One rule of the table as it is tried (the table reads by kind in extended_rule_table.h).
struct ExtendedRule {
    Trigger trigger = Trigger::program;
    std::string_view pattern{};  // lower case
    // The first argument after the program must be one of these; none: any.
    std::span<const std::string_view> subcommands{};
    // The lower-cased line must also contain one of these; none: any.
    std::span<const std::string_view> lineHas{};
    // And none of these.
    std::span<const std::string_view> lineLacks{};
    // The name of a folder the program runs from (its script's, its working directory or its
    // executable's) must contain one of these, in any letter case; none: any.
    std::span<const std::string_view> placeHas{};
    bool inScript = false;  // and the program must be a Python script (".py")
    LabRole role = LabRole::none;
    // The role is the core rules' for the line: the rule only names the family.
    bool keepsCoreRole = false;
    std::string_view family{};  // the product; "" with Naming::core
    std::string_view label{};   // the display name, or its head
    Naming naming = Naming::core;
    std::span<const std::string_view> modelFlags{};  // options naming a server's model
    bool positionalModel = false;  // else the first plain argument after the subcommand
    std::span<const std::string_view> portFlags{};
};

// The table, in the order the rules are tried: the first rule that holds decides.
std::span<const ExtendedRule> extendedRules();

// Whether the trigger holds, tested on its own (lower: the lower-cased joined line).
bool triggerHolds(const ExtendedRule& rule, const Program& program, std::string_view lower);
// Whether the rest of the rule holds once its trigger has.
// place: the folders the program runs from, one a line, as sampleable (empty when unknown);
// words a rule wants in the line may also be found there.
bool conditionsHold(const ExtendedRule& rule, const Program& program, std::string_view lower,
                    std::string_view place = {});

// Whether the program's name is one of those many applications use ("main.py", "./server"), so
// that only the folders it runs from tell what it is.
bool hasGenericName(const Program& program);
// Whether the program's script is given by a path from the root, which then says its folder.
bool scriptPathIsAbsolute(const Program& program);

// The (display name, product) a matched rule gives; nothing for Naming::core (joined: the
// arguments joined with single blanks).
std::optional<std::pair<std::string, std::string>> extendedName(const ExtendedRule& rule,
                                                                const Program& program,
                                                                std::string_view joined,
                                                                std::string_view place = {});

}  // namespace ProcessScanner
