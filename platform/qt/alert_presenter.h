// Modal alerts as QMessageBox: the message as the main text, the informative text below it, the
// buttons left to right in the order given, the first one the default.
#pragma once

#include "platform/ui.h"

class QMessageBox;

namespace platform::qt {

class QtAlertPresenter : public AlertPresenter {
  public:
    // Answers 1000 + the index of the clicked button; an alert closed without any button (its
    // window destroyed) answers -1001, which no caller takes for a choice.
    int runModal(const Alert& alert) override;

    // Fills a message box as runModal shows it, without running it.
    static void configure(QMessageBox& box, const Alert& alert);
};

inline constexpr int kAbortedAlertReturn = -1001;

}  // namespace platform::qt
