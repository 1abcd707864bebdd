#include "platform/qt/notifier_item.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusObjectPath>

#include "platform/qt/status_item.h"
#include "qt_app.h"

using platform::qt::NotifierItem;

namespace {

// A connection that never connects: the item keeps its properties and sends nothing.
QDBusConnection noBus() {
    return QDBusConnection(QStringLiteral("none"));
}

// What a panel reads: the fixed identity, the pictures as handed, the whole tooltip as its title,
// ItemIsMenu as asked, the menu's path, and no label until one is set.
TEST(NotifierItem, PropertiesAsAPanelReadsThem) {
    qt_testing::app();
    for (const bool itemIsMenu : {false, true}) {
        NotifierItem item(noBus(), itemIsMenu, QStringLiteral("/MenuBar"));
        item.setPictures(platform::qt::QtStatusItem::trayPictures(std::nullopt, false));
        item.setToolTip(QStringLiteral("Orvex\nvllm  9.0 GB\nK-VORN"));
        const QVariantMap props = item.properties();
        EXPECT_EQ(props.value(QStringLiteral("Category")).toString(), "ApplicationStatus");
        EXPECT_EQ(props.value(QStringLiteral("Title")).toString(), "Orvex");
        EXPECT_EQ(props.value(QStringLiteral("Id")).toString(),
                  QCoreApplication::applicationName());
        EXPECT_EQ(props.value(QStringLiteral("Status")).toString(), "Active");
        EXPECT_EQ(props.value(QStringLiteral("ItemIsMenu")).toBool(), itemIsMenu);
        EXPECT_EQ(props.value(QStringLiteral("Menu")).value<QDBusObjectPath>().path(), "/MenuBar");
        const auto pictures =
            props.value(QStringLiteral("IconPixmap")).value<platform::qt::DBusPixmapList>();
        ASSERT_EQ(pictures.size(), std::size(platform::qt::kTrayIconSides));
        for (qsizetype i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(pictures[i].width, platform::qt::kTrayIconSides[i]);
            EXPECT_EQ(pictures[i].pixels.size(), pictures[i].width * pictures[i].height * 4);
        }
        const auto tip = props.value(QStringLiteral("ToolTip")).value<platform::qt::DBusToolTip>();
        EXPECT_EQ(tip.title, "Orvex\nvllm  9.0 GB\nK-VORN");
        EXPECT_TRUE(tip.text.isEmpty());
        EXPECT_TRUE(props.value(QStringLiteral("XAyatanaLabel")).toString().isEmpty());
        EXPECT_TRUE(props.value(QStringLiteral("XAyatanaLabelGuide")).toString().isEmpty());
    }
}

TEST(NotifierItem, StatusAndLabelAreKept) {
    qt_testing::app();
    NotifierItem item(noBus(), false, QStringLiteral("/MenuBar"));
    item.setStatus(QStringLiteral("NeedsAttention"));
    item.setLabel(QStringLiteral("62 %  \u00B7  21.6 / 24 GB"),
                  QStringLiteral("00 %  \u00B7  00.0 / 00 GB"));
    const QVariantMap props = item.properties();
    EXPECT_EQ(props.value(QStringLiteral("Status")).toString(), "NeedsAttention");
    EXPECT_EQ(props.value(QStringLiteral("XAyatanaLabel")).toString(),
              QStringLiteral("62 %  \u00B7  21.6 / 24 GB"));
    EXPECT_EQ(props.value(QStringLiteral("XAyatanaLabelGuide")).toString(),
              QStringLiteral("00 %  \u00B7  00.0 / 00 GB"));
    // Nothing to put on: no bus.
    EXPECT_FALSE(item.publish(nullptr));
    EXPECT_FALSE(item.published());
}

}  // namespace
