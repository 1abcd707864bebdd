#include "exporter/basic_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace exporter {

namespace {

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool decodeBase64(std::string_view in, std::string& out) {
    out.clear();
    while (!in.empty() && in.back() == '=') in.remove_suffix(1);
    unsigned buffer = 0;
    int bits = 0;
    for (char c : in) {
        const int v = base64Value(c);
        if (v < 0) return false;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return bits < 6;
}

// crypt_r's answer for `password` against `hash`, compared in constant time.
bool matches(const std::string& password, const std::string& hash) {
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof *data);
    const char* got = crypt_r(password.c_str(), hash.c_str(), data.get());
    return got && got[0] != '*' && std::strlen(got) == hash.size() &&
           CRYPTO_memcmp(got, hash.data(), hash.size()) == 0;
}

}  // namespace

bool decodeBasic(std::string_view authorization, std::string& user, std::string& password) {
    while (!authorization.empty() && authorization.front() == ' ') authorization.remove_prefix(1);
    if (authorization.size() < 6) return false;
    std::string scheme(authorization.substr(0, 6));
    for (auto& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (scheme != "basic ") return false;
    std::string_view encoded = authorization.substr(6);
    while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
    while (!encoded.empty() && encoded.back() == ' ') encoded.remove_suffix(1);
    std::string decoded;
    if (!decodeBase64(encoded, decoded)) return false;
    const auto colon = decoded.find(':');
    if (colon == std::string::npos) return false;
    user = decoded.substr(0, colon);
    password = decoded.substr(colon + 1);
    return true;
}

BasicAuth::BasicAuth(std::vector<std::pair<std::string, std::string>> users, AuthLimits limits)
    : users_(std::move(users)), limits_(limits) {
    // A hash of random bytes at the first user's cost, made here: no fixed secret in the
    // program, and an unknown name costs what a known one does.
    unsigned long cost = 10;
    if (!users_.empty() && users_.front().second.size() >= 6)
        cost = std::strtoul(users_.front().second.substr(4, 2).c_str(), nullptr, 10);
    unsigned char random[16];
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof *data);
    if (RAND_bytes(random, sizeof random) == 1 &&
        crypt_gensalt_rn("$2b$", cost, nullptr, 0, salt, sizeof salt)) {
        const char* hash = crypt_r(
            std::string(reinterpret_cast<char*>(random), sizeof random).c_str(), salt, data.get());
        if (hash && hash[0] != '*') decoy_ = hash;
    }
}

BasicAuth::Verdict BasicAuth::check(std::string_view authorization) {
    std::string user, password;
    if (!decodeBasic(authorization, user, password)) return Verdict::refused;
    const std::string* hash = nullptr;
    for (const auto& [name, h] : users_)
        if (name == user) hash = &h;

    // The digest covers the name, the hash it is checked against and the password.
    Digest digest{};
    const std::string keyed = user + '\0' + (hash ? *hash : std::string()) + '\0' + password;
    unsigned int length = 0;
    if (EVP_Digest(keyed.data(), keyed.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        return Verdict::refused;
    if (hash && remembered(digest)) return Verdict::allowed;

    if (!slots_.try_acquire_for(limits_.waitForSlot)) return Verdict::busy;
    {
        std::lock_guard lock(mutex_);
        busiest_ = std::max(busiest_, ++running_);
    }
    bool ok = false;
    if (hash)
        ok = matches(password, *hash);
    else
        matches(password, decoy_);
    {
        std::lock_guard lock(mutex_);
        --running_;
        ++computed_;
    }
    slots_.release();
    if (!ok) return Verdict::refused;
    remember(digest);
    return Verdict::allowed;
}

std::size_t BasicAuth::hashesComputed() const {
    std::lock_guard lock(mutex_);
    return computed_;
}

std::size_t BasicAuth::busiest() const {
    std::lock_guard lock(mutex_);
    return busiest_;
}

bool BasicAuth::remembered(const Digest& digest) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (const auto& r : remembered_)
        if (r.until > now && CRYPTO_memcmp(r.digest.data(), digest.data(), digest.size()) == 0)
            return true;
    return false;
}

void BasicAuth::remember(const Digest& digest) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    std::erase_if(remembered_,
                  [&](const Remembered& r) { return r.until <= now || r.digest == digest; });
    // Full: the one that ends first makes room.
    if (remembered_.size() >= limits_.remembered && !remembered_.empty()) {
        auto oldest = remembered_.begin();
        for (auto it = remembered_.begin(); it != remembered_.end(); ++it)
            if (it->until < oldest->until) oldest = it;
        remembered_.erase(oldest);
    }
    if (limits_.remembered > 0) remembered_.push_back({digest, now + limits_.rememberFor});
}

}  // namespace exporter
