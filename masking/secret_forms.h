// The secret forms people type besides flags: options of the well-known clients, names that
// say their value is a secret, headers that carry keys, tokens in URLs, secret keys of JSON or
// YAML held in one argument, and tokens in the published formats of the large providers. Each
// rule replaces what it finds by the hidden text and leaves everything else as it was.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace SecretMasking::forms {

inline bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
// White space as the patterns' "\s" reads it in ASCII.
inline bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool isQuote(char c) {
    return c == '"' || c == '\'';
}
inline char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
bool equalsIgnoringAsciiCase(std::string_view text, std::string_view lower);
bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view lower);

// Whether a name (a variable's, a setting's, a JSON or YAML key, a query parameter) says that
// its value is a secret. Its words are split at "_", ".", "-" and where a lower-case letter
// meets an upper-case one.
bool isSecretName(std::string_view name);
// The same for a JSON or YAML key, where "auth" alone is a secret too.
bool isSecretKeyName(std::string_view name);

// The values of the password and key options of the well-known clients, in the words of one
// command (its arguments, or a text's blank-separated words): only where the client runs, at
// the start of the words, after wrappers (sudo, env, …) or after a shell's separator. Also
// the one-dash Java style "-password V" of any program, and a cloud secret key given in the
// word after its access key id.
void maskClientOptions(std::vector<std::string>& words);
// The same in a text, whose words are its blank-separated runs.
std::string maskClientOptionsInText(std::string_view text);

// Headers that carry keys ("X-Api-Key: V", "Cookie: V", "X-Vault-Token: V"), as an argument
// or inside one: hidden to the end of the text, as the authorization header is.
std::string maskKeyHeaders(std::string_view text);
// Secret query parameters of URLs ("?token=V&page=2"): each value to the next "&" or "#".
std::string maskQueryParameters(std::string_view text);
// Whether the user part of a URL with no password is itself a token: a known format, or long
// and of high entropy.
bool isTokenUser(std::string_view user);
// Secret-named keys of JSON or YAML in one text ({"api_key": "V"}, "password: V").
std::string maskStructuredValues(std::string_view text);
// Tokens that stand alone, by the published formats of their issuers, and the JWT shape.
std::string maskTokens(std::string_view text);

}  // namespace SecretMasking::forms
