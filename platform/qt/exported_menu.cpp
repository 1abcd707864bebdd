#include "platform/qt/exported_menu.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include "platform/qt/menu_builder.h"

namespace platform::qt {

bool statusNotifierWatcherPresent() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    return bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

ExportedMenu::ExportedMenu(ActionTarget* chosen, int thawAfterMs) : chosen_(chosen) {
    thaw_.setSingleShot(true);
    thaw_.setInterval(thawAfterMs);
    connect(&thaw_, &QTimer::timeout, this, &ExportedMenu::closed);
    // A panel asks before it shows the menu and tells when it has closed it; Qt passes both on
    // as the menu's own signals.
    connect(&menu_, &QMenu::aboutToShow, this, &ExportedMenu::opened);
    connect(&menu_, &QMenu::aboutToHide, this, &ExportedMenu::closed);
}

ExportedMenu::~ExportedMenu() {
    menu_.disconnect(this);
}

void ExportedMenu::setModel(std::shared_ptr<Menu> model, MenuDelegate* delegate) {
    model_ = std::move(model);
    delegate_ = delegate;
    modelChanged();
}

void ExportedMenu::modelChanged() {
    if (heldOpen_) {
        stale_ = true;
        return;
    }
    rebuild();
}

void ExportedMenu::rebuild() {
    stale_ = false;
    menu_.clear();
    // Submenus belong to the root menu, not to the rows that open them, so clear() keeps them.
    for (QMenu* submenu : menu_.findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) delete submenu;
    if (model_) populateMenu(menu_, *model_, chosen_, MenuForm::exported);
    emit rebuilt();
}

void ExportedMenu::opened() {
    // Panels ask again on every open, and some never say the menu closed.
    thaw_.start();
    if (heldOpen_) return;
    heldOpen_ = true;
    if (delegate_ && model_) {
        delegate_->menuNeedsUpdate(*model_);
        delegate_->menuWillOpen(*model_);
    }
}

void ExportedMenu::closed() {
    thaw_.stop();
    if (!heldOpen_) return;
    heldOpen_ = false;
    if (delegate_ && model_) delegate_->menuDidClose(*model_);
    if (stale_) rebuild();
}

}  // namespace platform::qt
