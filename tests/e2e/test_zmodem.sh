#!/usr/bin/env bash
# ZMODEM against lrzsz, the real program in tmux: `sz` on the line starts a
# download with no key pressed, and Page Up sends to `rz`. Through an exec:
# line and through a socat pty pair; batches with an empty file, sizes around
# the subpacket and the transfer buffer, random and escape-heavy files
# (32 MiB, 1 MiB under ASan); CRC-32, CRC-16 (sz -o), a window (sz -w), and
# a receiver that asks for control escaping (rz -e). Every file arrives equal
# and dated as sent.
# Usage: test_zmodem.sh PROGRAM
set -euo pipefail

prog=${1:?usage: test_zmodem.sh PROGRAM}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux socat sz rz
source "$(dirname "$0")/zmodem_lib.sh"
peer=$(absolute_path "$(dirname "$0")/../../tools/line_peer.sh")

make_files "$work/small"
make_files "$work/big" big
save_configuration

# download NAME DIR SZ-OPTIONS: sz on an exec: line sends every file of DIR.
download() {
    local name=$1 from=$2 rx=$work/rx-$1
    shift 2
    mkdir -p "$rx"
    run_program "$rx" "exec:sleep 1; cd '$from' && $peer '$work/$name.log' sz -b $* *"
    transfer_ends "$name" 120
    same_files "$name" "$from" "$rx"
}

# upload NAME DIR RZ-OPTIONS: Page Up sends every file of DIR to rz on an exec: line.
upload_to_rz() {
    local name=$1 from=$2 rx=$work/rx-$1
    shift 2
    mkdir -p "$rx"
    run_program "$from" "exec:cd '$rx' && $peer '$work/$name.log' rz -b $*"
    upload '*.*'
    transfer_ends "$name" 120 sent
    same_files "$name" "$from" "$rx"
}

download exec-crc32 "$work/big"
download exec-crc16 "$work/small" -o
download exec-window "$work/big" -w 4096
upload_to_rz exec-upload "$work/big"
upload_to_rz exec-upload-escaped "$work/small" -e

# ---- a socat pty pair: the program on a serial device, lrzsz on the other end ----
socat pty,raw,echo=0,link="$work/com" pty,raw,echo=0,link="$work/remote" 2>/dev/null &
kill_on_exit $!
wait_until '[ -e "$work/com" ] && [ -e "$work/remote" ]' 5 || fail "socat made no pty pair"

mkdir -p "$work/rx-pair" "$work/rx-pair-up"
run_program "$work/rx-pair" "$work/com"
(cd "$work/big" && exec sz -b ./* <"$work/remote" >"$work/remote" 2>>"$work/pair-download.log") &
kill_on_exit $!
transfer_ends pair-download 120
same_files pair-download "$work/big" "$work/rx-pair"

end_session_for_new
# The download can leave the program's closing ZFINs on the line (repeated when
# sz's "OO" is lost as it exits). At a real far end the shell reads them; here
# nothing would but the next rz, which takes a ZFIN for the end of its session.
timeout 1 cat "$work/remote" >/dev/null || true
run_program "$work/big" "$work/com"
(cd "$work/rx-pair-up" && exec rz -b <"$work/remote" >"$work/remote" 2>>"$work/pair-upload.log") &
kill_on_exit $!
upload '*.*'
transfer_ends pair-upload 120 sent
same_files pair-upload "$work/big" "$work/rx-pair-up"

echo "PASS: ZMODEM with lrzsz both ways, exec: line and pty pair, CRC-32, CRC-16, window, escaping"
