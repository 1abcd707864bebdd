#include "masking/secret_forms.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

#include "masking/secret_masking.h"

namespace SecretMasking::forms {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isLowerAscii(char c) {
    return c >= 'a' && c <= 'z';
}
bool isUpperAscii(char c) {
    return c >= 'A' && c <= 'Z';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isOneOf(std::string_view word, std::span<const std::string_view> lowerWords) {
    for (std::string_view candidate : lowerWords)
        if (equalsIgnoringAsciiCase(word, candidate)) return true;
    return false;
}

// The pieces of "a|b|c".
bool anyPieceIs(std::string_view list, std::string_view value) {
    while (!list.empty()) {
        const std::size_t bar = list.find('|');
        if (list.substr(0, bar) == value) return true;
        if (bar == npos) break;
        list.remove_prefix(bar + 1);
    }
    return false;
}

std::string_view lastPathComponent(std::string_view word) {
    while (!word.empty() && word.back() == '/') word.remove_suffix(1);
    const std::size_t slash = word.rfind('/');
    return slash == npos ? word : word.substr(slash + 1);
}

// --- Names ---------------------------------------------------------------------------------

// A word anywhere in the name makes it a secret's ("AWS_SECRET_ACCESS_KEY"). "AUTH" is none:
// it names sockets and files ("SSH_AUTH_SOCK") far more often than secrets.
constexpr std::array<std::string_view, 6> kAnyWords = {"token",  "secret", "password",
                                                       "passwd", "apikey", "key"};
// A last word that does ("DB_PASS", "GITHUB_CREDENTIALS").
constexpr std::array<std::string_view, 5> kLastWords = {"pass", "passphrase", "credential",
                                                        "credentials", "cookie"};
// A last word that does after another word only: alone it is a person's name, a terminal
// multiplexer's setting or a mail's part.
constexpr std::array<std::string_view, 3> kLastOfSeveral = {"pat", "session", "signature"};
// Names that are secrets as a whole.
constexpr std::array<std::string_view, 4> kWholeNames = {"pgpassword", "mysql_pwd", "sshpass",
                                                         "rediscli_auth"};
// The desktop's session name, set in every graphical login's environment.
constexpr std::array<std::string_view, 1> kNotSecret = {"desktop_session"};

bool isNameSeparator(char c) {
    return c == '_' || c == '.' || c == '-';
}

bool isSecretNameWords(std::string_view name) {
    std::size_t words = 0;
    std::string_view last, lastWhole;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !isNameSeparator(name[i])) continue;
        const std::string_view segment = name.substr(start, i - start);
        start = i + 1;
        if (segment.empty()) continue;
        if (isOneOf(segment, kAnyWords)) return true;
        lastWhole = segment;
        // Its camel-case words ("hfToken", "keyStorePassword").
        std::size_t from = 0;
        for (std::size_t j = 1; j <= segment.size(); ++j) {
            if (j < segment.size() && !(isLowerAscii(segment[j - 1]) && isUpperAscii(segment[j])))
                continue;
            const std::string_view word = segment.substr(from, j - from);
            from = j;
            ++words;
            if (isOneOf(word, kAnyWords)) return true;
            last = word;
        }
    }
    if (words == 0) return false;
    if (isOneOf(last, kLastWords) || isOneOf(lastWhole, kLastWords)) return true;
    return words >= 2 && (isOneOf(last, kLastOfSeveral) || isOneOf(lastWhole, kLastOfSeveral));
}

bool isSecretQueryName(std::string_view name) {
    return equalsIgnoringAsciiCase(name, "sig") || equalsIgnoringAsciiCase(name, "signature") ||
           isSecretName(name);
}

// --- Client options ------------------------------------------------------------------------

enum class Form : unsigned char {
    value,         // the value, the next word or glued to a one-letter option ("-pPW")
    nextOnly,      // the value, the next word only
    afterColon,    // "user:PW": what follows the first ":"
    afterPercent,  // "user%PW": what follows the first "%"
    passSource,    // "pass:PW": what follows "pass:"; the other sources (env:, file:) name none
    gluedColon,    // "/p:PW": the option holds its value after its ":"
};

struct ClientOption {
    std::string_view programs;  // "a|b"
    std::string_view option;
    Form form;
};

constexpr std::string_view kMysql =
    "mysql|mysqldump|mysqladmin|mysqlimport|mysqlshow|mysqlcheck|mysqlslap|mysqlpump|mysqlbinlog|"
    "mysqlsh|mariadb|mariadb-dump|mariadb-admin|mariadb-import|mariadb-check|mariadb-show|"
    "mariadb-slap";
constexpr std::string_view kMongo =
    "mongo|mongosh|mongodump|mongorestore|mongoexport|mongoimport|mongostat|mongotop|mongofiles";
constexpr std::string_view kLdap =
    "ldapsearch|ldapadd|ldapmodify|ldapdelete|ldapwhoami|ldapcompare|ldapmodrdn|ldapexop|"
    "ldappasswd";
constexpr std::string_view kSamba = "smbclient|rpcclient|smbcacls|smbget|smbtree";
constexpr std::string_view kRedis = "redis-cli|valkey-cli|keydb-cli";
constexpr std::string_view kMosquitto = "mosquitto_pub|mosquitto_sub|mosquitto_rr";
constexpr std::string_view kFreeRdp =
    "xfreerdp|xfreerdp3|wlfreerdp|wlfreerdp3|sdl-freerdp|sdl-freerdp3";

// Where "-p" and its kin are a password or a key. Elsewhere "-p" is a port or a path.
constexpr auto kClientOptions = std::to_array<ClientOption>({
    {"sshpass", "-p", Form::value},
    {kMysql, "-p", Form::value},
    {kRedis, "-a", Form::value},
    {"curl", "-u", Form::afterColon},
    {"curl", "--user", Form::afterColon},
    {"curl", "-U", Form::afterColon},
    {"curl", "--proxy-user", Form::afterColon},
    {kMongo, "-p", Form::value},
    {kLdap, "-w", Form::value},
    {kSamba, "-U", Form::afterPercent},
    {kSamba, "--user", Form::afterPercent},
    {"openssl", "-pass", Form::passSource},
    {"openssl", "-passin", Form::passSource},
    {"openssl", "-passout", Form::passSource},
    {"openssl", "-k", Form::nextOnly},
    {"openssl", "-K", Form::nextOnly},
    {kMosquitto, "-P", Form::value},
    {"sqlcmd|bcp", "-P", Form::value},
    {kFreeRdp, "/p:", Form::gluedColon},
    {kFreeRdp, "/password:", Form::gluedColon},
    {"rdesktop", "-p", Form::value},
});

// Programs that run the rest of the words, after their own options.
constexpr std::string_view kWrappers =
    "sudo|doas|env|nohup|nice|ionice|time|exec|command|stdbuf|timeout|setsid|chrt|taskset|"
    "runuser|unbuffer|builtin";

// Options of any program, one-dash in the Java style, whose value is a password.
constexpr std::array<std::string_view, 10> kPasswordOptions = {
    "-password",      "-passwd",     "-storepass",   "-keypass",      "-srcstorepass",
    "-deststorepass", "-srckeypass", "-destkeypass", "-keystorepass", "-truststorepass"};

// The pieces of the lists above, sorted, so that a word is looked up in a few comparisons:
// the first word of every command line is.
std::vector<std::string_view> sortedPieces(std::span<const std::string_view> lists) {
    std::vector<std::string_view> out;
    for (std::string_view list : lists) {
        while (!list.empty()) {
            const std::size_t bar = list.find('|');
            out.push_back(list.substr(0, bar));
            if (bar == npos) break;
            list.remove_prefix(bar + 1);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool isClient(std::string_view program) {
    static const std::vector<std::string_view> clients = [] {
        std::vector<std::string_view> lists;
        for (const ClientOption& o : kClientOptions) lists.push_back(o.programs);
        return sortedPieces(lists);
    }();
    return std::binary_search(clients.begin(), clients.end(), program);
}

bool isWrapper(std::string_view program) {
    static const std::vector<std::string_view> wrappers =
        sortedPieces(std::array<std::string_view, 1>{kWrappers});
    return std::binary_search(wrappers.begin(), wrappers.end(), program);
}

bool isShellSeparator(std::string_view word) {
    return word == ";" || word == "&&" || word == "||" || word == "|" || word == "&" ||
           word == "--" || word == "(" || word == ")";
}

bool isAssignment(std::string_view word) {
    const std::size_t equals = word.find('=');
    if (equals == npos || equals == 0) return false;
    for (std::size_t i = 0; i < equals; ++i)
        if (!isAsciiAlnum(word[i]) && word[i] != '_') return false;
    return true;
}

bool isNumber(std::string_view word) {
    if (word.empty()) return false;
    for (char c : word)
        if (!isDigit(c) && c != '.') return false;
    return true;
}

// The value's secret part hidden, or the value itself when the form holds none.
std::string hideValue(std::string_view value, Form form) {
    auto after = [&](std::string_view mark) {
        const std::size_t at = value.find(mark);
        if (at == npos || at + mark.size() >= value.size()) return std::string(value);
        return std::string(value.substr(0, at + mark.size())) + std::string(kHidden);
    };
    switch (form) {
        case Form::value:
        case Form::nextOnly:
        case Form::gluedColon:
            return value.empty() ? std::string() : std::string(kHidden);
        case Form::afterColon:
            return after(":");
        case Form::afterPercent:
            return after("%");
        case Form::passSource:
            if (!value.starts_with("pass:") || value.size() == 5) return std::string(value);
            return "pass:" + std::string(kHidden);
    }
    return std::string(value);
}

// A cloud access key id: "AKIA" or "ASIA" and 16 capitals or digits.
bool isAccessKeyId(std::string_view word) {
    if (word.size() != 20 || !(word.starts_with("AKIA") || word.starts_with("ASIA"))) return false;
    for (char c : word.substr(4))
        if (!isUpperAscii(c) && !isDigit(c)) return false;
    return true;
}

bool endsWithAccessKeyId(std::string_view word) {
    if (word.size() < 20) return false;
    if (word.size() > 20 && isAsciiAlnum(word[word.size() - 21])) return false;
    return isAccessKeyId(word.substr(word.size() - 20));
}

// Its secret: 40 letters, digits, "/" and "+".
bool isAccessKeySecret(std::string_view word) {
    if (word.size() != 40) return false;
    for (char c : word)
        if (!isAsciiAlnum(c) && c != '/' && c != '+') return false;
    return true;
}

// Applies one client's option at word i; the words it hid the value of are passed over.
std::size_t applyClientOption(std::vector<std::string>& words, std::size_t i,
                              std::string_view program) {
    const std::string_view word = words[i];
    for (const ClientOption& o : kClientOptions) {
        if (!anyPieceIs(o.programs, program)) continue;
        if (o.form == Form::gluedColon) {
            if (word.size() > o.option.size() && word.starts_with(o.option))
                words[i] = std::string(o.option) + std::string(kHidden);
            continue;
        }
        if (word == o.option) {
            if (i + 1 >= words.size()) return i + 1;
            const std::string_view next = words[i + 1];
            // A password option without a value asks for it; the next option, or a shell's
            // separator, is none.
            if (next.empty() || isShellSeparator(next) ||
                (next[0] == '-' && o.form != Form::afterColon && o.form != Form::afterPercent))
                return i + 1;
            std::string hidden = hideValue(next, o.form);
            // A value with nothing to hide is still read as a word of its own.
            if (hidden == next) return i + 1;
            words[i + 1] = std::move(hidden);
            return i + 2;
        }
        const bool oneLetter = o.option.size() == 2 && o.option[0] == '-';
        if (oneLetter && o.form != Form::nextOnly && o.form != Form::passSource &&
            word.size() > 2 && word.starts_with(o.option)) {
            words[i] = std::string(o.option) + hideValue(word.substr(2), o.form);
            return i + 1;
        }
        if (!oneLetter && word.size() > o.option.size() + 1 && word.starts_with(o.option) &&
            word[o.option.size()] == '=') {
            const std::size_t value = o.option.size() + 1;
            words[i] = std::string(word.substr(0, value)) + hideValue(word.substr(value), o.form);
            return i + 1;
        }
    }
    return i + 1;
}

// --- Tokens --------------------------------------------------------------------------------

enum class Chars : unsigned char { alnum, word, urlSafe, alnumDash, upperDigit, hexLower, dotted };

bool holds(Chars chars, char c) {
    switch (chars) {
        case Chars::alnum:
            return isAsciiAlnum(c);
        case Chars::word:
            return isAsciiAlnum(c) || c == '_';
        case Chars::urlSafe:
            return isAsciiAlnum(c) || c == '_' || c == '-';
        case Chars::alnumDash:
            return isAsciiAlnum(c) || c == '-';
        case Chars::upperDigit:
            return isUpperAscii(c) || isDigit(c);
        case Chars::hexLower:
            return isDigit(c) || (c >= 'a' && c <= 'f');
        case Chars::dotted:
            return isAsciiAlnum(c) || c == '_' || c == '-' || c == '.';
    }
    return false;
}

struct TokenFormat {
    std::string_view prefix;  // as issued, in its letter case
    Chars chars;              // what the rest is made of
    std::size_t least, most;  // how long the rest is
};

constexpr std::size_t kLong = 4096;

// The published formats, the more specific of two prefixes first.
constexpr auto kTokenFormats = std::to_array<TokenFormat>({
    // GitHub: personal, OAuth, user-to-server, server-to-server and refresh tokens; the
    // fine-grained personal token.
    {"ghp_", Chars::alnum, 36, kLong},
    {"gho_", Chars::alnum, 36, kLong},
    {"ghu_", Chars::alnum, 36, kLong},
    {"ghs_", Chars::alnum, 36, kLong},
    {"ghr_", Chars::alnum, 36, kLong},
    {"github_pat_", Chars::word, 40, kLong},
    // GitLab: personal, pipeline trigger, deploy, runner, CI job, OAuth application secret,
    // incoming mail, feed and agent tokens.
    {"glpat-", Chars::urlSafe, 20, kLong},
    {"glptt-", Chars::urlSafe, 20, kLong},
    {"gldt-", Chars::urlSafe, 20, kLong},
    {"glrt-", Chars::urlSafe, 20, kLong},
    {"glcbt-", Chars::urlSafe, 20, kLong},
    {"gloas-", Chars::urlSafe, 20, kLong},
    {"glimt-", Chars::urlSafe, 20, kLong},
    {"glft-", Chars::urlSafe, 20, kLong},
    {"glagent-", Chars::urlSafe, 20, kLong},
    // Model providers: Anthropic, OpenAI's project, service-account and admin keys,
    // OpenRouter, then the plain "sk-" keys; Hugging Face, Groq, Replicate, xAI, Perplexity.
    {"sk-ant-", Chars::urlSafe, 32, kLong},
    {"sk-proj-", Chars::urlSafe, 32, kLong},
    {"sk-svcacct-", Chars::urlSafe, 32, kLong},
    {"sk-admin-", Chars::urlSafe, 32, kLong},
    {"sk-or-v1-", Chars::alnum, 32, kLong},
    {"sk-", Chars::alnum, 32, kLong},
    {"hf_", Chars::alnum, 30, kLong},
    {"gsk_", Chars::alnum, 40, kLong},
    {"r8_", Chars::alnum, 30, kLong},
    {"xai-", Chars::alnum, 60, kLong},
    {"pplx-", Chars::alnum, 40, kLong},
    // Stripe's secret and restricted keys and webhook secrets.
    {"sk_live_", Chars::alnum, 20, kLong},
    {"sk_test_", Chars::alnum, 20, kLong},
    {"rk_live_", Chars::alnum, 20, kLong},
    {"rk_test_", Chars::alnum, 20, kLong},
    {"whsec_", Chars::urlSafe, 24, kLong},
    // Cloud: AWS access key ids (their secret is found beside them), Google API keys and
    // OAuth access tokens, DigitalOcean tokens.
    {"AKIA", Chars::upperDigit, 16, 16},
    {"ASIA", Chars::upperDigit, 16, 16},
    {"AIza", Chars::urlSafe, 35, 35},
    {"ya29.", Chars::urlSafe, 20, kLong},
    {"dop_v1_", Chars::hexLower, 64, 64},
    {"doo_v1_", Chars::hexLower, 64, 64},
    {"dor_v1_", Chars::hexLower, 64, 64},
    // Slack's bot, user, app and refresh tokens.
    {"xoxb-", Chars::alnumDash, 20, kLong},
    {"xoxp-", Chars::alnumDash, 20, kLong},
    {"xoxa-", Chars::alnumDash, 20, kLong},
    {"xoxe-", Chars::alnumDash, 20, kLong},
    {"xoxr-", Chars::alnumDash, 20, kLong},
    {"xoxs-", Chars::alnumDash, 20, kLong},
    {"xapp-", Chars::alnumDash, 20, kLong},
    // Package registries: npm, PyPI, Docker Hub.
    {"npm_", Chars::alnum, 36, 36},
    {"pypi-", Chars::urlSafe, 50, kLong},
    {"dckr_pat_", Chars::urlSafe, 20, kLong},
    // SendGrid (two parts joined by "."), Shopify, Linear.
    {"SG.", Chars::dotted, 66, 66},
    {"shpat_", Chars::hexLower, 32, 32},
    {"shpss_", Chars::hexLower, 32, 32},
    {"shpca_", Chars::hexLower, 32, 32},
    {"lin_api_", Chars::alnum, 32, kLong},
});

// The bytes a token can start with: a prefix's first, "e" of a JWT, a digit of a bot's number.
constexpr std::array<bool, 256> kTokenStarts = [] {
    std::array<bool, 256> starts{};
    for (const TokenFormat& f : kTokenFormats)
        starts[static_cast<unsigned char>(f.prefix[0])] = true;
    starts['e'] = true;
    for (char c = '0'; c <= '9'; ++c) starts[static_cast<unsigned char>(c)] = true;
    return starts;
}();

std::size_t runOf(std::string_view text, std::size_t from, Chars chars) {
    std::size_t end = from;
    while (end < text.size() && holds(chars, text[end])) ++end;
    return end - from;
}

// How long the token that starts at `at` is, or 0.
std::size_t tokenAt(std::string_view text, std::size_t at) {
    const std::string_view rest = text.substr(at);
    auto endsHere = [&](std::size_t length) {
        return at + length == text.size() || !isAsciiAlnum(text[at + length]);
    };
    for (const TokenFormat& f : kTokenFormats) {
        if (f.prefix[0] != rest[0] || !rest.starts_with(f.prefix)) continue;
        const std::size_t run = runOf(text, at + f.prefix.size(), f.chars);
        const std::size_t length = f.prefix.size() + run;
        if (run >= f.least && run <= f.most && endsHere(length)) return length;
    }
    // A JWT: base64url header (a JSON object: "eyJ"), payload and signature, joined by ".".
    if (rest.starts_with("eyJ")) {
        const std::size_t header = runOf(text, at + 3, Chars::urlSafe);
        std::size_t end = at + 3 + header;
        if (header >= 10 && end < text.size() && text[end] == '.') {
            const std::size_t payload = runOf(text, end + 1, Chars::urlSafe);
            end += 1 + payload;
            if (payload >= 2 && end < text.size() && text[end] == '.') {
                end += 1 + runOf(text, end + 1, Chars::urlSafe);
                if (endsHere(end - at)) return end - at;
            }
        }
    }
    // A Telegram bot token: the bot's number, ":" and 35 characters.
    if (isDigit(rest[0])) {
        std::size_t number = 0;
        while (number < rest.size() && isDigit(rest[number])) ++number;
        if (number >= 8 && number <= 10 && at + number < text.size() && text[at + number] == ':') {
            const std::size_t secret = runOf(text, at + number + 1, Chars::urlSafe);
            if (secret == 35 && endsHere(number + 1 + secret)) return number + 1 + secret;
        }
    }
    return 0;
}

}  // namespace

bool equalsIgnoringAsciiCase(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && startsWithIgnoringAsciiCase(text, lower);
}

bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view lower) {
    if (text.size() < lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i)
        if (lowerAscii(text[i]) != lower[i]) return false;
    return true;
}

bool isSecretName(std::string_view name) {
    if (name.empty() || isOneOf(name, kNotSecret)) return false;
    return isOneOf(name, kWholeNames) || isSecretNameWords(name);
}

bool isSecretKeyName(std::string_view name) {
    return equalsIgnoringAsciiCase(name, "auth") || isSecretName(name);
}

void maskClientOptions(std::vector<std::string>& words) {
    // A cloud secret key in the word after its access key id, found before any option hides
    // the id.
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (endsWithAccessKeyId(words[i]) && isAccessKeySecret(words[i + 1]))
            words[++i] = std::string(kHidden);
    enum class State { start, wrapped, client, other };
    State state = State::start;
    std::string_view program;
    bool afterOption = false;  // the word before was an option of a wrapper
    for (std::size_t i = 0; i < words.size();) {
        const std::string_view word = words[i];
        if (isShellSeparator(word)) {
            state = State::start;
            ++i;
            continue;
        }
        // Any program's one-dash password option. A separator is no value.
        if (word.size() > 5 && word[0] == '-' && word[1] != '-' &&
            isOneOf(word, kPasswordOptions) && i + 1 < words.size() && !words[i + 1].empty() &&
            words[i + 1][0] != '-' && !isShellSeparator(words[i + 1])) {
            words[i + 1] = std::string(kHidden);
            i += 2;
            continue;
        }
        const bool ends = word.ends_with(';');
        if (state == State::client && program == "sshpass" && !word.starts_with("-")) {
            // sshpass runs its command after its options: that command is a program of its
            // own, where "-p" is whatever it means there.
            state = State::start;
        }
        std::size_t next = i + 1;
        if (state == State::start || state == State::wrapped) {
            const std::string_view base = lastPathComponent(word);
            if (isClient(base)) {
                state = State::client;
                program = base;
            } else if (isWrapper(base)) {
                state = State::wrapped;
                afterOption = false;
            } else if (state == State::wrapped && (word.starts_with("-") || isAssignment(word) ||
                                                   isNumber(word) || afterOption)) {
                afterOption = word.starts_with("-") && word.size() == 2;
            } else {
                state = State::other;
            }
        } else if (state == State::client) {
            next = applyClientOption(words, i, program);
            // sshpass's own options take values that are no command; a word that is an option
            // itself is read as one, so a password option there still hides its value.
            if (program == "sshpass" && next == i + 1 &&
                (word == "-f" || word == "-d" || word == "-P") && i + 1 < words.size() &&
                !words[i + 1].starts_with("-"))
                next = i + 2;
        }
        if (ends) state = State::start;
        i = next;
    }
}

std::string maskClientOptionsInText(std::string_view text) {
    std::vector<std::string> words;
    std::vector<std::string_view> gaps;  // the blanks before each word, then the trailing ones
    std::size_t i = 0;
    while (true) {
        const std::size_t from = i;
        while (i < text.size() && isBlank(text[i])) ++i;
        gaps.push_back(text.substr(from, i - from));
        if (i == text.size()) break;
        const std::size_t start = i;
        while (i < text.size() && !isBlank(text[i])) ++i;
        words.emplace_back(text.substr(start, i - start));
    }
    const std::vector<std::string> before = words;
    maskClientOptions(words);
    if (words == before) return std::string(text);
    std::string out;
    for (std::size_t w = 0; w < words.size(); ++w) {
        out += gaps[w];
        out += words[w];
    }
    out += gaps.back();
    return out;
}

namespace {

bool isHeaderChar(char c) {
    return isAsciiAlnum(c) || c == '-' || c == '_';
}

bool isKeyHeader(std::string_view name) {
    constexpr std::array<std::string_view, 9> kNames = {
        "x-api-key",    "api-key",       "apikey",
        "x-apikey",     "cookie",        "set-cookie",
        "x-auth-token", "private-token", "ocp-apim-subscription-key"};
    if (isOneOf(name, kNames)) return true;
    auto endsWith = [&](std::string_view lower) {
        return name.size() > lower.size() &&
               equalsIgnoringAsciiCase(name.substr(name.size() - lower.size()), lower);
    };
    return endsWith("-api-key") || (startsWithIgnoringAsciiCase(name, "x-") && endsWith("-token"));
}

}  // namespace

std::string maskKeyHeaders(std::string_view text) {
    for (std::size_t colon = text.find(':'); colon != npos; colon = text.find(':', colon + 1)) {
        std::size_t end = colon;
        if (end > 0 && isQuote(text[end - 1])) --end;
        std::size_t start = end;
        while (start > 0 && isHeaderChar(text[start - 1])) --start;
        if (start == end) continue;
        if (start > 0) {
            const char before = text[start - 1];
            if (!isBlank(before) && !isQuote(before) && before != '=' && before != '{' &&
                before != ',' && before != '[' && before != '(')
                continue;
        }
        std::string_view name = text.substr(start, end - start);
        if (name.starts_with("--")) continue;       // a long flag ("--api-key:V") is no header
        const bool glued = name.starts_with("-H");  // curl's "-HName: value"
        while (!name.empty() && name[0] == '-') name.remove_prefix(1);
        if (!isKeyHeader(name) && !(glued && isKeyHeader(name.substr(1)))) continue;
        std::size_t value = colon + 1;
        while (value < text.size() && isBlank(text[value])) ++value;
        if (value < text.size() && isQuote(text[value])) ++value;
        if (value == text.size()) continue;
        return std::string(text.substr(0, value)) + std::string(kHidden);
    }
    return std::string(text);
}

std::string maskQueryParameters(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    std::size_t scheme = text.find("://");
    while (scheme != npos) {
        std::size_t end = scheme + 3;
        while (end < text.size() && !isBlank(text[end]) && !isQuote(text[end])) ++end;
        std::size_t i = text.find_first_of("?#", scheme + 3);
        if (i != npos && i < end) {
            ++i;
            while (i < end) {
                std::size_t stop = i;
                while (stop < end && text[stop] != '&' && text[stop] != '#') ++stop;
                const std::string_view parameter = text.substr(i, stop - i);
                const std::size_t equals = parameter.find('=');
                if (equals != npos && equals > 0 && equals + 1 < parameter.size() &&
                    isSecretQueryName(parameter.substr(0, equals))) {
                    out.append(text.substr(copied, i + equals + 1 - copied));
                    out.append(kHidden);
                    copied = stop;
                }
                i = stop + 1;
            }
        }
        scheme = end >= text.size() ? npos : text.find("://", end);
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

bool isTokenUser(std::string_view user) {
    if (user.size() < 8) return false;
    if (maskTokens(user) == kHidden) return true;
    if (user.size() < 20) return false;
    bool upper = false, lower = false, digit = false, hex = true;
    std::array<unsigned, 128> counts{};
    for (char c : user) {
        if (!isAsciiAlnum(c) && c != '_') return false;
        upper = upper || isUpperAscii(c);
        lower = lower || isLowerAscii(c);
        digit = digit || isDigit(c);
        hex = hex && (isDigit(c) || (c >= 'a' && c <= 'f'));
        ++counts[static_cast<unsigned char>(c)];
    }
    if (!digit || !(upper || lower)) return false;
    double entropy = 0;
    for (unsigned count : counts) {
        if (count == 0) continue;
        const double p = static_cast<double>(count) / static_cast<double>(user.size());
        entropy -= p * std::log2(p);
    }
    // A hash-like hex string, a random mix of both cases and digits, or a long random one.
    if (hex) return user.size() >= 32 && entropy >= 3.3;
    if (upper && lower) return entropy >= 3.5;
    return user.size() >= 40 && entropy >= 4.0;
}

namespace {

bool isKeyChar(char c) {
    return isAsciiAlnum(c) || c == '_' || c == '-' || c == '.';
}

}  // namespace

std::string maskStructuredValues(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    // How deep inside "{" and "[" the text is at `scanned`: a value in a flow ends at "," or
    // a closing bracket, a block one at the end of its line.
    std::size_t scanned = 0;
    long depth = 0;
    for (std::size_t colon = text.find(':'); colon != npos; colon = text.find(':', colon + 1)) {
        if (colon < copied) continue;
        for (; scanned < colon; ++scanned) {
            const char c = text[scanned];
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && depth > 0) --depth;
        }
        std::string_view key;
        std::size_t k = colon;
        while (k > copied && (text[k - 1] == ' ' || text[k - 1] == '\t')) --k;
        if (k > copied + 1 && isQuote(text[k - 1])) {
            const char quote = text[k - 1];
            const std::size_t open = text.rfind(quote, k - 2);
            if (open == npos || open < copied) continue;
            key = text.substr(open + 1, k - 2 - open);
        } else {
            std::size_t start = colon;
            while (start > copied && isKeyChar(text[start - 1])) --start;
            if (start == colon || text[start] == '-') continue;
            if (start > 0) {
                const char before = text[start - 1];
                if (!isBlank(before) && before != '{' && before != ',' && before != '[') continue;
            }
            // YAML wants a blank after a key's colon; "host:port" and "http://" have none.
            if (colon + 1 >= text.size() || (text[colon + 1] != ' ' && text[colon + 1] != '\t'))
                continue;
            key = text.substr(start, colon - start);
        }
        if (!isSecretKeyName(key)) continue;
        std::size_t value = colon + 1;
        while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
        if (value == text.size() || text[value] == '{' || text[value] == '[') continue;
        if (isQuote(text[value])) {
            const char quote = text[value];
            std::size_t end = value + 1;
            while (end < text.size() && text[end] != quote) end += text[end] == '\\' ? 2 : 1;
            end = std::min(end, text.size());
            if (end == value + 1) continue;
            out.append(text.substr(copied, value + 1 - copied));
            out.append(kHidden);
            copied = end;
            continue;
        }
        std::size_t end = value;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r' &&
               !(depth > 0 && (text[end] == ',' || text[end] == '}' || text[end] == ']')))
            ++end;
        if (end == value) continue;
        out.append(text.substr(copied, value - copied));
        out.append(kHidden);
        copied = end;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

std::string maskTokens(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!kTokenStarts[static_cast<unsigned char>(text[at])]) continue;
        if (at > 0 && isAsciiAlnum(text[at - 1])) continue;
        const std::size_t length = tokenAt(text, at);
        if (length == 0) continue;
        out.append(text.substr(copied, at - copied));
        out.append(kHidden);
        copied = at + length;
        // An access key id's secret beside it, after blanks or one of ":", ",", "=".
        if (isAccessKeyId(text.substr(at, length))) {
            std::size_t next = copied;
            while (next < text.size() && (isBlank(text[next]) || text[next] == ':' ||
                                          text[next] == ',' || text[next] == '='))
                ++next;
            std::size_t end = next;
            while (end < text.size() &&
                   (isAsciiAlnum(text[end]) || text[end] == '/' || text[end] == '+'))
                ++end;
            if (isAccessKeySecret(text.substr(next, end - next))) {
                out.append(text.substr(copied, next - copied));
                out.append(kHidden);
                copied = end;
            }
        }
        at = copied - 1;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

}  // namespace SecretMasking::forms
