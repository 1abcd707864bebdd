#!/usr/bin/env python3
"""orvex-top's own cost on this machine, on a pseudo-terminal of 80x24 nobody types into:

- how long it takes from the start to the first cell of the strip on the terminal;
- its CPU time and resident size over SECONDS idle seconds at one refresh every INTERVAL;
- the bytes it writes per refresh when nothing on screen changes (a fixture tree, the same from
  one refresh to the next), which shows that only what changed is redrawn.

    bench/top_cost.py [-t SECONDS] [-i INTERVAL] [-s STARTS] [-b BUILD_DIR]
"""
import argparse
import fcntl
import os
import pathlib
import pty
import select
import signal
import statistics
import struct
import termios
import time

HERE = pathlib.Path(__file__).resolve().parent
FIXTURE = HERE.parent / "tests/fixtures/linux/ml_fleet"
STRIP_CELL = "\u2588".encode()


def start(program, args):
    pid, master = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm-256color"
        os.execv(program, [program] + args)
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    return pid, master


def read_for(master, seconds, until=None):
    """Reads what the program writes for `seconds`, or until `until` shows up; the bytes."""
    out = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
        if until and until in out:
            break
    return out


def stop(pid, master):
    os.write(master, b"q")
    read_for(master, 2)
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    os.close(master)


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mb(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-t", type=float, default=30, help="idle seconds")
    parser.add_argument("-i", type=float, default=1, help="seconds between refreshes")
    parser.add_argument("-s", type=int, default=10, help="starts timed")
    parser.add_argument("-b", default=str(HERE.parent / "build"), help="build folder")
    a = parser.parse_args()
    program = str(pathlib.Path(a.b) / "top/orvex-top")
    if not os.access(program, os.X_OK):
        raise SystemExit(f"no {program}: build the orvex-top target first")
    print("processes on the machine:", sum(1 for d in os.listdir("/proc") if d.isdigit()))

    firsts = []
    for _ in range(a.s):
        began = time.monotonic()
        pid, master = start(program, [])
        read_for(master, 5, STRIP_CELL)
        firsts.append((time.monotonic() - began) * 1000)
        stop(pid, master)
    print("first frame: median %.1f ms, max %.1f ms over %d starts"
          % (statistics.median(firsts), max(firsts), len(firsts)))

    pid, master = start(program, ["-d", str(a.i)])
    read_for(master, 5, STRIP_CELL)
    read_for(master, 1)
    before = cpu_seconds(pid)
    written = len(read_for(master, a.t))
    used = cpu_seconds(pid) - before
    refreshes = a.t / a.i
    print("CPU: %.0f ms over %.0f s (%d refreshes): %.2f ms per refresh, %.3f %% of a core"
          % (used * 1000, a.t, refreshes, used * 1000 / refreshes, used / a.t * 100))
    print("resident: %.1f MB; terminal output %.0f bytes per refresh on the live machine"
          % (rss_mb(pid), written / refreshes))
    stop(pid, master)

    pid, master = start(program, ["-d", "0.2", "--root", str(FIXTURE)])
    first = read_for(master, 5, STRIP_CELL) + read_for(master, 1)
    idle = read_for(master, 4)
    print("unchanged screen: first frame %d bytes, then %.1f bytes per refresh over %d refreshes"
          % (len(first), len(idle) / 20, 20))
    stop(pid, master)


if __name__ == "__main__":
    main()
