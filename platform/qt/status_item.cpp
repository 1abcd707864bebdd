#include "platform/qt/status_item.h"

#include <QCursor>
#include <QFont>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <algorithm>
#include <cstdio>

#include "platform/qt/menu_builder.h"
#include "platform/qt/painter_canvas.h"

namespace platform::qt {

QImage trayIconImage(const std::optional<Color>& band, int side, bool critical) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QColor fill = band ? toQColor(band->withAlpha(1.0)) : QColor(150, 150, 150);
    const QRectF square(0.5, 0.5, side - 1.0, side - 1.0);
    QPainterPath outline;
    outline.addRoundedRect(square, side * 0.22, side * 0.22);
    painter.fillPath(outline, fill);
    painter.setPen(QPen(QColor(0, 0, 0, 90), qMax(1.0, side / 22.0)));
    painter.drawPath(outline);

    // Dark letters: every band colour is light enough to carry them.
    painter.setPen(QColor(20, 20, 20));
    QFont letter;
    letter.setBold(true);
    letter.setPixelSize(qRound(side * 0.62));
    painter.setFont(letter);
    QRectF letterBox(0, 0, side * 0.72, side);
    painter.drawText(letterBox, Qt::AlignCenter, QStringLiteral("O"));
    QFont superscript = letter;
    superscript.setPixelSize(qRound(side * 0.36));
    painter.setFont(superscript);
    painter.drawText(QRectF(side * 0.58, side * 0.08, side * 0.40, side * 0.45), Qt::AlignCenter,
                     QStringLiteral("2"));
    if (critical) {
        const double r = side * 0.17;
        const QPointF centre(side - r - 1.0, side - r - 1.0);
        painter.setPen(QPen(QColor(255, 255, 255), qMax(1.0, side / 16.0)));
        painter.setBrush(QColor(20, 20, 20));
        painter.drawEllipse(centre, r, r);
    }
    painter.end();
    return image;
}

QIcon trayIcon(const std::optional<Color>& band, bool critical) {
    QIcon icon;
    for (int side : kTrayIconSides)
        icon.addPixmap(QPixmap::fromImage(trayIconImage(band, side, critical)));
    return icon;
}

QtStatusItem::QtStatusItem(TrayOptions options) : options_(options), exported_(this) {
    tray_.setIcon(trayIcon(std::nullopt));
    drawsPopup_ = !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    connect(&tray_, &QSystemTrayIcon::activated, this, &QtStatusItem::activated);
    // Only a panel on the bus gets the text menu: an XEmbed tray would pop it up on a right
    // click in place of the drawn one.
    if (statusNotifierWatcherPresent() && !options_.ownItem) {
        tray_.setContextMenu(exported_.menu());
    } else if (statusNotifierWatcherPresent()) {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        dbusMenu_ = std::make_unique<DBusMenu>(exported_, bus);
        // Where the program draws its menu, a left click asks for it at the pointer; on
        // Wayland the panel opens the exported one on any click.
        item_ =
            std::make_unique<NotifierItem>(bus, !drawsPopup_, QString::fromLatin1(DBusMenu::kPath));
        ownItem_ = true;
        connect(item_.get(), &NotifierItem::activateRequested, this, &QtStatusItem::activatedAt);
        // A panel that asks the item for its menu rather than reading the exported one.
        connect(item_.get(), &NotifierItem::contextMenuRequested, this, &QtStatusItem::activatedAt);
        connect(item_.get(), &NotifierItem::refused, this, &QtStatusItem::fallBack);
        item_->setPictures(trayPictures(std::nullopt, false));
    }
    // Shown when the controller says: showing and hiding again would register the item with a
    // StatusNotifierItem host twice.
}

QList<QImage> QtStatusItem::trayPictures(const std::optional<Color>& band, bool critical) {
    QList<QImage> pictures;
    for (int side : kTrayIconSides) pictures.append(trayIconImage(band, side, critical));
    return pictures;
}

QString QtStatusItem::itemStatus() const {
    if (!visible_) return QStringLiteral("Passive");
    return critical_ ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
}

void QtStatusItem::setVisible(bool visible) {
    visible_ = visible;
    if (!ownItem_) {
        tray_.setVisible(visible);
        return;
    }
    item_->setStatus(itemStatus());
    if (visible && !item_->published() && !item_->publish(dbusMenu_.get()))
        fallBack(QStringLiteral("its name or paths on the session bus are taken"));
}

void QtStatusItem::fallBack(const QString& why) {
    if (!ownItem_) return;
    std::fprintf(stderr,
                 "orvex: the panel did not take the tray item (%s); Qt's is shown instead\n",
                 qPrintable(why));
    ownItem_ = false;
    item_->withdraw();
    tray_.setContextMenu(exported_.menu());
    tray_.setVisible(visible_);
}

QtStatusItem::~QtStatusItem() {
    if (menu_) {
        // Closing from here must not call back into a delegate that may be going away too.
        menu_->disconnect(this);
        delete menu_.data();
    }
}

void QtStatusItem::setTitle(const std::string& title) {
    title_ = QString::fromStdString(title);
}

// A tray needs a picture, so the drawn icon stays.
void QtStatusItem::clearImage() {}

void QtStatusItem::setToolTip(const std::string& toolTip) {
    const QString text = QString::fromStdString(toolTip);
    tray_.setToolTip(text);
    if (item_) item_->setToolTip(text);
}

void QtStatusItem::setLabel(const std::string& label) {
    if (!item_ || !options_.label) return;
    QString text = QString::fromStdString(label);
    // The widest the label gets: every figure at its widest digit count seen now.
    QString guide = text;
    for (QChar& c : guide)
        if (c.isDigit()) c = QLatin1Char('0');
    item_->setLabel(text, guide);
}

void QtStatusItem::setMenu(std::shared_ptr<Menu> menu, MenuDelegate* delegate,
                           ActionTarget* target) {
    model_ = std::move(menu);
    delegate_ = delegate;
    target_ = target;
    exported_.setModel(model_, delegate_);
}

void QtStatusItem::menuChanged() {
    exported_.modelChanged();
}

void QtStatusItem::setBandColor(const Color& band) {
    if (iconColor_ == band) return;
    iconColor_ = band;
    showIcon();
}

void QtStatusItem::setCritical(bool critical) {
    if (critical_ == critical) return;
    critical_ = critical;
    showIcon();
    if (item_) item_->setStatus(itemStatus());
}

void QtStatusItem::showIcon() {
    tray_.setIcon(trayIcon(iconColor_, critical_));
    if (item_) item_->setPictures(trayPictures(iconColor_, critical_));
}

void QtStatusItem::cancelTracking() {
    if (menu_ && menu_->isVisible()) menu_->hide();
}

QPoint QtStatusItem::menuPosition(const QRect& icon, const QPoint& click, const QSize& size,
                                  const QRect& available) {
    QPoint at = click;
    if (icon.isValid() && !icon.isEmpty()) {
        // Against the icon, on the side away from the panel's screen edge, so the menu does
        // not cover the icon.
        const bool bottomPanel = icon.center().y() > available.center().y();
        at = bottomPanel ? QPoint(icon.left(), icon.top() - size.height())
                         : QPoint(icon.left(), icon.bottom() + 1);
    }
    if (!available.isValid()) return at;
    // Inside the screen less its panels: never under a bar, never off an edge.
    at.setX(std::max(available.left(), std::min(at.x(), available.right() + 1 - size.width())));
    at.setY(std::max(available.top(), std::min(at.y(), available.bottom() + 1 - size.height())));
    return at;
}

void QtStatusItem::activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context) return;
    if (!drawsPopup_) return;
    // A second click on the icon closes the open menu, as a menu-bar item does.
    if (menu_ && menu_->isVisible()) {
        menu_->hide();
        return;
    }
    const QRect icon = tray_.geometry();
    const QPoint click = QCursor::pos();
    QMenu* menu = popUpMenu(icon.isValid() ? icon.topLeft() : click);
    if (!menu) return;
    const QScreen* screen = QGuiApplication::screenAt(icon.isValid() ? icon.center() : click);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    menu->move(menuPosition(icon, click, menu->size(), available));
}

QPoint QtStatusItem::scaledPosition(const QPoint& native, const QRect& screen, qreal ratio) {
    if (ratio <= 0.0 || qFuzzyCompare(ratio, 1.0)) return native;
    const QPoint origin = screen.topLeft();
    return origin + (QPointF(native - origin) / ratio).toPoint();
}

void QtStatusItem::activatedAt(const QPoint& nativeClick) {
    // No drawn popup on Wayland: it would become a window of its own.
    if (!drawsPopup_) return;
    if (menu_ && menu_->isVisible()) {
        menu_->hide();
        return;
    }
    QPoint click = nativeClick;
    const QScreen* screen = nullptr;
    for (const QScreen* candidate : QGuiApplication::screens()) {
        const QRect scaled = candidate->geometry();
        const qreal ratio = candidate->devicePixelRatio();
        if (QRect(scaled.topLeft(), scaled.size() * ratio).contains(nativeClick)) {
            screen = candidate;
            click = scaledPosition(nativeClick, scaled, ratio);
            break;
        }
    }
    QMenu* menu = popUpMenu(click);
    if (!menu) return;
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    menu->move(menuPosition(QRect(), click, menu->size(), available));
}

void QtStatusItem::perform(const MenuItem& sender) {
    // Qt hides the menu and then delivers the choice from inside the menu's mouse or key
    // handler; the handler runs from the event loop instead, after that code has returned.
    QMetaObject::invokeMethod(
        this,
        [this, chosen = sender] {
            if (target_) target_->perform(chosen);
        },
        Qt::QueuedConnection);
}

QMenu* QtStatusItem::popUpMenu(const QPoint& globalPosition) {
    if (!model_) return nullptr;
    // The previous menu has closed and its event handlers have returned by now (a click on the
    // icon or a new popup comes from the event loop), so it can go.
    if (menu_) {
        if (menu_->isVisible()) menu_->hide();
        delete menu_.data();
    }
    auto* menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    menu_ = menu;
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        if (delegate_) delegate_->menuNeedsUpdate(*model_);
        menu->clear();
        populateMenu(*menu, *model_, this);
        if (delegate_) delegate_->menuWillOpen(*model_);
    });
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        if (delegate_) delegate_->menuDidClose(*model_);
    });
    menu->popup(globalPosition);
    return menu;
}

}  // namespace platform::qt
