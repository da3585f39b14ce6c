#!/usr/bin/python3
"""vpointer.py X Y [BUTTON]: a click on a wlroots desktop, as from a mouse.

Moves a virtual pointer (the wlroots virtual-pointer protocol) to X, Y in the
output's pixels and clicks BUTTON (a Linux input code: 272 left, the default,
273 right); BUTTON 0 only moves. There is no uinput device on a test machine,
so the desktop's own protocol stands in for one. One output at scale 1, as on
the test desktop; the pointer and its cursor last as long as this runs.

Speaks the Wayland wire protocol itself (a few requests), so it needs nothing
beyond Python."""
import os
import socket
import struct
import sys
import time

BTN_LEFT = 272
DISPLAY_ID, REGISTRY_ID = 1, 2
# Opcodes of the requests and events used here.
DISPLAY_SYNC, DISPLAY_GET_REGISTRY = 0, 1
DISPLAY_ERROR = 0
REGISTRY_BIND = 0
REGISTRY_GLOBAL = 0
CALLBACK_DONE = 0
OUTPUT_MODE = 1
OUTPUT_MODE_CURRENT = 1
MANAGER_CREATE_POINTER = 0
POINTER_MOTION_ABSOLUTE, POINTER_BUTTON, POINTER_FRAME = 1, 2, 4
# Time for the clients under the pointer to take the press before its release.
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

    def new_id(self):
        self.last_id += 1
        return self.last_id

    def request(self, target, opcode, *words, raw=b""):
        body = struct.pack("<%dI" % len(words), *words) + raw
        self.socket.sendall(struct.pack("<II", target, (8 + len(body)) << 16 | opcode) + body)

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
                sys.exit("vpointer: the compositor closed the connection")
            self.received += data

    def roundtrip(self):
        """The events that the compositor sent until it has handled every request so far."""
        callback = self.new_id()
        self.request(DISPLAY_ID, DISPLAY_SYNC, callback)
        events = []
        while True:
            target, opcode, body = self.next_event()
            if target == DISPLAY_ID and opcode == DISPLAY_ERROR:
                sys.exit("vpointer: protocol error %r" % body)
            if target == callback and opcode == CALLBACK_DONE:
                return events
            events.append((target, opcode, body))

    def bind(self, name, interface, version):
        new = self.new_id()
        self.request(REGISTRY_ID, REGISTRY_BIND, name, raw=string_arg(interface) + struct.pack("<II", version, new))
        return new


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.splitlines()[0])
    x, y = int(sys.argv[1]), int(sys.argv[2])
    button = int(sys.argv[3]) if len(sys.argv) == 4 else BTN_LEFT

    wl = Connection()
    wl.request(DISPLAY_ID, DISPLAY_GET_REGISTRY, REGISTRY_ID)
    globals_ = {}
    for target, opcode, body in wl.roundtrip():
        if target == REGISTRY_ID and opcode == REGISTRY_GLOBAL:
            name, length = struct.unpack_from("<II", body)
            globals_[body[8 : 8 + length - 1].decode()] = name
    for needed in ("zwlr_virtual_pointer_manager_v1", "wl_output"):
        if needed not in globals_:
            sys.exit("vpointer: the compositor offers no %s" % needed)

    manager = wl.bind(globals_["zwlr_virtual_pointer_manager_v1"], "zwlr_virtual_pointer_manager_v1", 1)
    pointer = wl.new_id()
    wl.request(manager, MANAGER_CREATE_POINTER, 0, pointer)
    output = wl.bind(globals_["wl_output"], "wl_output", 1)
    width = height = 0
    for target, opcode, body in wl.roundtrip():
        if target == output and opcode == OUTPUT_MODE:
            flags, w, h = struct.unpack_from("<Iii", body)
            if flags & OUTPUT_MODE_CURRENT:
                width, height = w, h
    if not (0 <= x < width and 0 <= y < height):
        sys.exit("vpointer: %d,%d is outside the output (%dx%d)" % (x, y, width, height))

    wl.request(pointer, POINTER_MOTION_ABSOLUTE, milliseconds(), x, y, width, height)
    wl.request(pointer, POINTER_FRAME)
    wl.roundtrip()
    if button:
        wl.request(pointer, POINTER_BUTTON, milliseconds(), button, 1)
        wl.request(pointer, POINTER_FRAME)
        wl.roundtrip()
        time.sleep(PRESS_HOLD_S)
        wl.request(pointer, POINTER_BUTTON, milliseconds(), button, 0)
        wl.request(pointer, POINTER_FRAME)
        wl.roundtrip()


main()
