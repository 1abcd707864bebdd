// Role classification: a fixed sequence of keyword tests on lower-cased text.
#include "scanner/role_classification.h"

#include <array>
#include <cstddef>

#include "platform/text.h"

namespace ProcessScanner {

namespace {

using platform::text::contains;

// Marks a training job wherever it stands in the lower-cased command line.
// clang-format off
constexpr auto kTrainingMarkers = std::to_array<std::string_view>({
    // Script names.
    "train.py", "finetune.py", "fine_tune.py", "fine-tune.py", "sft.py", "dpo.py", "pretrain.py",
    "pre_train.py", "rlhf.py", "orpo.py", "kto.py", "grpo.py",
    // Words.
    "finetune", "fine-tune", "fine_tune", "finetuning", "fine-tuning", "fine_tuning", "pretrain",
    "pre-train", "pre_train",
    // The word train as a command-line token.
    " train ", "/train ", "train/", " train\t",
    // Training options.
    "--do-train", "--do_train", "do_train=true", "--num-train", "--num_train", "--max-steps",
    "--max_steps", "--num-epochs", "--num_epochs", "--num-train-epochs", "gradient_accumulation",
    "grad_accum", "grad_norm",
});
// clang-format on
static_assert(kTrainingMarkers.size() == 38);

// Adapter (LoRA and related) training.
// clang-format off
constexpr auto kAdapterMarkers = std::to_array<std::string_view>({
    "mlx_lm.lora", "mlx-lm.lora", "mlx_lm lora", "mlx-lm lora", "mlx.lora", "qlora", "q-lora",
    "q_lora", "rslora", "dora", "peft", "lora_config", "lora-config", "loraconfig", "--lora-rank",
    "--lora_rank", "--lora-r", "--lora-alpha", "--lora_alpha", "--lora-dropout", "--lora_dropout",
    "--use-lora", "--use_lora", "lora_target", "target_modules", "get_peft_model", "sfttrainer",
    "dpotrainer", "orpotrainer", "rewardtrainer", "trl.trainer", "trl sft", "trl dpo", "from trl",
});
// clang-format on
static_assert(kAdapterMarkers.size() == 34);

// Training launchers and frameworks.
// clang-format off
constexpr auto kFrameworkMarkers = std::to_array<std::string_view>({
    "torchrun", "accelerate launch", "deepspeed", "unsloth", "axolotl", "llamafactory",
    "llama-factory", "llama_factory", "torchtune", "litgpt", "autotrain", "ms-swift", "swift sft",
    "huggingface/transformers", "transformers.trainer", "pytorch_lightning", "lightning.pytorch",
    "bitsandbytes", "trainer.train", ".train(", "openai/finetune", "openai api fine_tunes",
});
// clang-format on
static_assert(kFrameworkMarkers.size() == 22);

// Model servers named by their runtime (test 6.8).
// clang-format off
constexpr auto kServerRuntimes = std::to_array<std::string_view>({
    "lmstudio", ".lmstudio", "lms server", "vllm", "text-generation-inference", "tgi ", "localai",
    "jan.ai", "oobabooga", "textgen", "tabbyapi", "kobold",
});
// clang-format on

// Agent frameworks (test 7.2).
// clang-format off
constexpr auto kAgentFrameworks = std::to_array<std::string_view>({
    "langchain", "langgraph", "autogen", "crewai", "openinterpreter",
});
// clang-format on

template <std::size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& keywords) {
    for (std::string_view keyword : keywords)
        if (contains(text, keyword)) return true;
    return false;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> keywords) {
    for (std::string_view keyword : keywords)
        if (contains(text, keyword)) return true;
    return false;
}

bool anyArgumentEquals(const std::vector<std::string>& args,
                       std::initializer_list<std::string_view> keywords) {
    for (const std::string& arg : args)
        for (std::string_view keyword : keywords)
            if (arg == keyword) return true;
    return false;
}

using platform::text::endsWithCharacters;

// Step 1 of isTrainingProcess: only language runtimes and known launchers go further.
bool passesGate(std::string_view exe, std::string_view lower) {
    return contains(exe, "python") ||           // 1
           contains(exe, "torch") ||            // 2
           contains(lower, "python") ||         // 3
           contains(lower, "mlx") ||            // 4
           contains(lower, "jax") ||            // 5
           contains(lower, "torchrun") ||       // 6
           exe == "accelerate" ||               // 7
           contains(exe, "deepspeed") ||        // 8
           exe == "axolotl" ||                  // 9
           contains(lower, "unsloth") ||        // 10
           contains(lower, "llamafactory") ||   // 11
           contains(lower, "llama-factory") ||  // 12
           contains(lower, "torchtune") ||      // 13
           contains(lower, "litgpt") ||         // 14
           contains(lower, "autotrain");        // 15
}

}  // namespace

const std::set<std::string, std::less<>>& wrapperExecutables() {
    // Built once, on first use; the initialisation of a function-local static is thread-safe.
    static const std::set<std::string, std::less<>> executables{
        "bash", "zsh", "sh", "fish", "tee", "caffeinate", "nohup", "nice", "timeout", "script",
    };
    return executables;
}

bool isTrainingProcess(std::string_view exe, std::string_view lower,
                       const std::vector<std::string>& args, bool isServing) {
    // 1. Gate.
    if (!passesGate(exe, lower)) return false;

    // 2. Strong signal.
    const bool strong = containsAny(lower, kTrainingMarkers) ||
                        anyArgumentEquals(args, {"train", "finetune", "fine-tune", "--train"});

    // 3. Adapter signal.
    const bool hasAdapterMarker = containsAny(lower, kAdapterMarkers);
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

    // 4. Framework signal.
    const bool framework = containsAny(lower, kFrameworkMarkers);

    // 5. Decision.
    if (framework) return true;
    if (!isServing) return strong || adapter;
    if (strong) return true;
    if (!adapter) return false;
    if (!contains(lower, "lora")) return true;
    return hasAdapterMarker;
}

LabRole classifyLabRole(std::string_view name, const std::vector<std::string>& cmdline,
                        std::string_view joined) {
    // 1-2. Wrappers are never classified.
    const std::string exe = platform::text::lower(platform::text::lastPathComponent(name));
    if (wrapperExecutables().contains(exe)) return LabRole::none;

    // 3.
    const std::string lower = platform::text::lower(joined);
    std::vector<std::string> args;
    args.reserve(cmdline.size());
    for (const std::string& arg : cmdline) args.push_back(platform::text::lower(arg));

    // 4.
    const bool isServing =
        containsAny(lower, {"serve", "server", "llama-server", "openai-compat"}) ||
        anyArgumentEquals(args, {"generate"});

    // 5. Training.
    if (isTrainingProcess(exe, lower, args, isServing)) return LabRole::training;

    // 6. Model servers.
    if (contains(lower, "llama-server") || exe == "llama-server") return LabRole::inference;
    if (contains(lower, "llama.cpp") && contains(lower, "server")) return LabRole::inference;
    if (contains(lower, "rapid-mlx")) return LabRole::inference;
    if (containsAny(lower, {"mlx", "mlx_lm", "mlx-lm"}) &&
        (containsAny(lower, {"serve", "server"}) || anyArgumentEquals(args, {"generate"})))
        return LabRole::inference;
    if (exe == "ollama") return LabRole::inference;
    if (contains(lower, "ollama serve")) return LabRole::inference;
    if (contains(lower, "/ollama") && contains(lower, "serve")) return LabRole::inference;
    if (containsAny(lower, kServerRuntimes)) return LabRole::inference;
    if (containsAny(lower, {".gguf", ".safetensors", "mlx-community/"}) &&
        containsAny(lower, {"serve", "server", "--port", "host"}))
        return LabRole::inference;

    // 7. Agents and tools.
    if (contains(lower, "mcp") && containsAny(lower, {"server", "-m ", "stdio"}))
        return LabRole::agent;
    if (containsAny(lower, kAgentFrameworks)) return LabRole::agent;
    if ((exe == "node" || exe == "nodejs") && contains(lower, "gateway")) return LabRole::agent;
    if (containsAny(lower, {"jupyter", "ipython"})) return LabRole::agent;

    // 8.
    return LabRole::none;
}

}  // namespace ProcessScanner
