#include "platform/qt/application.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include "qt_app.h"

// Fontconfig keeps a cache for the life of the process that the leak checker reports at exit;
// it is the system library's, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

TEST(DisplayAvailable, DecidesFromTheEnvironmentBeforeQtStarts) {
    struct Case {
        const char* display;
        const char* wayland;
        const char* qpa;
        bool available;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false},
        {"", "", "", false},  // set but empty is as good as unset
        {":0", nullptr, nullptr, true},
        {nullptr, "wayland-0", nullptr, true},
        {nullptr, nullptr, "offscreen", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::qt::displayAvailable(c.display, c.wayland, c.qpa), c.available)
            << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
            << (c.qpa ? c.qpa : "-");
    }
}

// A window closing (an alert, the details) must not end the program: its tray has no window.
TEST(ConfiguredApplication, ClosingItsLastWindowLeavesTheProgramRunning) {
    QApplication& app = qt_testing::app();
    platform::qt::configureApplication(app);
    EXPECT_EQ(QApplication::applicationName(), QStringLiteral("orvex"));
    EXPECT_FALSE(app.windowIcon().isNull());

    QWidget window;
    bool closed = false;
    QTimer::singleShot(0, [&] {
        window.show();
        QTimer::singleShot(20, [&] { closed = window.close(); });
    });
    QTimer::singleShot(300, [] { QCoreApplication::exit(42); });
    EXPECT_EQ(app.exec(), 42);
    EXPECT_TRUE(closed);
}

}  // namespace
