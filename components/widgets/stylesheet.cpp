#include "stylesheet.h"

#include <QApplication>
#include <QFile>

// Qt's resource initialiser is declared where the macro stands, so it stands
// outside the namespace.
static void initWidgetsResources() {
    Q_INIT_RESOURCE(widgets);
}

namespace tvx::widgets {

void applyStyleSheet(QApplication &app) {
    initWidgetsResources();
    QFile file(QStringLiteral(":/tvx/style.qss"));
    if (file.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(file.readAll()));
}

} // namespace tvx::widgets
