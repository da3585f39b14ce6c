#include "shortcutsdouble.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace tvxtest {

namespace {

const QString kService = QStringLiteral("org.freedesktop.impl.portal.desktop.tvxtest");

} // namespace

bool shortcutsDoubleRunning() {
    const QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(kService).value();
}

uint pressShortcut(const QString &id) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.quorilo.test.Shortcuts"), QStringLiteral("Press"));
    call << id;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning("pressing %s: %s", qPrintable(id), qPrintable(reply.errorMessage()));
    return reply.arguments().value(0).toUInt();
}

} // namespace tvxtest
