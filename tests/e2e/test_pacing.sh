#!/usr/bin/env bash
# Line-rate pacing in the real program on its built-in modem: with
# "pacing = on" in PALVERO.INI a raw:// call at 2400 bit/s brings a
# 12,000-byte stream (50 s of line time) piece by piece: two seconds after it
# starts some of it shows and its last line does not. Alt-A turns pacing off
# and the rest arrives at once, long before the rate would bring it.
# The far end is a small python3 server that sends the stream at a "g".
# Usage: test_pacing.sh PATH-TO-PALVERO
set -u

prog=${1:?usage: test_pacing.sh PATH-TO-PALVERO}
source "$(dirname "$0")/lib.sh"
[ -x "$prog" ] || { echo "FAIL: $prog is not an executable program"; exit 1; }
need_tools tmux python3
prog=$(absolute_path "$prog")

cat >"$work/server.py" <<'PY'
import os, socket, sys
work = sys.argv[1]
l = socket.socket(); l.bind(("127.0.0.1", 0)); l.listen(1)
with open(f"{work}/port.tmp", "w") as f: f.write(str(l.getsockname()[1]))
os.rename(f"{work}/port.tmp", f"{work}/port")
c, _ = l.accept()
while b"g" not in c.recv(100): pass
line = b"paced line of the stream, seventy-eight characters of it, line after line....\r\n"
c.sendall(line * 149 + b"LAST LINE OF THE PACED STREAM\r\n")
c.recv(100)
PY
python3 "$work/server.py" "$work" &
kill_on_exit $!
wait_until '[ -s "$work/port" ]' 5 || fail "the test server did not start"

printf 'pacing = on\n' >"$work/PALVERO.INI"
kept_pane "$work" -u PALVERO -u PALVERO_COM1 LANG=C.UTF-8 TERM=xterm-256color PALVERO_SPEAKER=off
kept_pane_first_run S
wait_until 'status_line | grep -qF "Help Menu <F1>"' || fail "no status line"

keys -l "ATDT raw://127.0.0.1:$(cat "$work/port")"
keys Enter
wait_until 'pane | grep -q "^CONNECT 2400"' 10 || fail "dialing gave no CONNECT 2400"
keys g
wait_text "paced line of the stream" 5 || fail "nothing of the stream arrived"
sleep 2
pane | grep -qF "LAST LINE OF THE PACED STREAM" && fail "the whole stream came at once with pacing on"

keys M-a
wait_text "LAST LINE OF THE PACED STREAM" 10 || fail "Alt-A did not let the rest through"

keys M-x
wait_until 'pane | grep -qF "Exit Palvero"' 5 && keys Enter
echo "PASS: a paced call comes piece by piece; Alt-A lets the rest through at once"
exit 0
