#!/usr/bin/env bash
# Drives the tray application as a person does: a private X server, an XEmbed tray host, the
# real `orvex`, and clicks and keys through xdotool, on processes this script starts itself.
#   tray_e2e.sh ORVEX HOLDER [OUTDIR]
# ORVEX_E2E_WRAP runs the app under a wrapper (e.g. valgrind); ORVEX_E2E_WAIT_S bounds every
# wait (default 20 s); ORVEX_E2E_PACE_S is the pause before each key or click (default 0.3 s). Everything runs in a private pid namespace, so the menu lists only the
# processes started here and a pid can be steered onto a newcomer. Prints one line per step and
# exits 0 only when every step held; OUTDIR keeps the screenshots and logs of the run.
set -uo pipefail

orvex=${1:?usage: tray_e2e.sh ORVEX HOLDER [OUTDIR]}
holder=${2:?usage: tray_e2e.sh ORVEX HOLDER [OUTDIR]}
out=${3:-$(mktemp -d /tmp/orvex-e2e.XXXXXX)}

if [ -z "${ORVEX_E2E_INSIDE:-}" ]; then
    for tool in Xvfb trayer xdotool xwininfo xdpyinfo import convert unshare; do
        command -v "$tool" >/dev/null || { echo "tray_e2e: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
    done
    mkdir -p "$out"
    # A pid namespace of our own: /proc shows only what runs here.
    ORVEX_E2E_INSIDE=1 exec timeout --kill-after=10 "${ORVEX_E2E_LIMIT_S:-600}" \
        unshare --pid --fork --mount-proc bash "$0" "$orvex" "$holder" "$out"
fi

wait_s=${ORVEX_E2E_WAIT_S:-20}
pace=${ORVEX_E2E_PACE_S:-0.3}
work=$(mktemp -d /tmp/orvex-e2e-work.XXXXXX)
mkdir -p -m 700 "$work/xdg" "$work/bin"
unset DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER WAYLAND_DISPLAY
export XDG_RUNTIME_DIR=$work/xdg QT_QPA_PLATFORM=xcb HOME=$work
unset XDG_CONFIG_HOME  # the autostart entry goes under this HOME
# No system bus: the machine's service units would be rows, and a Stop item under a job that
# happens to run in one of their groups.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus XDG_CONFIG_DIRS=$work/config-dirs

# The system monitor the menu opens: a stand-in that notes it ran.
cat >"$work/bin/gnome-system-monitor" <<EOF
#!/bin/sh
echo ran >>"$work/monitor-ran"
EOF
chmod +x "$work/bin/gnome-system-monitor"
export PATH=$work/bin:$PATH
# The holders show up under the name of their executable.
cp "$holder" "$work/bin/python3"

pids=()
failures=0
step=0
cleanup() {
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

say() { echo "$*" | tee -a "$out/steps.log"; }
fail() {
    say "FAIL step $step: $*"
    failures=$((failures + 1))
}
shot() { import -window root "$out/step-$step-$1.png" 2>/dev/null; }

# Polls the condition (a command) every 0.1 s until it holds or the bound passes.
within() {
    local limit=$1
    shift
    local deadline=$((SECONDS + limit))
    while ! "$@"; do
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.1
    done
}

holder_log=$work/holders.log
: >"$holder_log"
start_holder() {  # MB ARG... ; sets $started
    "$work/bin/python3" "$@" &
    started=$!
    pids+=("$started")
    within "$wait_s" grep -q "^ready $started$" "$holder_log" || fail "holder $started not ready"
}
running() {  # not exited and not a zombie
    local state
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}
gone() { ! running "$1"; }

# ---- the machine: three jobs that hold memory, largest first in the menu --------------------
start_holder 500 "$holder_log" train.py --model llama-3-8b --epochs 3; train=$started
start_holder 400 "$holder_log" -m vllm.entrypoints.openai.api_server --model mistral-7b; server=$started
start_holder 300 "$holder_log" finetune.py --model qwen2-7b --lora; finetune=$started

source "$(dirname "$0")/../support/private_display.sh"
start_private_display "$out/xvfb.log" "${ORVEX_E2E_LIMIT_S:-600}" ||
    { echo "tray_e2e: Xvfb did not start" >&2; exit 1; }
trayer --edge top --align right --widthtype request --height 32 >"$out/trayer.log" 2>&1 &
pids+=($!)
tray_up() { xwininfo -root -tree | grep -q '"panel"'; }
within "$wait_s" tray_up || true
sleep 0.5  # the tray host must own its selection before the app asks for a tray

# shellcheck disable=SC2086
${ORVEX_E2E_WRAP:-} "$orvex" >"$out/app.log" 2>&1 &
app=$!
pids+=("$app")

# The app's windows: "WID WIDTHxHEIGHT" for every mapped one named $1.
windows_named() {
    xwininfo -root -tree 2>/dev/null | awk -v n="\"$1\":" '$2 == n && $3 != "()" {print $1, $(NF - 1)}'
}
icon=
find_icon() { icon=$(windows_named orvex | awk '$2 ~ /^[0-9]+x[0-9]+\+/ {split($2, s, /[x+]/); if (s[1] <= 64 && s[2] <= 64) {print $1; exit}}'); [ -n "$icon" ]; }
within $((wait_s * 3)) find_icon || { echo "tray_e2e: no tray icon appeared"; tail -n 5 "$out/app.log"; exit 1; }
say "icon $icon"

# The open menu: a viewable window of the app taller than the icon.
menu_geometry() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
        local g
        g=$(xwininfo -id "$w" 2>/dev/null | awk '/Width:/ {w=$2} /Height:/ {h=$2} /Map State:/ {m=$3} END {if (m == "IsViewable" && h > 100) print w "x" h}')
        [ -n "$g" ] && [ "$(window_title "$w")" = orvex ] && { echo "$g"; return 0; }
    done
    return 1
}
menu_open() { menu_geometry >/dev/null; }
menu_closed() { ! menu_open; }
# The alert: a viewable window titled "Orvex" that shows more than one colour (it drew text).
dialog=
window_title() { xwininfo -id "$1" 2>/dev/null | awk -F'"' '/xwininfo/ {print $2}'; }
find_dialog() {
    local w
    dialog=
    # xdotool matches names without regard to case, and the icon's window is "orvex".
    for w in $(xdotool search --onlyvisible --pid "$app" --name '^Orvex$' 2>/dev/null); do
        [ "$(window_title "$w")" = Orvex ] && { dialog=$w; return 0; }
    done
    return 1
}
no_dialog() { ! find_dialog; }
finish() {
    say "app output: $out/app.log"
    [ "$failures" -eq 0 ] && say "PASS" || say "FAILED ($failures)"
    [ "$failures" -eq 0 ]
    exit
}
# A dead app ends the run: nothing after it could pass.
alive() {
    running "$app" && return 0
    wait "$app"
    fail "orvex exited with status $?: $(tail -n 3 "$out/app.log" | tr '\n' ' ')"
    finish
}

# A person's pace: a moment between what they see and their next key or click.
keys() {
    sleep "$pace"
    xdotool key --delay 120 "$@"
}

open_menu() {
    sleep "$pace"
    xdotool mousemove --window "$icon" 8 8 click 1
    if within "$wait_s" menu_open; then
        menu_size=$(menu_geometry)
        return 0
    fi
    shot no-menu
    fail "the menu did not open ($(xwininfo -root -tree | grep -c '"orvex"') app windows)"
    return 1
}

# The chosen alert shows, is drawn, and goes on the given key.
expect_dialog() {  # WHAT KEY
    if ! within "$wait_s" find_dialog; then
        shot no-dialog
        fail "no $1 window"
        return 1
    fi
    sleep 0.3
    import -window "$dialog" "$out/step-$step-dialog.png" 2>/dev/null
    local colours size
    colours=$(convert "$out/step-$step-dialog.png" -format %k info: 2>/dev/null)
    size=$(xwininfo -id "$dialog" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
    say "  $1 window $dialog $size, $colours colours"
    [ "${colours:-0}" -ge 8 ] || fail "the $1 window shows nothing ($colours colours)"
    # No window manager runs: the person points at the alert, which takes the keyboard.
    xdotool mousemove --window "$dialog" 20 20 windowfocus "$dialog"
    has_focus() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$dialog" ]; }
    within "$wait_s" has_focus || fail "the $1 window did not take the keyboard"
    keys "$2"
    within "$wait_s" no_dialog || fail "the $1 window stayed after $2: $(xwininfo -id "$dialog" 2>&1 | grep -E 'xwininfo|Map State' | tr -s ' \n' ' ')"
}

begin() {
    step=$((step + 1))
    say "step $step: $*"
}
# After every step the app still runs and the menu opens again.
end_step() {
    shot done
    alive || return 1
    if open_menu; then
        say "  alive, menu opens again ($menu_size)"
        keys Escape
        within "$wait_s" menu_closed || fail "the menu did not close on Escape"
    fi
}

# The rows, from the top: Top RAM lists the jobs by memory; under each row's submenu the first
# command is Quit, then Force Quit, then Full details…. From the bottom the root menu ends with
# Refresh now, Open System Monitor, About Orvex, (a disabled credit line), Start at login and
# Quit Orvex.
row_command() {  # ROW (1 = largest) DOWNS-IN-SUBMENU
    local downs=()
    for ((i = 0; i < $1; i++)); do downs+=(Down); done
    keys "${downs[@]}" Right
    downs=()
    for ((i = 0; i < $2; i++)); do downs+=(Down); done
    [ ${#downs[@]} -gt 0 ] && keys "${downs[@]}"
    keys Return
}

open_menu || exit 1
say "  first menu $menu_size"
keys Escape
within "$wait_s" menu_closed

begin "About Orvex → OK"
open_menu && keys Up Up Up Return && expect_dialog About Return
end_step

begin "Full details… → OK (largest row)"
open_menu && row_command 1 2 && expect_dialog details Return
end_step

begin "Force Quit → Cancel (third row)"
open_menu && row_command 3 1 && expect_dialog confirmation Escape
sleep 1
running "$finetune" && say "  $finetune lives" || fail "$finetune ended after Cancel"
end_step

begin "Force Quit → confirm (third row)"
before=$menu_size
open_menu && row_command 3 1 && expect_dialog confirmation Return
within "$wait_s" gone "$finetune" && say "  $finetune is gone" || fail "$finetune still runs after Force Quit"
end_step
[ "${menu_size#*x}" -lt "${before#*x}" ] && say "  the menu lost its row (${before} → ${menu_size})" ||
    fail "the menu kept the force-quit row (${before} → ${menu_size})"

begin "Quit (second row)"
before=$menu_size
open_menu && row_command 2 0
within "$wait_s" grep -q "^term $server$" "$holder_log" && say "  SIGTERM reached $server" ||
    fail "no SIGTERM reached $server"
within "$wait_s" gone "$server" || fail "$server still runs"
within "$wait_s" menu_closed
end_step
[ "${menu_size#*x}" -lt "${before#*x}" ] && say "  the menu lost its row (${before} → ${menu_size})" ||
    fail "the menu kept the quit row (${before} → ${menu_size})"

begin "Refresh now (a new job appears)"
before=$menu_size
start_holder 350 "$holder_log" train.py --model phi-3 --epochs 1; late=$started
open_menu && keys Up Up Up Up Up Return
within "$wait_s" menu_closed || fail "the menu stayed open"
end_step
[ "${menu_size#*x}" -gt "${before#*x}" ] && say "  the menu gained the new row (${before} → ${menu_size})" ||
    fail "the new job is not in the menu (${before} → ${menu_size})"

begin "Open System Monitor"
open_menu && keys Up Up Up Up Return
within "$wait_s" test -s "$work/monitor-ran" && say "  the system monitor ran" || fail "the system monitor did not run"
end_step

# A newcomer takes the pid of the row's process while the person is choosing: the row still
# means the process it was built from, which has gone, so nobody is signalled.
replace_at_pid() {  # PID MB ARG... ; kills PID's process and starts a holder under the same pid
    local target=$1
    shift
    kill -KILL "$target"
    wait "$target" 2>/dev/null
    # The next fork takes the pid after ns_last_pid; nothing else forks in between.
    echo $((target - 1)) >/proc/sys/kernel/ns_last_pid
    "$work/bin/python3" "$@" &
    started=$!
    pids+=("$started")
    within "$wait_s" grep -q "^ready $started$" "$holder_log" || fail "newcomer $started not ready"
    [ "$started" -eq "$target" ] || fail "the newcomer got pid $started, not $target"
}
refresh_now() {
    open_menu && keys Up Up Up Up Up Return
    within "$wait_s" menu_closed
}
# The menu's timer rescans every 5 s: long enough for it to see the newcomer.
rescan_pause=${ORVEX_E2E_RESCAN_S:-6}

begin "Quit, the row's pid taken by a newcomer while the menu is open"
start_holder 450 "$holder_log" train.py --model gemma-7b --epochs 2; victim=$started
refresh_now
open_menu && keys Down Down Right
replace_at_pid "$victim" 450 "$holder_log" serve.py --model newcomer-7b
newcomer=$started
sleep "$rescan_pause"
keys Return
within "$wait_s" menu_closed || fail "the menu stayed open"
sleep 2
find_dialog && fail "an alert came up: $(window_title "$dialog")"
running "$newcomer" && ! grep -q "^term $newcomer$" "$holder_log" && say "  newcomer $newcomer untouched" ||
    fail "the newcomer $newcomer was signalled"
end_step

begin "Force Quit, the row's pid taken by a newcomer while the confirmation is up"
# Its own job, a little larger than the last newcomer, so that it is the second row.
start_holder 470 "$holder_log" train.py --model falcon-7b --epochs 2; victim=$started
refresh_now
open_menu && keys Down Down Right Down Return
if within "$wait_s" find_dialog; then
    replace_at_pid "$victim" 450 "$holder_log" serve.py --model second-newcomer-7b
    newcomer=$started
    sleep "$rescan_pause"
    expect_dialog confirmation Return
else
    fail "no confirmation window"
fi
sleep 2
find_dialog && fail "an alert came up after the confirmation"
running "$newcomer" && say "  newcomer $newcomer untouched" || fail "the newcomer $newcomer was killed"
end_step

begin "Start at login → on, then off"
autostart=$HOME/.config/autostart/orvex.desktop
open_menu && keys Up Up Return
within "$wait_s" menu_closed || fail "the menu stayed open"
within "$wait_s" test -s "$autostart" && say "  $autostart written" || fail "no autostart entry"
open_menu && keys Up Up Return
within "$wait_s" menu_closed
within "$wait_s" test ! -e "$autostart" && say "  autostart entry removed" ||
    fail "the autostart entry stayed"
end_step

begin "Quit Orvex"
open_menu && keys Up Return
if within $((wait_s * 3)) gone "$app"; then
    wait "$app"
    rc=$?
    [ "$rc" -eq 0 ] && say "  orvex exited 0" || fail "orvex exited $rc"
else
    fail "orvex still runs after Quit Orvex"
fi
running "$train" && running "$late" || fail "a job that was not chosen has gone"

finish
