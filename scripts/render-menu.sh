#!/bin/bash
# Renders the live menu, as the tray shows it (the first process row open), to a PNG without a
# display: the README picture, or a look at the menu on a machine with no desktop.
# Usage: scripts/render-menu.sh [OUT.png] [BUILD_DIR]   (defaults: docs/menu.png and build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/docs/menu.png}
build=${2:-$here/build}
if [ ! -x "$build/app/orvex-render-menu" ]; then
  cmake -S "$here" -B "$build" >/dev/null
  cmake --build "$build" --target orvex-render-menu -j"$(nproc)"
fi
mkdir -p "$(dirname "$out")"
QT_QPA_PLATFORM=offscreen "$build/app/orvex-render-menu" "$out" 2>/dev/null
