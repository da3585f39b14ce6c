#include "shortcutsdouble.h"

#include "testsupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace tvxtest {

namespace {

const QString kService = QStringLiteral("org.freedesktop.impl.portal.desktop.rectest");
// Python's start on a loaded machine.
constexpr int kStartWaitMs = 60000;

} // namespace

QString shortcutsPortal() {
    return qEnvironmentVariable("TVX_SHORTCUTS_PORTAL");
}

ShortcutsDouble::~ShortcutsDouble() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        process_.waitForFinished();
    }
}

QString ShortcutsDouble::start() {
    const QString script = qEnvironmentVariable("TVX_SHORTCUTS_DOUBLE");
    if (script.isEmpty())
        return QStringLiteral("TVX_SHORTCUTS_DOUBLE does not name the shortcuts test double");
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return QStringLiteral("no session bus");
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(QStringLiteral("/usr/bin/python3"), {script});
    if (!process_.waitForStarted())
        return process_.errorString();
    if (!waitFor([&] { return bus->isServiceRegistered(kService).value(); }, kStartWaitMs))
        return QStringLiteral("the shortcuts test double did not appear on the bus");
    return QString();
}

uint ShortcutsDouble::press(const QString &id) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.example.RecTest"), QStringLiteral("Press"));
    call << id;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning("pressing %s: %s", qPrintable(id), qPrintable(reply.errorMessage()));
    return reply.arguments().value(0).toUInt();
}

} // namespace tvxtest
