// One accepted connection as the HTTP library reads and writes it. Every wait ends at a fixed
// deadline and reads stop at a byte budget, so a client that trickles its request or sends too
// much is dropped, not waited for. The request's head is read whole before the library sees it
// and loses the headers that would make the answer larger or costlier than the page. With a TLS
// context the same bytes pass through OpenSSL on the same deadlines.
#pragma once

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace exporter {

// The head of a request (its lines up to and with the empty one) without its Range,
// Accept-Encoding and Expect headers: a list of ranges makes a multipart answer with a copy of
// the page per range, a compressed copy costs CPU and buffers, an interim answer is a reply
// the client need not read. The standard lets a server ignore all three.
std::string withoutAmplifyingHeaders(std::string_view head);

class ConnectionStream : public httplib::Stream {
  public:
    using Clock = std::chrono::steady_clock;

    ConnectionStream(int sock, Clock::time_point readDeadline, Clock::time_point writeDeadline,
                     std::size_t readBudget);
    ~ConnectionStream() override;
    ConnectionStream(const ConnectionStream&) = delete;
    ConnectionStream& operator=(const ConnectionStream&) = delete;

    // The TLS handshake, within the read deadline. False: the connection is to be closed.
    bool acceptTls(SSL_CTX* context);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return sock_; }

  private:
    bool wait(short events, Clock::time_point deadline) const;
    // Bytes from the peer, decrypted when TLS is on; counts against the budget.
    ssize_t receive(char* ptr, size_t size);
    void readHead();

    int sock_;
    Clock::time_point readDeadline_;
    Clock::time_point writeDeadline_;
    std::size_t readBudget_;
    SSL* ssl_ = nullptr;
    bool headRead_ = false;
    std::string head_;  // the filtered head and whatever followed it in the same reads
    std::size_t headOffset_ = 0;
    ssize_t headEnd_ = 0;  // what the read that ended the head answered, once the head is out
};

}  // namespace exporter
