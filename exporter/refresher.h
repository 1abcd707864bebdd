// Refreshes the machine view on its own thread at a fixed interval and keeps the latest result
// with its exposition text ready, so a scrape never waits for a scan and any number of scrapes
// share one result.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "exporter/metrics_exposition.h"

namespace exporter {

struct Published {
    RefreshResult result;
    std::string text;  // exposition(result)
};

class Refresher {
  public:
    // Called on the refresher's thread only, so it may own state that is not thread-safe. A
    // refresh that throws counts as an error and leaves the previous view in place.
    using Source = std::function<std::shared_ptr<const collection::Sample>()>;

    Refresher(Source source, std::chrono::milliseconds interval, std::string version);
    ~Refresher();
    Refresher(const Refresher&) = delete;
    Refresher& operator=(const Refresher&) = delete;

    // Runs the first refresh on the new thread and returns once it is published.
    void start();
    void stop();

    // The result of the last refresh; never null after start().
    std::shared_ptr<const Published> latest() const;

  private:
    void refreshOnce();
    void run();

    Source source_;
    std::chrono::milliseconds interval_;
    std::string version_;
    std::shared_ptr<const collection::Sample> lastGood_;
    ExporterHealth health_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::shared_ptr<const Published> latest_;
    std::thread thread_;
};

// The calling process's CPU time and resident size.
double ownCpuSeconds();
double ownResidentBytes();

}  // namespace exporter
