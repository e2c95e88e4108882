#!/usr/bin/env bash
# Installs the Debian packages a command needs, when missing:
#   tools/deps.sh run    building and running the program (run.sh)
#   tools/deps.sh test   and the tests' world: GoogleTest, Google Benchmark, the test peers,
#                        an X server, sshd, the zmodem.js peer in the tree's .cache (test.sh)
#   tools/deps.sh ci     and clang with its sanitizer and fuzzer runtime (.ci/run)
# Runs without a terminal (CI gives it no standard input).
set -euo pipefail
level=${1:-run}
here=$(cd "$(dirname "$0")/.." && pwd)

run_packages=(build-essential cmake pkg-config libncurses-dev libsdl2-dev zlib1g-dev libssh-dev
              console-data)   # console-data: the window's VGA font
# openssh-server is here for its sshd binary, which the SSH suite starts on loopback itself.
test_packages=(googletest libgtest-dev libbenchmark-dev tmux socat lrzsz python3 python3-xmodem
               python3-pyte busybox-static xvfb xdotool x11-apps openssh-server
               vim-tiny)   # vim-tiny: vi for the keys test
# The telnet interoperation tests also run against GNU inetutils telnetd when it is
# there; it is not installed here because it brings inetd and syslogd daemons along.

case $level in
    run) packages=("${run_packages[@]}") ;;
    test | ci) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
    *) echo "usage: tools/deps.sh run|test|ci" >&2; exit 2 ;;
esac
# npm for zmodem.js: any npm on PATH will do (a Node.js from elsewhere brings its own).
[ "$level" != run ] && ! command -v npm >/dev/null 2>&1 && packages+=(npm)
[ "$level" = ci ] && packages+=(clang)

updated=no
install_missing() {
    local missing=() p sudo=""
    for p; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    if [ "$updated" = no ]; then
        $sudo apt-get update -q
        updated=yes
    fi
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" </dev/null
}
install_missing "${packages[@]}"

if [ "$level" = ci ]; then
    # The fuzzers and sanitizers link clang's own runtime, of the clang that is installed.
    clang_major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
    [ -n "$clang_major" ] || { echo "deps: cannot tell clang's version" >&2; exit 1; }
    install_missing "libclang-rt-$clang_major-dev"
fi

if [ "$level" != run ]; then
    # zmodem.js (the ZMODEM of many web terminals) as a transfer peer: from npm, kept in the tree's .cache.
    node_dir="$here/.cache/node"
    if [ ! -f "$node_dir/node_modules/zmodem.js/package.json" ]; then
        mkdir -p "$node_dir"
        npm install --silent --no-audit --no-fund --prefix "$node_dir" zmodem.js@0.1.10 >/dev/null 2>&1 </dev/null \
            || echo "deps: zmodem.js could not be installed; its interoperation tests will be skipped" >&2
    fi
fi
