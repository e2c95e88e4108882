#!/usr/bin/env bash
# Uploads through an exec: line, the receiver the line's command itself, each
# beside lrzsz's sender to the same receiver on a pty pair in the same run:
#   XMODEM and 1k-XMODEM of 1 MiB to python3-xmodem's receiver and to rx;
#   a YMODEM batch of 7 files to a receiver that asks for the next file in the
#   same write as its ACK of the EOT (tests/e2e/modem_peers.py yrecv) and to rb.
#   bench/xmodem_exec.sh [palvero]
# MIB=N sets the XMODEM file's size; RECEIVERS="rx rb" runs only the rows of
# those receivers (python, rx, yrecv, rb). The line is set to 2400 bit/s, the
# program's default, where two character times are 8.3 ms: the pause a sender
# that waited after every answer would take per block. Each figure is the
# receiver's run, from its start to its end; every received file is compared
# with the sent one (XMODEM up to its padding).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
PALVERO=$(realpath "${1:-$here/../build/palvero}")
PEERS=$(realpath "$here/../tests/e2e/modem_peers.py")
[ -x "$PALVERO" ] || { echo "no program at $PALVERO" >&2; exit 2; }
for tool in sx rx sb rb socat tmux cmp; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done
/usr/bin/python3 -c 'import xmodem' 2>/dev/null || { echo "python3-xmodem is not installed" >&2; exit 2; }
source "$here/palvero_tmux.sh"

bytes=$(( ${MIB:-1} * 1024 * 1024 ))
src=$BENCH_DIR/src
mkdir -p "$src/batch"
head -c "$bytes" /dev/urandom >"$src/data.bin"
for i in 1 2 3 4 5 6 7; do head -c $((i * 5000)) /dev/urandom >"$src/batch/f$i.bin"; done

prime_config
# No modem initialisation string: nothing but the protocol on the line.
printf '\000' | dd of="$BENCH_DIR/PALVERO.CFG" bs=1 seek=5 conv=notrunc status=none

failures=0
receiver_cmd() {   # receiver_cmd NAME DIR: the receiving command, run in DIR
    case $1 in
        python) echo "/usr/bin/python3 '$PEERS' xrecv data.bin" ;;
        rx) echo "rx -q -c data.bin" ;;
        yrecv) echo "/usr/bin/python3 '$PEERS' yrecv . '$2/../ylog'" ;;
        rb) echo "rb -q" ;;
    esac
}
# timed DIR COMMAND: a script that runs COMMAND in DIR between two time stamps.
timed() {
    printf "cd '%s' || exit 1\ndate +%%s.%%N >../t0\n%s 2>>'%s/peers.log'\ndate +%%s.%%N >../t1\n" \
        "$1" "$2" "$BENCH_DIR" >"$1/../run.sh"
    echo "sh '$1/../run.sh'"
}
span() { awk -v a="$(cat "$1/t0")" -v b="$(cat "$1/t1")" 'BEGIN { printf "%7.2f s", b - a }'; }
check() {   # check KIND DIR: the received files against the sent ones
    local f
    if [ "$1" = batch ]; then
        for f in "$src"/batch/*; do cmp -s "$f" "$2/got/$(basename "$f")" || { echo "$(basename "$f") differs"; return; }; done
    else
        [ -f "$2/got/data.bin" ] && cmp -s -n "$bytes" "$src/data.bin" "$2/got/data.bin" || { echo "file differs"; return; }
    fi
    echo ok
}
row() {   # row WHAT DIR VERDICT
    local verdict=$3
    [ "$verdict" = ok ] || failures=$((failures + 1))
    printf '  %-34s %s  %s\n' "$1" "$(span "$2")" "$verdict"
}

runs=0
new_run() {
    runs=$((runs + 1))
    run=$BENCH_DIR/run$runs
    rm -rf "$run"; mkdir -p "$run/got"
}

# The program: Page Up, protocol (1 XMODEM, 2 1k-XMODEM, 3 YMODEM), the entry.
program_upload() {   # program_upload PROTOCOL ENTRY RECEIVER WHAT KIND
    new_run
    mkfifo "$run/go"
    local cmd i
    cmd="read x <'$run/go'; $(timed "$run/got" "$(receiver_cmd "$3" "$run/got")"); sleep 30"
    palvero_pid=$(start_palvero "exec:$cmd")
    wait_for_screen "Help Menu" 10 || { echo "the program did not start" >&2; exit 1; }
    tmx send-keys -t bench PPage
    wait_for_screen "Ymodem (batch)" 5 || { echo "no protocol menu" >&2; exit 1; }
    for ((i = 1; i < $1; i++)); do tmx send-keys -t bench Down; done
    tmx send-keys -t bench Enter
    wait_for_screen "Enter Filename" 5 || { echo "no file prompt" >&2; exit 1; }
    tmx send-keys -t bench -l "$2"
    tmx send-keys -t bench Enter
    wait_for_screen "Upload" 5 || { echo "no upload window" >&2; exit 1; }
    echo go >"$run/go"
    for ((i = 0; i < 3000; i++)); do [ -s "$run/t1" ] && break; sleep 0.1; done
    [ -s "$run/t1" ] || date +%s.%N >"$run/t1"
    row "$4" "$run" "$(check "$5" "$run")"
    kill -TERM "$palvero_pid" 2>/dev/null || true
    sleep 0.3
    tmx kill-server 2>/dev/null || true
}

# lrzsz's sender on one pty of a pair, the receiver on the other.
reference() {   # reference SENDER-COMMAND RECEIVER WHAT KIND
    new_run
    local rcmd
    rcmd=$(timed "$run/got" "$(receiver_cmd "$2" "$run/got")")
    (cd "$src" && timeout 600 socat SYSTEM:"$1",pty,raw,echo=0 SYSTEM:"$rcmd",pty,raw,echo=0 2>/dev/null) || true
    [ -s "$run/t1" ] || date +%s.%N >"$run/t1"
    row "$3" "$run" "$(check "$4" "$run")"
}

echo "uploads through an exec: line at 2400 bit/s, $bytes bytes for XMODEM, 7 files for YMODEM"
wanted() { [[ " ${RECEIVERS:-python rx yrecv rb} " == *" $1 "* ]]; }
for receiver in python rx; do
    wanted "$receiver" || continue
    [ "$receiver" = python ] && name=python3-xmodem || name=rx
    echo "XMODEM (128-byte blocks) to $name:"
    program_upload 1 "$src/data.bin" "$receiver" "palvero -> $name" one
    reference "sx -q data.bin" "$receiver" "sx -> $name" one
    echo "1k-XMODEM to $name:"
    program_upload 2 "$src/data.bin" "$receiver" "palvero -> $name" one
    reference "sx -q -k data.bin" "$receiver" "sx -k -> $name" one
done
for receiver in yrecv rb; do
    wanted "$receiver" || continue
    [ "$receiver" = yrecv ] && name="a receiver asking with its ACK" || name=rb
    echo "YMODEM batch of 7 files to $name:"
    program_upload 3 "$src/batch/F*.BIN" "$receiver" "palvero -> ${receiver}" batch
    reference "cd batch && exec sb -q f1.bin f2.bin f3.bin f4.bin f5.bin f6.bin f7.bin" "$receiver" \
        "sb -> ${receiver}" batch
done
[ "$failures" = 0 ] && echo PASS || { echo "FAIL: $failures"; exit 1; }
