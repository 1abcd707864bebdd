#!/usr/bin/env bash
# The resident tray application's own cost: its CPU time over SECONDS idle seconds and its
# resident size, with the machine holding about N processes, next to the reference floor's cost
# for the same number of refreshes (one per 5 seconds) over the same process table.
# Runs the tray under a private X server with a tray host; nobody touches the menu.
#
#   bench/tray_cost.sh [-n N] [-t SECONDS] [-b BUILD_DIR] [-s REFERENCE_DIR]
#
# Defaults: N=500, 60 seconds, build/, bench/reference. Needs the orvex
# target built, and Debian's xvfb, trayer and x11-utils (installed when missing and run as root).
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND" >&2' ERR

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
n=500
seconds=60
build="$here/../build"
reference="$here/reference"
while getopts "n:t:b:s:" opt; do
    case $opt in
        n) n=$OPTARG ;;
        t) seconds=$OPTARG ;;
        b) build=$OPTARG ;;
        s) reference=$OPTARG ;;
        *) echo "usage: $0 [-n N] [-t SECONDS] [-b BUILD_DIR] [-s REFERENCE_DIR]" >&2; exit 2 ;;
    esac
done
app="$build/app/orvex"
[[ -x $app ]] || { echo "no $app: build the orvex target first" >&2; exit 2; }
for p in xvfb trayer x11-utils; do
    if ! dpkg -s "$p" >/dev/null 2>&1; then
        [[ $(id -u) -eq 0 ]] || { echo "package $p is missing (install it as root)" >&2; exit 2; }
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$p" >/dev/null
    fi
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

# Nanoseconds on CPU of every thread of a process (schedstat is exact, unlike tick counts).
cpu_ns() {
    local total=0 t v
    for t in /proc/"$1"/task/*/schedstat; do
        read -r v _ <"$t" 2>/dev/null || continue
        total=$((total + v))
    done
    echo "$total"
}

mkdir -p -m 700 "$work/xdg"
export XDG_RUNTIME_DIR=$work/xdg QT_QPA_PLATFORM=xcb
unset DBUS_SESSION_BUS_ADDRESS
source "$here/../tests/support/private_display.sh"
start_private_display "$work/xvfb.log" $((seconds + 600)) || { echo "Xvfb did not start" >&2; exit 1; }
trayer --edge top --align right --widthtype request --height 32 >"$work/trayer.log" 2>&1 &
pids+=($!)
sleep 1
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")

sleep 10   # start-up and the first refreshes are not the idle cost
kill -0 "$app_pid" 2>/dev/null || { echo "orvex exited early: $(cat "$work/app.log")" >&2; exit 1; }
start=$(cpu_ns "$app_pid")
t0=$(date +%s%N)
sleep "$seconds"
end=$(cpu_ns "$app_pid")
t1=$(date +%s%N)
rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status")
hwm_kb=$(awk '/^VmHWM:/ {print $2}' "/proc/$app_pid/status")
procs=$(processes)

# The floor for as many refreshes as the app made in the window, measured the same way.
refreshes=$(((t1 - t0) / 5000000000))
((refreshes > 0)) || refreshes=1
# The shell's time reads the child's CPU from wait4, as exact as schedstat.
TIMEFORMAT='%3U %3S'
floor_s=()
for _ in 1 2 3 4 5; do
    t=$({ time "$work/floor" -r "$refreshes" >/dev/null; } 2>&1)
    floor_s+=("$(awk '{printf "%.3f", $1 + $2}' <<<"$t")")
done
floor_med=$(printf '%s\n' "${floor_s[@]}" | sort -n | sed -n 3p)

awk -v a="$((end - start))" -v f="$floor_med" -v w="$(((t1 - t0) / 1000000))" -v r="$refreshes" \
    -v rss="$rss_kb" -v hwm="$hwm_kb" -v p="$procs" 'BEGIN {
    printf "processes:                     %d\n", p
    printf "window:                        %.1f s (%d refreshes at 5 s)\n", w / 1000, r
    printf "orvex CPU in the window:       %.1f ms\n", a / 1e6
    printf "floor x %d refreshes (median): %.1f ms\n", r, f * 1000
    printf "ratio:                         %.2f\n", (a / 1e6) / (f * 1000)
    printf "orvex RSS at the end:          %.1f MB (peak %.1f MB)\n", rss / 1024, hwm / 1024
}'
