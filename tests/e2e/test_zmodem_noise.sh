#!/usr/bin/env bash
# ZMODEM against lrzsz through the line lab. On a 38400 bit/s line with noise
# (bit flips and lost bytes, one fault in 10^4 bytes, a 2-second burst of
# garbage, 300 ms each way) each direction either delivers the file equal or
# ends with a failure status and the program's cancel on the line (the lab
# counts the CAN runs it sent); it never hangs and never says "Transfer
# Complete" over a damaged or short file. NOISE_SEEDS="1 2 3" runs more seeds.
# On a line that lets no subpacket through, both directions must fail that way.
# A download cut off by a lost carrier keeps what arrived, and the same file
# sent again shows "RESUMED", continues at its length and ends equal.
# Usage: test_zmodem_noise.sh PROGRAM   (LINELAB: the line lab; E2E_PIECE=NAME: only that piece)
# ctest pieces: noisy hopeless resume
set -euo pipefail

prog=${1:?usage: test_zmodem_noise.sh PROGRAM}
lab=${LINELAB:?the line lab binary}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux socat sz rz pgrep
# Under ASan every byte costs several times more: the noisy runs would take minutes.
if ldd "$prog" 2>/dev/null | grep -q libasan; then
    echo "SKIP: an ASan build is too slow for the noisy line runs"
    exit 0
fi
source "$(dirname "$0")/zmodem_lib.sh"
save_configuration

mkdir -p "$work/files" "$work/rx-resume"
head -c 65536 /dev/urandom >"$work/files/noisy.bin"
head -c 65536 /dev/urandom >"$work/files/resume.bin"
touch -d "@$stamp" "$work/files"/*

# line NAME PEER OPTIONS...: the lab between a pty the program opens and PEER
# (its stderr in NAME.log); it ends a second after PEER has, unless OPTIONS
# give a longer --linger. lab_pid is the lab.
line() {
    local name=$1 peer=$2
    shift 2
    "$lab" --linger 1000 "$@" --timeout 240 --report "$work/$name.report" --stderr "$work/$name.log" \
        "pty:$work/$name.pty" "exec:$peer" 2>/dev/null &
    lab_pid=$!
    kill_on_exit $lab_pid
    wait_until "[ -e '$work/$name.pty' ]" 5 || fail "$name: the line lab made no pty"
}
# The noisy runs keep the lab up until the program's transfer has ended (see noisy).
noise=(--bps 38400 --flip 0.00005 --drop 0.00005 --burst 6:2 --latency 300 --noise-from 3000 --linger 200000)
failures='Too much line noise!|Bad CRC|Bad Packet|Timeout|Carrier Lost|Sender Aborted|Aborting Transfer|ZCAN|ZABORT|ZFIN'

value() { awk -v k="$1" '$1 == k { print $2 }' "$work/$2.report" 2>/dev/null; }

# noisy NAME FILE-SENT FILE-GOT [fails]: the transfer ended by itself; if it
# said "Transfer Complete" the file is whole and no cancel went out, else the
# file is equal (the closing exchange lost) or the program failed with a status
# and sent its cancel (ten CANs and ten backspaces; the lab counts runs of
# five). With "fails" nothing can get through, so the run must fail.
noisy() {
    local name=$1 sent=$2 got=$3 status peer_stopped=
    wait_text_gone 'Status/Error:' 200 || fail "$name: the transfer did not end"
    # The lab is still up, so a cancel the program sent after lrzsz had gone is counted too.
    # lrzsz may wait out long timeouts of its own after the program has given up; the lab
    # then stops it, since only the program must never hang.
    wait_until "[ -z \"\$(pgrep -P $lab_pid)\" ]" 20 || peer_stopped=" (stopped)"
    kill -TERM "$lab_pid" 2>/dev/null || true
    wait_until "[ -s '$work/$name.report' ]" 10 || fail "$name: the line lab did not end"
    local facts="$(value flips "$name") flips, $(value drops "$name") drops, $(value burst_bytes "$name") burst bytes, $(value seconds "$name") s;"
    facts+=" cancels sent $(value cancels_a "$name"), by lrzsz $(value cancels_b "$name"), lrzsz exit $(value exit_b "$name")$peer_stopped"
    # The window is gone from the pane; its last status may still be on its way to the log.
    wait_log "$work/screen.log" "Transfer Complete|$failures" || true
    if shown "Transfer Complete"; then
        cmp -s "$sent" "$got" || fail "$name: Transfer Complete over a damaged or short file ($facts)"
        [ "$(value cancels_a "$name")" = 0 ] || fail "$name: Transfer Complete, yet a cancel went out ($facts)"
        [ "${4:-}" != fails ] || fail "$name: complete through a line that lets nothing through ($facts)"
        echo "$name: complete and equal ($facts)"
    elif cmp -s "$sent" "$got" 2>/dev/null; then
        [ "${4:-}" != fails ] || fail "$name: equal through a line that lets nothing through ($facts)"
        echo "$name: equal, the closing exchange lost to the noise ($facts)"
    else
        status=$(grep -aoE "$failures" "$work/screen.log" | tail -n 1) ||
            fail "$name: ended without a failure status ($facts); the log ends: $(tail -c 400 "$work/screen.log" | tr -c '[:print:]' ' ')"
        [ "$(value cancels_a "$name")" -gt 0 ] || fail "$name: failed with \"$status\", but no cancel went out ($facts)"
        echo "$name: failed with \"$status\" ($facts)"
    fi
}

wait_shown() { wait_until "shown '$1'" "${2:-10}"; }

# both NAME SEED [fails] -- OPTIONS...: a download (sz sends) and an upload (rz
# receives) of the 64 KiB file, each through its own lab with OPTIONS.
both() {
    local name=$1 seed=$2 fails=
    shift 2
    [ "$1" = fails ] && { fails=fails; shift; }
    shift   # --
    end_session_for_new
    mkdir -p "$work/$name-down"
    line "$name-down" "cd '$work/files' && sleep 1; exec sz -b noisy.bin" "$@" --seed "$seed"
    run_program "$work/$name-down" "$work/$name-down.pty"
    wait_shown 'Zmodem Download' 30 || fail "$name-down: no download started"
    noisy "$name-down" "$work/files/noisy.bin" "$work/$name-down/noisy.bin" $fails

    end_session_for_new
    mkdir -p "$work/$name-up"
    line "$name-up" "cd '$work/$name-up' && exec rz -b" "$@" --seed $((seed + 1))
    run_program "$work/files" "$work/$name-up.pty"
    upload NOISY.BIN
    noisy "$name-up" "$work/files/noisy.bin" "$work/$name-up/noisy.bin" $fails
}

if e2e_piece noisy; then
    for seed in ${NOISE_SEEDS:-1}; do
        both "noisy-$seed" $((seed * 2 + 9)) -- "${noise[@]}"
    done
fi
# One fault in about 33 bytes: no subpacket gets through, so both ends give up
# and the program's cancel must be on the line. 115200 bit/s makes it quick.
e2e_piece hopeless && both hopeless 51 fails -- --bps 115200 --flip 0.02 --drop 0.01 --latency 300 --noise-from 3000 --linger 200000

if e2e_piece resume; then
    # ---- resume: 19200 bit/s, the carrier lost after 6 seconds, then the rest ----
    end_session_for_new
    line cut "sleep 2; cd '$work/files' && exec sz -b resume.bin 2>>'$work/cut.log'" --bps 19200
    run_program "$work/rx-resume" "exec:timeout --foreground 6 socat - '$work/cut.pty',raw,echo=0"
    wait_shown 'Carrier Lost' 30 || fail "cut: the lost carrier was not shown"
    wait_text_gone 'Status/Error:' 30 || fail "cut: the transfer window stayed open"
    shown 'Transfer Complete' && fail "cut: Transfer Complete for a cut-off file"
    kept=$(stat -c %s "$work/rx-resume/resume.bin" 2>/dev/null || echo 0)
    [ "$kept" -gt 0 ] && [ "$kept" -lt 65536 ] || fail "cut: $kept bytes kept, not a part of 65536"
    cmp -s -n "$kept" "$work/files/resume.bin" "$work/rx-resume/resume.bin" || fail "cut: the part kept differs"

    end_session_for_new
    line rest "cd '$work/files' && exec sz -b resume.bin 2>>'$work/rest.log'" --bps 115200
    run_program "$work/rx-resume" "$work/rest.pty"
    wait_shown 'RESUMED' 30 || fail "rest: RESUMED not shown"
    transfer_ends rest 60
    cmp -s "$work/files/resume.bin" "$work/rx-resume/resume.bin" || fail "rest: the resumed file differs"
    [ "$(stat -c %Y "$work/rx-resume/resume.bin")" = "$stamp" ] || fail "rest: the resumed file is not dated as sent"
    sent=$(awk '$1 == "b_to_a" { print $2 }' "$work/rest.report" 2>/dev/null || echo 0)
    echo "resume: $kept bytes kept, the rest sent ($sent bytes on the line)"
fi

echo "PASS: ZMODEM through a noisy line both ways, and a cut-off download resumed"
