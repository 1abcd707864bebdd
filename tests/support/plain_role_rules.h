// Role classification one keyword search at a time, as the rules read: the reference the
// one-pass classification is held to by the differential tests and the naming fuzzer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "scanner/extended_rules.h"
#include "scanner/role_classification.h"

namespace plain_rules {

using platform::text::contains;

inline bool containsAny(std::string_view text, std::span<const std::string_view> keywords) {
    for (std::string_view keyword : keywords)
        if (contains(text, keyword)) return true;
    return false;
}

inline bool containsAny(std::string_view text, std::initializer_list<std::string_view> keywords) {
    return containsAny(text, std::span<const std::string_view>(keywords.begin(), keywords.size()));
}

inline bool anyArgumentEquals(const std::vector<std::string>& args,
                              std::initializer_list<std::string_view> keywords) {
    for (const std::string& arg : args)
        for (std::string_view keyword : keywords)
            if (arg == keyword) return true;
    return false;
}

// Only language runtimes and known launchers are asked whether they train.
inline bool passesGate(std::string_view exe, std::string_view lower) {
    return contains(exe, "python") || contains(exe, "torch") || contains(lower, "python") ||
           contains(lower, "mlx") || contains(lower, "jax") || contains(lower, "torchrun") ||
           exe == "accelerate" || contains(exe, "deepspeed") || exe == "axolotl" ||
           contains(lower, "unsloth") || contains(lower, "llamafactory") ||
           contains(lower, "llama-factory") || contains(lower, "torchtune") ||
           contains(lower, "litgpt") || contains(lower, "autotrain");
}

inline bool isTrainingProcess(std::string_view exe, std::string_view lower,
                              const std::vector<std::string>& args, bool isServing) {
    using platform::text::endsWithCharacters;
    if (!passesGate(exe, lower)) return false;

    const bool strong = containsAny(lower, ProcessScanner::trainingMarkers()) ||
                        anyArgumentEquals(args, {"train", "finetune", "fine-tune", "--train"});

    const bool hasAdapterMarker = containsAny(lower, ProcessScanner::adapterMarkers());
    bool adapter = hasAdapterMarker || (strong && contains(lower, "lora")) ||
                   (strong && contains(lower, "adapter"));
    if (!adapter && (strong || contains(lower, "peft") || contains(lower, "mlx_lm"))) {
        for (const std::string& arg : args) {
            if (contains(arg, "lora") && !endsWithCharacters(arg, ".gguf") &&
                !endsWithCharacters(arg, ".safetensors")) {
                adapter = true;
                break;
            }
        }
    }

    const bool framework = containsAny(lower, ProcessScanner::frameworkMarkers());

    if (framework) return true;
    if (!isServing) return strong || adapter;
    if (strong) return true;
    if (!adapter) return false;
    if (!contains(lower, "lora")) return true;
    return hasAdapterMarker;
}

// The core rules.
inline LabRole coreRole(std::string_view exe, const std::vector<std::string>& cmdline,
                        std::string_view joined) {
    const std::string lower = platform::text::lower(joined);
    std::vector<std::string> args;
    args.reserve(cmdline.size());
    for (const std::string& arg : cmdline) args.push_back(platform::text::lower(arg));

    const bool isServing =
        containsAny(lower, {"serve", "server", "llama-server", "openai-compat"}) ||
        anyArgumentEquals(args, {"generate"});

    if (isTrainingProcess(exe, lower, args, isServing)) return LabRole::training;

    if (contains(lower, "llama-server") || exe == "llama-server") return LabRole::inference;
    if (contains(lower, "llama.cpp") && contains(lower, "server")) return LabRole::inference;
    if (contains(lower, "rapid-mlx")) return LabRole::inference;
    if (containsAny(lower, {"mlx", "mlx_lm", "mlx-lm"}) &&
        (containsAny(lower, {"serve", "server"}) || anyArgumentEquals(args, {"generate"})))
        return LabRole::inference;
    if (exe == "ollama") return LabRole::inference;
    if (contains(lower, "ollama serve")) return LabRole::inference;
    if (contains(lower, "/ollama") && contains(lower, "serve")) return LabRole::inference;
    if (containsAny(lower, ProcessScanner::serverRuntimes())) return LabRole::inference;
    if (containsAny(lower, {".gguf", ".safetensors", "mlx-community/"}) &&
        containsAny(lower, {"serve", "server", "--port", "host"}))
        return LabRole::inference;

    if (contains(lower, "mcp") && containsAny(lower, {"server", "-m ", "stdio"}))
        return LabRole::agent;
    if (containsAny(lower, ProcessScanner::agentFrameworks())) return LabRole::agent;
    if ((exe == "node" || exe == "nodejs") && contains(lower, "gateway")) return LabRole::agent;
    if (containsAny(lower, {"jupyter", "ipython"})) return LabRole::agent;
    return LabRole::none;
}

// The extended rules, tried in table order, each trigger tested on its own.
inline const ProcessScanner::ExtendedRule* extendedRule(const std::vector<std::string>& cmdline,
                                                        std::string_view joined) {
    const ProcessScanner::Program program = ProcessScanner::programOf(cmdline);
    const std::string lower = platform::text::lower(joined);
    for (const ProcessScanner::ExtendedRule& rule : ProcessScanner::extendedRules())
        if (ProcessScanner::triggerHolds(rule, program, lower) &&
            ProcessScanner::conditionsHold(rule, program, lower))
            return &rule;
    return nullptr;
}

inline LabRole classifyLabRole(std::string_view name, const std::vector<std::string>& cmdline,
                               std::string_view joined,
                               ProcessScanner::RuleSet rules = ProcessScanner::RuleSet::core) {
    const std::string exe = platform::text::lower(platform::text::lastPathComponent(name));
    if (ProcessScanner::wrapperExecutables().contains(exe)) return LabRole::none;
    if (rules == ProcessScanner::RuleSet::extended)
        if (const ProcessScanner::ExtendedRule* rule = extendedRule(cmdline, joined);
            rule && !rule->keepsCoreRole)
            return rule->role;
    return coreRole(exe, cmdline, joined);
}

}  // namespace plain_rules
