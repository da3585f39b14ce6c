#pragma once

#include <QStringList>

namespace tvxtest {

// The test double of a desktop's ScreenCast backend that never answers Start
// (tests/support/wayland/screencaststall.py), which the Wayland test desktop
// runs for a test registered with PORTALS screencaststall.

// True when the double is on the session bus.
bool screenCastStallRunning();
// The parent windows that the Starts it was sent named, in order.
QStringList screenCastStarts();
// How many of its requests were closed.
uint closedScreenCastRequests();
// Ends every session it has from the desktop's side; returns how many.
uint closeScreenCastSessions();

} // namespace tvxtest
