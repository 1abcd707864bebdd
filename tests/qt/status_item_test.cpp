#include "platform/qt/status_item.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidgetAction>
#include <memory>

#include "memory/pressure_view.h"
#include "platform/qt/alert_presenter.h"
#include "platform/qt/scheduler.h"
#include "platform/qt/view_widget.h"
#include "qt_app.h"

using platform::Color;
using platform::Menu;
using platform::MenuItem;

namespace {

// Stands in for the controller: rebuilds the model when the menu is about to show, and records
// the callbacks in order.
class RebuildingDelegate : public platform::MenuDelegate {
  public:
    explicit RebuildingDelegate(std::shared_ptr<Menu> model) : model_(std::move(model)) {}

    void menuNeedsUpdate(Menu& menu) override {
        calls.push_back("needsUpdate");
        EXPECT_EQ(&menu, model_.get());
        rebuild();
    }
    void menuWillOpen(Menu&) override { calls.push_back("willOpen"); }
    void menuDidClose(Menu&) override { calls.push_back("didClose"); }

    void rebuild() {
        ++rebuilds;
        model_->removeAllItems();
        MenuItem strip;
        strip.enabled = false;
        view = std::make_shared<MemoryPressureView>(platform::Rect{0, 0, 304, 40});
        view->autoresizingMask = 2;
        view->pressure = 0.3;
        strip.view = view;
        model_->addItem(strip);
        MenuItem line;
        line.title = "Rebuild " + std::to_string(rebuilds);
        line.enabled = false;
        model_->addItem(line);
        auto submenu = std::make_shared<Menu>();
        MenuItem quit;
        quit.title = "Quit";
        quit.action = "quitProcess:";
        submenu->addItem(quit);
        MenuItem row;
        row.title = "worker";
        row.submenu = submenu;
        model_->addItem(row);
    }

    std::vector<std::string> calls;
    int rebuilds = 0;
    std::shared_ptr<MemoryPressureView> view;

  private:
    std::shared_ptr<Menu> model_;
};

QStringList titles(const QMenu& menu) {
    QStringList out;
    for (const QAction* action : menu.actions()) out << action->text();
    return out;
}

platform::qt::ViewWidget* stripOf(const QMenu& menu) {
    auto* action = qobject_cast<QWidgetAction*>(menu.actions().value(0));
    return action ? qobject_cast<platform::qt::ViewWidget*>(action->defaultWidget()) : nullptr;
}

class QtStatusItemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qt_testing::app();
        model = std::make_shared<Menu>();
        delegate = std::make_unique<RebuildingDelegate>(model);
        delegate->rebuild();
        item = std::make_unique<platform::qt::QtStatusItem>();
        item->setMenu(model, delegate.get(), nullptr);
    }
    void TearDown() override {
        item.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::shared_ptr<Menu> model;
    std::unique_ptr<RebuildingDelegate> delegate;
    std::unique_ptr<platform::qt::QtStatusItem> item;
};

TEST_F(QtStatusItemTest, OpeningAsksForAnUpdateThenBuildsFromTheFreshModel) {
    QMenu* menu = item->popUpMenu(QPoint(50, 50));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(qt_testing::waitUntil([&] { return menu->isVisible(); }));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"needsUpdate", "willOpen"}));
    EXPECT_EQ(titles(*menu).value(1), QStringLiteral("Rebuild 2"));
    ASSERT_NE(stripOf(*menu), nullptr);
    EXPECT_EQ(stripOf(*menu)->view(), delegate->view);

    item->cancelTracking();
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(delegate->calls.back(), "didClose");
    // The closed menu stays until the next one opens, which replaces it.
    QPointer<QMenu> closed = menu;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(closed.isNull());
    QMenu* next = item->popUpMenu(QPoint(50, 50));
    EXPECT_TRUE(closed.isNull());
    EXPECT_EQ(item->openMenu(), next);
    item->cancelTracking();
}

TEST_F(QtStatusItemTest, CancelTrackingClosesAnOpenSubmenuToo) {
    QMenu* menu = item->popUpMenu(QPoint(50, 50));
    ASSERT_TRUE(qt_testing::waitUntil([&] { return menu->isVisible(); }));
    QMenu* submenu = menu->actions().value(2)->menu();
    ASSERT_NE(submenu, nullptr);
    submenu->popup(QPoint(300, 80));
    ASSERT_TRUE(qt_testing::waitUntil([&] { return submenu->isVisible(); }));

    item->cancelTracking();
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(std::count(delegate->calls.begin(), delegate->calls.end(), "didClose"), 1);
    // Nothing is open: cancelling again does nothing.
    item->cancelTracking();
    EXPECT_EQ(std::count(delegate->calls.begin(), delegate->calls.end(), "didClose"), 1);
}

// While the menu is open the controller only refills the strip from its timer; the strip must
// redraw in place and the rows must stay as they were.
TEST_F(QtStatusItemTest, StripRefreshesWhileTheMenuIsOpenWithoutTheRowsChanging) {
    QMenu* menu = item->popUpMenu(QPoint(50, 50));
    ASSERT_TRUE(qt_testing::waitUntil([&] { return menu->isVisible(); }));
    const QStringList before = titles(*menu);
    platform::qt::ViewWidget* strip = stripOf(*menu);
    ASSERT_NE(strip, nullptr);
    const QPoint bandPoint(strip->width() - 10 - 12, 30);
    const QColor greenBand = strip->grab().toImage().pixelColor(bandPoint);

    platform::qt::QtScheduler scheduler;
    int ticks = 0;
    auto timer = scheduler.scheduleRepeating(0.02, [&] {
        ++ticks;
        delegate->view->segments = {
            {0.5, std::make_shared<const Color>(Color::rgb(0, 0, 1, 1)), "blue"}};
        delegate->view->pressure = 0.9;
        delegate->view->setNeedsDisplay(true);
    });
    ASSERT_TRUE(qt_testing::waitUntil([&] { return ticks >= 2; }));

    const QImage after = strip->grab().toImage();
    EXPECT_NE(after.pixelColor(bandPoint), greenBand);
    EXPECT_GT(after.pixelColor(60, 30).blue(), 150);  // the new block
    EXPECT_EQ(titles(*menu), before);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"needsUpdate", "willOpen"}));
    item->cancelTracking();
}

// The icon is grey until a band colour is handed in, then drawn on each colour handed; the same
// colour again leaves the picture alone.
TEST_F(QtStatusItemTest, IconIsDrawnOnTheBandColourItIsHanded) {
    auto corner = [&] { return item->tray().icon().pixmap(32, 32).toImage(); };
    EXPECT_FALSE(item->iconColor().has_value());
    EXPECT_TRUE(
        qt_testing::pixelNear(corner(), 5, 28, {150 / 255.0, 150 / 255.0, 150 / 255.0, 1.0}, 4));

    const Color green = Color::rgb(0.2, 0.9, 0.45, 0.35);
    const Color red = Color::rgb(1.0, 0.35, 0.3, 0.45);
    for (const Color& band : {green, red, green}) {
        item->setBandColor(band);
        EXPECT_EQ(item->iconColor(), std::optional(band));
        EXPECT_TRUE(
            qt_testing::pixelNear(corner(), 5, 28, qt_testing::rgba(band.withAlpha(1.0)), 4));
    }
    const qint64 drawn = item->tray().icon().cacheKey();
    item->setBandColor(green);
    EXPECT_EQ(item->tray().icon().cacheKey(), drawn);
}

TEST_F(QtStatusItemTest, TitleAndToolTipAreKept) {
    EXPECT_TRUE(item->hasButton());
    item->setTitle("Orvex²");
    item->setToolTip("Orvex — auto-refresh every 5s\nK-VORN");
    item->clearImage();
    EXPECT_EQ(item->title(), QStringLiteral("Orvex²"));
    EXPECT_EQ(item->tray().toolTip(), QStringLiteral("Orvex — auto-refresh every 5s\nK-VORN"));
    EXPECT_FALSE(item->tray().icon().isNull());
}

// A handler that runs a modal alert, closed by a timer, the way About and Full details… do. It
// notes whether the menu it was chosen from still existed once the alert's nested event loop
// had run: Qt's code that delivered the choice is still on the stack below the handler.
class ModalTarget : public platform::ActionTarget {
  public:
    void perform(const MenuItem& sender) override {
        chosen.push_back(sender.action);
        QTimer::singleShot(50, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        });
        platform::Alert alert;
        alert.messageText = "Orvex";
        presenter.runModal(alert);
        menuAliveAfterAlert.push_back(!watched.isNull());
    }
    platform::qt::QtAlertPresenter presenter;
    QPointer<QMenu> watched;
    std::vector<std::string> chosen;
    std::vector<bool> menuAliveAfterAlert;
};

// Chooses the submenu's Quit as a person does: by a click on the row or by Return on it.
void choose(QMenu& submenu, QAction& action, bool byKey) {
    submenu.setActiveAction(&action);
    if (byKey) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&submenu, &press);
        return;
    }
    const QPoint at = submenu.actionGeometry(&action).center();
    const QPoint global = submenu.mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&submenu, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&submenu, &release);
}

TEST_F(QtStatusItemTest, ChoiceWhoseHandlerRunsAModalAlertLeavesTheMenuIntactAndItOpensAgain) {
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Return" : "click");
        ModalTarget target;
        item->setMenu(model, delegate.get(), &target);
        QMenu* menu = item->popUpMenu(QPoint(50, 50));
        ASSERT_TRUE(qt_testing::waitUntil([&] { return menu->isVisible(); }));
        target.watched = menu;
        QMenu* submenu = menu->actions().value(2)->menu();
        ASSERT_NE(submenu, nullptr);
        submenu->popup(QPoint(300, 80));
        ASSERT_TRUE(qt_testing::waitUntil([&] { return submenu->isVisible(); }));
        QAction* quit = submenu->actions().value(0);
        ASSERT_NE(quit, nullptr);

        choose(*submenu, *quit, byKey);
        ASSERT_TRUE(qt_testing::waitUntil([&] { return !target.menuAliveAfterAlert.empty(); }));
        EXPECT_EQ(target.chosen, std::vector<std::string>{"quitProcess:"});
        EXPECT_EQ(target.menuAliveAfterAlert, std::vector<bool>{true});
        EXPECT_FALSE(menu->isVisible());

        // The icon is clicked again: a fresh menu opens.
        QMenu* again = item->popUpMenu(QPoint(50, 50));
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(qt_testing::waitUntil([&] { return again->isVisible(); }));
        item->cancelTracking();
        item->setMenu(model, delegate.get(), nullptr);
    }
}

TEST(TrayIcon, IsDrawnOnTheOpaqueBandColour) {
    qt_testing::app();
    const Color red = Color::rgb(1.0, 0.35, 0.3, 0.45);
    const QImage image = platform::qt::trayIconImage(red, 32);
    ASSERT_EQ(image.size(), QSize(32, 32));
    // Near a corner, inside the rounded square but away from the letters.
    EXPECT_TRUE(qt_testing::pixelNear(image, 5, 28, qt_testing::rgba(red.withAlpha(1.0)), 4));
    // The letters: dark pixels in the left two thirds and in the upper right, where the "2" sits.
    const QImage large = platform::qt::trayIconImage(red, 64);
    auto darkIn = [&](QRect area) {
        int dark = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) dark += qGray(large.pixel(x, y)) < 80;
        return dark;
    };
    EXPECT_GT(darkIn(QRect(6, 12, 36, 40)), 100);
    EXPECT_GT(darkIn(QRect(38, 4, 24, 28)), 20);
    EXPECT_EQ(darkIn(QRect(40, 44, 12, 12)), 0);
}

TEST(TrayIcon, CriticalMemoryMarksTheLowerRightCorner) {
    qt_testing::app();
    const Color red = Color::rgb(1.0, 0.35, 0.3, 1.0);
    const QImage plain = platform::qt::trayIconImage(red, 64);
    const QImage marked = platform::qt::trayIconImage(red, 64, true);
    // The dot's centre is dark where the plain icon shows the band; the letters stay.
    EXPECT_TRUE(qt_testing::pixelNear(plain, 52, 52, qt_testing::rgba(red), 4));
    EXPECT_LT(qGray(marked.pixel(52, 52)), 60);
    EXPECT_EQ(plain.pixel(20, 32), marked.pixel(20, 32));

    platform::qt::QtStatusItem item;
    item.setBandColor(red);
    item.setCritical(true);
    EXPECT_TRUE(item.critical());
    const QImage shown = item.tray().icon().pixmap(64, 64).toImage();
    EXPECT_LT(qGray(shown.pixel(52, 52)), 60);
    item.setCritical(false);
    EXPECT_TRUE(qt_testing::pixelNear(item.tray().icon().pixmap(64, 64).toImage(), 52, 52,
                                      qt_testing::rgba(red), 4));
}

// The drawn menu opens against the icon the tray reports, on the side away from the panel, and
// stays inside the screen less its panels: never under a bar, never past an edge.
TEST(MenuPosition, AgainstTheIconInsideTheAvailableArea) {
    struct Case {
        const char* what;
        QRect icon;
        QPoint click;
        QSize menu;
        QRect available;
        QPoint at;
    };
    const QRect screen(0, 30, 1280, 770);  // a 30-pixel bar at the top
    const Case cases[] = {
        {"top panel: below the icon", QRect(600, 4, 22, 22), QPoint(610, 10), QSize(300, 400),
         QRect(0, 0, 1280, 770), QPoint(600, 26)},
        {"bottom panel: above the icon, clear of the panel", QRect(600, 774, 22, 22),
         QPoint(610, 780), QSize(300, 400), QRect(0, 0, 1280, 770), QPoint(600, 370)},
        {"the icon at the right edge: the menu moves left", QRect(1250, 4, 22, 22),
         QPoint(1260, 10), QSize(300, 400), QRect(0, 0, 1280, 800), QPoint(980, 26)},
        // A panel that reports the icon lower than it is (or an icon inside a bar) must not put
        // the menu under the bar.
        {"never under the bar", QRect(600, 0, 22, 22), QPoint(610, 10), QSize(300, 400), screen,
         QPoint(600, 30)},
        {"no icon geometry: at the click, kept on screen", QRect(), QPoint(1200, 700),
         QSize(300, 400), screen, QPoint(980, 400)},
        {"taller than the screen: from the top of the area", QRect(600, 4, 22, 22), QPoint(610, 10),
         QSize(300, 900), screen, QPoint(600, 30)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::qt::QtStatusItem::menuPosition(c.icon, c.click, c.menu, c.available),
                  c.at)
            << c.what;
    }
}

// A click a panel passes in the screen's pixels, where Qt scales the screen: divided by the
// ratio from the screen's top left, a second screen's origin kept.
TEST(MenuPosition, PanelClicksInScreenPixels) {
    const struct {
        QPoint native;
        QRect screen;
        qreal ratio;
        QPoint scaled;
    } cases[] = {
        {QPoint(900, 30), QRect(0, 0, 1280, 800), 1.0, QPoint(900, 30)},
        {QPoint(1800, 60), QRect(0, 0, 1280, 800), 2.0, QPoint(900, 30)},
        {QPoint(2560 + 300, 90), QRect(2560, 0, 1280, 800), 1.5, QPoint(2760, 60)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::qt::QtStatusItem::scaledPosition(c.native, c.screen, c.ratio), c.scaled)
            << c.native.x() << "," << c.native.y() << " at " << c.ratio;
}

}  // namespace
