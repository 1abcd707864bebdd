#!/usr/bin/env bash
# Builds the Debian package and tries it in a clean Debian 12 root made for the purpose (never the
# build machine itself): lints it, installs it with apt, runs orvex-menu --json, starts orvex
# against an XEmbed tray host and against a StatusNotifierItem watcher, removes it again and
# checks that no file of it is left; then installs it again, enables the exporter's unit, boots
# the root as a container and scrapes the exporter there. Needs root and Debian's mirror (ORVEX_DEBIAN_MIRROR, default deb.debian.org).
# mmdebstrap builds the root and mounts /proc, /sys and /dev only while the hook below runs, and
# unmounts them however the hook ends; the root is deleted on every way out of this script.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

# The hook: runs as root on the build machine with the new root as its argument.
if [ "${1:-}" = --hook ]; then
    root=$2 deb=$3 work=$4
    in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }
    # Every path but the ones apt, dpkg and logs change on any install.
    listing() {
        chroot "$root" find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp \
            -o -path /run -o -path /var/cache -o -path /var/log -o -path /var/lib/apt \
            -o -path /var/lib/dpkg \) -prune -o -print | LC_ALL=C sort
    }
    cp "$deb" "$root/tmp/orvex.deb"
    listing >"$work/before.txt"
    echo "package-test: installing $(basename "$deb") with apt"
    in_root apt-get install -y -qq --no-install-recommends /tmp/orvex.deb >"$work/apt-install.log"

    # A quiet machine may hold no process over the menu's 50 MB floor: a holder of its own makes
    # sure the installed program lists at least one (the root's /proc shows this machine's).
    /usr/bin/python3 -c 'import sys, time; held = bytearray(b"\x01") * (120 << 20); print("ready", flush=True); time.sleep(120)' \
        >"$work/holder.log" 2>&1 &
    holder=$!
    for _ in $(seq 100); do grep -q ready "$work/holder.log" 2>/dev/null && break; sleep 0.1; done
    in_root orvex-menu --json >"$work/menu.json"
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
    /usr/bin/python3 - "$work/menu.json" <<'PY'
import json, sys
model = json.load(open(sys.argv[1]))
missing = [k for k in ("statusItem", "strip", "processes", "agents", "menu") if k not in model]
titles = [item.get("title") for item in model.get("menu", [])]
if missing or "Quit Orvex" not in titles or not model["processes"]:
    sys.exit("package-test: orvex-menu --json from the package is incomplete: missing %s, %d "
             "processes, Quit Orvex %s" % (missing, len(model.get("processes", [])),
                                           "there" if "Quit Orvex" in titles else "absent"))
PY
    echo "package-test: orvex-menu --json from the package gives the whole model"
    in_root orvex-top --version | grep -q '^orvex-top ' ||
        { echo "package-test: the installed orvex-top does not run" >&2; exit 1; }

    # The program as installed, run inside the root with the session's DISPLAY and bus address;
    # the X server and the bus run outside on abstract sockets, which a chroot shares. Its home
    # is a scratch folder in the root, not the session's folders outside it: what the tray keeps
    # for its user (its history of kills) is the user's, not the package's, so it stays out of the
    # listings below.
    mkdir -p -m 700 "$root/tmp/orvex-home"
    for mode in xembed sni; do
        bash "$repo/tests/desktop/tray_session.sh" "$mode" chroot "$root" env -u XDG_CONFIG_HOME \
            -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CONFIG_DIRS \
            HOME=/tmp/orvex-home /usr/bin/orvex
    done

    in_root dpkg -L orvex >"$work/dpkg-L.txt"
    for want in /usr/bin/orvex /usr/bin/orvex-menu /usr/bin/orvex-top /usr/share/man/man1/orvex-top.1.gz \
        /usr/share/applications/orvex.desktop \
        /usr/share/icons/hicolor/scalable/apps/orvex.svg /usr/share/icons/hicolor/48x48/apps/orvex.png \
        /usr/share/orvex/KVORNBadge.png; do
        grep -qx "$want" "$work/dpkg-L.txt" || { echo "package-test: dpkg -L lacks $want" >&2; exit 1; }
    done
    echo "package-test: dpkg -L orvex lists $(wc -l <"$work/dpkg-L.txt") paths"

    in_root apt-get purge -y -qq --autoremove orvex >"$work/apt-remove.log"
    listing >"$work/after.txt"
    left=$(while read -r path; do [ -e "$root$path" ] && [ ! -d "$root$path" ] && echo "$path"; done \
        <"$work/dpkg-L.txt" || true)
    added=$(LC_ALL=C comm -13 "$work/before.txt" "$work/after.txt")
    if [ -n "$left$added" ]; then
        echo "package-test: files left after removal:" >&2
        printf '%s\n' $left $added >&2
        exit 1
    fi
    echo "package-test: removed; no file is left (listing before and after are the same)"

    # Installed again for the boot below, the exporter's unit enabled as a user would, beside a
    # check of our own that scrapes it once the system is up, writes what it saw and powers off.
    in_root apt-get install -y -qq --no-install-recommends /tmp/orvex.deb >>"$work/apt-install.log"
    in_root systemctl enable orvex-exporter.service >"$work/enable.log" 2>&1
    cat >"$root/etc/systemd/system/orvex-package-check.service" <<'UNIT'
[Unit]
Description=Scrapes the packaged exporter once and powers off
After=orvex-exporter.service

[Service]
Type=oneshot
ExecStart=/bin/bash /root/orvex-package-check.sh
StandardOutput=journal+console

[Install]
WantedBy=multi-user.target
UNIT
    cat >"$root/root/orvex-package-check.sh" <<'CHECK'
# Up to 30 s for the exporter's first answer; each try in a subshell of its own, so that a
# refused connection only fails that try.
for _ in $(seq 150); do
    if (exec 3<>/dev/tcp/127.0.0.1/9847 &&
        printf 'GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3 && cat <&3) \
        >/root/scrape.txt 2>/dev/null; then
        break
    fi
    sleep 0.2
done
{
    systemctl show orvex-exporter.service -p ActiveState -p SubState -p NRestarts \
        -p ExecMainStatus -p ExecStart
    echo "UnitFileState=$(systemctl is-enabled orvex-exporter.service)"
} >/root/unit.txt
systemctl --no-block poweroff
CHECK
    in_root systemctl enable orvex-package-check.service >>"$work/enable.log" 2>&1
    exit 0
fi

start=$(date +%s)
[ "$(id -u)" -eq 0 ] || { echo "package-test: needs root (chroot and mounts)" >&2; exit 1; }
bash scripts/setup.sh dpkg-dev mmdebstrap lintian systemd-container
build=${BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || bash scripts/build.sh
cmake --build "$build" -j"$(nproc)" --target orvex orvex-menu orvex-top orvex-exporter \
    orvex_man_pages orvex_changelog
rm -f "$build"/orvex_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$repo/$build"/orvex_*.deb)
echo "package-test: $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"

# lintian's whole report, information tags included; an error or a warning fails the test. It
# warns that it runs as root, which says nothing about the package.
echo "package-test: lintian $(basename "$deb"):"
lintian --fail-on error,warning --display-info "$deb" 2> \
    >(grep -v 'running with root privileges' >&2) | sed 's/^/  /'
echo "package-test: lintian finds no error and no warning"

work=$(mktemp -d /tmp/orvex-package-test.XXXXXX)
# Should mmdebstrap itself be killed before it unmounts, nothing is deleted through a mount.
cleanup() {
    awk -v w="$work/" 'index($2, w) == 1 {print $2}' /proc/mounts | sort -r |
        while read -r mount; do umount -l "$mount" || true; done
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
mirror=${ORVEX_DEBIAN_MIRROR:-http://deb.debian.org/debian}
# The root is a directory inside $work, so it goes with it.
# systemd in the root, as on every Debian 12 machine, so that it can boot below.
mmdebstrap --quiet --mode=root --variant=apt --include=systemd bookworm "$work/root" "$mirror" \
    --customize-hook="bash '$repo/scripts/package-test.sh' --hook \"\$1\" '$deb' '$work'"

# The root booted as a container with only a loopback network of its own: the enabled exporter
# starts at boot and the check unit scrapes it and powers off. Its own pid 1 and control group,
# left with the container; bounded in time.
echo "package-test: booting the root with the unit enabled"
# The container runs in a control group of its own below this script's (in every hierarchy the
# process is in by systemd's name), which nspawn divides into the container's and its own; the
# whole subtree goes afterwards. nspawn's lock and propagation folders under /run/systemd/nspawn
# go too when this made them.
groups=()
while IFS=: read -r _ controllers path; do
    case $controllers in
        name=systemd) mount=/sys/fs/cgroup/systemd ;;
        "") mount=/sys/fs/cgroup; [ -d /sys/fs/cgroup/unified ] && mount=/sys/fs/cgroup/unified ;;
        *) continue ;;
    esac
    [ -e "$mount$path/cgroup.procs" ] && groups+=("$mount${path%/}/orvex-package-test.$$")
done </proc/self/cgroup
made_run=""
[ -e /run/systemd/nspawn ] || made_run=1
uncontain() {
    local group
    for group in "${groups[@]}"; do
        [ -d "$group" ] && find "$group" -depth -type d -exec rmdir {} + 2>/dev/null
    done
    [ -z "$made_run" ] || rm -rf /run/systemd/nspawn
}
trap 'uncontain; cleanup' EXIT
status=0
ROOT=$work/root bash -c 'for group in "$@"; do mkdir "$group" && echo $$ >"$group/cgroup.procs" || exit 1; done
    exec timeout --kill-after=10 120 systemd-nspawn --quiet --directory="$ROOT" --boot \
        --private-network --register=no --keep-unit --console=pipe' container "${groups[@]}" \
    </dev/null >"$work/boot.log" 2>&1 || status=$?
unit=$(cat "$work/root/root/unit.txt" 2>/dev/null || true)
scrape=$(cat "$work/root/root/scrape.txt" 2>/dev/null || true)
want_exec="path=/usr/bin/orvex-exporter"
if [ "$status" -ne 0 ] || ! grep -qx 'ActiveState=active' <<<"$unit" ||
    ! grep -qx 'NRestarts=0' <<<"$unit" || ! grep -qx 'UnitFileState=enabled' <<<"$unit" ||
    ! grep -q "$want_exec" <<<"$unit" || ! head -1 <<<"$scrape" | grep -q ' 200 ' ||
    ! grep -q '^orvex_memory_total_bytes [0-9]' <<<"$scrape" ||
    ! grep -q '^orvex_exporter_build_info{version="' <<<"$scrape"; then
    echo "package-test: the enabled exporter did not serve its metrics in the booted root" \
        "(nspawn status $status)" >&2
    echo "--- the unit:" >&2; echo "$unit" >&2
    echo "--- the scrape:" >&2; head -20 <<<"$scrape" >&2
    echo "--- the boot:" >&2; tail -40 "$work/boot.log" >&2
    exit 1
fi
echo "package-test: booted; orvex-exporter.service enabled and active, no restart, ExecStart" \
    "$want_exec; /metrics answers with $(grep -c '^orvex_' <<<"$scrape") orvex series"
echo "package-test: done in $(($(date +%s) - start)) s"
