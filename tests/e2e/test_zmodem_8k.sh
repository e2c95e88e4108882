#!/usr/bin/env bash
# ZMODEM-8k downloads from lrzsz, the real program in tmux on an exec: line:
# `sz -8` starts at 1 KiB subpackets and grows them to 8 KiB, `sz --start-8k`
# sends 8 KiB from the first; both must arrive without falling back to small
# subpackets, every file equal and dated as sent.
# Usage: test_zmodem_8k.sh PROGRAM
set -euo pipefail

prog=${1:?usage: test_zmodem_8k.sh PROGRAM}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux socat sz
source "$(dirname "$0")/zmodem_lib.sh"

# make_8k_files DIR: sizes around 8 KiB and the transfer buffer, and the big pair.
make_8k_files() {
    local n
    make_files "$1" big
    for n in 8191 8192 8193 16384 65536; do head -c "$n" /dev/urandom >"$1/g$n.bin"; done
    touch -d "@$stamp" "$1"/*
}
make_8k_files "$work/files"
save_configuration

files=$(ls "$work/files" | wc -l)
for opt in -8 --start-8k; do
    name=sz${opt//-/_}
    rx=$work/rx-$name
    mkdir -p "$rx"
    # socat between the line and sz keeps what the program sends (-r) for the count below.
    run_program "$rx" "exec:sleep 1; cd '$work/files' && socat -r '$work/$name.up' STDIO 'SYSTEM:sz -b $opt * 2>>$work/$name.log,pty,raw,echo=0'"
    transfer_ends "$name" 120
    same_files "$name" "$work/files" "$rx" upper
    # One ZRPOS a file, at its start: a subpacket refused in mid-file would be
    # asked for again (and sz would go back to small ones).
    asked=$(LC_ALL=C grep -ao $'\\*\\*\x18B09' "$work/$name.up" | wc -l)
    echo "$name: $asked ZRPOS for $files files"; [ "$asked" = "$files" ] || fail "$name: $asked ZRPOS headers for $files files"
    end_session_for_new
done

echo "PASS: sz -8 and sz --start-8k downloads arrive equal"
