#!/usr/bin/env bash
# SSH display throughput: the program in tmux on the built-in modem dials
# ssh:// to OpenSSH's sshd on 127.0.0.1, whose session shows a text stream
# (80-column lines, some in ANSI colour) when a key is pressed; then the same
# stream through raw:// from a loopback TCP server, in the same run. Each is
# timed from the key until the stream's last line shows in the pane. Then,
# still on line over SSH with nothing to carry, the wake-ups of the program's
# threads (voluntary context switches from /proc) over an interval.
#   bench/ssh_display.sh [path/to/palvero] [MiB=20] [seconds=10]
# Needs root (sshd logs in as root with a scratch key), openssh-server and
# socat. The real ~/.ssh is not touched: the program's HOME is a scratch one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
PALVERO=$(realpath "${1:-$here/../build/palvero}")
mib=${2:-20}
idle_s=${3:-10}
[ -x "$PALVERO" ] || { echo "no program at $PALVERO" >&2; exit 2; }
sshd_bin=/usr/sbin/sshd
if [ "$(id -u)" != 0 ] || [ ! -x "$sshd_bin" ] || ! command -v socat > /dev/null; then
    echo "ssh_display: needs root, $sshd_bin (openssh-server) and socat; nothing measured"
    exit 0
fi
source "$here/palvero_tmux.sh"

sshd_pid="" raw_pid=""
cleanup() {
    tmx kill-server 2>/dev/null || true
    for p in $sshd_pid $raw_pid; do kill -TERM "$p" 2>/dev/null || true; done
    for p in $sshd_pid $raw_pid; do wait "$p" 2>/dev/null || true; done
    bench_cleanup
}
trap cleanup EXIT

stream="$BENCH_DIR/stream.txt"
marker="END-OF-STREAM-$$"
text_stream "$mib" "$marker" > "$stream"
size=$(stat -c %s "$stream")

# A free loopback port.
free_port() {
    local p
    while :; do
        p=$((20000 + RANDOM % 40000))
        [ -z "$(ss -Htln "sport = :$p")" ] && { echo "$p"; return; }
    done
}
# Waits until something listens on the loopback port.
wait_listening() {
    local i
    for ((i = 0; i < 250; i++)); do
        [ -n "$(ss -Htln "sport = :$1")" ] && return 0
        sleep 0.02
    done
    return 1
}

# Both far ends: READY, then the stream once a key comes, then they wait for
# the line to drop (reading until end of file, not sleeping on).
world="$BENCH_DIR/ssh"
mkdir -p "$world"
far_end() {
    cat <<EOF
#!/bin/sh
$1
printf 'READY\r\n'
head -c 1 > /dev/null
cat '$stream'
exec cat > /dev/null
EOF
}
far_end "stty raw -echo" > "$world/session.sh"
far_end "" > "$BENCH_DIR/raw_session.sh"
chmod 755 "$world/session.sh" "$BENCH_DIR/raw_session.sh"
bash "$here/../tools/ssh_world.sh" "$world" "$world/session.sh" root root

ssh_port=$(free_port)
"$sshd_bin" -D -e -p "$ssh_port" -f "$world/sshd_config" 2> "$world/sshd.log" &
sshd_pid=$!
wait_listening "$ssh_port" || { echo "sshd did not listen" >&2; cat "$world/sshd.log" >&2; exit 1; }
echo "[127.0.0.1]:$ssh_port $(cat "$world/host_key.pub")" > "$world/home/.ssh/known_hosts"

raw_port=$(free_port)
socat "TCP-LISTEN:$raw_port,bind=127.0.0.1,reuseaddr" \
    EXEC:"$BENCH_DIR/raw_session.sh" &
raw_pid=$!
wait_listening "$raw_port" || { echo "socat did not listen" >&2; exit 1; }

now_ns() { date +%s%N; }

# Voluntary context switches of all the process's threads: each is a sleep
# it woke from.
wakeups() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'; }

prime_config

# Dials the address and presses the key; prints the seconds until the
# marker shows. Leaves the program running, its pid in $BENCH_DIR/pid.
run_stream() {
    local address=$1 pid t0 t1
    pid=$(start_palvero modem "HOME='$world/home' USER=root")
    wait_for_screen "Help Menu" 10 || { echo "the program did not start" >&2; exit 1; }
    tmx send-keys -t bench "AT" Enter
    wait_for_screen "OK" 10 || { echo "the modem did not answer AT" >&2; exit 1; }
    tmx send-keys -t bench "ATDT$address" Enter
    wait_for_screen "READY" 30 || { echo "$address: no session" >&2; tmx capture-pane -p -t bench >&2; exit 1; }
    t0=$(now_ns)
    tmx send-keys -t bench g
    wait_for_screen "$marker" 600 || { echo "$address: the last line never appeared" >&2; exit 1; }
    t1=$(now_ns)
    echo $((t1 - t0))
}

raw_ns=$(run_stream "raw://127.0.0.1:$raw_port")
raw_cpu=$(cpu_ticks "$(cat "$BENCH_DIR/pid")")
kill -TERM "$(cat "$BENCH_DIR/pid")"
ssh_ns=$(run_stream "ssh://root@127.0.0.1:$ssh_port")
pid=$(cat "$BENCH_DIR/pid")
ssh_cpu=$(cpu_ticks "$pid")
threads=$(ls /proc/"$pid"/task | wc -l)

# On line, idle.
sleep 1
w0=$(wakeups "$pid")
c0=$(cpu_ticks "$pid")
sleep "$idle_s"
w1=$(wakeups "$pid")
c1=$(cpu_ticks "$pid")
kill -TERM "$pid"

awk -v size="$size" -v r="$raw_ns" -v s="$ssh_ns" -v rc="$raw_cpu" -v sc="$ssh_cpu" -v hz="$(getconf CLK_TCK)" \
    -v w=$((w1 - w0)) -v c=$((c1 - c0)) -v t="$idle_s" -v threads="$threads" 'BEGIN {
    rb = size / (r / 1e9); sb = size / (s / 1e9);
    printf "stream: %d bytes shown in the program in tmux\n", size;
    printf "raw://: %.2f s, %.2f MB/s (CPU %.2f s since start)\n", r / 1e9, rb / 1e6, rc / hz;
    printf "ssh://: %.2f s, %.2f MB/s (CPU %.2f s since start)\n", s / 1e9, sb / 1e6, sc / hz;
    printf "ratio ssh/raw: %.2f\n", sb / rb;
    printf "idle on line over SSH for %d s: %d wake-ups of %d threads (%.2f a second), CPU %.2f s\n",
           t, w, threads, w / t, c / hz;
    printf "%s: under 1 wake-up a second on line and idle\n", w / t < 1 ? "PASS" : "FAIL";
    exit w / t < 1 ? 0 : 1 }'
