#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>

class QFontDialog;
class QPushButton;

namespace tvx::logoeditor {

// The font button's dialog: font, size and style, and the text colour, which
// Qt's font dialog alone does not offer.
class TFontDialog : public QDialog {
    Q_OBJECT
public:
    TFontDialog(const QFont &font, const QColor &color, QWidget *parent = nullptr);

    QFont selectedFont() const;
    QColor selectedColor() const { return color_; }
    void setSelectedColor(const QColor &color);

private:
    void chooseColor();

    QFontDialog *fonts_ = nullptr;
    QPushButton *colorButton_ = nullptr;
    QColor color_;
};

} // namespace tvx::logoeditor
