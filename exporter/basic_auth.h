// HTTP basic authentication against bcrypt hashes, checked by the system's crypt library. One
// check costs tens of milliseconds of CPU by design, so a success is remembered for a while
// (as a digest, never the password) and only a few checks run at once: requests with wrong or
// made-up passwords wait for a slot or are turned away, and cannot take the machine's CPU.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace exporter {

struct AuthLimits {
    std::chrono::seconds rememberFor{300};        // a successful check stands this long
    std::size_t remembered = 64;                  // successes held at most
    std::chrono::milliseconds waitForSlot{1000};  // a check waits this long for a free slot
};

class BasicAuth {
  public:
    enum class Verdict { allowed, refused, busy };
    static constexpr std::ptrdiff_t kChecksAtOnce = 2;

    // `users`: name and bcrypt hash.
    BasicAuth(std::vector<std::pair<std::string, std::string>> users, AuthLimits limits = {});

    // The verdict on an Authorization header's value (empty when there was none).
    Verdict check(std::string_view authorization);

    // Checks that ran crypt, and the most that ran at once: for tests and figures.
    std::size_t hashesComputed() const;
    std::size_t busiest() const;

  private:
    using Clock = std::chrono::steady_clock;
    using Digest = std::array<unsigned char, 32>;
    struct Remembered {
        Digest digest;
        Clock::time_point until;
    };

    bool remembered(const Digest& digest);
    void remember(const Digest& digest);

    std::vector<std::pair<std::string, std::string>> users_;
    std::string decoy_;  // checked for an unknown name, so names cannot be told by the time taken
    AuthLimits limits_;
    std::counting_semaphore<kChecksAtOnce> slots_{kChecksAtOnce};
    mutable std::mutex mutex_;
    std::vector<Remembered> remembered_;
    std::size_t computed_ = 0;
    std::size_t running_ = 0;
    std::size_t busiest_ = 0;
};

// The user and password of a "Basic" Authorization value, or nothing.
bool decodeBasic(std::string_view authorization, std::string& user, std::string& password);

}  // namespace exporter
