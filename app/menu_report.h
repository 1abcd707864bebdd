// The report orvex-menu prints of one sample and the menu composed from it: the whole model as
// one JSON object for scripts, or the strip, the status item and the menu as text for people.
#pragma once

#include <ostream>
#include <string>

#include "collection/sample.h"
#include "menu/menu_composition.h"

namespace menu_report {

// What the status item shows.
struct StatusItemText {
    std::string title;
    std::string toolTip;
};

// The model under the keys and in the order of docs/menu-json.md, indented by two, without a
// final line feed. A null status item reads as empty texts.
std::string modelJson(const collection::Sample& sample, const MenuComposition::Composition& menu,
                      const StatusItemText* statusItem);

// The strip as a bar of 60 cells with its blocks listed below, the status item (when there is
// one) and the menu with submenus indented. `colour` draws the cells and swatches in ANSI
// colours; without it blocks are letters and swatches their "#rrggbb".
void printText(std::ostream& out, const MenuComposition::Composition& menu,
               const StatusItemText* statusItem, bool colour);

}  // namespace menu_report
