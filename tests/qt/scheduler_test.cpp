#include "platform/qt/scheduler.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QMessageBox>

#include "qt_app.h"

namespace {

TEST(QtScheduler, RepeatingTimerFiresUntilItsHandleIsReleased) {
    qt_testing::app();
    platform::qt::QtScheduler scheduler;
    int ticks = 0;
    auto handle = scheduler.scheduleRepeating(0.01, [&] { ++ticks; });
    ASSERT_TRUE(qt_testing::waitUntil([&] { return ticks >= 3; }));
    handle.reset();
    const int stopped = ticks;
    qt_testing::waitUntil([] { return false; }, 60);
    EXPECT_EQ(ticks, stopped);
}

TEST(QtScheduler, DelayedWorkRunsOnceUnlessCancelled) {
    qt_testing::app();
    platform::qt::QtScheduler scheduler;
    int kept = 0, cancelled = 0, dropped = 0;
    auto keptItem = scheduler.scheduleAfter(0.01, [&] { ++kept; });
    auto cancelledItem = scheduler.scheduleAfter(0.01, [&] { ++cancelled; });
    // Whoever scheduled it may let go of the handle; the work still runs.
    scheduler.scheduleAfter(0.01, [&] { ++dropped; });
    cancelledItem->cancel();
    EXPECT_TRUE(cancelledItem->isCancelled());
    EXPECT_FALSE(keptItem->isCancelled());

    ASSERT_TRUE(qt_testing::waitUntil([&] { return kept == 1 && dropped == 1; }));
    qt_testing::waitUntil([] { return false; }, 40);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(cancelled, 0);
    // Cancelling after it ran changes nothing.
    keptItem->cancel();
    EXPECT_EQ(kept, 1);
}

TEST(QtScheduler, NothingRunsAfterTheSchedulerIsGone) {
    qt_testing::app();
    int ran = 0;
    std::shared_ptr<void> repeating;
    {
        platform::qt::QtScheduler scheduler;
        scheduler.scheduleAfter(0.01, [&] { ++ran; });
        repeating = scheduler.scheduleRepeating(0.01, [&] { ++ran; });
    }
    qt_testing::waitUntil([] { return false; }, 60);
    EXPECT_EQ(ran, 0);
}

// The strip stays live only if timers fire while the menu is open and while an alert runs.
TEST(QtScheduler, FiresWhileAMenuIsOpenAndDuringAModalAlert) {
    qt_testing::app();
    platform::qt::QtScheduler scheduler;
    QMenu menu;
    menu.addAction(QStringLiteral("row"));
    menu.popup(QPoint(40, 40));
    ASSERT_TRUE(qt_testing::waitUntil([&] { return menu.isVisible(); }));
    int ticks = 0;
    auto handle = scheduler.scheduleRepeating(0.01, [&] { ++ticks; });
    EXPECT_TRUE(qt_testing::waitUntil([&] { return ticks >= 2; }));
    EXPECT_TRUE(menu.isVisible());
    menu.hide();

    QMessageBox box;
    box.setText(QStringLiteral("modal"));
    const int before = ticks;
    scheduler.scheduleAfter(0.05, [&] {
        EXPECT_GT(ticks, before);  // the repeating timer ran inside the nested loop
        box.done(0);
    });
    box.exec();
    EXPECT_GT(ticks, before);
}

}  // namespace
