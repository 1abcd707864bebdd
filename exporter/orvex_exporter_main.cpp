// orvex-exporter: the machine's memory as the tray sees it, for Prometheus. It takes a sample of
// the machine on its own interval and serves the latest over HTTP. Nothing it serves acts on a
// process or an agent.
#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "collection/collector.h"
#include "exporter/basic_auth.h"
#include "exporter/metrics_server.h"
#include "exporter/refresher.h"
#include "exporter/tls_context.h"
#include "exporter/web_config.h"
#include "platform/linux/live_host.h"
#include "platform/linux/state_store.h"

#ifndef ORVEX_VERSION
#define ORVEX_VERSION "0.0.0"
#endif

namespace {

constexpr const char* kUsage =
    "usage: orvex-exporter [--listen ADDR:PORT] [--interval SECONDS] [--root DIR] "
    "[--web.config.file FILE] [--help] [--version]";
constexpr int kDefaultPort = 9847;

struct Options {
    std::string host = "127.0.0.1";
    int port = kDefaultPort;
    double intervalSeconds = collection::kRefreshInterval;
    std::string root = "/";
    bool rootGiven = false;
    std::string webConfig;  // empty: plain HTTP, no users
};

// "HOST:PORT", "[V6]:PORT" or ":PORT" (the default host); the port may be 0 for any free one.
bool parseListen(std::string_view text, std::string& host, int& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string_view h = text.substr(0, colon);
    std::string_view p = text.substr(colon + 1);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
        h = h.substr(1, h.size() - 2);
    } else if (h.find(':') != std::string_view::npos) {
        return false;  // a bare v6 address is ambiguous: it needs brackets
    }
    int value = -1;
    auto [end, error] = std::from_chars(p.data(), p.data() + p.size(), value);
    if (p.empty() || error != std::errc() || end != p.data() + p.size() || value < 0 ||
        value > 65535)
        return false;
    if (!h.empty()) host = std::string(h);
    port = value;
    return true;
}

bool parseSeconds(std::string_view text, double& seconds) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return false;
    if (!std::isfinite(value) || value < 0.1 || value > 86400) return false;
    seconds = value;
    return true;
}

std::variant<Options, int> parseOptions(int argc, char** argv) {
    Options options;
    auto fail = [](const std::string& message) {
        std::cerr << "orvex-exporter: " << message << "\n" << kUsage << "\n";
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        auto takeValue = [&](std::string_view name) {
            if (arg == name) {
                if (i + 1 >= argc) return false;
                value = argv[++i];
                return true;
            }
            if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
                value = arg.substr(name.size() + 1);
                return true;
            }
            return false;
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage << "\n"
                      << "  --listen ADDR:PORT  address to serve on (default 127.0.0.1:"
                      << kDefaultPort << "; port 0 picks a free one)\n"
                      << "  --interval SECONDS  time between refreshes of the machine (default "
                      << collection::kRefreshInterval << ")\n"
                      << "  --root DIR          read /proc, /sys and the agent folders under DIR\n"
                      << "  --web.config.file FILE\n"
                         "                      TLS and basic authentication, in the web "
                         "configuration format\n"
                         "                      of Prometheus exporters\n"
                      << "Serves /metrics in the Prometheus text format and a short page on /.\n";
            return 0;
        }
        if (arg == "--version") {
            std::cout << "orvex-exporter " << ORVEX_VERSION << "\n";
            return 0;
        }
        if (takeValue("--listen")) {
            if (!parseListen(value, options.host, options.port))
                return fail("--listen needs ADDR:PORT, not \"" + std::string(value) + "\"");
        } else if (takeValue("--interval")) {
            if (!parseSeconds(value, options.intervalSeconds))
                return fail("--interval needs seconds from 0.1 to 86400, not \"" +
                            std::string(value) + "\"");
        } else if (takeValue("--root")) {
            if (value.empty()) return fail("--root needs a directory");
            options.root = std::string(value);
            options.rootGiven = true;
        } else if (takeValue("--web.config.file")) {
            if (value.empty()) return fail("--web.config.file needs a file");
            options.webConfig = std::string(value);
        } else if (arg == "--listen" || arg == "--interval" || arg == "--root" ||
                   arg == "--web.config.file") {
            return fail(std::string(arg) + " needs a value");
        } else {
            return fail("unknown option " + std::string(arg));
        }
    }
    return options;
}

// Whether only this machine can reach the address: a loopback address or the name for it.
bool loopbackOnly(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

// TLS and users from the web configuration file, or one line saying what is wrong with it.
std::variant<exporter::ServerSecurity, std::string> securityFrom(const std::string& path) {
    exporter::ServerSecurity security;
    if (path.empty()) return security;
    auto loaded = exporter::loadWebConfig(path);
    if (auto* error = std::get_if<std::string>(&loaded)) return *error;
    const auto& config = std::get<exporter::WebConfig>(loaded);
    if (config.tls) {
        auto context = exporter::TlsContext::create(*config.tls);
        if (auto* error = std::get_if<std::string>(&context))
            return "--web.config.file " + path + ": " + *error;
        security.tls = std::get<std::shared_ptr<exporter::TlsContext>>(context);
    }
    if (!config.users.empty()) security.users = std::make_shared<exporter::BasicAuth>(config.users);
    return security;
}

// The machine read on the refresher's thread only: the same sample `orvex-menu --json` prints,
// with the refresh memo kept between refreshes.
class SampleSource {
  public:
    explicit SampleSource(std::string root) : root_(std::move(root)) {}

    std::shared_ptr<const collection::Sample> operator()() {
        if (!collector_) {
            host_ = std::make_unique<platform::linux_host::LiveHost>(root_);
            // Read-only: no row is ever signalled from here.
            collection::Sources sources = collection::liveSources(
                ProcessScanner::RuleSet::extended, ProcessScanner::Identities::unneeded);
            sources.thresholds =
                collection::thresholdsFromSettings(platform::linux_host::settingsText(
                    std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
            collector_ = std::make_unique<collection::Collector>(*host_, std::move(sources));
        }
        return collector_->collect();
    }

  private:
    std::string root_;
    std::unique_ptr<platform::linux_host::LiveHost> host_;
    std::unique_ptr<collection::Collector> collector_;
};

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parseOptions(argc, argv);
    if (auto* status = std::get_if<int>(&parsed)) return *status;
    const Options options = std::get<Options>(parsed);
    if (auto problem =
            options.rootGiven ? platform::linux_host::rootProblem(options.root) : std::nullopt) {
        std::cerr << "orvex-exporter: " << *problem << "\n";
        return 1;
    }
    auto secured = securityFrom(options.webConfig);
    if (auto* error = std::get_if<std::string>(&secured)) {
        std::cerr << "orvex-exporter: " << *error << "\n";
        return 1;
    }
    const exporter::ServerSecurity security = std::get<exporter::ServerSecurity>(secured);

    // Every thread started from here on leaves these signals to the waiting one below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    try {
        // The source shares nothing with the refresher's caller; the shared pointer keeps it
        // alive inside the copyable function.
        auto source = std::make_shared<SampleSource>(options.root);
        exporter::Refresher refresher([source] { return (*source)(); },
                                      std::chrono::milliseconds(static_cast<long long>(
                                          std::llround(options.intervalSeconds * 1000))),
                                      ORVEX_VERSION);

        exporter::MetricsServer server([&refresher] { return refresher.latest(); },
                                       exporter::ServerLimits{}, security);
        std::string error;
        const int port = server.bind(options.host, options.port, error);
        if (port < 0) {
            std::cerr << "orvex-exporter: " << error << "\n";
            return 1;
        }
        refresher.start();

        std::atomic<bool> finished = false;
        std::atomic<bool> failed = false;
        std::thread serving([&] {
            failed = !server.run();
            finished = true;
        });
        const bool v6 = options.host.find(':') != std::string::npos;
        const std::string address =
            (v6 ? "[" : "") + options.host + (v6 ? "]" : "") + ":" + std::to_string(port);
        std::cout << "orvex-exporter: listening on " << (security.tls ? "https" : "http") << "://"
                  << address << "/metrics" << std::endl;
        if (!security.tls && !loopbackOnly(options.host))
            std::cerr << "orvex-exporter: warning: serving " << address
                      << " beyond this machine without TLS: process names and owners go out in "
                         "the clear (see --web.config.file)"
                      << std::endl;

        // Wait for a stop signal, or for the server to end on its own.
        timespec tick{0, 200 * 1000 * 1000};
        while (!finished) {
            if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) break;
        }
        // stop() is a no-op until the server has started listening: ask until it has ended.
        while (!finished) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        serving.join();
        refresher.stop();
        if (failed) {
            std::cerr << "orvex-exporter: the server stopped unexpectedly\n";
            return 1;
        }
    } catch (const std::exception& error) {
        std::cerr << "orvex-exporter: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
