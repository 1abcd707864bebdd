#include "platform/qt/exported_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "memory/pressure_view.h"
#include "qt_app.h"

using platform::Menu;
using platform::MenuItem;

namespace {

class RecordingDelegate : public platform::MenuDelegate {
  public:
    void menuNeedsUpdate(Menu&) override { calls.push_back("needsUpdate"); }
    void menuWillOpen(Menu&) override { calls.push_back("willOpen"); }
    void menuDidClose(Menu&) override { calls.push_back("didClose"); }
    std::vector<std::string> calls;
};

class RecordingTarget : public platform::ActionTarget {
  public:
    void perform(const MenuItem& sender) override { chosen.push_back(sender.action); }
    std::vector<std::string> chosen;
};

std::vector<std::string> titles(const QMenu& menu) {
    std::vector<std::string> out;
    for (const QAction* action : menu.actions())
        out.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    return out;
}

void fill(Menu& model, const std::string& row) {
    model.removeAllItems();
    MenuItem strip;
    strip.view = std::make_shared<MemoryPressureView>(platform::Rect{0, 0, 304, 40});
    strip.viewText = "\u25AE\u25AE\u25AF  62 %";
    strip.enabled = false;
    model.addItem(strip);
    model.addItem(MenuItem::separatorItem());
    auto submenu = std::make_shared<Menu>();
    submenu->addItem(MenuItem::command("Force Quit", "forceQuitProcess:"));
    MenuItem process = MenuItem::disabled(row);
    process.enabled = true;
    process.submenu = submenu;
    process.swatch = platform::Color::rgb(1.0, 0.0, 0.0, 1.0);
    model.addItem(process);
    model.addItem(MenuItem::command("Quit Orvex", "quitApp"));
}

class ExportedMenuTest : public ::testing::Test {
  protected:
    void SetUp() override { qt_testing::app(); }
    std::shared_ptr<Menu> model_ = std::make_shared<Menu>();
    RecordingDelegate delegate_;
    RecordingTarget target_;
};

// The panel shows text rows: the strip is its text, rows keep submenus, commands and dots.
TEST_F(ExportedMenuTest, TheModelAsTextRows) {
    platform::qt::ExportedMenu exported(&target_);
    fill(*model_, "vllm  ·  9.0 GB");
    exported.setModel(model_, &delegate_);
    QMenu& menu = *exported.menu();
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"\u25AE\u25AE\u25AF  62 %", "---",
                                                      "vllm  \u00B7  9.0 GB", "Quit Orvex"}));
    EXPECT_FALSE(menu.actions()[0]->isEnabled());
    QAction* row = menu.actions()[2];
    ASSERT_NE(row->menu(), nullptr);
    EXPECT_FALSE(row->icon().isNull());
    row->menu()->actions()[0]->trigger();
    EXPECT_EQ(target_.chosen, std::vector<std::string>{"forceQuitProcess:"});
}

// While the panel holds the menu open its rows stay; they change once it closes, or once it
// has held them for the thaw interval without saying so. Rebuilds leave no submenus behind.
TEST_F(ExportedMenuTest, RowsStayWhileThePanelHoldsTheMenuOpen) {
    platform::qt::ExportedMenu exported(&target_, 200);
    fill(*model_, "first");
    exported.setModel(model_, &delegate_);
    QMenu& menu = *exported.menu();

    emit menu.aboutToShow();
    EXPECT_TRUE(exported.heldOpen());
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"needsUpdate", "willOpen"}));
    emit menu.aboutToShow();  // panels ask again on every open
    fill(*model_, "second");
    exported.modelChanged();
    EXPECT_EQ(titles(menu)[2], "first");

    emit menu.aboutToHide();
    EXPECT_FALSE(exported.heldOpen());
    EXPECT_EQ(titles(menu)[2], "second");
    EXPECT_EQ(delegate_.calls.back(), "didClose");

    emit menu.aboutToShow();
    fill(*model_, "third");
    exported.modelChanged();
    EXPECT_EQ(titles(menu)[2], "second");
    EXPECT_TRUE(qt_testing::waitUntil([&] { return !exported.heldOpen(); }, 3000));
    EXPECT_EQ(titles(menu)[2], "third");
    const auto closes = std::count(delegate_.calls.begin(), delegate_.calls.end(), "didClose");
    emit menu.aboutToHide();  // the panel's late word changes nothing
    EXPECT_EQ(std::count(delegate_.calls.begin(), delegate_.calls.end(), "didClose"), closes);
    EXPECT_EQ(menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 1);
}

}  // namespace
