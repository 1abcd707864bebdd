// Classification, naming and masking of an argument vector: the input split on NUL, named as
// the scanner names a process, by the first argument's last path component. Then the same
// vector, and the same words as one process title, with secrets of every form planted among
// them: nothing of a planted value reaches a name, a product, the masked line or any title,
// tooltip or strip label of the menu made from the row.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collection/sample.h"
#include "fuzz_check.h"
#include "masking/secret_masking.h"
#include "menu/menu_composition.h"
#include "platform/text.h"
#include "scanner/friendly_naming.h"
#include "scanner/role_classification.h"
#include "scanner/scan_pipeline.h"
#include "support/plain_role_rules.h"

namespace {

// A plain secret flag, spelled out apart from the masker: "--", then words of ASCII letters and
// digits joined by single "-", "_" or ".", the last of them a secret word, then nothing, or "="
// and a value.
enum class Plain { none, bare, withValue };

Plain plainSecretFlag(std::string_view arg) {
    if (!arg.starts_with("--")) return Plain::none;
    std::string_view name = arg.substr(2);
    Plain kind = Plain::bare;
    if (const std::size_t equals = name.find_first_of("=:"); equals != std::string_view::npos) {
        if (equals + 1 == name.size()) return Plain::none;
        name = name.substr(0, equals);
        kind = Plain::withValue;
    }
    std::string before, last;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        const char c = i < name.size() ? name[i] : '-';
        if (c == '-' || c == '_' || c == '.') {
            if (last.empty()) return Plain::none;
            if (i == name.size()) break;
            before = last;
            last.clear();
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            last += c;
        } else if (c >= 'A' && c <= 'Z') {
            last += static_cast<char>(c - 'A' + 'a');
        } else {
            return Plain::none;
        }
    }
    for (const char* word :
         {"apikey", "token", "password", "secret", "auth", "key", "pass", "passwd", "passphrase",
          "credential", "credentials", "cookie", "sessionid"})
        if (last == word) return kind;
    if (last == "id" && before == "session") return kind;
    return Plain::none;
}

// Masking can only change a text that holds "-", "_", ".", "=" or ":", or a cloud access key
// id: every secret form has one.
bool holdsNoMarkOfASecret(std::string_view text) {
    return text.find_first_of("-_.=:") == std::string_view::npos &&
           text.find("AKIA") == std::string_view::npos &&
           text.find("ASIA") == std::string_view::npos;
}

// Secret forms with a planted value, each as the arguments that carry it. The planted value
// is made of the marker's capitals and digits, which every token format allows.
std::vector<std::string> plantedForm(unsigned choice, const std::string& v) {
    auto padded = [&](std::size_t length, std::string_view filler = "Xq7") {
        std::string out = v;
        while (out.size() < length) out += filler;
        return out.substr(0, std::max(length, v.size()));
    };
    switch (choice % 30) {
        case 0:
            return {"--token", v};
        case 1:
            return {"--db-pass=" + v};
        case 2:
            return {"--api-key:" + v};
        case 3:
            return {"HF_TOKEN=" + v};
        case 4:
            return {"PGPASSWORD=" + v};
        case 5:
            return {"GITHUB_PAT=" + v};
        case 6:
            return {"-H", "X-Api-Key: " + v};
        case 7:
            return {"-H", "Authorization: Bearer " + v};
        case 8:
            return {"Cookie: sid=" + v};
        case 9:
            return {"https://u:" + v + "@h/p"};
        case 10:
            return {"https://h/p?access_token=" + v + "&page=2"};
        case 11:
            return {"https://ghp_" + padded(36) + "@github.com/o/r"};
        case 12:
            return {"{\"api_key\": \"" + v + "\"}"};
        case 13:
            return {"password: " + v};
        case 14:
            return {"ghp_" + padded(36)};
        case 15:
            return {"sk-ant-api03-" + padded(40)};
        case 16:
            return {"hf_" + padded(34)};
        case 17:
            return {"AKIA" + padded(16, "X7").substr(0, 16), "wJalrXUtnFEMI/K7MDENG+" + padded(18)};
        case 18:
            return {"eyJhbGciOiJIUzI1NiJ9.eyJ" + padded(20) + ".sig"};
        case 19:
            return {"123456789:" + padded(35).substr(0, 35)};
        case 20:
            return {";", "mysql", "-p" + v};
        case 21:
            return {";", "sshpass", "-p", v};
        case 22:
            return {";", "curl", "-u", "user:" + v};
        case 23:
            return {";", "redis-cli", "-a", v};
        case 24:
            return {"-password", v};
        case 25:
            return {";", "smbclient", "-U", "me%" + v};
        case 26:
            return {"--session-id", v};
        case 27:
            return {"https://h/o?X-Amz-Signature=" + v};
        case 28:
            return {"x_api_key: " + v};
        default:
            return {"{password: " + v + "}"};
    }
}

// Every text a menu made from the row shows: titles, tooltips and the strip's labels.
void collectShown(const std::vector<platform::MenuItem>& items, std::vector<std::string>& out) {
    for (const auto& item : items) {
        out.push_back(item.title);
        if (item.toolTip) out.push_back(*item.toolTip);
        if (item.submenu) collectShown(item.submenu->items(), out);
    }
}

std::vector<std::string> shownTexts(const OrvexProcess& row) {
    collection::Readings readings;
    readings.processes = {row};
    readings.memory = MemorySnapshot{.usedGB = 12.0, .totalGB = 16.0, .freeGB = 4.0};
    const auto sample = collection::makeSample(std::move(readings));
    const auto composition = MenuComposition::compose(*sample, false);
    std::vector<std::string> out = {row.displayName, row.product, row.commandLine,
                                    MenuComposition::statusToolTip(*sample, 5.0)};
    collectShown(composition.items, out);
    if (composition.pressureView)
        for (const auto& segment : composition.pressureView->segments) out.push_back(segment.label);
    return out;
}

// Plants a secret of the chosen forms among the arguments, then checks both doors: the vector,
// and its words as one title.
void checkPlantedSecrets(const std::vector<std::string>& argv, std::string_view bytes) {
    constexpr std::string_view kPlant = "QZMK";
    if (bytes.find(kPlant) != std::string_view::npos) return;
    uint32_t hash = 2166136261u;
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    // Each form goes whole before one of the arguments, or after the last.
    std::vector<std::vector<std::string>> before(argv.size() + 1);
    const unsigned plants = 1 + hash % 3;
    for (unsigned p = 0; p < plants; ++p) {
        hash = hash * 1103515245u + 12345u;
        const std::string value = std::string(kPlant) + std::to_string(p) + "Q";
        const std::vector<std::string> form = plantedForm(hash >> 8, value);
        auto& slot = before[(hash >> 3) % before.size()];
        slot.insert(slot.end(), form.begin(), form.end());
    }
    std::vector<std::string> planted;
    for (std::size_t i = 0; i <= argv.size(); ++i) {
        planted.insert(planted.end(), before[i].begin(), before[i].end());
        if (i < argv.size()) planted.push_back(argv[i]);
    }
    const std::vector<std::string> title = {platform::text::join(planted, " ")};
    for (const std::vector<std::string>* line : {&std::as_const(planted), &title}) {
        for (auto rules : {ProcessScanner::RuleSet::core, ProcessScanner::RuleSet::extended}) {
            const auto shown = ProcessScanner::showArguments(*line, "worker", rules);
            OrvexProcess row;
            row.pid = 42;
            row.displayName = shown.displayName;
            row.product = shown.product;
            row.commandLine = shown.commandLine;
            row.memMB = 4096.0;
            row.labRole = ProcessScanner::classifyLabRole("worker", *line,
                                                          platform::text::join(*line, " "), rules);
            row.ownerName = "me";
            for (const std::string& text : shownTexts(row)) {
                if (text.find(kPlant) == std::string::npos) continue;
                std::fprintf(stderr, "planted secret shown: [%s] from [%s]\n", text.c_str(),
                             platform::text::join(*line, "|").c_str());
                FUZZ_CHECK(text.find(kPlant) == std::string::npos);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace text = platform::text;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Empty pieces are runs of NUL, never arguments; invalid UTF-8 is kept on purpose.
    std::vector<std::string> argv;
    for (size_t pos = 0; pos < bytes.size();) {
        size_t end = bytes.find('\0', pos);
        if (end == std::string_view::npos) end = bytes.size();
        if (end > pos) argv.emplace_back(bytes.substr(pos, end - pos));
        pos = end + 1;
    }
    const std::string name =
        argv.empty() ? std::string("worker") : text::lastPathComponent(argv[0]);
    const std::string commandLine = text::join(argv, " ");
    bool utf8 = true;
    for (const auto& arg : argv) utf8 = utf8 && text::isValidUtf8(arg);

    for (auto rules : {ProcessScanner::RuleSet::core, ProcessScanner::RuleSet::extended}) {
        const LabRole role = ProcessScanner::classifyLabRole(name, argv, commandLine, rules);
        // The one-pass classification and the keyword-by-keyword rules agree on every input.
        FUZZ_CHECK(role == plain_rules::classifyLabRole(name, argv, commandLine, rules));
        FUZZ_CHECK(role == LabRole::inference || role == LabRole::training ||
                   role == LabRole::agent || role == LabRole::none);

        const auto [display, product] = ProcessScanner::friendlyName(argv, name, rules);
        FUZZ_CHECK(!display.empty());
        FUZZ_CHECK(!product.empty());
        if (utf8) {
            FUZZ_CHECK(text::isValidUtf8(display));
            FUZZ_CHECK(text::isValidUtf8(product));
        }
    }

    const std::string masked = SecretMasking::maskText(commandLine);
    if (utf8) FUZZ_CHECK(text::isValidUtf8(masked));
    if (holdsNoMarkOfASecret(commandLine)) FUZZ_CHECK(masked == commandLine);

    const std::string maskedArguments = SecretMasking::maskArguments(argv);
    if (utf8) FUZZ_CHECK(text::isValidUtf8(maskedArguments));
    if (holdsNoMarkOfASecret(commandLine)) FUZZ_CHECK(maskedArguments == commandLine);

    // The grammar spelled out for ASCII names agrees with the pattern, and with the plain
    // reading above.
    for (const auto& arg : argv) {
        if (!arg.starts_with("--")) continue;
        const std::string_view name = std::string_view(arg).substr(2, arg.find('=', 2) - 2);
        if (!text::isAscii(name)) continue;
        const auto byPattern = SecretMasking::detail::isSecretFlagNameByPattern(name);
        const auto byHand = SecretMasking::detail::isSecretFlagName(name);
        FUZZ_CHECK(byHand.has_value());
        if (byPattern) FUZZ_CHECK(*byHand == *byPattern);
        FUZZ_CHECK(*byHand == (plainSecretFlag("--" + std::string(name)) == Plain::bare));
    }

    // The hand search of ASCII text finds what the pattern finds.
    if (text::isAscii(commandLine)) {
        if (const auto byPattern = SecretMasking::detail::maskFlagValuesByPattern(commandLine))
            FUZZ_CHECK(SecretMasking::detail::maskFlagValues(commandLine) == *byPattern);
    }

    // No argument after a secret flag reaches the masked line, and nothing of a secret flag's
    // "=value". Each such argument gets a marker the input does not hold, planted so that the
    // argument stays a flag when it was one (a hidden flag hides the argument after it too);
    // the masked line must not hold any marker.
    constexpr std::string_view kMarker = "QzMk";
    if (bytes.find(kMarker) == std::string_view::npos) {
        std::vector<std::string> planted = argv;
        int markers = 0;
        auto marker = [&] { return std::string(kMarker) + std::to_string(markers++) + "Q"; };
        for (std::size_t i = 0; i < argv.size(); ++i) {
            const Plain own = plainSecretFlag(argv[i]);
            if (i > 0 && plainSecretFlag(argv[i - 1]) == Plain::bare) {
                planted[i] = own != Plain::none ? "--" + marker() + "-" + argv[i].substr(2)
                                                : marker() + argv[i];
            } else if (own == Plain::withValue) {
                const std::size_t value = argv[i].find_first_of("=:") + 1;
                planted[i] = argv[i].substr(0, value) + marker() + argv[i].substr(value);
            }
        }
        for (std::size_t i = 0; i < argv.size(); ++i)
            FUZZ_CHECK(plainSecretFlag(planted[i]) == plainSecretFlag(argv[i]));
        const std::string maskedPlanted = SecretMasking::maskArguments(planted);
        FUZZ_CHECK(maskedPlanted.find(kMarker) == std::string::npos);
    }

    checkPlantedSecrets(argv, bytes);
    return 0;
}
