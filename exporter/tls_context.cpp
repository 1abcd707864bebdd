#include "exporter/tls_context.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace exporter {

namespace {

// OpenSSL's reason for the last failure, as one short phrase.
std::string reason() {
    const unsigned long code = ERR_peek_error();  // the first is the most telling
    ERR_clear_error();
    if (code == 0) return "unusable";
    const char* text = ERR_reason_error_string(code);
    return text ? text : "unusable";
}

// Why a file cannot be opened for reading, or nothing: OpenSSL's own word for that is vague.
std::optional<std::string> unreadable(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string(std::strerror(errno));
    ::close(fd);
    return std::nullopt;
}

// Asked for but not checked: the certificate is taken as it comes.
int acceptAny(int, X509_STORE_CTX*) {
    return 1;
}

}  // namespace

std::variant<std::shared_ptr<TlsContext>, std::string> TlsContext::create(
    const TlsSettings& settings) {
    ERR_clear_error();
    SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
    if (!raw) return "TLS: " + reason();
    std::shared_ptr<TlsContext> context(new TlsContext(raw));

    SSL_CTX_set_min_proto_version(raw, settings.minVersion ? settings.minVersion : TLS1_2_VERSION);
    if (settings.maxVersion) SSL_CTX_set_max_proto_version(raw, settings.maxVersion);
    // No renegotiation, no session tickets to keep: each connection carries one request.
    SSL_CTX_set_options(
        raw, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_mode(raw, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    for (const auto& [key, path] :
         {std::pair{"cert_file", settings.certFile}, std::pair{"key_file", settings.keyFile},
          std::pair{"client_ca_file", settings.clientCaFile}}) {
        if (path.empty()) continue;
        if (auto why = unreadable(path))
            return std::string(key) + " " + path.string() + ": " + *why;
    }
    if (SSL_CTX_use_certificate_chain_file(raw, settings.certFile.c_str()) != 1)
        return "cert_file " + settings.certFile.string() + ": " + reason();
    if (SSL_CTX_use_PrivateKey_file(raw, settings.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return "key_file " + settings.keyFile.string() + ": " + reason();
    if (SSL_CTX_check_private_key(raw) != 1)
        return "key_file " + settings.keyFile.string() + ": does not match cert_file";

    if (!settings.clientCaFile.empty()) {
        if (SSL_CTX_load_verify_locations(raw, settings.clientCaFile.c_str(), nullptr) != 1)
            return "client_ca_file " + settings.clientCaFile.string() + ": " + reason();
        // The names of the accepted authorities, sent with the request for a certificate.
        if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(settings.clientCaFile.c_str()))
            SSL_CTX_set_client_CA_list(raw, names);
    }
    switch (settings.clientAuth) {
        case ClientAuth::none:
            SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);
            break;
        case ClientAuth::request:
            SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, acceptAny);
            break;
        case ClientAuth::requireAny:
            SSL_CTX_set_verify(raw, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, acceptAny);
            break;
        case ClientAuth::verifyIfGiven:
            SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
            break;
        case ClientAuth::requireAndVerify:
            SSL_CTX_set_verify(raw, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
            break;
    }
    ERR_clear_error();
    return context;
}

TlsContext::~TlsContext() {
    SSL_CTX_free(context_);
}

}  // namespace exporter
