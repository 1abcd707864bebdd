// The exporter's server with TLS and basic authentication, on loopback, against the HTTP
// library's own TLS client: who gets the page, who is refused, and what a check costs.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "collection/sample.h"
#include "exporter/basic_auth.h"
#include "exporter/metrics_server.h"
#include "exporter/tls_context.h"
#include "support/case_names.h"
#include "support/test_certificates.h"

namespace {

using namespace std::chrono_literals;
using exporter::BasicAuth;
using testing_support::TestCertificates;

std::string base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string basic(const std::string& user, const std::string& password) {
    return "Basic " + base64(user + ":" + password);
}

// ---- the checks on their own -------------------------------------------------------------

TEST(BasicAuthTest, RightPasswordsAreCheckedOnceAndRememberedWrongOnesNever) {
    const std::string hash = TestCertificates::bcrypt("correct horse");
    ASSERT_FALSE(hash.empty());
    BasicAuth auth({{"prometheus", hash}});
    const std::size_t atStart = auth.hashesComputed();

    EXPECT_EQ(auth.check(basic("prometheus", "correct horse")), BasicAuth::Verdict::allowed);
    EXPECT_EQ(auth.check(basic("prometheus", "correct horse")), BasicAuth::Verdict::allowed);
    EXPECT_EQ(auth.check("basic   " + base64("prometheus:correct horse")),
              BasicAuth::Verdict::allowed);
    EXPECT_EQ(auth.hashesComputed() - atStart, 1u) << "a remembered success is not checked again";

    struct Refused {
        std::string what;
        std::string header;
        bool checks;  // whether it costs a hash
    };
    const std::vector<Refused> refused = {
        {"no header", "", false},
        {"another scheme", "Bearer abc", false},
        {"not base64", "Basic !!!!", false},
        {"no colon", "Basic " + base64("prometheus"), false},
        {"a wrong password", basic("prometheus", "correct horsf"), true},
        {"the password with more after it", basic("prometheus", "correct horse "), true},
        {"an unknown user with the right password", basic("grafana", "correct horse"), true},
        {"an empty password", basic("prometheus", ""), true},
    };
    for (const auto& r : refused) {
        const std::size_t before = auth.hashesComputed();
        EXPECT_EQ(auth.check(r.header), BasicAuth::Verdict::refused) << r.what;
        EXPECT_EQ(auth.hashesComputed() - before, r.checks ? 1u : 0u) << r.what;
    }
    // A refusal is never remembered.
    const std::size_t before = auth.hashesComputed();
    auth.check(basic("prometheus", "correct horsf"));
    EXPECT_EQ(auth.hashesComputed() - before, 1u);
}

TEST(BasicAuthTest, ASuccessIsForgottenWhenItsTimeIsUp) {
    BasicAuth auth({{"p", TestCertificates::bcrypt("pw")}}, exporter::AuthLimits{0s});
    const std::size_t atStart = auth.hashesComputed();
    EXPECT_EQ(auth.check(basic("p", "pw")), BasicAuth::Verdict::allowed);
    EXPECT_EQ(auth.check(basic("p", "pw")), BasicAuth::Verdict::allowed);
    EXPECT_EQ(auth.hashesComputed() - atStart, 2u);
}

TEST(BasicAuthTest, AFloodOfWrongPasswordsRunsFewChecksAtOnceAndCannotStallAKnownScraper) {
    // At a real cost, so the checks overlap.
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    ASSERT_TRUE(crypt_gensalt_rn("$2b$", 10, nullptr, 0, salt, sizeof salt));
    crypt_data data{};
    const std::string hash = crypt_r("scrape", salt, &data);
    exporter::AuthLimits limits;
    limits.waitForSlot = 0ms;
    BasicAuth auth({{"p", hash}}, limits);
    ASSERT_EQ(auth.check(basic("p", "scrape")), BasicAuth::Verdict::allowed);

    std::atomic<int> refused = 0, busy = 0, allowed = 0;
    std::vector<std::thread> flood;
    for (int i = 0; i < 12; ++i)
        flood.emplace_back([&, i] {
            for (int j = 0; j < 3; ++j) {
                auto v = auth.check(basic(i % 2 ? "p" : "nobody", "guess" + std::to_string(j)));
                (v == BasicAuth::Verdict::busy ? busy : refused)++;
            }
        });
    // The scraper whose password was checked before goes in while the flood runs.
    for (int i = 0; i < 20; ++i)
        if (auth.check(basic("p", "scrape")) == BasicAuth::Verdict::allowed) ++allowed;
    for (auto& t : flood) t.join();
    EXPECT_EQ(allowed.load(), 20);
    EXPECT_LE(auth.busiest(), static_cast<std::size_t>(BasicAuth::kChecksAtOnce));
    EXPECT_GT(busy.load(), 0) << "with no wait for a slot, some of the flood is turned away";
    EXPECT_EQ(refused.load() + busy.load(), 36);
}

// ---- over TLS ------------------------------------------------------------------------------

std::shared_ptr<const exporter::Published> page() {
    auto p = std::make_shared<exporter::Published>();
    exporter::RefreshResult r;
    r.machine = collection::makeSample({{}, {}, {}, {12.0, 16.0, 4.0}});
    r.version = "test";
    p->result = r;
    p->text = exporter::exposition(r);
    return p;
}

class SecureServer {
  public:
    SecureServer(const exporter::TlsSettings& tls, std::shared_ptr<BasicAuth> users)
        : published_(page()) {
        auto context = exporter::TlsContext::create(tls);
        if (auto* error = std::get_if<std::string>(&context)) {
            error_ = *error;
            return;
        }
        server_ = std::make_unique<exporter::MetricsServer>(
            [this] { return published_; }, exporter::ServerLimits{},
            exporter::ServerSecurity{std::get<std::shared_ptr<exporter::TlsContext>>(context),
                                     std::move(users)});
        std::string error;
        port_ = server_->bind("127.0.0.1", 0, error);
        thread_ = std::thread([this] {
            server_->run();
            finished_ = true;
        });
    }
    ~SecureServer() {
        if (!server_) return;
        while (!finished_) {
            server_->stop();
            std::this_thread::sleep_for(10ms);
        }
        thread_.join();
    }
    int port() const { return port_; }
    const std::string& error() const { return error_; }
    const std::string& text() const { return published_->text; }

  private:
    std::shared_ptr<const exporter::Published> published_;
    std::unique_ptr<exporter::MetricsServer> server_;
    std::string error_;
    int port_ = -1;
    std::atomic<bool> finished_ = false;
    std::thread thread_;
};

struct Scraper {
    std::string what;
    std::string user, password;  // empty user: no credentials
    std::string clientCert;      // a name in the certificates' folder, or empty
    bool trustServer = true;     // verifies the server against the test authority
    int status;                  // 0: no answer at all
};

void expectScrapes(const SecureServer& server, const TestCertificates& certs,
                   const std::vector<Scraper>& scrapers) {
    for (const Scraper& s : scrapers) {
        std::unique_ptr<httplib::SSLClient> client;
        if (s.clientCert.empty())
            client = std::make_unique<httplib::SSLClient>("127.0.0.1", server.port());
        else
            client = std::make_unique<httplib::SSLClient>("127.0.0.1", server.port(),
                                                          certs.path(s.clientCert + ".crt"),
                                                          certs.path(s.clientCert + ".key"));
        client->set_connection_timeout(5, 0);
        client->set_read_timeout(5, 0);
        client->enable_server_certificate_verification(true);
        client->set_ca_cert_path(certs.path(s.trustServer ? "ca.crt" : "other-ca.crt").c_str());
        if (!s.user.empty()) client->set_basic_auth(s.user.c_str(), s.password.c_str());
        auto res = client->Get("/metrics");
        if (s.status == 0) {
            EXPECT_FALSE(res && res->status == 200) << s.what;
            continue;
        }
        ASSERT_TRUE(res) << s.what << ": " << httplib::to_string(res.error());
        EXPECT_EQ(res->status, s.status) << s.what;
        if (s.status == 200) {
            EXPECT_EQ(res->body, server.text()) << s.what;
        }
        if (s.status == 401) {
            EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Basic realm=\"orvex-exporter\"")
                << s.what;
        }
    }
}

TEST(SecureServerTest, TlsWithUsersServesOnlyTheRightPassword) {
    TestCertificates certs;
    ASSERT_TRUE(certs.valid());
    exporter::TlsSettings tls;
    tls.certFile = certs.path("server.crt");
    tls.keyFile = certs.path("server.key");
    auto users = std::make_shared<BasicAuth>(
        std::vector<std::pair<std::string, std::string>>{{"prometheus", certs.hash()}});
    SecureServer server(tls, users);
    ASSERT_TRUE(server.error().empty()) << server.error();
    ASSERT_GT(server.port(), 0);
    expectScrapes(server, certs,
                  {
                      {"the right password", "prometheus", certs.password(), "", true, 200},
                      {"no credentials", "", "", "", true, 401},
                      {"a wrong password", "prometheus", certs.password() + "x", "", true, 401},
                      {"an unknown user", "alice", certs.password(), "", true, 401},
                      {"a client that trusts another authority", "prometheus", certs.password(), "",
                       false, 0},
                  });
    // Plain HTTP on the TLS port gets nothing.
    httplib::Client plain("127.0.0.1", server.port());
    plain.set_read_timeout(5, 0);
    auto res = plain.Get("/metrics");
    EXPECT_FALSE(res && res->status == 200);
    // Many scrapes with the right password cost one check.
    const std::size_t before = users->hashesComputed();
    expectScrapes(
        server, certs,
        std::vector<Scraper>(10, {"again", "prometheus", certs.password(), "", true, 200}));
    EXPECT_EQ(users->hashesComputed(), before);
}

TEST(SecureServerTest, ClientCertificatesAreCheckedAsConfigured) {
    TestCertificates certs;
    ASSERT_TRUE(certs.valid());
    struct Mode {
        exporter::ClientAuth auth;
        std::vector<Scraper> scrapers;
    };
    const std::vector<Mode> modes = {
        {exporter::ClientAuth::requireAndVerify,
         {{"a certificate of the authority", "", "", "client", true, 200},
          {"no certificate", "", "", "", true, 0},
          {"a stranger's certificate", "", "", "stranger", true, 0}}},
        {exporter::ClientAuth::verifyIfGiven,
         {{"a certificate of the authority", "", "", "client", true, 200},
          {"no certificate", "", "", "", true, 200},
          {"a stranger's certificate", "", "", "stranger", true, 0}}},
        {exporter::ClientAuth::requireAny,
         {{"a stranger's certificate", "", "", "stranger", true, 200},
          {"no certificate", "", "", "", true, 0}}},
    };
    for (const Mode& mode : modes) {
        exporter::TlsSettings tls;
        tls.certFile = certs.path("server.crt");
        tls.keyFile = certs.path("server.key");
        tls.clientCaFile = certs.path("ca.crt");
        tls.clientAuth = mode.auth;
        SecureServer server(tls, nullptr);
        ASSERT_TRUE(server.error().empty()) << server.error();
        SCOPED_TRACE(static_cast<int>(mode.auth));
        expectScrapes(server, certs, mode.scrapers);
    }
}

TEST(SecureServerTest, UnusableFilesAreOneLineNamingThem) {
    TestCertificates certs;
    ASSERT_TRUE(certs.valid());
    const auto notPem = certs.dir().write("not.pem", "hello\n");
    struct Bad {
        std::string what;
        std::string cert, key, ca;
        std::string starts;
    };
    const std::vector<Bad> cases = {
        {"a missing certificate", certs.path("none.crt"), certs.path("server.key"), "",
         "cert_file " + certs.path("none.crt") + ": "},
        {"a key that is no key", certs.path("server.crt"), notPem.string(), "",
         "key_file " + notPem.string() + ": "},
        {"another certificate's key", certs.path("server.crt"), certs.path("client.key"), "",
         "key_file " + certs.path("client.key") + ": "},
        {"an authority file that is none", certs.path("server.crt"), certs.path("server.key"),
         notPem.string(), "client_ca_file " + notPem.string() + ": "},
    };
    for (const Bad& c : cases) {
        exporter::TlsSettings tls;
        tls.certFile = c.cert;
        tls.keyFile = c.key;
        tls.clientCaFile = c.ca;
        if (!c.ca.empty()) tls.clientAuth = exporter::ClientAuth::requireAndVerify;
        auto context = exporter::TlsContext::create(tls);
        ASSERT_TRUE(std::holds_alternative<std::string>(context)) << c.what;
        const std::string& error = std::get<std::string>(context);
        EXPECT_EQ(error.rfind(c.starts, 0), 0u) << c.what << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
        EXPECT_GT(error.size(), c.starts.size()) << c.what << ": says why";
    }
}

}  // namespace
