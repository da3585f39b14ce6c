#!/usr/bin/python3
"""A desktop's GlobalShortcuts backend as a test double.

The portal front end hands it the requests of programs once globalshortcuts.portal
was in its folder when it started (with-wayland-desktop --portal ...). Every
shortcut asked for is bound with its preferred trigger. A test stands in for
the user pressing a bound shortcut:

  gdbus call --session -d org.freedesktop.impl.portal.desktop.tvxtest \\
    -o /org/freedesktop/portal/desktop -m org.quorilo.test.Shortcuts.Press stop

which answers how many sessions had the shortcut bound (and so were sent
Activated and Deactivated). It stands in for the user who assigns another key
in the desktop's settings, or takes the key away (an empty trigger), with
org.quorilo.test.Shortcuts.Reassign ID TRIGGER: the sessions that have the
shortcut are sent ShortcutsChanged, and the answer is how many they were."""
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.impl.portal.desktop.tvxtest"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
BACKEND = "org.freedesktop.impl.portal.GlobalShortcuts"
CONTROL = "org.quorilo.test.Shortcuts"
VERSION = 1

SHORTCUTS = "a(sa{sv})"


class GlobalShortcuts(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, OBJECT_PATH)
        # session handle -> [(shortcut id, properties as bound)]
        self.bound = {}

    @dbus.service.method(BACKEND, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, request, session, app_id, options):
        print("session", session, "for", repr(str(app_id)), flush=True)
        self.bound[session] = []
        return 0, {}

    @dbus.service.method(BACKEND, in_signature="oo" + SHORTCUTS + "sa{sv}", out_signature="ua{sv}")
    def BindShortcuts(self, request, session, shortcuts, parent_window, options):
        bound = []
        for shortcut_id, wanted in shortcuts:
            trigger = str(wanted.get("preferred_trigger", ""))
            print("bind", shortcut_id, "to", repr(trigger), flush=True)
            bound.append(
                (
                    shortcut_id,
                    {
                        "description": wanted.get("description", shortcut_id),
                        "trigger_description": dbus.String(trigger, variant_level=1),
                    },
                )
            )
        self.bound[session] = bound
        return 0, {"shortcuts": dbus.Array(bound, signature="(sa{sv})")}

    @dbus.service.method(BACKEND, in_signature="oo", out_signature="ua{sv}")
    def ListShortcuts(self, request, session):
        return 0, {"shortcuts": dbus.Array(self.bound.get(session, []), signature="(sa{sv})")}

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
        sessions = [s for s, bound in self.bound.items() if any(i == shortcut_id for i, _ in bound)]
        for session in sessions:
            self.Activated(session, shortcut_id, timestamp, {})
            self.Deactivated(session, shortcut_id, timestamp, {})
        print("pressed", shortcut_id, "in", len(sessions), "session(s)", flush=True)
        return len(sessions)

    @dbus.service.method(CONTROL, in_signature="ss", out_signature="u")
    def Reassign(self, shortcut_id, trigger):
        sessions = [s for s, bound in self.bound.items() if any(i == shortcut_id for i, _ in bound)]
        for session in sessions:
            for i, properties in self.bound[session]:
                if i == shortcut_id:
                    properties["trigger_description"] = dbus.String(trigger, variant_level=1)
            self.ShortcutsChanged(session, dbus.Array(self.bound[session], signature="(sa{sv})"))
        print("reassigned", shortcut_id, "to", repr(str(trigger)), "in", len(sessions),
              "session(s)", flush=True)
        return len(sessions)


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
backend = GlobalShortcuts(bus)
# The name last: a caller that finds it finds the object ready.
name = dbus.service.BusName(BUS_NAME, bus)
print("ready", flush=True)
GLib.MainLoop().run()
