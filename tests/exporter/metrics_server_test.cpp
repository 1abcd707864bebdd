// The HTTP side under load and abuse, on loopback: many scrapers at once, clients that trickle
// or flood their requests, more connections than the server holds, and requests it must refuse.
// Every wait in here is bounded; none of the bounds is a speed the test demands.
#include "exporter/metrics_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/case_names.h"
#include "support/gpu_machine.h"
#include "support/scratch_dir.h"
#include "support/spawned_program.h"
#include "support/test_certificates.h"

namespace {

using namespace std::chrono_literals;
using exporter::MetricsServer;
using exporter::Published;
using exporter::ServerLimits;

std::shared_ptr<const Published> fixedResult() {
    auto p = std::make_shared<Published>();
    exporter::RefreshResult r;
    r.machine = collection::makeSample({{}, {}, {}, {12.0, 16.0, 4.0}});
    r.version = "test";
    p->result = r;
    p->text = exporter::exposition(r);
    return p;
}

// A server on a free loopback port, serving one fixed result, stopped and joined on exit.
class RunningServer {
  public:
    explicit RunningServer(ServerLimits limits) : published_(fixedResult()) {
        server_ = std::make_unique<MetricsServer>([this] { return published_; }, limits);
        std::string error;
        port_ = server_->bind("127.0.0.1", 0, error);
        thread_ = std::thread([this] {
            server_->run();
            finished_ = true;
        });
    }
    ~RunningServer() {
        while (!finished_) {
            server_->stop();
            std::this_thread::sleep_for(10ms);
        }
        thread_.join();
    }
    int port() const { return port_; }
    const std::string& text() const { return published_->text; }

  private:
    std::shared_ptr<const Published> published_;
    std::unique_ptr<MetricsServer> server_;
    int port_ = -1;
    std::atomic<bool> finished_ = false;
    std::thread thread_;
};

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the peer sends until it closes, or until the timeout.
std::string readUntilClosed(int fd, std::chrono::milliseconds timeout, bool* closed = nullptr) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (closed) *closed = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return got;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            if (closed) *closed = true;
            return got;
        }
        got.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string exchange(int port, const std::string& request) {
    const int fd = connectTo(port);
    if (fd < 0) return "(no connection)";
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may close mid-request; what it said still counts
        sent += static_cast<std::size_t>(n);
    }
    std::string reply = readUntilClosed(fd, 10s);
    ::close(fd);
    return reply;
}

struct RawCase {
    std::string what;
    std::string request;
    std::string statusLine;  // the reply's first line; empty: anything but a served scrape
};

// The requests that make the library's answer larger or costlier than the page: each fits the
// request budget.
std::string manyRanges(int count) {
    std::string r = "Range: bytes=0-";
    for (int i = 1; i < count; ++i) r += ",0-";
    return r + "\r\n";
}
std::string overlappingRangesGzip() {
    std::string r = "Accept-Encoding: gzip, deflate, br\r\nRange: bytes=0-9";
    for (int i = 1; i < 1200; ++i)
        r += "," + std::to_string(i % 50) + "-" + std::to_string(i % 50 + 9);
    return r + "\r\n";
}
std::string expectWithSuffixRanges() {
    std::string r = "Expect: 100-continue\r\nRange: bytes=-1";
    for (int i = 1; i < 1500; ++i) r += ",-" + std::to_string(i % 9 + 1);
    return r + "\r\n";
}
const std::string kAmplifiers[] = {manyRanges(2000), overlappingRangesGzip(),
                                   expectWithSuffixRanges()};

std::vector<RawCase> rawCases() {
    const std::string bigHeaders = [] {
        std::string h;
        for (int i = 0; i < 40; ++i)
            h += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
        return h;
    }();
    return {
        {"a scrape", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
        {"the page", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
        {"a head request", "HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
        {"a post", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        {"a delete", "DELETE / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"an unknown path", "GET /quit HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"headers beyond the request budget",
         "GET /metrics HTTP/1.1\r\nHost: x\r\n" + bigHeaders + "\r\n", ""},
        {"a large post, refused before its body is read",
         "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
             std::string(100000, 'b'),
         "HTTP/1.1 405 Method Not Allowed"},
        {"a line far too long", "GET /" + std::string(20000, 'x') + " HTTP/1.1\r\n\r\n", ""},
        {"two thousand ranges", "GET /metrics HTTP/1.1\r\nHost: x\r\n" + kAmplifiers[0] + "\r\n",
         "HTTP/1.1 200 OK"},
        {"overlapping small ranges, compressed",
         "GET /metrics HTTP/1.1\r\nHost: x\r\n" + kAmplifiers[1] + "\r\n", "HTTP/1.1 200 OK"},
        {"an interim answer asked for, with suffix ranges",
         "GET /metrics HTTP/1.1\r\nHost: x\r\n" + kAmplifiers[2] + "\r\n", "HTTP/1.1 200 OK"},
        {"a second request on the same connection",
         "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\nGET /metrics "
         "HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK"},
        {"one range of the page", "GET / HTTP/1.1\r\nHost: x\r\nRange: bytes=5-9\r\n\r\n",
         "HTTP/1.1 200 OK"},
        {"a compressed page", "GET / HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n",
         "HTTP/1.1 200 OK"},
    };
}

class RawRequestTest : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawRequestTest, AnswersOnlyWhatItShould) {
    const RawCase& c = GetParam();
    RunningServer server(ServerLimits{});
    ASSERT_GT(server.port(), 0);
    const std::string reply = exchange(server.port(), c.request);
    const std::string first = reply.substr(0, reply.find("\r\n"));
    if (c.statusLine.empty()) {
        EXPECT_EQ(reply.find(server.text()), std::string::npos) << first;
        EXPECT_NE(first, "HTTP/1.1 200 OK");
    } else {
        EXPECT_EQ(first, c.statusLine) << reply.substr(0, 300);
    }
    if (c.statusLine == "HTTP/1.1 200 OK" && c.request.rfind("GET /metrics", 0) == 0) {
        EXPECT_NE(reply.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"),
                  std::string::npos);
        EXPECT_NE(reply.find(server.text()), std::string::npos);
    }
    // Whatever was asked, an answer is at most one plain copy of the page and its headers.
    if (c.statusLine == "HTTP/1.1 200 OK" && c.request.rfind("GET ", 0) == 0) {
        const auto body = reply.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos);
        EXPECT_LE(body, 1024u) << reply.substr(0, 300);
        const std::string page = reply.substr(body + 4);
        if (c.request.rfind("GET /metrics", 0) == 0)
            EXPECT_TRUE(page == server.text()) << page.size() << " bytes: " << page.substr(0, 300);
        else
            EXPECT_TRUE(page.rfind("<!DOCTYPE html>", 0) == 0 && page.ends_with("</html>\n") &&
                        page.find("<!DOCTYPE", 1) == std::string::npos)
                << page;
        EXPECT_EQ(reply.find("Content-Encoding"), std::string::npos);
        EXPECT_EQ(reply.find("HTTP/1.1 100"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, RawRequestTest, ::testing::ValuesIn(rawCases()),
                         testing_support::CaseNameFromWhat());

// Scrapes from many clients at once, each served the whole of the one result.
void scrapeConcurrently(int port, const std::string& expected, int clients, int each,
                        std::atomic<int>& good, std::atomic<int>& bad) {
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, port] {
            httplib::Client client("127.0.0.1", port);
            client.set_connection_timeout(5, 0);
            client.set_read_timeout(10, 0);
            for (int i = 0; i < each; ++i) {
                auto res = client.Get("/metrics");
                if (res && res->status == 200 && res->body == expected)
                    ++good;
                else
                    ++bad;
            }
        });
    }
    for (auto& t : threads) t.join();
}

// Connects and sends a request one byte at a time, slower than the request deadline allows;
// reports whether the server hung up before the client gave up.
std::thread trickle(int port, std::chrono::milliseconds giveUpAfter,
                    std::atomic<int>& droppedCount) {
    return std::thread([=, &droppedCount] {
        const int fd = connectTo(port);
        if (fd < 0) return;
        const std::string request =
            "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(4000, 's');
        const auto end = std::chrono::steady_clock::now() + giveUpAfter;
        std::size_t i = 0;
        bool dropped = false;
        while (std::chrono::steady_clock::now() < end && !dropped) {
            if (::send(fd, &request[i % request.size()], 1, MSG_NOSIGNAL) < 0) {
                dropped = true;
                break;
            }
            ++i;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char c;
                if (::recv(fd, &c, 1, 0) <= 0) dropped = true;
            }
        }
        if (dropped) ++droppedCount;
        ::close(fd);
    });
}

TEST(MetricsServerTest, FiftyScrapersAtOnceAllGetTheResult) {
    RunningServer server(ServerLimits{});
    std::atomic<int> good = 0, bad = 0;
    scrapeConcurrently(server.port(), server.text(), 50, 10, good, bad);
    EXPECT_EQ(good.load(), 500);
    EXPECT_EQ(bad.load(), 0);
}

TEST(MetricsServerTest, SlowHeaderClientsAreDroppedWhileScrapesGoOn) {
    ServerLimits limits;
    limits.workers = 4;
    limits.requestDeadline = 1000ms;
    RunningServer server(limits);
    // As many trickling clients as there are workers: without a deadline for the whole
    // request, they would hold every worker for as long as they keep sending.
    std::atomic<int> dropped = 0;
    std::vector<std::thread> slow;
    for (int i = 0; i < 4; ++i) slow.push_back(trickle(server.port(), 15s, dropped));
    std::this_thread::sleep_for(200ms);
    std::atomic<int> good = 0, bad = 0;
    scrapeConcurrently(server.port(), server.text(), 5, 4, good, bad);
    for (auto& t : slow) t.join();
    EXPECT_EQ(good.load(), 20);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(dropped.load(), 4);
}

TEST(MetricsServerTest, ConnectionsBeyondWorkersAndLineAreTurnedAway) {
    ServerLimits limits;
    limits.workers = 2;
    limits.maxWaiting = 2;
    limits.requestDeadline = 2000ms;
    RunningServer server(limits);
    std::vector<int> idle;
    for (int i = 0; i < 10; ++i) idle.push_back(connectTo(server.port()));
    int turnedAway = 0, closedSilently = 0;
    for (int fd : idle) {
        ASSERT_GE(fd, 0);
        bool closed = false;
        const std::string got = readUntilClosed(fd, 10s, &closed);
        EXPECT_TRUE(closed);
        if (got.rfind("HTTP/1.1 503", 0) == 0)
            ++turnedAway;
        else if (got.empty())
            ++closedSilently;
        ::close(fd);
    }
    // Two were being read, two waited for a worker; both pairs ran out of time unanswered.
    EXPECT_EQ(turnedAway, 6);
    EXPECT_EQ(closedSilently, 4);
    // Once the idle ones are gone, a scrape is served again.
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(10, 0);
    auto res = client.Get("/metrics");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

// ---- the program --------------------------------------------------------------------------

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

int portFromBanner(const std::string& line) {
    const auto end = line.rfind("/metrics");
    const auto colon = line.rfind(':', end);
    if (end == std::string::npos || colon == std::string::npos) return -1;
    return std::stoi(line.substr(colon + 1, end - colon - 1));
}

const std::string kFleet = std::string(ORVEX_FIXTURES_DIR) + "/linux/ml_fleet";

std::string base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

#ifdef ORVEX_FAKE_NVIDIA_LIBRARY
// Across ten refreshes with the NVIDIA card asleep the management library is never called and
// the card is served as asleep, without figures; awake again, it is read and served at once.
TEST(ExporterProgramTest, ASleepingGpuIsServedAsAsleepAndLeftAlone) {
    using testing_support::GpuMachine;
    testing_support::ScratchDir dir("orvex-exporter-gpu");
    GpuMachine machine(dir);
    machine.write();
    machine.setPower(GpuMachine::kNvidiaCard, "suspended", "D3cold");
    const testing_support::StandInNvidiaLibrary nvidia(ORVEX_FAKE_NVIDIA_LIBRARY,
                                                       GpuMachine::nvidiaTable());
    const std::string log = (dir.path() / "calls.log").string();
    testing_support::SpawnedProgram exporter({"/usr/bin/env", "LD_LIBRARY_PATH=" + nvidia.folder(),
                                              "FAKE_NVML_CALL_LOG=" + log, ORVEX_EXPORTER_BINARY,
                                              "--root", dir.str(), "--listen", "127.0.0.1:0",
                                              "--interval", "0.1"});
    ASSERT_GT(exporter.pid(), 0);
    const auto banner = exporter.readLine(20s);
    ASSERT_TRUE(banner);
    const int port = portFromBanner(*banner);
    ASSERT_GT(port, 0) << *banner;
    auto scrape = [&] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(5, 0);
        auto res = client.Get("/metrics");
        return res && res->status == 200 ? res->body : std::string();
    };
    auto refreshes = [](const std::string& body) {
        const std::string key = "\norvex_exporter_refreshes_total ";
        const auto at = body.find(key);
        return at == std::string::npos ? 0.0 : std::stod(body.substr(at + key.size()));
    };
    const std::string card = "{gpu=\"3\",name=\"NVIDIA GeForce RTX 4090\",source=\"nvml\"}";

    std::string body;
    for (auto until = std::chrono::steady_clock::now() + 20s;
         refreshes(body) < 10 && std::chrono::steady_clock::now() < until;)
        body = scrape(), std::this_thread::sleep_for(50ms);
    ASSERT_GE(refreshes(body), 10) << body;
    EXPECT_NE(body.find("\norvex_gpu_awake" + card + " 0\n"), std::string::npos) << body;
    EXPECT_NE(body.find("\norvex_gpu_awake{gpu=\"0\""), std::string::npos) << body;
    EXPECT_EQ(body.find("orvex_gpu_memory_used_bytes" + card), std::string::npos) << body;
    EXPECT_FALSE(std::filesystem::exists(log));

    machine.setPower(GpuMachine::kNvidiaCard, "active", "D0");
    const double woken = refreshes(body);
    for (auto until = std::chrono::steady_clock::now() + 20s;
         body.find("orvex_gpu_memory_used_bytes" + card) == std::string::npos &&
         std::chrono::steady_clock::now() < until;)
        body = scrape(), std::this_thread::sleep_for(50ms);
    EXPECT_NE(body.find("\norvex_gpu_awake" + card + " 1\n"), std::string::npos) << body;
    EXPECT_NE(body.find("\norvex_gpu_memory_used_bytes" + card + " 23068672000\n"),
              std::string::npos)
        << body;
    // Within a refresh or two of waking, allowing for one under way.
    EXPECT_LE(refreshes(body) - woken, 3) << body;
    EXPECT_TRUE(std::filesystem::exists(log));
}
#endif

TEST(ExporterProgramTest, StaysResponsiveAndFlatUnderRepeatedLoad) {
    testing_support::SpawnedProgram exporter(
        {ORVEX_EXPORTER_BINARY, "--root", kFleet, "--listen", "127.0.0.1:0", "--interval", "0.2"});
    ASSERT_GT(exporter.pid(), 0);
    const auto banner = exporter.readLine(20s);
    ASSERT_TRUE(banner);
    const int port = portFromBanner(*banner);
    ASSERT_GT(port, 0) << *banner;

    // Each round: fifty scrapers and a few trickling clients at once.
    auto round = [&] {
        std::atomic<int> good = 0, bad = 0, dropped = 0;
        std::vector<std::thread> slow;
        for (int i = 0; i < 3; ++i) slow.push_back(trickle(port, 8s, dropped));
        std::vector<std::thread> scrapers;
        std::atomic<int> goodScrapes = 0, badScrapes = 0;
        for (int c = 0; c < 50; ++c) {
            scrapers.emplace_back([&] {
                httplib::Client client("127.0.0.1", port);
                client.set_connection_timeout(5, 0);
                client.set_read_timeout(10, 0);
                for (int i = 0; i < 10; ++i) {
                    auto res = client.Get("/metrics");
                    if (res && res->status == 200 &&
                        res->body.find("orvex_role_processes{role=\"inference\"} 4") !=
                            std::string::npos)
                        ++goodScrapes;
                    else
                        ++badScrapes;
                }
            });
        }
        for (auto& t : scrapers) t.join();
        for (auto& t : slow) t.join();
        EXPECT_EQ(goodScrapes.load(), 500);
        EXPECT_EQ(badScrapes.load(), 0);
        EXPECT_EQ(dropped.load(), 3);
        (void)good;
        (void)bad;
    };
    round();  // warms up the workers' stacks and the allocator
    const long afterWarmUp = residentKiB(exporter.pid());
    round();
    round();
    const long afterMore = residentKiB(exporter.pid());
    ASSERT_GT(afterWarmUp, 0);
#if defined(__SANITIZE_ADDRESS__)
    // The address checker keeps freed blocks in quarantine, so resident size grows by design
    // there; its leak check at the program's exit, seen in the exit status, stands in.
    (void)afterMore;
#else
    EXPECT_LE(afterMore, afterWarmUp + 2048)
        << "resident KiB after warm-up " << afterWarmUp << ", after two more rounds " << afterMore;
#endif

    const auto status = exporter.stop(SIGTERM, 10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// Sixteen clients that never read their answers, each sending one of the requests that make
// the library's answers large, held open together, in the clear and over TLS with a password:
// the exporter's resident size stays under 32 MiB, and a scrape meanwhile is served.
TEST(ExporterProgramTest, ClientsThatNeverReadAnAmplifiedAnswerKeepItSmall) {
    testing_support::TestCertificates certs;
    ASSERT_TRUE(certs.valid());
    const auto webConfig =
        certs.dir().write("web.yml",
                          "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                          "basic_auth_users:\n  prometheus: '" +
                              certs.hash() + "'\n");
    const std::string authorization =
        "Authorization: Basic " + base64("prometheus:" + certs.password()) + "\r\n";

    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "over TLS" : "in the clear");
        std::vector<std::string> argv{ORVEX_EXPORTER_BINARY, "--root",     kFleet, "--listen",
                                      "127.0.0.1:0",         "--interval", "0.5"};
        if (tls) argv.insert(argv.end(), {"--web.config.file", webConfig.string()});
        testing_support::SpawnedProgram exporter(argv);
        const auto banner = exporter.readLine(20s);
        ASSERT_TRUE(banner);
        const int port = portFromBanner(*banner);
        ASSERT_GT(port, 0) << *banner;
        std::unique_ptr<httplib::ClientImpl> client;
        if (tls) {
            auto secure = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
            secure->set_ca_cert_path(certs.path("ca.crt").c_str());
            secure->enable_server_certificate_verification(true);
            secure->set_basic_auth("prometheus", certs.password().c_str());
            client = std::move(secure);
        } else {
            client = std::make_unique<httplib::ClientImpl>("127.0.0.1", port);
        }
        client->set_read_timeout(20, 0);
        auto first = client->Get("/metrics");
        ASSERT_TRUE(first);
        ASSERT_EQ(first->status, 200);
        const long before = residentKiB(exporter.pid());

        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                                  SSL_CTX_free);
        std::vector<int> holders;
        std::vector<std::unique_ptr<SSL, decltype(&SSL_free)>> sessions;
        for (int i = 0; i < 16; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // A small receive window, so the answers stay on the exporter's side.
            int window = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            holders.push_back(fd);
            const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n" +
                                        (tls ? authorization : "") + kAmplifiers[i % 3] + "\r\n";
            if (tls) {
                sessions.emplace_back(SSL_new(context.get()), SSL_free);
                SSL* ssl = sessions.back().get();
                SSL_set_fd(ssl, fd);
                ASSERT_EQ(SSL_connect(ssl), 1);
                ASSERT_EQ(SSL_write(ssl, request.data(), static_cast<int>(request.size())),
                          static_cast<int>(request.size()));
            } else {
                ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                          static_cast<ssize_t>(request.size()));
            }
        }
        // The largest resident size while they are held, read a few times a second.
        long peak = 0;
        for (int i = 0; i < 30; ++i) {
            peak = std::max(peak, residentKiB(exporter.pid()));
            std::this_thread::sleep_for(100ms);
        }
        auto during = client->Get("/metrics");
        peak = std::max(peak, residentKiB(exporter.pid()));
        sessions.clear();
        for (int fd : holders) ::close(fd);
        ASSERT_TRUE(during);
        EXPECT_EQ(during->status, 200);
        EXPECT_NE(during->body.find("orvex_role_processes{role=\"inference\"} 4"),
                  std::string::npos);
        std::cout << (tls ? "over TLS" : "in the clear") << ", resident KiB: " << before
                  << " before, " << peak << " at most while held\n";
#if !defined(__SANITIZE_ADDRESS__)
        // The address checker's shadow memory and quarantine put its resident size beyond any
        // bound of the program's own.
        EXPECT_LT(peak, 32 * 1024) << "resident KiB before " << before;
#endif
        const auto status = exporter.stop(SIGTERM, 10s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
}

struct OptionCase {
    std::string what;
    std::vector<std::string> args;
    int status;
    std::string message;  // the start of the one stderr line
};

TEST(ExporterProgramTest, BadOptionsAreOneLineAndStatusTwo) {
    testing_support::ScratchDir scratch("orvex-exporter-options");
    const std::vector<OptionCase> cases = {
        {"listen without port", {"--listen", "127.0.0.1"}, 2, "orvex-exporter: --listen needs"},
        {"listen with a bare v6 address",
         {"--listen", "::1:9000"},
         2,
         "orvex-exporter: --listen needs"},
        {"port out of range", {"--listen=127.0.0.1:70000"}, 2, "orvex-exporter: --listen needs"},
        {"interval of zero", {"--interval", "0"}, 2, "orvex-exporter: --interval needs"},
        {"interval not a number", {"--interval", "5s"}, 2, "orvex-exporter: --interval needs"},
        {"value missing", {"--root"}, 2, "orvex-exporter: --root needs a value"},
        {"unknown option", {"--kill"}, 2, "orvex-exporter: unknown option --kill"},
    };
    for (const auto& c : cases) {
        const std::string errPath = (scratch.path() / "stderr.txt").string();
        std::vector<std::string> argv{ORVEX_EXPORTER_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testing_support::SpawnedProgram program(argv, errPath);
        const auto status = program.waitFor(10s);
        ASSERT_TRUE(status) << c.what;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << c.what;
        std::ifstream err(errPath);
        std::string first;
        std::getline(err, first);
        EXPECT_EQ(first.rfind(c.message, 0), 0u) << c.what << ": " << first;
    }
}

// A root that cannot be a machine is refused as orvex-menu refuses it, not served as a machine
// without processes or memory.
TEST(ExporterProgramTest, ARootThatIsNoMachineIsOneLineAndStatusOne) {
    testing_support::ScratchDir scratch("orvex-exporter-root");
    const auto file = scratch.write("plain-file", "x");
    std::filesystem::create_directories(scratch.path() / "empty");
    const std::string empty = (scratch.path() / "empty").string();
    const std::vector<OptionCase> cases = {
        {"root missing",
         {"--root", "/nonexistent/orvex"},
         1,
         "orvex-exporter: --root /nonexistent/orvex: no such directory"},
        {"root a file",
         {"--root=" + file.string()},
         1,
         "orvex-exporter: --root " + file.string() + ": not a directory"},
        {"root without proc",
         {"--root", empty},
         1,
         "orvex-exporter: --root " + empty + ": no proc/ directory in it"},
    };
    for (const auto& c : cases) {
        const std::string errPath = (scratch.path() / "stderr.txt").string();
        std::vector<std::string> argv{ORVEX_EXPORTER_BINARY, "--listen", "127.0.0.1:0"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testing_support::SpawnedProgram program(argv, errPath);
        const auto status = program.waitFor(10s);
        ASSERT_TRUE(status) << c.what;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << c.what;
        std::ifstream err(errPath);
        std::string first, more;
        std::getline(err, first);
        EXPECT_EQ(first, c.message) << c.what;
        EXPECT_FALSE(std::getline(err, more)) << c.what << ": " << more;
    }
}

// A web configuration that cannot be used stops the start with one line: the exporter never
// serves with less protection than the file asks for.
TEST(ExporterProgramTest, AWebConfigurationThatCannotBeUsedIsOneLineAndStatusOne) {
    testing_support::TestCertificates certs;
    ASSERT_TRUE(certs.valid());
    const auto& dir = certs.dir();
    const auto misspelt = dir.write("misspelt.yml",
                                    "tls_server_config:\n  cert_file: server.crt\n"
                                    "  key_file: server.key\n  client_ca: ca.crt\n");
    const auto noKey = dir.write("no-key.yml",
                                 "tls_server_config:\n  cert_file: server.crt\n"
                                 "  key_file: missing.key\n");
    const auto plainPassword = dir.write("plain.yml", "basic_auth_users:\n  prometheus: secret\n");
    const std::vector<OptionCase> cases = {
        {"an unknown key",
         {"--web.config.file", misspelt.string()},
         1,
         "orvex-exporter: --web.config.file " + misspelt.string() +
             ": line 4: unknown key \"client_ca\" in tls_server_config"},
        {"a key file that is not there",
         {"--web.config.file=" + noKey.string()},
         1,
         "orvex-exporter: --web.config.file " + noKey.string() + ": key_file " +
             certs.path("missing.key") + ": No such file or directory"},
        {"a password that is no hash",
         {"--web.config.file", plainPassword.string()},
         1,
         "orvex-exporter: --web.config.file " + plainPassword.string() +
             ": line 2: the password of \"prometheus\" is not a bcrypt hash"},
        {"no file at all",
         {"--web.config.file", certs.path("none.yml")},
         1,
         "orvex-exporter: --web.config.file " + certs.path("none.yml") + ": no such file"},
    };
    for (const auto& c : cases) {
        const std::string errPath = certs.path("stderr.txt");
        std::vector<std::string> argv{ORVEX_EXPORTER_BINARY, "--root", kFleet, "--listen",
                                      "127.0.0.1:0"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testing_support::SpawnedProgram program(argv, errPath);
        EXPECT_FALSE(program.readLine(10s)) << c.what << ": it must not listen";
        const auto status = program.waitFor(10s);
        ASSERT_TRUE(status) << c.what;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << c.what;
        std::ifstream err(errPath);
        std::string first, more;
        std::getline(err, first);
        EXPECT_EQ(first, c.message) << c.what;
        EXPECT_FALSE(std::getline(err, more)) << c.what << ": " << more;
    }
}

// One warning line when the page goes beyond this machine in the clear; none on loopback or
// over TLS.
TEST(ExporterProgramTest, ServingBeyondLoopbackWithoutTlsWarnsOnce) {
    testing_support::TestCertificates certs;
    ASSERT_TRUE(certs.valid());
    const auto tls = certs.dir().write(
        "web.yml", "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n");
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string scheme;
        bool warns;
    };
    const std::vector<Case> cases = {
        {"every address, plain", {"--listen", "0.0.0.0:0"}, "http", true},
        {"every v6 address, plain", {"--listen", "[::]:0"}, "http", true},
        {"loopback", {"--listen", "127.0.0.1:0"}, "http", false},
        {"another loopback address", {"--listen", "127.0.0.2:0"}, "http", false},
        {"v6 loopback", {"--listen", "[::1]:0"}, "http", false},
        {"every address, TLS",
         {"--listen", "0.0.0.0:0", "--web.config.file", tls.string()},
         "https",
         false},
    };
    for (const auto& c : cases) {
        const std::string errPath = certs.path("stderr.txt");
        std::vector<std::string> argv{ORVEX_EXPORTER_BINARY, "--root", kFleet};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testing_support::SpawnedProgram program(argv, errPath);
        const auto banner = program.readLine(20s);
        ASSERT_TRUE(banner) << c.what;
        EXPECT_EQ(banner->rfind("orvex-exporter: listening on " + c.scheme + "://", 0), 0u)
            << c.what << ": " << *banner;
        const auto status = program.stop(SIGTERM, 10s);
        ASSERT_TRUE(status) << c.what;
        std::ifstream err(errPath);
        std::vector<std::string> lines;
        for (std::string line; std::getline(err, line);) lines.push_back(line);
        if (c.warns) {
            ASSERT_EQ(lines.size(), 1u) << c.what;
            EXPECT_EQ(lines[0].rfind("orvex-exporter: warning: serving ", 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find("without TLS"), std::string::npos) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << c.what << ": " << lines.front();
        }
    }
}

TEST(ExporterProgramTest, APortInUseIsOneLineAndStatusOne) {
    testing_support::SpawnedProgram first(
        {ORVEX_EXPORTER_BINARY, "--root", kFleet, "--listen", "127.0.0.1:0"});
    const auto banner = first.readLine(20s);
    ASSERT_TRUE(banner);
    const int port = portFromBanner(*banner);
    testing_support::ScratchDir scratch("orvex-exporter-busy");
    const std::string errPath = (scratch.path() / "stderr.txt").string();
    testing_support::SpawnedProgram second(
        {ORVEX_EXPORTER_BINARY, "--root", kFleet, "--listen", "127.0.0.1:" + std::to_string(port)},
        errPath);
    const auto status = second.waitFor(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
    std::ifstream err(errPath);
    std::string line;
    std::getline(err, line);
    EXPECT_EQ(
        line.rfind("orvex-exporter: could not listen on 127.0.0.1:" + std::to_string(port), 0), 0u)
        << line;
    EXPECT_TRUE(first.stop(SIGTERM, 10s));
}

}  // namespace
