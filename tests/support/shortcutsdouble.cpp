#include "shortcutsdouble.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace tvxtest {

namespace {

const QString kService = QStringLiteral("org.freedesktop.impl.portal.desktop.tvxtest");

// Calls a method of the double's control interface; its answer is a count.
uint control(const QString &method, const QVariantList &arguments) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/portal/desktop"),
                                       QStringLiteral("org.quorilo.test.Shortcuts"), method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning("%s: %s", qPrintable(method), qPrintable(reply.errorMessage()));
    return reply.arguments().value(0).toUInt();
}

} // namespace

bool shortcutsDoubleRunning() {
    const QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(kService).value();
}

uint pressShortcut(const QString &id) {
    return control(QStringLiteral("Press"), {id});
}

uint reassignShortcut(const QString &id, const QString &trigger) {
    return control(QStringLiteral("Reassign"), {id, trigger});
}

} // namespace tvxtest
