// The status item as a tray icon. The program draws the icon itself ("O²" on the colour of the
// strip's pressure band) and pops up its own QMenu on a click instead of handing the tray a
// context menu: trays that export menus over D-Bus would drop the strip widget and the row
// tooltips.
#pragma once

#include <QImage>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>
#include <optional>

#include "platform/ui.h"

namespace platform::qt {

// The tray picture: a rounded square in `band` (made opaque) carrying "O²".
// While memory is critical, a dark dot in the lower right corner marks it.
QImage trayIconImage(const std::optional<Color>& band, int side, bool critical = false);
QIcon trayIcon(const std::optional<Color>& band, bool critical = false);

// The popup menu is kept until the next one opens, and a chosen item reaches the target only
// once the event that chose it has been handled: a handler may run a modal alert, whose nested
// event loop would otherwise free or rebuild the menu under the QMenu code still on the stack.
class QtStatusItem : public QObject, public StatusItem, private ActionTarget {
    Q_OBJECT
  public:
    QtStatusItem();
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
    void setCritical(bool critical) override;
    // Under the icon, as a click opens it.
    void showMenu() override { activated(QSystemTrayIcon::Trigger); }
    bool critical() const { return critical_; }

    // Opens the menu at a global position, as a click on the icon does; answers the open menu.
    QMenu* popUpMenu(const QPoint& globalPosition);
    QMenu* openMenu() const { return menu_.data(); }

    QSystemTrayIcon& tray() { return tray_; }
    const QString& title() const { return title_; }
    // The colour the icon is drawn on; none until the first band colour arrives (grey).
    const std::optional<Color>& iconColor() const { return iconColor_; }

  private:
    void activated(QSystemTrayIcon::ActivationReason reason);
    // The menu's own target: queues the choice for the controller's target.
    void perform(const MenuItem& sender) override;

    QSystemTrayIcon tray_;
    QString title_;
    std::shared_ptr<Menu> model_;
    MenuDelegate* delegate_ = nullptr;
    ActionTarget* target_ = nullptr;
    QPointer<QMenu> menu_;
    std::optional<Color> iconColor_;
    bool critical_ = false;
};

}  // namespace platform::qt
