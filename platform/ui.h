// What the controller asks of the desktop: a menu model, a status item, alerts, a scheduler on
// the main loop, a runner for work that may wait, and a workspace that opens applications and
// finds the program's resources.
#pragma once

#include <any>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/background.h"
#include "platform/canvas.h"

namespace platform {

class Menu;

// The activity monitor the menu opens; on Linux the desktop's own system monitor stands in for
// it, the first of these found on PATH.
inline constexpr const char* kActivityMonitorPath =
    "/System/Applications/Utilities/Activity Monitor.app";
inline constexpr std::array<const char*, 4> kSystemMonitors = {
    "gnome-system-monitor", "plasma-systemmonitor", "xfce4-taskmanager", "mate-system-monitor"};

// One menu row. `action` is the command's selector name ("quitProcess:", "refreshNow") or
// empty; `represented` travels with the item to the handler (a copy of the process row, whose
// identity a quit acts on, a std::string label, or a copy of an agent row), empty when there is
// none.
struct MenuItem {
    std::string title;
    bool enabled = true;
    bool separator = false;
    std::string action;
    std::any represented;
    std::optional<Color> swatch;  // a 12 × 12 image holding a filled circle (2, 2, 8, 8)
    std::optional<std::string> toolTip;
    std::shared_ptr<Menu> submenu;
    std::shared_ptr<View> view;  // shown instead of the title
    // The view in words, for menus that can only show text rows (a panel's own menu).
    std::string viewText;
    // A row that toggles, shown checked when true; absent on every other row.
    std::optional<bool> checked;

    // An informative row without an action.
    static MenuItem disabled(std::string title) {
        MenuItem item;
        item.title = std::move(title);
        item.enabled = false;
        return item;
    }
    // A row that carries a command (and its target object) to the controller.
    static MenuItem command(std::string title, std::string action, std::any represented = {}) {
        MenuItem item;
        item.title = std::move(title);
        item.action = std::move(action);
        item.represented = std::move(represented);
        return item;
    }
    static MenuItem separatorItem() {
        MenuItem item;
        item.separator = true;
        item.enabled = false;
        return item;
    }
};

class Menu {
  public:
    void removeAllItems() { items_.clear(); }
    void addItem(MenuItem item) { items_.push_back(std::move(item)); }
    const std::vector<MenuItem>& items() const { return items_; }

  private:
    std::vector<MenuItem> items_;
};

// Told by the front end when the root menu is about to show, has opened and has closed.
class MenuDelegate {
  public:
    virtual ~MenuDelegate() = default;
    virtual void menuNeedsUpdate(Menu& menu) = 0;
    virtual void menuWillOpen(Menu& menu) = 0;
    virtual void menuDidClose(Menu& menu) = 0;
};

// Carries a chosen item to its handler.
class ActionTarget {
  public:
    virtual ~ActionTarget() = default;
    virtual void perform(const MenuItem& sender) = 0;
};

class StatusItem {
  public:
    virtual ~StatusItem() = default;
    virtual bool hasButton() const = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void clearImage() = 0;
    virtual void setToolTip(const std::string& toolTip) = 0;
    virtual void setMenu(std::shared_ptr<Menu> menu, MenuDelegate* delegate,
                         ActionTarget* target) = 0;
    // Closes the menu if it is open; nothing happens when it is not.
    virtual void cancelTracking() = 0;
    // The colour of the strip's pressure band, for a front end whose picture shows it.
    virtual void setBandColor(const Color& band) = 0;
    // Shows or hides the item, which starts hidden; a front end whose item is always there may
    // ignore it.
    virtual void setVisible(bool visible) { (void)visible; }
    // The menu handed to setMenu has new rows; a front end that copies them elsewhere (a menu
    // exported to the panel) takes them now.
    virtual void menuChanged() {}
    // Marks the icon while memory is critical; a front end without an icon may ignore it.
    virtual void setCritical(bool critical) { (void)critical; }
    // Opens the menu as a click on the item does, where the front end can.
    virtual void showMenu() {}
    // The short figure (pressure and memory in use) given with each refresh, for a front end
    // that can show it beside the icon.
    virtual void setLabel(const std::string& label) { (void)label; }
};

struct Image {
    std::string path;
    double width = 0, height = 0;  // the size it is drawn at, in points
};

struct Alert {
    enum class Style { Warning = 0, Informational = 1, Critical = 2 };
    std::string messageText;
    std::string informativeText;
    std::optional<Style> style;        // absent: the platform's default
    std::vector<std::string> buttons;  // empty: one default button
    std::optional<Image> icon;
};

constexpr int kFirstButtonReturn = 1000;

class AlertPresenter {
  public:
    virtual ~AlertPresenter() = default;
    // Runs the alert modally; answers 1000 for the first button, 1001 for the second, ...
    virtual int runModal(const Alert& alert) = 0;
};

class WorkItem {
  public:
    virtual ~WorkItem() = default;
    // Cancelling an item that has already run has no effect.
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};

class Scheduler {
  public:
    virtual ~Scheduler() = default;
    // A repeating timer on the main loop that also fires while a menu is open. Lives as long as
    // the returned handle.
    virtual std::shared_ptr<void> scheduleRepeating(double intervalSeconds,
                                                    std::function<void()> block) = 0;
    // Runs the body once on the main loop after the delay unless cancelled first.
    virtual std::shared_ptr<WorkItem> scheduleAfter(double delaySeconds,
                                                    std::function<void()> body) = 0;
};

class Workspace {
  public:
    virtual ~Workspace() = default;
    virtual void openApplication(const std::string& path) = 0;
    virtual bool fileExists(const std::string& path) = 0;
    // The path of a resource of the program, absent when it has none.
    virtual std::optional<std::string> resourcePath(const std::string& name,
                                                    const std::string& extension) = 0;
    // Whether the file can be read as an image.
    virtual bool loadsAsImage(const std::string& path) = 0;
    // Ends the program in an orderly way.
    virtual void terminateApplication() = 0;
};

// Starting the program when the person logs in to the desktop.
class LoginItem {
  public:
    virtual ~LoginItem() = default;
    virtual bool isEnabled() const = 0;
    // Turns it on or off; answers why that failed, empty when it did not.
    virtual std::string setEnabled(bool enabled) = 0;
};

// Everything the controller needs from the desktop.
// Desktop notifications. A notice may offer actions; picking one calls back on the main loop.
class Notifier {
  public:
    virtual ~Notifier() = default;
    struct Notice {
        std::string summary;
        std::string body;
        std::vector<std::pair<std::string, std::string>> actions;  // key, label shown
    };
    // Shows it where a notification server answers within a deadline; without one, nothing is
    // shown and nothing is said. The actions go only to servers that take them.
    virtual void show(const Notice& notice,
                      std::function<void(const std::string& key)> onAction) = 0;
};

struct Desktop {
    std::function<std::unique_ptr<StatusItem>()> makeStatusItem;
    AlertPresenter* alerts = nullptr;
    Scheduler* scheduler = nullptr;
    Workspace* workspace = nullptr;
    // Absent where the front end cannot start the program at login (the terminal's menu).
    LoginItem* loginItem = nullptr;
    // Where scans run; absent: inline, on the main loop.
    BackgroundRunner* background = nullptr;
    // Where commands that may wait long (a unit's stop or start) run, apart from the scans;
    // absent: on `background`.
    BackgroundRunner* commands = nullptr;
    // Absent where the desktop has no notifications (the terminal's menu).
    Notifier* notifier = nullptr;
};

}  // namespace platform
