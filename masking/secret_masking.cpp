#include "masking/secret_masking.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "masking/secret_forms.h"
#include "platform/text.h"

namespace SecretMasking {

namespace {

using platform::text::Regex;
constexpr std::size_t npos = std::string_view::npos;

// The words a secret flag's name ends in ("api-key" and "api_key" end in "key"), and
// "session-id".
constexpr std::array<std::string_view, 14> kFlagWords = {
    "apikey", "token",      "password",   "secret",      "auth",   "key",      "pass",
    "passwd", "passphrase", "credential", "credentials", "cookie", "sessionid"};

// A secret flag's name. A name that only contains a word ("--max-tokens", "--key-file",
// "--cookies") is none: the word must end it.
constexpr std::string_view kFlagName =
    "(?:[\\p{L}\\p{N}]+[-_.])*(?:api[_-]?key|token|password|secret|auth|key|pass|passwd|"
    "passphrase|credentials?|cookie|session[-_.]?id)";

// A flag with its value after blanks or "=", in a text whose arguments are not known. Another
// flag after blanks is no value: taking it as one would leave the secret of that flag
// ("--no-auth --api-key V") in the clear.
const Regex& flagWithValue() {
    static const Regex pattern("--" + std::string(kFlagName) + "(?:\\s+(?!--)|[=:])\\S+",
                               Regex::CaseInsensitive);
    return pattern;
}

const Regex& wholeFlagName() {
    static const Regex pattern("\\A" + std::string(kFlagName) + "\\z", Regex::CaseInsensitive);
    return pattern;
}

const Regex& flagNameThenBlanks() {
    static const Regex pattern("\\A" + std::string(kFlagName) + "\\s*\\z", Regex::CaseInsensitive);
    return pattern;
}

using forms::isAsciiAlnum;
using forms::isBlank;
using forms::isQuote;
using forms::startsWithIgnoringAsciiCase;

bool isNameSeparator(char c) {
    return c == '-' || c == '_' || c == '.';
}

bool isOneOf(std::string_view word, std::span<const std::string_view> lowerWords) {
    for (std::string_view candidate : lowerWords)
        if (word.size() == candidate.size() && startsWithIgnoringAsciiCase(word, candidate))
            return true;
    return false;
}

bool isBlankOnly(std::string_view text) {
    for (char c : text)
        if (!isBlank(c)) return false;
    return true;
}

// Whether a name's last word (and the one before it, absent at the first) ends a secret flag.
bool endsSecretFlag(std::string_view before, std::string_view last) {
    return isOneOf(last, kFlagWords) || (forms::equalsIgnoringAsciiCase(last, "id") &&
                                         forms::equalsIgnoringAsciiCase(before, "session"));
}

// The flag-name grammar spelled out for ASCII, where case folding is plain.
bool isSecretFlagNameAscii(std::string_view name) {
    std::size_t start = 0;
    std::string_view before;
    while (true) {
        std::size_t end = start;
        while (end < name.size() && isAsciiAlnum(name[end])) ++end;
        if (end == start) return false;
        if (end == name.size()) return endsSecretFlag(before, name.substr(start));
        if (!isNameSeparator(name[end])) return false;
        before = name.substr(start, end - start);
        start = end + 1;
    }
}

// Whether a pattern anchored at both ends covers the whole of a non-empty text; absent when
// the search gave up.
std::optional<bool> coversAll(const Regex& anchored, std::string_view text) {
    const auto rest = anchored.replaceAll(text, "");
    if (!rest) return std::nullopt;
    return rest->empty();
}

// The words every secret form holds one of, in ASCII case: the secret words of flags, names
// and headers ("key", "toke"(n), "secr"(et), "pass", "auth", "pwd", "cred"(ential), "cooki"(e),
// "signat"(ure)), a session or a "pat" as a name's last word, where its value follows ("sion=",
// "pat:", "sion-i"(d), …: "new-session" and "_path" are no secrets), "://" for URLs, the
// prefixes of the tokens whose formats are known, and the names of the clients whose short
// options hide a value when they run inside one argument ("sh -c 'mysql -pPW'"). A Telegram
// bot token's digits and ":" are looked for beside them.
constexpr auto kTellTales = std::to_array<std::string_view>({
    "key",   "toke",   "secr",  "pass",    "auth",   "pwd",    "cred",    "cooki", "signat",
    "sion=", "sion\"", "sion'", "sion:",   "sion-i", "sion_i", "sion.i",  "sioni", "pat=",
    "pat\"", "pat'",   "pat:",  "hub_pat", "://",    "ghp_",   "gho_",    "ghu_",  "ghs_",
    "ghr_",  "glp",    "gld",   "glr",     "glc",    "glo",    "gli",     "glf",   "gla",
    "sk-",   "sk_",    "rk_",   "whsec",   "hf_",    "gsk_",   "r8_",     "xai-",  "pplx-",
    "akia",  "asia",   "aiza",  "ya29.",   "_v1_",   "xox",    "xapp",    "npm_",  "pypi",
    "dckr_", "sg.",    "shp",   "lin_",    "eyj",    "mysql",  "maria",   "redis", "valkey",
    "keydb", "curl",   "mongo", "ldap",    "smb",    "rpccl",  "openssl", "mosq",  "sqlcmd",
    "bcp",   "rdp",    "rdesk",
});

// One automaton that finds any of the tell-tale words in one pass, one table load per byte
// (the words' trie with every fall-back step precomputed, by state and byte). Every step that
// completes a word leads to kFound, which the search stops at. A search stays in the first few
// states, so only their rows of the table are ever read.
struct TellTaleAutomaton {
    static constexpr unsigned kStates = 256, kClasses = 48;
    static constexpr unsigned char kFound = 255;
    std::array<std::array<unsigned char, 256>, kStates> next{};
};

TellTaleAutomaton buildTellTaleAutomaton() {
    TellTaleAutomaton a;
    std::array<unsigned char, 256> byteClass{};  // class 0: bytes no word holds
    unsigned classes = 1;
    for (std::string_view word : kTellTales)
        for (char c : word) {
            const auto byte = static_cast<unsigned char>(c);
            if (byteClass[byte] != 0) continue;
            // More words than the table holds is a fault of this file, found by any test.
            if (classes >= TellTaleAutomaton::kClasses) std::abort();
            byteClass[byte] = static_cast<unsigned char>(classes);
            if (c >= 'a' && c <= 'z')
                byteClass[byte - 'a' + 'A'] = static_cast<unsigned char>(classes);
            ++classes;
        }
    // The trie; -1 for no edge yet.
    std::array<std::array<int, TellTaleAutomaton::kClasses>, TellTaleAutomaton::kStates> edge{};
    for (auto& row : edge) row.fill(-1);
    std::array<bool, TellTaleAutomaton::kStates> complete{};
    int states = 1;
    for (std::string_view word : kTellTales) {
        int state = 0;
        for (char c : word) {
            const unsigned cls = byteClass[static_cast<unsigned char>(c)];
            if (edge[state][cls] < 0) {
                if (states >= static_cast<int>(TellTaleAutomaton::kFound)) std::abort();
                edge[state][cls] = states++;
            }
            state = edge[state][cls];
        }
        complete[state] = true;
    }
    // Breadth first, each state's missing edges are those of its longest proper suffix.
    std::array<int, TellTaleAutomaton::kStates> fallBack{}, queue{};
    int head = 0, tail = 0;
    for (unsigned cls = 0; cls < TellTaleAutomaton::kClasses; ++cls) {
        if (edge[0][cls] < 0) {
            edge[0][cls] = 0;
        } else {
            fallBack[edge[0][cls]] = 0;
            queue[tail++] = edge[0][cls];
        }
    }
    while (head < tail) {
        const int state = queue[head++];
        complete[state] = complete[state] || complete[fallBack[state]];
        for (unsigned cls = 0; cls < TellTaleAutomaton::kClasses; ++cls) {
            if (edge[state][cls] < 0) {
                edge[state][cls] = edge[fallBack[state]][cls];
            } else {
                fallBack[edge[state][cls]] = edge[fallBack[state]][cls];
                queue[tail++] = edge[state][cls];
            }
        }
    }
    for (int state = 0; state < states; ++state)
        for (unsigned byte = 0; byte < 256; ++byte) {
            const int to = edge[state][byteClass[byte]];
            a.next[state][byte] =
                complete[to] ? TellTaleAutomaton::kFound : static_cast<unsigned char>(to);
        }
    return a;
}

// Built once, on first use (at compile time it would take more steps than compilers allow).
const TellTaleAutomaton& tellTaleAutomaton() {
    static const auto automaton =
        std::make_unique<const TellTaleAutomaton>(buildTellTaleAutomaton());
    return *automaton;
}

// Whether any rule can find something: a tell-tale word, eight digits and a ":", or, outside
// ASCII, a "--" (full case folding lets other letters stand for the flag words there: "\u212A"
// for "k").
bool eightDigitsBefore(std::string_view text, std::size_t at) {
    if (at < 8) return false;
    for (std::size_t i = at - 8; i < at; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

bool mayHoldSecret(std::string_view text) {
    const TellTaleAutomaton& automaton = tellTaleAutomaton();
    unsigned state = 0;
    unsigned char high = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        high |= byte;
        state = automaton.next[state][byte];
        if (state == TellTaleAutomaton::kFound) return true;
        if (byte == ':' && eightDigitsBefore(text, i)) return true;
    }
    return (high & 0x80) != 0 && text.find("--") != std::string_view::npos;
}

// Where the secret flag that ends an argument (blanks after it aside) starts, or npos. A flag's
// name holds no "--", so only the last "--" can start one. A search that gave up counts as a
// flag from the first "--" on.
std::size_t trailingFlag(std::string_view arg) {
    const std::size_t last = arg.rfind("--");
    if (last == npos) return npos;
    std::string_view name = arg.substr(last + 2);
    if (platform::text::isAscii(name)) {
        while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
        return isSecretFlagNameAscii(name) ? last : npos;
    }
    const auto covered = coversAll(flagNameThenBlanks(), name);
    if (!covered) return arg.find("--");
    return *covered ? last : npos;
}

// "--name=value" (or "--name:value") with a secret name and a value: all after the "=" is the
// secret, blanks and all. A search that gave up counts as such a flag.
bool isSecretFlagWithValue(std::string_view arg) {
    if (!arg.starts_with("--")) return false;
    const std::size_t equals = arg.find_first_of("=:");
    if (equals == npos || equals + 1 == arg.size()) return false;
    return detail::isSecretFlagName(arg.substr(2, equals - 2)).value_or(true);
}

// Where a match of the flag pattern that starts at the "--" at `dashes` ends, or npos: the
// pattern spelled out for ASCII text, where its letter and digit classes, its blanks and its
// case folding are plain. A secret name runs to the first byte that is neither a letter, a digit
// nor a separator; a value after "=" or after blanks is the blank-free word there, and after
// blanks it must not be another flag.
std::size_t asciiFlagMatchEnd(std::string_view text, std::size_t dashes) {
    const std::size_t size = text.size();
    std::size_t word = dashes + 2;
    std::string_view before;
    while (true) {
        std::size_t end = word;
        while (end < size && isAsciiAlnum(text[end])) ++end;
        if (end == word) return npos;
        const std::string_view name = text.substr(word, end - word);
        if (end < size && isNameSeparator(text[end])) {
            // The pattern may end the name here or read on; either way a value must follow.
            if (end + 1 < size && isAsciiAlnum(text[end + 1])) {
                before = name;
                word = end + 1;
                continue;
            }
            return npos;
        }
        if (!endsSecretFlag(before, name)) return npos;
        std::size_t value = end;
        if (value < size && (text[value] == '=' || text[value] == ':')) {
            ++value;
        } else if (value < size && isBlank(text[value])) {
            while (value < size && isBlank(text[value])) ++value;
            if (text.substr(value, 2) == "--") return npos;
        } else {
            return npos;
        }
        if (value == size || isBlank(text[value])) return npos;
        while (value < size && !isBlank(text[value])) ++value;
        return value;
    }
}

// Every match of the flag pattern in ASCII text, left to right and not overlapping, replaced
// by the mask text, as the pattern's search would.
std::string maskFlagsAscii(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t dashes = text.find("--"); dashes != npos; dashes = text.find("--", dashes)) {
        const std::size_t end = asciiFlagMatchEnd(text, dashes);
        if (end == npos) {
            ++dashes;
            continue;
        }
        out.append(text.substr(copied, dashes - copied));
        out.append(kMaskText);
        copied = dashes = end;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

std::string maskFlags(std::string_view text) {
    // ASCII needs no pattern, which spares compiling it (its case closure costs milliseconds).
    if (platform::text::isAscii(text)) return maskFlagsAscii(text);
    // Outside ASCII full case folding decides; every match starts with "--".
    if (!platform::text::contains(text, "--")) return std::string(text);
    if (auto masked = flagWithValue().replaceAll(text, kMaskText)) return *masked;
    // The search gave up (a word of about a million characters exhausts ICU's backtracking
    // stack). Every match starts with "--", so hiding everything from the first one on hides
    // every secret the search could have found.
    return std::string(text.substr(0, text.find("--"))) + std::string(kMaskText);
}

// How far a secret value runs: to the end of the argument when the argument's bounds are known,
// else to the end of the blank-free word.
enum class Extent { argument, word };

std::size_t valueEnd(std::string_view text, std::size_t from, Extent extent) {
    if (extent == Extent::argument) return text.size();
    std::size_t end = from;
    while (end < text.size() && !isBlank(text[end])) ++end;
    return end;
}

bool isVariableNameChar(char c) {
    return isAsciiAlnum(c) || c == '_' || c == '.';
}

// NAME=value, as written after env or sudo, appended from the environment, or in a dotted
// setting ("spark.hadoop.fs.s3a.secret.key=…"): the value is hidden when the name says it is a
// secret. A name that is part of a flag's ("--hf_token_file=f") is left to the rules for
// flags; one after a single dash ("-Ddb.password=p") is not a flag's. A value hidden already
// (a URL's query parameter) stays as it is, and what follows it too.
std::string maskAssignments(std::string_view text, Extent extent) {
    std::size_t equals = text.find('=');
    if (equals == npos) return std::string(text);
    std::string out;
    std::size_t copied = 0;
    while (equals != npos) {
        std::size_t start = equals;
        while (start > copied && isVariableNameChar(text[start - 1])) --start;
        std::size_t flag = start;
        while (flag > copied && (isVariableNameChar(text[flag - 1]) || text[flag - 1] == '-'))
            --flag;
        const bool flagName = text.substr(flag).starts_with("--");
        const std::size_t end = valueEnd(text, equals + 1, extent);
        if (start < equals && !flagName && end > equals + 1 &&
            !text.substr(equals + 1).starts_with(kHidden) &&
            forms::isSecretName(text.substr(start, equals - start))) {
            out.append(text.substr(copied, equals + 1 - copied));
            out.append(kHidden);
            copied = end;
            equals = text.find('=', end);
        } else {
            equals = text.find('=', equals + 1);
        }
    }
    out.append(text.substr(copied));
    return out;
}

// An HTTP authorization header ("Authorization: Bearer X", "Proxy-Authorization: Basic X"), as
// a header argument or inside one: the credentials are hidden to the end of the text, which
// covers schemes whose credentials hold blanks. A Bearer or Basic scheme stays readable.
std::string maskAuthorization(std::string_view text) {
    constexpr std::string_view kHeader = "authorization";
    for (std::size_t at = 0; at + kHeader.size() <= text.size(); ++at) {
        if (!startsWithIgnoringAsciiCase(text.substr(at), kHeader)) continue;
        std::size_t i = at + kHeader.size();
        if (i < text.size() && isQuote(text[i])) ++i;
        while (i < text.size() && isBlank(text[i])) ++i;
        if (i == text.size() || text[i] != ':') continue;
        ++i;
        while (i < text.size() && isBlank(text[i])) ++i;
        if (i < text.size() && isQuote(text[i])) ++i;
        for (std::string_view scheme : {std::string_view("bearer"), std::string_view("basic")}) {
            const std::size_t after = i + scheme.size();
            if (after < text.size() && isBlank(text[after]) &&
                startsWithIgnoringAsciiCase(text.substr(i), scheme)) {
                i = after;
                while (i < text.size() && isBlank(text[i])) ++i;
                break;
            }
        }
        if (i == text.size()) continue;
        return std::string(text.substr(0, i)) + std::string(kHidden);
    }
    return std::string(text);
}

// scheme://user:password@host: the password is hidden, and a user that is itself a token
// ("https://TOKEN@host", "https://TOKEN:x-oauth-basic@host"). The authority ends at the first
// "/", "?", "#" or blank and its last "@" ends the user part, as URL readers take it; a URL
// with a plain user ("ssh://git@host") or none ("https://host/path?to=a@b") has nothing hidden.
std::string maskUrlCredentials(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t scheme = text.find("://"); scheme != npos;
         scheme = text.find("://", scheme + 1)) {
        if (scheme == 0 || !isAsciiAlnum(text[scheme - 1])) continue;
        const std::size_t from = scheme + 3;
        std::size_t end = from;
        while (end < text.size() && !isBlank(text[end]) && text[end] != '/' && text[end] != '?' &&
               text[end] != '#')
            ++end;
        const std::string_view authority = text.substr(from, end - from);
        const std::size_t at = authority.rfind('@');
        if (at == npos) continue;
        const std::string_view userInfo = authority.substr(0, at);
        const std::size_t colon = userInfo.find(':');
        const std::string_view user = userInfo.substr(0, colon);
        const bool tokenUser = forms::isTokenUser(user);
        const bool password = colon != npos && colon + 1 < at;
        if (!tokenUser && !password) continue;
        out.append(text.substr(copied, from - copied));
        out.append(tokenUser ? kHidden : user);
        if (colon != npos) {
            out += ':';
            out.append(password ? kHidden : std::string_view());
        }
        copied = from + at;
        scheme = copied;
    }
    out.append(text.substr(copied));
    return out;
}

// Every rule in turn; each leaves what another hid as it is. The forms whose value runs past
// the next blank (headers, JSON and YAML) come first, before a rule that hides one word could
// take the word that names them and leave their value bare ("--token Cookie: sid=V"). Then the
// clients' options, while a shell's separators are still as they were typed.
std::string maskForms(std::string_view text, Extent extent) {
    std::string masked = maskAuthorization(text);
    masked = forms::maskKeyHeaders(masked);
    masked = forms::maskStructuredValues(masked);
    // A command inside one argument ("sh -c 'mysql -pPW'"), or a title.
    if (masked.find(' ') != std::string::npos) masked = forms::maskClientOptionsInText(masked);
    masked = maskFlags(masked);
    masked = forms::maskQueryParameters(masked);
    masked = maskAssignments(masked, extent);
    masked = maskUrlCredentials(masked);
    return forms::maskTokens(masked);
}

std::string maskArgument(std::string_view arg) {
    if (!mayHoldSecret(arg)) return std::string(arg);
    if (isSecretFlagWithValue(arg)) return std::string(kMaskText);
    return maskForms(arg, Extent::argument);
}

bool hidesNext(std::string_view arg) {
    return isBlankOnly(arg) || (mayHoldSecret(arg) && trailingFlag(arg) != npos);
}

// Whether any rule can hide something in the arguments. Every client whose options hide a value
// has a tell-tale in its name, so arguments without one hold no such option either.
bool mayHoldSecret(std::span<const std::string> argv) {
    for (const std::string& arg : argv)
        if (mayHoldSecret(arg)) return true;
    return false;
}

}  // namespace

std::vector<std::string> maskedArguments(std::span<const std::string> args) {
    // Most command lines hold nothing to hide: kept as they are.
    std::vector<std::string> argv(args.begin(), args.end());
    if (!mayHoldSecret(args)) return argv;
    // The clients' options first: they are known by the program, not by their words.
    forms::maskClientOptions(argv);
    std::vector<std::string> out;
    out.reserve(argv.size());
    for (std::size_t i = 0; i < argv.size();) {
        const std::string_view arg = argv[i];
        const std::size_t flag =
            i + 1 < argv.size() && mayHoldSecret(arg) ? trailingFlag(arg) : npos;
        if (flag == npos) {
            out.push_back(maskArgument(arg));
            ++i;
            continue;
        }
        // The flag hides the next argument whatever it holds. That argument is still a flag
        // itself, and hides the one after it in turn; so does one of blanks only, which is no
        // value anybody means. What is hidden stands as one argument.
        std::size_t last = i + 1;
        while (last + 1 < argv.size() && hidesNext(argv[last])) ++last;
        std::size_t keep = flag;
        while (keep > 0 && isBlank(arg[keep - 1])) --keep;
        out.push_back(maskArgument(arg.substr(0, keep)) +
                      std::string(arg.substr(keep, flag - keep)) + std::string(kMaskFlag));
        out.emplace_back(kHidden);
        i = last + 1;
    }
    return out;
}

std::string maskArguments(std::span<const std::string> argv) {
    std::string out;
    if (!mayHoldSecret(argv)) {
        for (const std::string& arg : argv) {
            out += arg;
            out += ' ';
        }
        if (!out.empty()) out.pop_back();
        return out;
    }
    for (const std::string& arg : maskedArguments(argv)) {
        out += arg;
        out += ' ';
    }
    if (!out.empty()) out.pop_back();
    return out;
}

std::string maskText(std::string_view text) {
    if (!mayHoldSecret(text)) return std::string(text);
    return maskForms(text, Extent::word);
}

namespace detail {

std::optional<bool> isSecretFlagName(std::string_view name) {
    if (platform::text::isAscii(name)) return isSecretFlagNameAscii(name);
    return isSecretFlagNameByPattern(name);
}

std::optional<bool> isSecretFlagNameByPattern(std::string_view name) {
    if (name.empty()) return false;
    return coversAll(wholeFlagName(), name);
}

std::string maskFlagValues(std::string_view text) {
    return maskFlags(text);
}

std::optional<std::string> maskFlagValuesByPattern(std::string_view text) {
    return flagWithValue().replaceAll(text, kMaskText);
}

}  // namespace detail

}  // namespace SecretMasking
