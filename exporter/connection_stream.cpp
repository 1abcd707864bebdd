#include "exporter/connection_stream.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace exporter {

namespace {

bool amplifying(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string name(line.substr(0, colon));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return name == "range" || name == "accept-encoding" || name == "expect";
}

}  // namespace

std::string withoutAmplifyingHeaders(std::string_view head) {
    std::string kept;
    kept.reserve(head.size());
    bool first = true;
    while (!head.empty()) {
        const auto nl = head.find('\n');
        const std::string_view line =
            head.substr(0, nl == std::string_view::npos ? head.size() : nl + 1);
        head.remove_prefix(line.size());
        // The request line is never a header, whatever it holds.
        if (first || !amplifying(line)) kept += line;
        first = false;
    }
    return kept;
}

ConnectionStream::ConnectionStream(int sock, Clock::time_point readDeadline,
                                   Clock::time_point writeDeadline, std::size_t readBudget)
    : sock_(sock),
      readDeadline_(readDeadline),
      writeDeadline_(writeDeadline),
      readBudget_(readBudget) {
    // Every wait is a poll with the deadline; no call may block beyond it.
    const int flags = ::fcntl(sock_, F_GETFL);
    if (flags >= 0) ::fcntl(sock_, F_SETFL, flags | O_NONBLOCK);
}

ConnectionStream::~ConnectionStream() {
    if (ssl_) {
        // One try at a clean close; a peer that does not read gets none.
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
}

bool ConnectionStream::acceptTls(SSL_CTX* context) {
    ssl_ = SSL_new(context);
    if (!ssl_ || SSL_set_fd(ssl_, sock_) != 1) return false;
    for (;;) {
        ERR_clear_error();
        const int done = SSL_accept(ssl_);
        if (done == 1) return true;
        switch (SSL_get_error(ssl_, done)) {
            case SSL_ERROR_WANT_READ:
                if (!wait(POLLIN, readDeadline_)) return false;
                break;
            case SSL_ERROR_WANT_WRITE:
                if (!wait(POLLOUT, readDeadline_)) return false;
                break;
            default:
                // A failed handshake leaves nothing worth a clean close.
                SSL_set_quiet_shutdown(ssl_, 1);
                return false;
        }
    }
}

bool ConnectionStream::is_readable() const {
    if (headOffset_ < head_.size()) return true;
    if (ssl_ && SSL_pending(ssl_) > 0) return true;
    return wait(POLLIN, readDeadline_);
}

bool ConnectionStream::is_writable() const {
    return wait(POLLOUT, writeDeadline_);
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    if (!headRead_) readHead();
    if (headOffset_ < head_.size()) {
        const std::size_t n = std::min(size, head_.size() - headOffset_);
        std::memcpy(ptr, head_.data() + headOffset_, n);
        headOffset_ += n;
        return static_cast<ssize_t>(n);
    }
    if (headEnd_ <= 0) return headEnd_;
    return receive(ptr, size);
}

// Reads until the empty line that ends the head, the budget or the deadline; the library then
// reads the filtered head, then the rest as it comes.
void ConnectionStream::readHead() {
    headRead_ = true;
    std::string raw;
    char chunk[4096];
    for (;;) {
        const ssize_t n = receive(chunk, sizeof chunk);
        if (n <= 0) {
            headEnd_ = n;
            break;
        }
        raw.append(chunk, static_cast<std::size_t>(n));
        const auto end = raw.find("\r\n\r\n");
        if (end != std::string::npos) {
            head_ = withoutAmplifyingHeaders(std::string_view(raw).substr(0, end + 4));
            head_.append(raw, end + 4, std::string::npos);
            headEnd_ = 1;
            return;
        }
    }
    // No end of head: the library gets what came, filtered line by line, and then the error.
    const auto lastLine = raw.rfind('\n');
    const std::size_t whole = lastLine == std::string::npos ? 0 : lastLine + 1;
    head_ = withoutAmplifyingHeaders(std::string_view(raw).substr(0, whole));
    head_.append(raw, whole, std::string::npos);
}

ssize_t ConnectionStream::receive(char* ptr, size_t size) {
    if (readBudget_ == 0) return -1;
    const std::size_t want = std::min(size, readBudget_);
    for (;;) {
        ssize_t n;
        if (ssl_) {
            ERR_clear_error();
            const int got =
                SSL_read(ssl_, ptr, static_cast<int>(std::min<std::size_t>(want, 1 << 20)));
            if (got > 0) {
                n = got;
            } else {
                const int error = SSL_get_error(ssl_, got);
                if (error == SSL_ERROR_WANT_READ) {
                    if (!wait(POLLIN, readDeadline_)) return -1;
                    continue;
                }
                if (error == SSL_ERROR_WANT_WRITE) {
                    if (!wait(POLLOUT, readDeadline_)) return -1;
                    continue;
                }
                if (error == SSL_ERROR_ZERO_RETURN) return 0;
                SSL_set_quiet_shutdown(ssl_, 1);
                return -1;
            }
        } else {
            n = ::recv(sock_, ptr, want, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!wait(POLLIN, readDeadline_)) return -1;
                continue;
            }
        }
        if (n > 0) readBudget_ -= static_cast<std::size_t>(n);
        return n;
    }
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    for (;;) {
        if (ssl_) {
            ERR_clear_error();
            const int put =
                SSL_write(ssl_, ptr, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
            if (put > 0) return put;
            const int error = SSL_get_error(ssl_, put);
            if (error == SSL_ERROR_WANT_WRITE) {
                if (!wait(POLLOUT, writeDeadline_)) return -1;
                continue;
            }
            if (error == SSL_ERROR_WANT_READ) {
                if (!wait(POLLIN, writeDeadline_)) return -1;
                continue;
            }
            SSL_set_quiet_shutdown(ssl_, 1);
            return -1;
        }
        const ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait(POLLOUT, writeDeadline_)) return -1;
            continue;
        }
        return n;
    }
}

bool ConnectionStream::wait(short events, Clock::time_point deadline) const {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{sock_, events, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready > 0) return (fd.revents & (events | POLLHUP | POLLERR)) != 0;
        if (ready < 0 && errno != EINTR) return false;
    }
}

namespace {

template <typename Lookup>
void address(int sock, Lookup lookup, std::string& ip, int& port) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    ip.clear();
    port = 0;
    if (lookup(sock, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, service,
                      sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(service);
}

}  // namespace

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    address(sock_, ::getpeername, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    address(sock_, ::getsockname, ip, port);
}

}  // namespace exporter
