#include "stylesheet.h"

#include <QApplication>
#include <QFile>

void applyStyleSheet(QApplication &app) {
    Q_INIT_RESOURCE(widgets);
    QFile file(QStringLiteral(":/tvx/style.qss"));
    if (file.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(file.readAll()));
}
