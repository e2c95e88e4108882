#!/usr/bin/env bash
# CPU use of the program while it waits: connected to a line on which nothing
# happens (exec:sleep 1000), in tmux, for 10 seconds. Must stay under 1% of a core.
#   bench/idle_cpu.sh [path/to/palvero] [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
PALVERO=$(realpath "${1:-$here/../build/palvero}")
seconds=${2:-10}
[ -x "$PALVERO" ] || { echo "no program at $PALVERO" >&2; exit 2; }
source "$here/palvero_tmux.sh"

prime_config
pid=$(start_palvero "exec:sleep 1000")
wait_for_screen "Online" 10 || { echo "the program did not come up" >&2; exit 1; }
sleep 1                                  # start-up is not idling
hz=$(getconf CLK_TCK)
before=$(cpu_ticks "$pid")
start_ns=$(date +%s%N)
sleep "$seconds"
after=$(cpu_ticks "$pid")
end_ns=$(date +%s%N)
wakeups=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$pid/status")
kill -TERM "$pid"

awk -v t=$((after - before)) -v hz="$hz" -v ns=$((end_ns - start_ns)) -v w="$wakeups" 'BEGIN {
    secs = ns / 1e9; cpu = t / hz;
    pct = 100 * cpu / secs;
    printf "idle: %.2f s CPU in %.2f s wall = %.3f%% of a core (clock-tick resolution %.2f%%); %d voluntary wakeups so far\n",
           cpu, secs, pct, 100 / hz / secs, w;
    printf "%s: idle CPU under 1%%\n", pct < 1 ? "PASS" : "FAIL";
    exit pct < 1 ? 0 : 1 }'
