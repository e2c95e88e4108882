#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
set -euo pipefail
packages=(build-essential cmake pkg-config libncurses-dev libsdl2-dev googletest libgtest-dev
          libbenchmark-dev clang libclang-rt-14-dev tmux socat lrzsz python3 busybox-static
          zlib1g-dev console-data xvfb xdotool x11-apps
          libssh-dev openssh-server python3-xmodem python3-pyte)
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

# zmodem.js (the ZMODEM of many web terminals) as a transfer peer: from npm, kept in the tree's .cache.
here=$(cd "$(dirname "$0")/.." && pwd)
node_dir="$here/.cache/node"
if command -v npm >/dev/null 2>&1 && [ ! -f "$node_dir/node_modules/zmodem.js/package.json" ]; then
  mkdir -p "$node_dir"
  npm install --silent --no-audit --no-fund --prefix "$node_dir" zmodem.js@0.1.10 >/dev/null 2>&1 \
    || echo "deps: zmodem.js could not be installed; its interoperation tests will be skipped" >&2
fi
