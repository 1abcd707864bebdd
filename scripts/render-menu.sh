#!/bin/bash
# Renders the menu, as the tray shows it (the first process row open), to a PNG without a
# display: the README picture, or a look at the menu on a machine with no desktop.
# Usage: scripts/render-menu.sh [OUT.png] [BUILD_DIR] [--live | --panel]
# By default the menu is the one of a scene written by scripts/menu_scene.py as a machine tree (a
# 64 GB workstation with two model servers, a LoRA fine-tune, a coding agent, a compiler and a
# browser, all the user's own), read with the default rules; --live renders this machine's menu
# instead. --panel takes the picture of the icon on a panel beside the open menu instead, with
# the real tray application under a private X server (scripts/render-panel.sh). The build folder
# is BUILD_DIR (the argument, else the variable, else build). The picture goes to OUT.png, by
# default menu.png (panel.png) in the build folder: the tracked docs/ pictures are only replaced
# when asked for by name.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
live=""
panel=""
args=()
for arg in "$@"; do
  case $arg in
    --live) live=1 ;;
    --panel) panel=1 ;;
    *) args+=("$arg") ;;
  esac
done
build=${args[1]:-${BUILD_DIR:-$here/build}}
if [ -n "$panel" ]; then
  out=${args[0]:-$build/panel.png}
  if [ ! -x "$build/app/orvex" ]; then
    cmake -S "$here" -B "$build" >/dev/null
    cmake --build "$build" --target orvex -j4
  fi
  exec bash "$here/scripts/render-panel.sh" "$out" "$build"
fi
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
