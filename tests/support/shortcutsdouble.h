#pragma once

#include <QString>
#include <QStringList>

namespace tvxtest {

// The test doubles of a desktop's GlobalShortcuts backend, which the Wayland
// test desktop runs for a test registered with PORTALS globalshortcuts (as the
// portal's documentation describes the backend) or plasmashortcuts (as KDE
// Plasma 5.27's backend behaves). Both take the same requests of a test.

enum class ShortcutsDouble {
    None,       // the desktop's portal offers no global shortcuts (GNOME 43, wlroots)
    Documented, // globalshortcuts.py
    Plasma527,  // plasmashortcuts.py
};

// Which double is on the session bus.
ShortcutsDouble shortcutsDouble();
// True when one of them is.
bool shortcutsDoubleRunning();

// Presses a bound shortcut, as the user's key press on the desktop does;
// returns the number of portal sessions that had it bound.
uint pressShortcut(const QString &id);

// Gives a bound shortcut another trigger, or none for an empty one, as the
// user does in the desktop's settings; returns the number of portal sessions
// that had it bound, and were told.
uint reassignShortcut(const QString &id, const QString &trigger);

// Plasma 5.27's double: how often its BindShortcuts opened System Settings,
// and the names of the desktop's shortcut entries.
uint settingsOpened();
QStringList shortcutEntries();

} // namespace tvxtest
