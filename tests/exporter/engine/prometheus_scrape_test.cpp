// The exporter scraped by a real Prometheus on loopback: the values Prometheus stores must be
// the ones orvex-menu --json reports for the same machine tree, hostile label and all.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/gpu_machine.h"
#include "support/scratch_dir.h"
#include "support/spawned_program.h"
#include "support/test_certificates.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::SpawnedProgram;

const std::string kFleet = std::string(ORVEX_FIXTURES_DIR) + "/linux/ml_fleet";

// One of our programs on the fixture tree alone: the loader finds NVIDIA's library in the
// machine's folders whatever the tree holds, so a stand-in that finds no driver comes first and
// a machine with NVIDIA's driver adds no GPU of its own.
class OnTheTreeAlone {
  public:
    std::vector<std::string> command(std::vector<std::string> argv) const {
#ifdef ORVEX_FAKE_NVIDIA_LIBRARY
        argv.insert(argv.begin(), {"/usr/bin/env", "LD_LIBRARY_PATH=" + noDriver_.folder()});
#endif
        return argv;
    }

  private:
#ifdef ORVEX_FAKE_NVIDIA_LIBRARY
    testing_support::StandInNvidiaLibrary noDriver_{ORVEX_FAKE_NVIDIA_LIBRARY, "init 9\n"};
#endif
};

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The whole standard output of a program that ends by itself.
std::optional<std::string> outputOf(std::vector<std::string> argv) {
    SpawnedProgram program(std::move(argv));
    std::string out;
    while (auto line = program.readLine(30s)) out += *line + "\n";
    const auto status = program.waitFor(30s);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
    return out;
}

class Prometheus {
  public:
    explicit Prometheus(httplib::Client& client) : client_(client) {}

    // The instant vector of a query, once it has any sample, within the timeout.
    json vector(const std::string& query, std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        json last;
        while (std::chrono::steady_clock::now() < deadline) {
            auto res = client_.Get("/api/v1/query", {{"query", query}}, httplib::Headers{});
            if (res && res->status == 200) {
                last = json::parse(res->body, nullptr, false);
                if (last.is_object() && last["status"] == "success" &&
                    !last["data"]["result"].empty())
                    return last["data"]["result"];
            }
            std::this_thread::sleep_for(250ms);
        }
        return json::array();
    }

  private:
    httplib::Client& client_;
};

double valueOf(const json& sample) {
    return std::stod(sample["value"][1].get<std::string>());
}

std::string roleLabel(const std::string& raw) {
    return raw == "none" ? "other" : raw;
}

TEST(PrometheusScrapeTest, StoredValuesEqualWhatTheMenuReports) {
#ifndef ORVEX_PROMETHEUS
    GTEST_SKIP() << "prometheus was not found when the tests were configured";
#else
    testing_support::ScratchDir scratch("orvex-prometheus");
    ASSERT_TRUE(scratch.valid());

    const OnTheTreeAlone tree;
    const auto menuText = outputOf(tree.command({ORVEX_MENU_BINARY, "--json", "--root", kFleet}));
    ASSERT_TRUE(menuText);
    const json menu = json::parse(*menuText);

    SpawnedProgram exporter(tree.command(
        {ORVEX_EXPORTER_BINARY, "--root", kFleet, "--listen", "127.0.0.1:0", "--interval", "1"}));
    const auto banner = exporter.readLine(20s);
    ASSERT_TRUE(banner);
    const auto colon = banner->rfind(':');
    const int exporterPort = std::stoi(banner->substr(colon + 1));
    ASSERT_GT(exporterPort, 0);

    const int promPort = freeLoopbackPort();
    ASSERT_GT(promPort, 0);
    const auto config = scratch.write("prometheus.yml",
                                      "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                      "  evaluation_interval: 1s\n"
                                      "scrape_configs:\n  - job_name: orvex\n"
                                      "    static_configs:\n      - targets: ['127.0.0.1:" +
                                          std::to_string(exporterPort) + "']\n");
    const std::string log = (scratch.path() / "prometheus.log").string();
    SpawnedProgram prometheus(
        {ORVEX_PROMETHEUS, "--config.file=" + config.string(),
         "--storage.tsdb.path=" + (scratch.path() / "data").string(),
         "--web.listen-address=127.0.0.1:" + std::to_string(promPort), "--log.level=warn"},
        log);
    ASSERT_GT(prometheus.pid(), 0);

    httplib::Client client("127.0.0.1", promPort);
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(5, 0);
    Prometheus engine(client);

    // The target is up and its samples are stored.
    const json up = engine.vector("up{job=\"orvex\"} == 1", 90s);
    ASSERT_EQ(up.size(), 1u) << readAll(log);
    ASSERT_FALSE(engine.vector("orvex_ml_memory_bytes", 30s).empty()) << readAll(log);

    // Role totals: bytes and counts of the menu's rows by role.
    std::map<std::string, double> bytes{
        {"inference", 0}, {"training", 0}, {"agent", 0}, {"other", 0}};
    std::map<std::string, double> counts = bytes;
    for (const json& p : menu["processes"]) {
        const std::string role = roleLabel(p["labRole"].get<std::string>());
        bytes[role] += p["memMB"].get<double>() * 1048576.0;
        counts[role] += 1;
    }
    std::map<std::string, double> seenBytes, seenCounts;
    for (const json& s : engine.vector("orvex_role_memory_bytes", 10s))
        seenBytes[s["metric"]["role"].get<std::string>()] = valueOf(s);
    for (const json& s : engine.vector("orvex_role_processes", 10s))
        seenCounts[s["metric"]["role"].get<std::string>()] = valueOf(s);
    EXPECT_EQ(seenBytes, bytes);
    EXPECT_EQ(seenCounts, counts);

    // One ML row: the one whose display name holds a quote, a backslash and a line feed,
    // which must reach Prometheus as the same text.
    const json* hostile = nullptr;
    for (const json& p : menu["processes"])
        if (p["displayName"].get<std::string>().find('\n') != std::string::npos) hostile = &p;
    ASSERT_NE(hostile, nullptr);
    bool found = false;
    for (const json& s : engine.vector("orvex_ml_memory_bytes", 10s)) {
        if (s["metric"]["name"] != (*hostile)["displayName"]) continue;
        found = true;
        EXPECT_EQ(s["metric"]["owner"], (*hostile)["ownerName"]);
        EXPECT_EQ(s["metric"]["role"], roleLabel((*hostile)["labRole"].get<std::string>()));
        EXPECT_EQ(valueOf(s), (*hostile)["memMB"].get<double>() * 1048576.0);
    }
    EXPECT_TRUE(found) << "no series for " << (*hostile)["displayName"];

    // Replicas of one server, as one series: the Ollama rows of the menu add up.
    double ollamaBytes = 0, ollamaRows = 0;
    for (const json& p : menu["processes"])
        if (p["displayName"] == "Ollama") {
            ollamaBytes += p["memMB"].get<double>() * 1048576.0;
            ++ollamaRows;
        }
    ASSERT_GT(ollamaRows, 1);
    const json ollama = engine.vector("orvex_ml_processes{name=\"Ollama\"}", 10s);
    ASSERT_EQ(ollama.size(), 1u);
    EXPECT_EQ(valueOf(ollama[0]), ollamaRows);
    const json ollamaMemory = engine.vector("orvex_ml_memory_bytes{name=\"Ollama\"}", 10s);
    ASSERT_EQ(ollamaMemory.size(), 1u);
    EXPECT_EQ(valueOf(ollamaMemory[0]), ollamaBytes);

    // System memory: the strip's pressure, and the used and total amounts the menu prints.
    const json used = engine.vector("orvex_memory_used_bytes", 10s);
    const json total = engine.vector("orvex_memory_total_bytes", 10s);
    const json pressure = engine.vector("orvex_memory_pressure_ratio", 10s);
    ASSERT_EQ(used.size(), 1u);
    ASSERT_EQ(total.size(), 1u);
    ASSERT_EQ(pressure.size(), 1u);
    EXPECT_EQ(valueOf(pressure[0]), menu["strip"]["pressure"].get<double>());
    EXPECT_EQ(valueOf(used[0]) / valueOf(total[0]), menu["strip"]["pressure"].get<double>());
    char systemRow[128];
    std::snprintf(systemRow, sizeof systemRow, "System  %4.1f / %.0f GB used",
                  valueOf(used[0]) / 1073741824.0, valueOf(total[0]) / 1073741824.0);
    bool rowFound = false;
    for (const json& item : menu["menu"])
        if (item["title"] == systemRow) rowFound = true;
    EXPECT_TRUE(rowFound) << systemRow;

    // The auto-start agents, running by the menu's pid.
    for (const json& a : menu["agents"]) {
        const std::string label = a["label"].get<std::string>();
        const json running = engine.vector("orvex_agent_running{agent=\"" + label + "\"}", 10s);
        ASSERT_EQ(running.size(), 1u) << label;
        EXPECT_EQ(valueOf(running[0]), a["pid"].is_null() ? 0.0 : 1.0) << label;
    }

    const auto promStatus = prometheus.stop(SIGTERM, 30s);
    EXPECT_TRUE(promStatus) << "prometheus did not stop";
    const auto exporterStatus = exporter.stop(SIGTERM, 10s);
    ASSERT_TRUE(exporterStatus);
    EXPECT_TRUE(WIFEXITED(*exporterStatus) && WEXITSTATUS(*exporterStatus) == 0);
#endif
}

// From another machine: over TLS with a user's password, as the web configuration file sets
// it up; Prometheus without the password, with a wrong one or over plain HTTP gets nothing.
TEST(PrometheusScrapeTest, ScrapesOverTlsWithBasicAuthAndIsRefusedWithout) {
#ifndef ORVEX_PROMETHEUS
    GTEST_SKIP() << "prometheus was not found when the tests were configured";
#else
    testing_support::TestCertificates certs;
    ASSERT_TRUE(certs.valid());
    const auto& dir = certs.dir();
    const auto webConfig = dir.write("web.yml",
                                     "tls_server_config:\n  cert_file: server.crt\n"
                                     "  key_file: server.key\n"
                                     "basic_auth_users:\n  prometheus: '" +
                                         certs.hash() + "'\n");
    const auto rightPassword = dir.write("password", certs.password(), 0600);
    const auto wrongPassword = dir.write("wrong-password", certs.password() + "x", 0600);

    const OnTheTreeAlone tree;
    SpawnedProgram exporter(
        tree.command({ORVEX_EXPORTER_BINARY, "--root", kFleet, "--listen", "127.0.0.1:0",
                      "--interval", "1", "--web.config.file", webConfig.string()}));
    const auto banner = exporter.readLine(20s);
    ASSERT_TRUE(banner);
    ASSERT_EQ(banner->find("listening on https://127.0.0.1:"), 16u) << *banner;
    const int exporterPort = std::stoi(banner->substr(banner->rfind(':') + 1));
    ASSERT_GT(exporterPort, 0);

    const int promPort = freeLoopbackPort();
    ASSERT_GT(promPort, 0);
    const std::string target = "'127.0.0.1:" + std::to_string(exporterPort) + "'";
    auto job = [&](const std::string& name, const std::string& scheme, const std::string& auth) {
        return "  - job_name: " + name + "\n    scheme: " + scheme +
               "\n    tls_config:\n      ca_file: " + certs.path("ca.crt") + "\n" + auth +
               "    static_configs:\n      - targets: [" + target + "]\n";
    };
    auto password = [](const std::filesystem::path& file) {
        return "    basic_auth:\n      username: prometheus\n      password_file: " +
               file.string() + "\n";
    };
    const auto config = dir.write(
        "prometheus.yml",
        "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
        "scrape_configs:\n" +
            job("secure", "https", password(rightPassword)) + job("no-password", "https", "") +
            job("wrong-password", "https", password(wrongPassword)) +
            job("plain", "http", password(rightPassword)));
    const std::string log = (dir.path() / "prometheus.log").string();
    SpawnedProgram prometheus(
        {ORVEX_PROMETHEUS, "--config.file=" + config.string(),
         "--storage.tsdb.path=" + (dir.path() / "data").string(),
         "--web.listen-address=127.0.0.1:" + std::to_string(promPort), "--log.level=warn"},
        log);
    ASSERT_GT(prometheus.pid(), 0);

    httplib::Client client("127.0.0.1", promPort);
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(5, 0);
    Prometheus engine(client);

    ASSERT_EQ(engine.vector("up{job=\"secure\"} == 1", 90s).size(), 1u) << readAll(log);
    const json inference =
        engine.vector("orvex_role_processes{job=\"secure\",role=\"inference\"}", 30s);
    ASSERT_EQ(inference.size(), 1u);
    EXPECT_EQ(valueOf(inference[0]), 4);
    for (const std::string refused : {"no-password", "wrong-password", "plain"}) {
        EXPECT_EQ(engine.vector("up{job=\"" + refused + "\"} == 0", 30s).size(), 1u) << refused;
        EXPECT_TRUE(engine.vector("orvex_memory_total_bytes{job=\"" + refused + "\"}", 3s).empty())
            << refused;
    }

    EXPECT_TRUE(prometheus.stop(SIGTERM, 30s)) << "prometheus did not stop";
    const auto exporterStatus = exporter.stop(SIGTERM, 10s);
    ASSERT_TRUE(exporterStatus);
    EXPECT_TRUE(WIFEXITED(*exporterStatus) && WEXITSTATUS(*exporterStatus) == 0);
#endif
}

}  // namespace
