// Certificates and keys made at test time with the openssl command, in a scratch folder: an
// authority, a server certificate for 127.0.0.1 and localhost signed by it, a client
// certificate signed by it, and a client certificate from an authority nobody trusts. No key
// is ever kept in the repository. Also a bcrypt hash of a password chosen at random.
#pragma once

#include <crypt.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "support/scratch_dir.h"

namespace testing_support {

class TestCertificates {
  public:
    TestCertificates() : scratch_("orvex-tls") {
        const std::string d = scratch_.str();
        scratch_.write("server.ext",
                       "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                       "extendedKeyUsage=serverAuth\n");
        scratch_.write("client.ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n");
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string cmd =
            "cd '" + d + "' && { " +
            // The authorities.
            "openssl req -x509" + key +
            " -keyout ca.key -out ca.crt -days 2 -subj /CN=orvex-ca"
            " && openssl req -x509" +
            key + " -keyout other-ca.key -out other-ca.crt -days 2 -subj /CN=stranger-ca" +
            // The server's and the clients' certificates.
            " && openssl req" + key + " -keyout server.key -out server.csr -subj /CN=localhost" +
            " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -set_serial 2"
            " -days 2 -extfile server.ext -out server.crt" +
            " && openssl req" + key + " -keyout client.key -out client.csr -subj /CN=scraper" +
            " && openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -set_serial 3"
            " -days 2 -extfile client.ext -out client.crt" +
            " && openssl req" + key + " -keyout stranger.key -out stranger.csr -subj /CN=stranger" +
            " && openssl x509 -req -in stranger.csr -CA other-ca.crt -CAkey other-ca.key"
            " -set_serial 4 -days 2 -extfile client.ext -out stranger.crt; } >/dev/null 2>&1";
        ok_ = std::system(cmd.c_str()) == 0;

        std::random_device device;
        const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        for (int i = 0; i < 24; ++i) password_ += alphabet[device() % (sizeof alphabet - 1)];
        hash_ = bcrypt(password_);
    }

    bool valid() const { return ok_ && scratch_.valid() && !hash_.empty(); }
    std::string path(const std::string& name) const { return (scratch_.path() / name).string(); }
    const ScratchDir& dir() const { return scratch_; }
    const std::string& password() const { return password_; }
    const std::string& hash() const { return hash_; }

    // A bcrypt hash at the lowest cost, so tests stay quick.
    static std::string bcrypt(const std::string& password) {
        char salt[CRYPT_GENSALT_OUTPUT_SIZE];
        if (!crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt)) return {};
        auto data = std::make_unique<crypt_data>();
        std::memset(data.get(), 0, sizeof *data);
        const char* hash = crypt_r(password.c_str(), salt, data.get());
        return hash && hash[0] != '*' ? hash : std::string();
    }

  private:
    ScratchDir scratch_;
    bool ok_ = false;
    std::string password_;
    std::string hash_;
};

}  // namespace testing_support
