#include "platform/qt/background_runner.h"

#include <QMetaObject>

namespace platform::qt {

QtBackgroundRunner::QtBackgroundRunner() : worker_([this] { work(); }) {}

QtBackgroundRunner::~QtBackgroundRunner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    worker_.join();
    // The completions still queued for context_ go with it.
}

void QtBackgroundRunner::run(std::function<void()> job, std::function<void()> completion) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.emplace_back(std::move(job), std::move(completion));
    }
    wake_.notify_one();
}

void QtBackgroundRunner::work() {
    for (;;) {
        std::pair<std::function<void()>, std::function<void()>> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        if (next.first) next.first();
        // Queued to the context's thread; a call pending when the context is destroyed is
        // discarded with it, so nothing runs after the runner has gone.
        if (next.second)
            QMetaObject::invokeMethod(&context_, std::move(next.second), Qt::QueuedConnection);
    }
}

QtCommandRunner::~QtCommandRunner() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (std::thread& thread : threads)
        if (thread.joinable()) thread.join();
}

void QtCommandRunner::run(std::function<void()> job, std::function<void()> completion) {
    std::lock_guard lock(mutex_);
    // Threads whose job has ended are not waited for again; only their handles are kept, so
    // the list grows by the commands sent, a handful in a session.
    threads_.emplace_back([this, job = std::move(job), completion = std::move(completion)] {
        if (job) job();
        if (completion) QMetaObject::invokeMethod(&context_, completion, Qt::QueuedConnection);
    });
}

}  // namespace platform::qt
