#!/usr/bin/python3
"""A panel's side of the tray's exported menu, on whatever session bus is in the environment.

Finds the item through the watcher, reads its com.canonical.dbusmenu layout and checks it holds
the strip's text row, the section headings, process rows with their commands and "Quit Orvex".
Then opens the menu as a panel does (AboutToShow, "opened") and checks that no LayoutUpdated
comes while it is open across a refresh, that one comes once it is "closed", and finally opens it
again and clicks the Force Quit of the largest process row (the first under Top RAM), then
closes it. Prints that row's label on stdout; exits 1 naming what is wrong.
"""
import argparse
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
TOP_RAM = "\u2014 Top RAM (colors match graph) \u2014"


def fail(what):
    print("dbusmenu_client: " + what, file=sys.stderr)
    sys.exit(1)


def rows(layout):
    """[(id, props, children)] of a layout node's children, as plain Python values."""
    return [(int(c[0]), {str(k): v for k, v in c[1].items()}, c[2]) for c in layout[2]]


def label(props):
    return str(props.get("label", ""))


class Panel:
    def __init__(self, bus):
        self.bus = bus
        watcher = bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
        items = dbus.Interface(watcher, dbus.PROPERTIES_IFACE).Get(
            "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")
        if not items:
            fail("no item registered")
        entry = str(items[0])
        name, path = entry.split("/", 1)
        item = bus.get_object(name, "/" + path)
        props = dbus.Interface(item, dbus.PROPERTIES_IFACE)
        menu_path = str(props.Get(ITEM, "Menu"))
        if menu_path in ("/", "/NO_DBUSMENU"):
            fail("the item exports no menu (%s)" % menu_path)
        self.menu = dbus.Interface(bus.get_object(name, menu_path), MENU)
        self.updates = []
        bus.add_signal_receiver(lambda revision, parent: self.updates.append(int(revision)),
                                "LayoutUpdated", MENU, name, menu_path)

    def layout(self):
        revision, layout = self.menu.GetLayout(0, -1, dbus.Array([], signature="s"))
        return int(revision), layout

    def event(self, row, what):
        self.menu.Event(dbus.Int32(row), what, dbus.String("", variant_level=1),
                        dbus.UInt32(int(time.time()) & 0xFFFFFFFF))

    def open(self):
        self.menu.AboutToShow(dbus.Int32(0))
        self.event(0, "opened")

    def pump(self, seconds):
        """Runs the bus for `seconds`, so that signals arrive."""
        loop = GLib.MainLoop()
        GLib.timeout_add(int(seconds * 1000), loop.quit)
        loop.run()


def check_layout(layout):
    top = rows(layout)
    labels = [label(p) for _, p, _ in top]
    strip = labels[0] if labels else ""
    if not (strip[:8] and set(strip[:8]) <= {"\u25ae", "\u25af"} and " GB" in strip):
        fail("the first row is not the strip's text row: %r" % strip)
    if top[0][1].get("enabled", True):
        fail("the strip row can be chosen")
    for heading in (TOP_RAM, "Quit Orvex"):
        if heading not in labels:
            fail("no row %r among %r" % (heading, labels))
    if labels[-1] != "Quit Orvex":
        fail("the last row is %r, not Quit Orvex" % labels[-1])
    if not any(p.get("type") == "separator" for _, p, _ in top):
        fail("no sections (separators)")
    first = labels.index(TOP_RAM) + 1
    row_id, row_props, children = top[first]
    if row_props.get("children-display") != "submenu":
        fail("the first Top RAM row %r opens no submenu" % label(row_props))
    commands = {label(p): i for i, p, _ in rows((row_id, row_props, children))}
    force = [i for text, i in commands.items() if text.startswith("Force Quit")]
    if not force:
        fail("no Force Quit under %r: %r" % (label(row_props), list(commands)))
    if "icon-data" not in row_props:
        fail("the process row %r carries no colour dot" % label(row_props))
    return label(row_props), force[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--held", type=float, default=7.0,
                        help="seconds the menu is held open (past one refresh)")
    parser.add_argument("--read", action="store_true",
                        help="only read and check the layout; print the first Top RAM row")
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    panel = Panel(dbus.SessionBus())
    _, layout = panel.layout()
    row, _ = check_layout(layout)
    if args.read:
        print(row)
        return 0

    panel.open()
    opened_revision, _ = panel.layout()
    panel.pump(args.held)
    if panel.updates:
        fail("LayoutUpdated while the menu was open: %r" % panel.updates)
    if panel.layout()[0] != opened_revision:
        fail("the layout changed while the menu was open")
    panel.event(0, "closed")
    panel.pump(8)
    if not panel.updates:
        fail("no LayoutUpdated after the menu closed")

    panel.open()
    _, layout = panel.layout()
    row, force = check_layout(layout)
    panel.event(force, "clicked")
    panel.event(0, "closed")
    print(row)
    return 0


if __name__ == "__main__":
    sys.exit(main())
