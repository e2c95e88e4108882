#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
set -euo pipefail
packages=(build-essential cmake pkg-config libncurses-dev libsdl2-dev googletest libgtest-dev
          libbenchmark-dev clang libclang-rt-14-dev tmux socat lrzsz python3 busybox-static
          zlib1g-dev console-data xvfb xdotool x11-apps
          libssh-dev openssh-server)
# The telnet interoperation tests also run against GNU inetutils telnetd when it is
# there; it is not installed here because it brings inetd and syslogd daemons along.
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
