/*
 * Reaches the GlobalShortcuts test doubles through their control interface on the session bus.
 * Which double answers is decided again on each call by asking the bus daemon which well-known
 * name is registered, the Plasma527 name first, so a test need not know which one the desktop
 * started. Calls block until the double replies. An error reply is logged, and its missing
 * argument makes the callers return 0 or an empty list.
 */
#include "shortcutsdouble.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace tvxtest {

namespace {

const QString kDocumented = QStringLiteral("org.freedesktop.impl.portal.desktop.tvxtest");
const QString kPlasma = QStringLiteral("org.freedesktop.impl.portal.desktop.tvxplasma");

bool registered(const QString &service) {
    const QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(service).value();
}

// Calls a method of the running double's control interface.
QVariant control(const QString &method, const QVariantList &arguments) {
    // With both names registered, the Plasma527 double gets the call. With neither, the call goes
    // to the documented name and fails as an error reply.
    QDBusMessage call = QDBusMessage::createMethodCall(
        shortcutsDouble() == ShortcutsDouble::Plasma527 ? kPlasma : kDocumented,
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.quorilo.test.Shortcuts"), method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning("%s: %s", qPrintable(method), qPrintable(reply.errorMessage()));
    return reply.arguments().value(0);
}

} // namespace

ShortcutsDouble shortcutsDouble() {
    if (registered(kPlasma))
        return ShortcutsDouble::Plasma527;
    return registered(kDocumented) ? ShortcutsDouble::Documented : ShortcutsDouble::None;
}

bool shortcutsDoubleRunning() {
    return shortcutsDouble() != ShortcutsDouble::None;
}

uint pressShortcut(const QString &id) {
    return control(QStringLiteral("Press"), {id}).toUInt();
}

uint reassignShortcut(const QString &id, const QString &trigger) {
    return control(QStringLiteral("Reassign"), {id, trigger}).toUInt();
}

uint settingsOpened() {
    return control(QStringLiteral("SettingsOpened"), {}).toUInt();
}

QStringList shortcutEntries() {
    return control(QStringLiteral("Entries"), {}).toStringList();
}

} // namespace tvxtest
