#!/usr/bin/env bash
# Starts the tray application under a private X server against one kind of tray host and uses it
# as a person would: the icon appears, a click (or the host's Activate call) opens the menu, and
# choosing "Quit Orvex" with the keyboard ends the program with status 0.
#   tray_session.sh xembed|sni COMMAND...   (COMMAND starts orvex, e.g. build/app/orvex)
# xembed: an XEmbed tray host (trayer) and no session bus. sni: a private session bus with the
# StatusNotifierItem watcher of sni_watcher.py and no XEmbed host; the watcher's record of what a
# panel reads is checked too. Both servers listen on abstract sockets, so COMMAND may run in a
# chroot. Every wait is bounded; everything started here is stopped by pid.
set -euo pipefail
mode=${1:?usage: tray_session.sh xembed|sni COMMAND...}
shift
[ $# -gt 0 ] || { echo "usage: tray_session.sh xembed|sni COMMAND..." >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
    local status=$?
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ "$status" -ne 0 ]; then
        for f in "$work"/*.log "$work"/sni.json; do
            [ -s "$f" ] && { echo "--- $f"; cat "$f"; }
        done
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
fail() { echo "tray_session ($mode): $*" >&2; exit 1; }
# Polls a command every 0.1 s for at most $1 seconds.
wait_for() {
    local seconds=$1
    shift
    for ((n = 0; n < seconds * 10; n++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}

source "$here/../support/private_display.sh"
start_private_display "$work/xvfb.log" 300 || fail "Xvfb did not start"
export QT_QPA_PLATFORM=xcb
mkdir -m 700 "$work/xdg"
export XDG_RUNTIME_DIR=$work/xdg
unset DBUS_SESSION_BUS_ADDRESS
# A home of the session's own and no system bus: the tray reads no settings, autostart entry or
# system service units of the machine's, and leaves no cache in the machine's home.
mkdir -p "$work/home" "$work/config-dirs"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache \
    XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_DIRS=$work/config-dirs \
    DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus

case $mode in
xembed)
    timeout 300 trayer --edge top --align right --widthtype request --height 32 \
        >"$work/trayer.log" 2>&1 &
    pids+=($!)
    # The host must own the tray selection before the program asks whether a tray exists; it
    # does so while it makes its panel window.
    wait_for 10 xdotool search --classname --name '^panel$' || fail "trayer did not start"
    sleep 0.3
    ;;
sni)
    address=unix:abstract=/tmp/orvex-tray-session-$$
    timeout 300 dbus-daemon --session --nofork --address="$address" >"$work/dbus.log" 2>&1 &
    pids+=($!)
    export DBUS_SESSION_BUS_ADDRESS=$address
    wait_for 10 dbus-send --session --dest=org.freedesktop.DBus --print-reply / \
        org.freedesktop.DBus.GetId || fail "the session bus did not start"
    # Bounded by its own --lifetime: a timeout in front would not pass SIGUSR1 on.
    /usr/bin/python3 "$here/sni_watcher.py" --out "$work/sni.json" --settle 1 --lifetime 300 \
        --activate 640 400 >"$work/watcher.log" 2>&1 &
    watcher=$!
    pids+=($watcher)
    wait_for 10 dbus-send --session --dest=org.kde.StatusNotifierWatcher --print-reply \
        /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
        string:org.kde.StatusNotifierWatcher string:IsStatusNotifierHostRegistered ||
        fail "the watcher did not take its name"
    ;;
*) fail "unknown mode" ;;
esac

timeout 120 "$@" >"$work/orvex.log" 2>&1 &
app=$!
pids+=($app)

visible_windows() { xdotool search --onlyvisible --classname orvex 2>/dev/null | wc -l; }
menu_open() { [ "$(visible_windows)" -gt "$1" ]; }

if [ "$mode" = xembed ]; then
    # The icon is the program's first window; a click on it opens the menu.
    # Visible means embedded and mapped by the host: a click before that reaches no icon.
    wait_for 20 sh -c '[ -n "$(xdotool search --onlyvisible --classname orvex)" ]' ||
        fail "no tray icon appeared"
    sleep 1   # the first refresh
    icon=$(xdotool search --onlyvisible --classname orvex | head -1)
    before=$(visible_windows)
    xdotool mousemove --window "$icon" 8 8 click 1
    wait_for 10 menu_open "$before" || fail "a click on the icon opened no menu"
else
    wait_for 30 test -s "$work/sni.json" || fail "no item registered with the watcher"
    # What a panel reads, as soon as the first refresh has given the item its tooltip and colour:
    # the watcher rewrites its record whenever the item announces a change.
    wait_for 30 /usr/bin/python3 "$here/check_sni_record.py" "$work/sni.json" ||
        { /usr/bin/python3 "$here/check_sni_record.py" "$work/sni.json" || true; \
          fail "the item does not read as it should"; }
    # A click on the icon: the panel calls Activate.
    kill -USR1 "$watcher"
    wait_for 10 grep -q '"activate": "ok"' "$work/sni.json" || fail "Activate was not answered"
    wait_for 10 menu_open 0 || fail "Activate opened no menu"
fi

# The last row of the menu is "Quit Orvex"; Up from no selection reaches it.
sleep 0.5
xdotool key Up Return
for ((n = 0; n < 100; n++)); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "Quit Orvex did not end the program"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "tray_session ($mode): icon, menu and Quit Orvex work"
