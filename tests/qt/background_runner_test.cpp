#include "platform/qt/background_runner.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qt_app.h"

namespace {

// A gate a job waits at until the test opens it; bounded, so a broken test cannot hang.
class Gate {
  public:
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

TEST(QtBackgroundRunner, JobsRunInOrderOnTheWorkerAndCompletionsOnTheGuiThread) {
    qt_testing::app();
    const auto gui = std::this_thread::get_id();
    platform::qt::QtBackgroundRunner runner;
    std::mutex mutex;
    std::vector<int> jobs;
    std::vector<std::thread::id> jobThreads;
    std::vector<int> completions;
    bool completionsOnGui = true;
    for (int i = 0; i < 5; ++i) {
        runner.run(
            [&, i] {
                std::lock_guard lock(mutex);
                jobs.push_back(i);
                jobThreads.push_back(std::this_thread::get_id());
            },
            [&, i] {
                completionsOnGui = completionsOnGui && std::this_thread::get_id() == gui;
                completions.push_back(i);
            });
    }
    ASSERT_TRUE(qt_testing::waitUntil([&] { return completions.size() == 5; }));
    EXPECT_EQ(completions, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(completionsOnGui);
    std::lock_guard lock(mutex);
    EXPECT_EQ(jobs, (std::vector<int>{0, 1, 2, 3, 4}));
    for (const auto& id : jobThreads) EXPECT_NE(id, gui);
}

TEST(QtBackgroundRunner, TheEventLoopAndAMenuKeepGoingWhileAJobWaits) {
    qt_testing::app();
    platform::qt::QtBackgroundRunner runner;
    Gate gate;
    std::atomic<bool> jobStarted{false};
    bool completed = false;
    runner.run(
        [&] {
            jobStarted = true;
            gate.wait();
        },
        [&] { completed = true; });
    ASSERT_TRUE(qt_testing::waitUntil([&] { return jobStarted.load(); }));

    // While the job waits: timers fire and a menu opens and closes.
    bool fired = false;
    QTimer::singleShot(10, [&] { fired = true; });
    EXPECT_TRUE(qt_testing::waitUntil([&] { return fired; }));
    QMenu menu;
    menu.addAction(QStringLiteral("Quit Orvex"));
    menu.popup(QPoint(30, 30));
    EXPECT_TRUE(qt_testing::waitUntil([&] { return menu.isVisible(); }));
    menu.hide();
    EXPECT_FALSE(completed);

    gate.open();
    EXPECT_TRUE(qt_testing::waitUntil([&] { return completed; }));
}

TEST(QtBackgroundRunner, NothingRunsOnceTheRunnerIsGone) {
    qt_testing::app();
    bool firstCompleted = false;
    bool secondCompleted = false;
    std::atomic<bool> firstRan{false};
    std::atomic<bool> secondStarted{false};
    std::atomic<bool> thirdRan{false};
    Gate gate;
    std::thread opener;
    {
        platform::qt::QtBackgroundRunner runner;
        runner.run([&] { firstRan = true; }, [&] { firstCompleted = true; });
        runner.run(
            [&] {
                secondStarted = true;
                gate.wait();
            },
            [&] { secondCompleted = true; });
        runner.run([&] { thirdRan = true; }, [] {});
        // No events are processed here, so the first completion stays queued.
        for (int i = 0; i < 2000 && !secondStarted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(secondStarted);
        // The runner waits for the job that is running; let it finish a little later.
        opener = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gate.open();
        });
    }
    opener.join();
    qt_testing::waitUntil([] { return false; }, 50);
    EXPECT_TRUE(firstRan);
    EXPECT_FALSE(firstCompleted);
    EXPECT_FALSE(secondCompleted);
    EXPECT_FALSE(thirdRan);
}

// A command that hangs holds up no other: each runs on a thread of its own, and every completion
// lands on the GUI thread.
TEST(QtCommandRunner, AHangingJobHoldsUpNoOtherAndCompletionsLandOnTheGuiThread) {
    qt_testing::app();
    const auto gui = std::this_thread::get_id();
    Gate gate;
    std::atomic<bool> hungStarted = false;
    std::vector<std::string> landed;
    bool onGui = true;
    {
        platform::qt::QtCommandRunner runner;
        runner.run(
            [&] {
                hungStarted = true;
                gate.wait();
            },
            [&] {
                onGui = onGui && std::this_thread::get_id() == gui;
                landed.push_back("hung");
            });
        runner.run([] {},
                   [&] {
                       onGui = onGui && std::this_thread::get_id() == gui;
                       landed.push_back("quick");
                   });
        ASSERT_TRUE(qt_testing::waitUntil([&] { return landed.size() == 1; }));
        EXPECT_TRUE(hungStarted);
        EXPECT_EQ(landed, std::vector<std::string>{"quick"});
        gate.open();
        ASSERT_TRUE(qt_testing::waitUntil([&] { return landed.size() == 2; }));
    }
    EXPECT_EQ(landed, (std::vector<std::string>{"quick", "hung"}));
    EXPECT_TRUE(onGui);
}

}  // namespace
