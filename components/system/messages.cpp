/*
 * Shows modal message boxes, each copied to stderr first. While holdMessages() is in force,
 * showMessageBox() queues messages in one shared list instead. releaseMessages() lifts the hold
 * and, from a later event-loop pass, shows the queue in order until it is empty or a hold starts
 * again.
 */
#include "messages.h"

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace tvx::system {

namespace {

struct Message {
    // A parent destroyed while its message waits leaves the box with no parent.
    QPointer<QWidget> parent;
    QString text;
    QString title;
    QMessageBox::Icon icon;
};

struct HeldMessages {
    bool holding = false;
    QList<Message> waiting;
};

HeldMessages &held() {
    static HeldMessages messages;
    return messages;
}

void show(const Message &message) {
    QMessageBox box(message.icon, message.title, message.text, QMessageBox::Ok,
                    message.parent ? message.parent->window() : nullptr);
    box.exec();
}

void showWaiting() {
    // A message shown here may run events that hold messages again.
    while (!held().holding && !held().waiting.isEmpty())
        show(held().waiting.takeFirst());
}

} // namespace

void showMessageBox(QWidget *parent, const QString &text, const QString &caption,
                    QMessageBox::Icon icon) {
    const QString title = caption.isEmpty() ? QApplication::applicationDisplayName() : caption;
    std::fprintf(stderr, "[%s] %s\n", qUtf8Printable(title), qUtf8Printable(text));
    std::fflush(stderr);
    const Message message{parent, text, title, icon};
    if (held().holding)
        held().waiting.append(message);
    else
        show(message);
}

void showMessageDialog(QWidget *parent, const QString &text) {
    showMessageBox(parent, text, QString(), QMessageBox::Information);
}

void showPlainMessageBox(QWidget *parent, const QString &text) {
    showMessageBox(parent, text, QString(), QMessageBox::NoIcon);
}

void holdMessages() {
    held().holding = true;
}

void releaseMessages() {
    held().holding = false;
    // Nothing is shown inside the caller; showWaiting() shows the queue later from the event loop.
    if (!held().waiting.isEmpty())
        QTimer::singleShot(0, qApp, showWaiting);
}

} // namespace tvx::system
