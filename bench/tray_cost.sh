#!/usr/bin/env bash
# The resident tray application's own cost: its CPU time over SECONDS seconds and its resident
# size, with the machine holding about N processes, side by side with the reference floor taking
# one snapshot per 5 seconds (the tray's refresh) over the same window and the same table.
# Runs the tray under a private X server with a tray host; nobody touches the menu.
#
#   bench/tray_cost.sh [-n N] [-t SECONDS] [-c STARTS_PER_SECOND] [-k] [-b BUILD_DIR] [-s REFERENCE_DIR]
#
# -k runs the tray with the core rules alone (which read no proportional figures).
# -c keeps that many short-lived processes starting (and as many ending) every second.
# The tray's CPU counts every thread it ever ran, those that have ended too: it is read from a
# control group of its own (cpuacct.usage on the older hierarchy, cpu.stat on the unified one)
# when one can be made (as root), else from utime + stime of its /proc/PID/stat.
# Defaults: N=500, 60 seconds, no churn, build/, bench/reference. Needs the orvex
# target built, and Debian's xvfb, trayer and x11-utils (installed when missing and run as root).
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND" >&2' ERR

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
n=500
seconds=60
churn=0
rules=extended
build="$here/../build"
reference="$here/reference"
while getopts "n:t:c:kb:s:" opt; do
    case $opt in
        k) rules=core ;;
        c) churn=$OPTARG ;;
        n) n=$OPTARG ;;
        t) seconds=$OPTARG ;;
        b) build=$OPTARG ;;
        s) reference=$OPTARG ;;
        *) echo "usage: $0 [-n N] [-t SECONDS] [-c STARTS_PER_SECOND] [-k] [-b BUILD_DIR] [-s REFERENCE_DIR]" >&2; exit 2 ;;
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
group=""
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [[ -n $group ]]; then
        for _ in $(seq 50); do rmdir "$group" 2>/dev/null && break; sleep 0.1; done
    fi
    rm -rf "$work"
}
trap cleanup EXIT
source "$here/reference.sh"
reference_build
populate "$n"
if [[ -n $spawner ]]; then pids+=("$spawner"); fi

# A control group for the tray alone: its CPU figure then holds the threads that have ended.
if [[ -w /sys/fs/cgroup/cpuacct ]] && [[ -f /sys/fs/cgroup/cpuacct/cpuacct.usage ]]; then
    group=/sys/fs/cgroup/cpuacct/orvex-tray-cost-$$
    mkdir "$group" || group=""
elif [[ $(stat -fc %T /sys/fs/cgroup 2>/dev/null) == cgroup2fs ]] && [[ -w /sys/fs/cgroup ]]; then
    group=/sys/fs/cgroup/orvex-tray-cost-$$
    mkdir "$group" || group=""
fi
# Nanoseconds on CPU of the tray, every thread it ran included.
cpu_ns() {
    if [[ -n $group && -f $group/cpuacct.usage ]]; then
        cat "$group/cpuacct.usage"
    elif [[ -n $group ]]; then
        awk '/^usage_usec/ {print $2 * 1000}' "$group/cpu.stat"
    else
        # utime and stime (fields 14 and 15, counted after the name's closing parenthesis).
        sed 's/.*) //' "/proc/$1/stat" | awk -v hz="$(getconf CLK_TCK)" '{printf "%d\n", ($12 + $13) * 1e9 / hz}'
    fi
}
meter="utime + stime of /proc/PID/stat"
[[ -n $group ]] && meter="control group $group"

mkdir -p -m 700 "$work/xdg"
# A settings folder of its own: the user's settings do not reach the figures.
mkdir -p "$work/config/orvex"
if [[ $rules == core ]]; then
    printf '[recognition]\ncoreRules=true\n' >"$work/config/orvex/orvex.conf"
fi
export XDG_RUNTIME_DIR=$work/xdg QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME=$work/config
unset DBUS_SESSION_BUS_ADDRESS
source "$here/../tests/support/private_display.sh"
start_private_display "$work/xvfb.log" $((seconds + 600)) || { echo "Xvfb did not start" >&2; exit 1; }
trayer --edge top --align right --widthtype request --height 32 >"$work/trayer.log" 2>&1 &
pids+=($!)
sleep 1
if [[ -n $group ]]; then
    sh -c 'echo $$ >"$1/cgroup.procs" && exec "$2"' sh "$group" "$app" >"$work/app.log" 2>&1 &
else
    "$app" >"$work/app.log" 2>&1 &
fi
app_pid=$!
pids+=("$app_pid")

if ((churn > 0)); then
    # Every tenth of a second a tenth of the starts, each process living one second.
    (
        per=$(((churn + 9) / 10))
        i=0
        while :; do
            for ((k = 0; k < per; k++)); do
                HOLDER_TTL=1 HOLDER_MB=1 "$work/holder" python train.py --seed $((i++)) &
            done
            sleep 0.1
        done
    ) 2>/dev/null &
    pids+=($!)
fi

sleep 10   # start-up and the first refreshes are not the steady cost
kill -0 "$app_pid" 2>/dev/null || { echo "orvex exited early: $(cat "$work/app.log")" >&2; exit 1; }

# The floor in the same window: one snapshot per refresh, each one's CPU from wait4 (the
# shell's time), as exact as the control group.
TIMEFORMAT='%3U %3S'
(
    end_at=$(($(date +%s) + seconds))
    while (($(date +%s) < end_at)); do
        { time "$work/floor" >/dev/null; } 2>>"$work/floor.times"
        sleep 5
    done
) &
floor_loop=$!
pids+=("$floor_loop")
start=$(cpu_ns "$app_pid")
t0=$(date +%s%N)
sleep "$seconds"
end=$(cpu_ns "$app_pid")
t1=$(date +%s%N)
wait "$floor_loop" 2>/dev/null || true
rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status")
hwm_kb=$(awk '/^VmHWM:/ {print $2}' "/proc/$app_pid/status")
threads=$(awk '/^Threads:/ {print $2}' "/proc/$app_pid/status")
procs=$(processes)
floor_ms=$(awk '{s += $1 + $2; n++} END {printf "%.3f %d", s * 1000 / n, n}' "$work/floor.times")

refreshes=$(((t1 - t0) / 5000000000))
((refreshes > 0)) || refreshes=1
awk -v a="$((end - start))" -v f="${floor_ms% *}" -v fn="${floor_ms#* }" -v w="$(((t1 - t0) / 1000000))" \
    -v r="$refreshes" -v rss="$rss_kb" -v hwm="$hwm_kb" -v p="$procs" -v c="$churn" -v m="$meter" \
    -v th="$threads" -v rules="$rules" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
    printf "processes:                     %d (churn %d starts and exits per second, %s rules)\n", p, c, rules
    printf "window:                        %.1f s (%d refreshes at 5 s)\n", w / 1000, r
    printf "meter:                         %s\n", m
    printf "orvex CPU in the window:       %.1f ms (%.2f ms per refresh; %d threads at the end)\n", a / 1e6, a / 1e6 / r, th
    printf "floor per snapshot (%d runs):   %.2f ms\n", fn, f
    printf "ratio per refresh:             %.2f\n", (a / 1e6 / r) / f
    printf "orvex RSS at the end:          %.1f MB (peak %.1f MB)\n", rss / 1024, hwm / 1024
    printf "load average:                  %s\n", load
}'
