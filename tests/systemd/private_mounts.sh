#!/usr/bin/env bash
# Runs a command where a private systemd user manager can start: in a mount namespace of its own
# with an empty /run in which /run/systemd/system exists (what the manager looks for), without the
# machine's settings for user managers, and, on a machine with the older control group layout,
# with only systemd's own hierarchies mounted, so the manager cannot move anything between the
# machine's resource groups. The machine's /run, its settings and its groups are left as they are.
#   tests/systemd/private_mounts.sh COMMAND [ARG...]
set -euo pipefail
fail() {
    echo "private_mounts.sh: $*; the service manager tests cannot run here" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root (a mount namespace and control groups of its own)"
command -v unshare >/dev/null || fail "no unshare (util-linux)"
[ -x /lib/systemd/systemd ] || fail "no /lib/systemd/systemd (the systemd package)"
[ -x /usr/bin/dbus-daemon ] || fail "no /usr/bin/dbus-daemon (the dbus package)"

exec unshare --mount --propagation private bash -c '
set -euo pipefail
mount -t tmpfs -o mode=755 tmpfs /run
mkdir -p /run/systemd/system
# The machine'"'"'s settings for user managers (timeouts, environment, limits) stay out too: the
# private managers run on systemd'"'"'s own defaults.
if [ -f /etc/systemd/user.conf ]; then mount --bind /dev/null /etc/systemd/user.conf; fi
for dir in /etc/systemd/user.conf.d /usr/local/lib/systemd/user.conf.d \
    /usr/lib/systemd/user.conf.d; do
    if [ -d "$dir" ]; then mount -t tmpfs -o mode=755 tmpfs "$dir"; fi
done
if [ "$(stat -f -c %T /sys/fs/cgroup)" = tmpfs ]; then
    unified=0
    [ -d /sys/fs/cgroup/unified ] && unified=1
    mount -t tmpfs -o mode=755 tmpfs /sys/fs/cgroup
    mkdir /sys/fs/cgroup/systemd
    mount -t cgroup -o none,name=systemd cgroup /sys/fs/cgroup/systemd
    if [ $unified = 1 ]; then
        mkdir /sys/fs/cgroup/unified
        mount -t cgroup2 cgroup2 /sys/fs/cgroup/unified
    fi
else
    # The unified layout: a mount of its own, writable even where the machine mounted it
    # read-only (a container).
    mount -t cgroup2 cgroup2 /sys/fs/cgroup 2>/dev/null || true
fi
exec "$@"
' private_mounts "$@"
