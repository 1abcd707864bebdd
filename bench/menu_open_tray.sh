#!/usr/bin/env bash
# The time from a click on the tray icon to the menu's window being mapped, in the real tray
# application under a private X server with a tray host, with the machine holding about N
# processes; next to the wall time of one snapshot of the reference floor on the same table.
# One X client (menu_open_probe.py) presses and releases the button through XTEST and waits for
# the MapNotify of the menu's window under the root; a second after each, it closes the menu.
#
#   bench/menu_open_tray.sh [-n N] [-c CLICKS] [-b BUILD_DIR] [-s REFERENCE_DIR]
#
# Defaults: N=3000, 15 clicks, build/, bench/reference. Needs the orvex
# target built, and Debian's xvfb, trayer, x11-utils and python3 (libX11 and libXtst come with Qt).
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND" >&2' ERR

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
n=3000
clicks=15
build="$here/../build"
reference="$here/reference"
while getopts "n:c:b:s:" opt; do
    case $opt in
        n) n=$OPTARG ;;
        c) clicks=$OPTARG ;;
        b) build=$OPTARG ;;
        s) reference=$OPTARG ;;
        *) echo "usage: $0 [-n N] [-c CLICKS] [-b BUILD_DIR] [-s REFERENCE_DIR]" >&2; exit 2 ;;
    esac
done
app="$build/app/orvex"
[[ -x $app ]] || { echo "no $app: build the orvex target first" >&2; exit 2; }
for tool in Xvfb trayer xwininfo xdpyinfo python3; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (xvfb trayer x11-utils python3)" >&2; exit 2; }
done

work="$(mktemp -d)"
pids=()
spawner=""
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    if [[ -n $spawner ]]; then kill "$spawner" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
source "$here/reference.sh"
reference_build
populate "$n"

mkdir -p -m 700 "$work/xdg"
export XDG_RUNTIME_DIR=$work/xdg QT_QPA_PLATFORM=xcb
unset DBUS_SESSION_BUS_ADDRESS
source "$here/../tests/support/private_display.sh"
start_private_display "$work/xvfb.log" 600 || { echo "Xvfb did not start" >&2; exit 1; }
trayer --edge top --align right --widthtype request --height 32 >"$work/trayer.log" 2>&1 &
pids+=($!)
sleep 1   # the tray host must exist before the app asks whether a tray is available
"$app" >"$work/app.log" 2>&1 &
pids+=($!)
wid=""
for _ in $(seq 100); do
    wid=$(xwininfo -root -tree | awk '$2 == "\"orvex\":" && $3 != "()" {print $1; exit}')
    [[ -n $wid ]] && break
    sleep 0.1
done
[[ -n $wid ]] || { echo "no tray icon appeared: $(cat "$work/app.log")" >&2; exit 1; }
sleep 2   # the first refresh is done

# The clicks come from one X client that also watches for the map: no tool's start-up counts.
geometry=$(xwininfo -id "$wid")
x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$geometry")
y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$geometry")
mapfile -t opens < <(timeout 300 python3 "$here/menu_open_probe.py" "$((x + 10))" "$((y + 10))" "$clicks" 1)
((${#opens[@]} == clicks)) || { echo "the menu did not open every time" >&2; exit 1; }

floor_wall() {
    local start end
    start=$EPOCHREALTIME
    "$work/floor" -r 5
    end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN {printf "%.2f", (b - a) * 1000 / 5}'
}
floors=()
for ((i = 0; i < 7; i++)); do floors+=("$(floor_wall)"); done

median() { printf "%s\n" "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
echo "processes $(processes), load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs usable"
echo "click to menu mapped (ms): ${opens[*]}"
echo "floor wall per snapshot (ms): ${floors[*]}"
o=$(median "${opens[@]}")
f=$(median "${floors[@]}")
awk -v o="$o" -v f="$f" 'BEGIN {printf "median click to menu %.2f ms, floor snapshot %.2f ms, ratio %.3f\n", o, f, o / f}'
