// Option values and model names.
#include "scanner/model_names.h"

#include <array>
#include <cstddef>

#include "platform/text.h"

namespace ProcessScanner {

namespace {

namespace text = platform::text;

// Stripped from the end of a model name, in this order, each at most once.
// clang-format off
constexpr auto kModelFileSuffixes = std::to_array<std::string_view>({
    ".gguf", ".safetensors", ".bin", ".pt", ".pth", ".mlx",
});
// clang-format on

constexpr std::size_t kLongestWholeName = 48;  // characters returned whole
constexpr std::size_t kKeptCharacters = 45;    // characters left of a longer name (plus "…")
constexpr std::string_view kUnknownModel = "Unknown model";

// clang-format off
constexpr auto kModelFamilies = std::to_array<std::string_view>({
    "llama", "qwen", "mistral", "phi", "gemma",
});
// clang-format on

using platform::text::endsWithCharacters;
using platform::text::startsWithCharacters;

}  // namespace

std::optional<std::string> flag(const std::vector<std::string>& args,
                                const std::vector<std::string>& names) {
    if (args.empty()) return std::nullopt;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        for (const std::string& name : names) {
            if (arg == name && i + 1 < args.size()) return args[i + 1];
            // "name=" as a prefix; the value is the rest, possibly empty.
            if (arg.size() > name.size() && arg[name.size()] == '=' &&
                startsWithCharacters(arg, name + "="))
                return arg.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

std::string basenameModel(std::string_view reference) {
    std::string s = text::lastPathComponent(reference);

    // Sequential removal, once per suffix, in list order; the test ignores letter case and the
    // removal counts characters.
    std::string lowered = text::lower(s);
    for (std::string_view suffix : kModelFileSuffixes) {
        if (endsWithCharacters(lowered, suffix)) {
            const std::size_t count = text::characterCount(s);
            const std::size_t remove = text::characterCount(suffix);
            s = text::characterPrefix(s, count > remove ? count - remove : 0);
            lowered = text::lower(s);
        }
    }

    s = text::replaceAll(s, "_", " ");
    s = text::replaceAll(s, "-", " ");
    s = text::truncated(s, kLongestWholeName, kKeptCharacters);

    if (s.empty()) return std::string(kUnknownModel);
    return s;
}

bool isModelArgument(std::string_view argument) {
    const std::string l = text::lower(argument);
    if (text::contains(l, "mlx-community") || text::contains(l, "huggingface") ||
        endsWithCharacters(l, ".safetensors"))
        return true;
    if (!text::contains(l, "/")) return false;
    for (std::string_view family : kModelFamilies)
        if (text::contains(l, family)) return true;
    return false;
}

}  // namespace ProcessScanner
