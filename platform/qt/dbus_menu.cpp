#include "platform/qt/dbus_menu.h"

#include <QBuffer>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <limits>

namespace platform::qt {

QString dbusMenuLabel(const QString& actionText) {
    QString label;
    label.reserve(actionText.size());
    for (qsizetype i = 0; i < actionText.size(); ++i) {
        const QChar c = actionText[i];
        if (c == QLatin1Char('&')) {
            if (i + 1 < actionText.size() && actionText[i + 1] == QLatin1Char('&')) {
                label += QLatin1Char('&');
                ++i;
            } else if (i + 1 < actionText.size()) {
                label += QLatin1Char('_');
            }
        } else if (c == QLatin1Char('_')) {
            label += QLatin1String("__");
        } else {
            label += c;
        }
    }
    return label;
}

namespace {

const QString kInterface = QString::fromLatin1(kDBusMenuInterface);

QByteArray pngOf(const QIcon& icon) {
    // The size a menu row's icon is drawn at; a panel scales it if it wants another.
    const QPixmap pixmap = icon.pixmap(QSize(16, 16));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixmap.toImage().save(&buffer, "PNG");
    return png;
}

QVariantMap actionProperties(const QAction& action) {
    QVariantMap properties;
    if (action.isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        properties.insert(QStringLiteral("visible"), action.isVisible());
        return properties;
    }
    properties.insert(QStringLiteral("label"), dbusMenuLabel(action.text()));
    properties.insert(QStringLiteral("enabled"), action.isEnabled());
    properties.insert(QStringLiteral("visible"), action.isVisible());
    if (action.isCheckable()) {
        properties.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), action.isChecked() ? 1 : 0);
    }
    if (!action.icon().isNull())
        properties.insert(QStringLiteral("icon-data"), pngOf(action.icon()));
    if (action.menu())
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    return properties;
}

QVariantMap only(QVariantMap properties, const QStringList& names) {
    if (names.isEmpty()) return properties;
    for (auto it = properties.begin(); it != properties.end();) {
        if (names.contains(it.key())) {
            ++it;
        } else {
            it = properties.erase(it);
        }
    }
    return properties;
}

const char* const kIntrospection = R"xml(<interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg name="parentId" type="i" direction="in"/>
   <arg name="recursionDepth" type="i" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="revision" type="u" direction="out"/>
   <arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg name="id" type="i" direction="in"/>
   <arg name="name" type="s" direction="in"/>
   <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg name="id" type="i" direction="in"/>
   <arg name="eventId" type="s" direction="in"/>
   <arg name="data" type="v" direction="in"/>
   <arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg name="events" type="a(isvu)" direction="in"/>
   <arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg name="id" type="i" direction="in"/>
   <arg name="needUpdate" type="b" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="updatesNeeded" type="ai" direction="out"/>
   <arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg name="updatedProps" type="a(ia{sv})"/>
   <arg name="removedProps" type="a(ias)"/>
  </signal>
  <signal name="LayoutUpdated">
   <arg name="revision" type="u"/>
   <arg name="parent" type="i"/>
  </signal>
  <signal name="ItemActivationRequested">
   <arg name="id" type="i"/>
   <arg name="timestamp" type="u"/>
  </signal>
 </interface>
)xml";

QDBusMessage invalidArguments(const QDBusMessage& message, const QString& why) {
    return message.createErrorReply(QDBusError::InvalidArgs, why);
}

QList<int> intList(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) return qdbus_cast<QList<int>>(value);
    return value.value<QList<int>>();
}

}  // namespace

DBusMenu::DBusMenu(ExportedMenu& menu, QDBusConnection bus) : menu_(menu), bus_(std::move(bus)) {
    registerDBusTypes();
    reindex();
    connect(&menu_, &ExportedMenu::rebuilt, this, [this] {
        ++revision_;
        reindex();
        if (!bus_.isConnected()) return;
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath), kInterface,
                                                         QStringLiteral("LayoutUpdated"));
        signal << revision_ << 0;
        bus_.send(signal);
    });
}

void DBusMenu::reindex() {
    actions_.clear();
    ids_.clear();
    index(*menu_.menu());
}

void DBusMenu::index(QMenu& menu) {
    for (QAction* action : menu.actions()) {
        // Years of refreshes before it wraps; then the oldest ids are long gone from any panel.
        if (nextId_ == std::numeric_limits<int>::max()) nextId_ = 1;
        const int id = nextId_++;
        actions_.insert(id, action);
        ids_.insert(action, id);
        if (action->menu()) index(*action->menu());
    }
}

QMenu* DBusMenu::menuOf(int id) const {
    if (id == 0) return menu_.menu();
    const QAction* action = actions_.value(id);
    return action ? action->menu() : nullptr;
}

QVariantMap DBusMenu::properties(int id, const QStringList& names) const {
    if (id == 0)
        return only({{QStringLiteral("children-display"), QStringLiteral("submenu")}}, names);
    const QAction* action = actions_.value(id);
    return action ? only(actionProperties(*action), names) : QVariantMap();
}

std::optional<DBusMenuNode> DBusMenu::layout(int parent, int depth,
                                             const QStringList& names) const {
    if (parent != 0 && !actions_.value(parent)) return std::nullopt;
    DBusMenuNode node;
    node.id = parent;
    node.properties = properties(parent, names);
    QMenu* submenu = menuOf(parent);
    if (!submenu || depth == 0) return node;
    for (const QAction* action : submenu->actions()) {
        const int id = ids_.value(action, -1);
        if (id < 0) continue;
        if (auto child = layout(id, depth < 0 ? -1 : depth - 1, names))
            node.children.append(std::move(*child));
    }
    return node;
}

bool DBusMenu::event(int id, const QString& eventId) {
    if (id != 0 && !actions_.value(id)) return false;
    if (eventId == QLatin1String("clicked")) {
        QAction* action = actions_.value(id);
        // The row's own handler queues the choice for the controller, as a click in a drawn
        // menu does.
        if (action && action->isEnabled() && !action->menu() && !action->isSeparator())
            action->trigger();
    } else if (eventId == QLatin1String("opened")) {
        menu_.opened();
    } else if (eventId == QLatin1String("closed") && id == 0) {
        // A submenu closing leaves the menu itself open.
        menu_.closed();
    }
    return true;
}

bool DBusMenu::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString member = message.member();
    const QString signature = message.signature();
    const QList<QVariant> args = message.arguments();
    QDBusMessage reply;
    // Replies go first, so that a choice's handler (which may ask a question) runs after the
    // panel has its answer.
    std::function<void()> after;

    if (auto standard = standardInterfacesReply(
            message,
            [] {
                return QVariantMap{
                    {QStringLiteral("Version"), 3u},
                    {QStringLiteral("TextDirection"),
                     QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                           : QStringLiteral("ltr")},
                    {QStringLiteral("Status"), QStringLiteral("normal")},
                    {QStringLiteral("IconThemePath"), QStringList()}};
            },
            [&] { return introspect(message.path()); })) {
        reply = *standard;
    } else if (message.interface() == kInterface || message.interface().isEmpty()) {
        if (member == QLatin1String("GetLayout") && signature == QLatin1String("iias")) {
            const auto node = layout(args[0].toInt(), args[1].toInt(), args[2].toStringList());
            if (!node)
                reply = invalidArguments(message, QStringLiteral("no row %1").arg(args[0].toInt()));
            else
                reply = message.createReply(
                    {QVariant::fromValue(revision_), QVariant::fromValue(*node)});
        } else if (member == QLatin1String("GetGroupProperties") &&
                   signature == QLatin1String("aias")) {
            QList<int> ids = intList(args[0]);
            if (ids.isEmpty()) ids = actions_.keys();
            DBusMenuRowPropertiesList rows;
            for (int id : ids) {
                if (id != 0 && !actions_.value(id)) continue;
                rows.append({id, properties(id, args[1].toStringList())});
            }
            reply = message.createReply(QVariant::fromValue(rows));
        } else if (member == QLatin1String("GetProperty") && signature == QLatin1String("is")) {
            const QVariantMap found = properties(args[0].toInt(), {args[1].toString()});
            if (found.isEmpty())
                reply = invalidArguments(message, QStringLiteral("no such property"));
            else
                reply = message.createReply(QVariant::fromValue(QDBusVariant(found.first())));
        } else if (member == QLatin1String("Event") && signature == QLatin1String("isvu")) {
            const int id = args[0].toInt();
            const QString eventId = args[1].toString();
            if (id != 0 && !actions_.value(id)) {
                reply = invalidArguments(message, QStringLiteral("no row %1").arg(id));
            } else {
                reply = message.createReply();
                after = [this, id, eventId] { event(id, eventId); };
            }
        } else if (member == QLatin1String("EventGroup") && signature == QLatin1String("a(isvu)")) {
            QList<QPair<int, QString>> events;
            QList<int> unknown;
            const QDBusArgument list = args[0].value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                int id = 0;
                QString eventId;
                QDBusVariant data;
                uint timestamp = 0;
                list.beginStructure();
                list >> id >> eventId >> data >> timestamp;
                list.endStructure();
                if (id != 0 && !actions_.value(id))
                    unknown.append(id);
                else
                    events.append({id, eventId});
            }
            list.endArray();
            reply = message.createReply(QVariant::fromValue(unknown));
            after = [this, events] {
                for (const auto& [id, eventId] : events) event(id, eventId);
            };
        } else if (member == QLatin1String("AboutToShow") && signature == QLatin1String("i")) {
            const int id = args[0].toInt();
            if (id != 0 && !actions_.value(id)) {
                reply = invalidArguments(message, QStringLiteral("no row %1").arg(id));
            } else {
                // The rows are always current (or held on purpose): nothing to fetch again.
                reply = message.createReply(QVariant(false));
                if (id == 0) after = [this] { menu_.opened(); };
            }
        } else if (member == QLatin1String("AboutToShowGroup") &&
                   signature == QLatin1String("ai")) {
            QList<int> unknown;
            bool root = false;
            for (int id : intList(args[0])) {
                if (id != 0 && !actions_.value(id)) unknown.append(id);
                root = root || id == 0;
            }
            reply = message.createReply(
                {QVariant::fromValue(QList<int>()), QVariant::fromValue(unknown)});
            if (root) after = [this] { menu_.opened(); };
        } else {
            reply = message.createErrorReply(
                QDBusError::UnknownMethod,
                QStringLiteral("no method %1(%2) here").arg(member, signature));
        }
    } else {
        return false;
    }
    connection.send(reply);
    if (after) after();
    return true;
}

QString DBusMenu::introspect(const QString& path) const {
    (void)path;
    return QString::fromLatin1(kIntrospection);
}

}  // namespace platform::qt
