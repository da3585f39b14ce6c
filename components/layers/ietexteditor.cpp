#include "ietexteditor.h"

#include <QFocusEvent>
#include <QKeyEvent>

namespace tvx::layers {

IETextEditor::IETextEditor(QWidget *parent) : TPlainTextEdit(parent) {
    setObjectName(QStringLiteral("IETextEditor"));
    setFrameShape(QFrame::Box);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    document()->setDocumentMargin(2);
}

void IETextEditor::setTextColor(const QColor &color) {
    QPalette p = palette();
    p.setColor(QPalette::Text, color);
    setPalette(p);
}

void IETextEditor::moveCursorToEnd() {
    moveCursor(QTextCursor::End);
}

void IETextEditor::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        emit editingEnded();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// A dialog or another program taking the focus leaves the edit open; the user
// clicking or tabbing to another control ends it.
void IETextEditor::focusOutEvent(QFocusEvent *event) {
    QPlainTextEdit::focusOutEvent(event);
    const Qt::FocusReason r = event->reason();
    if (r == Qt::MouseFocusReason || r == Qt::TabFocusReason || r == Qt::BacktabFocusReason)
        emit editingEnded();
}

} // namespace tvx::layers
