#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz) and runs each for SECONDS (default 60) on
# a seed corpus made of the test fixtures and fuzz/seeds/<target>/. The corpus is a scratch copy,
# so the repository is never written. Fails when any target finds a crash, leak or timeout.
# Usage: scripts/fuzz.sh [SECONDS]     BUILD_DIR (default build-fuzz), FUZZ_OUT (kept findings)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds < 1)); then
    echo "fuzz.sh: SECONDS must be a positive whole number, not '$seconds'" >&2
    exit 2
fi

# The fuzzers need clang and its runtime besides what the build needs.
bash scripts/setup.sh clang libclang-rt-14-dev

build=${BUILD_DIR:-build-fuzz}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DORVEX_BUILD_FUZZ=ON -DORVEX_BUILD_TESTS=OFF -DORVEX_BUILD_QT=OFF -DORVEX_BUILD_BENCH=OFF \
    >/dev/null
cmake --build "$build" --target orvex_fuzzers -j"$(nproc)"

# Findings are kept outside the scratch folder so they outlive it.
case $build in
    /*) out=${FUZZ_OUT:-$build/findings} ;;
    *) out=${FUZZ_OUT:-$PWD/$build/findings} ;;
esac
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fixtures=tests/fixtures
# The fixture files that fit each target; fuzz/seeds/<target>/ adds what they lack.
seed_files() {
    case $1 in
        cmdline | process_naming) find "$fixtures/linux" -name cmdline -type f ;;
        proc_status) find "$fixtures/linux" -name status -type f ;;
        proc_stat) find "$fixtures/linux" -name stat -type f ;;
        meminfo) find "$fixtures/linux" -name meminfo -type f ;;
        property_list) find "$fixtures/agents" -type f ;;
        pressure_texts) find "$fixtures/pressure" -type f -not -name '*.csv' -not -name '*.py' ;;
    esac
    [ -d "fuzz/seeds/$1" ] && find "fuzz/seeds/$1" -type f
    return 0
}

targets=(argument_area cmdline proc_status proc_stat meminfo launchctl_list property_list
         process_naming drm_fdinfo control_group web_config request_head smaps_rollup
         proc_maps memory_limits pressure_texts)
failed=()
saved=()
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for target in "${targets[@]}"; do
    corpus=$scratch/$target
    mkdir -p "$corpus" "$out/$target"
    n=0
    while IFS= read -r file; do
        cp "$file" "$corpus/seed-$((n++))"
    done < <(seed_files "$target")
    log=$out/$target.log
    echo "fuzz: $target for ${seconds}s ($n seeds)"
    options=()
    [ -f "fuzz/dicts/$target.dict" ] && options+=(-dict="fuzz/dicts/$target.dict")
    # A slow input is a finding; the timeout leaves room for a loaded 2-core machine.
    if "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-5}" \
        -rss_limit_mb=2048 -print_final_stats=1 "${options[@]}" \
        -artifact_prefix="$out/$target/" "$corpus" >"$log" 2>&1; then
        grep -E '^#[0-9]+.*DONE' "$log" | tail -n 1 | sed 's/^/    /'
    else
        input=$(grep -oE 'Test unit written to [^ ]+' "$log" | tail -n 1 | cut -d' ' -f5-)
        failed+=("$target")
        saved+=("${input:-$out/$target/}")
        echo "fuzz: $target found a fault; input ${input:-under $out/$target/}, log $log"
    fi
done

if ((${#failed[@]})); then
    echo "fuzz.sh: fault found by ${failed[*]}; input saved at ${saved[*]}" >&2
    exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a finding"
