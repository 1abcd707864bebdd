#!/usr/bin/env bash
# The tray's own StatusNotifierItem as panels use it, on a private X server and session bus with
# the watcher of sni_watcher.py: notifier_item_client.py reads the item and its menu (label off,
# as by default); Activate(x, y) opens the drawn menu at that point and a second Activate closes
# it; a watcher that restarts (a panel restart) gets the item registered again; and with
# `label=true` under [tray] in orvex.conf the label carries the short figure and follows the
# refresh. A watcher that refuses the item gets Qt's tray icon instead, as `ownItem=false` under
# [tray] asks for.
#   notifier_item.sh ORVEX
set -euo pipefail
orvex=${1:?usage: notifier_item.sh ORVEX}
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xdotool xdpyinfo dbus-daemon dbus-send; do
    command -v "$tool" >/dev/null ||
        { echo "notifier_item: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
pids=()
cleanup() {
    local status=$?
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ "$status" -ne 0 ]; then
        for f in "$work"/*.log "$work"/*.json; do
            [ -s "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }
        done
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
fail() { echo "notifier_item: $*" >&2; exit 1; }
wait_for() {
    local seconds=$1
    shift
    for ((n = 0; n < seconds * 10; n++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}

source "$here/../support/private_display.sh"
start_private_display "$work/xvfb.log" 240 || fail "Xvfb did not start"
export QT_QPA_PLATFORM=xcb
mkdir -m 700 "$work/xdg"
mkdir -p "$work/home/.config/orvex" "$work/config-dirs"
unset WAYLAND_DISPLAY SESSION_MANAGER
export XDG_RUNTIME_DIR=$work/xdg HOME=$work/home XDG_CONFIG_HOME=$work/home/.config \
    XDG_CACHE_HOME=$work/home/.cache XDG_DATA_HOME=$work/home/.local/share \
    XDG_CONFIG_DIRS=$work/config-dirs DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus

address=unix:abstract=/tmp/orvex-notifier-item-$$-$RANDOM
timeout 240 dbus-daemon --session --nofork --address="$address" >"$work/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS=$address
wait_for 10 dbus-send --session --dest=org.freedesktop.DBus --print-reply / \
    org.freedesktop.DBus.GetId || fail "the session bus did not start"

watcher=
start_watcher() {
    /usr/bin/python3 "$here/sni_watcher.py" --out "$work/$1.json" --settle 1 --lifetime 240 \
        "${@:2}" >"$work/$1.log" 2>&1 &
    watcher=$!
    pids+=($watcher)
    wait_for 10 dbus-send --session --dest=org.kde.StatusNotifierWatcher --print-reply \
        /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
        string:org.kde.StatusNotifierWatcher string:IsStatusNotifierHostRegistered ||
        fail "the watcher ($1) did not take its name"
}
app=
start_orvex() {
    timeout 200 "$orvex" >"$work/orvex-$1.log" 2>&1 &
    app=$!
    pids+=($app)
}
menu_windows() { xdotool search --onlyvisible --pid "$app" --classname orvex 2>/dev/null; }
activate() {
    dbus-send --session --dest="$item" --print-reply /StatusNotifierItem \
        org.kde.StatusNotifierItem.Activate int32:"$1" int32:"$2" >/dev/null
}

# Label off, as by default.
start_watcher first
start_orvex default
wait_for 30 test -s "$work/first.json" || fail "no item registered with the watcher"
sleep 1.5   # the first refresh: the badge's colour and the tooltip
item=$(/usr/bin/python3 "$here/notifier_item_client.py" --label off --wait 6 \
    2>"$work/client-default.log") || fail "the item as read: $(cat "$work/client-default.log")"

# A left click where the panel passes a position: the drawn menu opens at it (inside the
# screen), and a second click closes it.
[ -z "$(menu_windows)" ] || fail "a window showed before any click"
activate 500 120 || fail "Activate was not answered"
wait_for 10 sh -c "[ -n \"\$(xdotool search --onlyvisible --pid $app --classname orvex 2>/dev/null)\" ]" ||
    fail "Activate opened no menu"
sleep 0.3
window=$(menu_windows | head -1)
eval "$(xdotool getwindowgeometry --shell "$window")"
want_x=$((500 + WIDTH > 1280 ? 1280 - WIDTH : 500))
want_y=$((120 + HEIGHT > 800 ? 800 - HEIGHT : 120))
[ "$X" -eq "$want_x" ] && [ "$Y" -eq "$want_y" ] ||
    fail "the menu (${WIDTH}x${HEIGHT}) opened at $X,$Y, not at $want_x,$want_y for a click at 500,120"
activate 500 120 || fail "the second Activate was not answered"
wait_for 10 sh -c "[ -z \"\$(xdotool search --onlyvisible --pid $app --classname orvex 2>/dev/null)\" ]" ||
    fail "a second Activate left the menu open"

# The panel restarts: a new watcher, which the item registers with again.
kill "$watcher"
wait "$watcher" 2>/dev/null || true
start_watcher second
wait_for 20 grep -q "\"sender\": \"$item\"" "$work/second.json" ||
    fail "the item did not register with the new watcher"
kill -0 "$app" 2>/dev/null || fail "orvex ended"
echo "notifier_item: item and menu read, Activate at a position, registered again after a watcher restart"

# Label on: the short figure, updated with the refresh.
kill "$app"
wait "$app" 2>/dev/null || true
printf '[tray]\nlabel=true\n' >"$work/home/.config/orvex/orvex.conf"
kill "$watcher"
wait "$watcher" 2>/dev/null || true
start_watcher third
start_orvex label
wait_for 30 test -s "$work/third.json" || fail "no item registered with the watcher (label on)"
sleep 1.5
/usr/bin/python3 "$here/notifier_item_client.py" --label on --wait 12 \
    >/dev/null 2>"$work/client-label.log" || fail "the item with its label: $(cat "$work/client-label.log")"
echo "notifier_item: with label=true the label is the short figure and follows the refresh"

# A panel that will not take the item: Qt's tray icon registers in its place.
kill "$app"
wait "$app" 2>/dev/null || true
kill "$watcher"
wait "$watcher" 2>/dev/null || true
start_watcher fourth --refuse 1
start_orvex refused
wait_for 30 grep -q '"sender"' "$work/fourth.json" || fail "nothing registered after the refusal"
grep -q "did not take the tray item" "$work/orvex-refused.log" ||
    fail "the refusal was not said on stderr"
wait_for 20 grep -q '"IconPixmap": {' "$work/fourth.json" || fail "the tray icon that took over shows no picture"
kill -0 "$app" 2>/dev/null || fail "orvex ended after the refusal"
echo "notifier_item: refused by the watcher, Qt's tray icon took over"

# Qt's tray icon asked for: the item registered is not the program's own (it has no label).
kill "$app"
wait "$app" 2>/dev/null || true
kill "$watcher"
wait "$watcher" 2>/dev/null || true
printf '[tray]\nownItem=false\nlabel=true\n' >"$work/home/.config/orvex/orvex.conf"
start_watcher fifth
start_orvex qt
wait_for 30 grep -q '"sender"' "$work/fifth.json" || fail "nothing registered with ownItem=false"
qt_item=$(/usr/bin/python3 -c 'import json, sys
r = json.load(open(sys.argv[1]))["registered"][0]
print(r["sender"] if r["service"].startswith("/") else r["service"])' "$work/fifth.json")
dbus-send --session --dest="$qt_item" --print-reply /StatusNotifierItem \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem string:Id >/dev/null ||
    fail "the item registered with ownItem=false does not answer"
if dbus-send --session --dest="$qt_item" --print-reply /StatusNotifierItem \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem string:XAyatanaLabel \
    >/dev/null 2>&1; then
    fail "with ownItem=false the item is still the program's own"
fi
echo "notifier_item: with ownItem=false the icon is Qt's"
