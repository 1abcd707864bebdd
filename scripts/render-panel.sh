#!/bin/bash
# The icon on a panel beside the open menu, as a person sees it: the real orvex under a private
# X server with an XEmbed panel (trayer) at the top of the screen, its icon clicked, the screen
# captured and cut to the panel and the menu. The machine is this one; the processes listed are
# the scene's (two model servers, a LoRA fine-tune, a coding agent, a compiler), started here as
# holders of a few hundred megabytes to 2 GB each in a pid namespace of their own, so nothing
# else of the machine is listed and everything ends with the script. Run by scripts/render-menu.sh
# --panel; needs root or user namespaces for unshare, and xvfb, trayer, xdotool, x11-utils and
# imagemagick (scripts/setup.sh) and a C compiler.
#   render-panel.sh OUT.png BUILD_DIR   (BUILD_DIR holds app/orvex)
set -uo pipefail
out=${1:?usage: render-panel.sh OUT.png BUILD_DIR}
build=${2:?usage: render-panel.sh OUT.png BUILD_DIR}
if [ -z "${ORVEX_PANEL_INSIDE:-}" ]; then
    for tool in Xvfb trayer xdotool xwininfo xdpyinfo import convert unshare; do
        command -v "$tool" >/dev/null || { echo "render-panel: $tool is missing" >&2; exit 1; }
    done
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(--user --map-root-user)
    ORVEX_PANEL_INSIDE=1 exec timeout --kill-after=5 120 unshare "${as_root[@]}" --pid --fork \
        --mount-proc bash "$0" "$out" "$build"
fi

work=$(mktemp -d /tmp/orvex-panel.XXXXXX)
mkdir -p -m 700 "$work/xdg" "$work/bin"
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
unset DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER WAYLAND_DISPLAY XDG_CONFIG_HOME
export XDG_RUNTIME_DIR=$work/xdg QT_QPA_PLATFORM=xcb HOME=$work
# No system bus: the machine's service units would be rows of their own.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus XDG_CONFIG_DIRS=$work/config-dirs

# The holders are the benchmarks' stand-in process (bench/reference/holder.c): it takes any
# command line, holds HOLDER_MB and ends by itself after HOLDER_TTL seconds.
here=$(cd "$(dirname "$0")/.." && pwd)
cc -O2 -o "$work/bin/holder" "$here/bench/reference/holder.c" || exit 1
hold() {  # MB ARGV0 ARG...
    local mb=$1 name=$2
    shift 2
    HOLDER_MB=$mb HOLDER_TTL=110 bash -c 'exec -a "$0" "$@"' "$name" "$work/bin/holder" "$@" &
    pids+=($!)
}
hold 1900 vllm serve Qwen/Qwen2.5-32B-Instruct-AWQ --port 8000
hold 1200 python3 train.py --model meta-llama/Llama-3.1-8B --lora-rank 16 --epochs 3
hold 800 llama-server -m /srv/models/Mistral-7B-Instruct-v0.3.gguf --port 8080
hold 420 /usr/lib/gcc/x86_64-linux-gnu/12/cc1plus -quiet src/render/scene_graph.cpp -O2
hold 300 node /usr/lib/node_modules/@anthropic-ai/claude-code/cli.js
# Until each holds its memory.
for _ in $(seq 200); do
    held=0
    for p in "${pids[@]}"; do
        rss=$(awk '/^VmRSS/ {print $2}' "/proc/$p/status" 2>/dev/null)
        [ "${rss:-0}" -gt 250000 ] && held=$((held + 1))
    done
    [ "$held" -ge "${#pids[@]}" ] && break
    sleep 0.1
done

display=:$((200 + RANDOM % 300))
export DISPLAY=$display
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
trayer --edge top --align right --widthtype pixel --width 440 --height 32 \
    >"$work/trayer.log" 2>&1 &
pids+=($!)
sleep 1  # the panel must be there before orvex asks for a tray
"$build/app/orvex" >"$work/orvex.log" 2>&1 &
pids+=($!)
icon=""
for _ in $(seq 100); do
    icon=$(xwininfo -root -tree | awk '$2 == "\"orvex\":" && $3 != "()" {print $1; exit}')
    [ -n "$icon" ] && break
    sleep 0.1
done
[ -n "$icon" ] || { echo "render-panel: no tray icon appeared" >&2; cat "$work/orvex.log" >&2; exit 1; }
sleep 1.5  # the first refresh colours the icon
xdotool mousemove --window "$icon" 10 10 click 1
sleep 2
import -window root "$work/screen.png"
# The panel and the menu are all that is not the black root window.
mkdir -p "$(dirname "$out")"
convert "$work/screen.png" -trim +repage -bordercolor black -border 12 "$out"
echo "wrote $out ($(identify -format '%wx%h' "$out"))"
