// The tray icon as a StatusNotifierItem of the program's own on the session bus: its pictures,
// tooltip, status, label and menu path as properties, a panel's clicks as calls. It registers
// with the panel's watcher, and again whenever the watcher changes hands (a panel restart).
#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>

#include "platform/qt/dbus_types.h"

namespace platform::qt {

inline constexpr const char* kNotifierItemInterface = "org.kde.StatusNotifierItem";
inline constexpr const char* kNotifierWatcherService = "org.kde.StatusNotifierWatcher";

class NotifierItem : public QDBusVirtualObject {
    Q_OBJECT
  public:
    static constexpr const char* kPath = "/StatusNotifierItem";

    // `itemIsMenu`: the panel opens the menu at `menuPath` on any click, rather than asking
    // the item to activate.
    NotifierItem(QDBusConnection bus, bool itemIsMenu, QString menuPath);
    ~NotifierItem() override;

    // Takes the item's name, puts the item at its path and `menu` at the menu path, and asks
    // the watcher to show it; false when the name or a path cannot be had (then nothing is
    // left on the bus). The watcher's answer comes later: registered() or refused().
    bool publish(QDBusVirtualObject* menu);
    // Gives the name and the paths up again.
    void withdraw();
    bool published() const { return published_; }
    QString serviceName() const { return serviceName_; }

    void setPictures(const QList<QImage>& pictures);
    void setToolTip(const QString& toolTip);
    // "Active", "Passive" or "NeedsAttention".
    void setStatus(const QString& status);
    // The short text some panels show beside the icon, and the longest it is expected to be;
    // announced on every call.
    void setLabel(const QString& label, const QString& guide);

    bool itemIsMenu() const { return itemIsMenu_; }
    const QString& label() const { return label_; }
    const QString& status() const { return status_; }
    // Every property as a panel reads it.
    QVariantMap properties() const;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    QString introspect(const QString& path) const override;

  signals:
    // A click on the icon, at the screen position the panel passes.
    void activateRequested(QPoint at);
    void contextMenuRequested(QPoint at);
    void registered();
    // The watcher answered the registration with an error (or not at all).
    void refused(QString why);

  private:
    void registerWithWatcher();
    void emitSignal(const char* name, const QList<QVariant>& arguments = {});

    QDBusConnection bus_;
    QDBusServiceWatcher watcher_;
    bool itemIsMenu_;
    QString menuPath_;
    QString serviceName_;
    bool published_ = false;
    DBusPixmapList pictures_;
    QString toolTip_;
    QString status_ = QStringLiteral("Active");
    QString label_;
    QString labelGuide_;
};

}  // namespace platform::qt
