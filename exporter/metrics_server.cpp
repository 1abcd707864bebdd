#include "exporter/metrics_server.h"

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "exporter/basic_auth.h"
#include "exporter/connection_stream.h"
#include "exporter/tls_context.h"

namespace exporter {

namespace {

using Clock = std::chrono::steady_clock;

// Set by the queue around the job it hands to the library: when the connection was accepted,
// and whether it is to be turned away unserved.
thread_local Clock::time_point tAcceptedAt;
thread_local bool tTurnAway = false;

constexpr const char* kIndexPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Orvex exporter</title></head>\n"
    "<body><h1>Orvex exporter</h1>\n"
    "<p>Memory of this machine by process role, model server and fine-tune.</p>\n"
    "<p><a href=\"/metrics\">Metrics</a></p>\n</body></html>\n";

// A fixed set of workers and a bounded line of accepted connections: at most workers +
// maxWaiting connections are held. One more is turned away on the accepting thread at once.
class BoundedQueue : public httplib::TaskQueue {
  public:
    BoundedQueue(std::size_t workers, std::size_t maxWaiting)
        : workers_(std::max<std::size_t>(workers, 1)), maxWaiting_(maxWaiting) {
        for (std::size_t i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
    }

    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            if (!closed_ && active_ + waiting_.size() < workers_ + maxWaiting_) {
                waiting_.push_back({Clock::now(), std::move(fn)});
                wake_.notify_one();
                return;
            }
        }
        tTurnAway = true;
        fn();
        tTurnAway = false;
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

  private:
    struct Job {
        Clock::time_point acceptedAt;
        std::function<void()> fn;
    };

    void work() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return closed_ || !waiting_.empty(); });
                if (waiting_.empty()) return;
                job = std::move(waiting_.front());
                waiting_.pop_front();
                ++active_;
                // Connections still waiting at shutdown are closed unserved.
                tTurnAway = closed_;
            }
            tAcceptedAt = job.acceptedAt;
            job.fn();
            tTurnAway = false;
            std::lock_guard lock(mutex_);
            --active_;
        }
    }

    std::size_t workers_;
    std::size_t maxWaiting_;
    std::size_t active_ = 0;  // connections a worker is serving
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> waiting_;
    bool closed_ = false;
    std::vector<std::thread> threads_;
};

// The stream has dropped the headers that ask for ranges, compression or an interim answer
// before the library parsed them; whatever it still made of them goes here as well.
void servePlainly(httplib::Request& req) {
    req.ranges.clear();
    req.headers.erase("Range");
    req.headers.erase("Accept-Encoding");
    req.headers.erase("Expect");
}

class BoundedServer : public httplib::Server {
  public:
    BoundedServer(const ServerLimits& limits, std::shared_ptr<const TlsContext> tls)
        : limits_(limits), tls_(std::move(tls)) {
        new_task_queue = [this] { return new BoundedQueue(limits_.workers, limits_.maxWaiting); };
        set_payload_max_length(limits_.maxRequestBytes);
        // The library's default also sets SO_REUSEPORT, which would let a second exporter share
        // the port unnoticed; rebinding over TIME_WAIT is all a restart needs.
        set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
    }

    // The library's backlog is small; a burst of scrapers should wait in the kernel's queue,
    // which listening again with a larger backlog allows.
    void widenBacklog() { ::listen(svr_sock_, 128); }

  private:
    bool process_and_close_socket(socket_t sock) override {
        bool served = false;
        if (tTurnAway) {
            // A TLS client would read plain text as a broken handshake: it is only closed.
            static constexpr char kBusy[] =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: "
                "close\r\n\r\n";
            if (!tls_) {
                [[maybe_unused]] ssize_t ignored =
                    ::send(sock, kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            }
        } else {
            const auto readDeadline = tAcceptedAt + limits_.requestDeadline;
            ConnectionStream stream(sock, readDeadline, readDeadline + limits_.responseDeadline,
                                    limits_.maxRequestBytes);
            bool closed = false;
            if (!tls_ || stream.acceptTls(tls_->get()))
                served = process_request(stream, true, closed, servePlainly);
        }
        ::shutdown(sock, SHUT_WR);
        ::close(sock);
        return served;
    }

    ServerLimits limits_;
    std::shared_ptr<const TlsContext> tls_;
};

}  // namespace

class MetricsServer::Impl {
  public:
    Impl(std::function<std::shared_ptr<const Published>()> latest, ServerLimits limits,
         ServerSecurity security)
        : latest_(std::move(latest)),
          users_(std::move(security.users)),
          server_(limits, std::move(security.tls)) {
        server_.set_pre_routing_handler(
            [this](const httplib::Request& req, httplib::Response& res) {
                if (users_) {
                    switch (users_->check(req.get_header_value("Authorization"))) {
                        case BasicAuth::Verdict::allowed:
                            break;
                        case BasicAuth::Verdict::busy:
                            res.status = 503;
                            res.set_header("Retry-After", "1");
                            return httplib::Server::HandlerResponse::Handled;
                        case BasicAuth::Verdict::refused:
                            res.status = 401;
                            res.set_header("WWW-Authenticate", "Basic realm=\"orvex-exporter\"");
                            return httplib::Server::HandlerResponse::Handled;
                    }
                }
                // Nothing here changes anything: only reading methods are answered.
                if (req.method == "GET" || req.method == "HEAD")
                    return httplib::Server::HandlerResponse::Unhandled;
                res.status = 405;
                res.set_header("Allow", "GET, HEAD");
                return httplib::Server::HandlerResponse::Handled;
            });
        server_.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
            auto published = latest_();
            if (!published) {
                res.status = 503;
                return;
            }
            res.set_content(published->text, kExpositionContentType);
        });
        server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kIndexPage, "text/html; charset=utf-8");
        });
        server_.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                         std::exception_ptr) { res.status = 500; });
    }

    std::function<std::shared_ptr<const Published>()> latest_;
    std::shared_ptr<BasicAuth> users_;
    BoundedServer server_;
};

MetricsServer::MetricsServer(std::function<std::shared_ptr<const Published>()> latest,
                             ServerLimits limits, ServerSecurity security)
    : impl_(std::make_unique<Impl>(std::move(latest), limits, std::move(security))) {}

MetricsServer::~MetricsServer() {
    stop();
}

int MetricsServer::bind(const std::string& host, int port, std::string& error) {
    errno = 0;
    int bound = -1;
    if (port == 0) {
        bound = impl_->server_.bind_to_any_port(host);
    } else if (impl_->server_.bind_to_port(host, port)) {
        bound = port;
    }
    if (bound <= 0) {
        error = "could not listen on " +
                (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                std::to_string(port);
        if (errno != 0) error += ": " + std::string(std::strerror(errno));
        return -1;
    }
    impl_->server_.widenBacklog();
    return bound;
}

bool MetricsServer::run() {
    return impl_->server_.listen_after_bind();
}

void MetricsServer::stop() {
    impl_->server_.stop();
}

}  // namespace exporter
