#pragma once

#include <QMessageBox>
#include <QString>

// The two kinds of user message. Both are modal and also echo their text to
// stderr, so a message stays readable when the program runs from a terminal.

// Message dialog: caption = application title, information icon, OK.
void showMessageDialog(const QString &text);

// Message box with the given caption and icon; "提示" with the information icon
// is the usual one. An empty caption means the application title.
void showMessageBox(const QString &text, const QString &caption = QStringLiteral("提示"),
                    QMessageBox::Icon icon = QMessageBox::Information);

// A message box with the application title and no icon.
void showPlainMessageBox(const QString &text);

// While the program's windows are hidden for a recording no message may
// appear: it would be recorded, and as the only window it would be easy to
// close by mistake. Between holdMessages() and releaseMessages() the helpers
// above write to stderr at once, keep the message and return without waiting;
// releaseMessages() shows the kept messages, in order, from the event loop,
// after the caller has returned.
void holdMessages();
void releaseMessages();
