#include "exporter/refresher.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

namespace exporter {

double ownCpuSeconds() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ownResidentBytes() {
    // The exporter's own numbers come from the real /proc, whatever root the scan reads.
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) return 0.0;
    unsigned long long size = 0, resident = 0;
    const int fields = std::fscanf(file, "%llu %llu", &size, &resident);
    std::fclose(file);
    if (fields != 2) return 0.0;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

Refresher::Refresher(Source source, std::chrono::milliseconds interval, std::string version)
    : source_(std::move(source)), interval_(interval), version_(std::move(version)) {}

Refresher::~Refresher() {
    stop();
}

void Refresher::start() {
    std::unique_lock lock(mutex_);
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
    wake_.wait(lock, [this] { return latest_ != nullptr; });
}

void Refresher::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::shared_ptr<const Published> Refresher::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

void Refresher::refreshOnce() {
    const auto began = std::chrono::steady_clock::now();
    bool ok = false;
    try {
        std::shared_ptr<const collection::Sample> sample = source_();
        if (!sample) throw std::runtime_error("no sample");
        lastGood_ = std::move(sample);
        ok = true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvex-exporter: refresh failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "orvex-exporter: refresh failed\n");
    }
    const auto ended = std::chrono::steady_clock::now();

    health_.lastRefreshSeconds = std::chrono::duration<double>(ended - began).count();
    if (ok) {
        ++health_.refreshes;
        health_.lastSuccessUnixSeconds =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count();
    } else {
        ++health_.refreshErrors;
    }
    health_.cpuSeconds = ownCpuSeconds();
    health_.residentBytes = ownResidentBytes();

    auto published = std::make_shared<Published>();
    published->result = {lastGood_, health_, version_};
    published->text = exposition(published->result);

    std::lock_guard lock(mutex_);
    latest_ = std::move(published);
    wake_.notify_all();
}

void Refresher::run() {
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        refreshOnce();
        // Refreshes start on a fixed beat; one that overran its slot is followed at once.
        next += interval_;
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;
        std::unique_lock lock(mutex_);
        if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    }
}

}  // namespace exporter
