#!/usr/bin/env bash
# The CPU cost of Orvex's full refresh next to `ps -eo pid,uid,rss,args` and the reference floor
# of a whole-machine snapshot, with the machine holding about N processes, for each N given.
# Idle processes with realistic command lines are added with the reference spawn program until
# the machine holds N; each N is measured pair by pair by refresh_compare (see its header).
#
#   bench/refresh_vs_floor.sh [-r ROUNDS] [-k REFRESHES] [-b BUILD_DIR] [-s REFERENCE_DIR] [N ...]
#
# Defaults: 11 rounds of 10 refreshes, build/, bench/reference,
# N = 500 1000 3000. Needs refresh_compare built (cmake --build build --target refresh_compare).
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND" >&2' ERR

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rounds=11
refreshes=10
build="$here/../build"
reference="$here/reference"
while getopts "r:k:b:s:" opt; do
    case $opt in
        r) rounds=$OPTARG ;;
        k) refreshes=$OPTARG ;;
        b) build=$OPTARG ;;
        s) reference=$OPTARG ;;
        *) echo "usage: $0 [-r ROUNDS] [-k REFRESHES] [-b BUILD_DIR] [-s REFERENCE_DIR] [N ...]" >&2
           exit 2 ;;
    esac
done
shift $((OPTIND - 1))
counts=("$@")
((${#counts[@]})) || counts=(500 1000 3000)

compare="$build/bench/refresh_compare"
[[ -x $compare ]] || { echo "no $compare: build the refresh_compare target first" >&2; exit 2; }
work="$(mktemp -d)"
spawner=""
cleanup() {
    stop_spawner
    rm -rf "$work"
}
source "$here/reference.sh"
trap cleanup EXIT
reference_build

summary=()
for n in "${counts[@]}"; do
    base=$(processes)
    populate "$n"
    add=$((n - base))
    echo "== N=$n: $(processes) processes ($base before, $((add > 0 ? add : 0)) holders added)"
    out="$("$compare" --floor "$work/floor" --rounds "$rounds" --refreshes "$refreshes")"
    echo "$out"
    summary+=("$(processes) $(tail -1 <<<"$out")")
    depopulate "$base"
done

echo
echo "CPU per snapshot (medians), ratios pairwise against the floor:"
printf "%10s %12s %12s %12s %10s %8s %16s\n" processes "refresh ms" "floor ms" "ps ms" refresh/f ps/f "refresh us/proc"
for line in "${summary[@]}"; do
    read -r procs _ refresh floor ps rf pf _ <<<"$line"
    awk -v n="$procs" -v r="$refresh" -v f="$floor" -v p="$ps" -v a="$rf" -v b="$pf" 'BEGIN {
        printf "%10d %12.2f %12.2f %12.2f %10.2f %8.2f %16.1f\n", n, r, f, p, a, b, r * 1000 / n }'
done
