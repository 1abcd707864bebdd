#!/usr/bin/env bash
# Renders orvex-top's screen to a PNG without a display: the program runs in a tmux of its own at
# a fixed size, its screen is captured with its colours and drawn cell by cell
# (scripts/ansi_to_png.py). The README picture, or a look at the screen from a script.
# Usage: scripts/render-top.sh [OUT.png] [BUILD_DIR] [-- ORVEX-TOP OPTIONS]
# By default it shows the fixture tree tests/fixtures/linux/ml_fleet at 100×30 and writes
# BUILD_DIR/top.png (BUILD_DIR: the argument, else the variable, else build); the tracked
# docs/top.png is only replaced when asked for by name. ORVEX_TOP_SIZE=COLSxROWS picks the size.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=""
build=""
if [ $# -gt 0 ] && [ "$1" != -- ]; then out=$1; shift; fi
if [ $# -gt 0 ] && [ "$1" != -- ]; then build=$1; shift; fi
[ "${1:-}" = -- ] && shift
build=${build:-${BUILD_DIR:-$here/build}}
out=${out:-$build/top.png}
[ $# -gt 0 ] || set -- --root "$here/tests/fixtures/linux/ml_fleet"
size=${ORVEX_TOP_SIZE:-100x30}
cols=${size%x*}
rows=${size#*x}
if [ ! -x "$build/top/orvex-top" ]; then
    cmake -S "$here" -B "$build" >/dev/null
    cmake --build "$build" --target orvex-top -j4
fi
socket="orvex-render-top-$$"
T() { tmux -L "$socket" -f /dev/null "$@"; }
trap 'T kill-server 2>/dev/null || true' EXIT
T new-session -d -s shot -x "$cols" -y "$rows" env TERM=tmux-256color "$build/top/orvex-top" "$@"
for _ in $(seq 50); do
    T capture-pane -p -t shot | grep -q "System  " && break
    sleep 0.1
done
sleep 0.3
mkdir -p "$(dirname "$out")"
T capture-pane -p -e -t shot | python3 "$here/scripts/ansi_to_png.py" "$out" "$cols" "$rows"
echo "wrote $out"
