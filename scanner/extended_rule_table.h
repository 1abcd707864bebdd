// The extended rule table, read by kind: programs that never have a role of their own, then the
// rules that recognise model servers, training launchers, agents and tools, each with named
// fields. The compiler turns it into the one ordered table the classification tries.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

#include "records/records.h"
#include "scanner/extended_rules.h"

namespace ProcessScanner::rule_table {

// What starts a rule.
struct Start {
    Trigger trigger = Trigger::program;
    std::string_view pattern{};  // lower case
};
constexpr Start program(std::string_view name) {
    return {Trigger::program, name};
}
constexpr Start prefix(std::string_view head) {
    return {Trigger::programPrefix, head};
}
constexpr Start suffix(std::string_view tail) {
    return {Trigger::programSuffix, tail};
}
constexpr Start script(std::string_view head) {
    return {Trigger::scriptPrefix, head};
}
// Any program whose name many applications use ("main.py", "./server").
constexpr Start generic() {
    return {Trigger::genericName, {}};
}
constexpr Start subcommand(std::string_view word) {
    return {Trigger::subcommand, word};
}
constexpr Start title(std::string_view head) {
    return {Trigger::title, head};
}
constexpr Start keyword(std::string_view word) {
    return {Trigger::keyword, word};
}

// Alternatives as a row writes them; the compiled table holds them as spans of one array.
inline constexpr std::size_t kMostAlternatives = 16;
struct Words {
    std::array<std::string_view, kMostAlternatives> items{};
    std::size_t count = 0;
    constexpr Words() = default;
    // A row with more alternatives than the capacity does not compile: the write past the end
    // is not a constant expression.
    constexpr Words(std::initializer_list<std::string_view> words) : count(words.size()) {
        std::size_t i = 0;
        for (std::string_view word : words) items.at(i++) = word;
    }
};

// A rule as the table writes it.
struct Row {
    Start when{};
    Words subcommands{};    // the first argument after the program is one of these; none: any
    Words lineHas{};        // the lower-cased line also contains one of these; none: any
    Words lineLacks{};      // and contains none of these
    Words placeHas{};       // a folder the program runs from is named with one of these
    bool inScript = false;  // the program is a Python script (".py")
    LabRole role = LabRole::none;
    bool keepsCoreRole = false;  // the role is the core rules': the row names the family
    std::string_view family{};   // the product; "" with Naming::core
    std::string_view label{};    // the display name, or its head
    Naming naming = Naming::core;
    Words modelFlags{};            // options naming a server's model
    bool positionalModel = false;  // else the first plain argument after the subcommand
    Words portFlags = {"--port"};
};

constexpr LabRole kServer = LabRole::inference;
constexpr LabRole kTraining = LabRole::training;
constexpr LabRole kAgent = LabRole::agent;
using N = Naming;

// A tool named after its family.
constexpr Row tool(Start when, LabRole role, std::string_view name) {
    return {.when = when, .role = role, .family = name, .label = name, .naming = N::fixed};
}
// An MCP server, named after its program.
constexpr Row mcpServer(Start when) {
    return {.when = when, .role = kAgent, .family = "MCP", .label = "MCP", .naming = N::mcp};
}
// One of llama.cpp's programs.
inline constexpr Words kLlamaCppModel = {"-m", "--model", "-hf", "--hf-repo", "-mu", "--model-url"};
constexpr Row llamaCpp(std::string_view name, std::string_view label = "llama.cpp") {
    return {.when = program(name),
            .role = kServer,
            .family = "llama.cpp",
            .label = label,
            .naming = N::withModel,
            .modelFlags = kLlamaCppModel};
}

// Programs that never have a role of their own, whatever words their arguments hold: tried
// before every rule. Each kind lists the program names, then the name heads.
struct NeverARole {
    std::span<const std::string_view> programs{};
    std::span<const std::string_view> prefixes{};
};

// Build tools: the words of their include paths and arguments are the sources they build.
inline constexpr std::string_view kBuildTools[] = {
    "cc1",  "cc1plus", "cc",    "c++",   "gcc",    "g++",   "clang", "clang++", "collect2", "ld",
    "lld",  "mold",    "as",    "nvcc",  "cicc",   "ptxas", "rustc", "cargo",   "cmake",    "ctest",
    "make", "gmake",   "ninja", "meson", "ccache", "moc",   "uic",   "rcc",
};
inline constexpr std::string_view kBuildToolHeads[] = {
    "gcc-", "g++-", "x86_64-linux-gnu-", "aarch64-linux-gnu-", "ld.",
};
// Package, version-control, remote-shell and container clients: what they install, fetch or
// start is not running in them (Docker and uv, whose subcommand decides, are rules below).
inline constexpr std::string_view kClients[] = {
    "pip", "pip3",   "conda",   "mamba", "npm", "npm-cli.js", "pnpm",  "yarn",
    "git", "podman", "kubectl", "helm",  "ssh", "scp",        "rsync",
};
inline constexpr std::string_view kClientHeads[] = {"pip3.", "git-"};
// Editors, pagers, searches and terminal multiplexers over ML files.
inline constexpr std::string_view kEditors[] = {
    "vim", "nvim", "vi", "nano", "emacs", "less", "tail", "grep", "rg", "tmux", "screen", "code",
};

inline constexpr NeverARole kNeverARole[] = {
    {kBuildTools, kBuildToolHeads},
    {kClients, kClientHeads},
    {kEditors},
};

// The rules, in the order they are tried: the first that holds decides.
// clang-format off
inline constexpr Row kRows[] = {
    // Clients whose subcommand decides: Docker's own model runner runs a model in it; Docker's
    // other subcommands and uv's pip start or install what runs elsewhere.
    {.when = program("docker"), .subcommands = {"model"}, .lineHas = {" run "}, .role = kServer,
     .family = "Docker Model Runner", .label = "Docker Model Runner", .naming = N::withModel,
     .positionalModel = true},
    {.when = program("docker")},
    {.when = program("uv"), .subcommands = {"pip"}},

    // Model servers.
    {.when = program("text-generation-launcher"), .role = kServer, .family = "TGI", .label = "TGI",
     .naming = N::withModel, .modelFlags = {"--model-id"}},
    {.when = program("text-generation-server"), .subcommands = {"serve"}, .role = kServer,
     .family = "TGI", .label = "TGI shard", .naming = N::withModel, .positionalModel = true},
    {.when = program("text-generation-router"), .role = kServer, .family = "TGI",
     .label = "TGI router", .naming = N::withModel,
     .modelFlags = {"--tokenizer-name", "--model-id"}},
    {.when = program("trtllm-serve"), .role = kServer, .family = "TensorRT-LLM",
     .label = "TensorRT-LLM", .naming = N::withModel, .modelFlags = {"--model"},
     .positionalModel = true},
    {.when = program("tritonserver"), .role = kServer, .family = "Triton", .label = "Triton",
     .naming = N::withModel, .modelFlags = {"--model-repository", "--model-store"},
     .portFlags = {"--http-port"}},
    {.when = program("lmdeploy"), .subcommands = {"serve", "chat"}, .role = kServer,
     .family = "LMDeploy", .label = "LMDeploy", .naming = N::withModel, .positionalModel = true,
     .portFlags = {"--server-port"}},
    {.when = program("local-ai"), .role = kServer, .family = "LocalAI", .label = "LocalAI",
     .naming = N::withModel, .modelFlags = {"--models-path"}, .positionalModel = true,
     .portFlags = {"--address"}},
    {.when = keyword("backend-assets/grpc/"), .role = kServer, .family = "LocalAI",
     .label = "LocalAI backend", .naming = N::fixed},
    {.when = prefix("sglang_router."), .role = kServer, .family = "SGLang",
     .label = "SGLang router", .naming = N::withModel, .modelFlags = {"--model-path", "--model"}},
    {.when = prefix("sglang."), .role = kServer, .family = "SGLang", .label = "SGLang",
     .naming = N::withModel, .modelFlags = {"--model-path", "--model"}},
    {.when = program("sglang"), .subcommands = {"serve"}, .role = kServer, .family = "SGLang",
     .label = "SGLang", .naming = N::withModel, .modelFlags = {"--model-path", "--model"},
     .positionalModel = true},
    {.when = title("sglang::"), .role = kServer, .family = "SGLang", .label = "SGLang worker",
     .naming = N::fixed},
    {.when = program("vllm"), .subcommands = {"serve"}, .role = kServer, .family = "vLLM",
     .label = "vLLM", .naming = N::withModel, .modelFlags = {"--model"}, .positionalModel = true},
    {.when = prefix("vllm.entrypoints."), .role = kServer, .family = "vLLM", .label = "vLLM",
     .naming = N::withModel, .modelFlags = {"--model"}},
    {.when = title("ray::rayworkerwrapper"), .role = kServer, .family = "vLLM",
     .label = "vLLM worker", .naming = N::fixed},
    {.when = title("vllm::"), .role = kServer, .family = "vLLM", .label = "vLLM worker",
     .naming = N::fixed},
    {.when = program("trl"), .subcommands = {"vllm-serve"}, .role = kServer, .family = "TRL",
     .label = "TRL vLLM server", .naming = N::withModel, .modelFlags = {"--model"}},
    // llama.cpp's programs, named after LM Studio only when they run from its folder.
    {.when = prefix("llama-"), .lineHas = {"lmstudio", "lm studio"}, .role = kServer,
     .family = "LM Studio", .label = "LM Studio", .naming = N::withModel,
     .modelFlags = kLlamaCppModel},
    llamaCpp("llama-server"),
    llamaCpp("llama-cli"),
    llamaCpp("llama-bench", "llama.cpp bench"),
    {.when = program("llama-run"), .role = kServer, .family = "llama.cpp", .label = "llama.cpp",
     .naming = N::withModel, .modelFlags = kLlamaCppModel, .positionalModel = true},
    llamaCpp("llama-simple"),
    llamaCpp("llama-simple-chat"),
    llamaCpp("llama-mtmd-cli"),
    llamaCpp("llama-embedding", "llama.cpp embedding"),
    llamaCpp("llama-perplexity", "llama.cpp perplexity"),
    llamaCpp("llama-speculative"),
    llamaCpp("llama-parallel"),
    llamaCpp("llama-batched"),
    llamaCpp("llama-tts", "llama.cpp TTS"),
    {.when = program("main"), .lineHas = {"llama.cpp"}, .role = kServer, .family = "llama.cpp",
     .label = "llama.cpp", .naming = N::withModel, .modelFlags = kLlamaCppModel},
    // Its server under its name before the rename, known by the GGUF or GGML model it is
    // given ("main" names too much to be read so), and its one binary with subcommands.
    {.when = program("server"), .lineHas = {".gguf", ".ggml", "ggml-model"}, .role = kServer,
     .family = "llama.cpp", .label = "llama.cpp", .naming = N::withModel,
     .modelFlags = kLlamaCppModel},
    {.when = program("llama"),
     .subcommands = {"cli", "server", "run", "bench", "simple", "simple-chat", "mtmd-cli",
                     "embedding", "perplexity", "speculative", "parallel", "batched", "tts"},
     .role = kServer, .family = "llama.cpp", .label = "llama.cpp", .naming = N::withModel,
     .modelFlags = kLlamaCppModel},
    {.when = prefix("llama_cpp.server"), .role = kServer, .family = "llama.cpp",
     .label = "llama-cpp-python", .naming = N::withModel, .modelFlags = {"--model"}},
    {.when = program("whisper-server"), .role = kServer, .family = "whisper.cpp",
     .label = "whisper.cpp", .naming = N::withModel, .modelFlags = {"-m", "--model"}},
    {.when = program("whisper-cli"), .role = kServer, .family = "whisper.cpp",
     .label = "whisper.cpp", .naming = N::withModel, .modelFlags = {"-m", "--model"}},
    {.when = prefix("faster-whisper-server"), .role = kServer, .family = "faster-whisper",
     .label = "faster-whisper server", .naming = N::withModel, .modelFlags = {"--model"}},
    {.when = prefix("faster_whisper_server"), .role = kServer, .family = "faster-whisper",
     .label = "faster-whisper server", .naming = N::withModel, .modelFlags = {"--model"}},
    {.when = keyword("faster_whisper_server."), .role = kServer, .family = "faster-whisper",
     .label = "faster-whisper server", .naming = N::withModel, .modelFlags = {"--model"}},
    {.when = program("whisper"), .role = kServer, .family = "Whisper", .label = "Whisper",
     .naming = N::withModel, .modelFlags = {"--model"}},
    {.when = program("mlx_lm.server"), .role = kServer, .family = "MLX", .label = "MLX Serve",
     .naming = N::withModel, .modelFlags = {"--model"}},
    {.when = program("mlx_lm.generate"), .role = kServer, .family = "MLX", .label = "MLX generate",
     .naming = N::withModel, .modelFlags = {"--model"}},
    {.when = program("mlx_lm.chat"), .role = kServer, .family = "MLX", .label = "MLX chat",
     .naming = N::withModel, .modelFlags = {"--model"}},
    {.when = program("main.py"), .lineHas = {"comfyui"}, .role = kServer, .family = "ComfyUI",
     .label = "ComfyUI", .naming = N::withModel},
    {.when = program("server.py"), .lineHas = {"text-generation-webui", "oobabooga"},
     .role = kServer, .family = "text-generation-webui", .label = "text-generation-webui",
     .naming = N::withModel, .modelFlags = {"--model"}},
    {.when = program("one_click.py"), .lineHas = {"text-generation-webui", "oobabooga"},
     .role = kServer, .family = "text-generation-webui", .label = "text-generation-webui",
     .naming = N::withModel, .modelFlags = {"--model"}},
    {.when = program("main.py"), .lineHas = {"tabbyapi"}, .role = kServer, .family = "tabbyAPI",
     .label = "tabbyAPI", .naming = N::withModel, .modelFlags = {"--model-name"}},
    {.when = program("start.py"), .lineHas = {"tabbyapi"}, .role = kServer, .family = "tabbyAPI",
     .label = "tabbyAPI", .naming = N::withModel, .modelFlags = {"--model-name"}},
    {.when = program("launch.py"), .lineHas = {"stable-diffusion-webui"}, .role = kServer,
     .family = "Stable Diffusion web UI", .label = "Stable Diffusion web UI",
     .naming = N::withModel, .modelFlags = {"--ckpt"}},
    {.when = program("webui.py"), .lineHas = {"stable-diffusion-webui"}, .role = kServer,
     .family = "Stable Diffusion web UI", .label = "Stable Diffusion web UI",
     .naming = N::withModel, .modelFlags = {"--ckpt"}},
    {.when = prefix("koboldcpp"), .role = kServer, .family = "KoboldCpp", .label = "KoboldCpp",
     .naming = N::withModel, .modelFlags = {"--model"}, .positionalModel = true},
    // Programs with a generic name, known by the folder they run from: an application's own
    // folder names the family (its repository's usual name, also as a parent folder), and a
    // folder named after a kind of model server or web UI names an application of that kind.
    {.when = generic(), .placeHas = {"llama.cpp"}, .role = kServer, .family = "llama.cpp",
     .label = "llama.cpp", .naming = N::withModel, .modelFlags = kLlamaCppModel},
    {.when = generic(), .placeHas = {"comfyui"}, .role = kServer, .family = "ComfyUI",
     .label = "ComfyUI", .naming = N::withModel},
    {.when = generic(), .placeHas = {"text-generation-webui"}, .role = kServer,
     .family = "text-generation-webui", .label = "text-generation-webui", .naming = N::withModel,
     .modelFlags = {"--model"}},
    {.when = generic(), .placeHas = {"stable-diffusion-webui"}, .role = kServer,
     .family = "Stable Diffusion web UI", .label = "Stable Diffusion web UI",
     .naming = N::withModel, .modelFlags = {"--ckpt"}},
    {.when = generic(), .placeHas = {"tabbyapi"}, .role = kServer, .family = "tabbyAPI",
     .label = "tabbyAPI", .naming = N::withModel, .modelFlags = {"--model-name"}},
    {.when = generic(), .placeHas = {"fooocus"}, .role = kServer, .family = "Fooocus",
     .label = "Fooocus", .naming = N::fixed},
    {.when = generic(), .placeHas = {"koboldcpp"}, .role = kServer, .family = "KoboldCpp",
     .label = "KoboldCpp", .naming = N::withModel, .modelFlags = {"--model"}},
    {.when = generic(),
     .placeHas = {"webui", "web-ui", "web_ui", "diffusion", "comfy", "llama", "kobold", "textgen",
                  "text-generation", "whisper", "openai", "-llm", "llm-", "_llm", "llm_"},
     .role = kServer, .naming = N::folder},

    // Framework subcommands that chat, serve or fetch rather than train.
    {.when = program("litgpt"), .subcommands = {"chat", "serve", "generate"}, .role = kServer,
     .family = "LitGPT", .label = "LitGPT", .naming = N::withModel,
     .modelFlags = {"--checkpoint_dir"}, .positionalModel = true},
    {.when = program("litgpt"),
     .subcommands = {"evaluate", "download", "convert_to_litgpt", "convert_from_litgpt",
                     "merge_lora"},
     .family = "LitGPT", .label = "LitGPT", .naming = N::withModel, .positionalModel = true},
    {.when = program("litgpt"),
     .subcommands = {"finetune", "finetune_lora", "finetune_full", "finetune_adapter", "pretrain"},
     .role = kTraining, .family = "LitGPT", .label = "LitGPT fine-tune", .naming = N::withModel,
     .positionalModel = true},
    {.when = program("llamafactory-cli"), .subcommands = {"chat", "api", "webchat"},
     .role = kServer, .family = "LLaMA-Factory", .label = "LLaMA-Factory", .naming = N::withModel,
     .modelFlags = {"--model_name_or_path"}, .positionalModel = true, .portFlags = {"--api_port"}},
    // Its web UI is a tool that starts the training jobs, which keep their own role.
    {.when = program("llamafactory-cli"), .subcommands = {"webui"}, .role = kAgent,
     .family = "LLaMA-Factory", .label = "LLaMA-Factory", .naming = N::fixed},
    {.when = program("llamafactory-cli"), .subcommands = {"export", "eval", "env", "version"},
     .family = "LLaMA-Factory", .label = "LLaMA-Factory", .naming = N::fixed},
    {.when = program("axolotl"), .subcommands = {"inference"}, .role = kServer, .family = "Axolotl",
     .label = "Axolotl inference", .naming = N::fixed},
    {.when = program("axolotl"),
     .subcommands = {"train", "preprocess", "merge-lora", "merge-sharded-fsdp-weights", "quantize"},
     .role = kTraining, .family = "Axolotl", .naming = N::training},
    {.when = prefix("axolotl.cli.inference"), .role = kServer, .family = "Axolotl",
     .label = "Axolotl inference", .naming = N::fixed},
    {.when = program("accelerate"), .lineHas = {"axolotl.cli.inference"}, .role = kServer,
     .family = "Axolotl", .label = "Axolotl inference", .naming = N::fixed},
    {.when = program("swift"), .subcommands = {"infer", "deploy", "app"}, .role = kServer,
     .family = "ms-swift", .label = "ms-swift", .naming = N::withModel, .modelFlags = {"--model"}},

    // Training code run to evaluate or predict rather than to train, whatever its script is
    // called.
    {.when = keyword("--eval_only"), .inScript = true, .role = kServer},
    {.when = keyword("--eval-only"), .inScript = true, .role = kServer},
    {.when = keyword("eval_only=true"), .inScript = true, .role = kServer},
    {.when = keyword("--do_eval"), .lineLacks = {"--do_train", "do_train=true"}, .inScript = true,
     .role = kServer},
    {.when = keyword("--do_predict"), .lineLacks = {"--do_train", "do_train=true"},
     .inScript = true, .role = kServer},
    // Scripts of training code that generate, predict or evaluate with a trained model (a
    // sampling script is left to the core rules: the corpus holds one as no role).
    {.when = script("generate"), .role = kServer},
    {.when = script("demo"), .role = kServer},
    {.when = script("predict"), .role = kServer},
    {.when = script("infer"), .role = kServer},
    {.when = script("eval"), .role = kServer},
    // Training scripts that do not say "train" where the marker words look: the example suites'
    // loops without a trainer class, the detection toolkits' training entry point, and the
    // classic examples' main.py given training options.
    {.when = suffix("_no_trainer.py"), .role = kTraining, .family = "Transformers",
     .naming = N::training},
    {.when = program("train_net.py"), .role = kTraining, .family = "Detectron2",
     .naming = N::training},
    {.when = program("main.py"), .lineHas = {"--epochs", "--lr ", "--lr=", "--learning-rate"},
     .role = kTraining},

    // Training the marker words miss, and the families of training launchers.
    {.when = program("tune"), .subcommands = {"run"}, .role = kTraining, .family = "torchtune",
     .label = "torchtune", .naming = N::withModel, .positionalModel = true},
    {.when = program("trl"),
     .subcommands = {"sft", "dpo", "grpo", "kto", "orpo", "cpo", "bco", "reward", "rloo", "ppo",
                     "online_dpo", "xpo", "nash_md", "gkd"},
     .role = kTraining, .family = "TRL", .label = "TRL", .naming = N::withModel,
     .modelFlags = {"--model_name_or_path", "--model-name-or-path"}},
    {.when = program("fairseq-train"), .role = kTraining, .family = "fairseq",
     .label = "fairseq-train", .naming = N::fixed},
    {.when = program("fairseq-hydra-train"), .role = kTraining, .family = "fairseq",
     .label = "fairseq-hydra-train", .naming = N::fixed},
    {.when = program("fairseq-generate"), .role = kServer, .family = "fairseq",
     .label = "fairseq-generate", .naming = N::withModel, .modelFlags = {"--path"}},
    {.when = program("fairseq-interactive"), .role = kServer, .family = "fairseq",
     .label = "fairseq-interactive", .naming = N::withModel, .modelFlags = {"--path"}},
    {.when = program("fairseq-preprocess"), .family = "fairseq", .label = "fairseq-preprocess",
     .naming = N::fixed},
    {.when = prefix("verl.trainer."), .role = kTraining, .family = "verl", .label = "verl",
     .naming = N::withModel, .modelFlags = {"actor_rollout_ref.model.path"}},
    {.when = program("llamafactory-cli"), .subcommands = {"train"}, .role = kTraining,
     .family = "LLaMA-Factory", .label = "LLaMA-Factory train", .naming = N::withModel,
     .positionalModel = true},
    {.when = program("swift"), .subcommands = {"sft", "pt", "rlhf"}, .role = kTraining,
     .family = "ms-swift", .label = "ms-swift", .naming = N::withModel, .modelFlags = {"--model"}},
    {.when = program("accelerate"), .subcommands = {"launch"}, .role = kTraining,
     .family = "Accelerate", .naming = N::training},
    {.when = program("torchrun"), .role = kTraining, .family = "torchrun", .naming = N::training},
    {.when = prefix("torch.distributed."), .role = kTraining, .family = "torchrun",
     .naming = N::training},
    {.when = prefix("deepspeed"), .role = kTraining, .family = "DeepSpeed", .naming = N::training},

    // Agents and tools.
    tool(program("claude"), kAgent, "Claude Code"),
    tool(keyword("@anthropic-ai/claude-code"), kAgent, "Claude Code"),
    tool(program("codex"), kAgent, "Codex"),
    tool(keyword("@openai/codex"), kAgent, "Codex"),
    tool(program("gemini"), kAgent, "Gemini CLI"),
    tool(keyword("@google/gemini-cli"), kAgent, "Gemini CLI"),
    tool(program("aider"), kAgent, "Aider"),
    tool(program("goose"), kAgent, "Goose"),
    tool(program("goosed"), kAgent, "Goose"),
    tool(program("opencode"), kAgent, "opencode"),
    tool(program("openhands"), kAgent, "OpenHands"),
    tool(prefix("openhands."), kAgent, "OpenHands"),
    tool(program("interpreter"), kAgent, "Open Interpreter"),
    mcpServer(keyword("@modelcontextprotocol/")),
    mcpServer(prefix("mcp-server-")),
    mcpServer(prefix("mcp_server_")),
    mcpServer(suffix("-mcp")),
    mcpServer(suffix("-mcp-server")),
    tool(program("tensorboard"), kAgent, "TensorBoard"),
    tool(prefix("tensorboard."), kAgent, "TensorBoard"),
    {.when = program("mlflow"), .subcommands = {"ui", "server"}, .role = kAgent, .family = "MLflow",
     .label = "MLflow", .naming = N::fixed},
    tool(keyword("mlflow.server"), kAgent, "MLflow"),
    tool(program("open-webui"), kAgent, "Open WebUI"),
    tool(keyword("open_webui.main"), kAgent, "Open WebUI"),
    {.when = prefix("ipykernel"), .role = kAgent, .family = "Jupyter", .label = "Jupyter kernel",
     .naming = N::fixed},
    {.when = prefix("jupyter"), .role = kAgent, .family = "Jupyter", .naming = N::script},

    // Ultralytics' own command: training, and the runs of a trained model.
    {.when = program("yolo"), .subcommands = {"train"}, .role = kTraining,
     .family = "Ultralytics", .naming = N::training},
    {.when = program("yolo"), .subcommands = {"predict", "val", "track", "benchmark"},
     .role = kServer, .family = "Ultralytics", .label = "Ultralytics YOLO", .naming = N::fixed},

    // Families named in the line of a job the core rules recognise: training frameworks and
    // example suites, detection and vision toolkits, speech toolkits.
    {.when = script("run_"), .lineHas = {"--model_name_or_path", "--model-name-or-path"},
     .keepsCoreRole = true, .family = "Transformers", .naming = N::family},
    {.when = keyword("detectron2"), .keepsCoreRole = true, .family = "Detectron2",
     .naming = N::family},
    {.when = keyword("mmdet"), .keepsCoreRole = true, .family = "MMDetection",
     .naming = N::family},
    {.when = keyword("mmseg"), .keepsCoreRole = true, .family = "MMSegmentation",
     .naming = N::family},
    {.when = keyword("mmpretrain"), .keepsCoreRole = true, .family = "MMPretrain",
     .naming = N::family},
    {.when = keyword("ultralytics"), .keepsCoreRole = true, .family = "Ultralytics",
     .naming = N::family},
    {.when = keyword("yolov5"), .keepsCoreRole = true, .family = "YOLOv5", .naming = N::family},
    {.when = keyword("espnet"), .keepsCoreRole = true, .family = "ESPnet", .naming = N::family},
    {.when = keyword("speechbrain"), .keepsCoreRole = true, .family = "SpeechBrain",
     .naming = N::family},
    {.when = keyword("nemo/examples"), .keepsCoreRole = true, .family = "NeMo",
     .naming = N::family},
    {.when = keyword("nanogpt"), .keepsCoreRole = true, .family = "nanoGPT", .naming = N::family},

    // The web UIs, boards and GUIs of training tools: tools that start jobs, which have roles of
    // their own, known by their subcommand or by their script's or module's name. Last: a
    // program a rule above names keeps its name.
    {.when = subcommand("webui"), .role = kAgent, .naming = N::tool},
    {.when = subcommand("studio"), .role = kAgent, .naming = N::tool},
    {.when = subcommand("board"), .role = kAgent, .naming = N::tool},
    {.when = subcommand("gui"), .role = kAgent, .naming = N::tool},
    {.when = subcommand("ui"), .role = kAgent, .naming = N::tool},
    {.when = suffix("_gui.py"), .role = kAgent, .naming = N::tool},
    {.when = suffix("_webui.py"), .role = kAgent, .naming = N::tool},
    {.when = suffix(".webui"), .role = kAgent, .naming = N::tool},
    {.when = suffix(".gui"), .role = kAgent, .naming = N::tool},
};
// clang-format on

// The compiled table: the never-a-role programs first, then the rows, with every row's
// alternatives in one array.
constexpr std::size_t neverARoleCount() {
    std::size_t count = 0;
    for (const NeverARole& kind : kNeverARole) count += kind.programs.size() + kind.prefixes.size();
    return count;
}
constexpr std::size_t alternativeCount() {
    std::size_t count = 0;
    for (const Row& row : kRows)
        count += row.subcommands.count + row.lineHas.count + row.lineLacks.count +
                 row.placeHas.count + row.modelFlags.count + row.portFlags.count;
    return count;
}
inline constexpr std::size_t kRuleCount = neverARoleCount() + std::size(kRows);

inline constexpr auto kAlternatives = [] {
    std::array<std::string_view, alternativeCount()> all{};
    std::size_t k = 0;
    for (const Row& row : kRows)
        for (const Words* words : {&row.subcommands, &row.lineHas, &row.lineLacks, &row.placeHas,
                                   &row.modelFlags, &row.portFlags})
            for (std::size_t i = 0; i < words->count; ++i) all[k++] = words->items[i];
    return all;
}();

inline constexpr auto kRules = [] {
    std::array<ExtendedRule, kRuleCount> rules{};
    std::size_t r = 0;
    for (const NeverARole& kind : kNeverARole) {
        for (std::string_view name : kind.programs) rules[r++] = {.pattern = name};
        for (std::string_view head : kind.prefixes)
            rules[r++] = {.trigger = Trigger::programPrefix, .pattern = head};
    }
    std::size_t k = 0;
    auto span = [&k](const Words& words) {
        const std::span<const std::string_view> out(kAlternatives.data() + k, words.count);
        k += words.count;
        return out;
    };
    for (const Row& row : kRows) {
        ExtendedRule& rule = rules[r++];
        rule.trigger = row.when.trigger;
        rule.pattern = row.when.pattern;
        rule.subcommands = span(row.subcommands);
        rule.lineHas = span(row.lineHas);
        rule.lineLacks = span(row.lineLacks);
        rule.placeHas = span(row.placeHas);
        rule.inScript = row.inScript;
        rule.role = row.role;
        rule.keepsCoreRole = row.keepsCoreRole;
        rule.family = row.family;
        rule.label = row.label;
        rule.naming = row.naming;
        rule.modelFlags = span(row.modelFlags);
        rule.positionalModel = row.positionalModel;
        rule.portFlags = span(row.portFlags);
    }
    return rules;
}();

}  // namespace ProcessScanner::rule_table
