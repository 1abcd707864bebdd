#!/usr/bin/env bash
# The tray on Wayland: sway's headless backend with waybar's tray, the real `orvex` as a Wayland
# client, a job holding memory. The item registers in waybar's tray, a click (the Activate call
# waybar makes) leaves no window of Orvex's in sway's tree, and the exported menu reads over
# D-Bus. A screenshot of the output goes to ARTEFACTS. sway refuses to run as root, so all of it
# runs as an unprivileged uid in a pid namespace of its own (started as root).
#   wayland_waybar.sh ORVEX HOLDER ARTEFACTS
set -euo pipefail
orvex=${1:?usage: wayland_waybar.sh ORVEX HOLDER ARTEFACTS}
holder=${2:?usage: wayland_waybar.sh ORVEX HOLDER ARTEFACTS}
artefacts=${3:?usage: wayland_waybar.sh ORVEX HOLDER ARTEFACTS}
here=$(cd "$(dirname "$0")" && pwd)
user=${ORVEX_WAYLAND_UID:-65534}

if [ -z "${ORVEX_WAYLAND_INSIDE:-}" ]; then
    for tool in sway swaymsg waybar grim dbus-daemon setpriv unshare; do
        command -v "$tool" >/dev/null ||
            { echo "wayland_waybar: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
    done
    [ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ] ||
        { echo "wayland_waybar: Qt's Wayland plugin is missing (qt6-wayland)" >&2; exit 1; }
    [ "$(id -u)" -eq 0 ] || { echo "wayland_waybar: needs root (unshare, then uid $user)" >&2; exit 1; }
    mkdir -p "$artefacts"
    work=$(mktemp -d)
    cp "$holder" "$work/python3"
    cp "$orvex" "$work/orvex"
    chmod 755 "$work" "$work/python3" "$work/orvex"
    chown -R "$user" "$work"
    status=0
    ORVEX_WAYLAND_INSIDE=1 timeout --kill-after=10 200 unshare --pid --fork --mount-proc \
        setpriv --reuid="$user" --regid="$user" --clear-groups --reset-env -- \
        env ORVEX_WAYLAND_INSIDE=1 PATH=/usr/local/bin:/usr/bin:/bin \
        LSAN_OPTIONS="${LSAN_OPTIONS:-}" ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
        UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
        bash "$0" "$work/orvex" "$work/python3" "$work" || status=$?
    cp "$work"/*.png "$work"/*.log "$work"/*.json "$artefacts"/ 2>/dev/null || true
    rm -rf "$work"
    exit "$status"
fi

# As the unprivileged uid, in the namespace: ARTEFACTS is the scratch folder it owns.
work=$artefacts
pids=()
cleanup() {
    local status=$?
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ "$status" -ne 0 ]; then
        for f in "$work"/*.log; do [ -s "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }; done
    fi
    exit "$status"
}
trap cleanup EXIT
fail() { echo "wayland_waybar: $*" >&2; exit 1; }
wait_for() {
    local seconds=$1
    shift
    for ((n = 0; n < seconds * 10; n++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}

mkdir -m 700 "$work/xdg" "$work/home"
export HOME=$work/home XDG_RUNTIME_DIR=$work/xdg XDG_CONFIG_HOME=$work/home/.config \
    XDG_CACHE_HOME=$work/home/.cache XDG_DATA_HOME=$work/home/.local/share \
    XDG_CONFIG_DIRS=$work/config-dirs DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus
address=unix:path=$work/xdg/bus
timeout 190 dbus-daemon --session --nofork --address="$address" >"$work/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS=$address
wait_for 10 dbus-send --session --dest=org.freedesktop.DBus --print-reply / \
    org.freedesktop.DBus.GetId || fail "the session bus did not start"

cat >"$work/waybar.json" <<'JSON'
{"layer": "top", "position": "top", "height": 30, "modules-right": ["tray", "clock"],
 "tray": {"icon-size": 20, "spacing": 8}}
JSON
cat >"$work/sway.conf" <<CONF
xwayland disable
output HEADLESS-1 resolution 1280x800
exec waybar -c $work/waybar.json >$work/waybar.log 2>&1
CONF

WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    timeout 190 sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
pids+=($!)
wait_for 20 sh -c "ls $work/xdg/wayland-* >/dev/null 2>&1 && ls $work/xdg/sway-ipc.* >/dev/null 2>&1" ||
    fail "sway did not start"
export WAYLAND_DISPLAY=$(basename "$(ls "$work"/xdg/wayland-? | head -1)")
export SWAYSOCK=$(ls "$work"/xdg/sway-ipc.* | head -1)
watcher() {
    dbus-send --session --dest=org.kde.StatusNotifierWatcher --print-reply \
        /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
        string:org.kde.StatusNotifierWatcher string:"$1"
}
wait_for 20 watcher IsStatusNotifierHostRegistered || fail "waybar's tray did not start"

: >"$work/holder.log"
"$work/python3" 600 "$work/holder.log" train.py --model llama-3-8b --epochs 3 &
pids+=($!)
wait_for 20 grep -q "^ready " "$work/holder.log" || fail "the job did not start"

QT_QPA_PLATFORM=wayland timeout 150 "$work/orvex" >"$work/orvex.log" 2>&1 &
app=$!
pids+=($app)
# waybar lists the item it shows in the watcher it runs.
registered() { watcher RegisteredStatusNotifierItems | grep -q StatusNotifierItem; }
wait_for 30 registered ||
    fail "the item did not register in waybar's tray: $(watcher RegisteredStatusNotifierItems 2>&1 | tr '\n' ' ')"
sleep 2   # the first refresh, and waybar draws the icon
item=$(watcher RegisteredStatusNotifierItems | grep -o '":[0-9.]*/[^"]*"' | head -1 | tr -d '"')
service=${item%%/*} path=/${item#*/}
grim "$work/waybar.png" || fail "grim took no screenshot"
# On Wayland the panel opens the exported menu on any click: the item says it is only a menu.
dbus-send --session --dest="$service" --print-reply "$path" org.freedesktop.DBus.Properties.Get \
    string:org.kde.StatusNotifierItem string:ItemIsMenu | grep -q 'boolean true' ||
    fail "the item does not say it is only a menu"

# A click on the icon: waybar calls Activate with the pointer's position (the headless backend
# has no pointer to click with, so the call is made as waybar makes it).
dbus-send --session --dest="$service" --print-reply "$path" org.kde.StatusNotifierItem.Activate \
    int32:1203 int32:15 >/dev/null || fail "Activate was not answered"
sleep 1.5
swaymsg -t get_tree >"$work/tree.json"
grep -q '"app_id": "orvex"' "$work/tree.json" && fail "a click made a window of Orvex's"
kill -0 "$app" 2>/dev/null || fail "orvex ended: $(tail -n 3 "$work/orvex.log")"
grim "$work/after-click.png" || true

row=$(/usr/bin/python3 "$here/dbusmenu_client.py" --read 2>"$work/client.log") ||
    fail "the exported menu: $(cat "$work/client.log")"
echo "wayland_waybar: registered in waybar's tray, no window on a click, menu read (first row: $row)"
