#!/usr/bin/env bash
# ZMODEM through the built-in modem: ATDT to a busybox telnetd on loopback
# whose session runs sz (the download starts by itself) or rz (Page Up sends
# to it). busybox refuses binary mode, and its network terminal does not
# carry CR and NUL through unchanged (CR LF from the caller becomes CR), so
# both lrzsz ends ask for control escaping (-e), which keeps every control
# character off the line. Files arrive equal and dated.
# Usage: test_zmodem_modem.sh PROGRAM   (E2E_PIECE=NAME: only that piece)
# ctest pieces: down up
set -euo pipefail

prog=${1:?usage: test_zmodem_modem.sh PROGRAM}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux sz rz python3
busybox=$(command -v busybox || true)
if [ -z "$busybox" ] || ! "$busybox" telnetd --help 2>&1 | grep -q -- '-F'; then
    echo "SKIP: busybox with telnetd is not installed"
    exit 0
fi
source "$(dirname "$0")/zmodem_lib.sh"

make_files "$work/files" big
save_configuration

# serve NAME COMMAND: a telnetd whose session runs COMMAND on a raw pty, on port $port.
serve() {
    local name=$1 tries pid
    printf '#!/bin/sh\nstty raw -echo\n%s 2>>%s\n' "$2" "$work/$name.log" >"$work/$name.session"
    chmod +x "$work/$name.session"
    # The free port may be taken by another run before telnetd binds it: then telnetd ends, try another.
    for ((tries = 0; tries < 5; tries++)); do
        port=$(e2e_free_port)
        "$busybox" telnetd -F -p "$port" -b 127.0.0.1 -f /dev/null -l "$work/$name.session" >/dev/null 2>&1 &
        pid=$!
        kill_on_exit $pid
        e2e_poll 5 eval 'e2e_listening "$port" || ! kill -0 "$pid" 2>/dev/null'
        kill -0 "$pid" 2>/dev/null && e2e_listening "$port" && return 0
    done
    fail "$name: busybox telnetd did not listen"
}

# dial PORT: the modem calls the server.
dial() {
    keys -l "ATDT 127.0.0.1:$1"
    keys Enter
    wait_text 'CONNECT' 10 || fail "the modem did not connect"
}

mkdir -p "$work/rx-down" "$work/rx-up"
if e2e_piece down; then
    serve down "cd '$work/files' && exec sz -e -b *"
    run_program "$work/rx-down" modem
    dial "$port"
    transfer_ends down 180
    same_files down "$work/files" "$work/rx-down"
fi

if e2e_piece up; then
    serve up "cd '$work/rx-up' && exec rz -b -e"
    end_session_for_new
    run_program "$work/files" modem
    dial "$port"
    sleep 1
    upload '*.*'
    transfer_ends up 180 sent
    same_files up "$work/files" "$work/rx-up"
fi

echo "PASS: ZMODEM through the modem's telnet to busybox telnetd, sz and rz"
