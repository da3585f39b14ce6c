/*
 * Fills a combo box from three colour tables in order: standard, extended, then system. Each entry
 * shows a swatch, holds the name as text and keeps the QColor as item data. Selection by colour
 * goes through findData and selection by name through findText, so entries that share a colour
 * differ only by name.
 */
#include "colorbox.h"

#include <QPalette>
#include <QPixmap>

#include <optional>

namespace {

// The colours carry no alpha byte; QColor(QRgb) ignores alpha, so every entry is opaque.
struct Named {
    const char *name;
    QRgb rgb;
};

constexpr Named kStandard[] = {
    {"Black", 0x000000},  {"Maroon", 0x800000},  {"Green", 0x008000}, {"Olive", 0x808000},
    {"Navy", 0x000080},   {"Purple", 0x800080},  {"Teal", 0x008080},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0xFF0000},     {"Lime", 0x00FF00},  {"Yellow", 0xFFFF00},
    {"Blue", 0x0000FF},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0x00FFFF},  {"White", 0xFFFFFF},
};

constexpr Named kExtended[] = {
    {"MoneyGreen", 0xC0DCC0},
    {"SkyBlue", 0xA6CAF0},
    {"Cream", 0xFFFBF0},
    {"MedGray", 0xA4A0A0},
};

// The system colours; those the palette has a role for follow the desktop's
// theme, the others keep the classic desktop's values.
struct SystemColour {
    const char *name;
    // Without a role the fallback is shown, whatever the palette holds.
    std::optional<QPalette::ColorRole> role;
    QRgb fallback;
};

const SystemColour kSystem[] = {
    {"ScrollBar", std::nullopt, 0xC8C8C8},
    {"Background", std::nullopt, 0x000000},
    {"ActiveCaption", std::nullopt, 0x99B4D1},
    {"InactiveCaption", std::nullopt, 0xBFCDDB},
    {"Menu", QPalette::Window, 0xF0F0F0},
    {"Window", QPalette::Base, 0xFFFFFF},
    {"WindowFrame", std::nullopt, 0x646464},
    {"MenuText", QPalette::WindowText, 0x000000},
    {"WindowText", QPalette::Text, 0x000000},
    {"CaptionText", std::nullopt, 0x000000},
    {"ActiveBorder", std::nullopt, 0xB4B4B4},
    {"InactiveBorder", std::nullopt, 0xF4F7FC},
    {"AppWorkSpace", std::nullopt, 0xABABAB},
    {"Highlight", QPalette::Highlight, 0x3399FF},
    {"HighlightText", QPalette::HighlightedText, 0xFFFFFF},
    {"BtnFace", QPalette::Button, 0xF0F0F0},
    {"BtnShadow", QPalette::Dark, 0xA0A0A0},
    {"GrayText", QPalette::PlaceholderText, 0x6D6D6D},
    {"BtnText", QPalette::ButtonText, 0x000000},
    {"InactiveCaptionText", std::nullopt, 0x000000},
    {"BtnHighlight", QPalette::Light, 0xFFFFFF},
    {"3DDkShadow", QPalette::Shadow, 0x696969},
    {"3DLight", QPalette::Midlight, 0xE3E3E3},
    {"InfoText", QPalette::ToolTipText, 0x000000},
    {"InfoBk", QPalette::ToolTipBase, 0xFFFFE1},
    {"HotLight", QPalette::Link, 0x0066CC},
    {"GradientActiveCaption", std::nullopt, 0xB9D1EA},
    {"GradientInactiveCaption", std::nullopt, 0xD7E4F2},
    {"MenuHighlight", QPalette::Highlight, 0x3399FF},
    {"MenuBar", QPalette::Window, 0xF0F0F0},
};

// The small filled picture used as each entry's icon.
QPixmap swatch(const QColor &colour) {
    QPixmap pixmap(16, 12);
    pixmap.fill(colour);
    return pixmap;
}

} // namespace

TColorBox::TColorBox(QWidget *parent) : QComboBox(parent) {
    const auto addNamed = [this](const char *name, const QColor &colour) {
        addItem(swatch(colour), QString::fromLatin1(name), colour);
    };
    for (const Named &c : kStandard)
        addNamed(c.name, QColor(c.rgb));
    for (const Named &c : kExtended)
        addNamed(c.name, QColor(c.rgb));
    // The palette is read only here, so entries keep the colours they had at construction.
    for (const SystemColour &c : kSystem)
        addNamed(c.name, c.role ? palette().color(QPalette::Active, *c.role) : QColor(c.fallback));
    // A choice by keyboard or mouse; setCurrentIndex() from code stays silent.
    connect(this, &QComboBox::activated, this, &TColorBox::OnChange);
}

// With no current entry, currentData() is an invalid QVariant, which gives an invalid QColor.
QColor TColorBox::Selected() const {
    return currentData().value<QColor>();
}

bool TColorBox::setSelected(const QColor &colour) {
    // findData compares the stored colours: QColor(0, 0, 0) selects the standard "Black", the
    // first of several black entries.
    const int index = findData(colour);
    if (index < 0)
        return false;
    setCurrentIndex(index);
    return true;
}

bool TColorBox::setSelectedName(const QString &name) {
    // findText matches exactly and with case by default, so "black" finds nothing.
    const int index = findText(name);
    if (index < 0)
        return false;
    setCurrentIndex(index);
    return true;
}
