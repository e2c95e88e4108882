#!/usr/bin/env bash
# 1k-XMODEM and YMODEM against lrzsz through the line lab on a noisy line: one
# fault in 10^4 bytes (bit flips, lost and doubled bytes), and one run with a
# 2-second burst of garbage. A 32 KiB random file goes down (sx -k, sb) and up
# (rx, rb) under a seed (NOISE_SEEDS="1 2 3" for more). Every run ends by itself within a bound; either
# the file is equal (1k-XMODEM up to its padding), or the program shows a
# failure status, never "Transfer Complete", and its cancel went out (the lab
# counts the CAN runs it sent, or lrzsz's exit shows it gave the transfer up).
# Usage: test_transfer_noise.sh PROGRAM   (LINELAB: the line lab; E2E_PIECE=NAME: only that piece)
# ctest pieces: xk-down xk-up y-down y-up burst
set -euo pipefail

prog=${1:?usage: test_transfer_noise.sh PROGRAM}
lab=${LINELAB:?the line lab binary}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux sx rx sb rb cmp
# Under ASan every byte costs several times more: the runs would take minutes.
if ldd "$prog" 2>/dev/null | grep -q libasan; then
    echo "SKIP: an ASan build is too slow for the noisy line runs"
    exit 0
fi

bytes=32768
mkdir -p "$work/files"
head -c "$bytes" /dev/urandom >"$work/files/noisy.bin"

# The configuration, saved once by a first run; then no modem initialisation
# string, so that nothing but the protocol goes on the line.
cfg=$work/cfg
mkdir -p "$cfg"
shell_pane "$cfg" PALVERO="$cfg" LANG=C.UTF-8 TERM=xterm-256color PALVERO_SPEAKER=off "PALVERO_COM1=exec:sleep 60"
shell_pane_first_run S
keys M-x Enter
expect_re 'EXIT=' "the first run did not end"
[ -s "$cfg/PALVERO.CFG" ] || fail "no configuration saved"
printf '\000' | dd of="$cfg/PALVERO.CFG" bs=1 seek=5 conv=notrunc status=none

# 115200 bit/s keeps the whole script near a minute; the faults are per byte,
# so the line rate changes how long a run takes, not how many faults it meets.
noise=(--bps 115200 --flip 0.000034 --drop 0.000033 --dup 0.000033)
# A send that gave up after ten errors keeps its last "NAK:"/"Timeout:" count as its status.
failures='NAK: +[0-9]+|Timeout: +[0-9]+|Too Many Errors. Aborting.|No Responce. Aborting.|Sender Aborted|Receiver Aborted|Carrier Lost|Timeout|Aborting Transfer|No ACK on EOT|No Pathname ACK|Refused File Name'

# start NAME DIR PEER OPTIONS...: the lab between a pty and PEER (run in DIR
# once "go" is written, so a receiver starts when the program waits for it),
# then the program on the pty in DIR, everything it shows kept in NAME.screen.
start() {
    local name=$1 dir=$2 peer=$3
    shift 3
    mkdir -p "$dir"
    mkfifo "$work/$name.go"
    "$lab" "$@" --linger 200000 --timeout 200 --report "$work/$name.report" --stderr "$work/$name.log" \
        "pty:$work/$name.pty" "exec:read x <'$work/$name.go'; cd '$dir' && $peer" 2>/dev/null &
    lab_pid=$!
    kill_on_exit $lab_pid
    wait_until "[ -e '$work/$name.pty' ]" 5 || fail "$name: the line lab made no pty"
    shell_pane "$dir" PALVERO="$cfg" LANG=C.UTF-8 TERM=xterm-256color PALVERO_SPEAKER=off \
        "PALVERO_COM1=$work/$name.pty"
    : >"$work/$name.screen"
    tm pipe-pane -t "$session" "cat >>'$work/$name.screen'"
    expect_re 'Help Menu <F1>' "$name: the program did not start"
}

# menu KEY PROTOCOL [NAME]: Page Up or Page Down, protocol 2 (1k-XMODEM) or 3
# (YMODEM) from the menu, which opens on Xmodem; NAME at the file prompt.
menu() {
    keys "$1"
    wait_text 'Ymodem (batch)' || fail "no protocol menu"
    [ "$2" = 2 ] && keys Down || keys Down Down
    keys Enter
    if [ -n "${3:-}" ]; then
        wait_text 'Enter Filename To Transfer:' || fail "no file prompt"
        keys -l "$3"
        keys Enter
    fi
}

# 1k-XMODEM keeps its padding (0x1A up to the block); lrzsz's rx may cut it.
same() {   # same PROTOCOL SENT GOT
    [ -f "$3" ] || return 1
    [ "$1" = 3 ] && { cmp -s "$2" "$3"; return; }
    local n m
    n=$(stat -c %s "$2"); m=$(stat -c %s "$3")
    [ "$m" -ge "$n" ] && [ "$m" -le $((n + 1024)) ] && cmp -s -n "$n" "$2" "$3" &&
        [ -z "$(tail -c +$((n + 1)) "$3" | tr -d '\032')" ]
}

value() { awk -v k="$1" '$1 == k { print $2 }' "$work/$2.report" 2>/dev/null; }

# verdict NAME PROTOCOL GOT: the run ended by itself; "Transfer Complete" only
# over an equal file; otherwise a failure status and a cancel.
verdict() {
    local name=$1 protocol=$2 got=$3 status
    wait_text_gone 'Status/Error:' 120 || fail "$name: the transfer did not end"
    # The lab stays up until the program's transfer has ended, so a cancel the program sends
    # after lrzsz has gone (a sender content with a batch the program never got whole) is still
    # counted. lrzsz may wait out long timeouts of its own after the program has given up; the
    # lab then stops it, since only the program must never hang.
    local peer_stopped=
    wait_until "[ -z \"\$(pgrep -P $lab_pid)\" ]" 20 || peer_stopped=1
    kill -TERM "$lab_pid" 2>/dev/null || true
    wait_until "[ -s '$work/$name.report' ]" 10 || fail "$name: the line lab did not end"
    # An upload's file is named by lrzsz: whatever it made in the directory.
    [ -d "$got" ] && got=$(ls -d "$got"/* 2>/dev/null | head -n 1 || true)
    local faults="$(value flips "$name") flips, $(value drops "$name") drops, $(value dups "$name") dups, $(value burst_bytes "$name") burst bytes"
    # The window is gone from the pane; its last status may still be on its way to the log.
    wait_log "$work/$name.screen" "Transfer Complete|$failures" || true
    if grep -aqF 'Transfer Complete' "$work/$name.screen"; then
        same "$protocol" "$work/files/noisy.bin" "$got" || fail "$name: Transfer Complete over a damaged or short file ($faults)"
        echo "$name: complete and equal ($faults)"
    elif same "$protocol" "$work/files/noisy.bin" "$got"; then
        echo "$name: equal, the closing exchange lost to the noise ($faults)"
    else
        status=$(grep -aoE "$failures" "$work/$name.screen" | tail -n 1) ||
            fail "$name: ended without a failure status ($faults); the log ends: $(tail -c 400 "$work/$name.screen" | tr -c '[:print:]' ' ')"
        [ "$(value cancels_a "$name")" -gt 0 ] || { [ -z "$peer_stopped" ] && [ "$(value exit_b "$name")" != 0 ]; } ||
            fail "$name: \"$status\", but no cancel sent and lrzsz ended content ($faults)"
        echo "$name: failed with \"$status\", cancels sent $(value cancels_a "$name"), lrzsz exit $(value exit_b "$name") ($faults)"
    fi
    end_session_for_new
}

# download NAME PROTOCOL SEED OPTIONS...: lrzsz sends, the program receives.
download() {
    local name=$1 protocol=$2 seed=$3 dir=$work/$1 sender got
    shift 3
    [ "$protocol" = 2 ] && sender="sx -k noisy.bin" || sender="sb noisy.bin"
    start "$name" "$dir" "cd '$work/files' && exec $sender" "${noise[@]}" --seed "$seed" "$@"
    if [ "$protocol" = 2 ]; then menu NPage 2 NOISY.BIN; else menu NPage 3; fi
    # The window's own field, not the menu's title "Download", which shows first.
    wait_text 'Status/Error:' || fail "$name: no download window"
    echo go >"$work/$name.go"
    # A typed name (1k-XMODEM) is created as typed, a YMODEM one as sent.
    if [ "$protocol" = 2 ]; then got=$dir/NOISY.BIN; else got=$dir/noisy.bin; fi
    verdict "$name" "$protocol" "$got"
}

# upload NAME PROTOCOL SEED OPTIONS...: the program sends, lrzsz receives.
upload() {
    local name=$1 protocol=$2 seed=$3 dir=$work/$1 receiver
    shift 3
    [ "$protocol" = 2 ] && receiver="exec rx -c noisy.bin" || receiver="exec rb"
    start "$name" "$dir" "$receiver" "${noise[@]}" --seed "$seed" "$@"
    menu PPage "$protocol" "$work/files/noisy.bin"
    wait_text 'Status/Error:' || fail "$name: no upload window"
    echo go >"$work/$name.go"
    verdict "$name" "$protocol" "$dir"
}

for seed in ${NOISE_SEEDS:-1}; do
    e2e_piece xk-down && download "xk-down-$seed" 2 "$seed"
    e2e_piece xk-up && upload "xk-up-$seed" 2 "$((seed + 10))"
    e2e_piece y-down && download "y-down-$seed" 3 "$((seed + 20))"
    e2e_piece y-up && upload "y-up-$seed" 3 "$((seed + 30))"
done
# The burst swamps both directions for 2 seconds in the middle of the file.
if e2e_piece burst; then
    download "y-down-burst" 3 41 --burst 2:2
    upload "xk-up-burst" 2 42 --burst 2:2
fi

echo "PASS: 1k-XMODEM and YMODEM through a noisy line both ways end equal or with a failure status"
