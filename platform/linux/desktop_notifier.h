// Desktop notifications over org.freedesktop.Notifications on the session bus, with sd-bus.
// Calls leave the caller's thread: a worker of its own sends them (each call with a deadline)
// and listens for the actions the user picks, which it hands to `post` for the main loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/ui.h"

namespace platform::linux_host {

class DesktopNotifier : public platform::Notifier {
  public:
    using Post = std::function<void(std::function<void()>)>;
    explicit DesktopNotifier(Post post);
    ~DesktopNotifier() override;
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    void show(const Notice& notice, std::function<void(const std::string& key)> onAction) override;
    // Waits until every notice shown so far has been sent or given up; for tests and tools.
    void flush();

    // What a call may take before the notice is given up.
    static constexpr unsigned kCallDeadlineMicroseconds = 1'000'000;

  private:
    struct Bus;
    void run();
    void send(Bus& bus, const Notice& notice, std::function<void(const std::string&)> onAction);
    void actionInvoked(uint32_t id, const std::string& key);

    Post post_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<Notice, std::function<void(const std::string&)>>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    // The notices shown with actions, by the server's id; the oldest go beyond a few dozen.
    std::map<uint32_t, std::function<void(const std::string&)>> waiting_;
    std::thread worker_;
};

}  // namespace platform::linux_host
