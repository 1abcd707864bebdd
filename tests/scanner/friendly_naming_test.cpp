// Friendly naming: argument vectors → (display name, product).
#include "scanner/friendly_naming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "scanner/scan_pipeline.h"

namespace {

using ProcessScanner::friendlyName;
using ProcessScanner::RuleSet;

struct NameCase {
    std::vector<std::string> argv;
    std::string display;
    std::string product;
    std::string fallback = "fallback";
};

void expectNames(const std::vector<NameCase>& cases) {
    for (const NameCase& c : cases) {
        SCOPED_TRACE("line '" + platform::text::join(c.argv, " ") + "', fallback '" + c.fallback +
                     "'");
        const auto [display, product] = friendlyName(c.argv, c.fallback);
        EXPECT_EQ(display, c.display);
        EXPECT_EQ(product, c.product);
        // None of these lines holds a secret: the scan, which names what masking left, gives
        // the same name byte for byte.
        const auto shown = ProcessScanner::showArguments(c.argv, c.fallback, RuleSet::core);
        EXPECT_EQ(shown.displayName, c.display);
        EXPECT_EQ(shown.product, c.product);
    }
}

TEST(FriendlyName, EmptyVectorsAndFallbacks) {
    expectNames({
        {{}, "ollama", "Process", "ollama"},  // no arguments: no name is recognised
        {{}, "", "Process", ""},
        {{""}, "fallback", "Process"},  // empty first argument, nothing recognised
        {{"", "--flag"}, "fallback", "Process"},
        {{""}, "", "Process", ""},
        {{"/usr/sbin/sshd", "-D"}, "sshd", "Process"},
        {{"/opt/tool/"}, "tool", "Process"},  // a trailing "/" is ignored
        {{"/"}, "/", "Process"},
        {{"Electron"}, "Electron", "Process"},
    });
}

TEST(FriendlyName, LlamaServer) {
    expectNames({
        {{"llama-server", "-m", "/models/qwen2.5-7b-instruct-q4_k_m.gguf", "--port", "8080"},
         "LM Studio: qwen2.5 7b instruct q4 k m  (:8080)",
         "LM Studio"},
        {{"llama-server"}, "LM Studio: LLM", "LM Studio"},
        {{"/opt/bin/llama-server", "--model", "/m/Llama-3.gguf", "--port=9000"},
         "LM Studio: Llama 3  (:9000)",
         "LM Studio"},
        {{"llama-server", "--port="}, "LM Studio: LLM  (:)", "LM Studio"},
        {{"llama-server", "--port"}, "LM Studio: LLM", "LM Studio"},
        // "llama-server" anywhere in the line, even under a wrapper or beside training words.
        {{"bash", "-c", "llama-server -m x.gguf"}, "LM Studio: LLM", "LM Studio"},
        {{"python", "finetune.py", "--backend", "llama-server"}, "LM Studio: LLM", "LM Studio"},
        // The llama.cpp server is recognised before the MLX servers.
        {{"llama-server", "--mlx", "serve", "m"}, "LM Studio: LLM", "LM Studio"},
    });
}

TEST(FriendlyName, MlxServe) {
    expectNames({
        {{"rapid-mlx", "serve", "mlx-community/Qwen3-8B-4bit", "--port", "8000"},
         "MLX Serve: Qwen3 8B 4bit  (:8000)",
         "MLX"},
        {{"mlx_lm.server", "--model", "mlx-community/Qwen2.5-7B-Instruct-4bit"},
         "MLX Serve: Qwen2.5 7B Instruct 4bit",
         "MLX"},
        // The interpreter's own "-m" stands first and gives the module as the model.
        {{"python", "-m", "mlx_lm.server", "--model", "mlx-community/Qwen2.5-7B-Instruct-4bit"},
         "MLX Serve: mlx lm.server",
         "MLX"},
        // "serve" followed by an option, then "run" with a model.
        {{"rapid-mlx", "serve", "--port", "8000", "run", "mlx-community/Qwen3-8B-4bit"},
         "MLX Serve: Qwen3 8B 4bit  (:8000)",
         "MLX"},
        // "serve" as the last argument does not stop the search; the options decide.
        {{"rapid-mlx", "--model", "m", "serve"}, "MLX Serve: m", "MLX"},
        // "serve" and "run" compare case-sensitively.
        {{"rapid-mlx", "SERVE", "x"}, "MLX Serve: MLX model", "MLX"},
        {{"mlx-serve-cli", "run", "org/my-model.safetensors"}, "MLX Serve: my model", "MLX"},
        {{"vllm-mlx", "serve", "--served-model-name", "qwen"}, "MLX Serve: qwen", "MLX"},
        {{"rapid-mlx"}, "MLX Serve: MLX model", "MLX"},
        // A server is recognised before any training job.
        {{"python", "-m", "mlx_lm.lora", "--train", "--serve"}, "MLX Serve: mlx lm.lora", "MLX"},
        // Neither "serve" nor "rapid-mlx": not an MLX server.
        {{"mlx_lm.generate", "--model", "m"}, "mlx_lm.generate", "Process"},
    });
}

TEST(FriendlyName, HermesOllamaHarnessCortex) {
    expectNames({
        {{"python", "-m", "hermes_cli", "gateway"}, "Hermes Gateway", "Hermes"},
        {{"hermes", "agent"}, "Hermes Agent", "Hermes"},
        {{"/Users/me/.hermes/bin/hermes", "chat"}, "Hermes", "Hermes"},
        {{"Hermes"}, "Hermes", "Process"},  // exe compares case-sensitively
        {{"/Users/me/.hermes/ollama", "serve"}, "Hermes", "Hermes"},  // Hermes before Ollama
        {{"ollama", "serve"}, "Ollama Server", "Ollama"},
        {{"ollama", "runner", "--port", "1234"}, "Ollama", "Ollama"},
        {{"/usr/local/bin/Ollama"}, "Ollama", "Ollama"},
        {{"Ollama"}, "Ollama", "Process"},  // no "/ollama" and exe is not "ollama"
        // Ollama before the application bundles.
        {{"/Applications/Ollama.app/Contents/Resources/ollama", "runner"}, "Ollama", "Ollama"},
        {{"harness", "dashboard"}, "Harness Dashboard", "Harness"},
        {{"/Users/me/.harness/bin/h"}, "Harness", "Harness"},
        {{"python", "-m", "cortex.mcp"}, "Cortex MCP Server", "Cortex"},
        {{"python", "-m", "cortex", "--mcp"}, "Cortex MCP Server", "Cortex"},
        {{"python", "-m", "cortex.server"}, "Cortex", "Cortex"},
    });
}

TEST(FriendlyName, TrainingJobs) {
    expectNames({
        // The common launchers: a script, accelerate, mlx_lm, torchrun.
        {{"python", "train.py", "--model_name_or_path", "meta-llama/Llama-3-8B"},
         "Training: train.py",
         "Training"},
        {{"accelerate", "launch", "finetune.py", "--model", "meta-llama/Llama-3-8B"},
         "Fine-tune: Llama 3 8B",
         "Fine-tune"},
        {{"python", "-m", "mlx_lm.lora", "--train", "--model",
          "mlx-community/Mistral-7B-Instruct-v0.3-4bit"},
         "LoRA fine-tune: mlx lm.lora",
         "Fine-tune"},
        {{"torchrun", "--nproc_per_node", "4", "pretrain.py"}, "Training: pretrain.py", "Training"},
        {{"torchrun", "--nproc_per_node", "4", "run.py"}, "Training: torchrun", "Training"},
        {{"python", "qlora.py"}, "QLoRA fine-tune", "Fine-tune"},
        // a: QLoRA with a model by option.
        {{"python", "qlora.py", "--base_model", "/models/Llama-2-7b-hf/"},
         "QLoRA fine-tune: Llama 2 7b hf",
         "Fine-tune"},
        // b: LoRA with "lora" and a training word; the model from isModelArgument.
        {{"llamafactory-cli", "train", "examples/llama3_lora_sft.yaml"},
         "LoRA fine-tune: llama3 lora sft.yaml",
         "Fine-tune"},
        {{"python", "run.py", "--use_lora", "--peft"}, "LoRA fine-tune", "Fine-tune"},
        // c: fine-tune words, including "sft".
        {{"python", "sft.py"}, "Fine-tune", "Fine-tune"},
        {{"python", "run.py", "--mode", "finetuning", "--max_steps", "5", "-m", "Qwen/Qwen2-7B"},
         "Fine-tune: Qwen2 7B",
         "Fine-tune"},
        // d.
        {{"python", "dpo.py", "--model", "org/Qwen2-7B"}, "DPO train: Qwen2 7B", "Fine-tune"},
        // e.
        {{"python", "run_unsloth.py", "--max_steps", "60"}, "Unsloth fine-tune", "Fine-tune"},
        {{"python", "run_unsloth.py", "--max_steps", "60", "--model_name",
          "unsloth/llama-3-8b-bnb-4bit"},
         "Unsloth fine-tune: llama 3 8b bnb 4bit",
         "Fine-tune"},
        // f to h ignore the model.
        {{"axolotl", "train", "config.yml", "--model", "x"}, "Axolotl train", "Fine-tune"},
        {{"llamafactory-cli", "train", "cfg.yaml"}, "Llama-Factory", "Fine-tune"},
        {{"torchtune", "run", "recipe", "--config", "cfg"}, "TorchTune", "Fine-tune"},
        // i: the first argument that both ends in ".py" and names training.
        {{"python", "helper.py", "/jobs/run_train.py", "--num_epochs", "3"},
         "Training: run_train.py",
         "Training"},
        {{"python", "/jobs/RUN_TRAIN.py", "--num_epochs", "3"},
         "Training: RUN_TRAIN.py",
         "Training"},
        // ".PY" is not ".py": falls to l/m.
        {{"python", "/jobs/run_train.PY", "--num_epochs", "3"}, "Model training", "Training"},
        // k.
        {{"accelerate", "launch", "run.py"}, "Training: accelerate", "Training"},
        // l: a model known, no earlier line.
        {{"python", "run.py", "--do_train", "--model", "org/gpt-x"}, "Training: gpt x", "Training"},
        {{"python", "run.py", "--do_train", "org/llama-tiny"}, "Training: llama tiny", "Training"},
        // The executable is not searched for a model ("/" and "llama" in its path).
        {{"/opt/llama/bin/python", "run.py", "--do_train"}, "Model training", "Training"},
        // m.
        {{"python", "run.py", "--do_train"}, "Model training", "Training"},
    });
}

TEST(FriendlyName, TrainingNeedsTheRole) {
    expectNames({
        // A shell running a training script is not a training job (wrappers are never
        // classified) and is named after the shell.
        {{"bash", "-c", "python train.py"}, "bash", "Process"},
        // No gate: named as an ordinary process.
        {{"ruby", "finetune.rb"}, "ruby", "Process"},
        // Serving with a LoRA adapter folder only: not training, named as Python.
        {{"python3", "serve.py", "--adapter", "my-lora"}, "Python: serve.py", "Python"},
    });
}

TEST(FriendlyName, DockerAndSystem) {
    expectNames({
        {{"/Library/PrivilegedHelperTools/com.docker.vmnetd"},
         "Docker network helper (root)",
         "Docker"},
        {{"/x/com.docker.backend", "run"}, "Docker Desktop backend", "Docker"},
        {{"/Applications/Docker.app/Contents/MacOS/Docker"}, "Docker Desktop", "Docker"},
        {{"/Applications/DOCKER.APP/Contents/MacOS/x"}, "Docker Desktop", "Docker"},
        {{"/usr/local/bin/com.docker.cli", "ps"}, "Docker Desktop", "Docker"},
        {{"/usr/libexec/containermanagerd"}, "Apple containermanagerd", "System"},
        {{"launchd", "--spawn", "containermanagerd"}, "Apple containermanagerd", "System"},
    });
}

TEST(FriendlyName, ApplicationBundles) {
    expectNames({
        {{"/Applications/Foo.app/Contents/Helpers/Foo Helper.app/Contents/MacOS/Foo Helper"},
         "Foo",
         "App"},
        {{"Bar.app/x"}, "x", "Process"},  // the pattern needs a "/" before the bundle name
        {{"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome", "--type=gpu"},
         "Google Chrome",
         "App"},
        // A bundle found in a later argument.
        {{"electron", "--app=/Applications/Slack.app/Contents/Resources/app.asar"}, "Slack", "App"},
        // Every ".app" is removed from the bundle's name.
        {{"/Apps/My.app.app/Contents/x"}, "My", "App"},
        // The pattern is case-sensitive.
        {{"/Applications/Foo.APP/Contents/MacOS/foo"}, "foo", "Process"},
        // ".app/" without a name before it: no bundle.
        {{"/x/.app/y"}, "y", "Process"},
        // A bundle whose name is nothing but ".app"s gives no name; the search goes on.
        {{"/x/.app.app/y", "/Applications/Baz.app/Contents/b"}, "Baz", "App"},
        {{"/x/.app.app/y"}, "y", "Process"},
        // Multi-byte bundle names.
        {{"/Applications/Überblick.app/Contents/MacOS/u"}, "Überblick", "App"},
        // Application bundles before Python scripts.
        {{"python3", "/Applications/Tool.app/Contents/Resources/main.py"}, "Tool", "App"},
    });
}

TEST(FriendlyName, Python) {
    expectNames({
        {{"python3", "-m", "pip", "install", "requests"}, "Python: pip", "Python"},
        {{"python3", "/Users/me/project/app.py"}, "Python: app.py", "Python"},
        {{"python3", "-m"}, "python3", "Process"},
        {{"/usr/bin/python3.12", "-u", "/srv/worker.py"}, "Python: worker.py", "Python"},
        {{"Python", "/srv/worker.py"}, "Python", "Process"},  // "python" is case-sensitive
        {{"python3", "-c", "print(1)"}, "python3", "Process"},
        {{"python3", "/srv/Worker.PY"}, "python3", "Process"},
        // "-m" last: the script search applies.
        {{"python3", "-u", "script.py", "-m"}, "Python: script.py", "Python"},
        // "-m" first wins over a script before it; the module is used unchanged.
        {{"python3", "tool.py", "-m", "My_Module.sub"}, "Python: My_Module.sub", "Python"},
        // The executable itself is not searched for a script.
        {{"python3.py"}, "python3.py", "Process"},
    });
}

}  // namespace
