#include "platform/qt/notifier_item.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace platform::qt {

namespace {

const QString kInterface = QString::fromLatin1(kNotifierItemInterface);

const char* const kIntrospection = R"xml(<interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <property name="XAyatanaLabel" type="s" access="read"/>
  <property name="XAyatanaLabelGuide" type="s" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
  <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
 </interface>
)xml";

}  // namespace

NotifierItem::NotifierItem(QDBusConnection bus, bool itemIsMenu, QString menuPath)
    : bus_(std::move(bus)),
      watcher_(QString::fromLatin1(kNotifierWatcherService), bus_,
               QDBusServiceWatcher::WatchForOwnerChange),
      itemIsMenu_(itemIsMenu),
      menuPath_(std::move(menuPath)),
      serviceName_(QStringLiteral("org.kde.StatusNotifierItem-%1-1")
                       .arg(QCoreApplication::applicationPid())) {
    registerDBusTypes();
    // A panel that restarts brings a new watcher, which knows no items yet.
    connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                if (published_ && !owner.isEmpty()) registerWithWatcher();
            });
}

NotifierItem::~NotifierItem() {
    withdraw();
}

bool NotifierItem::publish(QDBusVirtualObject* menu) {
    if (published_) return true;
    if (!bus_.isConnected()) return false;
    if (!bus_.registerVirtualObject(QString::fromLatin1(kPath), this)) return false;
    if (menu && !bus_.registerVirtualObject(menuPath_, menu)) {
        bus_.unregisterObject(QString::fromLatin1(kPath));
        return false;
    }
    if (!bus_.registerService(serviceName_)) {
        bus_.unregisterObject(QString::fromLatin1(kPath));
        if (menu) bus_.unregisterObject(menuPath_);
        return false;
    }
    published_ = true;
    registerWithWatcher();
    return true;
}

void NotifierItem::withdraw() {
    if (!published_) return;
    published_ = false;
    bus_.unregisterService(serviceName_);
    bus_.unregisterObject(QString::fromLatin1(kPath));
    bus_.unregisterObject(menuPath_);
}

void NotifierItem::registerWithWatcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kNotifierWatcherService), QStringLiteral("/StatusNotifierWatcher"),
        QString::fromLatin1(kNotifierWatcherService), QStringLiteral("RegisterStatusNotifierItem"));
    // Named by the connection's own name, which every watcher accepts and which the item keeps
    // for as long as it runs; the well-known name is for panels that look for items by name.
    call << bus_.baseService();
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call, 10000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<> reply = *w;
        if (reply.isError())
            emit refused(reply.error().name() + QStringLiteral(": ") + reply.error().message());
        else
            emit registered();
    });
}

void NotifierItem::emitSignal(const char* name, const QList<QVariant>& arguments) {
    if (!published_) return;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath), kInterface,
                                                     QString::fromLatin1(name));
    signal.setArguments(arguments);
    bus_.send(signal);
}

void NotifierItem::setPictures(const QList<QImage>& pictures) {
    pictures_.clear();
    for (const QImage& picture : pictures) pictures_.append(dbusPixmap(picture));
    emitSignal("NewIcon");
    emitSignal("NewAttentionIcon");
}

void NotifierItem::setToolTip(const QString& toolTip) {
    if (toolTip_ == toolTip) return;
    toolTip_ = toolTip;
    emitSignal("NewToolTip");
}

void NotifierItem::setStatus(const QString& status) {
    if (status_ == status) return;
    status_ = status;
    emitSignal("NewStatus", {status_});
}

void NotifierItem::setLabel(const QString& label, const QString& guide) {
    // Sent with every refresh, changed or not: a panel that missed one catches up at the next.
    label_ = label;
    labelGuide_ = guide;
    emitSignal("XAyatanaNewLabel", {label_, labelGuide_});
}

QVariantMap NotifierItem::properties() const {
    // The tooltip's text is the whole of it, in the title: the text field is read as markup by
    // some panels, and names come from other users' processes.
    const DBusToolTip toolTip{QString(), DBusPixmapList(), toolTip_, QString()};
    return {
        {QStringLiteral("Category"), QStringLiteral("ApplicationStatus")},
        {QStringLiteral("Id"), QCoreApplication::applicationName()},
        {QStringLiteral("Title"), QStringLiteral("Orvex")},
        {QStringLiteral("Status"), status_},
        {QStringLiteral("WindowId"), 0},
        {QStringLiteral("IconThemePath"), QString()},
        {QStringLiteral("IconName"), QString()},
        {QStringLiteral("IconPixmap"), QVariant::fromValue(pictures_)},
        {QStringLiteral("OverlayIconName"), QString()},
        {QStringLiteral("OverlayIconPixmap"), QVariant::fromValue(DBusPixmapList())},
        // A panel that shows the attention picture while the status asks for it shows the
        // same badge, which carries the critical mark itself.
        {QStringLiteral("AttentionIconName"), QString()},
        {QStringLiteral("AttentionIconPixmap"), QVariant::fromValue(pictures_)},
        {QStringLiteral("AttentionMovieName"), QString()},
        {QStringLiteral("ToolTip"), QVariant::fromValue(toolTip)},
        {QStringLiteral("ItemIsMenu"), itemIsMenu_},
        {QStringLiteral("Menu"), QVariant::fromValue(QDBusObjectPath(menuPath_))},
        {QStringLiteral("XAyatanaLabel"), label_},
        {QStringLiteral("XAyatanaLabelGuide"), labelGuide_},
    };
}

bool NotifierItem::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString member = message.member();
    const QString signature = message.signature();
    const QList<QVariant> args = message.arguments();
    QDBusMessage reply;
    std::function<void()> after;
    if (auto standard = standardInterfacesReply(
            message, [this] { return properties(); }, [&] { return introspect(message.path()); })) {
        reply = *standard;
    } else if (message.interface() == kInterface || message.interface().isEmpty()) {
        const bool position = signature == QLatin1String("ii");
        if (member == QLatin1String("Activate") && position) {
            const QPoint at(args[0].toInt(), args[1].toInt());
            after = [this, at] { emit activateRequested(at); };
        } else if (member == QLatin1String("ContextMenu") && position) {
            const QPoint at(args[0].toInt(), args[1].toInt());
            after = [this, at] { emit contextMenuRequested(at); };
        } else if ((member == QLatin1String("SecondaryActivate") && position) ||
                   (member == QLatin1String("Scroll") && signature == QLatin1String("is")) ||
                   (member == QLatin1String("ProvideXdgActivationToken") &&
                    signature == QLatin1String("s"))) {
            // Nothing to do: a middle click or the wheel means nothing here.
        } else {
            reply = message.createErrorReply(
                QDBusError::UnknownMethod,
                QStringLiteral("no method %1(%2) here").arg(member, signature));
        }
        if (reply.type() != QDBusMessage::ErrorMessage) reply = message.createReply();
    } else {
        return false;
    }
    connection.send(reply);
    // After the answer: opening a menu runs a nested loop, and the panel waits for none.
    if (after) after();
    return true;
}

QString NotifierItem::introspect(const QString& path) const {
    (void)path;
    return QString::fromLatin1(kIntrospection);
}

}  // namespace platform::qt
