// Model names and flags.
#include "scanner/model_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace {

using ProcessScanner::basenameModel;
using ProcessScanner::flag;
using ProcessScanner::isModelArgument;

using Args = std::vector<std::string>;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(Flag, SpacedAndEqualsFormsAndTheFirstNameThatHasAValue) {
    EXPECT_EQ(flag({"--port", "8080"}, {"--port"}), "8080");
    EXPECT_EQ(flag({"--port=8080"}, {"--port"}), "8080");
    EXPECT_EQ(flag({"--port="}, {"--port"}), std::optional<std::string>(""));  // a value
    EXPECT_EQ(flag({"--port"}, {"--port"}), std::nullopt);
    EXPECT_EQ(flag({"-m", "--port", "1"}, {"--model", "-m"}), "--port");
    EXPECT_EQ(flag({"--model", "a", "-m", "b"}, {"--model", "-m"}), "a");
    EXPECT_EQ(flag({"-m", "b", "--model", "a"}, {"--model", "-m"}), "b");
    EXPECT_EQ(flag({"--model-name=x"}, {"--model", "--model-name"}), "x");
}

TEST(Flag, PositionsAndNames) {
    EXPECT_EQ(flag({}, {"--port"}), std::nullopt);
    EXPECT_EQ(flag({"--port", "1"}, {}), std::nullopt);
    EXPECT_EQ(flag({"x", "--port"}, {"--port"}), std::nullopt);
    // A last-position option yields nothing from there; an earlier "=" form still counts.
    EXPECT_EQ(flag({"--port=1", "--port"}, {"--port"}), "1");
    // The value may itself look like an option, even the same one.
    EXPECT_EQ(flag({"--port", "--port", "5"}, {"--port"}), "--port");
    // Within one argument, the earlier name wins: "-m=x" matches "-m" only by its "=" form.
    EXPECT_EQ(flag({"-m=x", "y"}, {"-m=x", "-m"}), "y");
    EXPECT_EQ(flag({"-m=x", "y"}, {"-m", "-m=x"}), "x");
    // The "=" form needs the whole name followed by "=".
    EXPECT_EQ(flag({"--portal=1"}, {"--port"}), std::nullopt);
    EXPECT_EQ(flag({"--port"}, {"--port", "--host"}), std::nullopt);
    EXPECT_EQ(flag({"--PORT", "1"}, {"--port"}), std::nullopt);  // case-sensitive
    EXPECT_EQ(flag({"--port==1"}, {"--port"}), "=1");
    EXPECT_EQ(flag({"--model=模型"}, {"--model"}), "模型");
    EXPECT_EQ(flag({"--model", ""}, {"--model"}), "");
    // The first argument is searched too.
    EXPECT_EQ(flag({"--port", "1"}, {"--port"}), "1");
}

TEST(Flag, EqualsFormEndsOnACharacterBoundary) {
    // "--port=" followed by a combining mark: the "=" and the mark are one character, so the
    // argument does not begin with "--port=" in user-perceived characters.
    EXPECT_EQ(flag({"--port=\u0301x"}, {"--port"}), std::nullopt);
}

TEST(BasenameModel, LastComponentWithoutWeightSuffixAndSeparatorsAsSpaces) {
    EXPECT_EQ(basenameModel("mlx-community/Qwen2.5-7B-Instruct-4bit"), "Qwen2.5 7B Instruct 4bit");
    EXPECT_EQ(basenameModel("/models/llama-3-8b-instruct.Q4_K_M.gguf"),
              "llama 3 8b instruct.Q4 K M");
    EXPECT_EQ(basenameModel("Model.GGUF"), "Model");
    EXPECT_EQ(basenameModel("weights.pth"), "weights");
    EXPECT_EQ(basenameModel("a.bin.gguf"), "a");
    EXPECT_EQ(basenameModel("a.gguf.bin"), "a.gguf");
    EXPECT_EQ(basenameModel(""), "Unknown model");
    EXPECT_EQ(basenameModel(".gguf"), "Unknown model");
    EXPECT_EQ(basenameModel("/"), "/");
}

TEST(BasenameModel, SuffixOrder) {
    struct Case {
        std::string in, out;
    };
    for (const Case& c : std::vector<Case>{
             {"x.safetensors", "x"},
             {"x.bin", "x"},
             {"x.pt", "x"},
             {"x.pth", "x"},
             {"x.mlx", "x"},
             {"x.pth.pt", "x"},     // ".pt" then ".pth", in list order
             {"x.pt.pth", "x.pt"},  // ".pth" is tested after ".pt", once
             {"x.mlx.gguf", "x"},   // ".gguf" first, ".mlx" last
             {"x.gguf.mlx", "x.gguf"},
             {"x.gguf.gguf", "x.gguf"},  // each suffix once
             {"x.safetensors.bin", "x.safetensors"},
             {"x.bin.safetensors", "x"},
             {"X.SafeTensors", "X"},
             {"dir/x.GGUF/", "x"},  // trailing "/" ignored by the last path component
             {"x.ggufx", "x.ggufx"},
             {"gguf", "gguf"},
             {"x.tar", "x.tar"},
         }) {
        EXPECT_EQ(basenameModel(c.in), c.out) << c.in;
    }
}

TEST(BasenameModel, ReplacementsKeepEverythingElse) {
    EXPECT_EQ(basenameModel("a_b-c.d"), "a b c.d");
    EXPECT_EQ(basenameModel("Org/Mixed_CASE-9.5B"), "Mixed CASE 9.5B");
    EXPECT_EQ(basenameModel("___"), "   ");  // blanks are not nothing
    EXPECT_EQ(basenameModel("-"), " ");
    EXPECT_EQ(basenameModel("/models/llama/"), "llama");
    EXPECT_EQ(basenameModel("_.gguf"), " ");
}

TEST(BasenameModel, LengthInCharacters) {
    const std::string a48 = repeat("a", 48);
    const std::string a49 = repeat("a", 49);
    EXPECT_EQ(basenameModel(a48), a48);
    EXPECT_EQ(basenameModel(a49), repeat("a", 45) + "\u2026");
    EXPECT_EQ(platform::text::characterCount(basenameModel(a49)), 46u);
    EXPECT_EQ(basenameModel(repeat("a", 200)), repeat("a", 45) + "\u2026");
    // The length is measured after the suffix is removed.
    EXPECT_EQ(basenameModel(a48 + ".gguf"), a48);
    EXPECT_EQ(basenameModel("/very/long/" + a49 + ".safetensors"), repeat("a", 45) + "\u2026");
    // ... and after the replacements (which keep the length).
    EXPECT_EQ(basenameModel(repeat("a-", 24) + "b"), repeat("a ", 22) + "a" + "\u2026");
}

TEST(BasenameModel, MultiByteNamesCountCharacters) {
    // Two bytes per character: 48 characters (96 bytes) stay whole.
    EXPECT_EQ(basenameModel(repeat("é", 48)), repeat("é", 48));
    EXPECT_EQ(basenameModel(repeat("é", 49)), repeat("é", 45) + "\u2026");
    // Three bytes per character.
    EXPECT_EQ(basenameModel(repeat("模", 48)), repeat("模", 48));
    EXPECT_EQ(basenameModel(repeat("模", 49)), repeat("模", 45) + "\u2026");
    // A base letter and a combining mark make one character.
    EXPECT_EQ(basenameModel(repeat("e\u0301", 48)), repeat("e\u0301", 48));
    EXPECT_EQ(basenameModel(repeat("e\u0301", 49)), repeat("e\u0301", 45) + "\u2026");
    // Flags (two regional indicators) and a ZWJ family are one character each.
    const std::string flagJP = "\U0001F1EF\U0001F1F5";
    EXPECT_EQ(basenameModel(repeat(flagJP, 48)), repeat(flagJP, 48));
    EXPECT_EQ(basenameModel(repeat(flagJP, 49)), repeat(flagJP, 45) + "\u2026");
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    EXPECT_EQ(basenameModel(repeat(family, 49)), repeat(family, 45) + "\u2026");
    // A cut on a character boundary, with a mixed text.
    const std::string mixed = repeat("a", 44) + "e\u0301" + "模模模模";  // 49 characters
    EXPECT_EQ(basenameModel(mixed), repeat("a", 44) + "e\u0301" + "\u2026");
}

TEST(BasenameModel, SuffixRemovalCountsCharacters) {
    EXPECT_EQ(basenameModel("模型.gguf"), "模型");
    EXPECT_EQ(basenameModel("e\u0301.gguf"), "e\u0301");
    // The test reads the lower-cased copy, the removal counts characters of the original:
    // "İ" lower-cases to two code points but is one character either way.
    EXPECT_EQ(basenameModel("\u0130.GGUF"), "\u0130");
    // A combining mark on the last letter: the text does not end in ".gguf".
    EXPECT_EQ(basenameModel("x.gguf\u0301"), "x.gguf\u0301");
    // A prepended mark (U+0600) joins the "." to it: ".gguf" does not begin on a character
    // boundary, so the text does not end in the suffix (in characters) and nothing is removed.
    EXPECT_EQ(basenameModel("\u0600.gguf"), "\u0600.gguf");
}

TEST(IsModelArgument, HubPathsWeightFilesAndModelWords) {
    EXPECT_TRUE(isModelArgument("meta-llama/Llama-3-8B"));
    EXPECT_TRUE(isModelArgument("/data/qwen.gguf"));
    EXPECT_FALSE(isModelArgument("llama.gguf"));
    EXPECT_TRUE(isModelArgument("adapter.safetensors"));
    EXPECT_FALSE(isModelArgument("/opt/tools/run.sh"));
    EXPECT_TRUE(isModelArgument("/opt/graphics/tool"));  // "phi" inside "graphics"
    EXPECT_TRUE(isModelArgument("HuggingFace"));
    EXPECT_TRUE(isModelArgument("HUGGINGFACE"));
    EXPECT_TRUE(isModelArgument("huggingface"));
}

TEST(IsModelArgument, KeywordsAndSlash) {
    EXPECT_TRUE(isModelArgument("MLX-Community"));  // hub word, no "/" needed
    EXPECT_TRUE(isModelArgument("x.SAFETENSORS"));
    EXPECT_FALSE(isModelArgument("x.safetensors.bak"));  // ends with, not contains
    EXPECT_FALSE(isModelArgument("gemma"));              // family word without "/"
    EXPECT_FALSE(isModelArgument("qwen2.5-7b.gguf"));
    EXPECT_TRUE(isModelArgument("/x/Gemma-2b"));
    EXPECT_TRUE(isModelArgument("org/Mistral-7B"));
    EXPECT_TRUE(isModelArgument("org/Qwen2"));
    EXPECT_TRUE(isModelArgument("models/phi-3"));
    EXPECT_FALSE(isModelArgument("org/gpt-x"));
    EXPECT_FALSE(isModelArgument("/"));
    EXPECT_FALSE(isModelArgument(""));
    EXPECT_FALSE(isModelArgument("--model"));
    EXPECT_TRUE(isModelArgument("/ΜΟΝΤΈΛΑ/LLAMA"));  // the whole argument is lower-cased
}

}  // namespace
