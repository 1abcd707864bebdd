#include "platform/qt/settings_view.h"

#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace platform::qt {

namespace {

enum class TextStyle { Title2, Body, Caption, Caption2 };
enum class Tone { Primary, Secondary, Tertiary };

// Sizes relative to the desktop's body text, in the proportions of a 13-point body with a
// 17-point second-level title and 10-point captions.
QFont fontFor(TextStyle style, const QFont& body) {
    QFont font = body;
    const double base = body.pointSizeF() > 0 ? body.pointSizeF() : 10.0;
    switch (style) {
        case TextStyle::Title2:
            font.setPointSizeF(base * 17.0 / 13.0);
            font.setBold(true);
            break;
        case TextStyle::Body:
            break;
        case TextStyle::Caption:
            font.setPointSizeF(base * 10.0 / 13.0);
            break;
        case TextStyle::Caption2:
            font.setPointSizeF(base * 10.0 / 13.0);
            break;
    }
    return font;
}

QLabel* makeRow(const std::string& text, TextStyle style, Tone tone, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setFont(fontFor(style, parent->font()));
    if (tone != Tone::Primary) {
        QPalette palette = label->palette();
        QColor color = palette.color(QPalette::WindowText);
        color.setAlphaF(tone == Tone::Secondary ? 0.55f : 0.3f);
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
    return label;
}

}  // namespace

SettingsView::SettingsView(const SettingsTexts& texts, QWidget* parent) : QWidget(parent) {
    setWindowTitle(QString::fromStdString(texts.productName + " Settings"));
    setFixedSize(400, 260);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(2);
    layout->addStretch(1);
    auto add = [&](const std::string& text, TextStyle style, Tone tone, int topPadding) {
        if (topPadding > 0) layout->addSpacing(topPadding);
        layout->addWidget(makeRow(text, style, tone, this));
    };
    add(texts.productName, TextStyle::Title2, Tone::Primary, 0);
    add(texts.tagline, TextStyle::Body, Tone::Secondary, 0);
    add(texts.creditLine, TextStyle::Caption, Tone::Secondary, 4);
    add(texts.makerLine, TextStyle::Caption2, Tone::Tertiary, 0);
    add(texts.usageHint, TextStyle::Body, Tone::Primary, 8);
    add(texts.copyrightLine, TextStyle::Caption2, Tone::Tertiary, 8);
    layout->addStretch(1);
}

QList<QLabel*> SettingsView::rows() const {
    return findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace platform::qt
