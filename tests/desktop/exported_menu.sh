#!/usr/bin/env bash
# The menu the tray exports over D-Bus, used as a panel uses it: a private X server and session
# bus with the StatusNotifierItem watcher of sni_watcher.py, a job holding memory, the real
# `orvex`, and dbusmenu_client.py reading the layout, holding the menu open across a refresh and
# clicking the job's Force Quit; the confirmation that follows is answered with Return, and the
# job must be gone. Runs in a pid namespace of its own (needs root for unshare), so the menu
# lists only what runs here.
#   exported_menu.sh ORVEX HOLDER
set -euo pipefail
orvex=${1:?usage: exported_menu.sh ORVEX HOLDER}
holder=${2:?usage: exported_menu.sh ORVEX HOLDER}
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${ORVEX_EXPORTED_INSIDE:-}" ]; then
    for tool in Xvfb xdotool xdpyinfo dbus-daemon unshare; do
        command -v "$tool" >/dev/null ||
            { echo "exported_menu: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
    done
    ORVEX_EXPORTED_INSIDE=1 exec timeout --kill-after=10 240 \
        unshare --pid --fork --mount-proc bash "$0" "$orvex" "$holder"
fi

work=$(mktemp -d)
pids=()
cleanup() {
    local status=$?
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ "$status" -ne 0 ]; then
        for f in "$work"/*.log "$work"/sni.json; do
            [ -s "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }
        done
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
fail() { echo "exported_menu: $*" >&2; exit 1; }
wait_for() {
    local seconds=$1
    shift
    for ((n = 0; n < seconds * 10; n++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}

source "$here/../support/private_display.sh"
start_private_display "$work/xvfb.log" 240 || fail "Xvfb did not start"
export QT_QPA_PLATFORM=xcb
mkdir -m 700 "$work/xdg" "$work/bin"
mkdir -p "$work/home" "$work/config-dirs"
unset WAYLAND_DISPLAY SESSION_MANAGER
export XDG_RUNTIME_DIR=$work/xdg HOME=$work/home XDG_CONFIG_HOME=$work/home/.config \
    XDG_CACHE_HOME=$work/home/.cache XDG_DATA_HOME=$work/home/.local/share \
    XDG_CONFIG_DIRS=$work/config-dirs DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus

address=unix:abstract=/tmp/orvex-exported-menu-$$-$RANDOM
timeout 240 dbus-daemon --session --nofork --address="$address" >"$work/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS=$address
wait_for 10 dbus-send --session --dest=org.freedesktop.DBus --print-reply / \
    org.freedesktop.DBus.GetId || fail "the session bus did not start"
/usr/bin/python3 "$here/sni_watcher.py" --out "$work/sni.json" --settle 1 --lifetime 240 \
    >"$work/watcher.log" 2>&1 &
pids+=($!)
wait_for 10 dbus-send --session --dest=org.kde.StatusNotifierWatcher --print-reply \
    /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
    string:org.kde.StatusNotifierWatcher string:IsStatusNotifierHostRegistered ||
    fail "the watcher did not take its name"

# The job: the largest process here by far, so the first row under Top RAM.
cp "$holder" "$work/bin/python3"
: >"$work/holder.log"
"$work/bin/python3" 600 "$work/holder.log" train.py --model llama-3-8b --epochs 3 &
job=$!
pids+=($job)
wait_for 20 grep -q "^ready $job$" "$work/holder.log" || fail "the job did not start"

timeout 200 "$orvex" >"$work/orvex.log" 2>&1 &
app=$!
pids+=($app)
wait_for 30 test -s "$work/sni.json" || fail "no item registered with the watcher"
sleep 1.5   # the first refresh

row=$(/usr/bin/python3 "$here/dbusmenu_client.py" 2>"$work/client.log") ||
    fail "the exported menu: $(cat "$work/client.log")"
echo "exported_menu: layout read, held open across a refresh, Force Quit chosen on: $row"

# The confirmation: a window titled "Orvex" of the program's; Return confirms.
dialog=
find_dialog() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$app" --name '^Orvex$' 2>/dev/null); do
        dialog=$w
        return 0
    done
    return 1
}
wait_for 20 find_dialog || fail "no confirmation came up"
xdotool mousemove --window "$dialog" 20 20 windowfocus "$dialog"
sleep 0.5
xdotool key Return
gone() { ! kill -0 "$job" 2>/dev/null || [ "$(awk '{print $3}' /proc/$job/stat 2>/dev/null)" = Z ]; }
wait_for 20 gone || fail "the job still runs after Force Quit was confirmed"
kill -0 "$app" 2>/dev/null || fail "orvex ended"
echo "exported_menu: the job is gone and orvex still runs"
