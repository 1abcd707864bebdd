// The tray application: one status item with its menu, refreshed by the controller until the user
// chooses "Quit Orvex" or the session ends.
#include <QApplication>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "menubar/status_bar_controller.h"
#include "platform/linux/desktop_notifier.h"
#include "platform/linux/live_host.h"
#include "platform/linux/state_store.h"
#include "platform/qt/application.h"

namespace {

// A true-or-false setting of orvex.conf, read as Qt reads one; `otherwise` when absent.
// The file named outright: Qt's own INI location would be orvex.ini, which nobody writes.
bool setting(const char* key, bool otherwise) {
    const std::string file =
        platform::linux_host::settingsFile(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (file.empty()) return otherwise;
    QSettings settings(QString::fromStdString(file), QSettings::IniFormat);
    return settings.value(QString::fromLatin1(key), otherwise).toBool();
}

// "coreRules=true" under [recognition] in ~/.config/orvex/orvex.conf: processes are recognised
// by the core rules alone. Off unless set.
ProcessScanner::RuleSet ruleSetting() {
    return setting("recognition/coreRules", false) ? ProcessScanner::RuleSet::core
                                                   : ProcessScanner::RuleSet::extended;
}

// Under [tray]: "label=true", the short figure beside the icon on panels that show an item's
// label (off unless set); "ownItem=false", Qt's tray icon on StatusNotifierItem panels too (on
// unless set).
platform::qt::TrayOptions traySetting() {
    platform::qt::TrayOptions options;
    options.label = setting("tray/label", false);
    options.ownItem = setting("tray/ownItem", true);
    return options;
}

// Where the tray reads the machine, its first scan begun at once: it runs while the program
// connects to the display and the tray host, which is most of the wait for the icon (the icon
// shows once that scan has landed).
collection::Sources traySources(platform::linux_host::LiveHost& host) {
    // Opening the menu waits for a scan: sample the process table on a few threads, never more
    // than the CPUs the program may use (beyond four the wall time hardly falls).
    host.setConcurrentReaders(std::min<std::size_t>(4, platform::linux_host::availableCpus()));
    auto sources = StatusBarController::liveSources(ruleSetting());
    sources.thresholds = collection::thresholdsFromSettings(
        platform::linux_host::settingsText(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
    return collection::withHeadStart(host, std::move(sources));
}

// Owns what lives for the whole run: the desktop and the one controller, on the machine given.
class AppDelegate {
  public:
    AppDelegate(platform::linux_host::LiveHost& host, collection::Sources sources)
        : host_(host),
          sources_(std::move(sources)),
          desktop_({ORVEX_SOURCE_RESOURCES_DIR}, traySetting()) {}
    // A child still running on the worker is stopped rather than waited for, and a unit's stop or
    // start gives up waiting for its job (the job stays with its manager), so quitting is
    // immediate and leaves nothing behind.
    ~AppDelegate() { host_.stopChildren(); }
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // A Qt application without windows has no taskbar entry and no menu bar of its own, which is
    // the accessory mode the program wants; all that is left is the controller, made once.
    void applicationDidFinishLaunching() {
        if (statusController_) return;
        platform::Desktop desktop = desktop_.desktop();
        desktop.notifier = &notifier_;
        statusController_ =
            StatusBarController::create(host_, std::move(desktop), std::move(sources_));
    }

  private:
    platform::linux_host::LiveHost& host_;
    // Until the controller takes them; they hold the first scan while it runs.
    collection::Sources sources_;
    platform::qt::QtDesktop desktop_;
    // Actions picked on a notification run on the main loop, as a menu choice does.
    platform::linux_host::DesktopNotifier notifier_{[](std::function<void()> run) {
        QMetaObject::invokeMethod(qApp, std::move(run), Qt::QueuedConnection);
    }};
    // Last, so it goes first: it uses everything above.
    std::shared_ptr<StatusBarController> statusController_;
};

constexpr const char* kUsage = "usage: orvex [--help] [--version]";

// The tray takes no options of its own: --help and --version answer at once, anything else is
// refused, so that an option meant for orvex-menu never silently starts the tray. Gives the exit
// status to leave with, or nothing to go on. Read before the display is looked at, so that the
// answer is the same with or without a desktop.
std::optional<int> answerOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf(
                "%s\n"
                "  Shows the memory pressure strip and the largest processes in the "
                "system tray.\n"
                "  For one refresh printed in a terminal, or as JSON, run orvex-menu.\n"
                "  --version   print the version\n",
                kUsage);
            return 0;
        }
        if (arg == "--version") {
            std::printf("orvex %s\n", ORVEX_VERSION);
            return 0;
        }
        std::fprintf(stderr, "orvex: unknown option %.*s\n%s\n", static_cast<int>(arg.size()),
                     arg.data(), kUsage);
        return 2;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto status = answerOptions(argc, argv)) return *status;
    // Without a display Qt aborts inside QApplication's constructor; say why and stop cleanly.
    if (!platform::qt::displayAvailable()) {
        std::fprintf(
            stderr,
            "orvex: no display to show a tray icon on (DISPLAY and WAYLAND_DISPLAY are unset)\n");
        return 1;
    }
    // Outlives everything below, the first scan that starts here included.
    platform::linux_host::LiveHost host{"/"};
    collection::Sources sources = traySources(host);
    QApplication app(argc, argv);
    platform::qt::configureApplication(app);

    AppDelegate delegate(host, std::move(sources));
    // Asked once the event loop runs, so that the tray host has had its chance to answer.
    QTimer::singleShot(0, &app, [&delegate] {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            std::fprintf(stderr, "orvex: no system tray is available on this desktop\n");
            QCoreApplication::exit(1);
            return;
        }
        delegate.applicationDidFinishLaunching();
    });
    return app.exec();
}
