// The settings window: six rows presenting the product, no settings. Its texts are given by the
// caller so this layer stays free of the product's wording.
#pragma once

#include <QWidget>
#include <string>

class QLabel;

namespace platform::qt {

struct SettingsTexts {
    std::string productName;
    std::string tagline;
    std::string creditLine;
    std::string makerLine;
    std::string usageHint;
    std::string copyrightLine;
};

class SettingsView : public QWidget {
    Q_OBJECT
  public:
    explicit SettingsView(const SettingsTexts& texts, QWidget* parent = nullptr);

    // The rows, top to bottom.
    QList<QLabel*> rows() const;
};

}  // namespace platform::qt
