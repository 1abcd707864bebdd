// The tray application's start-up on a desktop: whether Qt can start at all, the application's
// settings, and the desktop handed to the controller.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/qt/alert_presenter.h"
#include "platform/qt/autostart.h"
#include "platform/qt/background_runner.h"
#include "platform/qt/scheduler.h"
#include "platform/qt/status_item.h"
#include "platform/qt/workspace.h"
#include "platform/ui.h"

class QApplication;

namespace platform::qt {

// Whether a platform plugin can be expected to start: QApplication aborts the process when none
// can, so this is asked before constructing it. Arguments are the values of DISPLAY,
// WAYLAND_DISPLAY and QT_QPA_PLATFORM (null when unset).
bool displayAvailable(const char* display, const char* waylandDisplay, const char* qpaPlatform);
bool displayAvailable();

// Name "orvex" (also the tray window's name), the drawn icon as the window icon, and no quitting
// when the last window closes: the program ends only when told to.
void configureApplication(QApplication& app);

// The Qt implementations behind the controller's Desktop. Status items are made on demand. The
// machine the controller is given must outlive this desktop: its runner may be using it until
// the desktop is gone.
class QtDesktop {
  public:
    explicit QtDesktop(std::vector<std::string> resourceDirs = {}, TrayOptions tray = {});

    Desktop desktop();
    QtAlertPresenter& alerts() { return alerts_; }
    QtScheduler& scheduler() { return scheduler_; }
    QtWorkspace& workspace() { return workspace_; }
    QtBackgroundRunner& background() { return background_; }
    QtCommandRunner& commands() { return commands_; }

  private:
    TrayOptions tray_;
    QtAlertPresenter alerts_;
    QtScheduler scheduler_;
    QtWorkspace workspace_;
    XdgAutostart autostart_;
    QtBackgroundRunner background_;
    QtCommandRunner commands_;
};

}  // namespace platform::qt
