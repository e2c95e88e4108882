#!/usr/bin/env bash
# The real program on its built-in modem (no PALVERO_COM1 set): Alt-I answers
# OK, ATDT raw://127.0.0.1:PORT connects with CONNECT and "Online " on the
# status line, and the server hanging up shows NO CARRIER and "Offline".
# The far end is a small python3 server that greets, then closes when it
# receives a "q".
# Usage: test_modem.sh PATH-TO-PALVERO
set -u

prog=${1:?usage: test_modem.sh PATH-TO-PALVERO}
source "$(dirname "$0")/lib.sh"
[ -x "$prog" ] || { echo "FAIL: $prog is not an executable program"; exit 1; }
need_tools tmux python3
prog=$(absolute_path "$prog")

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
kill_on_exit $!
wait_until '[ -s "$work/port" ]' 5 || fail "the test server did not start"
port=$(cat "$work/port")

kept_pane "$work" -u PALVERO -u PALVERO_COM1 LANG=C.UTF-8 TERM=xterm-256color PALVERO_SPEAKER=off

# A first run opens the configuration menu; S saves the defaults.
kept_pane_first_run S
wait_until 'status_line | grep -qF "Help Menu <F1>"' || fail "no status line"
status_line | grep -qF 'Offline' || fail "not Offline before dialing: $(status_line)"

# Start-up sent the init string; Alt-I sends it again: one more OK.
wait_until '[ "$(count_ok)" -ge 1 ]' 5 || fail "the init string at start-up got no OK"
before=$(count_ok)
keys M-i
wait_until '[ "$(count_ok)" -gt "$before" ]' 5 || fail "Alt-I got no OK"
pane | grep -qF 'AT S0=0 S7=30 E1 V1 Q0 X1' || fail "the modem did not echo the init string"

keys -l "ATDT raw://127.0.0.1:$port"
keys Enter
wait_until 'pane | grep -q "^CONNECT"' 10 || fail "dialing gave no CONNECT"
wait_until 'pane | grep -qF "hello from the far end"' 5 || fail "the far end's greeting did not arrive"
wait_until 'status_line | grep -qF "Online "' 5 || fail "the status line does not say Online: $(status_line)"

keys q
wait_until 'pane | grep -qF "NO CARRIER"' 10 || fail "the far end hung up but no NO CARRIER"
# (tmux drops the trailing blanks of "Offline     ".)
wait_until 'status_line | grep -q "Offline *$"' 5 || fail "the status line does not say Offline: $(status_line)"

keys M-x
wait_until 'pane | grep -qF "Exit Palvero"' 5 && keys Enter
echo "PASS: modem answers OK, connects, carrier on the status line, NO CARRIER on hang-up"
exit 0
