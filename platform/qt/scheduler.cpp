#include "platform/qt/scheduler.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

namespace platform::qt {

namespace {

int milliseconds(double seconds) {
    return static_cast<int>(std::lround(std::clamp(seconds, 0.0, 2.0e6) * 1000.0));
}

class QtWorkItem : public WorkItem {
  public:
    explicit QtWorkItem(std::function<void()> body) : body_(std::move(body)) {}

    void cancel() override {
        cancelled_ = true;
        body_ = nullptr;  // let go of whatever the body holds
    }
    bool isCancelled() const override { return cancelled_; }

    void run() {
        if (cancelled_ || ran_) return;
        ran_ = true;
        auto body = std::move(body_);
        body_ = nullptr;
        if (body) body();
    }

  private:
    std::function<void()> body_;
    bool cancelled_ = false;
    bool ran_ = false;
};

}  // namespace

QtScheduler::QtScheduler() = default;
QtScheduler::~QtScheduler() = default;

std::shared_ptr<void> QtScheduler::scheduleRepeating(double intervalSeconds,
                                                     std::function<void()> block) {
    auto timer = std::make_shared<QTimer>();
    timer->setInterval(milliseconds(intervalSeconds));
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, &context_, std::move(block));
    timer->start();
    return timer;
}

std::shared_ptr<WorkItem> QtScheduler::scheduleAfter(double delaySeconds,
                                                     std::function<void()> body) {
    auto item = std::make_shared<QtWorkItem>(std::move(body));
    QTimer::singleShot(milliseconds(delaySeconds), Qt::PreciseTimer, &context_,
                       [item] { item->run(); });
    return item;
}

}  // namespace platform::qt
