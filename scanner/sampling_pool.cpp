#include "scanner/sampling_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace ProcessScanner {

SamplingPool::SamplingPool(std::size_t threads) {
    const std::size_t helpers = threads > 1 ? threads - 1 : 0;
    helpers_.reserve(helpers);
    try {
        for (std::size_t i = 0; i < helpers; ++i) helpers_.emplace_back([this] { helperLoop(); });
    } catch (const std::system_error&) {
        // No more threads to be had: the ones started, and the caller, do it all.
    }
}

SamplingPool::~SamplingPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

// Takes turns until none is left. Called with the lock not held.
void SamplingPool::share() {
    for (;;) {
        std::size_t from = 0;
        std::size_t to = 0;
        {
            std::lock_guard lock(mutex_);
            if (next_ >= count_) return;
            from = next_;
            to = std::min(count_, from + turn_);
            next_ = to;
        }
        try {
            (*work_)(from, to);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!failed_) failed_ = std::current_exception();
            next_ = count_;
            return;
        }
    }
}

void SamplingPool::helperLoop() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
            if (stopping_) return;
            seen = round_;
        }
        share();
        std::lock_guard lock(mutex_);
        if (--busy_ == 0) done_.notify_one();
    }
}

void SamplingPool::run(std::size_t count, std::size_t turn,
                       const std::function<void(std::size_t, std::size_t)>& work) {
    {
        std::lock_guard lock(mutex_);
        work_ = &work;
        count_ = count;
        turn_ = std::max<std::size_t>(1, turn);
        next_ = 0;
        failed_ = nullptr;
        busy_ = helpers_.size();
        ++round_;
    }
    if (!helpers_.empty()) wake_.notify_all();
    share();
    std::exception_ptr failed;
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return busy_ == 0; });
        work_ = nullptr;
        failed = std::exchange(failed_, nullptr);
    }
    if (failed) std::rethrow_exception(failed);
}

}  // namespace ProcessScanner
