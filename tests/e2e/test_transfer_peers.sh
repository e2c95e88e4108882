#!/usr/bin/env bash
# XMODEM and YMODEM with remote ends other than lrzsz, each the command of an
# exec: line (tests/e2e/modem_peers.py): Debian's python3-xmodem receiver, the
# same answering an EOT as U-Boot's loadx does (two ACKs, then its prompt), a
# YMODEM receiver that asks for the next file in the same write as its ACK of
# the EOT, and a YMODEM sender whose file ends short of its announced length.
# Usage: test_transfer_peers.sh PROGRAM   (PARTS="2 4" runs only those parts)
set -euo pipefail

prog=${1:?usage: test_transfer_peers.sh PROGRAM}
source "$(dirname "$0")/lib.sh"
# What the peers said on standard error comes with a failure.
fail_peers() { [ -s "$work/peers.log" ] && tail -20 "$work/peers.log"; fail "$@"; }
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux cmp rx
py="/usr/bin/python3 '$(absolute_path "$(dirname "$0")/modem_peers.py")'"
/usr/bin/python3 -c 'import xmodem' 2>/dev/null || { echo "SKIP: python3-xmodem is not installed"; exit 0; }

mkdir -p "$work/src"
for n in 0 1 128 300 1024 2048 3000; do head -c "$n" /dev/urandom >"$work/src/s$n.bin"; done

menu_at=1

# finish WHAT SECONDS: waits for the transfer window to close; its last status
# in $last_status.
finish() {
    local i p
    last_status=
    for ((i = 0; i < $2 * 10; i++)); do
        p=$(pane)
        if grep -q 'Status/Error:' <<<"$p"; then
            last_status=$(grep -o 'Status/Error: .*' <<<"$p" | sed 's/^Status\/Error: *//; s/ *[│|║].*$//; s/ *$//')
        elif [ -n "$last_status" ]; then
            return 0
        fi
        sleep 0.1
    done
    fail "$1: the transfer window did not close (last status: $last_status)"
}

# run_with COMMAND: a program run in a directory of its own whose COM1 is the
# remote COMMAND, started once the program waits for it; it runs in got/ and
# the line stays up a while after it ends.
runs=0
run_with() {
    runs=$((runs + 1))
    dir=$work/run$runs
    mkdir -p "$dir/got"
    mkfifo "$dir/go"
    local cmd="read go <'$dir/go'; cd '$dir/got' && $1 2>>'$work/peers.log'; echo \$? >'$dir/peer.rc'; sleep 20"
    end_session_for_new
    tm new-session -d -s "$session" -x 80 -y 25 \
        sh -c 'cd "$1" && shift && env "$@"; echo "EXIT=$?"; sleep 600' sh "$dir" "PALVERO=$dir" \
        LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color PALVERO_SPEAKER=off "PALVERO_COM1=exec:$cmd" "$prog" \
        || fail_peers "tmux could not start the program"
    shell_pane_first_run S
    menu_at=1
}
part() { [[ " ${PARTS:-1 2 3 4} " == *" $1 "* ]]; }
go() { echo go >"$dir/go"; }
done_run() {
    keys M-x Enter
    expect_re 'EXIT=0' "Alt-X did not end the program"
}

# 1. A file of whole blocks ends with its last block: python3-xmodem and
#    lrzsz's rx keep every block that comes, so a block of padding alone would
#    show.
if part 1; then
    for c in "rx 1 128 128" "xrecv 1 1024 1024" "xrecv 2 2048 2048" "xrecv 1 300 384" "rx 2 1024 1024"; do
        read -r receiver protocol n want <<<"$c"
        [ "$receiver" = rx ] && run_with "rx -q -c got.bin" || run_with "$py xrecv got.bin"
        what="upload of $n bytes by protocol $protocol to $receiver"
        transfer PPage "$protocol" "..\\SRC\\S$n.BIN"
        go
        finish "$what" 60
        # rx empties its terminal's output as it exits, which may throw its last
        # ACK away: then the line's end ends the upload, and the file must be whole.
        [ "$last_status" = "Transfer Complete" ] || { [ "$receiver" = rx ] && [ "$last_status" = "Carrier Lost" ]; } ||
            fail_peers "$what: $last_status"
        got=$(stat -c %s "$dir/got/got.bin")
        [ "$got" = "$want" ] || fail_peers "$what arrived as $got bytes, not $want"
        cmp -s -n "$n" "$work/src/s$n.bin" "$dir/got/got.bin" || fail_peers "$what differs"
        done_run
    done
    echo "python3-xmodem and rx: whole blocks by XMODEM and 1k-XMODEM arrive as they are, 300 bytes padded to 384"
fi

# 2. U-Boot's second ACK after the EOT never shows; its prompt does.
if part 2; then
    run_with "$py xrecv-uboot got.bin"
    transfer PPage 1 "..\\SRC\\S300.BIN"
    go
    finish "upload to a receiver answering as U-Boot" 60
    [ "$last_status" = "Transfer Complete" ] || fail_peers "upload to a receiver answering as U-Boot: $last_status"
    wait_text "=>" 10 || fail_peers "the receiver's prompt after the transfer did not show"
    screen=$(pane)
    grep -q '♠' <<<"$screen" && fail_peers "the late ACK shows on the terminal: $(grep '♠' <<<"$screen")"
    grep -q '## Total Size = done' <<<"$screen" || fail_peers "the receiver's text after the transfer is missing"
    done_run
    echo "U-Boot's answer: the second ACK of the EOT never reached the terminal, its text after it did"
fi

# 3. A YMODEM batch to a receiver whose request for the next file comes in the
#    same write as its ACK of the EOT: every file arrives, of whole blocks
#    without a block of padding alone.
if part 3; then
    mkdir -p "$work/batch"
    for n in 0 1 1024 2048 3000; do ln "$work/src/s$n.bin" "$work/batch/s$n.bin"; done
    run_with "$py yrecv . '$work/ylog'"
    transfer PPage 3 "..\\BATCH\\S*.BIN"
    go
    finish "YMODEM upload to a receiver asking with its ACK" 120
    [ "$last_status" = "Transfer Complete" ] || fail_peers "YMODEM upload: $last_status"
    for n in 0 1 1024 2048 3000; do
        cmp -s "$work/src/s$n.bin" "$dir/got/s$n.bin" || fail_peers "YMODEM upload of $n bytes differs"
        blocks=$(( (n + 1023) / 1024 * 1024 ))
        grep -qx "s$n.bin $n $blocks" "$work/ylog" || fail_peers "YMODEM upload of $n bytes: $(grep "^s$n.bin " "$work/ylog")"
    done
    done_run
    echo "YMODEM to a receiver asking with its ACK: 5 files whole, each in its own blocks and no more"
fi

# 4. A YMODEM file that ends before its announced length is not complete.
if part 4; then
    run_with "$py ysend-short"
    transfer NPage 3
    go
    finish "YMODEM download of a file short of its length" 60
    [ "$last_status" = "File Ended Short of Its Length" ] || fail_peers "YMODEM download of a short file: $last_status"
    [ "$(stat -c %s "$dir/huge.bin")" = 1024 ] || fail_peers "the short file kept $(stat -c %s "$dir/huge.bin") bytes"
    done_run
    echo "YMODEM: a file of 1024 bytes announced as 4294967295 ends with \"File Ended Short of Its Length\""
fi

echo "PASS: transfers with other remote ends"
