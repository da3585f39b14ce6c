#!/usr/bin/python3
"""The mouse and keyboard of a wlroots test desktop.

  vinput.py hold                 a pointer and a keyboard that last until this ends
  vinput.py click X Y [BUTTON [COUNT]]
                                 COUNT clicks (1; 2: a double-click) at X, Y in
                                 the output's pixels
  vinput.py key KEY...           keys pressed and released in turn: Escape, Down,
                                 Ctrl+F7 (held together), names as in KEYS below

BUTTON is a Linux input code: 272 left (the default), 273 right; 0 only moves.
There is no uinput device on a test machine: the wlroots virtual-pointer and
virtual-keyboard protocols stand in for one. A program binds the seat's pointer
and keyboard when it learns that the seat has them, later than the compositor
delivers the first event of a device made just then; with-wayland-desktop
therefore holds a pointer and a keyboard for the desktop's whole life, and
clicks and keys come from devices of their own beside those. One output at
scale 1, as on the test desktop.

Speaks the Wayland wire protocol itself (a few requests), and takes the
keyboard's layout from libxkbcommon, so it needs nothing beyond Python."""
import array
import ctypes
import os
import signal
import socket
import struct
import sys
import time

DISPLAY_ID, REGISTRY_ID = 1, 2
# Opcodes of the requests and events used here.
DISPLAY_SYNC, DISPLAY_GET_REGISTRY = 0, 1
DISPLAY_ERROR = 0
REGISTRY_BIND = 0
REGISTRY_GLOBAL = 0
CALLBACK_DONE = 0
OUTPUT_MODE = 1
OUTPUT_MODE_CURRENT = 1
POINTER_MANAGER_CREATE = 0
POINTER_MOTION_ABSOLUTE, POINTER_BUTTON, POINTER_FRAME = 1, 2, 4
KEYBOARD_MANAGER_CREATE = 0
KEYBOARD_KEYMAP, KEYBOARD_KEY = 0, 1
KEYMAP_XKB_V1 = 1
RELEASED, PRESSED = 0, 1

BTN_LEFT = 272
# Linux input codes of the keys that tests press.
KEYS = {
    "Escape": 1, "BackSpace": 14, "Tab": 15, "Return": 28, "Ctrl": 29, "Shift": 42,
    "Alt": 56, "space": 57, "F4": 62, "F7": 65, "Home": 102, "Up": 103, "Left": 105,
    "Right": 106, "End": 107, "Down": 108, "Delete": 111,
}
# Time for the program under the pointer or with the focus to take a press
# before its release.
PRESS_HOLD_S = 0.05


def string_arg(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def milliseconds():
    return int(time.monotonic() * 1000) & 0xFFFFFFFF


class Connection:
    def __init__(self):
        path = os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ.get("WAYLAND_DISPLAY", "wayland-0"))
        self.socket = socket.socket(socket.AF_UNIX)
        self.socket.connect(path)
        self.received = b""
        self.last_id = REGISTRY_ID
        self.request(DISPLAY_ID, DISPLAY_GET_REGISTRY, REGISTRY_ID)
        self.globals = {}
        for target, opcode, body in self.roundtrip():
            if target == REGISTRY_ID and opcode == REGISTRY_GLOBAL:
                name, length = struct.unpack_from("<II", body)
                self.globals[body[8 : 8 + length - 1].decode()] = name

    def new_id(self):
        self.last_id += 1
        return self.last_id

    def request(self, target, opcode, *words, raw=b"", fds=()):
        body = struct.pack("<%dI" % len(words), *words) + raw
        message = struct.pack("<II", target, (8 + len(body)) << 16 | opcode) + body
        ancillary = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds))] if fds else []
        self.socket.sendmsg([message], ancillary)

    def next_event(self):
        while True:
            if len(self.received) >= 8:
                target, size_opcode = struct.unpack_from("<II", self.received)
                size = size_opcode >> 16
                if len(self.received) >= size:
                    body = self.received[8:size]
                    self.received = self.received[size:]
                    return target, size_opcode & 0xFFFF, body
            data = self.socket.recv(65536)
            if not data:
                sys.exit("vinput: the compositor closed the connection")
            self.received += data

    def roundtrip(self):
        """The events that the compositor sent until it has handled every request so far."""
        callback = self.new_id()
        self.request(DISPLAY_ID, DISPLAY_SYNC, callback)
        events = []
        while True:
            target, opcode, body = self.next_event()
            if target == DISPLAY_ID and opcode == DISPLAY_ERROR:
                sys.exit("vinput: protocol error %r" % body)
            if target == callback and opcode == CALLBACK_DONE:
                return events
            events.append((target, opcode, body))

    def bind(self, interface, version):
        if interface not in self.globals:
            sys.exit("vinput: the compositor offers no %s" % interface)
        new = self.new_id()
        self.request(
            REGISTRY_ID,
            REGISTRY_BIND,
            self.globals[interface],
            raw=string_arg(interface) + struct.pack("<II", version, new),
        )
        return new


class Pointer:
    def __init__(self, wl):
        self.wl = wl
        manager = wl.bind("zwlr_virtual_pointer_manager_v1", 1)
        self.id = wl.new_id()
        wl.request(manager, POINTER_MANAGER_CREATE, 0, self.id)
        output = wl.bind("wl_output", 1)
        self.width = self.height = 0
        for target, opcode, body in wl.roundtrip():
            if target == output and opcode == OUTPUT_MODE:
                flags, width, height = struct.unpack_from("<Iii", body)
                if flags & OUTPUT_MODE_CURRENT:
                    self.width, self.height = width, height

    def move(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            sys.exit("vinput: %d,%d is outside the output (%dx%d)" % (x, y, self.width, self.height))
        self.wl.request(self.id, POINTER_MOTION_ABSOLUTE, milliseconds(), x, y, self.width, self.height)
        self.wl.request(self.id, POINTER_FRAME)
        self.wl.roundtrip()

    def button(self, button, state):
        self.wl.request(self.id, POINTER_BUTTON, milliseconds(), button, state)
        self.wl.request(self.id, POINTER_FRAME)
        self.wl.roundtrip()


def keymap_text():
    """The default layout (XKB_DEFAULT_* or us) as xkbcommon writes it out."""
    xkb = ctypes.CDLL("libxkbcommon.so.0")
    libc = ctypes.CDLL(None)
    xkb.xkb_context_new.restype = ctypes.c_void_p
    xkb.xkb_context_new.argtypes = [ctypes.c_int]
    xkb.xkb_keymap_new_from_names.restype = ctypes.c_void_p
    xkb.xkb_keymap_new_from_names.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
    xkb.xkb_keymap_get_as_string.restype = ctypes.c_void_p
    xkb.xkb_keymap_get_as_string.argtypes = [ctypes.c_void_p, ctypes.c_int]
    libc.free.argtypes = [ctypes.c_void_p]
    context = xkb.xkb_context_new(0)
    keymap = xkb.xkb_keymap_new_from_names(context, None, 0) if context else None
    text = xkb.xkb_keymap_get_as_string(keymap, KEYMAP_XKB_V1) if keymap else None
    if not text:
        sys.exit("vinput: libxkbcommon made no keymap")
    result = ctypes.string_at(text) + b"\0"
    libc.free(text)
    return result


class Keyboard:
    def __init__(self, wl):
        self.wl = wl
        manager = wl.bind("zwp_virtual_keyboard_manager_v1", 1)
        seat = wl.bind("wl_seat", 1)
        self.id = wl.new_id()
        wl.request(manager, KEYBOARD_MANAGER_CREATE, seat, self.id)
        text = keymap_text()
        fd = os.memfd_create("vinput-keymap")
        os.write(fd, text)
        wl.request(self.id, KEYBOARD_KEYMAP, KEYMAP_XKB_V1, len(text), fds=[fd])
        os.close(fd)
        wl.roundtrip()

    def key(self, code, state):
        self.wl.request(self.id, KEYBOARD_KEY, milliseconds(), code, state)
        self.wl.roundtrip()


def hold(wl):
    Pointer(wl)
    Keyboard(wl)
    print("ready", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while True:
        signal.pause()


def click(wl, x, y, button=BTN_LEFT, count=1):
    pointer = Pointer(wl)
    pointer.move(x, y)
    for _ in range(count if button else 0):
        pointer.button(button, PRESSED)
        time.sleep(PRESS_HOLD_S)
        pointer.button(button, RELEASED)


def keys(wl, *chords):
    codes = []
    for chord in chords:
        names = chord.split("+")
        unknown = [name for name in names if name not in KEYS]
        if unknown:
            sys.exit("vinput: no key named %s (known: %s)" % (", ".join(unknown), " ".join(KEYS)))
        codes.append([KEYS[name] for name in names])
    keyboard = Keyboard(wl)
    for chord in codes:
        for code in chord:
            keyboard.key(code, PRESSED)
        time.sleep(PRESS_HOLD_S)
        for code in reversed(chord):
            keyboard.key(code, RELEASED)


def main():
    commands = {
        "hold": (hold, lambda args: len(args) == 0),
        "click": (click, lambda args: len(args) in (2, 3, 4)),
        "key": (keys, lambda args: len(args) > 0),
    }
    if len(sys.argv) < 2 or sys.argv[1] not in commands or not commands[sys.argv[1]][1](sys.argv[2:]):
        sys.exit(__doc__.split("\n\n")[1])
    command = commands[sys.argv[1]][0]
    arguments = [int(a) for a in sys.argv[2:]] if command is click else sys.argv[2:]
    command(Connection(), *arguments)


main()
