#!/usr/bin/python3
"""A desktop's ScreenCast backend as a test double: Start is never answered.

On a real desktop, Start shows the desktop's dialog and answers once the user
has chosen; a backend whose media server has gone may never answer at all.
This double keeps every Start waiting, as either does until the program gives
up: it then closes the request (org.freedesktop.portal.Request.Close, which
the front end passes on to the backend's request object), and the double's
dialog would go. Sessions are created and sources selected as a real backend
does. A test asks it, on org.quorilo.test.ScreenCast, for the parent windows
that the Starts named (Starts) and how many requests were closed
(ClosedRequests). The portal front end uses it in place of the wlroots backend
when screencaststall.portal was in its folder when it started
(with-wayland-desktop --portal ...). CloseSessions stands in for the desktop
that ends every session it has (Session.Closed), as when its user logs out of
sharing; it answers how many there were."""
import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.impl.portal.desktop.tvxstall"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
BACKEND = "org.freedesktop.impl.portal.ScreenCast"
REQUEST = "org.freedesktop.impl.portal.Request"
SESSION = "org.freedesktop.impl.portal.Session"
CONTROL = "org.quorilo.test.ScreenCast"

SUCCESS = 0
MONITOR, WINDOW = 1, 2
HIDDEN, EMBEDDED, METADATA = 1, 2, 4
PROPERTIES = {
    "AvailableSourceTypes": dbus.UInt32(MONITOR | WINDOW),
    "AvailableCursorModes": dbus.UInt32(HIDDEN | EMBEDDED | METADATA),
    "version": dbus.UInt32(4),
}


class Session(dbus.service.Object):
    """The backend's side of a session, which the front end closes."""

    def __init__(self, bus, path, backend):
        super().__init__(bus, path)
        self.backend = backend
        backend.sessions.append(self)

    @dbus.service.method(SESSION)
    def Close(self):
        print("session closed", self.__dbus_object_path__, flush=True)
        self.end()

    def end(self):
        self.backend.sessions.remove(self)
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="")
    def Closed(self):
        pass


class Request(dbus.service.Object):
    """A Start under way: the desktop's dialog, until the request is closed."""

    def __init__(self, bus, path, backend):
        super().__init__(bus, path)
        self.backend = backend

    @dbus.service.method(REQUEST)
    def Close(self):
        self.backend.closed_requests += 1
        print("request closed", self.__dbus_object_path__, flush=True)
        self.remove_from_connection()


class ScreenCast(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, OBJECT_PATH)
        self.bus = bus
        self.starts = []
        self.closed_requests = 0
        self.sessions = []
        # Start's answers that are never given, kept so that nothing ends them.
        self.pending = []

    @dbus.service.method(BACKEND, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, request, session, app_id, options):
        Session(self.bus, session, self)
        print("session", session, "for", repr(str(app_id)), flush=True)
        return SUCCESS, {}

    @dbus.service.method(BACKEND, in_signature="oosa{sv}", out_signature="ua{sv}")
    def SelectSources(self, request, session, app_id, options):
        print("sources", dict(options), flush=True)
        return SUCCESS, {}

    @dbus.service.method(
        BACKEND, in_signature="oossa{sv}", out_signature="ua{sv}", async_callbacks=("reply", "error")
    )
    def Start(self, request, session, app_id, parent_window, options, reply, error):
        Request(self.bus, request, self)
        self.starts.append(str(parent_window))
        self.pending.append((reply, error))
        print("start", session, "parent", repr(str(parent_window)), "left waiting", flush=True)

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

    @dbus.service.method(CONTROL, in_signature="", out_signature="as")
    def Starts(self):
        return dbus.Array(self.starts, signature="s")

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def ClosedRequests(self):
        return self.closed_requests

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def CloseSessions(self):
        sessions = list(self.sessions)
        for session in sessions:
            session.Closed()
            session.end()
        print("closed", len(sessions), "session(s)", flush=True)
        return len(sessions)


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
backend = ScreenCast(bus)
# The name last: a caller that finds it finds the object ready.
name = dbus.service.BusName(BUS_NAME, bus)
print("ready", flush=True)
GLib.MainLoop().run()
