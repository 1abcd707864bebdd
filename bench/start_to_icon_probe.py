#!/usr/bin/env python3
"""Starts a program and times it from the exec to its tray icon being shown: the first window
a tray host takes in (a ReparentNotify away from the root) that is then viewable. One X client
watches, so no tool's start-up is counted. Stops the program it started.

    start_to_icon_probe.py TIMEOUT_SECONDS PROGRAM [ARGS...]

Prints the milliseconds, or exits 1 when no icon came within the time.
"""
import ctypes
import os
import select
import signal
import subprocess
import sys
import time

REPARENT_NOTIFY, MAP_NOTIFY = 21, 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
STRUCTURE_NOTIFY_MASK = 1 << 17
IS_VIEWABLE = 2


class XAnyWindows(ctypes.Structure):
    # The head shared by the reparent and map events: then event, window, parent (or the
    # override flag).
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong),
                ("window", ctypes.c_ulong), ("parent", ctypes.c_ulong)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("windows", XAnyWindows), ("pad", ctypes.c_long * 24)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


def main():
    timeout, command = float(sys.argv[1]), sys.argv[2:]
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XPending.argtypes = [ctypes.c_void_p]
    xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    xlib.XConnectionNumber.argtypes = [ctypes.c_void_p]
    xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                          ctypes.POINTER(XWindowAttributes)]

    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("start_to_icon_probe: cannot open the display")
    root = xlib.XDefaultRootWindow(display)
    xlib.XSelectInput(display, root, SUBSTRUCTURE_NOTIFY_MASK)
    xlib.XSync(display, 0)
    fd = xlib.XConnectionNumber(display)
    event = XEvent()
    attributes = XWindowAttributes()
    taken = set()

    def viewable(window):
        if not xlib.XGetWindowAttributes(display, window, ctypes.byref(attributes)):
            return False
        return attributes.map_state == IS_VIEWABLE

    start = time.monotonic()
    program = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shown = None
    try:
        while shown is None and time.monotonic() - start < timeout:
            while xlib.XPending(display) and shown is None:
                xlib.XNextEvent(display, ctypes.byref(event))
                w = event.windows
                if event.type == REPARENT_NOTIFY and w.parent != root:
                    # Taken in by the tray host: watch it for its map, which may have come first.
                    taken.add(w.window)
                    xlib.XSelectInput(display, w.window, STRUCTURE_NOTIFY_MASK)
                    xlib.XSync(display, 0)
                    if viewable(w.window):
                        shown = time.monotonic()
                elif event.type == MAP_NOTIFY and w.window in taken and viewable(w.window):
                    shown = time.monotonic()
            if shown is None:
                select.select([fd], [], [], 0.05)
    finally:
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(10)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
    if shown is None:
        sys.exit(1)
    print("%.1f" % ((shown - start) * 1000))


if __name__ == "__main__":
    main()
