#!/usr/bin/env bash
# One whole process scan next to `ps -eo pid,uid,rss,args` over the same process table, both
# timed as whole processes (start-up included), alternating so that load changes hit both alike.
# Builds nothing: give the directory holding scan_bench (default: build/bench).
#
#   bench/compare_ps.sh [BENCH_DIR] [RUNS]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bench_dir="${1:-$here/../build/bench}"
runs="${2:-21}"
scan="$bench_dir/scan_bench"
if [[ ! -x "$scan" ]]; then
    echo "no scan_bench in $bench_dir (build the scan_bench target first)" >&2
    exit 2
fi

processes=$(ls -d /proc/[0-9]* 2>/dev/null | wc -l)
echo "processes: $processes, runs: $runs each"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

if command -v hyperfine >/dev/null 2>&1; then
    json="$(mktemp)"
    trap 'rm -f "$json"' EXIT
    hyperfine --warmup 3 --runs "$runs" --export-json "$json" -N \
        "$scan --once" "ps -eo pid,uid,rss,args" >/dev/null
    # Medians in nanoseconds, in the order given.
    mapfile -t medians < <(grep '"median"' "$json" | sed 's/[^0-9.e+-]//g' |
        awk '{ printf "%.0f\n", $1 * 1e9 }')
    scan_ns=${medians[0]}
    ps_ns=${medians[1]}
else
    scan_times=()
    ps_times=()
    for _ in 1 2 3; do "$scan" --once >/dev/null; ps -eo pid,uid,rss,args >/dev/null; done
    for ((i = 0; i < runs; i++)); do
        t0=$(date +%s%N); "$scan" --once >/dev/null; t1=$(date +%s%N)
        ps -eo pid,uid,rss,args >/dev/null; t2=$(date +%s%N)
        scan_times+=($((t1 - t0)))
        ps_times+=($((t2 - t1)))
    done
    scan_ns=$(printf '%s\n' "${scan_times[@]}" | median)
    ps_ns=$(printf '%s\n' "${ps_times[@]}" | median)
fi

awk -v s="$scan_ns" -v p="$ps_ns" 'BEGIN {
    printf "scan (whole process, median): %8.2f ms\n", s / 1e6
    printf "ps   (whole process, median): %8.2f ms\n", p / 1e6
    printf "ratio scan / ps:              %8.2f\n", s / p
}'

echo
echo "in-process scan (Google Benchmark):"
"$scan" --benchmark_filter=BM_ProcessScan --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "BM_ProcessScan_(median|stddev)"
