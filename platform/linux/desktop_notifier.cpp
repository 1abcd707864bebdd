#include "platform/linux/desktop_notifier.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <optional>
#include <vector>

namespace platform::linux_host {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr std::size_t kWaitingKept = 32;

}  // namespace

struct DesktopNotifier::Bus {
    sd_bus* bus = nullptr;
    sd_bus_slot* match = nullptr;
    std::optional<bool> actions;  // whether the server takes actions, once asked
    ~Bus() {
        if (match) sd_bus_slot_unref(match);
        if (bus) sd_bus_flush_close_unref(bus);
    }
};

DesktopNotifier::DesktopNotifier(Post post) : post_(std::move(post)) {
    worker_ = std::thread([this] { run(); });
}

DesktopNotifier::~DesktopNotifier() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void DesktopNotifier::show(const Notice& notice, std::function<void(const std::string&)> onAction) {
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(notice, std::move(onAction));
    }
    changed_.notify_all();
}

void DesktopNotifier::flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void DesktopNotifier::actionInvoked(uint32_t id, const std::string& key) {
    std::function<void(const std::string&)> onAction;
    {
        std::lock_guard lock(mutex_);
        auto it = waiting_.find(id);
        if (it == waiting_.end()) return;
        onAction = it->second;
    }
    if (onAction && post_) post_([onAction, key] { onAction(key); });
}

void DesktopNotifier::send(Bus& b, const Notice& notice,
                           std::function<void(const std::string&)> onAction) {
    auto call = [&](const char* member, auto&& fill) -> sd_bus_message* {
        sd_bus_message* message = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (sd_bus_message_new_method_call(b.bus, &message, kService, kPath, kService, member) < 0)
            return nullptr;
        const bool filled = fill(message);
        const int r =
            filled ? sd_bus_call(b.bus, message, kCallDeadlineMicroseconds, &error, &reply) : -1;
        sd_bus_error_free(&error);
        sd_bus_message_unref(message);
        return r < 0 ? nullptr : reply;
    };
    if (!b.actions) {
        // No server, or one that does not answer in time: no notification, no error.
        sd_bus_message* reply = call("GetCapabilities", [](sd_bus_message*) { return true; });
        if (!reply) return;
        bool actions = false;
        if (sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
            const char* capability = nullptr;
            while (sd_bus_message_read(reply, "s", &capability) > 0)
                if (std::string(capability) == "actions") actions = true;
        }
        sd_bus_message_unref(reply);
        b.actions = actions;
    }
    const bool withActions = *b.actions && !notice.actions.empty();
    sd_bus_message* reply = call("Notify", [&](sd_bus_message* m) {
        if (sd_bus_message_append(m, "susss", "Orvex", 0u, "", notice.summary.c_str(),
                                  notice.body.c_str()) < 0)
            return false;
        if (sd_bus_message_open_container(m, 'a', "s") < 0) return false;
        if (withActions)
            for (const auto& [key, label] : notice.actions)
                if (sd_bus_message_append(m, "ss", key.c_str(), label.c_str()) < 0) return false;
        if (sd_bus_message_close_container(m) < 0) return false;
        return sd_bus_message_append(m, "a{sv}i", 0, -1) >= 0;
    });
    if (!reply) return;
    uint32_t id = 0;
    const bool read = sd_bus_message_read(reply, "u", &id) > 0;
    sd_bus_message_unref(reply);
    if (!read || !withActions || !onAction) return;
    std::lock_guard lock(mutex_);
    waiting_[id] = std::move(onAction);
    while (waiting_.size() > kWaitingKept) waiting_.erase(waiting_.begin());
}

void DesktopNotifier::run() {
    std::unique_ptr<Bus> bus;
    auto open = [&]() -> bool {
        if (bus) return true;
        auto b = std::make_unique<Bus>();
        if (sd_bus_open_user(&b->bus) < 0) {
            b->bus = nullptr;
            return false;
        }
        auto handler = [](sd_bus_message* m, void* self, sd_bus_error*) -> int {
            uint32_t id = 0;
            const char* key = nullptr;
            if (sd_bus_message_read(m, "us", &id, &key) > 0 && key)
                static_cast<DesktopNotifier*>(self)->actionInvoked(id, key);
            return 0;
        };
        sd_bus_match_signal(b->bus, &b->match, nullptr, kPath, kService, "ActionInvoked", handler,
                            this);
        bus = std::move(b);
        return true;
    };
    for (;;) {
        std::pair<Notice, std::function<void(const std::string&)>> next;
        bool have = false;
        {
            std::unique_lock lock(mutex_);
            // With a bus, wake now and then to hear the actions the user picks.
            auto ready = [this] { return stopping_ || !queue_.empty(); };
            if (bus)
                changed_.wait_for(lock, std::chrono::milliseconds(100), ready);
            else
                changed_.wait(lock, ready);
            if (stopping_) return;
            if (!queue_.empty()) {
                next = std::move(queue_.front());
                queue_.pop_front();
                busy_ = have = true;
            }
        }
        if (have) {
            if (open()) send(*bus, next.first, std::move(next.second));
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        changed_.notify_all();
        if (bus) {
            int r = 0;
            while ((r = sd_bus_process(bus->bus, nullptr)) > 0) {
            }
            // A bus that went away is opened again for the next notice.
            if (r < 0) bus.reset();
        }
    }
}

}  // namespace platform::linux_host
