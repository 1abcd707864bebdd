#!/usr/bin/env bash
# Installs what Orvex needs to build and test on Debian 12 (only what is missing), and any
# further packages named as arguments.
set -euo pipefail
packages=(g++ cmake make pkg-config libicu-dev libplist-dev qt6-base-dev nlohmann-json3-dev
          libgtest-dev libgmock-dev libbenchmark-dev clang-format-14 fonts-dejavu-core
          fonts-noto-color-emoji
          xvfb trayer xdotool x11-utils dbus python3-dbus python3-gi desktop-file-utils
          libcpp-httplib-dev libssl-dev libyaml-dev libcrypt-dev openssl prometheus
          imagemagick valgrind libsystemd-dev systemd dbus-user-session
          util-linux procps man-db libncurses-dev tmux ncurses-term python3-dbusmock
          sway waybar grim qt6-wayland "$@")
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
