/*
 * Queries the stalling ScreenCast double through its test control interface on the session bus.
 * Each query blocks on one method call to the double's well-known name and converts the reply's
 * first argument. An error reply is logged and carries no argument, so the callers then get an
 * empty list or 0.
 */
#include "screencastdouble.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace tvxtest {

namespace {

const QString kService = QStringLiteral("org.freedesktop.impl.portal.desktop.tvxstall");

QVariant control(const QString &method) {
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/portal/desktop"),
                                       QStringLiteral("org.quorilo.test.ScreenCast"), method));
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning("%s: %s", qPrintable(method), qPrintable(reply.errorMessage()));
    return reply.arguments().value(0);
}

} // namespace

bool screenCastStallRunning() {
    const QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // A null interface means there is no bus connection, and the double then counts as not
    // running.
    return bus && bus->isServiceRegistered(kService).value();
}

QStringList screenCastStarts() {
    return control(QStringLiteral("Starts")).toStringList();
}

uint closedScreenCastRequests() {
    return control(QStringLiteral("ClosedRequests")).toUInt();
}

uint closeScreenCastSessions() {
    return control(QStringLiteral("CloseSessions")).toUInt();
}

} // namespace tvxtest
