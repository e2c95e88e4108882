#!/usr/bin/env bash
# Display throughput: a generated stream of 80-column text lines with some
# ANSI colour, sent through exec:cat FILE into the program running in tmux,
# against `cat FILE` in the same tmux pane. Times run from start until the last
# line shows on the screen. Also the program's peak RSS (VmHWM), which must be
# under 16 MiB.
#   bench/throughput.sh [path/to/palvero] [MiB] [text|bbs] [exec|pty]
# "bbs" makes the stream a BBS screen instead: a cursor move and a colour
# change every few bytes. "pty" puts the program on one end of a socat pty
# pair, as on a serial device, and writes the stream into the other end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
PALVERO=$(realpath "${1:-$here/../build/palvero}")
mib=${2:-20}
kind=${3:-text}
line=${4:-exec}
[ -x "$PALVERO" ] || { echo "no program at $PALVERO" >&2; exit 2; }
source "$here/palvero_tmux.sh"

stream="$BENCH_DIR/stream.txt"
marker="END-OF-STREAM-$$"
# The text stream (text_stream), or a BBS screen: a cursor move and a colour
# change every few bytes.
if [ "$kind" = bbs ]; then
awk -v bytes=$((mib * 1024 * 1024)) -v marker="$marker" 'BEGIN {
    words[0] = "BBS"; words[1] = "files"; words[2] = "message"; words[3] = "doors";
    words[4] = "[Q]uit"; words[5] = "sysop"; words[6] = "ansi"; words[7] = "welcome";
    n = 0; k = 0;
    while (n < bytes) {
        s = sprintf("\033[%d;%dH\033[%d;%dm%s", 1 + k % 24, 1 + (k * 7) % 72,
                    30 + k % 8, 40 + int(k / 8) % 8, words[k % 8]);
        if (k % 16 == 15) s = s "\r\n";
        printf "%s", s; n += length(s); k++;
    }
    printf "\033[0m\033[2J\033[H%s\r\n", marker;
}' > "$stream"
else
text_stream "$mib" "$marker" > "$stream"
fi
size=$(stat -c %s "$stream")

now_ns() { date +%s%N; }

prime_config

# The program: the line starts streaming as soon as the port opens.
if [ "$line" = pty ]; then
    socat pty,raw,echo=0,link="$BENCH_DIR/com" pty,raw,echo=0,link="$BENCH_DIR/remote" 2>/dev/null &
    socat_pid=$!
    trap 'kill $socat_pid 2>/dev/null; bench_cleanup' EXIT
    for ((i = 0; i < 200; i++)); do [ -e "$BENCH_DIR/remote" ] && break; sleep 0.01; done
    pid=$(start_palvero "$BENCH_DIR/com")
    wait_for_screen "Help Menu" 10 || { echo "the program did not start" >&2; exit 1; }
    t0=$(now_ns)
    cat "$stream" > "$BENCH_DIR/remote"
else
    t0=$(now_ns)
    pid=$(start_palvero "exec:cat '$stream'")
fi
wait_for_screen "$marker" 600 || { echo "the last line never appeared" >&2; exit 1; }
t1=$(now_ns)
hwm_kb=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
cpu=$(cpu_ticks "$pid")
kill -TERM "$pid"
tmx kill-server 2>/dev/null || true

# The same stream through cat in the same kind of pane.
t2=$(now_ns)
tmx -f /dev/null new-session -d -s bench -x 80 -y 25 "TERM=xterm-256color cat '$stream'; sleep 1000"
wait_for_screen "$marker" 600 || { echo "cat never showed the last line" >&2; exit 1; }
t3=$(now_ns)

awk -v line="$line" -v size="$size" -v p=$((t1 - t0)) -v c=$((t3 - t2)) -v hwm="$hwm_kb" -v cpu="$cpu" -v hz="$(getconf CLK_TCK)" 'BEGIN {
    pb = size / (p / 1e9); cb = size / (c / 1e9);
    printf "stream: %d bytes through %s\n", size, line;
    printf "palvero: %.2f s, %.2f MB/s (CPU %.2f s)\n", p / 1e9, pb / 1e6, cpu / hz;
    printf "cat:     %.2f s, %.2f MB/s\n", c / 1e9, cb / 1e6;
    printf "ratio palvero/cat: %.2f\n", pb / cb;
    printf "peak RSS (VmHWM): %.1f MiB\n", hwm / 1024;
    printf "%s: peak RSS under 16 MiB\n", hwm < 16384 ? "PASS" : "FAIL";
    exit hwm < 16384 ? 0 : 1 }'
