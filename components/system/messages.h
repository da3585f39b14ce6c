#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace tvx::system {

// The two kinds of user message. Both are modal and also echo their text to
// stderr, so a message stays readable when the program runs from a terminal.
//
// parent is the window the message belongs to: the main window, or the window
// the user acted in. The box is its child, so that the desktop keeps it above
// that window (on Wayland a box without a parent may open behind it, where a
// modal box leaves the program looking frozen). Null only where the program
// has no window yet.

// Message dialog: caption = application title, information icon, OK.
void showMessageDialog(QWidget *parent, const QString &text);

// Message box with the given caption and icon; "提示" with the information icon
// is the usual one. An empty caption means the application title.
void showMessageBox(QWidget *parent, const QString &text,
                    const QString &caption = QStringLiteral("提示"),
                    QMessageBox::Icon icon = QMessageBox::Information);

// A message box with the application title and no icon.
void showPlainMessageBox(QWidget *parent, const QString &text);

// While the program's windows are hidden for a recording no message may
// appear: it would be recorded, and as the only window it would be easy to
// close by mistake. Between holdMessages() and releaseMessages() the helpers
// above write to stderr at once, keep the message and return without waiting;
// releaseMessages() shows the kept messages, in order, from the event loop,
// after the caller has returned.
void holdMessages();
void releaseMessages();

} // namespace tvx::system
