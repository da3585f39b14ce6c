#!/usr/bin/python3
"""A desktop's ScreenCast backend as a test double: the user cancels.

On a real desktop, Start shows the desktop's dialog for choosing what to
share, and the user may close it; the backend then answers Start with response
code 1. This double answers every Start so, at once. Sessions are created and
sources selected as a real backend does. The portal front end uses it in place
of the wlroots backend when screencastcancel.portal was in its folder when it
started (with-wayland-desktop --portal ...)."""
import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.impl.portal.desktop.tvxcancel"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
BACKEND = "org.freedesktop.impl.portal.ScreenCast"
SESSION = "org.freedesktop.impl.portal.Session"

SUCCESS, CANCELLED = 0, 1
MONITOR, WINDOW = 1, 2
HIDDEN, EMBEDDED, METADATA = 1, 2, 4
PROPERTIES = {
    "AvailableSourceTypes": dbus.UInt32(MONITOR | WINDOW),
    "AvailableCursorModes": dbus.UInt32(HIDDEN | EMBEDDED | METADATA),
    "version": dbus.UInt32(4),
}


class Session(dbus.service.Object):
    """The backend's side of a session, which the front end closes."""

    @dbus.service.method(SESSION)
    def Close(self):
        print("session closed", self.__dbus_object_path__, flush=True)
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass


class ScreenCast(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, OBJECT_PATH)
        self.bus = bus

    @dbus.service.method(BACKEND, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, request, session, app_id, options):
        Session(self.bus, session)
        print("session", session, "for", repr(str(app_id)), flush=True)
        return SUCCESS, {}

    @dbus.service.method(BACKEND, in_signature="oosa{sv}", out_signature="ua{sv}")
    def SelectSources(self, request, session, app_id, options):
        print("sources", dict(options), flush=True)
        return SUCCESS, {}

    @dbus.service.method(BACKEND, in_signature="oossa{sv}", out_signature="ua{sv}")
    def Start(self, request, session, app_id, parent_window, options):
        print("start cancelled", session, flush=True)
        return CANCELLED, {}

    # The front end reads these when it starts.
    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == BACKEND and name in PROPERTIES:
            return PROPERTIES[name]
        raise dbus.exceptions.DBusException(
            "no property %s.%s" % (interface, name),
            name="org.freedesktop.DBus.Error.InvalidArgs",
        )

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return PROPERTIES if interface == BACKEND else {}


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
backend = ScreenCast(bus)
# The name last: a caller that finds it finds the object ready.
name = dbus.service.BusName(BUS_NAME, bus)
print("ready", flush=True)
GLib.MainLoop().run()
