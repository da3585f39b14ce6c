#pragma once

#include "plaintextedit.h"

namespace tvx::layers {

// The in-place text editor laid over a text layer: plain text only, also
// from the clipboard. It only reports when the user ends the edit (Esc, or a click that moves the
// focus to another control); the canvas stores or drops the text.
class IETextEditor : public TPlainTextEdit {
    Q_OBJECT
public:
    explicit IETextEditor(QWidget *parent);
    void setTextColor(const QColor &color);
    void moveCursorToEnd();

signals:
    void editingEnded();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
};

} // namespace tvx::layers
