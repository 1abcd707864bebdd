#!/usr/bin/env bash
# The steady refresh with and without the memory parts of the rows shown (smaps_rollup and the
# largest mapped file), on a machine holding about N processes of which 20 are model servers
# that each map and read the same 2 GB model file, for each N given. The idle processes come from
# the reference spawn program; memory_parts_compare measures pair by pair (see its header).
#
#   bench/memory_parts_cost.sh [-r ROUNDS] [-k REFRESHES] [-b BUILD_DIR] [-s REFERENCE_DIR] [N ...]
#
# Defaults: 11 rounds of 10 refreshes, build/, bench/reference, N = 1000 3000. Needs
# memory_parts_compare built (cmake --build build --target memory_parts_compare) and 2 GB of
# free memory for the model file's pages.
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND" >&2' ERR

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rounds=11
refreshes=10
build="$here/../build"
reference="$here/reference"
servers=20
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
((${#counts[@]})) || counts=(1000 3000)

compare="$build/bench/memory_parts_compare"
[[ -x $compare ]] || { echo "no $compare: build the memory_parts_compare target first" >&2; exit 2; }
work="$(mktemp -d)"
spawner=""
holders=()
cleanup() {
    stop_spawner
    local pid
    for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${holders[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
source "$here/reference.sh"
trap cleanup EXIT
reference_build
gcc -O2 -o "$work/mapped_holder" "$here/mapped_holder.c"

# One model file, read in by every server: 2 GB of page cache each of them maps.
model="$work/qwen2.5-7b-instruct-q4_k_m.gguf"
truncate -s 2G "$model"
for i in $(seq "$servers"); do
    (exec -a /opt/llama/llama-server "$work/mapped_holder" -m "$model" --port $((8000 + i))) &
    holders+=($!)
done
for _ in $(seq 600); do
    ready=0
    for pid in "${holders[@]}"; do
        rss=$(awk '/^RssFile:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
        ((${rss:-0} >= 2000000)) && ready=$((ready + 1))
    done
    ((ready == servers)) && break
    sleep 0.2
done
echo "$ready of $servers model servers hold the 2 GB model file"

summary=()
for n in "${counts[@]}"; do
    base=$(processes)
    populate "$n"
    echo "== N=$n: $(processes) processes"
    out="$("$compare" --floor "$work/floor" --rounds "$rounds" --refreshes "$refreshes")"
    echo "$out"
    summary+=("$(processes) $(tail -1 <<<"$out")")
    depopulate "$base"
done

echo
echo "CPU per steady refresh (medians); growth over the refresh without parts, in % of the floor:"
printf "%10s %10s %10s %14s %10s %14s %14s\n" processes "plain ms" "parts ms" "every read ms" \
    "floor ms" "parts +floor%" "every +floor%"
for line in "${summary[@]}"; do
    read -r procs _ plain parts every floor pg eg <<<"$line"
    printf "%10d %10s %10s %14s %10s %14s %14s\n" "$procs" "$plain" "$parts" "$every" "$floor" \
        "$pg" "$eg"
done
