// A desktop for tests: a status item that records what it is told, alerts answered from a
// script, a scheduler driven by a manual clock, a workspace with configurable files, resources
// and images, and a runner that holds work until the test lets it run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ui.h"

namespace testing_support {

// What the status item was told. Kept outside the item so that it outlives the controller that
// owns the item.
struct StatusItemLog {
    bool hasButton = true;
    std::vector<std::string> titles;    // every setTitle, in order
    std::vector<std::string> toolTips;  // every setToolTip, in order
    int clearImageCalls = 0;
    int cancelTrackingCalls = 0;
    std::vector<platform::Color> bandColors;  // every setBandColor, in order
    bool visible = false;                     // as the last setVisible left it; items start hidden
    std::shared_ptr<platform::Menu> menu;
    platform::MenuDelegate* delegate = nullptr;
    platform::ActionTarget* target = nullptr;
    // Runs inside cancelTracking, e.g. to model a front end that closes the menu synchronously.
    std::function<void()> onCancelTracking;
    bool critical = false;  // as the last setCritical left it
    int showMenuCalls = 0;
    int menuChangedCalls = 0;  // every menuChanged: the front end took the rows again

    std::string toolTip() const { return toolTips.empty() ? std::string() : toolTips.back(); }
};

class FakeStatusItem : public platform::StatusItem {
  public:
    explicit FakeStatusItem(std::shared_ptr<StatusItemLog> log) : log_(std::move(log)) {}
    bool hasButton() const override { return log_->hasButton; }
    void setTitle(const std::string& title) override { log_->titles.push_back(title); }
    void clearImage() override { ++log_->clearImageCalls; }
    void setToolTip(const std::string& toolTip) override { log_->toolTips.push_back(toolTip); }
    void setMenu(std::shared_ptr<platform::Menu> menu, platform::MenuDelegate* delegate,
                 platform::ActionTarget* target) override {
        log_->menu = std::move(menu);
        log_->delegate = delegate;
        log_->target = target;
    }
    void setBandColor(const platform::Color& band) override { log_->bandColors.push_back(band); }
    void cancelTracking() override {
        ++log_->cancelTrackingCalls;
        if (log_->onCancelTracking) log_->onCancelTracking();
    }
    void setVisible(bool visible) override { log_->visible = visible; }
    void setCritical(bool critical) override { log_->critical = critical; }
    void showMenu() override { ++log_->showMenuCalls; }
    void menuChanged() override { ++log_->menuChangedCalls; }

  private:
    std::shared_ptr<StatusItemLog> log_;
};

// Records every alert and answers from a queue; 1000 (the first button) once the queue is empty.
class ScriptedAlerts : public platform::AlertPresenter {
  public:
    std::vector<platform::Alert> shown;
    std::deque<int> answers;
    // Runs once, while the next alert is up, as the event loop does under a modal alert.
    std::function<void()> whileShown;

    int runModal(const platform::Alert& alert) override {
        shown.push_back(alert);
        if (whileShown) std::exchange(whileShown, nullptr)();
        if (answers.empty()) return platform::kFirstButtonReturn;
        int answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// A main loop with a manual clock: advance() runs due work in time order (ties in the order
// scheduled); repeating timers come back every interval until their handle is released.
class ManualScheduler : public platform::Scheduler {
  public:
    struct Entry : platform::WorkItem {
        double due = 0;
        double interval = 0;  // 0: runs once
        uint64_t sequence = 0;
        std::function<void()> body;
        bool cancelled = false;
        bool ran = false;
        void cancel() override { cancelled = true; }
        bool isCancelled() const override { return cancelled; }
    };

    double now() const { return now_; }

    std::shared_ptr<void> scheduleRepeating(double intervalSeconds,
                                            std::function<void()> block) override {
        auto entry = std::make_shared<Entry>();
        entry->due = now_ + intervalSeconds;
        entry->interval = intervalSeconds;
        entry->sequence = next_++;
        entry->body = std::move(block);
        entries_.push_back(entry);
        timers_.push_back(entry);
        // The handle keeps the timer alive; releasing it stops the timer.
        return std::shared_ptr<void>(entry.get(), [weak = std::weak_ptr<Entry>(entry)](void*) {
            if (auto e = weak.lock()) e->cancelled = true;
        });
    }

    std::shared_ptr<platform::WorkItem> scheduleAfter(double delaySeconds,
                                                      std::function<void()> body) override {
        auto entry = std::make_shared<Entry>();
        entry->due = now_ + delaySeconds;
        entry->sequence = next_++;
        entry->body = std::move(body);
        entries_.push_back(entry);
        oneShots_.push_back(entry);
        return entry;
    }

    // Runs everything due up to now + seconds, in time order, then sets the clock there.
    void advance(double seconds) {
        const double target = now_ + seconds;
        for (;;) {
            std::shared_ptr<Entry> nextEntry;
            for (const auto& e : entries_) {
                if (e->cancelled || e->due > target + 1e-9) continue;
                if (!nextEntry || e->due < nextEntry->due ||
                    (e->due == nextEntry->due && e->sequence < nextEntry->sequence))
                    nextEntry = e;
            }
            if (!nextEntry) break;
            now_ = std::max(now_, nextEntry->due);
            if (nextEntry->interval > 0) {
                nextEntry->due += nextEntry->interval;
                nextEntry->sequence = next_++;
            } else {
                std::erase(entries_, nextEntry);
                nextEntry->ran = true;
            }
            firedAt.push_back(now_);
            auto body = nextEntry->body;  // the body may schedule or cancel work
            body();
        }
        now_ = target;
    }

    // One-shot items still waiting to run, with their due times.
    std::vector<double> pendingOneShotDueTimes() const {
        std::vector<double> out;
        for (const auto& e : entries_)
            if (e->interval == 0 && !e->cancelled) out.push_back(e->due);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::size_t liveTimers() const {
        std::size_t n = 0;
        for (const auto& weak : timers_)
            if (auto e = weak.lock(); e && !e->cancelled) ++n;
        return n;
    }
    const std::vector<std::shared_ptr<Entry>>& oneShots() const { return oneShots_; }

    std::vector<double> firedAt;  // clock time of every body run

  private:
    double now_ = 0;
    uint64_t next_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::vector<std::weak_ptr<Entry>> timers_;
    std::vector<std::shared_ptr<Entry>> oneShots_;  // every one-shot ever scheduled
};

class FakeWorkspace : public platform::Workspace {
  public:
    std::vector<std::string> opened;
    std::set<std::string> existingFiles;
    std::map<std::string, std::string> resources;  // "name.extension" → path
    std::set<std::string> loadableImages;
    int terminateCalls = 0;

    void openApplication(const std::string& path) override { opened.push_back(path); }
    bool fileExists(const std::string& path) override { return existingFiles.count(path) > 0; }
    std::optional<std::string> resourcePath(const std::string& name,
                                            const std::string& extension) override {
        auto it = resources.find(name + "." + extension);
        if (it == resources.end()) return std::nullopt;
        return it->second;
    }
    bool loadsAsImage(const std::string& path) override { return loadableImages.count(path) > 0; }
    void terminateApplication() override { ++terminateCalls; }
};

// Starting at login as a flag, with the answer of the next change set by the test.
class FakeLoginItem : public platform::LoginItem {
  public:
    bool enabled = false;
    std::string failure;  // answered by setEnabled, which then changes nothing
    std::vector<bool> requests;

    bool isEnabled() const override { return enabled; }
    std::string setEnabled(bool on) override {
        requests.push_back(on);
        if (failure.empty()) enabled = on;
        return failure;
    }
};

// Background work as a queue the test steps through: nothing runs until it says so, which is how
// a slow scan or a hanging child looks from the main loop.
class DeferredRunner : public platform::BackgroundRunner {
  public:
    void run(std::function<void()> job, std::function<void()> completion) override {
        queue_.push_back({std::move(job), std::move(completion)});
    }
    std::size_t waiting() const { return queue_.size(); }
    // Runs the oldest job and its completion; false when there was none.
    bool runNext() {
        if (queue_.empty()) return false;
        Work next = std::move(queue_.front());
        queue_.pop_front();
        next.job();
        next.completion();
        return true;
    }
    // Runs work until none is left, including work the completions hand in.
    void runAll() {
        while (runNext()) {
        }
    }

  private:
    struct Work {
        std::function<void()> job;
        std::function<void()> completion;
    };
    std::deque<Work> queue_;
};

// Jobs on threads of their own, as a front end's runner for commands runs them; the completions
// wait until the test delivers them on its own thread, as a main loop would.
class ThreadedRunner : public platform::BackgroundRunner {
  public:
    ~ThreadedRunner() override { join(); }
    void run(std::function<void()> job, std::function<void()> completion) override {
        threads_.emplace_back([this, job = std::move(job), completion = std::move(completion)] {
            job();
            std::lock_guard lock(mutex_);
            landed_.push_back(completion);
        });
    }
    // Runs the completions of the jobs that have ended; answers how many ran.
    std::size_t deliver() {
        std::deque<std::function<void()>> ready;
        {
            std::lock_guard lock(mutex_);
            ready.swap(landed_);
        }
        for (auto& completion : ready) completion();
        return ready.size();
    }
    // Waits for every job started so far.
    void join() {
        for (std::thread& thread : threads_)
            if (thread.joinable()) thread.join();
    }

  private:
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::deque<std::function<void()>> landed_;
};

// Records every notice; a test picks an action by calling the callback kept with it.
class RecordingNotifier : public platform::Notifier {
  public:
    struct Shown {
        Notice notice;
        std::function<void(const std::string&)> onAction;
    };
    std::vector<Shown> shown;
    void show(const Notice& notice, std::function<void(const std::string&)> onAction) override {
        shown.push_back({notice, std::move(onAction)});
    }
};

// The whole bundle, with the parts reachable for assertions.
struct FakeDesktop {
    std::shared_ptr<StatusItemLog> statusLog = std::make_shared<StatusItemLog>();
    ScriptedAlerts alerts;
    ManualScheduler scheduler;
    FakeWorkspace workspace;
    FakeLoginItem login;
    bool offersLogin = false;  // whether this desktop can start the program at login
    // Null: the controller runs its work inline, as each test without this line expects.
    platform::BackgroundRunner* background = nullptr;
    // Null: commands run where the rest of the work does.
    platform::BackgroundRunner* commands = nullptr;
    int statusItemsMade = 0;
    RecordingNotifier notifier;
    bool notifies = false;  // whether this desktop has notifications

    platform::Desktop desktop() {
        platform::Desktop d;
        d.makeStatusItem = [this]() -> std::unique_ptr<platform::StatusItem> {
            ++statusItemsMade;
            return std::make_unique<FakeStatusItem>(statusLog);
        };
        d.alerts = &alerts;
        d.scheduler = &scheduler;
        d.workspace = &workspace;
        if (offersLogin) d.loginItem = &login;
        d.background = background;
        d.commands = commands;
        if (notifies) d.notifier = &notifier;
        return d;
    }
};

}  // namespace testing_support
