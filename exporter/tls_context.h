// The server's TLS context, made once at start from the web configuration's TLS settings: its
// certificate chain and key, the protocol versions, and which client certificates it asks for
// and checks.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <variant>

#include "exporter/web_config.h"

namespace exporter {

class TlsContext {
  public:
    // The context, or one line saying which file could not be used and why.
    static std::variant<std::shared_ptr<TlsContext>, std::string> create(
        const TlsSettings& settings);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* get() const { return context_; }

  private:
    explicit TlsContext(SSL_CTX* context) : context_(context) {}
    SSL_CTX* context_;
};

}  // namespace exporter
