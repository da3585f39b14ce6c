#pragma once

#include "portalshortcuts.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tvx::recorder {

// The recorder's name for the desktop portal: its desktop file's name
// (packaging/com.quorilo.Recorder.desktop) without ".desktop".
inline constexpr char kRecorderAppId[] = "com.quorilo.Recorder";
// The stop keys' portal session, the same at every start: KDE Plasma names
// the desktop's entry for the keys after it, and a key the user assigned there
// stays with that entry.
inline constexpr char kStopKeysSessionToken[] = "tvxrec_stop_keys";

// The keys that stop a recording in a Wayland session, asked of the desktop's
// GlobalShortcuts portal: Ctrl+F7, and Esc where the desktop gives it.
QList<tvx::system::PortalShortcuts::Shortcut> stopShortcuts();

// A key as the desktop describes it, named as the window names keys:
// "CTRL+F7" gives "Ctrl+F7", "Escape" gives "Esc". A description in another
// form is kept as it is.
QString keyForDisplay(const QString &trigger);

// The main window's line on how to stop a recording in a Wayland session: the
// keys the desktop bound, or else the command and, where the desktop shows
// tray icons, the tray icon.
QString stopKeysText(tvx::system::PortalShortcuts::State state, const QStringList &triggers,
                     bool trayAvailable);

// What a second start of the recorder says while this one records or counts
// down in a Wayland session: every way to stop here, the keys the desktop
// bound (triggers, when state is Bound) first.
QString busyRecorderText(tvx::system::PortalShortcuts::State state, const QStringList &triggers,
                         bool trayAvailable);

} // namespace tvx::recorder
