#!/usr/bin/env bash
# CPU use of the program while it waits: connected to a line on which nothing
# happens (exec:sleep 1000), in tmux, for 10 seconds. Must stay under 1% of a core.
# Also counts the times it went to sleep and woke in that interval (voluntary
# context switches from /proc/PID/status). A third argument runs another
# command on the line, such as one that keeps running with its terminal
# closed ('exec sleep 1000 </dev/null >/dev/null 2>&1'; no single quotes).
#   bench/idle_cpu.sh [path/to/palvero] [seconds] [command]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
PALVERO=$(realpath "${1:-$here/../build/palvero}")
seconds=${2:-10}
command=${3:-sleep 1000}
[ -x "$PALVERO" ] || { echo "no program at $PALVERO" >&2; exit 2; }
source "$here/palvero_tmux.sh"

prime_config
pid=$(start_palvero "exec:$command")
wait_for_screen "Online" 10 || { echo "the program did not come up" >&2; exit 1; }
sleep 1                                  # start-up is not idling
hz=$(getconf CLK_TCK)
wakeups() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/status"; }
woken_before=$(wakeups "$pid")
before=$(cpu_ticks "$pid")
start_ns=$(date +%s%N)
sleep "$seconds"
after=$(cpu_ticks "$pid")
end_ns=$(date +%s%N)
woken=$(($(wakeups "$pid") - woken_before))
kill -TERM "$pid"

awk -v t=$((after - before)) -v hz="$hz" -v ns=$((end_ns - start_ns)) -v w="$woken" 'BEGIN {
    secs = ns / 1e9; cpu = t / hz;
    pct = 100 * cpu / secs;
    printf "idle: %.2f s CPU in %.2f s wall = %.3f%% of a core (clock-tick resolution %.2f%%)\n",
           cpu, secs, pct, 100 / hz / secs;
    printf "wake-ups: %d in %.2f s (%.1f a second)\n", w, secs, w / secs;
    printf "%s: idle CPU under 1%%\n", pct < 1 ? "PASS" : "FAIL";
    exit pct < 1 ? 0 : 1 }'
