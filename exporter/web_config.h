// The exporter's web configuration file, in the format Prometheus exporters share: TLS for the
// server (its certificate and key, and optionally the client certificates it asks for) and
// users allowed in by HTTP basic authentication with bcrypt hashes. Anything the file holds
// that is not understood is an error, so a misspelt key never leaves the exporter open.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace exporter {

enum class ClientAuth {
    none,              // NoClientCert
    request,           // RequestClientCert: asked for, not checked
    requireAny,        // RequireAnyClientCert: one must come, not checked
    verifyIfGiven,     // VerifyClientCertIfGiven
    requireAndVerify,  // RequireAndVerifyClientCert
};

struct TlsSettings {
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
    std::filesystem::path clientCaFile;  // empty: none
    ClientAuth clientAuth = ClientAuth::none;
    int minVersion = 0;  // OpenSSL's protocol numbers; 0: the library's floor (TLS 1.2 here)
    int maxVersion = 0;  // 0: the newest
};

struct WebConfig {
    std::optional<TlsSettings> tls;
    std::vector<std::pair<std::string, std::string>> users;  // name, bcrypt hash
};

// Parses the text of a configuration file; relative paths are taken from `baseDir`, the file's
// folder. Answers the configuration or one line saying what is wrong and where.
std::variant<WebConfig, std::string> parseWebConfig(std::string_view text,
                                                    const std::filesystem::path& baseDir);

// Reads and parses the file at `path`; its errors name the file.
std::variant<WebConfig, std::string> loadWebConfig(const std::filesystem::path& path);

}  // namespace exporter
