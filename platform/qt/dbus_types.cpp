#include "platform/qt/dbus_types.h"

#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QtEndian>

namespace platform::qt {

void registerDBusTypes() {
    qDBusRegisterMetaType<DBusPixmap>();
    qDBusRegisterMetaType<DBusPixmapList>();
    qDBusRegisterMetaType<DBusToolTip>();
    qDBusRegisterMetaType<DBusMenuNode>();
    qDBusRegisterMetaType<DBusMenuRowProperties>();
    qDBusRegisterMetaType<DBusMenuRowPropertiesList>();
}

DBusPixmap dbusPixmap(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    DBusPixmap pixmap;
    pixmap.width = argb.width();
    pixmap.height = argb.height();
    pixmap.pixels.resize(static_cast<qsizetype>(argb.width()) * argb.height() * 4);
    auto* out = reinterpret_cast<uchar*>(pixmap.pixels.data());
    for (int y = 0; y < argb.height(); ++y) {
        // Rows may be padded, so each is read from its own start.
        const auto* row = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            qToBigEndian(row[x], out);
            out += 4;
        }
    }
    return pixmap;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.pixels;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.pixels;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusToolTip& toolTip) {
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.pixmaps << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusToolTip& toolTip) {
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.pixmaps >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuNode& node) {
    argument.beginStructure();
    argument << node.id << node.properties;
    // The children are variants, which is what lets the type refer to itself.
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuNode& child : node.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuNode& node) {
    argument.beginStructure();
    argument >> node.id >> node.properties;
    node.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        const QVariant value = child.variant();
        node.children.append(value.canConvert<QDBusArgument>()
                                 ? qdbus_cast<DBusMenuNode>(value.value<QDBusArgument>())
                                 : value.value<DBusMenuNode>());
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuRowProperties& row) {
    argument.beginStructure();
    argument << row.id << row.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuRowProperties& row) {
    argument.beginStructure();
    argument >> row.id >> row.properties;
    argument.endStructure();
    return argument;
}

std::optional<QDBusMessage> standardInterfacesReply(const QDBusMessage& message,
                                                    const std::function<QVariantMap()>& properties,
                                                    const std::function<QString()>& interfaces) {
    const QString member = message.member();
    const QString signature = message.signature();
    const QList<QVariant> args = message.arguments();
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
        if (member == QLatin1String("Get") && signature == QLatin1String("ss")) {
            const QVariantMap all = properties();
            const QString name = args[1].toString();
            if (!all.contains(name))
                return message.createErrorReply(QDBusError::UnknownProperty, name);
            return message.createReply(QVariant::fromValue(QDBusVariant(all.value(name))));
        }
        if (member == QLatin1String("GetAll") && signature == QLatin1String("s"))
            return message.createReply(QVariant::fromValue(properties()));
        if (member == QLatin1String("Set"))
            return message.createErrorReply(QDBusError::PropertyReadOnly, args.value(1).toString());
        return std::nullopt;
    }
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable") &&
        member == QLatin1String("Introspect"))
        return message.createReply(
            QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object "
                           "Introspection 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
                           "<node>\n ") +
            interfaces() + QStringLiteral("</node>\n"));
    return std::nullopt;
}

}  // namespace platform::qt
