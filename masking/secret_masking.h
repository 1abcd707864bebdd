// Hiding secrets in command lines before anything shows them or names a process from them: the
// values of secret-bearing flags, of the well-known clients' password options, of names that
// say they hold a secret (assignments, JSON and YAML keys, query parameters), HTTP headers that
// carry credentials or keys, passwords and tokens in URLs, and tokens in the published formats
// of their issuers. Used wherever a command line or a program is shown, so it depends on
// nothing but the text helpers.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace SecretMasking {

// What stands where a secret flag and its value were, whatever the flag's name.
inline constexpr std::string_view kMaskText = "--api-key \u2022\u2022\u2022";
// What stands where any other secret value was.
inline constexpr std::string_view kHidden = "\u2022\u2022\u2022";
// The mask text's flag, which stands as an argument of its own before kHidden.
inline constexpr std::string_view kMaskFlag = "--api-key";

// The argument vector with every secret hidden. The arguments' own boundaries decide what a
// value is: a secret flag hides the whole argument after it, blanks and leading dashes and
// all, and what it hides stands as the two arguments of the mask text. Names are made from
// this, so nothing hidden reaches one.
std::vector<std::string> maskedArguments(std::span<const std::string> argv);
// The same joined with single blanks.
std::string maskArguments(std::span<const std::string> argv);

// The same secrets in a text whose arguments are not known (a process title rewritten into one
// string), found by patterns over the text: a value is one blank-free word.
std::string maskText(std::string_view text);

namespace detail {
// Whether what follows "--" names a secret flag: words of letters and digits joined by single
// "-", "_" or "." whose last word is a secret word, in any case (full case folding outside
// ASCII). Absent when the pattern search gave up.
std::optional<bool> isSecretFlagName(std::string_view name);
// The same decision by the pattern alone, for any text.
std::optional<bool> isSecretFlagNameByPattern(std::string_view name);
// Every secret flag with its value, as a text whose arguments are not known holds them,
// replaced by the mask text (the first of the rules maskText applies).
std::string maskFlagValues(std::string_view text);
// The same by the pattern alone, for any text; absent when the search gave up.
std::optional<std::string> maskFlagValuesByPattern(std::string_view text);
}  // namespace detail

}  // namespace SecretMasking
