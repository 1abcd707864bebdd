// The web configuration file: whatever it holds, the answer is a configuration that keeps the
// promises the server relies on, or one line saying what is wrong.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "exporter/web_config.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = exporter::parseWebConfig(text, "/etc/orvex");
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        FUZZ_CHECK(!error->empty());
        FUZZ_CHECK(error->find('\n') == std::string::npos);
        FUZZ_CHECK(error->find('\r') == std::string::npos);
        return 0;
    }
    const auto& config = std::get<exporter::WebConfig>(parsed);
    if (config.tls) {
        FUZZ_CHECK(!config.tls->certFile.empty() && !config.tls->keyFile.empty());
        FUZZ_CHECK(config.tls->certFile.is_absolute() && config.tls->keyFile.is_absolute());
        // Checking client certificates needs an authority to check them against.
        if (config.tls->clientAuth == exporter::ClientAuth::verifyIfGiven ||
            config.tls->clientAuth == exporter::ClientAuth::requireAndVerify)
            FUZZ_CHECK(!config.tls->clientCaFile.empty());
    }
    for (const auto& [name, hash] : config.users) {
        FUZZ_CHECK(!name.empty() && name.find(':') == std::string::npos);
        FUZZ_CHECK(hash.size() == 60 && hash.rfind("$2", 0) == 0);
    }
    return 0;
}
