// Role classification: a fixed sequence of keyword tests on lower-cased text.
#include "scanner/role_classification.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/text.h"
#include "scanner/extended_rule_table.h"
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
// its program or its keyword terms point to. Built by the compiler from the table.
constexpr auto kTable = std::span<const ExtendedRule>(rule_table::kRules);

// The keyword patterns of the rules, each once, in table order; each has the term
// kFirstExtended + its index.
constexpr std::size_t distinctKeywordCount() {
    std::size_t count = 0;
    for (std::size_t r = 0; r < kTable.size(); ++r) {
        if (kTable[r].trigger != Trigger::keyword) continue;
        bool first = true;
        for (std::size_t e = 0; e < r; ++e)
            first = first && !(kTable[e].trigger == Trigger::keyword &&
                               kTable[e].pattern == kTable[r].pattern);
        count += first ? 1 : 0;
    }
    return count;
}
constexpr auto kExtendedKeywords = [] {
    std::array<std::string_view, distinctKeywordCount()> keywords{};
    std::size_t count = 0;
    for (const ExtendedRule& rule : kTable)
        if (rule.trigger == Trigger::keyword &&
            std::find(keywords.begin(), keywords.begin() + count, rule.pattern) ==
                keywords.begin() + count)
            keywords[count++] = rule.pattern;
    return keywords;
}();
static_assert(kFirstExtended + kExtendedKeywords.size() <= 64,
              "every keyword of the extended rules needs a term of its own");

// A rule the line's terms point to.
struct KeywordRule {
    uint64_t term;  // the bit of its keyword
    uint16_t rule;
};
constexpr std::size_t countRules(Trigger trigger) {
    return static_cast<std::size_t>(std::count_if(
        kTable.begin(), kTable.end(), [&](const ExtendedRule& r) { return r.trigger == trigger; }));
}
constexpr auto kKeywordRules = [] {
    std::array<KeywordRule, countRules(Trigger::keyword)> rules{};
    std::size_t count = 0;
    for (std::size_t r = 0; r < kTable.size(); ++r) {
        if (kTable[r].trigger != Trigger::keyword) continue;
        const auto at =
            std::find(kExtendedKeywords.begin(), kExtendedKeywords.end(), kTable[r].pattern) -
            kExtendedKeywords.begin();
        rules[count++] = {uint64_t{1} << (kFirstExtended + static_cast<unsigned>(at)),
                          static_cast<uint16_t>(r)};
    }
    return rules;
}();

// The rules started by a program name, sorted by name, then in table order.
struct NamedRule {
    std::string_view name;
    uint16_t rule;
};
constexpr auto kNamedRules = [] {
    std::array<NamedRule, countRules(Trigger::program)> rules{};
    std::size_t count = 0;
    for (std::size_t r = 0; r < kTable.size(); ++r)
        if (kTable[r].trigger == Trigger::program)
            rules[count++] = {kTable[r].pattern, static_cast<uint16_t>(r)};
    std::sort(rules.begin(), rules.end(), [](const NamedRule& a, const NamedRule& b) {
        return a.name != b.name ? a.name < b.name : a.rule < b.rule;
    });
    return rules;
}();

// Where the names that start with each byte begin in kNamedRules (sorted, so they are together).
constexpr auto kNamedStart = [] {
    std::array<uint16_t, 257> start{};
    std::size_t i = 0;
    for (std::size_t c = 0; c < 256; ++c) {
        while (i < kNamedRules.size() && static_cast<unsigned char>(kNamedRules[i].name[0]) < c)
            ++i;
        start[c] = static_cast<uint16_t>(i);
    }
    start[256] = static_cast<uint16_t>(kNamedRules.size());
    return start;
}();
auto namesStartingWith(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return std::pair{kNamedRules.begin() + kNamedStart[byte],
                     kNamedRules.begin() + kNamedStart[byte + 1u]};
}

// Prefixes, suffixes and titles, tested one by one once the character at their fixed end
// matches: most programs share it with none of them.
struct PatternRule {
    uint16_t rule;
    Trigger trigger;
    char end;  // the first character of a prefix or title, the last of a suffix
};
constexpr auto kPatternRules = [] {
    std::array<PatternRule,
               kTable.size() - countRules(Trigger::program) - countRules(Trigger::keyword)>
        rules{};
    std::size_t count = 0;
    for (std::size_t r = 0; r < kTable.size(); ++r) {
        const ExtendedRule& rule = kTable[r];
        if (rule.trigger == Trigger::program || rule.trigger == Trigger::keyword) continue;
        rules[count++] = {static_cast<uint16_t>(r), rule.trigger,
                          rule.trigger == Trigger::genericName     ? '\0'
                          : rule.trigger == Trigger::programSuffix ? rule.pattern.back()
                                                                   : rule.pattern.front()};
    }
    return rules;
}();

// A line can be a candidate of one program name, every pattern and every keyword: the buffer
// of candidates holds them all.
constexpr std::size_t mostRulesOfOneName() {
    std::size_t most = 0;
    for (std::size_t i = 0; i < kNamedRules.size();) {
        std::size_t j = i;
        while (j < kNamedRules.size() && kNamedRules[j].name == kNamedRules[i].name) ++j;
        most = std::max(most, j - i);
        i = j;
    }
    return most;
}
constexpr std::size_t kMostCandidates =
    mostRulesOfOneName() + kPatternRules.size() + kKeywordRules.size();
static_assert(kTable.size() <= UINT16_MAX, "rules are numbered in 16 bits");

// Every keyword test of the core rules, and the extended rules' keywords.
using Keywords = std::span<const std::string_view>;
constexpr std::string_view kGateWords[] = {"python",  "mlx",          "jax",           "torchrun",
                                           "unsloth", "llamafactory", "llama-factory", "torchtune",
                                           "litgpt",  "autotrain"};
constexpr std::string_view kLoraWords[] = {"lora"};
constexpr std::string_view kAdapterWords[] = {"adapter"};
constexpr std::string_view kPeftWords[] = {"peft"};
constexpr std::string_view kMlxLmWords[] = {"mlx_lm"};
constexpr std::string_view kServingWords[] = {"serve", "server", "llama-server", "openai-compat"};
constexpr std::string_view kLlamaServerWords[] = {"llama-server"};
constexpr std::string_view kLlamaCppWords[] = {"llama.cpp"};
constexpr std::string_view kServerWords[] = {"server"};
constexpr std::string_view kRapidMlxWords[] = {"rapid-mlx"};
constexpr std::string_view kMlxAnyWords[] = {"mlx", "mlx_lm", "mlx-lm"};
constexpr std::string_view kServeOrServerWords[] = {"serve", "server"};
constexpr std::string_view kOllamaServeWords[] = {"ollama serve"};
constexpr std::string_view kSlashOllamaWords[] = {"/ollama"};
constexpr std::string_view kServeWords[] = {"serve"};
constexpr std::string_view kModelFileWords[] = {".gguf", ".safetensors", "mlx-community/"};
constexpr std::string_view kServeHintWords[] = {"serve", "server", "--port", "host"};
constexpr std::string_view kMcpWords[] = {"mcp"};
constexpr std::string_view kMcpHintWords[] = {"server", "-m ", "stdio"};
constexpr std::string_view kGatewayWords[] = {"gateway"};
constexpr std::string_view kNotebookWords[] = {"jupyter", "ipython"};

struct TermKeywords {
    Term term;
    Keywords keywords;
};
constexpr TermKeywords kTermKeywords[] = {
    {kGate, kGateWords},
    {kStrong, kTrainingMarkers},
    {kAdapterMarker, kAdapterMarkers},
    {kLora, kLoraWords},
    {kAdapter, kAdapterWords},
    {kPeft, kPeftWords},
    {kMlxLm, kMlxLmWords},
    {kFramework, kFrameworkMarkers},
    {kServing, kServingWords},
    {kLlamaServer, kLlamaServerWords},
    {kLlamaCpp, kLlamaCppWords},
    {kServer, kServerWords},
    {kRapidMlx, kRapidMlxWords},
    {kMlxAny, kMlxAnyWords},
    {kServeOrServer, kServeOrServerWords},
    {kOllamaServe, kOllamaServeWords},
    {kSlashOllama, kSlashOllamaWords},
    {kServe, kServeWords},
    {kRuntime, kServerRuntimes},
    {kModelFile, kModelFileWords},
    {kServeHint, kServeHintWords},
    {kMcp, kMcpWords},
    {kMcpHint, kMcpHintWords},
    {kAgentFramework, kAgentFrameworks},
    {kGateway, kGatewayWords},
    {kNotebook, kNotebookWords},
};
static_assert(std::size(kTermKeywords) == kFirstExtended, "one list for every core term");

constexpr std::size_t entryCount() {
    std::size_t count = kExtendedKeywords.size();
    for (const TermKeywords& list : kTermKeywords) count += list.keywords.size();
    return count;
}
constexpr auto kEntries = [] {
    std::array<KeywordEntry, entryCount()> entries{};
    std::size_t count = 0;
    for (const TermKeywords& list : kTermKeywords)
        for (std::string_view keyword : list.keywords) entries[count++] = {keyword, bit(list.term)};
    for (std::size_t k = 0; k < kExtendedKeywords.size(); ++k)
        entries[count++] = {kExtendedKeywords[k], uint64_t{1} << (kFirstExtended + k)};
    return entries;
}();

// ASCII text is matched as if lower-cased, without a copy.
constexpr KeywordAutomaton<keywordAutomatonSize(kEntries, true)> kLineTerms(kEntries, true);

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
    const auto raw = kLineTerms.findInAscii(joined);
    return raw.ascii ? raw.terms : kLineTerms.find(platform::text::lower(joined));
}

const ExtendedRule* firstExtendedRule(const Program& program, uint64_t hits,
                                      std::string_view joined, std::string_view place) {
    // The candidates, then in table order: the first whose conditions hold decides.
    std::array<uint16_t, kMostCandidates> candidates;
    std::size_t count = 0;
    const auto byFirst = program.name.empty() ? std::pair{kNamedRules.begin(), kNamedRules.begin()}
                                              : namesStartingWith(program.name.front());
    const auto named =
        std::equal_range(byFirst.first, byFirst.second, NamedRule{program.name, 0},
                         [](const NamedRule& a, const NamedRule& b) { return a.name < b.name; });
    for (auto r = named.first; r != named.second; ++r) candidates[count++] = r->rule;
    const std::vector<std::string>& tokens = program.tokens();
    char title = tokens.empty() || tokens[0].empty() ? '\0' : tokens[0][0];
    if (title >= 'A' && title <= 'Z') title = static_cast<char>(title - 'A' + 'a');
    const char first = program.name.empty() ? '\0' : program.name.front();
    const char last = program.name.empty() ? '\0' : program.name.back();
    char sub = program.next < tokens.size() && !tokens[program.next].empty()
                   ? tokens[program.next][0]
                   : '\0';
    if (sub >= 'A' && sub <= 'Z') sub = static_cast<char>(sub - 'A' + 'a');
    // Asked once for the line: several rules start with it.
    const bool generic = hasGenericName(program);
    for (const PatternRule& pattern : kPatternRules) {
        const Trigger trigger = pattern.trigger;
        const char end = trigger == Trigger::title           ? title
                         : trigger == Trigger::programSuffix ? last
                         : trigger == Trigger::subcommand    ? sub
                                                             : first;
        const bool holds =
            trigger == Trigger::genericName
                ? generic
                : end == pattern.end && triggerHolds(kTable[pattern.rule], program, {});
        if (holds) candidates[count++] = pattern.rule;
    }
    if (hits >= bit(kFirstExtended))
        for (const KeywordRule& keyword : kKeywordRules)
            if (hits & keyword.term) candidates[count++] = keyword.rule;
    if (count == 0) return nullptr;
    const auto end = candidates.begin() + static_cast<std::ptrdiff_t>(count);
    std::sort(candidates.begin(), end);
    // The lower-cased line is only read by rules that ask for words besides their trigger.
    const bool needsLine = std::any_of(candidates.begin(), end, [&](uint16_t r) {
        return !kTable[r].lineHas.empty() || !kTable[r].lineLacks.empty();
    });
    const std::string lower = needsLine ? platform::text::lower(joined) : std::string();
    for (auto r = candidates.begin(); r != end; ++r)
        if (conditionsHold(kTable[*r], program, lower, place)) return &kTable[*r];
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
    return isTraining(exe, kLineTerms.find(lower), args, isServing);
}

const ExtendedRule* matchExtendedRule(const Program& program, std::string_view joined,
                                      std::string_view place) {
    return firstExtendedRule(program, lineHits(joined), joined, place);
}

LabRole classifyLabRole(std::string_view name, const std::vector<std::string>& cmdline,
                        std::string_view joined, RuleSet rules, std::string_view place) {
    const std::string exe = platform::text::lower(platform::text::lastPathComponent(name));
    if (wrapperExecutables().contains(exe)) return LabRole::none;
    const uint64_t hits = lineHits(joined);
    if (rules == RuleSet::extended)
        if (const ExtendedRule* rule = firstExtendedRule(programOf(cmdline), hits, joined, place);
            rule && !rule->keepsCoreRole)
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
