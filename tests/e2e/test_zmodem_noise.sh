#!/usr/bin/env bash
# ZMODEM against lrzsz through the line lab. On a 38400 bit/s line with noise
# (bit flips and lost bytes, one fault in 10^4 bytes, a 2-second burst of
# garbage, 300 ms each way) each direction either delivers the file equal or ends with a failure
# status; it never hangs and never says "Transfer Complete" over a damaged or
# short file. A download cut off by a lost carrier keeps what arrived, and the
# same file sent again shows "RESUMED", continues at its length and ends equal.
# Usage: test_zmodem_noise.sh PROGRAM   (LINELAB: the line lab)
set -euo pipefail

prog=${1:?usage: test_zmodem_noise.sh PROGRAM}
lab=${LINELAB:?the line lab binary}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux socat sz rz
source "$(dirname "$0")/zmodem_lib.sh"
save_configuration

mkdir -p "$work/files" "$work/rx-down" "$work/rx-up" "$work/rx-resume"
head -c 65536 /dev/urandom >"$work/files/noisy.bin"
head -c 65536 /dev/urandom >"$work/files/resume.bin"
touch -d "@$stamp" "$work/files"/*

# line NAME PEER OPTIONS...: the lab between a pty the program opens and PEER.
line() {
    local name=$1 peer=$2
    shift 2
    "$lab" "$@" --linger 1000 --timeout 240 --report "$work/$name.report" \
        "pty:$work/$name.pty" "exec:$peer" 2>/dev/null &
    kill_on_exit $!
    wait_until "[ -e '$work/$name.pty' ]" 5 || fail "$name: the line lab made no pty"
}
noise=(--bps 38400 --flip 0.00005 --drop 0.00005 --burst 6:2 --latency 300 --noise-from 3000)
failures='Too much line noise!|Bad CRC|Bad Packet|Timeout|Carrier Lost|Sender Aborted|ZCAN|ZABORT|ZFIN'

# noisy NAME FILE-SENT FILE-GOT: the transfer ended by itself; if it said
# "Transfer Complete" the file is whole, else it failed with a status.
noisy() {
    local name=$1 sent=$2 got=$3
    wait_text_gone 'Status/Error:' 200 || fail "$name: the transfer did not end"
    if shown "Transfer Complete"; then
        cmp -s "$sent" "$got" || fail "$name: Transfer Complete over a damaged or short file"
        echo "$name: complete and equal ($(awk '{printf "%s=%s ", $1, $2}' "$work/$name.report"))"
    elif cmp -s "$sent" "$got" 2>/dev/null; then
        echo "$name: equal, the closing exchange lost to the noise"
    else
        status=$(grep -aoE "$failures" "$work/screen.log" | tail -n 1) || fail "$name: ended without a failure status"
        echo "$name: failed with \"$status\", as it may on this line"
    fi
}

wait_shown() { wait_until "shown '$1'" "${2:-10}"; }

line down "cd '$work/files' && sleep 1; exec sz -b noisy.bin 2>>'$work/down.log'" "${noise[@]}" --seed 11
run_program "$work/rx-down" "$work/down.pty"
wait_shown 'Zmodem Download' 30 || fail "down: no download started"
noisy down "$work/files/noisy.bin" "$work/rx-down/NOISY.BIN"

end_session_for_new
line up "cd '$work/rx-up' && exec rz -b 2>>'$work/up.log'" "${noise[@]}" --seed 12
run_program "$work/files" "$work/up.pty"
upload NOISY.BIN
noisy up "$work/files/noisy.bin" "$work/rx-up/noisy.bin"

# ---- resume: 19200 bit/s, the carrier lost after 6 seconds, then the rest ----
end_session_for_new
line cut "sleep 2; cd '$work/files' && exec sz -b resume.bin 2>>'$work/cut.log'" --bps 19200
run_program "$work/rx-resume" "exec:timeout --foreground 6 socat - '$work/cut.pty',raw,echo=0"
wait_shown 'Carrier Lost' 30 || fail "cut: the lost carrier was not shown"
wait_text_gone 'Status/Error:' 30 || fail "cut: the transfer window stayed open"
shown 'Transfer Complete' && fail "cut: Transfer Complete for a cut-off file"
kept=$(stat -c %s "$work/rx-resume/RESUME.BIN" 2>/dev/null || echo 0)
[ "$kept" -gt 0 ] && [ "$kept" -lt 65536 ] || fail "cut: $kept bytes kept, not a part of 65536"
cmp -s -n "$kept" "$work/files/resume.bin" "$work/rx-resume/RESUME.BIN" || fail "cut: the part kept differs"

end_session_for_new
line rest "cd '$work/files' && exec sz -b resume.bin 2>>'$work/rest.log'" --bps 115200
run_program "$work/rx-resume" "$work/rest.pty"
wait_shown 'RESUMED' 30 || fail "rest: RESUMED not shown"
transfer_ends rest 60
cmp -s "$work/files/resume.bin" "$work/rx-resume/RESUME.BIN" || fail "rest: the resumed file differs"
[ "$(stat -c %Y "$work/rx-resume/RESUME.BIN")" = "$stamp" ] || fail "rest: the resumed file is not dated as sent"
sent=$(awk '$1 == "b_to_a" { print $2 }' "$work/rest.report" 2>/dev/null || echo 0)
echo "resume: $kept bytes kept, the rest sent ($sent bytes on the line)"

echo "PASS: ZMODEM through a noisy line both ways, and a cut-off download resumed"
