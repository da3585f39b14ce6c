/*
 * Builds a dialog that holds Qt's font dialog as an ordinary child widget, with a colour swatch
 * button and OK/Cancel buttons below it. The chosen font is read straight from the embedded font
 * dialog whenever it is asked for. The colour is kept in color_ and shown as the swatch's
 * background, and it changes only when the nested colour dialog reports a selection.
 */
#include "fontdialog.h"
#include "fontdialogfont.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tvx::logoeditor {

TFontDialog::TFontDialog(const QFont &font, const QColor &color, QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("FontDialog"));
    setWindowTitle(QStringLiteral("字体"));
    auto *layout = new QVBoxLayout(this);

    // Qt's font dialog without its buttons, as a part of this one.
    fonts_ = new QFontDialog(this);
    fonts_->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    tvx::widgets::setFontDialogFont(*fonts_, font);
    // The Qt::Widget flag turns the font dialog from a top-level window into a plain child, so the
    // layout can place it inside this dialog.
    fonts_->setWindowFlags(Qt::Widget);
    layout->addWidget(fonts_);

    auto *colorRow = new QHBoxLayout;
    colorRow->addWidget(new QLabel(QStringLiteral("颜色"), this));
    colorButton_ = new QPushButton(this);
    colorButton_->setObjectName(QStringLiteral("colorButton"));
    colorButton_->setFixedSize(60, 22);
    connect(colorButton_, &QPushButton::clicked, this, &TFontDialog::chooseColor);
    colorRow->addWidget(colorButton_);
    colorRow->addStretch();
    layout->addLayout(colorRow);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // This must come after colorButton_ is created, because setSelectedColor restyles that button.
    setSelectedColor(color);
}

QFont TFontDialog::selectedFont() const {
    return fonts_->currentFont();
}

void TFontDialog::setSelectedColor(const QColor &color) {
    color_ = color;
    // QColor::name() gives the "#rrggbb" form, so the swatch never shows the colour's alpha.
    colorButton_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; }").arg(color.name()));
}

void TFontDialog::chooseColor() {
    // colorSelected fires only when the user accepts, so cancelling leaves color_ as it was;
    // WA_DeleteOnClose frees the dialog once it closes.
    auto *dialog = new QColorDialog(color_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QColorDialog::colorSelected, this, &TFontDialog::setSelectedColor);
    dialog->open();
}

} // namespace tvx::logoeditor
