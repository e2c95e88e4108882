#!/usr/bin/env bash
# The dialing directory in the real program on its built-in modem, against
# servers on loopback: a refused port gives the modem's NO CARRIER as the last
# status, a pause with its countdown and a redial; a server whose accept queue
# is full answers nothing, so the dial wait runs out ("Time Elapsed"); SPACE
# cancels an attempt and ESC stops dialing; two tagged entries, of which the
# second refuses its first call and answers a later one, are dialled in turn
# (first, second, first, second) until it does, and then the directory closes
# with carrier and the entry's echo, linefeeds and transfer protocol in force.
# The data files are written before the start: a dial wait of 4 s and a pause
# of 2 s keep the run short.
# Usage: test_dial.sh PATH-TO-PALVERO
set -u

prog=${1:?usage: test_dial.sh PATH-TO-PALVERO}
source "$(dirname "$0")/lib.sh"
[ -x "$prog" ] || { echo "FAIL: $prog is not an executable program"; exit 1; }
need_tools tmux python3
prog=$(absolute_path "$prog")

# The servers: the board, which greets and records what it receives, one that
# never completes a connection (its one-place accept queue is filled first),
# and a port nobody listens on. Their ports go to files. The board's port is
# held but refuses calls until the file board_open appears; then it listens
# and says so in board_listening.
cat >"$work/servers.py" <<'PY'
import os, socket, sys, time
work = sys.argv[1]
def port_file(name, port):
    with open(f"{work}/{name}.tmp", "w") as f: f.write(str(port))
    os.rename(f"{work}/{name}.tmp", f"{work}/{name}")

board = socket.socket(); board.bind(("127.0.0.1", 0))
silent = socket.socket(); silent.bind(("127.0.0.1", 0)); silent.listen(0)
fillers = []
for _ in range(3):
    c = socket.socket(); c.setblocking(False)
    try: c.connect(silent.getsockname())
    except BlockingIOError: pass
    fillers.append(c)
# Bound and never listening: it refuses calls, and no other run can take the port.
closed = socket.socket(); closed.bind(("127.0.0.1", 0)); refused_port = closed.getsockname()[1]

port_file("board_port", board.getsockname()[1])
port_file("silent_port", silent.getsockname()[1])
port_file("refused_port", refused_port)
while not os.path.exists(f"{work}/board_open"): time.sleep(0.02)
board.listen(4)
port_file("board_listening", 1)
while True:
    c, _ = board.accept()
    with open(f"{work}/board_calls", "a") as f: f.write("call\n")
    c.sendall(b"hello from the board\r")
    while True:
        data = c.recv(100)
        if not data: break
        with open(f"{work}/board_received", "ab") as f: f.write(data)
    c.close()
PY
python3 "$work/servers.py" "$work" &
kill_on_exit $!
wait_until '[ -s "$work/refused_port" ]' 5 || fail "the test servers did not start"

# The configuration at its defaults but for the dial wait and the pause; three
# entries: a refused port, a silent server and the board, which has local
# echo, added linefeeds and YMODEM.
python3 - "$work" "$(cat "$work/refused_port")" "$(cat "$work/silent_port")" "$(cat "$work/board_port")" <<'PY'
import sys
work, refused, silent, board = sys.argv[1:]
def field(text, width): return text.encode().ljust(width, b"\0")
cfg = bytes([0, 2, 1, 0, 0]) + field("AT S0=0 S7=30 E1 V1 Q0 X1\r", 41) + field("AT DT", 10) + field("\r", 21)
cfg += field("", 65) + field("", 65) + bytes([4, 2, 0, 0, 0])
cfg += bytes([0x07, 0x0E, 0x5F, 0x4F, 0x5E, 0x5F, 0x5B, 0x5E, 0x31, 0x0D])
cfg += bytes([0x07, 0x0F, 0x70, 0x0F, 0x07, 0x0F, 0x0F, 0x0F, 0x70, 0x0F])
assert len(cfg) == 232
open(f"{work}/PALVERO.CFG", "wb").write(cfg)
def entry(name, number, echo=0, lf=0, protocol=1):
    return field(name, 26) + field(number, 31) + bytes([2, 1, 0, 0, echo, lf, protocol])
phn = entry("Refused", f"raw://127.0.0.1:{refused}") + entry("Silent", f"raw://127.0.0.1:{silent}")
phn += entry("Board", f"raw://127.0.0.1:{board}", 1, 1, 3)
phn += entry("", "000-0000") * 42
assert len(phn) == 2880
open(f"{work}/PALVERO.PHN", "wb").write(phn)
PY

kept_pane "$work" -u PALVERO -u PALVERO_COM1 LANG=C.UTF-8 TERM=xterm-256color PALVERO_SPEAKER=off
wait_until 'status_line | grep -qF "Help Menu <F1>"' || fail "no status line"
wait_until 'pane | grep -q "^OK"' 5 || fail "the init string got no OK"

last_status() { pane | grep -o 'Last Status:[^║]*' | sed 's/ *$//'; }

keys M-d
wait_text "Dialing Directory" 5 || fail "Alt-D did not open the dialing directory"
pane | grep -qF "Refused" || fail "the directory does not show the first entry"

# A refused port: NO CARRIER at once, the pause counts down, the entry is dialled again.
keys Enter
wait_until '[ "$(last_status)" = "Last Status:NO CARRIER" ]' 5 || fail "a refused port did not give NO CARRIER"
wait_text "Pausing..." 3 || fail "no pause after a refused call"
wait_until 'pane | grep -qE "Pausing\.\.\. +1"' 3 || fail "the pause did not count down to 1"
wait_text "Waiting for connection:" 3 || fail "the refused entry was not dialled again"
keys Escape
wait_text_gone "Pausing..." 5 && wait_text_gone "Waiting for connection:" 5 || fail "ESC did not stop dialing"
pane | grep -qF "Dialing Directory" || fail "ESC while dialing closed the directory"

# A server that accepts nothing: the wait counts down and ends in Time Elapsed.
keys Down Enter
wait_until 'pane | grep -qE "Waiting for connection: +[34]"' 3 || fail "no countdown while waiting"
wait_until '[ "$(last_status)" = "Last Status:Time Elapsed" ]' 8 || fail "the dial wait did not end in Time Elapsed"
# SPACE cancels the next attempt; ESC in the pause after it stops.
wait_text "Waiting for connection:" 5 || fail "no second attempt after Time Elapsed"
keys Space
wait_until '[ "$(last_status)" = "Last Status:User Cancelled" ]' 3 || fail "SPACE did not cancel the attempt"
wait_text "Pausing..." 3 || fail "no pause after a cancelled attempt"
keys Escape
wait_text_gone "Pausing..." 5 || fail "ESC did not stop the pause"

# The attempts as the screen shows them: the name on the Dialing line, and
# the pause's count, which rises again (1 to 2) only when a new pause starts,
# so an entry dialled twice in a row counts twice. Every attempt here ends at
# once and its pause shows each count for about a second, so polling every
# 0.1 s sees them all. watch_attempts N SECONDS: until N attempts are seen;
# their names are in attempts.
attempts=()
seen_name="" seen_count=""
note_attempt() {
    local p name count
    p=$(pane)
    name=$(grep -oE 'Dialing: *[A-Za-z]+,' <<<"$p" | sed -E 's/Dialing: *//; s/,$//')
    count=$(grep -oE 'Pausing\.\.\. +[0-9]+' <<<"$p" | grep -oE '[0-9]+$')
    if [ -n "$name" ] && [ "$name" != "$seen_name" ]; then
        attempts+=("$name")
        seen_count=""
    elif [ -n "$name" ] && [ -n "$count" ] && [ -n "$seen_count" ] && [ "$count" -gt "$seen_count" ]; then
        attempts+=("$name")
    fi
    [ -n "$name" ] && seen_name=$name
    [ -n "$count" ] && seen_count=$count
    return 0
}
watch_attempts() {
    local i
    for ((i = 0; i < $2 * 10; i++)); do
        note_attempt
        [ "${#attempts[@]}" -ge "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

# Tags on the refused entry and the board, which refuses its first call: the
# two alternate, and the board's second call, once it listens, connects and
# closes the directory.
keys Up Space Down Space
note_attempt && attempts=()   # the Dialing line still shows the last entry dialled
keys Enter
watch_attempts 3 10 || fail "not three attempts (seen: ${attempts[*]})"
[ "${attempts[*]}" = "Refused Board Refused" ] || fail "the tagged entries did not alternate: ${attempts[*]}"
[ "$(last_status)" = "Last Status:NO CARRIER" ] || fail "the refused entry's status is not NO CARRIER"
[ -e "$work/board_calls" ] && fail "the board was reached while it refused calls"
touch "$work/board_open"
wait_until '[ -e "$work/board_listening" ]' 3 || fail "the board did not start listening"
e2e_poll 10 eval 'note_attempt; e2e_lacks -F "Dialing Directory"' || fail "the board's answer did not close the directory"
# The connecting attempt closes the directory at once, so it may not be seen.
case "${attempts[*]}" in
    "Refused Board Refused" | "Refused Board Refused Board") ;;
    *) fail "the board did not answer on the attempt after the refused entry's second: ${attempts[*]}" ;;
esac
wait_until 'status_line | grep -qF "Online "' 5 || fail "no carrier on the status line: $(status_line)"
[ "$(grep -c call "$work/board_calls")" = 1 ] || fail "the board was not called exactly once"
[ "$(status_line | cut -c38-39)" = "ON" ] || fail "local echo is not shown on: $(status_line)"
[ "$(status_line | cut -c53-54)" = "ON" ] || fail "added linefeeds are not shown on: $(status_line)"
wait_text "hello from the board" 5 || fail "the board's greeting did not reach the terminal"

# Echo and linefeeds in force: typed text shows locally and reaches the board;
# the CR the board sent was followed by a linefeed.
keys -l "xyz"
wait_until 'grep -qF xyz "$work/board_received" 2>/dev/null' 5 || fail "typed text did not reach the board"
pane | grep -qx 'hello from the board *' || fail "the greeting's CR got no added linefeed"
# The board may have the last key a moment before its echo is drawn.
wait_until "pane | grep -qx 'xyz *'" 2 || fail "typed text was not echoed on its own line"

# The entry's protocol in force: Page Down opens the download menu on
# "Ymodem (batch)" in the select bar colours (blue on cyan), where it would
# otherwise open on Xmodem; ESC leaves it and the call stays up.
keys NPage
wait_text "Download" 5 || fail "Page Down did not open the download menu"
bar=$'(\e\[34m\e\[46m|\e\[46m\e\[34m|\e\[[0-9;]*(34;46|46;34)m)'
pane_colours | grep -qE "${bar} Ymodem \(batch\)" || fail "the download menu does not open on the entry's protocol (YMODEM)"
pane_colours | grep -qE "${bar} Xmodem" && fail "the download menu highlights Xmodem as well"
keys Escape
wait_text_gone "Download" 5 || fail "ESC did not leave the download menu"
status_line | grep -qF "Online " || fail "leaving the download menu lost the call: $(status_line)"

keys M-x
wait_until 'pane | grep -qF "Exit Palvero"' 5 && keys Enter
echo "PASS: dialing directory: NO CARRIER and redial, Time Elapsed, SPACE and ESC, tagged entries alternating until one answers, a connection's echo, linefeeds and protocol"
exit 0
