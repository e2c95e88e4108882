#!/usr/bin/env bash
# Line-rate pacing through the built-in modem, in real time: the program (in
# tmux, pacing = on in PALVERO.INI) dials raw://127.0.0.1:PORT, where socat
# sends BYTES bytes of text ending in a marker line as soon as the call is up.
# Prints the time from CONNECT on the screen to the marker on the screen, the
# time the rate gives (BYTES x 10 bits / RATE), and how far apart they are.
#   bench/pacing.sh [path/to/palvero] [BYTES=24000] [RATE=2400]
# RATE is one of the configuration's rates; it is written into PALVERO.CFG.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
PALVERO=$(realpath "${1:-$here/../build/palvero}")
bytes=${2:-24000}
rate=${3:-2400}
[ -x "$PALVERO" ] || { echo "no program at $PALVERO" >&2; exit 2; }
command -v socat >/dev/null || { echo "socat is needed" >&2; exit 2; }
source "$here/palvero_tmux.sh"

case $rate in
    300) index=0 ;; 1200) index=1 ;; 2400) index=2 ;; 4800) index=3 ;; 9600) index=4 ;; 19200) index=5 ;;
    *) echo "rate $rate is not one of 300 1200 2400 4800 9600 19200" >&2; exit 2 ;;
esac

# Exactly BYTES bytes: 78-column lines with CR LF, the marker line last.
stream=$BENCH_DIR/stream.txt
marker="END-OF-PACED-STREAM"
awk -v bytes="$bytes" -v marker="$marker" 'BEGIN {
    text = "The quick brown fox jumps over the lazy dog 0123456789 at the rate of the line.";
    text = substr(text, 1, 78);
    tail = marker "\r\n";
    n = 0;
    while (n + 80 + length(tail) <= bytes) { printf "%s\r\n", text; n += 80 }
    pad = bytes - n - length(tail);
    if (pad >= 2) { printf "%s\r\n", substr(text text, 1, pad - 2); n += pad }
    printf "%s", tail;
}' >"$stream"
[ "$(stat -c %s "$stream")" -eq "$bytes" ] || { echo "the stream is not $bytes bytes" >&2; exit 1; }

prime_config
# The rate index is byte 1 of PALVERO.CFG.
printf "\\x$(printf %02x "$index")" | dd of="$BENCH_DIR/PALVERO.CFG" bs=1 seek=1 conv=notrunc status=none
printf 'pacing = on\n' >"$BENCH_DIR/PALVERO.INI"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
socat -u "OPEN:$stream" "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" 2>/dev/null &
socat_pid=$!
trap 'kill $socat_pid 2>/dev/null || true; bench_cleanup' EXIT

pid=$(start_palvero modem)
wait_for_screen "Help Menu" 10 || { echo "the program did not start" >&2; exit 1; }
tmx send-keys -t bench "ATDT raw://127.0.0.1:$port" Enter
connect_text="CONNECT $rate"
[ "$rate" = 300 ] && connect_text="CONNECT"
wait_for_screen "$connect_text" 20 || { echo "no $connect_text" >&2; exit 1; }
t0=$(date +%s%N)
cpu0=$(cpu_ticks "$pid")
expected_ms=$((bytes * 10 * 1000 / rate))
wait_for_screen "$marker" $((expected_ms / 1000 * 2 + 30)) || { echo "the marker never appeared" >&2; exit 1; }
t1=$(date +%s%N)
cpu1=$(cpu_ticks "$pid")
wakes=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$pid/status")
ms=$(((t1 - t0) / 1000000))
hz=$(getconf CLK_TCK)
awk -v ms="$ms" -v want="$expected_ms" -v bytes="$bytes" -v rate="$rate" -v cpu=$((cpu1 - cpu0)) -v hz="$hz" \
    -v wakes="$wakes" 'BEGIN {
    printf "paced %d bytes at %d bit/s: %.2f s on the screen, %.2f s by the rate (%+.2f%%)\n",
        bytes, rate, ms / 1000, want / 1000, (ms - want) * 100 / want;
    printf "program CPU over the run: %.2f s (%.2f%% of a core); voluntary context switches since start: %d\n",
        cpu / hz, cpu / hz * 100000 / ms, wakes;
}'
