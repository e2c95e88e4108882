#!/usr/bin/env bash
# XMODEM-family transfers between the program and lrzsz through the line lab,
# each figure beside lrzsz sending to lrzsz on the same kind of line in the
# same run.
#   bench/xmodem_line.sh [palvero] [linelab] paced [LATENCY_MS...]
#   bench/xmodem_line.sh [palvero] [linelab] fast  [MiB]
# paced: 19200 bit/s, a 200 KiB random file, latencies 0 and 50 ms each way by
#   default; efficiency = file bytes / (1920 bytes/s x seconds).
# fast: no pacing, 32 MiB by default; MB/s (10^6 bytes a second).
# BYTES=N sets the file's size in either mode. REPS=N runs every row N times
# and ends with the median of each.
# Both: 1k-XMODEM and YMODEM, the program sending (Page Up) and receiving (Page
# Down), and lrzsz's sx -k | rx and sb -k | rb as the reference; the program's
# peak resident memory (VmHWM) at the end of its transfers, which must stay
# under 16 MiB. Every received file is compared with the sent one.
# Timing: every row, the program's and the reference alike, is the span over
# which the line lab carried the transfer: from the first byte either end sent
# (the receiver's first C or NAK) to the last byte the lab delivered (the final
# ACK), as the lab reports it. Starting the ends, the keys typed in tmux, and
# the wait of an lrzsz sender that missed the last ACK all stay outside it.
# Beside each row, each end's mean time to answer: the sender's from the
# receiver's ACK reaching it to its next block leaving, the receiver's from a
# block's last byte reaching it to its ACK (the lab's reply_ms), and how often
# the sender answered.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
PALVERO=$(realpath "${1:-$here/../build/palvero}")
LAB=$(realpath "${2:-$here/../build/linelab}")
mode=${3:-paced}
shift 3 2>/dev/null || shift $#
[ -x "$PALVERO" ] || { echo "no program at $PALVERO" >&2; exit 2; }
[ -x "$LAB" ] || { echo "no line lab at $LAB" >&2; exit 2; }
for tool in sx rx sb rb tmux cmp; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done
source "$here/palvero_tmux.sh"

case $mode in
    paced) latencies=("${@:-0 50}"); latencies=(${latencies[*]}); bytes=$((200 * 1024)); pace=(--bps 19200) ;;
    fast) latencies=(0); bytes=$(( ${1:-32} * 1024 * 1024 )); pace=() ;;
    *) echo "mode is paced or fast" >&2; exit 2 ;;
esac
bytes=${BYTES:-$bytes}
reps=${REPS:-1}

src=$BENCH_DIR/src
mkdir -p "$src"
head -c "$bytes" /dev/urandom >"$src/data.bin"

prime_config
# 19200 bit/s, and no modem initialisation string: nothing but the protocol on the line.
printf '\005' | dd of="$BENCH_DIR/PALVERO.CFG" bs=1 seek=1 conv=notrunc status=none
printf '\000' | dd of="$BENCH_DIR/PALVERO.CFG" bs=1 seek=5 conv=notrunc status=none

failures=0
peak_kib=0

# lab LATENCY END_A END_B: the line lab in the background, its pid in lab_pid.
lab() {
    local latency=$1
    shift
    rm -f "$BENCH_DIR/com"
    "$LAB" "${pace[@]}" --latency "$latency" --linger 300 --timeout 900 \
        --report "$BENCH_DIR/lab.report" "$@" &
    lab_pid=$!
}
wait_lab() {
    wait "$lab_pid" || echo "  (the line lab ended with $?)"
}

# wrapped NAME COMMAND: an exec: end that waits for "go" when NAME is a receiver
# (rx, rb), so the program is at its upload window before the receiver asks.
wrapped() {
    local name=$1 cmd=$2 gate=
    case $name in rx|rb) gate="read x <'$BENCH_DIR/go';" ;; esac
    printf "exec:%s %s" "$gate" "$cmd"
}

# The program on the lab's pty end, at its terminal screen.
program_on_lab() {
    local i
    for ((i = 0; i < 200; i++)); do [ -e "$BENCH_DIR/com" ] && break; sleep 0.01; done
    palvero_pid=$(start_palvero "$BENCH_DIR/com")
    wait_for_screen "Help Menu" 10 || { echo "the program did not start" >&2; exit 1; }
}

# menu PROTOCOL KEY: Page Up or Page Down, then protocol 2 (1k-XMODEM) or 3
# (YMODEM) in the menu, which opens on Xmodem in a fresh run.
menu() {
    tmx send-keys -t bench "$2"
    wait_for_screen "Ymodem (batch)" 5 || { echo "no protocol menu" >&2; exit 1; }
    local i
    for ((i = 1; i < $1; i++)); do tmx send-keys -t bench Down; done
}

peak_of_program() {
    local kib
    kib=$(awk '/VmHWM/ { print $2 }' "/proc/$palvero_pid/status" 2>/dev/null || echo 0)
    [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
    kill -TERM "$palvero_pid" 2>/dev/null || true
    sleep 0.3
    tmx kill-server 2>/dev/null || true
}

# figure SECONDS: efficiency or MB/s of the file over that time.
figure() {
    if [ "$mode" = paced ]; then
        awk -v b="$bytes" -v t="$1" 'BEGIN { printf "%6.1f%%", 100 * b / (1920 * t) }'
    else
        awk -v b="$bytes" -v t="$1" 'BEGIN { printf "%6.2f MB/s", b / t / 1e6 }'
    fi
}
lab_value() { awk -v k="$1" '$1 == k { print $2 }' "$BENCH_DIR/lab.report"; }
report() {   # report WHAT SENDER_END(a|b) OK: the span of the lab's last run
    local verdict=ok span rx_end
    [ "$3" = ok ] || { verdict="FAILED: $3"; failures=$((failures + 1)); }
    [ "$2" = a ] && rx_end=b || rx_end=a
    span=$(seconds "$(lab_value first_byte)" "$(lab_value last_byte)")
    [ "$3" = ok ] && echo "$row_key|$1 $span" >>"$BENCH_DIR/spans"
    printf '  %-17s %8.2f s %s  answers: sender %6.2f ms, receiver %6.2f ms (%s)  %s\n' "$1" "$span" \
        "$(figure "$span")" "$(lab_value "reply_ms_$2")" "$(lab_value "reply_ms_$rx_end")" \
        "$(lab_value "replies_$2")" "$verdict"
}
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }

# XMODEM keeps padding (0x1A up to the block): the file must start with the sent one.
same_start() {
    [ -f "$2" ] && [ "$(stat -c %s "$2")" -ge "$bytes" ] && cmp -s -n "$bytes" "$1" "$2"
}

reference() {   # reference PROTOCOL LATENCY
    local got=$BENCH_DIR/got-ref
    rm -rf "$got"; mkdir -p "$got"
    mkfifo "$BENCH_DIR/go" 2>/dev/null || true
    if [ "$1" = 2 ]; then
        lab "$2" "$(wrapped sx "cd '$src' && sx -q -k data.bin")" \
            "$(wrapped rx "cd '$got' && rx -q -c data.bin")"
    else
        lab "$2" "$(wrapped sb "cd '$src' && sb -q -k data.bin")" "$(wrapped rx "cd '$got' && rb -q")"
    fi
    sleep 0.3
    echo go >"$BENCH_DIR/go"
    wait_lab
    local ok=ok
    same_start "$src/data.bin" "$got/data.bin" || ok="file differs"
    report "lrzsz -> lrzsz" a "$ok"
}

upload() {   # upload PROTOCOL LATENCY
    local got=$BENCH_DIR/got-up
    rm -rf "$got"; mkdir -p "$got"
    mkfifo "$BENCH_DIR/go" 2>/dev/null || true
    if [ "$1" = 2 ]; then
        lab "$2" "pty:$BENCH_DIR/com" "$(wrapped rx "cd '$got' && rx -q -c data.bin")"
    else
        lab "$2" "pty:$BENCH_DIR/com" "$(wrapped rx "cd '$got' && rb -q")"
    fi
    program_on_lab
    menu "$1" PPage
    tmx send-keys -t bench Enter
    wait_for_screen "Enter Filename" 5 || { echo "no file prompt" >&2; exit 1; }
    tmx send-keys -t bench -l "$src/data.bin"
    tmx send-keys -t bench Enter
    wait_for_screen "Upload" 5 || { echo "no upload window" >&2; exit 1; }
    echo go >"$BENCH_DIR/go"
    wait_lab
    local ok=ok
    same_start "$src/data.bin" "$got/data.bin" || ok="file differs"
    report "palvero -> lrzsz" a "$ok"
    peak_of_program
}

download() {   # download PROTOCOL LATENCY
    # XMODEM stores the name typed; YMODEM the sender's own.
    local name=DATA.BIN ok=ok
    [ "$1" = 2 ] || name=data.bin
    rm -f "$BENCH_DIR/DATA.BIN" "$BENCH_DIR/data.bin"
    if [ "$1" = 2 ]; then
        lab "$2" "pty:$BENCH_DIR/com" "$(wrapped sx "cd '$src' && sx -q -k data.bin")"
    else
        lab "$2" "pty:$BENCH_DIR/com" "$(wrapped sb "cd '$src' && sb -q -k data.bin")"
    fi
    program_on_lab
    menu "$1" NPage
    if [ "$1" = 2 ]; then
        tmx send-keys -t bench Enter
        wait_for_screen "Enter Filename" 5 || { echo "no file prompt" >&2; exit 1; }
        tmx send-keys -t bench -l "$name"
    fi
    tmx send-keys -t bench Enter
    wait_lab
    if [ "$1" = 2 ]; then
        same_start "$src/data.bin" "$BENCH_DIR/$name" || ok="file differs"
    else
        cmp -s "$src/data.bin" "$BENCH_DIR/$name" || ok="file differs"
    fi
    report "lrzsz -> palvero" b "$ok"
    peak_of_program
}

echo "$mode line, $bytes bytes of random data"
for ((rep = 1; rep <= reps; rep++)); do
    [ "$reps" = 1 ] || echo "round $rep of $reps"
    for latency in "${latencies[@]}"; do
        for protocol in 2 3; do
            [ "$protocol" = 2 ] && pname=1k-XMODEM || pname=YMODEM
            row_key="$pname, latency $latency ms"
            echo "$pname, latency $latency ms each way:"
            reference "$protocol" "$latency"
            upload "$protocol" "$latency"
            download "$protocol" "$latency"
        done
    done
done
if [ "$reps" != 1 ]; then
    echo "median of $reps rounds (completed runs only):"
    while IFS= read -r key; do
        grep -F "$key " "$BENCH_DIR/spans" | awk '{ print $NF }' | sort -g >"$BENCH_DIR/one"
        n=$(wc -l <"$BENCH_DIR/one")
        median=$(awk -v n="$n" 'NR == int((n + 1) / 2) { print }' "$BENCH_DIR/one")
        printf '  %-45s %8.2f s %s  (%d runs)\n' "${key/|/: }" "$median" "$(figure "$median")" "$n"
    done < <(awk '{ $NF = ""; sub(/ $/, ""); print }' "$BENCH_DIR/spans" | awk '!seen[$0]++')
fi
printf 'peak resident memory of the program: %d KiB (limit 16384)\n' "$peak_kib"
[ "$peak_kib" -lt 16384 ] || failures=$((failures + 1))
[ "$failures" = 0 ] && echo PASS || { echo "FAIL: $failures"; exit 1; }
