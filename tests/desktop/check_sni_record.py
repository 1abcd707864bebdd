#!/usr/bin/python3
"""Checks the watcher's record of the tray's StatusNotifierItem; exits 1 naming what is wrong."""
import json
import sys

try:
    record = json.load(open(sys.argv[1]))
except (OSError, ValueError) as error:
    sys.exit("no readable record: %s" % error)
item = record.get("item") or {}
problems = []


def expect(what, ok):
    if not ok:
        problems.append(what)


expect("a registration", len(record.get("registered", [])) >= 1)
expect("no error reading the item: %s" % record.get("error"), "error" not in record)
expect("Id orvex, not %r" % item.get("Id"), item.get("Id") == "orvex")
expect("Status Active", item.get("Status") == "Active")
expect("Category ApplicationStatus", item.get("Category") == "ApplicationStatus")
tip = (item.get("ToolTip") or {}).get("title", "")
expect("the tooltip, not %r" % tip, tip.startswith("Orvex \u2014 auto-refresh every 5s"))
pixel = (item.get("IconPixmap") or {}).get("pixel")
# Once a refresh has run the badge is drawn on the pressure band's colour, not the grey of none.
expect("the icon on a band colour, not %s" % pixel, pixel in ("#33e673", "#f2d933", "#ff594d"))
# The menu is exported for the panel to show on a right click, the strip as its first (text) row;
# a left click still asks the item to activate, which draws the menu with the real strip.
menu = record.get("menu")
expect("an exported menu, not %r" % item.get("Menu"),
       item.get("Menu") not in (None, "/", "/NO_DBUSMENU") and isinstance(menu, list) and menu)
if isinstance(menu, list) and menu:
    strip = menu[0].get("label", "")
    expect("the strip row first, not %r" % strip,
           strip[:8].strip("\u25ae\u25af") == "" and " GB" in strip and not menu[0]["enabled"])
    expect("Quit Orvex last, not %r" % menu[-1].get("label"), menu[-1].get("label") == "Quit Orvex")
expect("not menu-only", item.get("ItemIsMenu") is False)
if problems:
    print("; ".join(problems), file=sys.stderr)
    sys.exit(1)
