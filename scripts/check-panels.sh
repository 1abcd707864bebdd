#!/usr/bin/env bash
# A developer's check of the tray on the real panels of Debian 12, as their users meet it. Not
# part of CI: the panels are heavy packages that CI does not install. Install them with
#   bash scripts/setup.sh lxqt-panel openbox xfce4-panel xfwm4 xfconf gnome-shell \
#       gnome-shell-extension-appindicator
#   sudo scripts/check-panels.sh HOST OUTDIR   (root: it makes a pid namespace)
# HOST is one of
#   lxqt-xembed   lxqt-panel with its XEmbed tray plugin, under openbox
#   lxqt-sni      lxqt-panel with its StatusNotifierItem plugin, under openbox
#   xfce-sni      xfce4-panel with its status tray plugin, under xfwm4
#   gnome         gnome-shell 43 on X11 with the AppIndicator extension (it starts in the Overview)
# One host comes up on a private Xvfb and a private session bus, in a pid namespace of its own
# with three holders of memory; `orvex` starts there, the icon is found, left and right clicked
# (on gnome also once the Overview has been left), and every step leaves a screenshot and the
# geometry of the panel, the icon and whatever opened in OUTDIR/report.txt. dbus-monitor records
# what the panel asks of the item (OUTDIR/bus.log). Everything started here lives in the pid
# namespace and ends with it.
# On Xvfb, lxqt-panel's XEmbed plugin docks the icon's window but draws no picture of it on the
# panel (its copy of the window stays empty there); the report says so, and the clicks then go
# to the window where the X server has it, as a click on a shown copy would.
# Environment: ORVEX (default build/app/orvex), HOLDER (default build/tests/gui/orvex_gui_holder),
# PANEL_EDGE top|bottom (lxqt-* and xfce-sni; default the desktop's own: bottom for LXQt, top for
# Xfce), ORVEX_CONF (lines for the session's orvex.conf, e.g. a setting to try), PANELS_HOLD_S
# (seconds to keep the session up at the end, to look at it on its DISPLAY).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
usage="usage: check-panels.sh lxqt-xembed|lxqt-sni|xfce-sni|gnome OUTDIR"
host=${1:?$usage}
out=${2:?$usage}

if [ -z "${ORVEX_PANELS_INSIDE:-}" ]; then
    case $host in
    lxqt-xembed | lxqt-sni) need=(lxqt-panel openbox) ;;
    xfce-sni) need=(xfce4-panel xfwm4) ;;
    gnome) need=(gnome-shell) ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
    for tool in "${need[@]}" Xvfb xdotool xwininfo xdpyinfo import convert dbus-daemon \
        dbus-monitor dbus-send unshare; do
        command -v "$tool" >/dev/null || { echo "check-panels: $tool is missing" >&2; exit 1; }
    done
    orvex=$(realpath "${ORVEX:-$root/build/app/orvex}")
    holder=$(realpath "${HOLDER:-$root/build/tests/gui/orvex_gui_holder}")
    [ -x "$orvex" ] || { echo "check-panels: no $orvex (build first)" >&2; exit 1; }
    [ -x "$holder" ] || { echo "check-panels: no $holder (build first)" >&2; exit 1; }
    mkdir -p "$out"
    out=$(realpath "$out")
    # A pid namespace of our own: the menu lists only the holders, and whatever a panel or the
    # shell spawns ends when this script does.
    ORVEX_PANELS_INSIDE=1 ORVEX=$orvex HOLDER=$holder exec timeout --kill-after=10 300 \
        unshare --pid --fork --mount-proc bash "$0" "$host" "$out"
fi

orvex=$ORVEX
work=$(mktemp -d /tmp/orvex-panels.XXXXXX)
mkdir -m 700 "$work/xdg"
mkdir -p "$work/home/.config" "$work/bin" "$work/config-dirs"
unset DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE
export HOME=$work/home XDG_RUNTIME_DIR=$work/xdg XDG_CONFIG_HOME=$work/home/.config \
    XDG_CACHE_HOME=$work/home/.cache XDG_DATA_HOME=$work/home/.local/share \
    DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus NO_AT_BRIDGE=1
# The holders show up under the name of their executable.
cp "$HOLDER" "$work/bin/python3"
: >"$out/report.txt"
pids=()
cleanup() {
    local i
    # A developer may look at the session a while before it goes.
    [ -n "${PANELS_HOLD_S:-}" ] && echo "holding DISPLAY=$DISPLAY for ${PANELS_HOLD_S} s" && sleep "$PANELS_HOLD_S"
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
    # The X server removes its socket and lock file on the way out; give it the time.
    for ((i = 0; i < 30; i++)); do
        [ -n "${xvfb:-}" ] && kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.1
    done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -KILL "${pids[i]}" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

say() { echo "$*" | tee -a "$out/report.txt"; }
shot() { import -window root "$out/$1.png" 2>/dev/null && say "screenshot $out/$1.png"; }
within() {  # SECONDS COMMAND...: polls every 0.2 s
    local deadline=$((SECONDS + $1))
    shift
    while ! "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.2
    done
}

holders=$work/holders.log
: >"$holders"
for job in "300 $holders train.py --model llama-3-8b --epochs 3" \
    "200 $holders -m vllm.entrypoints.openai.api_server --model mistral-7b" \
    "100 $holders finetune.py --model qwen2-7b --lora"; do
    # shellcheck disable=SC2086
    "$work/bin/python3" $job &
    pids+=($!)
done
holders_ready() { [ "$(grep -c ^ready "$holders")" -eq 3 ]; }
within 20 holders_ready || say "holders not all ready"

source "$root/tests/support/private_display.sh"
start_private_display "$work/xvfb.log" 300 || { echo "check-panels: Xvfb did not start" >&2; exit 1; }
address=unix:abstract=/tmp/orvex-panels-$$-$RANDOM
dbus-daemon --session --nofork --address="$address" >"$work/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS=$address
within 10 dbus-send --session --dest=org.freedesktop.DBus --print-reply / org.freedesktop.DBus.GetId ||
    { echo "check-panels: the session bus did not start" >&2; exit 1; }
dbus-monitor --session >"$out/bus.log" 2>&1 &
pids+=($!)

# ---- the host ------------------------------------------------------------------------------------
case $host in
lxqt-*)
    edge=${PANEL_EDGE:-bottom}
    plugin=tray
    [ "$host" = lxqt-sni ] && plugin=statusnotifier
    export XDG_CURRENT_DESKTOP=LXQt
    mkdir -p "$XDG_CONFIG_HOME/lxqt"
    # The desktop's own look, as its session sets it up.
    cp /usr/share/lxqt/lxqt.conf "$XDG_CONFIG_HOME/lxqt/lxqt.conf"
    cat >"$XDG_CONFIG_HOME/lxqt/panel.conf" <<EOF
[General]
__userfile__=true
panels=panel1

[panel1]
alignment=-1
animation-duration=0
hidable=false
lineCount=1
panelSize=32
iconSize=22
plugins=spacer, $plugin
position=${edge^}
width=100
width-percent=true

[spacer]
type=spacer
expandable=true

[$plugin]
type=$plugin
EOF
    openbox --sm-disable >"$work/wm.log" 2>&1 &
    pids+=($!)
    sleep 1
    lxqt-panel >"$work/panel.log" 2>&1 &
    pids+=($!)
    panel_pid=$!
    ;;
xfce-sni)
    edge=${PANEL_EDGE:-top}
    snap=6
    [ "$edge" = bottom ] && snap=10
    export XDG_CURRENT_DESKTOP=XFCE
    conf=$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml
    mkdir -p "$conf"
    cat >"$conf/xfce4-panel.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=$snap;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
EOF
    xfwm4 --compositor=off >"$work/wm.log" 2>&1 &
    pids+=($!)
    sleep 1
    xfce4-panel --disable-wm-check >"$work/panel.log" 2>&1 &
    pids+=($!)
    panel_pid=$!
    ;;
gnome)
    edge=top
    export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=x11
    gsettings set org.gnome.shell enabled-extensions "['ubuntu-appindicators@ubuntu.com']"
    gsettings set org.gnome.shell disable-user-extensions false
    gsettings set org.gnome.desktop.interface enable-animations false
    # The shell will not start without a system bus to ask for logind and the like: a private
    # one, which answers that none of them is there.
    system=unix:abstract=/tmp/orvex-panels-system-$$-$RANDOM
    dbus-daemon --session --nofork --address="$system" >"$work/system-bus.log" 2>&1 &
    pids+=($!)
    DBUS_SYSTEM_BUS_ADDRESS=$system gnome-shell --x11 --replace >"$work/panel.log" 2>&1 &
    pids+=($!)
    panel_pid=$!
    ;;
esac
say "host $host on $DISPLAY, panel at the $edge"

# The panel: the widest viewable window of its process that is less than a quarter of the
# screen high ("X Y W H").
panel_geometry() {
    local w best=
    for w in $(xdotool search --onlyvisible --pid "$panel_pid" 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
        [ "${HEIGHT:-1000}" -lt 200 ] && [ "${WIDTH:-0}" -ge 600 ] && best="$X $Y $WIDTH $HEIGHT"
    done
    [ -n "$best" ] && echo "$best"
}
if [ "$host" = gnome ]; then
    # The top bar is drawn on the compositor's stage, not in a window: it is the screen's top
    # strip, as high as the work area starts below it.
    panel_geometry() {
        local top
        top=$(xprop -root _NET_WORKAREA 2>/dev/null | awk -F'[=,]' '{print $3 + 0}')
        [ -n "$top" ] && [ "$top" -gt 0 ] && echo "0 0 1280 $top"
    }
fi
within 40 panel_geometry || { say "no panel appeared"; tail -n 20 "$work/panel.log"; exit 1; }
sleep 3  # the panel settles: plugins load, the tray takes its selection or watcher name
read -r px py pw ph <<<"$(panel_geometry)"
say "panel ${pw}x${ph}+${px}+${py}"
say "work area $(xprop -root _NET_WORKAREA 2>/dev/null | cut -d= -f2)"
shot 0-panel
convert "$out/0-panel.png" -crop "${pw}x${ph}+${px}+${py}" +repage "$work/panel-before.png"

# ---- orvex -------------------------------------------------------------------------------------
mkdir -p "$XDG_CONFIG_HOME/orvex"
[ -n "${ORVEX_CONF:-}" ] && printf '%s\n' "$ORVEX_CONF" >"$XDG_CONFIG_HOME/orvex/orvex.conf"
QT_QPA_PLATFORM=xcb "$orvex" >"$out/app.log" 2>&1 &
app=$!
pids+=("$app")

# The icon: what changed in the panel once the app is up ("X Y W H", screen coordinates).
icon_geometry() {
    import -window root "$work/now.png" 2>/dev/null || return 1
    convert "$work/now.png" -crop "${pw}x${ph}+${px}+${py}" +repage "$work/panel-now.png"
    local box
    box=$(convert "$work/panel-before.png" "$work/panel-now.png" -compose difference -composite \
        -threshold 8% -format '%@' info: 2>/dev/null)
    # "WxH+X+Y"; an empty difference trims to 0x0 or the whole area.
    [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || return 1
    local w=${BASH_REMATCH[1]} h=${BASH_REMATCH[2]} x=${BASH_REMATCH[3]} y=${BASH_REMATCH[4]}
    [ "$w" -ge 8 ] && [ "$w" -le 200 ] && [ "$h" -ge 8 ] && [ "$h" -le "$ph" ] || return 1
    echo "$((px + x)) $((py + y)) $w $h"
}
# The app's own XEmbed window, where the X server has it ("X Y W H").
embedded_geometry() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
        [ "${WIDTH:-0}" -le 200 ] && [ "${HEIGHT:-0}" -le 200 ] && [ "${WIDTH:-0}" -ge 8 ] &&
            echo "$X $Y $WIDTH $HEIGHT" && return 0
    done
    return 1
}
if within 40 icon_geometry; then
    sleep 1
    read -r ix iy iw ih <<<"$(icon_geometry)"
else
    say "no icon appeared on the panel"
    shot 1-no-icon
    xwininfo -root -tree >"$out/windows.txt"
    cp "$work/panel.log" "$out/panel.log"
    # A tray that shows a copy of the icon window elsewhere (or none) still keeps the window
    # on the server: the clicks go there, as a click on a visible copy would reach it.
    if ! geometry=$(embedded_geometry); then
        tail -n 5 "$out/app.log" | tee -a "$out/report.txt"
        exit 1
    fi
    read -r ix iy iw ih <<<"$geometry"
    say "the app's icon window is docked but not shown; clicking where it is"
fi
say "icon ${iw}x${ih}+${ix}+${iy}"
shot 1-icon

# Viewable windows higher than $1 px (default 60: taller than a panel) and smaller than the
# screen: "WID PID WxH+X+Y NAME (GEOMETRY)", one a line.
open_windows() {
    xwininfo -root -children 2>/dev/null | awk '/^ +0x/ {print $1}' | while read -r w; do
        local info
        info=$(xwininfo -id "$w" 2>/dev/null) || continue
        grep -q 'Map State: IsViewable' <<<"$info" || continue
        local geom name pid
        geom=$(awk '/-geometry/ {print $2}' <<<"$info")
        eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)"
        [ "${HEIGHT:-0}" -gt "${1:-60}" ] || continue
        [ "${WIDTH:-0}" -ge 1280 ] && [ "${HEIGHT:-0}" -ge 800 ] && continue
        # A window manager's frame carries no name: the client inside it does.
        local client
        client=$(xwininfo -id "$w" -tree 2>/dev/null | grep -m1 -oE '0x[0-9a-f]+ "[^"]*"')
        name=${client#* }
        pid=$(xprop -id "${client%% *}" _NET_WM_PID 2>/dev/null | awk '{print $3}')
        echo "$w ${pid:-?} ${WIDTH}x${HEIGHT}+${X}+${Y} ${name:-(no name)} ($geom)"
    done
}
# Where a window lies against the panel and the icon.
place() {  # W H X Y
    local w=$1 h=$2 x=$3 y=$4
    local side
    if [ "$edge" = top ]; then
        side="$((y - (py + ph))) px below the panel's lower edge"
    else
        side="$((py - (y + h))) px above the panel's upper edge"
    fi
    echo "$side; left edge $((x - ix)) px from the icon's; $([ $((x + w)) -le 1280 ] && [ $((y + h)) -le 800 ] && [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && echo on screen || echo OFF SCREEN)"
}
report_open() {  # [MIN_HEIGHT]
    local found=0 line
    while read -r line; do
        [ -n "$line" ] || continue
        found=1
        say "  opened: $line"
        local g=${line#* * }
        g=${g%% *}
        if [[ $g =~ ^([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+)$ ]]; then
            say "          $(place "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "${BASH_REMATCH[3]}" "${BASH_REMATCH[4]}")"
        fi
    done < <(open_windows "${1:-60}" | grep -v -F -f "$work/before-windows" 2>/dev/null)
    [ "$found" = 1 ] || say "  opened: no window"
}
bus_mark() { wc -l <"$out/bus.log"; }
bus_since() {  # LINE: what the panel asked the item over the bus since then
    tail -n +"$1" "$out/bus.log" | grep -oE 'member=(GetLayout|AboutToShow|AboutToShowGroup|Event|EventGroup|GetGroupProperties|Activate|SecondaryActivate|ContextMenu|XAyatanaSecondaryActivate|ProvideXdgActivationToken)' |
        sort | uniq -c | awk '{printf "%s%s x%d", (NR > 1 ? ", " : ""), substr($2, 8), $1} END {if (NR == 0) printf "nothing"}'
}
click() {  # STEP BUTTON LABEL
    local step=$1 button=$2 label=$3 mark
    open_windows | cut -d' ' -f1 >"$work/before-windows"
    mark=$(bus_mark)
    xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) sleep 0.3 click "$button"
    sleep 2
    say "$label click on the icon: bus: $(bus_since "$mark")"
    report_open
    shot "$step"
    xdotool key Escape
    sleep 1
    # A menu that ignores Escape (the popup a host keeps) closes on a click on the empty desktop.
    if [ -n "$(open_windows | grep -v -F -f "$work/before-windows")" ]; then
        xdotool mousemove 640 500 click 1
        sleep 1
    fi
}

# A watcher on the bus (NameOwnerChanged names it) and the app's call to it.
if grep -q 'member=RegisterStatusNotifierItem' "$out/bus.log" &&
    awk '/^signal .*member=NameOwnerChanged/ {getline; if ($0 ~ /"org.kde.StatusNotifierWatcher"/) found = 1}
         END {exit !found}' "$out/bus.log"; then
    say "the app registered a StatusNotifierItem"
else
    say "the app registered no StatusNotifierItem (an XEmbed icon)"
fi
if [ "$host" != gnome ]; then
    click 2-left 1 left
    click 3-right 3 right
else
    # GNOME opens in the Overview.
    click 2-left-overview 1 "left (Overview)"
    click 3-right-overview 3 "right (Overview)"
    xdotool key super
    sleep 2
    shot 4-desktop
    click 5-left 1 "left (desktop)"
    click 6-right 3 "right (desktop)"
    # The shell's menu is taller than the screen: does it scroll to its last rows?
    xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) sleep 0.3 click 3 sleep 1.5
    xdotool mousemove $((ix - 150)) 500 sleep 0.3 click --repeat 15 --delay 100 5
    sleep 1
    shot 6b-right-scrolled
    # And the keyboard: Up from the first row goes to the last one.
    xdotool key Down sleep 0.3 key Up sleep 1
    shot 6c-right-key-up
    xdotool key Escape
    sleep 1
fi
# Onto the icon from elsewhere, so the panel sees the pointer enter it: a tooltip?
xdotool mousemove 640 400
sleep 1
open_windows 16 | cut -d' ' -f1 >"$work/before-windows"
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2))
sleep 3
say "hover over the icon:"
report_open 16
shot 8-hover
running() { kill -0 "$app" 2>/dev/null; }
running && say "orvex still running" || say "orvex EXITED: $(tail -n 3 "$out/app.log")"
say "app log: $out/app.log"
