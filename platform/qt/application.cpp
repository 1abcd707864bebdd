#include "platform/qt/application.h"

#include <QApplication>
#include <cstdlib>

#include "platform/qt/status_item.h"

namespace platform::qt {

bool displayAvailable(const char* display, const char* waylandDisplay, const char* qpaPlatform) {
    auto set = [](const char* value) { return value && *value; };
    // An explicit plugin choice is Qt's to honour or refuse.
    return set(qpaPlatform) || set(display) || set(waylandDisplay);
}

bool displayAvailable() {
    return displayAvailable(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                            std::getenv("QT_QPA_PLATFORM"));
}

void configureApplication(QApplication& app) {
    QApplication::setApplicationName(QStringLiteral("orvex"));
    QApplication::setQuitOnLastWindowClosed(false);
    app.setWindowIcon(trayIcon(std::nullopt));
}

QtDesktop::QtDesktop(std::vector<std::string> resourceDirs, TrayOptions tray)
    : tray_(tray),
      workspace_(std::move(resourceDirs), &alerts_),
      autostart_(XdgAutostart::forThisProgram()) {}

Desktop QtDesktop::desktop() {
    Desktop desktop;
    desktop.makeStatusItem = [tray = tray_] { return std::make_unique<QtStatusItem>(tray); };
    desktop.alerts = &alerts_;
    desktop.scheduler = &scheduler_;
    desktop.workspace = &workspace_;
    desktop.loginItem = &autostart_;
    desktop.background = &background_;
    desktop.commands = &commands_;
    return desktop;
}

}  // namespace platform::qt
