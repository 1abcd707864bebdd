// Role classification and friendly naming over a corpus of realistic command lines.
// Reports the time per command line (items processed, and a per-line counter in ns).
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "masking/secret_masking.h"
#include "platform/text.h"
#include "scanner/friendly_naming.h"
#include "scanner/role_classification.h"
#include "scanner/scan_pipeline.h"

namespace {

struct Line {
    std::string name;               // sampled base name
    std::vector<std::string> argv;  // argument vector
    std::string joined;             // argv joined with single blanks
};

const std::vector<Line>& corpus() {
    static const std::vector<Line> lines = [] {
        const std::vector<std::pair<std::string, std::vector<std::string>>> raw = {
            // Model servers.
            {"llama-server",
             {"/opt/homebrew/bin/llama-server", "-m", "/models/qwen2.5-7b-instruct-q4_k_m.gguf",
              "--port", "8080", "--ctx-size", "8192", "-ngl", "99"}},
            {"rapid-mlx", {"rapid-mlx", "serve", "mlx-community/Qwen3-8B-4bit", "--port", "8000"}},
            {"python3.12",
             {"/opt/homebrew/bin/python3.12", "-m", "mlx_lm.server", "--model",
              "mlx-community/Qwen2.5-7B-Instruct-4bit", "--port", "8081"}},
            {"ollama", {"/usr/local/bin/ollama", "serve"}},
            {"ollama",
             {"/Applications/Ollama.app/Contents/Resources/ollama", "runner", "--model",
              "/Users/me/.ollama/models/blobs/sha256-6a0746a1ec1aef3e7ec53868f220ff6e389f6f8ef87a0"
              "1d77c96807de94ca2aa1",
              "--ctx-size", "8192", "--batch-size", "512", "--n-gpu-layers", "33", "--port",
              "56213"}},
            {"vllm",
             {"/home/me/.venv/bin/python", "/home/me/.venv/bin/vllm", "serve",
              "meta-llama/Llama-3.1-8B-Instruct", "--tensor-parallel-size", "2"}},
            {"text-generation-launcher",
             {"text-generation-launcher", "--model-id", "mistralai/Mistral-7B-v0.1", "--port",
              "3000"}},
            {"LM Studio", {"/Applications/LM Studio.app/Contents/MacOS/LM Studio"}},
            {"koboldcpp",
             {"./koboldcpp", "--model", "mythomax-l2-13b.Q5_K_M.gguf", "--port", "5001"}},
            // Training jobs.
            {"python",
             {"python", "train.py", "--model_name_or_path", "meta-llama/Llama-3-8B", "--do_train",
              "--num_train_epochs", "3", "--gradient_accumulation_steps", "8"}},
            {"accelerate",
             {"/home/me/.venv/bin/accelerate", "launch", "--num_processes", "4", "finetune.py",
              "--model", "meta-llama/Llama-3-8B"}},
            {"python",
             {"python", "-m", "mlx_lm.lora", "--train", "--model",
              "mlx-community/Mistral-7B-Instruct-v0.3-4bit", "--data", "./data", "--iters", "600"}},
            {"torchrun",
             {"torchrun", "--nproc_per_node", "8", "pretrain.py", "--config", "gpt2.yaml"}},
            {"python3", {"python3", "qlora.py", "--bits", "4", "--lora_r", "64"}},
            {"axolotl", {"axolotl", "train", "examples/llama-3/lora-8b.yml"}},
            {"llamafactory-cli",
             {"llamafactory-cli", "train", "examples/train_lora/llama3_lora_sft.yaml"}},
            {"tune",
             {"tune", "run", "torchtune/lora_finetune_single_device", "--config",
              "llama3/8B_lora"}},
            {"deepspeed", {"deepspeed", "--num_gpus", "2", "run_dpo.py", "--beta", "0.1"}},
            // Agents and tools.
            {"node",
             {"node", "/Users/me/.npm/_npx/1234/node_modules/.bin/mcp-server-filesystem",
              "/Users/me/code"}},
            {"uvx", {"uvx", "mcp-server-git", "--repository", "/Users/me/code/app"}},
            {"python3",
             {"/usr/bin/python3", "-m", "ipykernel_launcher", "-f",
              "/Users/me/Library/Jupyter/runtime/kernel-8c1d.json"}},
            {"node", {"node", "/opt/openclaw/dist/gateway.js", "--port", "18789"}},
            {"python", {"python", "-m", "hermes_cli", "gateway"}},
            {"python3", {"python3", "agent.py", "--framework", "langgraph"}},
            // Shells and wrappers.
            {"zsh", {"-zsh"}},
            {"bash", {"/bin/bash", "-c", "nohup python train.py > log.txt 2>&1"}},
            {"tmux", {"tmux", "new-session", "-s", "work"}},
            {"caffeinate", {"caffeinate", "-dimsu"}},
            // Browsers and applications.
            {"Google Chrome Helper (Renderer)",
             {"/Applications/Google Chrome.app/Contents/Frameworks/Google Chrome "
              "Framework.framework/"
              "Versions/120.0.6099.129/Helpers/Google Chrome Helper (Renderer).app/Contents/MacOS/"
              "Google Chrome Helper (Renderer)",
              "--type=renderer", "--lang=en-US", "--num-raster-threads=4", "--enable-zero-copy",
              "--renderer-client-id=42", "--shared-files"}},
            {"firefox",
             {"/usr/lib/firefox/firefox", "-contentproc", "-childID", "12", "-isForBrowser",
              "-prefsLen", "31427", "-prefMapSize", "244787", "-parentBuildID", "20231211", "tab"}},
            {"Slack Helper",
             {"/Applications/Slack.app/Contents/Frameworks/Slack Helper.app/Contents/MacOS/Slack "
              "Helper",
              "--type=utility", "--utility-sub-type=network.mojom.NetworkService"}},
            {"Code Helper",
             {"/Applications/Visual Studio Code.app/Contents/Frameworks/Code Helper (Plugin).app/"
              "Contents/MacOS/Code Helper (Plugin)",
              "--ms-enable-electron-run-as-node",
              "/Applications/Visual Studio Code.app/Contents/"
              "Resources/app/extensions/node_modules/typescript/lib/tsserver.js"}},
            // System daemons.
            {"com.docker.backend",
             {"/Applications/Docker.app/Contents/MacOS/com.docker.backend", "run"}},
            {"com.docker.vmnetd", {"/Library/PrivilegedHelperTools/com.docker.vmnetd"}},
            {"systemd", {"/lib/systemd/systemd", "--user"}},
            {"sshd", {"sshd: me@pts/0"}},
            {"Xorg",
             {"/usr/lib/xorg/Xorg", "vt2", "-displayfd", "3", "-auth",
              "/run/user/1000/gdm/Xauthority"}},
            {"containermanagerd", {"/usr/libexec/containermanagerd", "--runmode=agent"}},
            // Python scripts.
            {"python3", {"python3", "-m", "http.server", "8000"}},
            {"python3", {"/usr/bin/python3", "/usr/bin/unattended-upgrade", "--download-only"}},
            {"python3.11",
             {"python3.11", "/Users/me/project/manage.py", "runserver", "0.0.0.0:8000"}},
            {"Python",
             {"/Library/Frameworks/Python.framework/Versions/3.11/Resources/Python.app/"
              "Contents/MacOS/Python",
              "-m", "pip", "install", "-U", "torch"}},
        };
        std::vector<Line> out;
        for (const auto& [name, argv] : raw)
            out.push_back({name, argv, platform::text::join(argv, " ")});
        return out;
    }();
    return lines;
}

void reportPerLine(benchmark::State& state) {
    const auto lines = static_cast<int64_t>(corpus().size());
    state.SetItemsProcessed(state.iterations() * lines);
    state.counters["lines"] = static_cast<double>(lines);
    // Inverted rate: seconds per line, shown in ns by the reporter.
    state.counters["per_line"] =
        benchmark::Counter(static_cast<double>(state.iterations() * lines),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The argument chooses the rules: 0 the core rules, 1 the extended rules.
ProcessScanner::RuleSet rulesOf(const benchmark::State& state) {
    return state.range(0) == 0 ? ProcessScanner::RuleSet::core : ProcessScanner::RuleSet::extended;
}

void BM_ClassifyLabRole(benchmark::State& state) {
    const auto& lines = corpus();
    const auto rules = rulesOf(state);
    for (auto _ : state) {
        for (const Line& line : lines)
            benchmark::DoNotOptimize(
                ProcessScanner::classifyLabRole(line.name, line.argv, line.joined, rules));
    }
    reportPerLine(state);
}
BENCHMARK(BM_ClassifyLabRole)->Arg(0)->Arg(1);

void BM_FriendlyName(benchmark::State& state) {
    const auto& lines = corpus();
    const auto rules = rulesOf(state);
    for (auto _ : state) {
        for (const Line& line : lines)
            benchmark::DoNotOptimize(ProcessScanner::friendlyName(line.argv, line.name, rules));
    }
    reportPerLine(state);
}
BENCHMARK(BM_FriendlyName)->Arg(0)->Arg(1);

// What the scan does for a listed row: classify, then name.
void BM_ClassifyAndName(benchmark::State& state) {
    const auto& lines = corpus();
    const auto rules = rulesOf(state);
    for (auto _ : state) {
        for (const Line& line : lines) {
            benchmark::DoNotOptimize(
                ProcessScanner::classifyLabRole(line.name, line.argv, line.joined, rules));
            benchmark::DoNotOptimize(ProcessScanner::friendlyName(line.argv, line.name, rules));
        }
    }
    reportPerLine(state);
}
BENCHMARK(BM_ClassifyAndName)->Arg(0)->Arg(1);

// Masking of a listed row's command line: the corpus above, where few lines hold a secret, and
// lines that do.
void BM_MaskCommandLine(benchmark::State& state) {
    const auto& lines = corpus();
    for (auto _ : state) {
        for (const Line& line : lines)
            benchmark::DoNotOptimize(SecretMasking::maskArguments(line.argv));
    }
    reportPerLine(state);
}
BENCHMARK(BM_MaskCommandLine);

const std::vector<Line>& secretLines() {
    static const std::vector<Line> lines = [] {
        const std::vector<std::vector<std::string>> raw = {
            {"python3", "-m", "vllm.entrypoints.openai.api_server", "--model",
             "meta-llama/Llama-3.1-8B-Instruct", "--api-key", "sk-live-0123456789", "--port",
             "8000"},
            {"jupyter-lab", "--no-browser", "--ServerApp.token=0a1b2c3d4e5f", "--port=8888"},
            {"text-generation-launcher", "--model-id", "mistralai/Mistral-7B-v0.1", "--hf-token",
             "hf_abcdefghijklmnop", "--max-total-tokens", "4096"},
            {"env", "HF_TOKEN=hf_abcdefghijklmnop", "OPENAI_API_KEY=sk-0123", "python", "serve.py"},
            {"curl", "-s", "-H", "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.e30.x",
             "https://api.example.com/v1/models"},
            {"/usr/bin/python3", "worker.py", "--db", "postgres://app:hunter2@db.internal:5432/app",
             "--max-tokens", "512", "--tokenizer", "gpt2"},
        };
        std::vector<Line> out;
        for (const auto& argv : raw) out.push_back({"x", argv, platform::text::join(argv, " ")});
        return out;
    }();
    return lines;
}

void BM_MaskSecretBearingLines(benchmark::State& state) {
    const auto& lines = secretLines();
    for (auto _ : state) {
        for (const Line& line : lines)
            benchmark::DoNotOptimize(SecretMasking::maskArguments(line.argv));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_MaskSecretBearingLines);

// The secret forms people type every day: client options, secret-only names, key headers, URL
// tokens and query parameters, JSON and YAML, tokens of known formats.
const std::vector<Line>& everydaySecretLines() {
    static const std::vector<Line> lines = [] {
        const std::string token(36, 'x');
        const std::vector<std::vector<std::string>> raw = {
            {"sshpass", "-p", "hunter2", "ssh", "-p", "22", "gpu-box"},
            {"mysql", "-u", "root", "-phunter2", "-h", "db.internal", "app"},
            {"env", "PGPASSWORD=hunter2", "GITHUB_PAT=x", "psql", "-h", "db"},
            {"curl", "-s", "-H", "X-Api-Key: abc", "-H", "Cookie: sid=1",
             "https://api.example.com/v1?access_token=abc&page=2"},
            {"git", "clone", "https://ghp_" + token + "@github.com/org/repo.git"},
            {"python3", "serve.py", "--config", "{\"api_key\": \"abc\", \"model\": \"m\"}"},
            {"python3", "upload.py", "hf_" + token, "--repo", "org/Model-7B-Instruct"},
        };
        std::vector<Line> out;
        for (const auto& argv : raw) out.push_back({"x", argv, platform::text::join(argv, " ")});
        return out;
    }();
    return lines;
}

void BM_MaskEverydaySecrets(benchmark::State& state) {
    const auto& lines = everydaySecretLines();
    for (auto _ : state) {
        for (const Line& line : lines)
            benchmark::DoNotOptimize(SecretMasking::maskArguments(line.argv));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_MaskEverydaySecrets);

// What a newly listed row costs: masking, then naming what masking left.
void BM_MaskAndName(benchmark::State& state) {
    const auto& lines = corpus();
    const auto rules = rulesOf(state);
    for (auto _ : state) {
        for (const Line& line : lines)
            benchmark::DoNotOptimize(ProcessScanner::showArguments(line.argv, line.name, rules));
    }
    reportPerLine(state);
}
BENCHMARK(BM_MaskAndName)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
