// Threads that sample the process table, started once and kept: a refresh wakes them instead of
// starting threads of its own, so a program that refreshes all day creates none after the first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ProcessScanner {

class SamplingPool {
  public:
    // `threads` counts the caller: a pool of 1 starts none and works on the calling thread.
    explicit SamplingPool(std::size_t threads);
    ~SamplingPool();
    SamplingPool(const SamplingPool&) = delete;
    SamplingPool& operator=(const SamplingPool&) = delete;

    // The threads that share the work, the caller included (fewer than asked when the system
    // would give no more).
    std::size_t threads() const { return helpers_.size() + 1; }

    // Calls work(from, to) over [0, count) in turns of `turn`, on the helpers and the caller,
    // and returns once every turn is done. The first exception a turn throws ends the run and
    // is thrown here. One run at a time.
    void run(std::size_t count, std::size_t turn,
             const std::function<void(std::size_t, std::size_t)>& work);

  private:
    void helperLoop();
    void share();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> helpers_;
    bool stopping_ = false;
    uint64_t round_ = 0;
    std::size_t busy_ = 0;  // helpers still in the current round
    // The current round, valid while it runs.
    const std::function<void(std::size_t, std::size_t)>* work_ = nullptr;
    std::size_t count_ = 0;
    std::size_t turn_ = 1;
    std::size_t next_ = 0;
    std::exception_ptr failed_;
};

}  // namespace ProcessScanner
