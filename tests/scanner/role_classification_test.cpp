// Role classification: command lines → LabRole, and the training decision.
#include "scanner/role_classification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "support/plain_role_rules.h"

namespace {

using ProcessScanner::classifyLabRole;
using ProcessScanner::isTrainingProcess;

struct RoleCase {
    std::string name;               // the executable's name (a path is accepted)
    std::vector<std::string> argv;  // joined with single blanks for the joined line
    LabRole expected;
};

LabRole roleOf(const std::string& name, const std::vector<std::string>& argv) {
    return classifyLabRole(name, argv, platform::text::join(argv, " "));
}

void expectRoles(const std::vector<RoleCase>& cases) {
    for (const RoleCase& c : cases) {
        SCOPED_TRACE("name '" + c.name + "', line '" + platform::text::join(c.argv, " ") + "'");
        EXPECT_EQ(rawValue(roleOf(c.name, c.argv)), rawValue(c.expected));
    }
}

TEST(WrapperExecutables, TenLaunchersBuiltOnce) {
    const auto& wrappers = ProcessScanner::wrapperExecutables();
    EXPECT_EQ(wrappers.size(), 10u);
    for (const char* w :
         {"bash", "zsh", "sh", "fish", "tee", "caffeinate", "nohup", "nice", "timeout", "script"})
        EXPECT_TRUE(wrappers.contains(std::string_view(w))) << w;
    EXPECT_FALSE(wrappers.contains(std::string_view("env")));
    EXPECT_FALSE(wrappers.contains(std::string_view("Bash")));  // the set itself is lower case
    EXPECT_EQ(&wrappers, &ProcessScanner::wrapperExecutables());
}

TEST(ClassifyLabRole, WrappersAreNeverClassified) {
    expectRoles({
        {"bash", {"bash", "-c", "ollama serve"}, LabRole::none},
        {"/bin/zsh", {"/bin/zsh", "-c", "python train.py"}, LabRole::none},
        {"NOHUP", {"nohup", "python", "finetune.py"}, LabRole::none},
        {"sh", {"sh", "-c", "llama-server -m x.gguf"}, LabRole::none},
        {"fish", {"fish", "-c", "jupyter lab"}, LabRole::none},
        {"tee", {"tee", "torchrun.log"}, LabRole::none},
        {"caffeinate", {"caffeinate", "-i", "vllm", "serve", "m"}, LabRole::none},
        {"nice", {"nice", "-n", "10", "python", "sft.py"}, LabRole::none},
        {"timeout", {"timeout", "60", "ollama", "serve"}, LabRole::none},
        {"/usr/bin/script", {"script", "-q", "langchain.log"}, LabRole::none},
        // Not a wrapper: the launched program under its own name is classified.
        {"ollama", {"ollama", "serve"}, LabRole::inference},
        // A name that only begins like a wrapper is not one.
        {"bash-ml", {"bash-ml", "jupyter"}, LabRole::agent},
    });
}

TEST(ClassifyLabRole, CommonCommandLinesOfEachRole) {
    expectRoles({
        {"ollama", {}, LabRole::inference},
        {"Ollama", {}, LabRole::inference},
        {"python",
         {"python", "-m", "mlx_lm.server", "--model", "mlx-community/Qwen2.5-7B-Instruct-4bit"},
         LabRole::inference},
        {"python", {"python", "-m", "mlx_lm.lora", "--train", "--model", "m"}, LabRole::training},
        {"python", {"python", "app_server.py", "--lora-rank", "8"}, LabRole::training},
        {"python", {"python", "finetune_server.py", "--lora-rank", "8"}, LabRole::training},
        {"python", {"python", "serve.py", "--adapter", "my-lora"}, LabRole::none},
        {"torchrun", {"torchrun", "--nproc_per_node", "8", "pretrain.py"}, LabRole::training},
        {"torchrun",
         {"torchrun", "--nproc_per_node", "8", "pretrain.py", "--server"},
         LabRole::training},
        {"vllm", {"vllm", "serve", "meta-llama/Llama-3-8B"}, LabRole::inference},
        {"node", {"node", "/opt/app/gateway.js"}, LabRole::agent},
        {"deno", {"node", "/opt/app/gateway.js"}, LabRole::none},
        {"python", {"python", "-m", "some_mcp_server"}, LabRole::agent},
        {"ipython", {"ipython", "kernel", "-f", "kernel.json"}, LabRole::agent},
        {"ipython", {"ipython", "kernel", "-f", "kernel.json", "train.py"}, LabRole::training},
        {"main", {"llama.cpp/main", "-m", "model.gguf"}, LabRole::none},
        {"main", {"llama.cpp/main", "-m", "model.gguf", "--port", "8080"}, LabRole::inference},
    });
}

TEST(ClassifyLabRole, TrainWordNeedsDelimiters) {
    expectRoles({
        // An argument exactly "train" (or finetune, fine-tune, --train), wherever it stands.
        {"python", {"python", "cli.py", "train"}, LabRole::training},
        {"python", {"python", "cli.py", "finetune"}, LabRole::training},
        {"python", {"python", "cli.py", "fine-tune"}, LabRole::training},
        {"python", {"python", "cli.py", "--train"}, LabRole::training},
        {"python", {"python", "cli.py", "TRAIN"}, LabRole::training},  // arguments are lower-cased
        // In the joined line the word needs a delimiter.
        {"python", {"python", "cli.py", "train", "--fast"}, LabRole::training},
        {"python", {"python", "/jobs/train", "--fast"}, LabRole::training},
        {"python", {"python", "data/train/x.py"}, LabRole::training},
        {"python", {"python", "cli.py", "train\tx"}, LabRole::training},  // " train" + tab
        {"python", {"python", "cli.py", "--trainer"}, LabRole::none},
        {"python", {"python", "cli.py", "trains"}, LabRole::none},
        {"python", {"python", "cli.py", "retrain"}, LabRole::none},
        {"python", {"python", "cli.py", "fine", "tune"}, LabRole::none},
    });
}

TEST(ClassifyLabRole, JoinedLineAndArgumentsAreReadSeparately) {
    // Substring tests read the joined line the caller gives; argument tests read the vector.
    EXPECT_EQ(classifyLabRole("python", {"python", "x.py"}, "python x.py --do_train"),
              LabRole::training);
    EXPECT_EQ(classifyLabRole("python", {"python", "x.py", "train"}, "python x.py"),
              LabRole::training);
    EXPECT_EQ(classifyLabRole("python", {"python", "x.py"}, "python x.py"), LabRole::none);
    // Empty inputs are valid and simply match nothing.
    EXPECT_EQ(classifyLabRole("", {}, ""), LabRole::none);
    EXPECT_EQ(classifyLabRole("/", {}, ""), LabRole::none);
}

TEST(ClassifyLabRole, TheGateKeepsOtherProgramsOut) {
    expectRoles({
        {"ruby", {"ruby", "finetune.rb", "--num_epochs", "3"}, LabRole::none},
        {"node", {"node", "train.js", "--max-steps", "10"}, LabRole::none},
        {"node", {"node", "bitsandbytes.js"}, LabRole::none},  // a framework word, gate closed
        {"torchx", {"torchx", "run", "train.py"}, LabRole::training},           // exe "torch"
        {"myjob", {"/usr/bin/python3", "sft.py"}, LabRole::training},           // line "python"
        {"jaxrun", {"jaxrun", "sft.py"}, LabRole::training},                    // line "jax"
        {"accelerate", {"accelerate", "launch", "x.py"}, LabRole::training},    // exe equals
        {"accelerate-cli", {"accelerate-cli", "go", "train"}, LabRole::none},   // not equal
        {"deepspeed-launch", {"deepspeed-launch", "x.py"}, LabRole::training},  // exe deepspeed
        {"axolotl", {"axolotl", "train", "cfg.yml"}, LabRole::training},        // exe equals
        {"axolotl-cli", {"axolotl-cli", "train", "cfg.yml"}, LabRole::none},    // not equal
        {"runner", {"runner", "unsloth", "train"}, LabRole::training},
        {"llamafactory-cli", {"llamafactory-cli", "train", "cfg.yaml"}, LabRole::training},
        {"lf", {"lf", "llama-factory", "train"}, LabRole::training},
        {"tune", {"tune", "torchtune", "train"}, LabRole::training},
        {"litgpt", {"litgpt", "finetune", "x"}, LabRole::training},
        {"autotrain", {"autotrain", "llm", "--train"}, LabRole::training},
    });
}

TEST(ClassifyLabRole, RuleOrderWhenServingAndTraining) {
    expectRoles({
        // A strong training signal wins over serving.
        {"python", {"python", "finetune.py", "--serve", "--port", "8000"}, LabRole::training},
        {"python",
         {"python", "-m", "vllm.entrypoints.openai.api_server", "--max_steps", "1"},
         LabRole::training},
        // A training framework in the line wins over everything.
        {"deepspeed", {"deepspeed", "--num_gpus", "2", "server.py"}, LabRole::training},
        // Serving, an adapter marker, no "lora" in the line: training.
        {"python", {"python", "server.py", "target_modules=q,v"}, LabRole::training},
        {"python", {"python", "serve.py", "--use-peft"}, LabRole::training},
        // Keywords match inside words: "dora" inside "pandora".
        {"python", {"python", "pandora_server.py"}, LabRole::training},
        // Serving, "lora" in the line but only from an argument naming a LoRA (no adapter
        // marker): not training.
        {"python",
         {"python", "-m", "mlx_lm.server", "--adapter-path", "lora_adapters"},
         LabRole::inference},
        // The same adapter, not serving: the LoRA argument counts.
        {"python",
         {"python", "-m", "mlx_lm.generate", "--adapter-path", "lora_adapters"},
         LabRole::training},
        // "generate" as a whole argument is serving.
        {"python",
         {"python", "-m", "mlx_lm", "generate", "--adapter-path", "lora_adapters"},
         LabRole::inference},
        // "openai-compat" is serving too: the argument test alone no longer counts.
        {"python",
         {"python", "-m", "mlx_lm.chat", "--openai-compat", "--adapter", "my-lora"},
         LabRole::none},
        {"python", {"python", "-m", "mlx_lm.chat", "--adapter", "my-lora"}, LabRole::training},
        // A model file whose name mentions LoRA is not an adapter.
        {"python", {"python", "-m", "mlx_lm.chat", "--model", "my-lora.gguf"}, LabRole::none},
        {"python",
         {"python", "-m", "mlx_lm.chat", "--model", "my-lora.safetensors"},
         LabRole::none},
        {"python",
         {"python", "-m", "mlx_lm.chat", "--model", "my-lora.safetensors.bak"},
         LabRole::training},
        {"python", {"python", "-m", "mlx_lm.chat", "--model", "MY-LORA.GGUF"}, LabRole::none},
        // The argument test needs strong, "peft" or "mlx_lm" besides.
        {"python", {"python", "chat.py", "--adapter", "lora"}, LabRole::none},
        // Serving with a strong signal and "lora": training.
        {"python", {"python", "train.py", "--serve", "--lora"}, LabRole::training},
    });
}

TEST(ClassifyLabRole, ModelServersInOrder) {
    expectRoles({
        {"llama-server", {}, LabRole::inference},
        {"LLAMA-SERVER", {}, LabRole::inference},
        {"x", {"/opt/bin/llama-server", "-m", "x.gguf"}, LabRole::inference},
        {"server", {"/opt/llama.cpp/build/bin/server", "-m", "m.gguf"}, LabRole::inference},
        {"rapid-mlx", {"rapid-mlx", "serve", "mlx-community/Qwen3-8B-4bit"}, LabRole::inference},
        {"mlx_lm.server", {"mlx_lm.server", "--model", "m"}, LabRole::inference},
        {"x", {"x", "mlx-lm", "server"}, LabRole::inference},
        {"x", {"x", "mlx", "generate"}, LabRole::inference},
        {"mlx_lm.generate", {"mlx_lm.generate", "--model", "m"}, LabRole::none},
        {"ollama", {"ollama", "runner", "--port", "1234"}, LabRole::inference},
        {"runner",
         {"/Applications/Ollama.app/Contents/Resources/ollama", "serve"},
         LabRole::inference},
        {"ollama-daemon", {"/opt/bin/ollama-daemon", "--serve"}, LabRole::inference},
        {"ollama-daemon", {"/opt/bin/ollama-daemon", "--run"}, LabRole::none},
        {"LM Studio", {"/Applications/LM Studio.app/Contents/MacOS/LM Studio"}, LabRole::none},
        {"x", {"/Users/me/.lmstudio/bin/lms", "daemon"}, LabRole::inference},
        {"lms", {"lms", "server", "start"}, LabRole::inference},
        {"x", {"x", "--backend", "vllm"}, LabRole::inference},
        {"x", {"text-generation-inference", "--port", "1"}, LabRole::inference},
        {"tgi", {"tgi", "--port", "80"}, LabRole::inference},
        {"tgi", {"tgi"}, LabRole::none},  // the keyword is "tgi " with its blank
        {"local-ai", {"localai", "run"}, LabRole::inference},
        {"jan", {"/opt/jan.ai/jan"}, LabRole::inference},
        {"x", {"/home/me/oobabooga/start"}, LabRole::inference},
        {"x", {"/home/me/textgen/start"}, LabRole::inference},
        {"x", {"tabbyapi"}, LabRole::inference},
        {"koboldcpp", {"koboldcpp", "m.gguf"}, LabRole::inference},
        {"main", {"main", "-m", "model.safetensors", "--host", "0.0.0.0"}, LabRole::inference},
        {"main", {"main", "mlx-community/x", "--port", "1"}, LabRole::inference},
        {"main", {"main", "-m", "model.gguf", "--ctx", "4096"}, LabRole::none},
    });
}

TEST(ClassifyLabRole, AgentsAndTools) {
    expectRoles({
        {"uvx", {"uvx", "mcp-server-git"}, LabRole::agent},
        {"node", {"node", "mcp-proxy", "--stdio"}, LabRole::agent},
        {"python", {"python", "-m", "mcp_tool"}, LabRole::agent},  // "-m " with its blank
        {"python", {"python", "mcp_tool.py"}, LabRole::none},      // "mcp" alone is not enough
        {"python", {"python", "bot.py", "--use", "langchain"}, LabRole::agent},
        {"python", {"python", "-m", "langgraph_api"}, LabRole::agent},
        {"python", {"python", "autogen_studio.py"}, LabRole::agent},
        {"crewai", {"crewai", "run"}, LabRole::agent},
        {"interpreter", {"/opt/openinterpreter/bin/interpreter"}, LabRole::agent},
        {"nodejs", {"nodejs", "api-gateway.js"}, LabRole::agent},
        {"Node", {"node", "gateway"}, LabRole::agent},  // the base name is lower-cased
        {"bun", {"bun", "gateway.ts"}, LabRole::none},
        {"jupyter-lab", {"/usr/bin/python3", "/usr/bin/jupyter-lab"}, LabRole::agent},
        {"python3",
         {"python3", "-m", "ipykernel_launcher", "-f",
          "/home/me/.local/share/jupyter/runtime/kernel-1.json"},
         LabRole::agent},
    });
}

TEST(ClassifyLabRole, OrdinaryProcessesHaveNoRole) {
    expectRoles({
        {"firefox",
         {"/usr/lib/firefox/firefox", "-contentproc", "-isForBrowser", "tab"},
         LabRole::none},
        {"chrome", {"/opt/google/chrome/chrome", "--type=renderer", "--lang=en-US"}, LabRole::none},
        {"systemd", {"/sbin/init", "splash"}, LabRole::none},
        {"sshd", {"sshd:", "me@pts/0"}, LabRole::none},
        {"Xorg", {"/usr/lib/xorg/Xorg", "vt2", "-displayfd", "3"}, LabRole::none},
        {"python3", {"python3", "-m", "http.server", "8000"}, LabRole::none},
        {"python3", {"/usr/bin/python3", "/usr/bin/unattended-upgrade"}, LabRole::none},
        {"postgres", {"postgres:", "checkpointer"}, LabRole::none},
    });
}

TEST(ClassifyLabRole, UnicodeLowerCasing) {
    // Full default mapping of the whole line, not ASCII only.
    expectRoles({
        {"PYTHON", {"PYTHON", "FINETUNE.PY"}, LabRole::training},
        {"python", {"python", "ÜBER", "--MAX_STEPS", "5"}, LabRole::training},
        {"x", {"x", "VLLM"}, LabRole::inference},
    });
}

// isTrainingProcess takes lower-cased inputs; these tests drive each step directly.

// Every marker the scanner knows, by what it marks: the scanner's lists hold exactly these.
enum class MarkerKind { training, adapter, framework };
struct MarkerRow {
    MarkerKind kind;
    std::vector<std::string> markers;
};
// clang-format off
const MarkerRow kMarkerTable[] = {
    {MarkerKind::training, {
        "train.py", "finetune.py", "fine_tune.py", "fine-tune.py", "sft.py", "dpo.py",
        "pretrain.py", "pre_train.py", "rlhf.py", "orpo.py", "kto.py", "grpo.py",
        "finetune", "fine-tune", "fine_tune", "finetuning", "fine-tuning", "fine_tuning",
        "pretrain", "pre-train", "pre_train",
        " train ", "/train ", "train/", " train\t",
        "--do-train", "--do_train", "do_train=true", "--num-train", "--num_train", "--max-steps",
        "--max_steps", "--num-epochs", "--num_epochs", "--num-train-epochs",
        "gradient_accumulation", "grad_accum", "grad_norm",
    }},
    {MarkerKind::adapter, {
        "mlx_lm.lora", "mlx-lm.lora", "mlx_lm lora", "mlx-lm lora", "mlx.lora", "qlora",
        "q-lora", "q_lora", "rslora", "dora", "peft", "lora_config", "lora-config", "loraconfig",
        "--lora-rank", "--lora_rank", "--lora-r", "--lora-alpha", "--lora_alpha",
        "--lora-dropout", "--lora_dropout", "--use-lora", "--use_lora", "lora_target",
        "target_modules", "get_peft_model", "sfttrainer", "dpotrainer", "orpotrainer",
        "rewardtrainer", "trl.trainer", "trl sft", "trl dpo", "from trl",
    }},
    {MarkerKind::framework, {
        "torchrun", "accelerate launch", "deepspeed", "unsloth", "axolotl", "llamafactory",
        "llama-factory", "llama_factory", "torchtune", "litgpt", "autotrain", "ms-swift",
        "swift sft", "huggingface/transformers", "transformers.trainer", "pytorch_lightning",
        "lightning.pytorch", "bitsandbytes", "trainer.train", ".train(", "openai/finetune",
        "openai api fine_tunes",
    }},
};
// clang-format on

const std::vector<std::string>& markersOf(MarkerKind kind) {
    for (const MarkerRow& row : kMarkerTable)
        if (row.kind == kind) return row.markers;
    std::abort();
}

bool holdsAnyMarker(std::string_view text) {
    for (const MarkerRow& row : kMarkerTable)
        for (const std::string& m : row.markers)
            if (platform::text::contains(text, m)) return true;
    return false;
}

// Each marker decides on its own, and is exact: without its first or its last character it
// decides only where another marker is left inside (e.g. "pretrain.py" without "p" still holds
// "train.py"). With no arguments, serving or not, the result is "holds any marker".
void expectExactMarkers(const std::vector<std::string>& markers) {
    for (const std::string& m : markers) {
        SCOPED_TRACE("'" + m + "'");
        for (bool serving : {false, true}) {
            EXPECT_TRUE(isTrainingProcess("python", m, {}, serving));
            for (const std::string& cut : {m.substr(1), m.substr(0, m.size() - 1)}) {
                SCOPED_TRACE("cut to '" + cut + "'");
                EXPECT_EQ(isTrainingProcess("python", cut, {}, serving), holdsAnyMarker(cut));
            }
        }
    }
}

TEST(IsTrainingProcess, EveryGateEntryOpensTheGate) {
    const std::string strong = "job --max_steps 5";
    struct Gate {
        std::string exe, lower;
    };
    for (const Gate& g : std::vector<Gate>{
             {"python3", strong},                  // 1
             {"torchx", strong},                   // 2
             {"x", "/usr/bin/python3 " + strong},  // 3
             {"x", "mlx " + strong},               // 4
             {"x", "jax " + strong},               // 5
             {"x", "torchrun " + strong},          // 6
             {"accelerate", strong},               // 7
             {"deepspeed-x", strong},              // 8
             {"axolotl", strong},                  // 9
             {"x", "unsloth " + strong},           // 10
             {"x", "llamafactory " + strong},      // 11
             {"x", "llama-factory " + strong},     // 12
             {"x", "torchtune " + strong},         // 13
             {"x", "litgpt " + strong},            // 14
             {"x", "autotrain " + strong},         // 15
         }) {
        SCOPED_TRACE(g.exe + " / " + g.lower);
        EXPECT_TRUE(isTrainingProcess(g.exe, g.lower, {}, false));
    }
    for (const Gate& g : std::vector<Gate>{
             {"ruby", strong},
             {"accelerate2", strong},
             {"axolotl2", strong},
             {"x", "deepspeed " + strong},  // gate 8 reads exe, not the line
             {"x", "axolotl " + strong},    // gate 9 reads exe, not the line
             {"x", "torch " + strong},      // gate 2 reads exe, not the line
         }) {
        SCOPED_TRACE(g.exe + " / " + g.lower);
        EXPECT_FALSE(isTrainingProcess(g.exe, g.lower, {}, false));
        EXPECT_FALSE(isTrainingProcess(g.exe, g.lower, {"train"}, true));
    }
}

// A marker added to, dropped from or moved between the scanner's lists shows up here by name.
TEST(IsTrainingProcess, TheScannersMarkerListsAreTheTable) {
    const std::pair<MarkerKind, std::span<const std::string_view>> lists[] = {
        {MarkerKind::training, ProcessScanner::trainingMarkers()},
        {MarkerKind::adapter, ProcessScanner::adapterMarkers()},
        {MarkerKind::framework, ProcessScanner::frameworkMarkers()},
    };
    for (const auto& [kind, list] : lists) {
        SCOPED_TRACE(static_cast<int>(kind));
        std::vector<std::string> scanner(list.begin(), list.end());
        std::vector<std::string> table = markersOf(kind);
        std::sort(scanner.begin(), scanner.end());
        std::sort(table.begin(), table.end());
        EXPECT_EQ(std::adjacent_find(scanner.begin(), scanner.end()), scanner.end())
            << "a marker listed twice";
        EXPECT_EQ(scanner, table);
    }
}

TEST(IsTrainingProcess, EveryTrainingMarker) {
    const std::vector<std::string>& markers = markersOf(MarkerKind::training);
    expectExactMarkers(markers);
    for (const std::string& m : markers) {
        SCOPED_TRACE("'" + m + "'");
        // A strong signal: training when not serving and when serving.
        EXPECT_TRUE(isTrainingProcess("python", "x" + m + "x", {}, false));
        EXPECT_TRUE(isTrainingProcess("python", "x" + m + "x", {}, true));
    }
    for (const char* nearMiss : {"trainer", " train", "train", "fine tune", "--do-it", "epochs",
                                 "--num-steps", "rlhf", "grad-norm", "kto", "do_train=false"}) {
        SCOPED_TRACE(std::string("'") + nearMiss + "'");
        EXPECT_FALSE(isTrainingProcess("python", nearMiss, {}, false));
    }
}

TEST(IsTrainingProcess, EveryAdapterMarker) {
    const std::vector<std::string>& markers = markersOf(MarkerKind::adapter);
    expectExactMarkers(markers);
    for (const std::string& m : markers) {
        SCOPED_TRACE("'" + m + "'");
        EXPECT_TRUE(isTrainingProcess("python", "x " + m + " x", {}, false));
        // Serving: an adapter marker counts, with or without "lora" in the line.
        EXPECT_TRUE(isTrainingProcess("python", "x " + m + " x", {}, true));
    }
    for (const char* nearMiss :
         {"lora", "--lora", "mlx_lm", "trl", "trainer", "lora rank", "adapter"}) {
        SCOPED_TRACE(std::string("'") + nearMiss + "'");
        EXPECT_FALSE(isTrainingProcess("python", nearMiss, {}, false));
    }
}

TEST(IsTrainingProcess, EveryFrameworkMarker) {
    const std::vector<std::string>& markers = markersOf(MarkerKind::framework);
    expectExactMarkers(markers);
    for (const std::string& m : markers) {
        SCOPED_TRACE("'" + m + "'");
        // A framework signal decides first, even for a server.
        EXPECT_TRUE(isTrainingProcess("python", "x " + m + " x", {}, true));
    }
    for (const char* nearMiss :
         {"accelerate", "transformers", "lightning", "swift", "openai", "huggingface"}) {
        SCOPED_TRACE(std::string("'") + nearMiss + "'");
        EXPECT_FALSE(isTrainingProcess("python", nearMiss, {}, true));
    }
}

TEST(IsTrainingProcess, DecisionRules) {
    // Strong with "lora" or "adapter" gives the adapter signal, but strong decides anyway.
    EXPECT_TRUE(isTrainingProcess("python", "python train.py lora", {}, true));
    // A LoRA argument alone, not serving: training.
    EXPECT_TRUE(isTrainingProcess("python", "python -m mlx_lm.chat --a my-lora",
                                  {"python", "-m", "mlx_lm.chat", "--a", "my-lora"}, false));
    // ... serving: "lora" is in the line and no adapter marker: not training.
    EXPECT_FALSE(isTrainingProcess("python", "python -m mlx_lm.chat --a my-lora",
                                   {"python", "-m", "mlx_lm.chat", "--a", "my-lora"}, true));
    // ... serving, but the joined line lacks "lora" (a caller's joined text may differ from its
    // arguments): an adapter without "lora" in the line, so training.
    EXPECT_TRUE(isTrainingProcess("python", "python -m mlx_lm.chat",
                                  {"python", "-m", "mlx_lm.chat", "--a", "my-lora"}, true));
    // The argument test skips model files.
    EXPECT_FALSE(isTrainingProcess("python", "python -m mlx_lm.chat",
                                   {"python", "-m", "mlx_lm.chat", "a-lora.gguf"}, false));
    EXPECT_FALSE(isTrainingProcess("python", "python -m mlx_lm.chat",
                                   {"python", "-m", "mlx_lm.chat", "a-lora.safetensors"}, false));
    // The argument test needs strong, peft or mlx_lm besides.
    EXPECT_FALSE(isTrainingProcess("python", "python chat.py", {"python", "my-lora"}, false));
    // Arguments equal to the strong words, anywhere.
    for (const char* word : {"train", "finetune", "fine-tune", "--train"})
        EXPECT_TRUE(isTrainingProcess("python", "python", {"python", word}, true)) << word;
    EXPECT_FALSE(isTrainingProcess("python", "python", {"python", "--fine-tune"}, false));
}

}  // namespace

// The one-pass classification must give what the keyword-by-keyword rules give, on any line.
// Lines are made of the words the rules look for (cut, joined, in any ASCII case, next to
// letters outside ASCII that lower-case oddly) so that near misses and overlaps abound.
TEST(ClassifyLabRole, OnePassAgreesWithThePlainRules) {
    const std::vector<std::string> words = {"train.py",
                                            "finetune.py",
                                            "fine_tune.py",
                                            "fine-tune.py",
                                            "sft.py",
                                            "dpo.py",
                                            "pretrain.py",
                                            "pre_train.py",
                                            "rlhf.py",
                                            "orpo.py",
                                            "kto.py",
                                            "grpo.py",
                                            "finetune",
                                            "fine-tune",
                                            "fine_tune",
                                            "finetuning",
                                            "fine-tuning",
                                            "fine_tuning",
                                            "pretrain",
                                            "pre-train",
                                            "pre_train",
                                            " train ",
                                            "/train ",
                                            "train/",
                                            " train\t",
                                            "--do-train",
                                            "--do_train",
                                            "do_train=true",
                                            "--num-train",
                                            "--num_train",
                                            "--max-steps",
                                            "--max_steps",
                                            "--num-epochs",
                                            "--num_epochs",
                                            "--num-train-epochs",
                                            "gradient_accumulation",
                                            "grad_accum",
                                            "grad_norm",
                                            "mlx_lm.lora",
                                            "mlx-lm.lora",
                                            "mlx_lm lora",
                                            "mlx-lm lora",
                                            "mlx.lora",
                                            "qlora",
                                            "q-lora",
                                            "q_lora",
                                            "rslora",
                                            "dora",
                                            "peft",
                                            "lora_config",
                                            "lora-config",
                                            "loraconfig",
                                            "--lora-rank",
                                            "--lora_rank",
                                            "--lora-r",
                                            "--lora-alpha",
                                            "--lora_alpha",
                                            "--lora-dropout",
                                            "--lora_dropout",
                                            "--use-lora",
                                            "--use_lora",
                                            "lora_target",
                                            "target_modules",
                                            "get_peft_model",
                                            "sfttrainer",
                                            "dpotrainer",
                                            "orpotrainer",
                                            "rewardtrainer",
                                            "trl.trainer",
                                            "trl sft",
                                            "trl dpo",
                                            "from trl",
                                            "torchrun",
                                            "accelerate launch",
                                            "deepspeed",
                                            "unsloth",
                                            "axolotl",
                                            "llamafactory",
                                            "llama-factory",
                                            "llama_factory",
                                            "torchtune",
                                            "litgpt",
                                            "autotrain",
                                            "ms-swift",
                                            "swift sft",
                                            "huggingface/transformers",
                                            "transformers.trainer",
                                            "pytorch_lightning",
                                            "lightning.pytorch",
                                            "bitsandbytes",
                                            "trainer.train",
                                            ".train(",
                                            "openai/finetune",
                                            "openai api fine_tunes",
                                            "lmstudio",
                                            ".lmstudio",
                                            "lms server",
                                            "vllm",
                                            "text-generation-inference",
                                            "tgi ",
                                            "localai",
                                            "jan.ai",
                                            "oobabooga",
                                            "textgen",
                                            "tabbyapi",
                                            "kobold",
                                            "langchain",
                                            "langgraph",
                                            "autogen",
                                            "crewai",
                                            "openinterpreter",
                                            "python",
                                            "torch",
                                            "mlx",
                                            "jax",
                                            "accelerate",
                                            "train",
                                            "--train",
                                            "lora",
                                            "adapter",
                                            "mlx_lm",
                                            ".gguf",
                                            ".safetensors",
                                            "serve",
                                            "server",
                                            "llama-server",
                                            "openai-compat",
                                            "generate",
                                            "llama.cpp",
                                            "rapid-mlx",
                                            "mlx-lm",
                                            "ollama",
                                            "ollama serve",
                                            "/ollama",
                                            "mlx-community/",
                                            "--port",
                                            "host",
                                            "mcp",
                                            "-m ",
                                            "stdio",
                                            "gateway",
                                            "jupyter",
                                            "ipython",
                                            "model.gguf",
                                            "x.safetensors",
                                            "\xe2\x84\xaa",
                                            "\xc4\xb0",
                                            "\xc3\xa9",
                                            "GENERATE",
                                            "Train"};
    const std::vector<std::string> names = {"python",
                                            "python3",
                                            "/usr/bin/python3.11",
                                            "Python",
                                            "node",
                                            "nodejs",
                                            "ollama",
                                            "llama-server",
                                            "accelerate",
                                            "axolotl",
                                            "deepspeed",
                                            "torchrun",
                                            "bash",
                                            "nohup",
                                            "x",
                                            "/opt/bin/TORCH-run",
                                            "\xe2\x84\xaa"};
    const std::vector<std::string> joins = {" ", "", "/", "=", "-", "_", ".", "\t"};

    std::mt19937 random(20261218);
    auto pick = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };

    std::map<LabRole, int> seen;
    for (int i = 0; i < 20000; ++i) {
        std::string line = chance(70) ? pick(names) + " " : std::string();
        const int count = std::uniform_int_distribution<int>(1, 5)(random);
        for (int w = 0; w < count; ++w) {
            std::string word = pick(words);
            if (chance(20) && word.size() > 2)  // a near miss: one byte short
                word.erase(std::uniform_int_distribution<std::size_t>(0, word.size() - 1)(random),
                           1);
            if (chance(15))
                for (char& c : word)
                    if (c >= 'a' && c <= 'z' && chance(50)) c = static_cast<char>(c - 'a' + 'A');
            line += word + pick(joins);
        }
        std::vector<std::string> argv;
        for (auto& arg : platform::text::splitNulSeparatedArguments(
                 platform::text::replaceAll(line, " ", std::string(1, '\0'))))
            argv.push_back(arg);
        const std::string name = argv.empty() ? std::string() : argv.front();
        const std::string joined = platform::text::join(argv, " ");
        const LabRole fast = classifyLabRole(name, argv, joined);
        const LabRole plain = plain_rules::classifyLabRole(name, argv, joined);
        ASSERT_EQ(rawValue(fast), rawValue(plain)) << "line '" << joined << "'";
        ++seen[fast];
    }
    // The lines reached every role, so every rule was compared somewhere.
    for (LabRole role : {LabRole::training, LabRole::inference, LabRole::agent, LabRole::none})
        EXPECT_GT(seen[role], 100) << rawValue(role);
}
