// Builds a QMenu from the menu model: titles, enabled states, separators, submenus, swatch
// icons, row tooltips and the program-drawn strip. A chosen item reaches the target with a copy
// of its model item, taken when the QMenu was built, since the model is rebuilt as soon as the
// menu closes, which is before Qt delivers the choice.
#pragma once

#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QString>

#include "platform/ui.h"

namespace platform::qt {

// The model's tooltip of a QAction, as plain text; empty when the item has none.
inline constexpr const char* kModelToolTipProperty = "orvexToolTip";
// How long a submenu row is hovered before its tooltip shows.
inline constexpr int kSubmenuToolTipDelayMs = 700;

// How the menu is shown: drawn by the program (a view is its widget), or handed to a panel that
// shows text rows and icons only (a view is its text).
enum class MenuForm { drawn, exported };

// Adds the model's items to `menu` (which should be empty) and their submenus below it.
void populateMenu(QMenu& menu, const Menu& model, ActionTarget* target,
                  MenuForm form = MenuForm::drawn);

// A 12 × 12 image holding a filled circle in the rectangle (2, 2, 8, 8).
QImage swatchImage(const Color& color, qreal devicePixelRatio = 1.0);
QIcon swatchIcon(const Color& color);

// A title as a QAction text: "&" would be taken as a mnemonic marker, a tab as the start of the
// shortcut column, and control and bidirectional characters from other users' processes would
// break or reorder the row, so these are shown as escapes.
QString actionText(const std::string& title);
// A plain tooltip as rich text that shows it verbatim: Qt guesses rich text from a tag anywhere
// on the first line, and names and command lines come from other users' processes. Its line
// feeds stay line breaks; other controls are shown as escapes.
QString toolTipText(const std::string& plain);

}  // namespace platform::qt
