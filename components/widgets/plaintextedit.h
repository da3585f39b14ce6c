#pragma once

#include <QPlainTextEdit>

// A plain-text field that takes only plain text from the clipboard, the
// selection and drops, and nothing when they hold none. Qt's own handling
// reads the first of the offered formats without looking whether there is
// one, and an empty clipboard offers none.
class TPlainTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TPlainTextEdit(QWidget *parent = nullptr) : QPlainTextEdit(parent) {}
    TPlainTextEdit(const QString &text, QWidget *parent) : QPlainTextEdit(text, parent) {}

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
};
