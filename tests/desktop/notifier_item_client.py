#!/usr/bin/python3
"""A panel's reading of the tray's StatusNotifierItem, on whatever session bus is in the environment.

Finds the item through the watcher and checks what a panel reads: the item's name, its pictures
(every size, ARGB32 in network byte order, the badge on a band colour), tooltip, title, status,
ItemIsMenu, the menu's path, the label (empty, or the short figure, and its signal after a
refresh when on), and the exported menu's layout as GetLayout, GetGroupProperties and
GetProperty give it. Exits 1 naming what is wrong; prints the item's bus name on success.
"""
import argparse
import re
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
SIDES = [16, 22, 24, 32, 48, 64]
BANDS = ("#33e673", "#f2d933", "#ff594d")
LABEL = re.compile("^[0-9]{1,3} %  \u00b7  [0-9]+\\.[0-9] / [0-9]+ GB$")
problems = []


def expect(what, ok):
    if not ok:
        problems.append(what)
    return ok


def badge(width, height, data):
    """The pixel low on the right, inside the badge's square and clear of its letters."""
    offset = ((height * 84 // 100) * width + width * 7 // 8) * 4
    a, r, g, b = data[offset:offset + 4]
    return a, "#%02x%02x%02x" % (r, g, b)


def wait_for_signal(bus, name, signal, seconds):
    """The arguments of the first `signal` the item sends within `seconds`, or None."""
    got = []
    loop = GLib.MainLoop()

    def handler(*args):
        got.append([str(a) for a in args])
        loop.quit()
    match = bus.add_signal_receiver(handler, signal, ITEM, name, "/StatusNotifierItem")
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()
    match.remove()
    return got[0] if got else None


def check_item(bus, name, args):
    item = bus.get_object(name, "/StatusNotifierItem")
    props = dbus.Interface(item, dbus.PROPERTIES_IFACE).GetAll(ITEM)
    for key, want in (("Category", "ApplicationStatus"), ("Id", "orvex"), ("Title", "Orvex"),
                      ("Menu", "/MenuBar")):
        expect("%s %r, not %r" % (key, want, props.get(key)), str(props.get(key)) == want)
    # Shown, and asking for attention only while memory is critical (a test elsewhere may make
    # it so on this machine).
    expect("Status Active, not %r" % props.get("Status"),
           str(props.get("Status")) in ("Active", "NeedsAttention"))
    expect("ItemIsMenu %s" % args.item_is_menu,
           bool(props.get("ItemIsMenu")) == (args.item_is_menu == "true"))
    pixmaps = [(int(w), int(h), bytes(d)) for w, h, d in props.get("IconPixmap", [])]
    expect("pictures at %r, not %r" % (SIDES, [w for w, _, _ in pixmaps]),
           sorted(w for w, _, _ in pixmaps) == SIDES and all(w == h for w, h, _ in pixmaps))
    for w, h, data in pixmaps:
        expect("%d px picture of %d bytes" % (w, len(data)), len(data) == w * h * 4)
    if pixmaps:
        alpha, colour = badge(*max(pixmaps))
        expect("the badge opaque on a band colour, not %s at alpha %d" % (colour, alpha),
               alpha == 255 and colour in BANDS)
    tip = props.get("ToolTip")
    expect("the tooltip's text, not %r" % (tip,), tip is not None and str(tip[2]).startswith("Orvex"))
    label, guide = str(props.get("XAyatanaLabel")), str(props.get("XAyatanaLabelGuide"))
    if args.label == "off":
        expect("no label, not %r" % label, label == "" and guide == "")
        expect("no label signal", wait_for_signal(bus, name, "XAyatanaNewLabel", args.wait) is None)
    else:
        expect("the short figure as label, not %r" % label, LABEL.match(label))
        expect("a guide as wide as the label, not %r" % guide,
               len(guide) == len(label) and re.sub("[0-9]", "0", label) == guide)
        seen = wait_for_signal(bus, name, "XAyatanaNewLabel", args.wait)
        expect("XAyatanaNewLabel after a refresh", seen is not None)
        if seen:
            expect("the signal's label, not %r" % seen, LABEL.match(seen[0]) and len(seen) == 2)


def walk(node, out):
    for child in node[2]:
        out.append(child)
        walk(child, out)
    return out


def check_menu(bus, name):
    path = "/MenuBar"
    obj = bus.get_object(name, path)
    menu = dbus.Interface(obj, MENU)
    version = dbus.Interface(obj, dbus.PROPERTIES_IFACE).Get(MENU, "Version")
    expect("dbusmenu version 3, not %r" % version, int(version) == 3)
    # Until the first scan has landed the menu has no process rows.
    for _ in range(150):
        revision, root = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
        if any(len(c[2]) for c in root[2]):
            break
        time.sleep(0.1)
    expect("the root is row 0", int(root[0]) == 0)
    top = list(root[2])
    if not expect("rows under the root", top):
        return
    labels = [str(c[1].get("label", "")) for c in top]
    expect("the strip's text row first, not %r" % labels[0],
           labels[0][:8] and set(labels[0][:8]) <= {"\u25ae", "\u25af"} and
           not bool(top[0][1].get("enabled", True)))
    expect("Quit Orvex last, not %r" % labels[-1], labels[-1] == "Quit Orvex")
    expect("sections", any(str(c[1].get("type", "")) == "separator" for c in top))
    everything = walk(root, [])
    ids = [int(c[0]) for c in everything]
    expect("ids of their own", len(set(ids)) == len(ids) and 0 not in ids)
    with_children = [c for c in everything if len(c[2])]
    if not expect("submenus", with_children):
        return
    for c in with_children:
        expect("row %d says it opens a submenu" % int(c[0]),
               str(c[1].get("children-display", "")) == "submenu")
    # The other two ways a panel reads rows agree with the layout.
    group = menu.GetGroupProperties(dbus.Array(ids, signature="i"), dbus.Array(["label"], signature="s"))
    by_id = {int(i): str(p.get("label", "")) for i, p in group}
    expect("GetGroupProperties' labels are the layout's",
           all(by_id.get(int(c[0]), "") == str(c[1].get("label", "")) for c in everything))
    quit_id = int(top[-1][0])
    expect("GetProperty gives Quit Orvex's label",
           str(menu.GetProperty(quit_id, "label")) == "Quit Orvex")
    try:
        menu.GetLayout(max(ids) + 1000, -1, dbus.Array([], signature="s"))
        expect("an error for a row that is none", False)
    except dbus.DBusException:
        pass
    # One level: rows without their children; a submenu on its own.
    _, shallow = menu.GetLayout(0, 1, dbus.Array(["label"], signature="s"))
    expect("depth 1 holds no grandchildren", all(len(c[2]) == 0 for c in shallow[2]))
    expect("only the properties asked for", all(set(str(k) for k in c[1]) <= {"label"}
                                                for c in shallow[2]))
    sub = with_children[0]
    _, alone = menu.GetLayout(int(sub[0]), -1, dbus.Array([], signature="s"))
    expect("a submenu read by its id", [int(c[0]) for c in alone[2]] == [int(c[0]) for c in sub[2]])
    same, _ = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
    expect("the revision is a number that does not move between two reads", int(same) >= int(revision))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--label", choices=("on", "off"), default="off")
    parser.add_argument("--item-is-menu", choices=("true", "false"), default="false")
    parser.add_argument("--wait", type=float, default=12.0,
                        help="seconds to wait for (or past) a refresh's label signal")
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
    items = dbus.Interface(watcher, dbus.PROPERTIES_IFACE).Get(
        "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")
    if not items:
        print("notifier_item_client: no item registered", file=sys.stderr)
        return 1
    name, path = str(items[-1]).split("/", 1)
    expect("the item at /StatusNotifierItem, not /%s" % path, path == "StatusNotifierItem")
    bus_proxy = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                               "org.freedesktop.DBus")
    owner = str(bus_proxy.GetNameOwner(name))
    pid = int(bus_proxy.GetConnectionUnixProcessID(owner))
    well_known = "org.kde.StatusNotifierItem-%d-1" % pid
    expect("%s owned by the item's connection" % well_known,
           bus_proxy.NameHasOwner(well_known) and str(bus_proxy.GetNameOwner(well_known)) == owner)
    check_menu(bus, name)
    check_item(bus, name, args)
    if problems:
        print("notifier_item_client: " + "; ".join(problems), file=sys.stderr)
        return 1
    print(owner)
    return 0


if __name__ == "__main__":
    sys.exit(main())
