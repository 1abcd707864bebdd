#include "exporter/web_config.h"

#include <openssl/ssl.h>
#include <yaml.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace exporter {

namespace {

// A loaded document, freed with its parser.
class Document {
  public:
    explicit Document(std::string_view text) {
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
        loaded_ = yaml_parser_load(&parser_, &doc_) == 1;
    }
    ~Document() {
        if (loaded_) yaml_document_delete(&doc_);
        yaml_parser_delete(&parser_);
    }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // What the parser could not read, or nothing.
    std::optional<std::string> problem() const {
        if (loaded_) return std::nullopt;
        std::string where = "line " + std::to_string(parser_.problem_mark.line + 1) + ": ";
        return where + (parser_.problem ? parser_.problem : "not YAML");
    }
    // A second document after the first, which the format does not have.
    bool hasMore() {
        yaml_document_t next;
        if (yaml_parser_load(&parser_, &next) != 1) return true;
        const bool more = yaml_document_get_root_node(&next) != nullptr;
        yaml_document_delete(&next);
        return more;
    }
    yaml_node_t* root() { return yaml_document_get_root_node(&doc_); }
    yaml_node_t* node(int id) { return yaml_document_get_node(&doc_, id); }

  private:
    yaml_parser_t parser_{};
    yaml_document_t doc_{};
    bool loaded_ = false;
};

std::string at(const yaml_node_t* node) {
    return "line " + std::to_string(node->start_mark.line + 1) + ": ";
}

// A name or value from the file as an error shows it: one line, control characters escaped.
std::string shown(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool isNull(const yaml_node_t* node) {
    if (node->type != YAML_SCALAR_NODE) return false;
    if (node->data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
    const std::string_view v(reinterpret_cast<const char*>(node->data.scalar.value),
                             node->data.scalar.length);
    return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL";
}

std::string text(const yaml_node_t* node) {
    return std::string(reinterpret_cast<const char*>(node->data.scalar.value),
                       node->data.scalar.length);
}

// The pairs of a mapping as (key text, key node, value node); an error for a key that is no
// string or comes twice.
struct Entry {
    std::string key;
    yaml_node_t* keyNode;
    yaml_node_t* value;
};

std::variant<std::vector<Entry>, std::string> entries(Document& doc, yaml_node_t* mapping,
                                                      const std::string& what) {
    if (mapping->type != YAML_MAPPING_NODE) return at(mapping) + what + " must be a mapping";
    std::vector<Entry> out;
    std::set<std::string> seen;
    for (auto* pair = mapping->data.mapping.pairs.start; pair < mapping->data.mapping.pairs.top;
         ++pair) {
        yaml_node_t* key = doc.node(pair->key);
        yaml_node_t* value = doc.node(pair->value);
        if (!key || !value) return at(mapping) + "a broken entry in " + what;
        if (key->type != YAML_SCALAR_NODE) return at(key) + "a key in " + what + " is no name";
        std::string name = text(key);
        if (!seen.insert(name).second)
            return at(key) + "\"" + shown(name) + "\" appears twice in " + what;
        out.push_back({std::move(name), key, value});
    }
    return out;
}

// A string value into `out`, null as empty; else what is wrong.
std::optional<std::string> stringValue(const Entry& e, std::string& out) {
    out.clear();
    if (isNull(e.value)) return std::nullopt;
    if (e.value->type != YAML_SCALAR_NODE) return at(e.value) + e.key + " must be a string";
    out = text(e.value);
    return std::nullopt;
}

std::optional<int> tlsVersion(const std::string& name) {
    if (name == "TLS10") return TLS1_VERSION;
    if (name == "TLS11") return TLS1_1_VERSION;
    if (name == "TLS12") return TLS1_2_VERSION;
    if (name == "TLS13") return TLS1_3_VERSION;
    return std::nullopt;
}

std::optional<ClientAuth> clientAuth(const std::string& name) {
    if (name.empty() || name == "NoClientCert") return ClientAuth::none;
    if (name == "RequestClientCert") return ClientAuth::request;
    if (name == "RequireAnyClientCert" || name == "RequireClientCert")
        return ClientAuth::requireAny;
    if (name == "VerifyClientCertIfGiven") return ClientAuth::verifyIfGiven;
    if (name == "RequireAndVerifyClientCert") return ClientAuth::requireAndVerify;
    return std::nullopt;
}

std::filesystem::path under(const std::filesystem::path& base, const std::string& path) {
    if (path.empty()) return {};
    const std::filesystem::path p(path);
    return p.is_absolute() ? p : base / p;
}

std::optional<std::string> readTls(Document& doc, yaml_node_t* node,
                                   const std::filesystem::path& base, TlsSettings& tls) {
    auto parsed = entries(doc, node, "tls_server_config");
    if (auto* error = std::get_if<std::string>(&parsed)) return *error;
    std::string authName;
    for (const Entry& e : std::get<std::vector<Entry>>(parsed)) {
        static const std::set<std::string> kKeys{"cert_file",      "key_file",
                                                 "client_ca_file", "client_auth_type",
                                                 "min_version",    "max_version"};
        if (!kKeys.count(e.key))
            return at(e.keyNode) + "unknown key \"" + shown(e.key) + "\" in tls_server_config";
        std::string v;
        if (auto error = stringValue(e, v)) return error;
        if (e.key == "cert_file") {
            tls.certFile = under(base, v);
        } else if (e.key == "key_file") {
            tls.keyFile = under(base, v);
        } else if (e.key == "client_ca_file") {
            tls.clientCaFile = under(base, v);
        } else if (e.key == "client_auth_type") {
            auto mode = clientAuth(v);
            if (!mode)
                return at(e.value) + "client_auth_type \"" + shown(v) +
                       "\" is none of NoClientCert, RequestClientCert, RequireAnyClientCert, "
                       "VerifyClientCertIfGiven, RequireAndVerifyClientCert";
            tls.clientAuth = *mode;
            authName = v;
        } else {
            auto version = tlsVersion(v);
            if (!v.empty() && !version)
                return at(e.value) + e.key + " \"" + shown(v) +
                       "\" is none of TLS10, TLS11, TLS12, TLS13";
            (e.key == "min_version" ? tls.minVersion : tls.maxVersion) = version.value_or(0);
        }
    }
    if (tls.certFile.empty() || tls.keyFile.empty())
        return at(node) + "tls_server_config needs both cert_file and key_file";
    if (tls.minVersion && tls.maxVersion && tls.minVersion > tls.maxVersion)
        return at(node) + "min_version is newer than max_version";
    if (!tls.clientCaFile.empty() && tls.clientAuth == ClientAuth::none)
        return at(node) + "client_ca_file is set, but client_auth_type asks for no certificate";
    if (tls.clientCaFile.empty() && (tls.clientAuth == ClientAuth::verifyIfGiven ||
                                     tls.clientAuth == ClientAuth::requireAndVerify))
        return at(node) + "client_auth_type " + authName + " needs client_ca_file";
    return std::nullopt;
}

bool isBcrypt(const std::string& hash) {
    // $2a$, $2b$ or $2y$, a two-digit cost, 53 characters of salt and hash.
    if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$')
        return false;
    if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
    if (hash[4] < '0' || hash[4] > '3' || hash[5] < '0' || hash[5] > '9') return false;
    for (std::size_t i = 7; i < hash.size(); ++i) {
        const char c = hash[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '/'))
            return false;
    }
    return true;
}

std::optional<std::string> readUsers(Document& doc, yaml_node_t* node, WebConfig& config) {
    if (isNull(node)) return std::nullopt;
    auto parsed = entries(doc, node, "basic_auth_users");
    if (auto* error = std::get_if<std::string>(&parsed)) return *error;
    for (const Entry& e : std::get<std::vector<Entry>>(parsed)) {
        if (e.key.empty() || e.key.find(':') != std::string::npos)
            return at(e.keyNode) + "a user name must be non-empty and hold no \":\"";
        if (e.value->type != YAML_SCALAR_NODE || !isBcrypt(text(e.value)))
            return at(e.value) + "the password of \"" + shown(e.key) + "\" is not a bcrypt hash";
        config.users.emplace_back(e.key, text(e.value));
    }
    return std::nullopt;
}

}  // namespace

std::variant<WebConfig, std::string> parseWebConfig(std::string_view text,
                                                    const std::filesystem::path& baseDir) {
    Document doc(text);
    if (auto problem = doc.problem()) return *problem;
    WebConfig config;
    yaml_node_t* root = doc.root();
    if (!root || isNull(root)) return config;  // an empty file: plain HTTP, no users
    if (doc.hasMore()) return std::string("more than one document");
    auto parsed = entries(doc, root, "the file");
    if (auto* error = std::get_if<std::string>(&parsed)) return *error;
    for (const Entry& e : std::get<std::vector<Entry>>(parsed)) {
        std::optional<std::string> error;
        if (e.key == "tls_server_config") {
            if (isNull(e.value)) continue;
            config.tls.emplace();
            error = readTls(doc, e.value, baseDir, *config.tls);
        } else if (e.key == "basic_auth_users") {
            error = readUsers(doc, e.value, config);
        } else {
            error = at(e.keyNode) + "unknown key \"" + shown(e.key) + "\"";
        }
        if (error) return *error;
    }
    return config;
}

std::variant<WebConfig, std::string> loadWebConfig(const std::filesystem::path& path) {
    const std::string name = "--web.config.file " + path.string() + ": ";
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    if (!in || std::filesystem::is_directory(path, ec))
        return name + (std::filesystem::exists(path, ec) ? "cannot be read" : "no such file");
    // A configuration is a few lines; a file far larger is not one.
    constexpr std::size_t kMaxBytes = 1 << 20;
    std::string text(kMaxBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxBytes) return name + "larger than 1 MiB";
    auto parsed = parseWebConfig(text, path.parent_path());
    if (auto* error = std::get_if<std::string>(&parsed)) return name + *error;
    return parsed;
}

}  // namespace exporter
