#!/usr/bin/env bash
# The window display against the terminal display, in one run under Xvfb:
#  - idle: the window open on a silent line (exec:sleep 1000) for 10 seconds;
#    must stay under 1% of a core;
#  - throughput: MiB of 80-column text through exec:cat FILE, timed from start
#    until cat has handed the program its last bytes, in the window and in the
#    terminal (tmux), as MB/s side by side.
#   bench/window.sh [path/to/palvero] [MiB] [idle seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
PALVERO=$(realpath "${1:-$here/../build/palvero}")
mib=${2:-20}
seconds=${3:-10}
[ -x "$PALVERO" ] || { echo "no program at $PALVERO" >&2; exit 2; }
source "$here/palvero_tmux.sh"
for t in Xvfb xwininfo; do command -v "$t" >/dev/null || { echo "needs $t (tools/deps.sh)" >&2; exit 2; }; done

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; bench_cleanup; }
trap cleanup EXIT

prime_config
exec 5> "$BENCH_DIR/display"
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for ((i = 0; i < 100; i++)); do [ -s "$BENCH_DIR/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$BENCH_DIR/display")"

start_window() {
    (cd "$BENCH_DIR" && PALVERO_COM1="$1" PALVERO_SPEAKER=off exec "$PALVERO" --window </dev/null >/dev/null 2>&1) &
    echo $!
}

# ---- idle ----
# Wake-ups: the voluntary context switches of all the program's threads.
wakeups() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'; }
pid=$(start_window "exec:sleep 1000")
pids+=("$pid")
sleep 2                                  # start-up is not idling
hz=$(getconf CLK_TCK)
before=$(cpu_ticks "$pid"); woken_before=$(wakeups "$pid"); start_ns=$(date +%s%N)
sleep "$seconds"
after=$(cpu_ticks "$pid"); woken=$(($(wakeups "$pid") - woken_before)); end_ns=$(date +%s%N)
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
idle=$(awk -v t=$((after - before)) -v hz="$hz" -v ns=$((end_ns - start_ns)) \
    'BEGIN { printf "%.3f", 100 * (t / hz) / (ns / 1e9) }')
echo "window idle: $idle% of a core over ${seconds} s (clock-tick resolution $(awk -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", 100 / hz / s }')%)"
awk -v w="$woken" -v ns=$((end_ns - start_ns)) 'BEGIN { printf "window idle wake-ups: %d in %.2f s (%.1f a second)\n", w, ns / 1e9, w / (ns / 1e9) }'

# ---- throughput ----
stream="$BENCH_DIR/stream.txt"
awk -v bytes=$((mib * 1024 * 1024)) 'BEGIN {
    line = "The quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOPQRSTUVW";
    for (n = 0; n < bytes; n += 81) {
        if (int(n / 81) % 4 == 0) printf "\033[1;3%dm%s\033[0m\r\n", int(n / 81) % 8, substr(line, 1, 79);
        else printf "%s\r\n", substr(line, 1, 79);
    }
}' > "$stream"
bytes=$(stat -c %s "$stream")

# Seconds from the start until the line's cat has ended (it blocks while the program has not read).
time_stream() {
    local pid=$1 start_ns=$2 sh i
    for ((i = 0; i < 500; i++)); do sh=$(pgrep -P "$pid" | head -n 1) && [ -n "$sh" ] && break; sleep 0.01; done
    while pgrep -P "$sh" -x cat >/dev/null; do sleep 0.01; done
    awk -v ns=$(( $(date +%s%N) - start_ns )) 'BEGIN { printf "%.2f", ns / 1e9 }'
}

start_ns=$(date +%s%N)
pid=$(start_window "exec:cat '$stream'; exec sleep 1000")
pids+=("$pid")
window_s=$(time_stream "$pid" "$start_ns")
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true

start_ns=$(date +%s%N)
pid=$(start_palvero "exec:cat '$stream'; exec sleep 1000")
terminal_s=$(time_stream "$pid" "$start_ns")
kill -TERM "$pid" 2>/dev/null || true

awk -v b="$bytes" -v w="$window_s" -v t="$terminal_s" 'BEGIN {
    printf "%.1f MiB of text: window %.2f s = %.1f MB/s; terminal (tmux) %.2f s = %.1f MB/s; window/terminal %.2f\n",
           b / 1048576, w, b / w / 1e6, t, b / t / 1e6, (b / w) / (b / t) }'
awk -v p="$idle" 'BEGIN { r = p < 1; printf "%s: window idle CPU under 1%%\n", r ? "PASS" : "FAIL"; exit !r }'
