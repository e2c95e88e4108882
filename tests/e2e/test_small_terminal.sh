#!/usr/bin/env bash
# In an 80 x 24 pane (the default size of most terminals) the program starts,
# shows the status line over the top row for a while when it changes, dials a
# board on loopback with its built-in modem (raw TCP, where socat runs lrzsz's
# sb), takes a YMODEM download from it, opens the review of scrolled-off
# lines with Alt-V and Shift-Page Up, and exits.
# Usage: test_small_terminal.sh PROGRAM
set -euo pipefail

prog=${1:?usage: test_small_terminal.sh PROGRAM}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux socat sb python3 cmp

mkdir -p "$work/board" "$work/run"
head -c 100000 /dev/urandom >"$work/board/board.bin"

# The board: one call, which gets a YMODEM batch of board.bin. The port may be
# taken by another run before socat binds it: then socat ends, try another.
for ((tries = 0; tries < 5; tries++)); do
    port=$(e2e_free_port)
    socat TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr \
        SYSTEM:"cd '$work/board' && exec sb -b board.bin 2>>'$work/sb.log'" &
    board_pid=$!
    kill_on_exit $board_pid
    e2e_poll 5 eval 'e2e_listening "$port" || ! kill -0 "$board_pid" 2>/dev/null'
    kill -0 "$board_pid" 2>/dev/null && e2e_listening "$port" && break
done
e2e_listening "$port" || fail "the board did not listen"

end_session_for_new
tm new-session -d -s "$session" -x 80 -y 24 \
    sh -c 'cd "$1" && PALVERO="$1" LANG=C.UTF-8 TERM=xterm-256color PALVERO_SPEAKER=off PALVERO_COM1=modem "$2"; echo "EXIT=$?"; sleep 600' \
    sh "$work/run" "$prog" || fail "tmux could not start the program"
pane | grep -q 'needs a terminal' && fail "80 x 24 was refused"
shell_pane_first_run S
echo "ok: starts in 80 x 24, the status line shown as it changes"
# The status line goes again and the top terminal row is back.
wait_text_gone 'Help Menu <F1>' 10 || fail "the status line stayed over the top row"
echo "ok: the status line leaves the top row after a while"

keys -l "ATDT raw://127.0.0.1:$port"
keys Enter
wait_text 'CONNECT' 10 || fail "the modem did not connect"
wait_text 'Online' 10 || fail "the carrier's change did not show the status line"
echo "ok: dials"

menu_at=1
transfer NPage 3
wait_until '[ -f "$work/run/board.bin" ] && cmp -s "$work/board/board.bin" "$work/run/board.bin"' 60 ||
    fail "the YMODEM download did not arrive whole: $(tail -c 200 "$work/sb.log" 2>/dev/null)"
wait_text_gone 'Status/Error:' 30 || fail "the transfer window stayed open"
echo "ok: transfers"

keys M-v
wait_text 'Review' 5 || fail "Alt-V opened no review"
keys q
wait_text_gone 'Review' 5 || fail "a key did not close the review"
keys S-PPage
wait_text 'Review' 5 || fail "Shift-Page Up opened no review"
keys Escape
wait_text_gone 'Review' 5 || fail "Esc did not close the review"
echo "ok: the review opens and closes"

keys M-x
wait_text 'Exit' 5 || fail "Alt-X asked nothing"
keys Enter
wait_text 'EXIT=0' 10 || fail "the program did not end with status 0"
echo PASS
