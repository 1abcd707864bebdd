// Timers and delayed work on the Qt event loop. A popped-up QMenu does not block the loop (and
// a modal exec runs a nested one), so both keep firing while the menu is open.
#pragma once

#include <QObject>

#include "platform/ui.h"

namespace platform::qt {

class QtScheduler : public Scheduler {
  public:
    QtScheduler();
    ~QtScheduler() override;

    std::shared_ptr<void> scheduleRepeating(double intervalSeconds,
                                            std::function<void()> block) override;
    // The item runs even if the caller drops its handle, unless it is cancelled first; nothing
    // runs after the scheduler is gone.
    std::shared_ptr<WorkItem> scheduleAfter(double delaySeconds,
                                            std::function<void()> body) override;

  private:
    QObject context_;
};

}  // namespace platform::qt
