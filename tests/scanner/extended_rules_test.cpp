// The extended rules: what a command line runs, each rule against its near misses, the names
// they give, the scan on them, and the one-pass matcher held to the plain reference.
#include "scanner/extended_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "platform/text.h"
#include "scanner/friendly_naming.h"
#include "scanner/role_classification.h"
#include "scanner/scan_pipeline.h"
#include "support/fake_host.h"
#include "support/plain_role_rules.h"

namespace {

using ProcessScanner::RuleSet;

LabRole extendedRole(const std::vector<std::string>& argv) {
    const std::string name = argv.empty() ? "" : platform::text::lastPathComponent(argv[0]);
    return ProcessScanner::classifyLabRole(name, argv, platform::text::join(argv, " "),
                                           RuleSet::extended);
}

TEST(ProgramOf, SeesThroughInterpretersAndLaunchers) {
    struct Case {
        std::vector<std::string> argv;
        std::string program;  // lower-cased
        std::string shown;
    };
    for (const Case& c : std::vector<Case>{
             {{"/usr/bin/python3", "/usr/local/bin/jupyter-lab"}, "jupyter-lab", "jupyter-lab"},
             {{"python3", "-u", "-X", "dev", "-m", "SGLang.launch_server"},
              "sglang.launch_server",
              "SGLang.launch_server"},
             {{"python", "-c", "import vllm"}, "python", "python"},  // code, not a program
             {{"python3"}, "python3", "python3"},  // nothing after the interpreter
             {{"node", "--max-old-space-size=4096", "/usr/bin/npx", "-y", "@scope/pkg@1.2.0", "x"},
              "pkg",
              "pkg"},
             {{"npm exec @modelcontextprotocol/server-filesystem /tmp"},
              "server-filesystem",
              "server-filesystem"},                          // an npm title, split at its blanks
             {{"/Applications/LM Studio.app/x"}, "x", "x"},  // a path with a blank is no title
             {{"uvx", "--from", "git+https://h/serena", "serena-mcp-server"},
              "serena-mcp-server",
              "serena-mcp-server"},
             {{"uv", "run", "python", "-m", "vllm.entrypoints.openai.api_server"},
              "vllm.entrypoints.openai.api_server",
              "vllm.entrypoints.openai.api_server"},
             {{"uv", "tool", "run", "open-webui", "serve"}, "open-webui", "open-webui"},
             {{"uv", "pip", "install", "x"}, "uv", "uv"},  // not a launcher
             {{"npm", "install", "x"}, "npm", "npm"},
             {{"Node", "/opt/Claude"}, "claude", "Claude"},
             {{}, "", ""},
         }) {
        SCOPED_TRACE(platform::text::join(c.argv, " | "));
        const ProcessScanner::Program p = ProcessScanner::programOf(c.argv);
        EXPECT_EQ(p.name, c.program);
        EXPECT_EQ(p.shown, c.shown);
    }
}

// Each rule with the lines just outside it.
TEST(ExtendedRules, RulesAndTheirNearMisses) {
    struct Case {
        std::vector<std::string> argv;
        LabRole role;
    };
    const LabRole I = LabRole::inference, T = LabRole::training, A = LabRole::agent,
                  N = LabRole::none;
    for (const Case& c : std::vector<Case>{
             // Subcommands decide.
             {{"tune", "run", "lora_finetune_single_device"}, T},
             {{"tune", "ls"}, N},
             {{"tune"}, N},
             {{"trl", "grpo", "--model_name_or_path", "m"}, T},
             {{"trl", "chat"}, N},
             {{"trl", "vllm-serve", "--model", "m"}, I},
             {{"litgpt", "serve", "microsoft/phi-2"}, I},
             {{"litgpt", "download", "microsoft/phi-2"}, N},  // the core rules say training
             {{"litgpt", "finetune_lora", "microsoft/phi-2"}, T},
             {{"llamafactory-cli", "api", "cfg.yaml"}, I},
             {{"llamafactory-cli", "webui"}, A},
             {{"llamafactory-cli", "train", "cfg.yaml"}, T},
             {{"axolotl", "inference", "cfg.yml"}, I},
             {{"axolotl", "train", "cfg.yml"}, T},
             {{"lmdeploy", "serve", "api_server", "m"}, I},
             {{"lmdeploy", "convert", "m"}, N},
             {{"swift", "infer", "--model", "m"}, I},
             {{"swift", "build"}, N},
             {{"mlflow", "ui"}, A},
             {{"mlflow", "run", "."}, N},
             {{"docker", "model", "run", "ai/smollm2"}, I},
             {{"docker", "model", "ls"}, N},  // the runner's listing runs no model
             {{"docker", "run", "ollama/ollama"}, N},
             {{"vllm", "serve", "m"}, I},
             // Programs are whole names, titles whole prefixes.
             {{"text-generation-launcher", "--model-id", "m"}, I},
             {{"text-generation-launcher-helper"}, N},
             {{"sglang::scheduler_TP0"}, I},
             {{"sglangx::scheduler"}, N},
             {{"ray::RayWorkerWrapper.execute_method"}, I},
             {{"ray::IDLE"}, N},
             {{"llama-cli", "-m", "m.gguf"}, I},
             {{"llama-quantize", "a.gguf", "b.gguf", "Q4_K_M"}, N},
             {{"/opt/llama.cpp/main", "-m", "m.gguf"}, I},  // the core rules say none
             {{"main", "-m", "m.gguf"}, N},
             {{"/home/me/ComfyUI/venv/bin/python", "main.py"}, I},
             {{"/home/me/other/venv/bin/python", "main.py"}, N},
             {{"claude"}, A},
             {{"claude-desktop-helper"}, N},
             {{"mcp-server-git"}, A},
             {{"my-mcp"}, A},
             {{"mcpx"}, N},
             {{"uvx", "ruff", "check"}, N},
             // Gates: build tools and clients never take a role from their arguments.
             {{"/usr/bin/c++", "-I/src/autogen", "x.cpp"}, N},
             {{"cc1plus", "-I", "/src/vllm/csrc", "x.cpp"}, N},
             {{"make", "llama-server"}, N},
             {{"/usr/bin/python3", "/usr/bin/pip", "install", "vllm"}, N},
             {{"python3", "-m", "pip", "install", "unsloth"}, N},
             {{"git", "clone", "https://github.com/vllm-project/vllm"}, N},
             {{"kubectl", "logs", "vllm-0"}, N},
             {{"ssh", "box", "python", "train.py"}, N},
             // Wrappers stay unclassified under every rule set.
             {{"bash", "-c", "vllm serve m"}, N},
         }) {
        SCOPED_TRACE(platform::text::join(c.argv, " "));
        EXPECT_EQ(rawValue(extendedRole(c.argv)), rawValue(c.role));
    }
}

TEST(ExtendedRules, NamesAPersonRecognises) {
    struct Case {
        std::vector<std::string> argv;
        std::string display, product;
    };
    for (const Case& c : std::vector<Case>{
             {{"vllm", "serve", "meta-llama/Llama-3.1-8B-Instruct", "--port", "8001"},
              "vLLM: Llama 3.1 8B Instruct  (:8001)",
              "vLLM"},
             {{"vllm", "serve", "--port", "8001",
               "Qwen/Qwen2.5-7B"},  // an option's value is no model
              "vLLM: Qwen2.5 7B  (:8001)",
              "vLLM"},
             {{"python", "-m", "sglang.launch_server", "--model-path", "Qwen/Qwen2.5-7B",
               "--port=30000"},
              "SGLang: Qwen2.5 7B  (:30000)",
              "SGLang"},
             {{"lmdeploy", "serve", "api_server", "internlm/internlm2-chat-7b", "--server-port",
               "23333"},
              "LMDeploy: internlm2 chat 7b  (:23333)",
              "LMDeploy"},
             {{"llama-server", "-hf", "ggml-org/gemma-3-1b-it-GGUF", "--port", "8080"},
              "llama.cpp: gemma 3 1b it GGUF  (:8080)",
              "llama.cpp"},
             {{"llama-server"}, "llama.cpp", "llama.cpp"},
             {{"/home/me/.lmstudio/bin/llama-server", "-m", "/m/qwen.gguf"},
              "LM Studio: qwen",
              "LM Studio"},
             {{"python", "-m", "mlx_lm.server", "--model",
               "mlx-community/Qwen2.5-7B-Instruct-4bit"},
              "MLX Serve: Qwen2.5 7B Instruct 4bit",
              "MLX"},
             {{"/usr/bin/python3", "/usr/local/bin/jupyter-lab"}, "jupyter-lab", "Jupyter"},
             {{"node", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"},
              "Claude Code",
              "Claude Code"},
             {{"npm exec @modelcontextprotocol/server-filesystem /tmp"},
              "MCP: server-filesystem",
              "MCP"},
             {{"ray::RayWorkerWrapper.execute_method"}, "vLLM worker", "vLLM"},
             {{"tune", "run", "lora_finetune_single_device", "--config", "c"},
              "torchtune: lora finetune single device",
              "torchtune"},
             {{"torchrun", "--nproc_per_node", "8", "pretrain.py"},
              "Training: pretrain.py",
              "torchrun"},
             // A gate changes the role only; the name stays the core rules' (training names
             // aside: the process is not training).
             {{"vim", "/home/me/python/train.py"}, "vim", "Process"},
             {{"python3", "-m", "pip", "install", "x"}, "Python: pip", "Python"},
         }) {
        SCOPED_TRACE(platform::text::join(c.argv, " "));
        const auto [display, product] =
            ProcessScanner::friendlyName(c.argv, "fallback", RuleSet::extended);
        EXPECT_EQ(display, c.display);
        EXPECT_EQ(product, c.product);
        // No secret in these lines: named from what masking left, the name is the same.
        const auto shown = ProcessScanner::showArguments(c.argv, "fallback", RuleSet::extended);
        EXPECT_EQ(shown.displayName, c.display);
        EXPECT_EQ(shown.product, c.product);
    }
}

// The scan on the extended rules: roles and names from the table, secrets hidden as ever, and the
// memo giving what a fresh scan gives.
TEST(ExtendedRules, ScanUsesTheRulesItIsGiven) {
    testing_support::FakeHost host;
    auto add = [&](int32_t pid, std::vector<std::string> argv) {
        testing_support::FakeProcess p;
        p.exePath = argv[0];
        p.argv = std::move(argv);
        p.footprintMB = 10.0;
        p.uid = host.uid;
        host.add(pid, p);
    };
    add(10, {"/usr/bin/python3", "/usr/local/bin/trtllm-serve", "m/TinyLlama-1.1B", "--api-key",
             "sk-1"});
    add(11, {"/usr/bin/c++", "-I/build/x_autogen/include", "-c", "a.cpp"});
    add(12, {"sglang::scheduler_TP0 --token=tk-2"});

    const auto core = ProcessScanner::scan(host, 50.0, {}, nullptr, RuleSet::core);
    ASSERT_EQ(core.size(), 1u);  // only the compiler, as an agent by "autogen"
    EXPECT_EQ(core[0].pid, 11);
    EXPECT_EQ(core[0].labRole, LabRole::agent);

    ProcessScanner::ScanMemo memo;
    for (int round = 0; round < 2; ++round) {
        const auto rows = ProcessScanner::scan(host, 50.0, {}, &memo, RuleSet::extended);
        EXPECT_EQ(rows, ProcessScanner::scan(host, 50.0, {}, nullptr, RuleSet::extended));
        ASSERT_EQ(rows.size(), 2u);  // the compiler has no role and is too small
        EXPECT_EQ(rows[0].pid, 10);
        EXPECT_EQ(rows[0].labRole, LabRole::inference);
        EXPECT_EQ(rows[0].displayName, "TensorRT-LLM: TinyLlama 1.1B");
        EXPECT_EQ(rows[0].product, "TensorRT-LLM");
        EXPECT_EQ(rows[0].commandLine,
                  "/usr/bin/python3 /usr/local/bin/trtllm-serve m/TinyLlama-1.1B --api-key "
                  "\u2022\u2022\u2022");
        EXPECT_EQ(rows[1].pid, 12);
        EXPECT_EQ(rows[1].displayName, "SGLang worker");
        EXPECT_EQ(rows[1].commandLine, "sglang::scheduler_TP0 --api-key \u2022\u2022\u2022");
    }
}

// Each kind of rule recognises families no rule names: scripts and runs made up here, which
// no pattern of the table holds, read by how they are run.
TEST(ExtendedRules, KindsRecogniseFamiliesNoRuleNames) {
    struct Case {
        const char* kind;
        std::vector<std::string> argv;
        LabRole role;
        std::string product;  // "" when any
    };
    for (const Case& c : std::vector<Case>{
             // The web UIs and GUIs of training tools are tools; the jobs they start train.
             {"web UI",
              {"/usr/bin/python3", "/home/me/.venv/bin/tunekit", "webui", "--port", "7860"},
              LabRole::agent,
              "tunekit"},
             {"web UI", {"python", "-m", "tunekit.webui"}, LabRole::agent, "tunekit.webui"},
             {"web UI", {"forgetune", "Studio"}, LabRole::agent, "forgetune"},
             {"web UI",
              {"python3", "sdtrainer_gui.py", "--listen", "127.0.0.1"},
              LabRole::agent,
              "sdtrainer_gui"},
             {"web UI",
              {"accelerate", "launch", "./sd-scripts/train_network.py", "--network_module=x"},
              LabRole::training,
              ""},
             {"web UI", {"python3", "tunekit.py", "train", "ui"}, LabRole::training, ""},
             // Training code run to evaluate or predict, and its near misses that train.
             {"eval flag",
              {"python3", "run_summarisation.py", "--model_name_or_path", "t5-small", "--do_eval"},
              LabRole::inference,
              ""},
             {"eval flag",
              {"python3", "run_summarisation.py", "--do_predict", "--output_dir", "/tmp/out"},
              LabRole::inference,
              ""},
             {"eval flag",
              {"python3", "run_summarisation.py", "--do_train", "--do_eval"},
              LabRole::training,
              ""},
             {"eval flag",
              {"python", "train.py", "--eval_only=True", "--out_dir=out-tiny"},
              LabRole::inference,
              ""},
             {"eval flag",
              {"python", "tools/fit_boxes.py", "--eval-only", "MODEL.WEIGHTS", "w.pth"},
              LabRole::inference,
              ""},
             {"eval flag",
              {"python", "run.py", "task=segment", "eval_only=True"},
              LabRole::inference,
              ""},
             // Scripts that generate, predict or evaluate with what was trained.
             {"script name",
              {"python3", "predict_masks.py", "--weights", "w.pt"},
              LabRole::inference,
              ""},
             {"script name",
              {"python", "tools/infer_video.py", "--input", "a.mp4"},
              LabRole::inference,
              ""},
             {"script name",
              {"python", "eval_retrieval.py", "--ckpt", "c.pt"},
              LabRole::inference,
              ""},
             {"script name", {"python", "generate_captions.py"}, LabRole::inference, ""},
             {"script name", {"python", "demo.py", "--image", "a.jpg"}, LabRole::inference, ""},
             {"script name", {"/usr/bin/infer", "run", "--", "make"}, LabRole::none, ""},
             // An engine under its older names, or as one binary with subcommands.
             {"engine names",
              {"./server", "-m", "models/mixtral-8x7b.Q4_K_M.gguf", "-c", "4096"},
              LabRole::inference,
              "llama.cpp"},
             {"engine names",
              {"llama", "server", "-m", "granite-8b.gguf", "--port", "8080"},
              LabRole::inference,
              "llama.cpp"},
             {"engine names", {"llama", "stack", "run", "together"}, LabRole::none, ""},
             // A family the line names, on the role the core rules give.
             {"family in the name",
              {"python", "run_speech_recognition_ctc.py", "--model_name_or_path", "m",
               "--do_train"},
              LabRole::training,
              "Transformers"},
             {"family in the name",
              {"python", "tools/train.py", "/home/me/mmdetection3d/configs/a.py", "--epochs", "3"},
              LabRole::training,
              "MMDetection"},
             {"family in the name",
              {"python3", "/opt/speechbrain/recipes/x/train.py", "hparams/train.yaml"},
              LabRole::training,
              "SpeechBrain"},
             {"family in the name",
              {"python3", "tools/convert.py", "--in", "detectron2_model.pkl"},
              LabRole::none,
              ""},
             // Training scripts that do not say so.
             {"no trainer",
              {"python3", "run_speech_tagging_no_trainer.py", "--model", "m"},
              LabRole::training,
              "Transformers"},
             {"train_net",
              {"python", "projects/PointSup/train_net.py", "--config-file", "a.yaml"},
              LabRole::training,
              ""},
             {"main.py",
              {"python", "main.py", "--epochs", "90", "--batch-size", "256", "/data/x"},
              LabRole::training,
              ""},
             {"main.py",
              {"python", "main.py", "-a", "resnet50", "--lr=0.1", "/data/x"},
              LabRole::training,
              ""},
             {"main.py", {"python", "main.py", "--listen", "--port", "7860"}, LabRole::none, ""},
         }) {
        SCOPED_TRACE(std::string(c.kind) + ": " + platform::text::join(c.argv, " "));
        EXPECT_EQ(rawValue(extendedRole(c.argv)), rawValue(c.role));
        if (!c.product.empty()) {
            EXPECT_EQ(ProcessScanner::friendlyName(c.argv, "python", RuleSet::extended).second,
                      c.product);
        }
    }
}

// A program with a generic name is known by the folders it runs from, read once for it alone:
// its script's folder, else its working directory, and its executable's folder. A folder named
// after a kind of application names one no rule names.
TEST(ExtendedRules, GenericNamesAreKnownByTheirFolder) {
    struct Case {
        const char* what;
        testing_support::FakeProcess process;
        LabRole role;
        std::string displayName, product;
        bool readsFolder;
    };
    auto process = [](std::string exe, std::vector<std::string> argv, std::string cwd) {
        testing_support::FakeProcess p;
        p.exePath = std::move(exe);
        p.argv = std::move(argv);
        p.footprintMB = 10.0;
        p.workingDirectory = std::move(cwd);
        return p;
    };
    const std::vector<Case> cases = {
        {"working directory",
         process("/usr/bin/python3.11", {"python3", "main.py", "--listen"}, "/home/me/ComfyUI"),
         LabRole::inference, "ComfyUI", "ComfyUI", true},
        {"executable's folder, working directory unreadable",
         process("/home/me/text-generation-webui/installer_files/env/bin/python3.11",
                 {"python", "server.py", "--listen", "--api"}, ""),
         LabRole::inference, "text-generation-webui", "text-generation-webui", true},
        {"an old binary in its folder",
         process("/home/me/src/llama.cpp/main", {"./main", "-m", "models/7B/q4.gguf"},
                 "/home/me/src/llama.cpp"),
         LabRole::inference, "llama.cpp: q4", "llama.cpp", true},
        {"a parent folder, in another letter case",
         process("/usr/bin/python3", {"python3", "launch.py"}, "/opt/Stable-Diffusion-WebUI/ui"),
         LabRole::inference, "Stable Diffusion web UI", "Stable Diffusion web UI", true},
        {"the script's own folder decides over the working directory",
         process("/usr/bin/python3", {"python3", "/srv/ComfyUI/main.py"}, "/home/me/budget"),
         LabRole::inference, "ComfyUI", "ComfyUI", false},
        {"a web UI no rule names",
         process("/usr/bin/python3", {"python3", "launch.py", "--port", "7861"},
                 "/home/me/apps/Forgecast-WebUI"),
         LabRole::inference, "Forgecast-WebUI", "Forgecast-WebUI", true},
        {"an OpenAI-compatible server no rule names",
         process("/usr/bin/python3", {"python3", "app.py"}, "/home/me/tinyllm-server"),
         LabRole::inference, "tinyllm-server", "tinyllm-server", true},
        {"a generic name in an ordinary folder",
         process("/usr/bin/python3", {"python3", "app.py"}, "/home/me/budget-tracker"),
         LabRole::none, "Python: app.py", "Python", true},
        {"a name of its own is never read by folder",
         process("/usr/bin/python3", {"python3", "tracker.py"}, "/home/me/ComfyUI"), LabRole::none,
         "Python: tracker.py", "Python", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::FakeHost host;
        host.add(10, c.process);
        ProcessScanner::ScanMemo memo;
        for (int round = 0; round < 2; ++round) {
            const auto rows = ProcessScanner::scan(host, 1.0, {}, &memo, RuleSet::extended);
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rawValue(rows[0].labRole), rawValue(c.role));
            EXPECT_EQ(rows[0].displayName, c.displayName);
            EXPECT_EQ(rows[0].product, c.product);
        }
        // Once for the process, whatever the number of scans.
        EXPECT_EQ(host.workingDirectoryReads, c.readsFolder ? 1 : 0);

        // The core rules read no folder and name the process as before.
        testing_support::FakeHost plain;
        plain.add(10, c.process);
        const auto core = ProcessScanner::scan(plain, 1.0, {}, nullptr, RuleSet::core);
        EXPECT_EQ(plain.workingDirectoryReads, 0);
        const auto [display, product] =
            ProcessScanner::friendlyName(c.process.argv, "python3", RuleSet::core);
        ASSERT_EQ(core.size(), 1u);
        EXPECT_EQ(core[0].displayName, display);
    }
}

// The one-pass matcher gives what the rules give tried one by one, on lines made of the table's
// own patterns and subcommands, cut, recased and joined with the core rules' words.
TEST(ExtendedRules, OnePassAgreesWithThePlainRules) {
    std::vector<std::string> words = {"python3",  "-m",           "node",   "npx",  "uvx",
                                      "-y",       "npm exec",     "uv",     "run",  "/usr/bin/",
                                      "serve",    "train",        "--port", "8000", "--model",
                                      "m/x.gguf", "\xe2\x84\xaa", "vllm",   "mcp"};
    for (const ProcessScanner::ExtendedRule& rule : ProcessScanner::extendedRules()) {
        words.emplace_back(rule.pattern);
        for (std::span<const std::string_view> list :
             {rule.subcommands, rule.lineHas, rule.lineLacks})
            words.insert(words.end(), list.begin(), list.end());
    }
    std::mt19937 random(20261219);
    auto pick = [&] {
        return words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(random)];
    };
    auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };

    std::map<LabRole, int> seen;
    std::set<const ProcessScanner::ExtendedRule*> decided;
    for (int i = 0; i < 20000; ++i) {
        std::vector<std::string> argv;
        const int count = std::uniform_int_distribution<int>(1, 6)(random);
        for (int w = 0; w < count; ++w) {
            std::string word = pick();
            if (chance(15) && word.size() > 2)
                word.erase(std::uniform_int_distribution<std::size_t>(0, word.size() - 1)(random),
                           1);
            if (chance(15))
                for (char& ch : word)
                    if (ch >= 'a' && ch <= 'z' && chance(50))
                        ch = static_cast<char>(ch - 'a' + 'A');
            if (chance(20) && !argv.empty())
                argv.back() += (chance(50) ? "/" : " ") + word;
            else
                argv.push_back(word);
        }
        const std::string name = platform::text::lastPathComponent(argv.front());
        const std::string joined = platform::text::join(argv, " ");
        const LabRole fast = ProcessScanner::classifyLabRole(name, argv, joined, RuleSet::extended);
        const LabRole plain = plain_rules::classifyLabRole(name, argv, joined, RuleSet::extended);
        ASSERT_EQ(rawValue(fast), rawValue(plain))
            << "line '" << platform::text::join(argv, " | ") << "'";
        const ProcessScanner::Program program = ProcessScanner::programOf(argv);
        const ProcessScanner::ExtendedRule* rule =
            ProcessScanner::matchExtendedRule(program, joined);
        ASSERT_EQ(rule, plain_rules::extendedRule(argv, joined)) << "line '" << joined << "'";
        ++seen[fast];
        decided.insert(rule);
    }
    for (LabRole role : {LabRole::training, LabRole::inference, LabRole::agent, LabRole::none})
        EXPECT_GT(seen[role], 100) << rawValue(role);
    // Most rules decided some line, so their matching was compared.
    EXPECT_GT(decided.size(), ProcessScanner::extendedRules().size() / 2);
}

}  // namespace
