// The web configuration file: what it sets, and every way it can be wrong, each refused with
// one line that says where.
#include "exporter/web_config.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "support/case_names.h"
#include "support/scratch_dir.h"

namespace {

using exporter::ClientAuth;
using exporter::WebConfig;

// The shape of a bcrypt hash; nothing here checks a password against it.
const std::string kHash = "$2b$10$" + std::string(53, 'a');

struct GoodCase {
    std::string what;
    std::string text;
    bool tls;
    std::string certFile;  // as resolved against /etc/orvex
    std::string clientCaFile;
    ClientAuth clientAuth;
    int minVersion;
    std::vector<std::string> users;
};

class GoodConfigTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodConfigTest, SetsWhatItSays) {
    const GoodCase& c = GetParam();
    auto parsed = exporter::parseWebConfig(c.text, "/etc/orvex");
    ASSERT_TRUE(std::holds_alternative<WebConfig>(parsed)) << std::get<std::string>(parsed);
    const WebConfig& config = std::get<WebConfig>(parsed);
    ASSERT_EQ(config.tls.has_value(), c.tls);
    if (c.tls) {
        EXPECT_EQ(config.tls->certFile, c.certFile);
        EXPECT_EQ(config.tls->keyFile, "/etc/orvex/tls.key");
        EXPECT_EQ(config.tls->clientCaFile, c.clientCaFile);
        EXPECT_EQ(config.tls->clientAuth, c.clientAuth);
        EXPECT_EQ(config.tls->minVersion, c.minVersion);
    }
    std::vector<std::string> users;
    for (const auto& [name, hash] : config.users) {
        users.push_back(name);
        EXPECT_EQ(hash, kHash);
    }
    EXPECT_EQ(users, c.users);
}

INSTANTIATE_TEST_SUITE_P(
    Files, GoodConfigTest,
    ::testing::Values(
        GoodCase{"an empty file", "", false, "", "", ClientAuth::none, 0, {}},
        GoodCase{"only comments", "# nothing yet\n", false, "", "", ClientAuth::none, 0, {}},
        GoodCase{"tls with relative paths",
                 "tls_server_config:\n  cert_file: tls.crt\n  key_file: tls.key\n",
                 true,
                 "/etc/orvex/tls.crt",
                 "",
                 ClientAuth::none,
                 0,
                 {}},
        GoodCase{"tls with an absolute path and client certificates",
                 "tls_server_config:\n  cert_file: /srv/c.pem\n  key_file: tls.key\n"
                 "  client_ca_file: ca.pem\n  client_auth_type: RequireAndVerifyClientCert\n"
                 "  min_version: TLS13\n",
                 true,
                 "/srv/c.pem",
                 "/etc/orvex/ca.pem",
                 ClientAuth::requireAndVerify,
                 TLS1_3_VERSION,
                 {}},
        GoodCase{"users only, in file order",
                 "basic_auth_users:\n  prometheus: '" + kHash + "'\n  alice: \"" + kHash + "\"\n",
                 false,
                 "",
                 "",
                 ClientAuth::none,
                 0,
                 {"prometheus", "alice"}},
        GoodCase{"both, in flow style",
                 "{tls_server_config: {cert_file: tls.crt, key_file: tls.key, "
                 "client_auth_type: RequestClientCert}, basic_auth_users: {p: '" +
                     kHash + "'}}",
                 true,
                 "/etc/orvex/tls.crt",
                 "",
                 ClientAuth::request,
                 0,
                 {"p"}},
        GoodCase{"empty sections",
                 "tls_server_config:\nbasic_auth_users:\n",
                 false,
                 "",
                 "",
                 ClientAuth::none,
                 0,
                 {}}),
    testing_support::CaseNameFromWhat());

struct BadCase {
    std::string what;
    std::string text;
    std::string error;  // the whole line
};

class BadConfigTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadConfigTest, IsOneLineSayingWhere) {
    const BadCase& c = GetParam();
    auto parsed = exporter::parseWebConfig(c.text, "/etc/orvex");
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.what;
    EXPECT_EQ(std::get<std::string>(parsed), c.error);
}

const std::string kTls = "tls_server_config:\n  cert_file: a\n  key_file: b\n";

INSTANTIATE_TEST_SUITE_P(
    Files, BadConfigTest,
    ::testing::Values(
        BadCase{"an unknown key at the top",
                "tls_server_config:\nhttp_server_config:\n  http2: false\n",
                "line 2: unknown key \"http_server_config\""},
        BadCase{"a key with a line feed in it", "\"tls\\nserver\": {}\n",
                "line 1: unknown key \"tls\\x0aserver\""},
        BadCase{"a misspelt top key", "basic_auth_user:\n  p: x\n",
                "line 1: unknown key \"basic_auth_user\""},
        BadCase{"an unknown tls key", kTls + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n",
                "line 4: unknown key \"cipher_suites\" in tls_server_config"},
        BadCase{"a key given twice", kTls + "  key_file: c\n",
                "line 4: \"key_file\" appears twice in tls_server_config"},
        BadCase{"no key file", "tls_server_config:\n  cert_file: a\n",
                "line 2: tls_server_config needs both cert_file and key_file"},
        BadCase{"a list for a path", "tls_server_config:\n  cert_file: [a]\n  key_file: b\n",
                "line 2: cert_file must be a string"},
        BadCase{"an unknown client auth type", kTls + "  client_auth_type: Always\n",
                "line 4: client_auth_type \"Always\" is none of NoClientCert, RequestClientCert, "
                "RequireAnyClientCert, VerifyClientCertIfGiven, RequireAndVerifyClientCert"},
        BadCase{"a client authority without a policy", kTls + "  client_ca_file: ca.pem\n",
                "line 2: client_ca_file is set, but client_auth_type asks for no certificate"},
        BadCase{"verification without an authority",
                kTls + "  client_auth_type: RequireAndVerifyClientCert\n",
                "line 2: client_auth_type RequireAndVerifyClientCert needs client_ca_file"},
        BadCase{"an unknown version", kTls + "  min_version: SSL3\n",
                "line 4: min_version \"SSL3\" is none of TLS10, TLS11, TLS12, TLS13"},
        BadCase{"versions the wrong way round",
                kTls + "  min_version: TLS13\n  max_version: TLS12\n",
                "line 2: min_version is newer than max_version"},
        BadCase{"a plain password", "basic_auth_users:\n  prometheus: secret\n",
                "line 2: the password of \"prometheus\" is not a bcrypt hash"},
        BadCase{"a hash of another kind",
                "basic_auth_users:\n  p: '$6$salt$" + std::string(86, 'a') + "'\n",
                "line 2: the password of \"p\" is not a bcrypt hash"},
        BadCase{"a user twice", "basic_auth_users:\n  p: '" + kHash + "'\n  p: '" + kHash + "'\n",
                "line 3: \"p\" appears twice in basic_auth_users"},
        BadCase{"a user name with a colon", "basic_auth_users:\n  'a:b': '" + kHash + "'\n",
                "line 2: a user name must be non-empty and hold no \":\""},
        BadCase{"users as a list", "basic_auth_users:\n  - p\n",
                "line 2: basic_auth_users must be a mapping"},
        BadCase{"a list at the top", "- tls_server_config\n", "line 1: the file must be a mapping"},
        BadCase{"broken YAML", "tls_server_config:\n  cert_file: 'a\n",
                "line 3: found unexpected end of stream"},
        BadCase{"two documents", "basic_auth_users:\n---\nbasic_auth_users:\n",
                "more than one document"}),
    testing_support::CaseNameFromWhat());

TEST(WebConfigFileTest, ErrorsNameTheFileAndPathsAreTakenFromItsFolder) {
    testing_support::ScratchDir scratch("orvex-web-config");
    const auto good = scratch.write("conf/web.yml", kTls);
    auto loaded = exporter::loadWebConfig(good);
    ASSERT_TRUE(std::holds_alternative<WebConfig>(loaded));
    EXPECT_EQ(std::get<WebConfig>(loaded).tls->certFile, scratch.path() / "conf" / "a");

    const auto bad = scratch.write("bad.yml", "tls_server_cfg: {}\n");
    loaded = exporter::loadWebConfig(bad);
    ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
    EXPECT_EQ(std::get<std::string>(loaded),
              "--web.config.file " + bad.string() + ": line 1: unknown key \"tls_server_cfg\"");

    const auto missing = scratch.path() / "none.yml";
    loaded = exporter::loadWebConfig(missing);
    ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
    EXPECT_EQ(std::get<std::string>(loaded),
              "--web.config.file " + missing.string() + ": no such file");
}

}  // namespace
