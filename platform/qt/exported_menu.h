// The menu handed to a StatusNotifierItem panel, which shows it itself over D-Bus: the model's
// rows as text and icons, the strip as its text row. A panel reads the rows again whenever they
// change, so while it holds the menu open they stay as they were and change once it closes (or
// once it has held them long enough that it has surely gone without saying so).
#pragma once

#include <QMenu>
#include <QObject>
#include <QTimer>
#include <memory>

#include "platform/ui.h"

namespace platform::qt {

// Whether a StatusNotifierItem watcher is on the session bus: then the tray icon is an item on
// the bus and the panel may ask it for a menu.
bool statusNotifierWatcherPresent();

class ExportedMenu : public QObject {
    Q_OBJECT
  public:
    static constexpr int kThawAfterMs = 60 * 1000;

    // Chosen rows reach `chosen` with a copy of their model item.
    explicit ExportedMenu(ActionTarget* chosen, int thawAfterMs = kThawAfterMs);
    ~ExportedMenu() override;

    void setModel(std::shared_ptr<Menu> model, MenuDelegate* delegate);
    // The model has new rows: shown now, or once the panel has closed the menu.
    void modelChanged();

    QMenu* menu() { return &menu_; }
    bool heldOpen() const { return heldOpen_; }

    // The panel shows the menu (again) or says it has closed it.
    void opened();
    void closed();

  signals:
    // The rows were made anew from the model: a panel should read them again.
    void rebuilt();

  private:
    void rebuild();

    ActionTarget* chosen_;
    std::shared_ptr<Menu> model_;
    MenuDelegate* delegate_ = nullptr;
    QMenu menu_;
    QTimer thaw_;
    bool heldOpen_ = false;
    bool stale_ = false;
};

}  // namespace platform::qt
