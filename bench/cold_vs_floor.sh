#!/usr/bin/env bash
# What a person waits for, next to the reference floor of a whole-machine snapshot, with the
# machine holding about N processes, for each N given:
#   - the CPU of a whole `orvex-menu --json` run and of a whole `orvex-menu` text run (start, one
#     refresh with nothing remembered, print) against a whole run of the floor;
#   - the time from the click to the menu in process against the wall time of one floor snapshot.
# Idle processes with realistic command lines are added with the reference spawn program until
# the machine holds N; each N is measured round by round by cold_compare (see its header).
#
#   bench/cold_vs_floor.sh [-r ROUNDS] [-k OPENINGS] [-b BUILD_DIR] [-s REFERENCE_DIR] [N ...]
#
# Defaults: 21 rounds, 5 openings a round, build/, bench/reference,
# N = 1000 3000. Run it under taskset to measure a smaller machine. Needs cold_compare and
# orvex-menu built.
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND" >&2' ERR

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rounds=21
opens=5
build="$here/../build"
reference="$here/reference"
while getopts "r:k:b:s:" opt; do
    case $opt in
        r) rounds=$OPTARG ;;
        k) opens=$OPTARG ;;
        b) build=$OPTARG ;;
        s) reference=$OPTARG ;;
        *) echo "usage: $0 [-r ROUNDS] [-k OPENINGS] [-b BUILD_DIR] [-s REFERENCE_DIR] [N ...]" >&2
           exit 2 ;;
    esac
done
shift $((OPTIND - 1))
counts=("$@")
((${#counts[@]})) || counts=(1000 3000)

compare="$build/bench/cold_compare"
menu="$build/app/orvex-menu"
for f in "$compare" "$menu"; do
    [[ -x $f ]] || { echo "no $f: build the cold_compare and orvex-menu targets first" >&2; exit 2; }
done
work="$(mktemp -d)"
spawner=""
cleanup() {
    stop_spawner
    rm -rf "$work"
}
source "$here/reference.sh"
trap cleanup EXIT
reference_build

echo "machine: $(nproc) CPUs usable, load average $(cut -d' ' -f1-3 /proc/loadavg)"
summary=()
for n in "${counts[@]}"; do
    base=$(processes)
    populate "$n"
    add=$((n - base))
    echo "== N=$n: $(processes) processes ($base before, $((add > 0 ? add : 0)) holders added)"
    out="$("$compare" --floor "$work/floor" --menu "$menu" --rounds "$rounds" --opens "$opens")"
    echo "$out"
    summary+=("$(processes) $(grep '^median' <<<"$out")")
    depopulate "$base"
done

echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Medians (ms), ratios pairwise per round:"
printf "%10s %10s %10s %10s %8s %8s %12s %10s %8s\n" processes "floor CPU" "json CPU" "text CPU" \
    json/f text/f "floor wall" "menu open" open/f
for line in "${summary[@]}"; do
    read -r procs _ f j t jf tf fw o of <<<"$line"
    printf "%10d %10.2f %10.2f %10.2f %8.3f %8.3f %12.2f %10.2f %8.3f\n" \
        "$procs" "$f" "$j" "$t" "$jf" "$tf" "$fw" "$o" "$of"
done
