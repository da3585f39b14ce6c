#pragma once

#include <QString>

namespace tvxtest {

// The test double of a desktop's GlobalShortcuts backend
// (tests/support/wayland/globalshortcuts.py), which the Wayland test desktop
// runs for a test registered with PORTALS globalshortcuts.

// True when the double is on the session bus: the desktop's portal then offers
// global shortcuts, and without it offers none, as GNOME 43 and wlroots.
bool shortcutsDoubleRunning();

// Presses a bound shortcut, as the user's key press on the desktop does;
// returns the number of portal sessions that had it bound.
uint pressShortcut(const QString &id);

// Gives a bound shortcut another trigger, or none for an empty one, as the
// user does in the desktop's settings; returns the number of portal sessions
// that had it bound, and were told.
uint reassignShortcut(const QString &id, const QString &trigger);

} // namespace tvxtest
