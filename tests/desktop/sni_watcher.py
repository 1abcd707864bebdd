#!/usr/bin/python3
"""A StatusNotifierItem watcher and host for tests, on whatever session bus is in the environment.

It owns org.kde.StatusNotifierWatcher, says a host is present, and for the first item that
registers writes what a panel would read to a JSON file: the registration, the item's properties
(title, tooltip, status, a pixel of its largest icon picture) and the exported menu's layout when
there is one. It rewrites the file when the item announces a new icon or tooltip, calls Activate
as a panel does on a click when sent SIGUSR1 (recording the answer), and serves until SIGTERM.
With --refuse N it answers the first N registrations with an error, as a panel that will not
take an item does.
"""
import argparse
import json
import os
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

INTROSPECTION = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
 <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
 </interface>
 <interface name="org.freedesktop.DBus.Introspectable">
  <method name="Introspect"><arg type="s" direction="out"/></method>
 </interface>
</node>
"""


def plain(value):
    """dbus-python values as JSON-friendly Python values."""
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Struct, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, dbus.Byte):
        return int(value)
    if isinstance(value, (int, float)):
        return value
    return str(value)


def badge_pixel(pixmaps):
    """A pixel of the largest ARGB32 picture (network byte order) as #rrggbb, low on the right:
    inside the badge's rounded square and clear of its letters, so it shows the band's colour."""
    if not pixmaps:
        return None
    width, height, data = max(pixmaps, key=lambda p: int(p[0]) * int(p[1]))
    width, height = int(width), int(height)
    data = bytes(data)
    offset = ((height * 84 // 100) * width + width * 7 // 8) * 4
    if len(data) < offset + 4:
        return None
    _, r, g, b = data[offset:offset + 4]
    return {"size": [width, height], "pixel": "#%02x%02x%02x" % (r, g, b)}


def menu_labels(layout):
    """The labels of a GetLayout tree, depth first, submenus as nested lists."""
    _, props, children = layout
    out = []
    for child in children:
        _, cprops, grandchildren = child
        entry = {"label": str(cprops.get("label", "")),
                 "type": str(cprops.get("type", "standard")),
                 "enabled": bool(cprops.get("enabled", True))}
        if grandchildren:
            entry["children"] = menu_labels(child)
        out.append(entry)
    return out


class Watcher(dbus.service.Object):
    def __init__(self, bus, args):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.args = args
        self.items = []
        self.record = {"registered": [], "signals": []}
        self.item = None
        self.attempts = 0

    # The watcher's own interface.
    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        if self.args.refuse and self.args.refuse > len(self.record.setdefault("refused", [])):
            self.record["refused"].append(str(service))
            self.write()
            raise dbus.exceptions.DBusException("this watcher refuses the item",
                                                name="org.kde.StatusNotifierWatcher.Error.Refused")
        # An item may name itself by bus name or by object path on its own connection.
        name, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        self.record["registered"].append({"service": str(service), "sender": str(sender)})
        self.items.append(name + path)
        self.StatusNotifierItemRegistered(name + path)
        if self.item is None:
            self.item = (name, path)
            GLib.timeout_add(int(self.args.settle * 1000), self.inspect)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def properties(self):
        return {"RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                "ProtocolVersion": dbus.Int32(0)}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()

    # Written out because a Qt client reads properties only when the introspection lists them.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    # What a host reads from the item.
    def read_item(self):
        name, path = self.item
        proxy = self.bus.get_object(name, path)
        props = dbus.Interface(proxy, dbus.PROPERTIES_IFACE).GetAll(ITEM)
        tooltip = props.get("ToolTip")
        seen = {
            "Id": plain(props.get("Id")),
            "Title": plain(props.get("Title")),
            "Status": plain(props.get("Status")),
            "Category": plain(props.get("Category")),
            "IconName": plain(props.get("IconName")),
            "ItemIsMenu": plain(props.get("ItemIsMenu")),
            "Menu": plain(props.get("Menu")),
            "ToolTip": {"title": plain(tooltip[2]), "text": plain(tooltip[3])} if tooltip else None,
            "IconPixmap": badge_pixel(props.get("IconPixmap")),
        }
        self.record["item"] = seen
        return proxy, seen

    def write(self):
        with open(self.args.out + ".part", "w") as f:
            json.dump(self.record, f, indent=1)
        os.replace(self.args.out + ".part", self.args.out)

    def inspect(self):
        try:
            proxy, seen = self.read_item()
            menu_path = seen["Menu"]
            if menu_path and menu_path != "/" and "NO_DBUSMENU" not in menu_path:
                menu = dbus.Interface(self.bus.get_object(self.item[0], menu_path), MENU)
                try:
                    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
                    self.record["menu"] = menu_labels(layout)
                except dbus.DBusException as error:
                    self.record["menu"] = {"error": error.get_dbus_name()}
            else:
                self.record["menu"] = None
            for signal_name in ("NewIcon", "NewToolTip", "NewTitle", "NewStatus"):
                self.bus.add_signal_receiver(self.changed(signal_name), signal_name, ITEM,
                                             self.item[0], self.item[1])
        except dbus.DBusException as error:
            self.attempts += 1
            if self.attempts < 20:
                return True
            self.record["error"] = error.get_dbus_name() + ": " + str(error)
        self.write()
        return False

    def activate(self):
        if self.item is None:
            self.record["activate"] = "no item"
        else:
            try:
                proxy = self.bus.get_object(*self.item)
                dbus.Interface(proxy, ITEM).Activate(dbus.Int32(self.args.activate[0]),
                                                     dbus.Int32(self.args.activate[1]))
                self.record["activate"] = "ok"
            except dbus.DBusException as error:
                self.record["activate"] = error.get_dbus_name()
        self.write()
        return True

    def changed(self, signal_name):
        def handler(*_):
            self.record["signals"].append(signal_name)
            try:
                self.read_item()
            except dbus.DBusException:
                pass
            self.write()
        return handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="the JSON file to write")
    parser.add_argument("--settle", type=float, default=2.0,
                        help="seconds between the registration and the first reading")
    parser.add_argument("--activate", type=int, nargs=2, metavar=("X", "Y"), default=(0, 0),
                        help="where the click that SIGUSR1 stands for is (default 0 0)")
    parser.add_argument("--refuse", type=int, default=0,
                        help="how many registrations to answer with an error first (default 0)")
    parser.add_argument("--lifetime", type=int, default=300,
                        help="seconds after which the watcher ends by itself (default 300)")
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, args)
    if bus.request_name(WATCHER, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != \
            dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("sni_watcher: %s is already taken on this bus" % WATCHER, file=sys.stderr)
        return 1
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, watcher.activate)
    GLib.timeout_add_seconds(args.lifetime, loop.quit)
    watcher.StatusNotifierHostRegistered()
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
