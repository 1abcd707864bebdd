#!/usr/bin/env bash
# The tray application's start-up: from its exec to its icon shown in the tray (the icon window
# taken in by the tray host and viewable), RUNS times, with the machine holding about N
# processes. Runs under a private X server with a tray host; the first scan goes on behind.
#
#   bench/start_to_icon.sh [-n N] [-r RUNS] [-k] [-b BUILD_DIR] [-s REFERENCE_DIR]
#
# -k runs the tray with the core rules alone. Defaults: N=500, 10 runs, build/, bench/reference.
# Needs the orvex target built, and Debian's xvfb, trayer, x11-utils and python3.
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND" >&2' ERR

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
n=500
runs=10
rules=extended
build="$here/../build"
reference="$here/reference"
while getopts "n:r:kb:s:" opt; do
    case $opt in
        k) rules=core ;;
        n) n=$OPTARG ;;
        r) runs=$OPTARG ;;
        b) build=$OPTARG ;;
        s) reference=$OPTARG ;;
        *) echo "usage: $0 [-n N] [-r RUNS] [-k] [-b BUILD_DIR] [-s REFERENCE_DIR]" >&2; exit 2 ;;
    esac
done
app="$build/app/orvex"
[[ -x $app ]] || { echo "no $app: build the orvex target first" >&2; exit 2; }
for tool in Xvfb trayer xdpyinfo python3; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (xvfb trayer x11-utils python3)" >&2; exit 2; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
source "$here/reference.sh"
reference_build
populate "$n"
if [[ -n $spawner ]]; then pids+=("$spawner"); fi

mkdir -p -m 700 "$work/xdg"
mkdir -p "$work/config/orvex"
if [[ $rules == core ]]; then
    printf '[recognition]\ncoreRules=true\n' >"$work/config/orvex/orvex.conf"
fi
export XDG_RUNTIME_DIR=$work/xdg QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME=$work/config
unset DBUS_SESSION_BUS_ADDRESS
source "$here/../tests/support/private_display.sh"
start_private_display "$work/xvfb.log" 600 || { echo "Xvfb did not start" >&2; exit 1; }
trayer --edge top --align right --widthtype request --height 32 >"$work/trayer.log" 2>&1 &
pids+=($!)
sleep 1   # the tray host must exist before the app asks whether a tray is available

times=()
for ((i = 0; i < runs; i++)); do
    ms=$(python3 "$here/start_to_icon_probe.py" 20 "$app") || { echo "no tray icon appeared (run $((i + 1)))" >&2; exit 1; }
    times+=("$ms")
    sleep 1   # the tray host lets the last icon go
done
printf '%s\n' "${times[@]}" | sort -n | awk -v p="$(processes)" -v rules="$rules" \
    -v load="$(cut -d' ' -f1-3 /proc/loadavg)" '{t[NR] = $1; s += $1} END {
    printf "processes:          %d (%s rules)\n", p, rules
    printf "start to icon (ms): median %.1f, min %.1f, max %.1f over %d runs\n", t[int((NR + 1) / 2)], t[1], t[NR], NR, s / NR
    printf "all runs (ms):      "; for (i = 1; i <= NR; i++) printf "%s ", t[i]; printf "\n"
    printf "load average:       %s\n", load
}'
