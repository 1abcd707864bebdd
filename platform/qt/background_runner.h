// Work off the GUI thread: one worker thread takes the jobs in order, and each completion is
// queued back to the GUI thread's event loop, so the tray and its menu keep answering while a
// scan reads /proc or a command waits for launchctl.
#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/background.h"

namespace platform::qt {

class QtBackgroundRunner : public BackgroundRunner {
  public:
    // Made on the GUI thread: completions are delivered on the thread that made the runner.
    QtBackgroundRunner();
    // Drops the jobs not started yet and waits for the one running, which every child's
    // deadline bounds; completions not delivered yet are dropped with the runner.
    ~QtBackgroundRunner() override;
    QtBackgroundRunner(const QtBackgroundRunner&) = delete;
    QtBackgroundRunner& operator=(const QtBackgroundRunner&) = delete;

    void run(std::function<void()> job, std::function<void()> completion) override;

  private:
    void work();

    QObject context_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::function<void()>, std::function<void()>>> queue_;
    bool stopping_ = false;
    std::thread worker_;  // last: it starts once everything it uses exists
};

// Work that may wait long and must not hold up other work: every job on a thread of its own (a
// stop whose job hangs on its manager holds up neither the scans nor a command for another unit),
// each completion queued back to the GUI thread's event loop.
class QtCommandRunner : public BackgroundRunner {
  public:
    QtCommandRunner() = default;
    // Waits for the jobs still running, which their deadlines (or, when quitting, the host's
    // cancelled waits) bound; completions not delivered yet are dropped with the runner.
    ~QtCommandRunner() override;
    QtCommandRunner(const QtCommandRunner&) = delete;
    QtCommandRunner& operator=(const QtCommandRunner&) = delete;

    void run(std::function<void()> job, std::function<void()> completion) override;

  private:
    QObject context_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

}  // namespace platform::qt
