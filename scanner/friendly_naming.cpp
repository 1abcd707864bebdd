// Friendly naming: (display name, product) from an argument vector.
#include "scanner/friendly_naming.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>

#include "platform/text.h"
#include "records/records.h"
#include "scanner/model_names.h"
#include "scanner/role_classification.h"

namespace ProcessScanner {

namespace {

namespace text = platform::text;
using text::contains;
using text::containsAny;
using Name = std::pair<std::string, std::string>;

using platform::text::endsWithCharacters;
using platform::text::startsWithCharacters;

// Two blanks and "(:p)" when --port gives a value p; empty otherwise.
std::string portSuffix(const std::vector<std::string>& cmdline) {
    std::optional<std::string> port = flag(cmdline, {"--port"});
    return port ? "  (:" + *port + ")" : std::string();
}

// The model a server serves: the argument after the first "serve" or "run" that is followed by
// a non-option; else the model options.
std::optional<std::string> servedModel(const std::vector<std::string>& cmdline) {
    for (std::size_t i = 0; i + 1 < cmdline.size(); ++i) {
        if ((cmdline[i] == "serve" || cmdline[i] == "run") &&
            !startsWithCharacters(cmdline[i + 1], "-"))
            return cmdline[i + 1];
    }
    return flag(cmdline, {"--model", "-m", "--served-model-name"});
}

// The model a training job trains, for the names below.
std::optional<std::string> trainingModel(const std::vector<std::string>& cmdline) {
    if (std::optional<std::string> value =
            flag(cmdline,
                 {"--model", "-m", "--base-model", "--base_model", "--model-name", "--model_name"}))
        return basenameModel(*value);
    for (std::size_t i = 1; i < cmdline.size(); ++i)
        if (isModelArgument(cmdline[i])) return basenameModel(cmdline[i]);
    return std::nullopt;
}

// The name of a training job, from its method (QLoRA, LoRA, DPO, …) or its tool.
Name trainingName(const std::vector<std::string>& cmdline, std::string_view lower) {
    // ": " and the model name when one is known (found only for the lines that use it).
    auto modelSuffix = [&cmdline]() {
        std::optional<std::string> model = trainingModel(cmdline);
        return model ? ": " + *model : std::string();
    };

    if (containsAny(lower, {"qlora", "q-lora", "q_lora"}))
        return {"QLoRA fine-tune" + modelSuffix(), "Fine-tune"};
    if (containsAny(lower, {"mlx_lm.lora", "mlx-lm.lora", "mlx_lm lora", "mlx-lm lora"}) ||
        (contains(lower, "lora") &&
         containsAny(lower, {"train", "finetune", "fine-tune", "peft", "--lora"})))
        return {"LoRA fine-tune" + modelSuffix(), "Fine-tune"};
    if (containsAny(lower, {"finetune", "fine-tune", "fine_tune", "finetuning", "sft"}))
        return {"Fine-tune" + modelSuffix(), "Fine-tune"};
    if (contains(lower, "dpo")) return {"DPO train" + modelSuffix(), "Fine-tune"};
    if (contains(lower, "unsloth")) return {"Unsloth fine-tune" + modelSuffix(), "Fine-tune"};
    if (contains(lower, "axolotl")) return {"Axolotl train", "Fine-tune"};
    if (containsAny(lower, {"llamafactory", "llama-factory"}))
        return {"Llama-Factory", "Fine-tune"};
    if (contains(lower, "torchtune")) return {"TorchTune", "Fine-tune"};
    // The first argument, the executable included, that is a script and whose name says
    // training: both conditions pick the argument.
    for (const std::string& arg : cmdline) {
        if (endsWithCharacters(arg, ".py") &&
            containsAny(text::lower(arg), {"train", "finetune", "fine_tune", "sft", "lora", "dpo"}))
            return {"Training: " + text::lastPathComponent(arg), "Training"};
    }
    if (contains(lower, "torchrun")) return {"Training: torchrun", "Training"};
    if (contains(lower, "accelerate")) return {"Training: accelerate", "Training"};
    if (std::optional<std::string> model = trainingModel(cmdline))
        return {"Training: " + *model, "Training"};
    return {"Model training", "Training"};
}

// The outer application bundle named in one argument, if any.
std::optional<std::string> bundleName(std::string_view argument) {
    // Compiled once; matching clones the compiled pattern, so sharing it is safe.
    static const text::Regex bundlePath(R"(\/([^\/]+)\.app\/)", text::Regex::None);
    // Every match ends in ".app/": without it there is nothing to search for, and the (costly)
    // regular-expression search is skipped.
    if (!contains(argument, ".app/")) return std::nullopt;
    std::optional<std::string> match = bundlePath.firstMatch(argument);
    if (!match) return std::nullopt;
    std::string_view rest = *match;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (piece.empty() || !endsWithCharacters(piece, ".app")) continue;
        std::string name = text::replaceAll(piece, ".app", "");
        // A bundle called ".app.app" leaves nothing; the display name is never empty unless
        // the fallback is, so such an argument gives no name and the search goes on.
        if (name.empty()) return std::nullopt;
        return name;
    }
    return std::nullopt;
}

// The core rules; a process an extended rule gave no role keeps out of the training names.
Name coreName(const std::vector<std::string>& cmdline, std::string_view fallback,
              bool trainingNames) {
    if (cmdline.empty()) return {std::string(fallback), "Process"};

    const std::string exe = text::lastPathComponent(cmdline.front());
    const std::string joined = text::join(cmdline, " ");
    const std::string lower = text::lower(joined);

    // llama.cpp's server, as LM Studio runs it.
    if (contains(lower, "llama-server") || exe == "llama-server") {
        const std::string model = flag(cmdline, {"--model", "-m"}).value_or("LLM");
        return {"LM Studio: " + basenameModel(model) + portSuffix(cmdline), "LM Studio"};
    }
    // MLX servers.
    if (contains(lower, "rapid-mlx") || (contains(lower, "mlx") && contains(lower, "serve"))) {
        const std::string model = servedModel(cmdline).value_or("MLX model");
        return {"MLX Serve: " + basenameModel(model) + portSuffix(cmdline), "MLX"};
    }
    // Hermes.
    if (contains(lower, "/.hermes/") || contains(lower, "hermes_cli") || exe == "hermes") {
        if (contains(lower, "gateway")) return {"Hermes Gateway", "Hermes"};
        if (contains(lower, "agent")) return {"Hermes Agent", "Hermes"};
        return {"Hermes", "Hermes"};
    }
    // Ollama.
    if (exe == "ollama" || contains(lower, "/ollama"))
        return {contains(lower, "serve") ? "Ollama Server" : "Ollama", "Ollama"};
    // Harness.
    if (contains(lower, "/.harness/") || exe == "harness")
        return {contains(lower, "dashboard") ? "Harness Dashboard" : "Harness", "Harness"};
    // Cortex.
    if (contains(lower, "cortex.mcp") || contains(lower, "-m cortex"))
        return {contains(lower, "mcp") ? "Cortex MCP Server" : "Cortex", "Cortex"};
    // Training jobs.
    if (trainingNames && classifyLabRole(exe, cmdline, joined) == LabRole::training)
        return trainingName(cmdline, lower);
    // Docker Desktop's helpers, then the application itself.
    if (contains(lower, "com.docker.vmnet") || exe == "com.docker.vmnetd")
        return {"Docker network helper (root)", "Docker"};
    if (contains(lower, "com.docker.backend") || exe == "com.docker.backend")
        return {"Docker Desktop backend", "Docker"};
    // "/Docker.app/" in any letter case: lower-casing the line and the needle is enough, since
    // the needle is ASCII.
    if (contains(lower, "/docker.app/") || contains(lower, "com.docker."))
        return {"Docker Desktop", "Docker"};
    // Apple's container manager.
    if (exe == "containermanagerd" || contains(lower, "containermanagerd"))
        return {"Apple containermanagerd", "System"};
    // Application bundles.
    for (const std::string& arg : cmdline)
        if (std::optional<std::string> bundle = bundleName(arg)) return {*bundle, "App"};
    // Python modules and scripts.
    if (startsWithCharacters(exe, "python")) {
        for (std::size_t i = 0; i < cmdline.size(); ++i) {
            if (cmdline[i] != "-m") continue;
            if (i + 1 < cmdline.size()) return {"Python: " + cmdline[i + 1], "Python"};
            break;
        }
        for (std::size_t i = 1; i < cmdline.size(); ++i)
            if (endsWithCharacters(cmdline[i], ".py"))
                return {"Python: " + text::lastPathComponent(cmdline[i]), "Python"};
    }
    // Anything else goes by its executable's name.
    return {exe.empty() ? std::string(fallback) : exe, "Process"};
}

// A name with the family at its head: "Python: x.py" becomes "Family: x.py", "Training: x"
// "Family training: x"; the family is the product.
Name withFamily(Name name, std::string_view family) {
    std::string& display = name.first;
    if (display.starts_with("Python: ")) {
        display.replace(0, 6, family);
    } else {
        // A plain word at the head ("Training", "Fine-tune") is lower-cased; a name
        // ("LoRA", "Llama-Factory") is not.
        const std::size_t wordEnd = std::min(display.find_first_of(" :"), display.size());
        const bool plainWord =
            wordEnd > 1 && display[0] >= 'A' && display[0] <= 'Z' &&
            std::none_of(display.begin() + 1, display.begin() + static_cast<long>(wordEnd),
                         [](char c) { return c >= 'A' && c <= 'Z'; });
        if (plainWord) display[0] = static_cast<char>(display[0] - 'A' + 'a');
        display = std::string(family) + " " + display;
    }
    name.second = family;
    return name;
}

}  // namespace

Name friendlyName(const std::vector<std::string>& cmdline, std::string_view fallback) {
    return coreName(cmdline, fallback, true);
}

Name friendlyName(const std::vector<std::string>& cmdline, std::string_view fallback, RuleSet rules,
                  std::string_view place) {
    if (rules == RuleSet::core || cmdline.empty()) return coreName(cmdline, fallback, true);
    const Program program = programOf(cmdline);
    const std::string joined = text::join(cmdline, " ");
    const ExtendedRule* rule = matchExtendedRule(program, joined, place);
    if (!rule) return coreName(cmdline, fallback, true);
    if (rule->naming == Naming::family) {
        // Only a job's generic name takes the family: a server the core rules name keeps its own.
        Name name = coreName(cmdline, fallback, true);
        const LabRole role = classifyLabRole(fallback, cmdline, joined, RuleSet::core);
        const bool job = role == LabRole::training || role == LabRole::inference;
        const bool generic = name.second == "Training" || name.second == "Fine-tune" ||
                             name.second == "Python" || name.second == "Process";
        return job && generic ? withFamily(std::move(name), rule->family) : name;
    }
    if (std::optional<Name> name = extendedName(*rule, program, joined, place)) {
        if (name->first.empty()) return coreName(cmdline, fallback, true);
        return *name;
    }
    return coreName(cmdline, fallback, rule->role == LabRole::training);
}

std::string trainingDisplayName(const std::vector<std::string>& cmdline, std::string_view lower) {
    return trainingName(cmdline, lower).first;
}

}  // namespace ProcessScanner
