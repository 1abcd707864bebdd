#!/usr/bin/env bash
# The cost of the systemd source in a refresh. A private systemd user manager (started in a mount
# namespace of its own, see tests/systemd/private_mounts.sh) holds about RUNNING + IDLE loaded
# service units: RUNNING running ones, OF_INTEREST of them restarting (so they are rows and get
# their main pid read every scan), and IDLE loaded but stopped ones that restart on failure
# (rows without reads). Then: one scan of the source alone (service_units_bench), and
# bench/refresh_vs_floor.sh at N processes with the source reading that manager.
# Run the same refresh_vs_floor.sh outside this script for the figure without the source.
#   bench/service_units_cost.sh [-r RUNNING] [-i OF_INTEREST] [-d IDLE] [-b BUILD_DIR]
#                               [-s REFERENCE_DIR] [N ...]
# Defaults: 60 running, 20 of interest, 40 idle, build/, bench/reference,
# N = 1000. Needs root.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
running=60
interest=20
idle=40
build="$here/../build"
reference="$here/reference"
while getopts "r:i:d:b:s:" opt; do
    case $opt in
        r) running=$OPTARG ;;
        i) interest=$OPTARG ;;
        d) idle=$OPTARG ;;
        b) build=$(cd "$OPTARG" && pwd) ;;
        s) reference=$(cd "$OPTARG" && pwd) ;;
        *) echo "usage: $0 [-r RUNNING] [-i OF_INTEREST] [-d IDLE] [-b BUILD_DIR] [-s REFERENCE_DIR] [N ...]" >&2
           exit 2 ;;
    esac
done
shift $((OPTIND - 1))
counts=("$@")
((${#counts[@]})) || counts=(1000)
[[ -x $build/bench/service_units_bench && -x $build/bench/refresh_compare ]] ||
    { echo "build the service_units_bench and refresh_compare targets first" >&2; exit 2; }

if [[ ${ORVEX_IN_PRIVATE_MOUNTS:-} != 1 ]]; then
    exec env ORVEX_IN_PRIVATE_MOUNTS=1 bash "$here/../tests/systemd/private_mounts.sh" \
        bash "$0" -r "$running" -i "$interest" -d "$idle" -b "$build" -s "$reference" "${counts[@]}"
fi

work=$(mktemp -d)
own=$(sed -n 's/^[0-9]*:name=systemd://p' /proc/self/cgroup)
[[ -n $own ]] || own=$(sed -n 's/^0:://p' /proc/self/cgroup)
[[ $own == / ]] && own=""
groups=()
if [[ -e /sys/fs/cgroup/systemd/cgroup.procs ]]; then
    groups+=("/sys/fs/cgroup/systemd$own/orvex-bench-$$")
    [[ -e /sys/fs/cgroup/unified/cgroup.procs ]] && groups+=("/sys/fs/cgroup/unified$own/orvex-bench-$$")
else
    groups+=("/sys/fs/cgroup$own/orvex-bench-$$")
fi
manager=""
cleanup() {
    if [[ -n $manager ]]; then kill "$manager" 2>/dev/null || true; wait "$manager" 2>/dev/null || true; fi
    local g f p
    for _ in $(seq 50); do
        local any=0
        for g in "${groups[@]}"; do
            while IFS= read -r f; do
                while read -r p; do kill -9 "$p" 2>/dev/null || true; any=1; done <"$f"
            done < <(find "$g" -name cgroup.procs 2>/dev/null)
        done
        ((any)) || break
        sleep 0.1
    done
    for g in "${groups[@]}"; do find "$g" -depth -type d -exec rmdir {} \; 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
units=$XDG_CONFIG_HOME/systemd/user
mkdir -p "$units" "$work/none"
# The manager loads only the units written here and runs no generator: the figures are those of
# the units below, whatever the machine has installed.
printf '[Unit]\n' >"$units/default.target"
printf '[Unit]\n' >"$units/basic.target"
export SYSTEMD_UNIT_PATH=$units SYSTEMD_GENERATOR_PATH=$work/none \
    SYSTEMD_ENVIRONMENT_GENERATOR_PATH=$work/none
anchor="[Unit]"
for i in $(seq "$running"); do
    name=svc-$i
    restart=no
    if ((i <= interest)); then name=llama-worker-$i; restart=always; fi
    printf '[Service]\nExecStart=/bin/sleep 3600\nRestart=%s\n' "$restart" >"$units/$name.service"
done
for i in $(seq "$idle"); do
    printf '[Service]\nExecStart=/bin/sleep 3600\nRestart=on-failure\n' >"$units/idle-$i.service"
    anchor+=$'\n'"After=idle-$i.service"
done
# Stopped units stay loaded while a running one refers to them.
printf '%s\n[Service]\nExecStart=/bin/sleep 3600\n' "$anchor" >"$units/anchor.service"

for g in "${groups[@]}"; do mkdir "$g"; done
(for g in "${groups[@]}"; do echo "$BASHPID" >"$g/cgroup.procs"; done
 exec /lib/systemd/systemd --user) >"$work/manager.log" 2>&1 &
manager=$!
for _ in $(seq 200); do [[ -S $XDG_RUNTIME_DIR/systemd/private ]] && break; sleep 0.1; done
sleep 1
names=(anchor)
for i in $(seq "$running"); do
    if ((i <= interest)); then names+=("llama-worker-$i"); else names+=("svc-$i"); fi
done
systemctl --user start "${names[@]/%/.service}"
loaded=$(systemctl --user list-units --type=service --all --no-legend | wc -l)
echo "== private user manager: $loaded loaded service units, $((running + 1)) running, $interest running ones of interest, $idle idle"

# ORVEX_BENCH_COMMAND runs instead of the measurements, against the same manager (a profiler).
if [[ -n ${ORVEX_BENCH_COMMAND:-} ]]; then
    bash -c "$ORVEX_BENCH_COMMAND"
    exit
fi
"$build/bench/service_units_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
bash "$here/refresh_vs_floor.sh" -b "$build" -s "$reference" -r 7 "${counts[@]}"
