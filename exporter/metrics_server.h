// The read-only HTTP side of the exporter: /metrics serves the latest refresh, / a short page
// that links it. Slow or hostile clients are bounded: each connection gets one request, which
// must arrive whole within a deadline and a byte budget; a fixed set of workers serves
// connections, a bounded queue holds the ones waiting, and connections beyond both are closed
// at once. With TLS and users from the web configuration, every connection is encrypted and
// every request must name a user.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "exporter/refresher.h"

namespace exporter {

class BasicAuth;
class TlsContext;

struct ServerLimits {
    std::size_t workers = 8;
    std::size_t maxWaiting = 64;                        // accepted, not yet served
    std::chrono::milliseconds requestDeadline{3000};    // from accept to the request's last byte
    std::chrono::milliseconds responseDeadline{10000};  // for writing the answer
    std::size_t maxRequestBytes = 16384;                // request line, headers and any body
};

struct ServerSecurity {
    std::shared_ptr<const TlsContext> tls;  // none: plain HTTP
    std::shared_ptr<BasicAuth> users;       // none: no authentication
};

class MetricsServer {
  public:
    // `latest` is asked once per scrape, from worker threads.
    MetricsServer(std::function<std::shared_ptr<const Published>()> latest, ServerLimits limits,
                  ServerSecurity security = {});
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds host:port (port 0: any free one). Answers the bound port, or -1 with `error` set.
    int bind(const std::string& host, int port, std::string& error);
    // Serves until stop(); answers false when the server could not run.
    bool run();
    void stop();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace exporter
