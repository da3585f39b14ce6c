/*
 * Both overrides read through plainText(), which gives "" for a null source or one without text,
 * so such data is neither offered nor inserted.
 */
#include "plaintextedit.h"

#include <QMimeData>

namespace {
QString plainText(const QMimeData *source) {
    return source && source->hasText() ? source->text() : QString();
}
} // namespace

bool TPlainTextEdit::canInsertFromMimeData(const QMimeData *source) const {
    return !plainText(source).isEmpty();
}

void TPlainTextEdit::insertFromMimeData(const QMimeData *source) {
    const QString text = plainText(source);
    if (!text.isEmpty())
        insertPlainText(text);
}
