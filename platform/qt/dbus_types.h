// The structured values the tray's D-Bus objects send: icon pictures, the item's tooltip and the
// menu's layout tree. Each streams itself; registerDBusTypes() makes them known to QtDBus.
#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace platform::qt {

// One picture as (iiay): width, height and ARGB32 pixels, each in network byte order.
struct DBusPixmap {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using DBusPixmapList = QList<DBusPixmap>;

// (sa(iiay)ss): an icon name, pictures, a title and a text.
struct DBusToolTip {
    QString iconName;
    DBusPixmapList pixmaps;
    QString title;
    QString text;
};

// (ia{sv}av): a menu row's id, its properties and its children, each child a variant holding
// the same structure.
struct DBusMenuNode {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuNode> children;
};

// (ia{sv}): a row's id and properties, as GetGroupProperties answers.
struct DBusMenuRowProperties {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuRowPropertiesList = QList<DBusMenuRowProperties>;

// The reply to the two interfaces every object here serves alike: its read-only properties
// (`properties` is asked only for such a call) and its introspection (`interfaces`, the object's
// own interface elements). Absent when `message` is for neither, or for a member they lack.
std::optional<QDBusMessage> standardInterfacesReply(const QDBusMessage& message,
                                                    const std::function<QVariantMap()>& properties,
                                                    const std::function<QString()>& interfaces);

// Registers every type above with QtDBus; safe to call more than once.
void registerDBusTypes();

// `image` as ARGB32 (not premultiplied) with each pixel's bytes in the order A, R, G, B.
DBusPixmap dbusPixmap(const QImage& image);

QDBusArgument& operator<<(QDBusArgument& argument, const DBusPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusToolTip& toolTip);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuNode& node);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuNode& node);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuRowProperties& row);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuRowProperties& row);

}  // namespace platform::qt

Q_DECLARE_METATYPE(platform::qt::DBusPixmap)
Q_DECLARE_METATYPE(platform::qt::DBusToolTip)
Q_DECLARE_METATYPE(platform::qt::DBusMenuNode)
Q_DECLARE_METATYPE(platform::qt::DBusMenuRowProperties)
