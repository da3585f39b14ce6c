#include "messages.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

void showMessageBox(const QString &text, const QString &caption, QMessageBox::Icon icon) {
    const QString title = caption.isEmpty() ? QApplication::applicationDisplayName() : caption;
    std::fprintf(stderr, "[%s] %s\n", qUtf8Printable(title), qUtf8Printable(text));
    std::fflush(stderr);
    QMessageBox box(icon, title, text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void showMessageDialog(const QString &text) {
    showMessageBox(text, QString(), QMessageBox::Information);
}

void showPlainMessageBox(const QString &text) {
    showMessageBox(text, QString(), QMessageBox::NoIcon);
}
