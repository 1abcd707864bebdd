// The exported menu as a panel reads it over D-Bus (com.canonical.dbusmenu): the rows of the
// ExportedMenu's QMenu with their labels, states, colour dots and submenus. Row ids are given
// afresh each time the rows are rebuilt, which is also when the layout's revision moves on and
// LayoutUpdated goes out; since the rows are never rebuilt while the panel holds the menu open,
// the ids a panel is showing stay valid until it closes the menu.
#pragma once

#include <QAction>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QHash>
#include <QPointer>
#include <QStringList>

#include "platform/qt/dbus_types.h"
#include "platform/qt/exported_menu.h"

namespace platform::qt {

inline constexpr const char* kDBusMenuInterface = "com.canonical.dbusmenu";

// A QAction's text with Qt's "&" mnemonic markers as dbusmenu's "_" ones: "&&" is a plain "&"
// and a plain "_" is written "__".
QString dbusMenuLabel(const QString& actionText);

class DBusMenu : public QDBusVirtualObject {
    Q_OBJECT
  public:
    static constexpr const char* kPath = "/MenuBar";

    // Follows `menu` for as long as both exist. Signals go out on `bus` (when connected).
    DBusMenu(ExportedMenu& menu, QDBusConnection bus);

    unsigned revision() const { return revision_; }
    // The tree under `parent` (0 is the root), `depth` levels down (-1: all), with only the
    // properties named (none named: all); nothing when there is no row `parent`.
    std::optional<DBusMenuNode> layout(int parent, int depth, const QStringList& names) const;
    // A row's properties as sent; empty for an unknown id.
    QVariantMap properties(int id, const QStringList& names = {}) const;
    // What an event on a row does: "clicked" chooses it, "opened" and "closed" say the panel
    // shows the menu or has closed it. False for an unknown id.
    bool event(int id, const QString& eventId);

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    QString introspect(const QString& path) const override;

  private:
    void reindex();
    void index(QMenu& menu);
    QMenu* menuOf(int id) const;

    ExportedMenu& menu_;
    QDBusConnection bus_;
    unsigned revision_ = 1;
    QHash<int, QPointer<QAction>> actions_;
    QHash<const QAction*, int> ids_;
};

}  // namespace platform::qt
