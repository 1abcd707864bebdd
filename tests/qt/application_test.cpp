#include "platform/qt/application.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>

#include "platform/qt/settings_view.h"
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

platform::qt::SettingsTexts texts() {
    return {"Orvex",
            "See everything. Control everything.",
            "Developed by K-VORN",
            "Maker (K-VORN)",
            "Click Orvex² in the menu bar to manage processes.",
            "© Maker"};
}

TEST(SettingsView, SixRowsInAFixedCentredForm) {
    qt_testing::app();
    platform::qt::SettingsView view(texts());
    EXPECT_EQ(view.size(), QSize(400, 260));
    EXPECT_EQ(view.minimumSize(), view.maximumSize());
    const QList<QLabel*> rows = view.rows();
    ASSERT_EQ(rows.size(), 6);
    const QStringList expected = {"Orvex",
                                  "See everything. Control everything.",
                                  "Developed by K-VORN",
                                  "Maker (K-VORN)",
                                  "Click Orvex² in the menu bar to manage processes.",
                                  "© Maker"};
    view.show();
    ASSERT_TRUE(qt_testing::waitUntil([&] { return view.isVisible(); }));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rows[i]->text(), expected[i]);
        EXPECT_EQ(rows[i]->textFormat(), Qt::PlainText);
        EXPECT_TRUE(rows[i]->alignment() & Qt::AlignHCenter);
        if (i > 0) {
            EXPECT_GT(rows[i]->y(), rows[i - 1]->y()) << "row " << i;
        }
        EXPECT_GE(rows[i]->x(), 24);
    }
    EXPECT_TRUE(rows[0]->font().bold());
    EXPECT_GT(rows[0]->font().pointSizeF(), rows[1]->font().pointSizeF());
    EXPECT_LT(rows[2]->font().pointSizeF(), rows[1]->font().pointSizeF());
    EXPECT_LT(rows[5]->font().pointSizeF(), rows[4]->font().pointSizeF());
    // The hint row has 8 points more above it than the rows without padding.
    EXPECT_GE(rows[4]->y() - rows[3]->geometry().bottom(), 8);
    view.close();
}

// The settings window is the program's only window: closing it must not end the program.
TEST(ConfiguredApplication, ClosingTheSettingsWindowLeavesTheProgramRunning) {
    QApplication& app = qt_testing::app();
    platform::qt::configureApplication(app);
    EXPECT_EQ(QApplication::applicationName(), QStringLiteral("orvex"));
    EXPECT_FALSE(app.windowIcon().isNull());

    platform::qt::SettingsView settings(texts());
    bool closed = false;
    QTimer::singleShot(0, [&] {
        settings.show();
        QTimer::singleShot(20, [&] { closed = settings.close(); });
    });
    QTimer::singleShot(300, [] { QCoreApplication::exit(42); });
    EXPECT_EQ(app.exec(), 42);
    EXPECT_TRUE(closed);
}

}  // namespace
