#!/bin/bash
# Renders the menu, as the tray shows it (the first process row open), to a PNG without a
# display: the README picture, or a look at the menu on a machine with no desktop.
# Usage: scripts/render-menu.sh [OUT.png] [BUILD_DIR] [--live]
# By default the menu is the one of a scene written here as a machine tree (a 64 GB workstation
# with two model servers, a LoRA fine-tune, a coding agent, a compiler and a browser, all the
# user's own), read with the default rules; --live renders this machine's menu instead. The
# build folder is BUILD_DIR (the argument, else the variable, else build). The picture goes to
# OUT.png, by default menu.png in the build folder: the tracked docs/menu.png is only replaced
# when asked for by name.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
live=""
args=()
for arg in "$@"; do
  if [ "$arg" = --live ]; then live=1; else args+=("$arg"); fi
done
build=${args[1]:-${BUILD_DIR:-$here/build}}
out=${args[0]:-$build/menu.png}
if [ ! -x "$build/app/orvex-render-menu" ]; then
  cmake -S "$here" -B "$build" >/dev/null
  cmake --build "$build" --target orvex-render-menu -j4
fi
# A screen tall enough for the whole menu: on the default one it would scroll and be cut.
screen=$(mktemp)
scene=""
trap 'rm -rf "$screen" ${scene:+"$scene"}' EXIT
echo '{"screens":[{"name":"render","x":0,"y":0,"width":1600,"height":1600,"logicalDpi":96}]}' \
  >"$screen"
root_args=()
if [ -z "$live" ]; then
  scene=$(mktemp -d)
  python3 "$here/scripts/menu_scene.py" "$scene" "$(id -u)"
  root_args=(--root "$scene")
fi
mkdir -p "$(dirname "$out")"
QT_QPA_PLATFORM="offscreen:configfile=$screen" "$build/app/orvex-render-menu" "$out" \
  "${root_args[@]}" 2>/dev/null
echo "wrote $out"
