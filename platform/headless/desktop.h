// A desktop without a screen: the status item keeps what it is given, alerts are dismissed at
// once, timers never fire, work runs inline (there is no loop to keep
// responsive; each child still stops at its deadline), and the workspace reaches real files and
// programs under a root directory.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace platform::headless {

// Keeps the title, tooltip and menu so a front end can print them.
class RecordingStatusItem : public StatusItem {
  public:
    bool hasButton() const override { return true; }
    void setTitle(const std::string& title) override { title_ = title; }
    void clearImage() override {}
    void setToolTip(const std::string& toolTip) override { toolTip_ = toolTip; }
    void setMenu(std::shared_ptr<Menu> menu, MenuDelegate* delegate, ActionTarget* target) override;
    void cancelTracking() override {}
    // The report draws the strip itself.
    void setBandColor(const Color&) override {}

    const std::string& title() const { return title_; }
    const std::string& toolTip() const { return toolTip_; }
    const std::shared_ptr<Menu>& menu() const { return menu_; }
    MenuDelegate* delegate() const { return delegate_; }
    ActionTarget* target() const { return target_; }

  private:
    std::string title_;
    std::string toolTip_;
    std::shared_ptr<Menu> menu_;
    MenuDelegate* delegate_ = nullptr;
    ActionTarget* target_ = nullptr;
};

// Nobody is there to click: every alert is kept and dismissed, so nothing is ever confirmed from
// here (a question's last button, Cancel, is the answer; an alert with one button has no other).
class SilentAlertPresenter : public AlertPresenter {
  public:
    int runModal(const Alert& alert) override;
    const std::vector<Alert>& shown() const { return shown_; }

  private:
    std::vector<Alert> shown_;
};

// One refresh is all a one-shot front end wants: nothing scheduled here ever runs.
class IdleScheduler : public Scheduler {
  public:
    std::shared_ptr<void> scheduleRepeating(double intervalSeconds,
                                            std::function<void()> block) override;
    std::shared_ptr<WorkItem> scheduleAfter(double delaySeconds,
                                            std::function<void()> body) override;
};

// Files are looked up under `root`; resources come from `resourceDirectory`.
class HeadlessWorkspace : public Workspace {
  public:
    HeadlessWorkspace(std::string root, std::string resourceDirectory);

    // The system monitor stands in for the platform's activity viewer; it is started detached
    // from the terminal. Other applications have no stand-in and are left alone.
    void openApplication(const std::string& path) override;
    bool fileExists(const std::string& path) override;
    std::optional<std::string> resourcePath(const std::string& name,
                                            const std::string& extension) override;
    bool loadsAsImage(const std::string& path) override;
    void terminateApplication() override { terminateRequested_ = true; }

    bool terminateRequested() const { return terminateRequested_; }
    // The pid of the last program started by openApplication, 0 when none was.
    int lastStartedPid() const { return lastStartedPid_; }

    // The first of the desktop system monitors found on PATH, with its full path; empty when
    // none is installed.
    static std::string findSystemMonitor(const std::string& searchPath);

  private:
    std::string underRoot(const std::string& path) const;

    std::string root_;
    std::string resourceDirectory_;
    bool terminateRequested_ = false;
    int lastStartedPid_ = 0;
};

// The folder of the program's resources: $ORVEX_RESOURCES when set, else "resources" next to
// the running executable.
std::string defaultResourceDirectory();

// Owns the pieces and hands them to a controller. The status item belongs to whoever calls
// makeStatusItem; statusItem() sees the last one made for as long as that owner keeps it.
class HeadlessDesktop {
  public:
    explicit HeadlessDesktop(std::string root = "/",
                             std::string resourceDirectory = defaultResourceDirectory());

    Desktop desktop();
    RecordingStatusItem* statusItem() const { return statusItem_; }
    SilentAlertPresenter& alerts() { return alerts_; }
    IdleScheduler& scheduler() { return scheduler_; }
    HeadlessWorkspace& workspace() { return workspace_; }

  private:
    SilentAlertPresenter alerts_;
    IdleScheduler scheduler_;
    InlineRunner background_;
    HeadlessWorkspace workspace_;
    RecordingStatusItem* statusItem_ = nullptr;
};

}  // namespace platform::headless
