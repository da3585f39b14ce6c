#!/usr/bin/python3
"""KDE Plasma 5.27's GlobalShortcuts backend (xdg-desktop-portal-kde 5.27) as a
test double.

It behaves as that release does, which predates the portal's final form:
- CreateSession binds the shortcuts handed to it in its options under
  "shortcuts" (type a(sa{sv})), and only those; without them it logs "Wrong
  global shortcuts type" and the session has none. Its results list them.
- The desktop's entry for a session (its kglobalaccel component) is named
  after the app id followed by the session token, the last part of the
  session's path. A key kept for that entry wins over the preferred trigger;
  shortcuts the entry has and the session does not are forgotten.
- BindShortcuts binds nothing: it opens System Settings at its shortcuts page
  for the entry and answers the session's list.
- A key is described as Qt writes it for the user: "Ctrl+F7", "Esc".

The front end uses it when plasmashortcuts.portal was in its folder when it
started (with-wayland-desktop --portal ...). A test stands in for the user
with org.quorilo.test.Shortcuts on org.freedesktop.impl.portal.desktop.tvxplasma:
Press ID (Activated and Deactivated to each session with a key for it; answers
how many), Reassign ID TRIGGER (a key given in System Settings, or taken away
with an empty one: ShortcutsChanged to the entry's sessions; answers how many),
SettingsOpened (how often BindShortcuts opened System Settings) and Entries
(the names of the desktop's entries)."""
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.impl.portal.desktop.tvxplasma"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
BACKEND = "org.freedesktop.impl.portal.GlobalShortcuts"
CONTROL = "org.quorilo.test.Shortcuts"
VERSION = 1

SHORTCUTS = "a(sa{sv})"
MODIFIERS = {"CTRL": "Ctrl", "SHIFT": "Shift", "ALT": "Alt", "LOGO": "Meta"}
KEY_NAMES = {"Escape": "Esc", "Return": "Return", "space": "Space"}


def native_text(trigger):
    """A trigger in the XDG shortcuts form as the desktop describes it."""
    if not trigger:
        return ""
    *modifiers, key = trigger.split("+")
    return "+".join([MODIFIERS.get(m.upper(), m) for m in modifiers] + [KEY_NAMES.get(key, key)])


class GlobalShortcuts(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, OBJECT_PATH)
        # entry name -> {shortcut id: (description, key)}: what the desktop
        # keeps across sessions, as kglobalaccel does
        self.entries = {}
        # session handle -> entry name
        self.sessions = {}
        self.settings_opened = 0

    def descriptions(self, session):
        entry = self.entries.get(self.sessions.get(session), {})
        return dbus.Array(
            [
                (i, {"description": d, "trigger_description": dbus.String(k, variant_level=1)})
                for i, (d, k) in sorted(entry.items())
            ],
            signature="(sa{sv})",
        )

    @dbus.service.method(BACKEND, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, request, session, app_id, options):
        name = str(app_id) + str(session).rsplit("/", 1)[-1]
        self.sessions[session] = name
        kept = self.entries.setdefault(name, {})
        print("session", session, "entry", repr(name), flush=True)
        shortcuts = options.get("shortcuts")
        if getattr(shortcuts, "signature", None) != "(sa{sv})":
            print("Wrong global shortcuts type, should be a(sa{sv})", flush=True)
        else:
            wanted = {}
            for shortcut_id, properties in shortcuts:
                description = str(properties.get("description", ""))
                if not description or not shortcut_id:
                    print("Shortcut without name or description", shortcut_id, flush=True)
                    continue
                if shortcut_id in kept:
                    key = kept[shortcut_id][1]
                else:
                    key = native_text(str(properties.get("preferred_trigger", "")))
                wanted[str(shortcut_id)] = (description, key)
                print("bind", shortcut_id, "to", repr(key), flush=True)
            kept.clear()
            kept.update(wanted)
        return 0, {"shortcuts": self.descriptions(session)}

    @dbus.service.method(BACKEND, in_signature="oo", out_signature="ua{sv}")
    def ListShortcuts(self, request, session):
        if session not in self.sessions:
            return 2, {}
        return 0, {"shortcuts": self.descriptions(session)}

    @dbus.service.method(BACKEND, in_signature="oo" + SHORTCUTS + "sa{sv}", out_signature="ua{sv}")
    def BindShortcuts(self, request, session, shortcuts, parent_window, options):
        if session not in self.sessions:
            return 2, {}
        self.settings_opened += 1
        print("opened systemsettings://kcm_keys/" + self.sessions[session], flush=True)
        return 0, {"shortcuts": self.descriptions(session)}

    @dbus.service.signal(BACKEND, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(BACKEND, signature="osta{sv}")
    def Deactivated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(BACKEND, signature="o" + SHORTCUTS)
    def ShortcutsChanged(self, session, shortcuts):
        pass

    # The front end reads the backend's version when it starts.
    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == BACKEND and name == "version":
            return dbus.UInt32(VERSION)
        raise dbus.exceptions.DBusException(
            "no property %s.%s" % (interface, name),
            name="org.freedesktop.DBus.Error.InvalidArgs",
        )

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"version": dbus.UInt32(VERSION)} if interface == BACKEND else {}

    @dbus.service.method(CONTROL, in_signature="s", out_signature="u")
    def Press(self, shortcut_id):
        timestamp = dbus.UInt64(int(time.monotonic() * 1000))
        sessions = [s for s, name in self.sessions.items() if self.entries[name].get(shortcut_id, ("", ""))[1]]
        for session in sessions:
            self.Activated(session, shortcut_id, timestamp, {})
            self.Deactivated(session, shortcut_id, timestamp, {})
        print("pressed", shortcut_id, "in", len(sessions), "session(s)", flush=True)
        return len(sessions)

    @dbus.service.method(CONTROL, in_signature="ss", out_signature="u")
    def Reassign(self, shortcut_id, trigger):
        sessions = []
        for name, entry in self.entries.items():
            if shortcut_id in entry:
                entry[shortcut_id] = (entry[shortcut_id][0], native_text(str(trigger)))
                sessions += [s for s, n in self.sessions.items() if n == name]
        for session in sessions:
            self.ShortcutsChanged(session, self.descriptions(session))
        print("reassigned", shortcut_id, "to", repr(str(trigger)), "in", len(sessions),
              "session(s)", flush=True)
        return len(sessions)

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def SettingsOpened(self):
        return self.settings_opened

    @dbus.service.method(CONTROL, in_signature="", out_signature="as")
    def Entries(self):
        return dbus.Array(sorted(self.entries), signature="s")


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
backend = GlobalShortcuts(bus)
# The name last: a caller that finds it finds the object ready.
name = dbus.service.BusName(BUS_NAME, bus)
print("ready", flush=True)
GLib.MainLoop().run()
