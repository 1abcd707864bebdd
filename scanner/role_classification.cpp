// Role classification: a fixed sequence of keyword tests on lower-cased text.
#include "scanner/role_classification.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <unordered_map>

#include "platform/text.h"
#include "scanner/keyword_automaton.h"

namespace ProcessScanner {

namespace {

using platform::text::contains;
using platform::text::containsAny;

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

// Training launchers and frameworks.
// clang-format off
constexpr auto kFrameworkMarkers = std::to_array<std::string_view>({
    "torchrun", "accelerate launch", "deepspeed", "unsloth", "axolotl", "llamafactory",
    "llama-factory", "llama_factory", "torchtune", "litgpt", "autotrain", "ms-swift", "swift sft",
    "huggingface/transformers", "transformers.trainer", "pytorch_lightning", "lightning.pytorch",
    "bitsandbytes", "trainer.train", ".train(", "openai/finetune", "openai api fine_tunes",
});
// clang-format on

// Model servers named by their runtime.
// clang-format off
constexpr auto kServerRuntimes = std::to_array<std::string_view>({
    "lmstudio", ".lmstudio", "lms server", "vllm", "text-generation-inference", "tgi ", "localai",
    "jan.ai", "oobabooga", "textgen", "tabbyapi", "kobold",
});
// clang-format on

// Agent frameworks.
// clang-format off
constexpr auto kAgentFrameworks = std::to_array<std::string_view>({
    "langchain", "langgraph", "autogen", "crewai", "openinterpreter",
});
// clang-format on

using platform::text::endsWithCharacters;

}  // namespace

const std::set<std::string, std::less<>>& wrapperExecutables() {
    // Built once, on first use; the initialisation of a function-local static is thread-safe.
    static const std::set<std::string, std::less<>> executables{
        "bash", "zsh", "sh", "fish", "tee", "caffeinate", "nohup", "nice", "timeout", "script",
    };
    return executables;
}

// Every keyword test on the joined line is answered by one pass of an automaton. Each term is
// one keyword test, or a family the tests only ask about as a whole; the extended rules'
// keywords take the terms after these.

namespace {

enum Term : unsigned {
    kGate,    // the gate's keywords in the line
    kStrong,  // training markers
    kAdapterMarker,
    kLora,
    kAdapter,
    kPeft,
    kMlxLm,
    kFramework,
    kServing,  // what makes a process serving
    kLlamaServer,
    kLlamaCpp,
    kServer,
    kRapidMlx,
    kMlxAny,
    kServeOrServer,
    kOllamaServe,
    kSlashOllama,
    kServe,
    kRuntime,
    kModelFile,
    kServeHint,
    kMcp,
    kMcpHint,
    kAgentFramework,
    kGateway,
    kNotebook,
    kFirstExtended,  // the first term of an extended rule's keyword
};

constexpr uint64_t bit(Term term) {
    return uint64_t{1} << term;
}

// The extended rules by what starts them, so a command line is only tested against the rules
// its program or its keyword terms point to.
struct ExtendedKeyword {
    std::string_view text;
    unsigned term;
    std::vector<uint16_t> rules;
};

std::vector<ExtendedKeyword> keywordIndex() {
    std::vector<ExtendedKeyword> keywords;
    const auto rules = extendedRules();
    for (std::size_t r = 0; r < rules.size(); ++r) {
        if (rules[r].trigger != Trigger::keyword) continue;
        auto same = std::find_if(keywords.begin(), keywords.end(), [&](const ExtendedKeyword& k) {
            return k.text == rules[r].pattern;
        });
        if (same == keywords.end()) {
            const unsigned term = kFirstExtended + static_cast<unsigned>(keywords.size());
            // More keywords than terms would be a mistake in the table, found by every test.
            if (term >= 64) std::abort();
            same = keywords.insert(keywords.end(), {rules[r].pattern, term, {}});
        }
        same->rules.push_back(static_cast<uint16_t>(r));
    }
    return keywords;
}

const std::vector<ExtendedKeyword>& extendedKeywords() {
    static const std::vector<ExtendedKeyword> keywords = keywordIndex();
    return keywords;
}

constexpr std::size_t kMostCandidates = 64;

struct ProgramIndex {
    std::unordered_map<std::string_view, std::vector<uint16_t>> byName;  // Trigger::program
    // Prefixes, suffixes and titles, tested one by one once the character at their fixed end
    // matches: most programs share it with none of them.
    struct Pattern {
        uint16_t rule;
        char end;  // the first character of a prefix or title, the last of a suffix
    };
    std::vector<Pattern> patterns;
};

const ProgramIndex& programIndex() {
    static const ProgramIndex index = [] {
        ProgramIndex built;
        const auto rules = extendedRules();
        for (std::size_t r = 0; r < rules.size(); ++r) {
            if (rules[r].trigger == Trigger::program)
                built.byName[rules[r].pattern].push_back(static_cast<uint16_t>(r));
            else if (rules[r].trigger != Trigger::keyword)
                built.patterns.push_back(
                    {static_cast<uint16_t>(r), rules[r].trigger == Trigger::programSuffix
                                                   ? rules[r].pattern.back()
                                                   : rules[r].pattern.front()});
        }
        // A line can be a candidate of one program name, every pattern and every keyword.
        std::size_t most = built.patterns.size();
        for (const ExtendedKeyword& keyword : extendedKeywords()) most += keyword.rules.size();
        std::size_t byName = 0;
        for (const auto& [name, list] : built.byName) byName = std::max(byName, list.size());
        if (most + byName > kMostCandidates) std::abort();  // a table too large for the buffer
        return built;
    }();
    return index;
}

std::vector<KeywordAutomaton::Entry> termEntries() {
    std::vector<KeywordAutomaton::Entry> entries;
    auto add = [&](Term term, auto&& keywords) {
        for (std::string_view keyword : keywords) entries.push_back({keyword, bit(term)});
    };
    using List = std::initializer_list<std::string_view>;
    add(kGate, List{"python", "mlx", "jax", "torchrun", "unsloth", "llamafactory", "llama-factory",
                    "torchtune", "litgpt", "autotrain"});
    add(kStrong, kTrainingMarkers);
    add(kAdapterMarker, kAdapterMarkers);
    add(kLora, List{"lora"});
    add(kAdapter, List{"adapter"});
    add(kPeft, List{"peft"});
    add(kMlxLm, List{"mlx_lm"});
    add(kFramework, kFrameworkMarkers);
    add(kServing, List{"serve", "server", "llama-server", "openai-compat"});
    add(kLlamaServer, List{"llama-server"});
    add(kLlamaCpp, List{"llama.cpp"});
    add(kServer, List{"server"});
    add(kRapidMlx, List{"rapid-mlx"});
    add(kMlxAny, List{"mlx", "mlx_lm", "mlx-lm"});
    add(kServeOrServer, List{"serve", "server"});
    add(kOllamaServe, List{"ollama serve"});
    add(kSlashOllama, List{"/ollama"});
    add(kServe, List{"serve"});
    add(kRuntime, kServerRuntimes);
    add(kModelFile, List{".gguf", ".safetensors", "mlx-community/"});
    add(kServeHint, List{"serve", "server", "--port", "host"});
    add(kMcp, List{"mcp"});
    add(kMcpHint, List{"server", "-m ", "stdio"});
    add(kAgentFramework, kAgentFrameworks);
    add(kGateway, List{"gateway"});
    add(kNotebook, List{"jupyter", "ipython"});
    for (const ExtendedKeyword& keyword : extendedKeywords())
        entries.push_back({keyword.text, uint64_t{1} << keyword.term});
    return entries;
}

const KeywordAutomaton& lineTerms() {
    // Built once, on first use; ASCII text is matched as if lower-cased, without a copy.
    static const KeywordAutomaton automaton(termEntries(), true);
    return automaton;
}

// ASCII arguments compare without a lower-cased copy; others are lower-cased as the plain path
// does, since a few letters outside ASCII lower-case into it.
bool lowerEquals(std::string_view arg, std::string_view lowerKeyword) {
    if (!platform::text::isAscii(arg)) return platform::text::lower(arg) == lowerKeyword;
    if (arg.size() != lowerKeyword.size()) return false;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        char c = arg[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerKeyword[i]) return false;
    }
    return true;
}

bool anyArgumentIs(const std::vector<std::string>& args,
                   std::initializer_list<std::string_view> lowerKeywords) {
    for (const std::string& arg : args)
        for (std::string_view keyword : lowerKeywords)
            if (lowerEquals(arg, keyword)) return true;
    return false;
}

bool isTraining(std::string_view exe, uint64_t hits, const std::vector<std::string>& args,
                bool isServing) {
    auto has = [hits](Term term) { return (hits & bit(term)) != 0; };
    const bool gate = contains(exe, "python") || contains(exe, "torch") || has(kGate) ||
                      exe == "accelerate" || contains(exe, "deepspeed") || exe == "axolotl";
    if (!gate) return false;

    const bool strong =
        has(kStrong) || anyArgumentIs(args, {"train", "finetune", "fine-tune", "--train"});

    const bool hasAdapterMarker = has(kAdapterMarker);
    bool adapter = hasAdapterMarker || (strong && has(kLora)) || (strong && has(kAdapter));
    if (!adapter && (strong || has(kPeft) || has(kMlxLm))) {
        for (const std::string& arg : args) {
            const std::string lowered = platform::text::lower(arg);
            if (contains(lowered, "lora") && !endsWithCharacters(lowered, ".gguf") &&
                !endsWithCharacters(lowered, ".safetensors")) {
                adapter = true;
                break;
            }
        }
    }

    if (has(kFramework)) return true;
    if (!isServing) return strong || adapter;
    if (strong) return true;
    if (!adapter) return false;
    if (!has(kLora)) return true;
    return hasAdapterMarker;
}

// The terms of the joined line: ASCII is read as it is, other text lower-cased first.
uint64_t lineHits(std::string_view joined) {
    const KeywordAutomaton::Found raw = lineTerms().findInAscii(joined);
    return raw.ascii ? raw.terms : lineTerms().find(platform::text::lower(joined));
}

const ExtendedRule* firstExtendedRule(const Program& program, uint64_t hits,
                                      std::string_view joined) {
    const auto rules = extendedRules();
    const ProgramIndex& index = programIndex();
    // The candidates, then in table order: the first whose conditions hold decides. They fit:
    // the index is only built when every candidate a line can have does.
    std::array<uint16_t, kMostCandidates> candidates;
    std::size_t count = 0;
    if (auto named = index.byName.find(program.name); named != index.byName.end())
        for (uint16_t r : named->second) candidates[count++] = r;
    const std::vector<std::string>& tokens = program.tokens();
    char title = tokens.empty() || tokens[0].empty() ? '\0' : tokens[0][0];
    if (title >= 'A' && title <= 'Z') title = static_cast<char>(title - 'A' + 'a');
    const char first = program.name.empty() ? '\0' : program.name.front();
    const char last = program.name.empty() ? '\0' : program.name.back();
    for (const ProgramIndex::Pattern& pattern : index.patterns) {
        const Trigger trigger = rules[pattern.rule].trigger;
        const char end = trigger == Trigger::title           ? title
                         : trigger == Trigger::programSuffix ? last
                                                             : first;
        if (end == pattern.end && triggerHolds(rules[pattern.rule], program, {}))
            candidates[count++] = pattern.rule;
    }
    if (hits >= bit(kFirstExtended))
        for (const ExtendedKeyword& keyword : extendedKeywords())
            if (hits & (uint64_t{1} << keyword.term))
                for (uint16_t r : keyword.rules) candidates[count++] = r;
    if (count == 0) return nullptr;
    const auto end = candidates.begin() + static_cast<std::ptrdiff_t>(count);
    std::sort(candidates.begin(), end);
    // The lower-cased line is only read by rules that ask for words besides their trigger.
    const bool needsLine =
        std::any_of(candidates.begin(), end, [&](uint16_t r) { return !rules[r].lineHas.empty(); });
    const std::string lower = needsLine ? platform::text::lower(joined) : std::string();
    for (auto r = candidates.begin(); r != end; ++r)
        if (conditionsHold(rules[*r], program, lower)) return &rules[*r];
    return nullptr;
}

LabRole coreRole(std::string_view exe, const std::vector<std::string>& cmdline, uint64_t hits) {
    auto has = [hits](Term term) { return (hits & bit(term)) != 0; };

    const bool isServing = has(kServing) || anyArgumentIs(cmdline, {"generate"});
    if (isTraining(exe, hits, cmdline, isServing)) return LabRole::training;

    if (has(kLlamaServer) || exe == "llama-server") return LabRole::inference;
    if (has(kLlamaCpp) && has(kServer)) return LabRole::inference;
    if (has(kRapidMlx)) return LabRole::inference;
    if (has(kMlxAny) && (has(kServeOrServer) || anyArgumentIs(cmdline, {"generate"})))
        return LabRole::inference;
    if (exe == "ollama") return LabRole::inference;
    if (has(kOllamaServe)) return LabRole::inference;
    if (has(kSlashOllama) && has(kServe)) return LabRole::inference;
    if (has(kRuntime)) return LabRole::inference;
    if (has(kModelFile) && has(kServeHint)) return LabRole::inference;

    if (has(kMcp) && has(kMcpHint)) return LabRole::agent;
    if (has(kAgentFramework)) return LabRole::agent;
    if ((exe == "node" || exe == "nodejs") && has(kGateway)) return LabRole::agent;
    if (has(kNotebook)) return LabRole::agent;
    return LabRole::none;
}

}  // namespace

bool isTrainingProcess(std::string_view exe, std::string_view lower,
                       const std::vector<std::string>& args, bool isServing) {
    return isTraining(exe, lineTerms().find(lower), args, isServing);
}

const ExtendedRule* matchExtendedRule(const Program& program, std::string_view joined) {
    return firstExtendedRule(program, lineHits(joined), joined);
}

LabRole classifyLabRole(std::string_view name, const std::vector<std::string>& cmdline,
                        std::string_view joined, RuleSet rules) {
    const std::string exe = platform::text::lower(platform::text::lastPathComponent(name));
    if (wrapperExecutables().contains(exe)) return LabRole::none;
    const uint64_t hits = lineHits(joined);
    if (rules == RuleSet::extended)
        if (const ExtendedRule* rule = firstExtendedRule(programOf(cmdline), hits, joined))
            return rule->role;
    return coreRole(exe, cmdline, hits);
}

LabRole classifyLabRole(std::string_view name, const std::vector<std::string>& cmdline,
                        std::string_view joined) {
    return classifyLabRole(name, cmdline, joined, RuleSet::core);
}

std::span<const std::string_view> trainingMarkers() {
    return kTrainingMarkers;
}
std::span<const std::string_view> adapterMarkers() {
    return kAdapterMarkers;
}
std::span<const std::string_view> frameworkMarkers() {
    return kFrameworkMarkers;
}
std::span<const std::string_view> serverRuntimes() {
    return kServerRuntimes;
}
std::span<const std::string_view> agentFrameworks() {
    return kAgentFrameworks;
}

}  // namespace ProcessScanner
