#include "platform/qt/dbus_menu.h"

#include <gtest/gtest.h>

#include <QDBusMetaType>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "memory/pressure_view.h"
#include "qt_app.h"

using platform::Menu;
using platform::MenuItem;
using platform::qt::DBusMenu;
using platform::qt::DBusMenuNode;

namespace {

class RecordingTarget : public platform::ActionTarget {
  public:
    void perform(const MenuItem& sender) override { chosen.push_back(sender.action); }
    std::vector<std::string> chosen;
};

class NoDelegate : public platform::MenuDelegate {
  public:
    void menuNeedsUpdate(Menu&) override {}
    void menuWillOpen(Menu&) override {}
    void menuDidClose(Menu&) override {}
};

// The strip, a section, a process row with its dot and a submenu, a toggle and Quit.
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
    MenuItem toggle = MenuItem::command("Start at Login", "toggleLogin:");
    toggle.checked = true;
    model.addItem(toggle);
    model.addItem(MenuItem::command("Quit Orvex", "quitApp"));
}

QString label(const DBusMenuNode& node) {
    return node.properties.value(QStringLiteral("label")).toString();
}

class DBusMenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qt_testing::app();
        fill(*model_, "vllm  \u00B7  9.0 GB");
        exported_ = std::make_unique<platform::qt::ExportedMenu>(&target_, 60000);
        exported_->setModel(model_, &delegate_);
    }
    // A connection that never connects: the menu sends no signals, all else works.
    DBusMenu menu() { return DBusMenu(*exported_, QDBusConnection(QStringLiteral("none"))); }
    std::shared_ptr<Menu> model_ = std::make_shared<Menu>();
    NoDelegate delegate_;
    RecordingTarget target_;
    std::unique_ptr<platform::qt::ExportedMenu> exported_;
};

TEST(DBusMenuLabel, MnemonicMarkersBecomeTheMenusOwn) {
    const struct {
        const char* text;
        const char* label;
    } cases[] = {
        {"Quit Orvex", "Quit Orvex"},
        {"R&&D  \u00B7  2.0 GB", "R&D  \u00B7  2.0 GB"},  // actionText's escaped "&"
        {"my_job.py", "my__job.py"},                      // a plain "_" is no marker
        {"&Open", "_Open"},
        {"end&", "end"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::qt::dbusMenuLabel(QString::fromUtf8(c.text)).toStdString(), c.label)
            << c.text;
}

// The types sent carry the signatures panels expect; the layout refers to itself through
// variants.
TEST(DBusTypes, Signatures) {
    platform::qt::registerDBusTypes();
    const struct {
        QMetaType type;
        const char* signature;
    } cases[] = {
        {QMetaType::fromType<platform::qt::DBusPixmapList>(), "a(iiay)"},
        {QMetaType::fromType<platform::qt::DBusToolTip>(), "(sa(iiay)ss)"},
        {QMetaType::fromType<DBusMenuNode>(), "(ia{sv}av)"},
        {QMetaType::fromType<platform::qt::DBusMenuRowPropertiesList>(), "a(ia{sv})"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(QDBusMetaType::typeToSignature(c.type), c.signature) << c.signature;
}

// ARGB32 in network byte order, not premultiplied, whatever the image's own format.
TEST(DBusTypes, PixmapBytesAreAlphaRedGreenBlue) {
    QImage image(2, 1, QImage::Format_ARGB32_Premultiplied);
    image.setPixelColor(0, 0, QColor(0x11, 0x22, 0x33, 0xff));
    image.setPixelColor(1, 0, QColor(0xff, 0x00, 0x00, 0x80));
    const platform::qt::DBusPixmap pixmap = platform::qt::dbusPixmap(image);
    EXPECT_EQ(pixmap.width, 2);
    EXPECT_EQ(pixmap.height, 1);
    ASSERT_EQ(pixmap.pixels.size(), 8);
    const auto* bytes = reinterpret_cast<const unsigned char*>(pixmap.pixels.constData());
    EXPECT_EQ(std::vector<int>(bytes, bytes + 4), (std::vector<int>{0xff, 0x11, 0x22, 0x33}));
    EXPECT_EQ(bytes[4], 0x80);
    EXPECT_GE(bytes[5], 0xfe);  // red at half alpha stays full red once not premultiplied
    EXPECT_EQ(bytes[6], 0);
}

// The layout: the strip's text row (not choosable), sections, a process row with its dot that
// opens its commands, a toggle, every id its own.
TEST_F(DBusMenuTest, LayoutHoldsTheRowsAsAPanelShowsThem) {
    DBusMenu dbus = menu();
    const auto root = dbus.layout(0, -1, {});
    ASSERT_TRUE(root);
    EXPECT_EQ(root->id, 0);
    EXPECT_EQ(root->properties.value(QStringLiteral("children-display")).toString(), "submenu");
    ASSERT_EQ(root->children.size(), 5);
    const auto& rows = root->children;
    EXPECT_EQ(label(rows[0]).toStdString(), "\u25AE\u25AE\u25AF  62 %");
    EXPECT_FALSE(rows[0].properties.value(QStringLiteral("enabled")).toBool());
    EXPECT_EQ(rows[1].properties.value(QStringLiteral("type")).toString(), "separator");
    EXPECT_FALSE(rows[1].properties.contains(QStringLiteral("label")));
    const DBusMenuNode& process = rows[2];
    EXPECT_EQ(process.properties.value(QStringLiteral("children-display")).toString(), "submenu");
    EXPECT_TRUE(
        process.properties.value(QStringLiteral("icon-data")).toByteArray().startsWith("\x89PNG"));
    ASSERT_EQ(process.children.size(), 1);
    EXPECT_EQ(label(process.children[0]), "Force Quit");
    EXPECT_EQ(rows[3].properties.value(QStringLiteral("toggle-type")).toString(), "checkmark");
    EXPECT_EQ(rows[3].properties.value(QStringLiteral("toggle-state")).toInt(), 1);
    EXPECT_EQ(label(rows[4]), "Quit Orvex");
    EXPECT_FALSE(rows[4].properties.contains(QStringLiteral("toggle-type")));

    std::set<int> ids;
    for (const auto& row : rows) ids.insert(row.id);
    ids.insert(process.children[0].id);
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_EQ(ids.count(0), 0u);

    // One level down only, and only the properties asked for.
    const auto shallow = dbus.layout(0, 1, {QStringLiteral("label")});
    ASSERT_TRUE(shallow);
    EXPECT_TRUE(shallow->children[2].children.isEmpty());
    EXPECT_EQ(shallow->children[2].properties.keys(), QStringList{QStringLiteral("label")});
    // A submenu by its own id; an id that is no row is none.
    const auto sub = dbus.layout(process.id, -1, {});
    ASSERT_TRUE(sub);
    EXPECT_EQ(label(sub->children.value(0)), "Force Quit");
    EXPECT_FALSE(dbus.layout(999, -1, {}));
    EXPECT_TRUE(dbus.properties(999).isEmpty());
}

// "clicked" chooses a command row; a row that is not a command, or no row, chooses nothing.
TEST_F(DBusMenuTest, ClickedChoosesTheRowsCommand) {
    DBusMenu dbus = menu();
    const auto root = dbus.layout(0, -1, {});
    ASSERT_TRUE(root);
    EXPECT_TRUE(dbus.event(root->children[0].id, QStringLiteral("clicked")));  // the strip
    EXPECT_TRUE(dbus.event(root->children[2].id, QStringLiteral("clicked")));  // opens a submenu
    EXPECT_TRUE(target_.chosen.empty());
    EXPECT_TRUE(dbus.event(root->children[2].children[0].id, QStringLiteral("clicked")));
    EXPECT_EQ(target_.chosen, std::vector<std::string>{"forceQuitProcess:"});
    EXPECT_FALSE(dbus.event(999, QStringLiteral("clicked")));
    EXPECT_EQ(target_.chosen.size(), 1u);
}

// While the panel holds the menu open the layout and its revision stay, a submenu closing
// included; once the menu itself closes the new rows come with a new revision.
TEST_F(DBusMenuTest, RevisionMovesOnlyOnceThePanelHasClosedTheMenu) {
    DBusMenu dbus = menu();
    const unsigned first = dbus.revision();
    const auto root = dbus.layout(0, -1, {});
    ASSERT_TRUE(root);
    EXPECT_TRUE(dbus.event(0, QStringLiteral("opened")));
    fill(*model_, "second");
    exported_->modelChanged();
    EXPECT_TRUE(dbus.event(root->children[2].id, QStringLiteral("closed")));
    EXPECT_EQ(dbus.revision(), first);
    EXPECT_EQ(label(dbus.layout(0, -1, {})->children[2]), label(root->children[2]));

    EXPECT_TRUE(dbus.event(0, QStringLiteral("closed")));
    EXPECT_EQ(dbus.revision(), first + 1);
    EXPECT_EQ(label(dbus.layout(0, -1, {})->children[2]), "second");
}

}  // namespace
