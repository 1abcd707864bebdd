#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks what lands there: exactly the programs, the
# badge pictures, the desktop entry (valid) and the icon in every size at that size, and that the
# installed orvex-menu runs and keeps the terminal's menu (no "Start at login"), that the
# exporter's unit runs the program of this prefix, and that every manual page renders without a
# warning and lists every option of its program's usage line.
#   install_layout.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: install_layout.sh BUILD_DIR}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

expected="bin/orvex
bin/orvex-exporter
bin/orvex-menu
bin/orvex-top
lib/systemd/system/orvex-exporter.service
share/applications/orvex.desktop
share/doc/orvex/changelog.gz
share/doc/orvex/copyright
share/icons/hicolor/128x128/apps/orvex.png
share/icons/hicolor/16x16/apps/orvex.png
share/icons/hicolor/22x22/apps/orvex.png
share/icons/hicolor/24x24/apps/orvex.png
share/icons/hicolor/256x256/apps/orvex.png
share/icons/hicolor/32x32/apps/orvex.png
share/icons/hicolor/48x48/apps/orvex.png
share/icons/hicolor/64x64/apps/orvex.png
share/icons/hicolor/scalable/apps/orvex.svg
share/man/man1/orvex-exporter.1.gz
share/man/man1/orvex-menu.1.gz
share/man/man1/orvex-top.1.gz
share/man/man1/orvex.1.gz
share/orvex/KVORNBadge.png
share/orvex/KVORNBadge@2x.png"
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
    echo "install_layout: installed files differ from the expected ones:" >&2
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    exit 1
fi
desktop-file-validate "$prefix/share/applications/orvex.desktop"

/usr/bin/python3 - "$prefix" <<'PY'
import json, os, pathlib, re, struct, subprocess, sys
prefix = pathlib.Path(sys.argv[1])
problems = []
for png in sorted(prefix.glob("share/icons/hicolor/*x*/apps/orvex.png")):
    want = int(png.parts[-3].split("x")[0])
    head = png.read_bytes()[:24]
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        problems.append("%s is not a PNG" % png)
        continue
    width, height = struct.unpack(">II", head[16:24])
    if (width, height) != (want, want):
        problems.append("%s is %dx%d" % (png, width, height))
svg = (prefix / "share/icons/hicolor/scalable/apps/orvex.svg").read_text()
if "<svg" not in svg:
    problems.append("the scalable icon is not an SVG")
# No bus, service manager or home of the machine's: the run reads the process table alone.
nowhere = str(prefix / "nowhere")
quiet = dict(os.environ, HOME=nowhere, XDG_CONFIG_HOME=nowhere, XDG_RUNTIME_DIR=nowhere,
             DBUS_SESSION_BUS_ADDRESS="unix:path=" + nowhere,
             DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + nowhere)
out = subprocess.run([str(prefix / "bin/orvex-menu"), "--json"], capture_output=True, text=True,
                     timeout=60, env=quiet)
if out.returncode != 0:
    problems.append("installed orvex-menu --json failed: " + out.stderr.strip())
else:
    titles = [item.get("title") for item in json.loads(out.stdout)["menu"]]
    if "Quit Orvex" not in titles or "Start at login" in titles:
        problems.append("installed orvex-menu's menu is not the terminal's: %s" % titles[-4:])
unit = (prefix / "lib/systemd/system/orvex-exporter.service").read_text()
starts = [line.split("=", 1)[1].split()[0] for line in unit.splitlines()
          if line.lstrip("#").strip().startswith("ExecStart=/")]
if not starts or any(start != str(prefix / "bin/orvex-exporter") for start in starts):
    problems.append("the unit's ExecStart lines run %s, not %s" % (starts, prefix / "bin/orvex-exporter"))
for program in ("orvex", "orvex-menu", "orvex-top", "orvex-exporter"):
    page = prefix / "share/man/man1" / (program + ".1.gz")
    shown = subprocess.run(["man", "--warnings", "-l", str(page)], capture_output=True, text=True,
                           env={"PATH": "/usr/bin:/bin", "MANWIDTH": "200", "LC_ALL": "C.UTF-8"},
                           timeout=60)
    if shown.returncode != 0 or shown.stderr.strip():
        problems.append("man %s: %s" % (program, shown.stderr.strip() or shown.returncode))
    usage = subprocess.run([str(prefix / "bin" / program), "--help"], capture_output=True,
                           text=True, timeout=60).stdout.splitlines()[0]
    options = shown.stdout.split("\nOPTIONS\n", 1)[-1]
    for option in sorted(set(re.findall(r"--[a-z.-]+", usage))):
        if not re.search(r"^ +" + re.escape(option) + r"\b", options, re.M):
            problems.append("man %s lists no %s" % (program, option))
if problems:
    sys.exit("install_layout: " + "; ".join(problems))
PY
echo "install_layout: $(echo "$expected" | wc -l) files where they belong"
