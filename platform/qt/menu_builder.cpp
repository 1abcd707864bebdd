#include "platform/qt/menu_builder.h"

#include <QAction>
#include <QCursor>
#include <QPainter>
#include <QProxyStyle>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QWidgetAction>

#include "platform/qt/menu_palette.h"
#include "platform/qt/painter_canvas.h"
#include "platform/qt/view_widget.h"
#include "platform/text.h"

namespace platform::qt {

QString actionText(const std::string& title) {
    // Controls (a tab among them) become visible escapes, so nothing is left to act on but "&".
    QString text = QString::fromStdString(text::visibleControls(title));
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    return text;
}

QString toolTipText(const std::string& plain) {
    return Qt::convertFromPlainText(QString::fromStdString(text::visibleControls(plain, true)),
                                    Qt::WhiteSpacePre);
}

QImage swatchImage(const Color& color, qreal devicePixelRatio) {
    const int side = qRound(12 * devicePixelRatio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(color));
    // (2, 2, 8, 8) is symmetric in a 12-point square, so no flip is needed.
    painter.drawEllipse(QRectF(2, 2, 8, 8));
    painter.end();
    return image;
}

QIcon swatchIcon(const Color& color) {
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(swatchImage(color, 1.0)));
    icon.addPixmap(QPixmap::fromImage(swatchImage(color, 2.0)));
    return icon;
}

namespace {

void setModelToolTip(QAction& action, const MenuItem& item) {
    if (!item.toolTip) return;
    action.setProperty(kModelToolTipProperty, QString::fromStdString(*item.toolTip));
    action.setToolTip(toolTipText(*item.toolTip));
}

// A row that opens a submenu never gets Qt's own tooltip (the submenu takes the mouse), so the
// menu shows it itself, below the row. It waits until the submenu has opened: opening a popup
// sends the events that close any tooltip already showing.
void showSubmenuRowToolTips(QMenu& menu) {
    auto* delay = new QTimer(&menu);
    delay->setSingleShot(true);
    delay->setInterval(kSubmenuToolTipDelayMs);
    QObject::connect(delay, &QTimer::timeout, &menu, [menuPtr = &menu] {
        QAction* action = menuPtr->activeAction();
        if (!menuPtr->isVisible() || !action || !action->menu()) return;
        const QString tip = action->property(kModelToolTipProperty).toString();
        if (tip.isEmpty()) return;
        const QRect row = menuPtr->actionGeometry(action);
        const QPoint at = menuPtr->mapToGlobal(QPoint(row.left() + 24, row.bottom() + 4));
        QToolTip::showText(at, action->toolTip(), menuPtr, QRect(), 10000);
    });
    QObject::connect(&menu, &QMenu::hovered, &menu, [delay](QAction* action) {
        QToolTip::hideText();
        if (action && action->menu() && action->property(kModelToolTipProperty).isValid()) {
            delay->start();
        } else {
            delay->stop();
        }
    });
}

// A menu taller than the screen scrolls instead of spilling into columns that cover the tray.
class ScrollingMenuStyle : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_Menu_Scrollable) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* scrollingMenuStyle() {
    // Made once the application exists and kept for the run: widgets do not own their style.
    static QStyle* style = new ScrollingMenuStyle;
    return style;
}

}  // namespace

void populateMenu(QMenu& menu, const Menu& model, ActionTarget* target, MenuForm form) {
    if (form == MenuForm::drawn) {
        menu.setStyle(scrollingMenuStyle());
        menu.setPalette(readableMenuPalette(menu.palette()));
        menu.setToolTipsVisible(true);
        showSubmenuRowToolTips(menu);
    }
    for (const MenuItem& item : model.items()) {
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = nullptr;
        if (item.view && form == MenuForm::exported) {
            action = menu.addAction(actionText(item.viewText));
        } else if (item.view) {
            auto* widgetAction = new QWidgetAction(&menu);
            widgetAction->setDefaultWidget(new ViewWidget(item.view));
            menu.addAction(widgetAction);
            action = widgetAction;
        } else if (item.submenu) {
            auto* submenu = new QMenu(actionText(item.title), &menu);
            populateMenu(*submenu, *item.submenu, target, form);
            action = menu.addMenu(submenu);
        } else {
            action = menu.addAction(actionText(item.title));
            if (!item.action.empty() && target) {
                QObject::connect(action, &QAction::triggered, action,
                                 [target, copy = item] { target->perform(copy); });
            }
        }
        action->setEnabled(item.enabled);
        if (item.checked) {
            action->setCheckable(true);
            action->setChecked(*item.checked);
        }
        if (item.swatch) action->setIcon(swatchIcon(*item.swatch));
        setModelToolTip(*action, item);
    }
}

}  // namespace platform::qt
