// The status item as a tray icon. The program draws the icon itself ("O²" on the colour of the
// strip's pressure band) and pops up its own QMenu, strip and row tooltips included, on a click.
// Where a StatusNotifierItem panel is on the session bus the icon is an item of the program's
// own there, which also hands the panel the menu in text form to show itself on a right click;
// on Wayland, where a program cannot place a popup of its own at the icon, that is the only
// menu. Without such a panel (an XEmbed tray), or when the panel will not take that item, the
// icon is Qt's tray icon.
#pragma once

#include <QImage>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>
#include <optional>

#include "platform/qt/dbus_menu.h"
#include "platform/qt/exported_menu.h"
#include "platform/qt/notifier_item.h"
#include "platform/ui.h"

namespace platform::qt {

// The tray picture: a rounded square in `band` (made opaque) carrying "O²".
// While memory is critical, a dark dot in the lower right corner marks it.
QImage trayIconImage(const std::optional<Color>& band, int side, bool critical = false);
QIcon trayIcon(const std::optional<Color>& band, bool critical = false);
// The sides the tray picture is drawn at, for panels of every size.
inline constexpr int kTrayIconSides[] = {16, 22, 24, 32, 48, 64};

// How the tray shows itself, from the user's settings.
struct TrayOptions {
    // The short figure beside the icon, on panels that show an item's label.
    bool label = false;
    // On a StatusNotifierItem panel, an item of the program's own; when off, Qt's tray icon
    // (no label, no click position, the menu exported by Qt).
    bool ownItem = true;
};

// The popup menu is kept until the next one opens, and a chosen item reaches the target only
// once the event that chose it has been handled: a handler may run a modal alert, whose nested
// event loop would otherwise free or rebuild the menu under the QMenu code still on the stack.
class QtStatusItem : public QObject, public StatusItem, private ActionTarget {
    Q_OBJECT
  public:
    explicit QtStatusItem(TrayOptions options = {});
    ~QtStatusItem() override;

    bool hasButton() const override { return true; }
    void setTitle(const std::string& title) override;
    void clearImage() override;
    void setToolTip(const std::string& toolTip) override;
    void setMenu(std::shared_ptr<Menu> menu, MenuDelegate* delegate, ActionTarget* target) override;
    void cancelTracking() override;
    // Redraws the icon on the band's colour when it has changed.
    void setBandColor(const Color& band) override;
    void setVisible(bool visible) override;
    void menuChanged() override;
    void setCritical(bool critical) override;
    void setLabel(const std::string& label) override;
    // Under the icon, as a click opens it.
    void showMenu() override { activated(QSystemTrayIcon::Trigger); }
    bool critical() const { return critical_; }

    // Opens the menu at a global position, as a click on the icon does; answers the open menu.
    QMenu* popUpMenu(const QPoint& globalPosition);
    QMenu* openMenu() const { return menu_.data(); }
    // The menu a StatusNotifierItem panel shows; also there when no panel asks for it.
    ExportedMenu& exportedMenu() { return exported_; }
    // Where a menu of `size` opens for a click at `click` on an icon at `icon` (invalid when
    // the tray does not say), kept inside `available`, the screen less its panels.
    // A panel passes a click in the screen's own pixels; Qt places windows in pixels scaled by
    // the screen's ratio, from the same origin (the screen's top left).
    static QPoint scaledPosition(const QPoint& native, const QRect& screen, qreal ratio);
    // The tray picture at every side in kTrayIconSides.
    static QList<QImage> trayPictures(const std::optional<Color>& band, bool critical);
    static QPoint menuPosition(const QRect& icon, const QPoint& click, const QSize& size,
                               const QRect& available);

    QSystemTrayIcon& tray() { return tray_; }
    // The item of the program's own while it is the icon; null on an XEmbed tray and once the
    // panel has refused it.
    NotifierItem* notifierItem() { return ownItem_ ? item_.get() : nullptr; }
    DBusMenu* dbusMenu() { return dbusMenu_.get(); }
    const QString& title() const { return title_; }
    // The colour the icon is drawn on; none until the first band colour arrives (grey).
    const std::optional<Color>& iconColor() const { return iconColor_; }

  private:
    void activated(QSystemTrayIcon::ActivationReason reason);
    // A panel's click at a screen position: the drawn menu opens there, or closes if open.
    void activatedAt(const QPoint& click);
    // Qt's tray icon takes over from the item of our own.
    void fallBack(const QString& why);
    void showIcon();
    QString itemStatus() const;
    // The menu's own target: queues the choice for the controller's target.
    void perform(const MenuItem& sender) override;

    TrayOptions options_;
    // Before the tray icon and the item, which refer to its menu until they have gone.
    ExportedMenu exported_;
    QSystemTrayIcon tray_;
    std::unique_ptr<DBusMenu> dbusMenu_;
    std::unique_ptr<NotifierItem> item_;
    bool ownItem_ = false;
    bool visible_ = false;
    QString title_;
    std::shared_ptr<Menu> model_;
    MenuDelegate* delegate_ = nullptr;
    ActionTarget* target_ = nullptr;
    QPointer<QMenu> menu_;
    std::optional<Color> iconColor_;
    // On Wayland a popup without a parent window becomes a window of its own, so none is drawn.
    bool drawsPopup_ = true;
    bool critical_ = false;
};

}  // namespace platform::qt
