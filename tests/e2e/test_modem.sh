#!/usr/bin/env bash
# The real program on its built-in modem (no PALVERO_COM1 set): Alt-I answers
# OK, ATDT raw://127.0.0.1:PORT connects with CONNECT and "Online " on the
# status line, and the server hanging up shows NO CARRIER and "Offline".
# The far end is a small python3 server that greets, then closes when it
# receives a "q".
# Usage: test_modem.sh PATH-TO-PALVERO
set -u

prog=${1:?usage: test_modem.sh PATH-TO-PALVERO}
[ -x "$prog" ] || { echo "FAIL: $prog is not an executable program"; exit 1; }
command -v tmux >/dev/null || { echo "FAIL: tmux is not installed"; exit 1; }
command -v python3 >/dev/null || { echo "FAIL: python3 is not installed"; exit 1; }
prog=$(cd "$(dirname "$prog")" && pwd)/$(basename "$prog")

session="palvero-modem-$$"
work=$(mktemp -d)
server_pid=
cleanup() {
    tmux kill-session -t "$session" 2>/dev/null
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

pane() { tmux capture-pane -p -t "$session" 2>/dev/null; }
status_line() { pane | head -n 1; }
pane_dead() { [ "$(tmux display-message -p -t "$session" '#{pane_dead}' 2>/dev/null)" != 0 ]; }

fail() {
    echo "FAIL: $*"
    echo "---- pane ----"
    pane
    exit 1
}

# wait_until COMMAND [SECONDS]: until COMMAND succeeds, polled every 0.1 s.
wait_until() {
    local limit=${2:-10} i
    for ((i = 0; i < limit * 10; i++)); do
        eval "$1" && return 0
        sleep 0.1
    done
    return 1
}
count_ok() { pane | grep -cx 'OK *'; }

# The far end: prints its port, greets the caller, hangs up on "q".
cat >"$work/server.py" <<'EOF'
import socket, sys
l = socket.socket()
l.bind(("127.0.0.1", 0))
l.listen(1)
with open(sys.argv[1], "w") as f:
    f.write(str(l.getsockname()[1]))
c, _ = l.accept()
c.sendall(b"hello from the far end\r\n")
while True:
    data = c.recv(100)
    if not data or b"q" in data:
        break
c.close()
EOF
python3 "$work/server.py" "$work/port" &
server_pid=$!
wait_until '[ -s "$work/port" ]' 5 || fail "the test server did not start"
port=$(cat "$work/port")

tmux new-session -d -s "$session" -x 100 -y 30 -c "$work" "sleep 600" \
    || { echo "FAIL: tmux could not open a session"; exit 1; }
tmux set-option -t "$session" remain-on-exit on >/dev/null
tmux respawn-pane -k -t "$session" -c "$work" \
    "env -u PALVERO -u PALVERO_COM1 LANG=C.UTF-8 TERM=xterm-256color PALVERO_SPEAKER=off '$prog'" \
    || fail "tmux could not start the program"

# A first run opens the configuration menu; S saves the defaults.
for ((i = 0; i < 100; i++)); do
    p=$(pane)
    if grep -qF 'Configure Palvero' <<<"$p"; then
        tmux send-keys -t "$session" S
        break
    fi
    grep -qF 'Help Menu <F1>' <<<"$p" && break
    pane_dead && fail "the program ended at start-up"
    sleep 0.1
done
wait_until 'status_line | grep -qF "Help Menu <F1>"' || fail "no status line"
status_line | grep -qF 'Offline' || fail "not Offline before dialing: $(status_line)"

# Start-up sent the init string; Alt-I sends it again: one more OK.
wait_until '[ "$(count_ok)" -ge 1 ]' 5 || fail "the init string at start-up got no OK"
before=$(count_ok)
tmux send-keys -t "$session" M-i
wait_until '[ "$(count_ok)" -gt "$before" ]' 5 || fail "Alt-I got no OK"
pane | grep -qF 'AT S0=0 S7=30 E1 V1 Q0 X1' || fail "the modem did not echo the init string"

tmux send-keys -t "$session" -l "ATDT raw://127.0.0.1:$port"
tmux send-keys -t "$session" Enter
wait_until 'pane | grep -q "^CONNECT"' 10 || fail "dialing gave no CONNECT"
wait_until 'pane | grep -qF "hello from the far end"' 5 || fail "the far end's greeting did not arrive"
wait_until 'status_line | grep -qF "Online "' 5 || fail "the status line does not say Online: $(status_line)"

tmux send-keys -t "$session" q
wait_until 'pane | grep -qF "NO CARRIER"' 10 || fail "the far end hung up but no NO CARRIER"
# (tmux drops the trailing blanks of "Offline     ".)
wait_until 'status_line | grep -q "Offline *$"' 5 || fail "the status line does not say Offline: $(status_line)"

tmux send-keys -t "$session" M-x
wait_until 'pane | grep -qF "Exit Palvero"' 5 && tmux send-keys -t "$session" Enter
echo "PASS: modem answers OK, connects, carrier on the status line, NO CARRIER on hang-up"
exit 0
