#!/usr/bin/env bash
# The program in a real terminal (tmux): the status row and code page 437 glyphs
# reach the screen, typed text goes out and comes back through exec:cat,
# Ctrl-C, Ctrl-Z, Ctrl-S and Ctrl-Q are keys rather than signals or flow
# control, a terminal below 80 x 25 gets a message, a shell gets the terminal
# in its normal modes and gives it back raw and redrawn, and the farewell stays
# visible after exit.
# Usage: test_terminal.sh PROGRAM
set -euo pipefail

prog=${1:?usage: test_terminal.sh PROGRAM}
case $prog in /*) ;; *) prog=$PWD/$prog ;; esac
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
command -v tmux >/dev/null || { echo "FAIL: tmux is not installed"; exit 1; }

work=$(mktemp -d)
sock=palvero-e2e-$$
session=term
tm() { tmux -L "$sock" -f /dev/null "$@"; }
cleanup() {
    tm kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

screen() { tm capture-pane -p -t "$session" 2>/dev/null || true; }

fail() {
    echo "FAIL: $1"
    echo "---- screen ----"
    screen
    echo "----------------"
    exit 1
}

# Waits until the screen matches an extended regular expression (10 s at most).
wait_for() {
    local pattern=$1 what=$2
    for _ in $(seq 100); do
        screen | grep -Eq -- "$pattern" && return 0
        sleep 0.1
    done
    fail "$what (no match for: $pattern)"
}

wait_gone() {
    local pattern=$1 what=$2
    for _ in $(seq 100); do
        screen | grep -Eq -- "$pattern" || return 0
        sleep 0.1
    done
    fail "$what (still showing: $pattern)"
}

# The pane's shell keeps the pane open after the program ends, so the screen
# it leaves behind can be read.
tm new-session -d -s "$session" -x 80 -y 25 \
    "cd '$work' && env -u PALVERO -u COMSPEC SHELL=/bin/sh LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color \
     PALVERO_COM1=exec:cat '$prog'; echo \"EXIT=\$?\"; sleep 600"

wait_for 'Help Menu <F1>|Current Configuration' "the program did not start"
if screen | grep -q 'Current Configuration'; then
    # A first run opens the configuration menu; leave it unsaved.
    tm send-keys -t "$session" Escape
    wait_gone 'Current Configuration' "the configuration menu did not close"
fi
wait_for 'Help Menu <F1>' "no status row"
screen | head -1 | grep -q 'Help Menu <F1>' || fail "the status row is not the top row"
screen | head -1 | grep -q '•8N1' || fail "code page 437 0x07 does not show as a bullet on the status row"

# Typed text goes to the line; cat sends it back to the terminal.
tm send-keys -t "$session" -l 'echo-one'
wait_for 'echo-one' "typed text did not come back from the line"

# Keys that a terminal driver would take as signals or flow control.
tm send-keys -t "$session" C-c
tm send-keys -t "$session" C-z
tm send-keys -t "$session" C-s
tm send-keys -t "$session" -l 'still-here'
wait_for 'still-here' "after Ctrl-C, Ctrl-Z and Ctrl-S the program no longer echoes"
tm send-keys -t "$session" C-q
tm send-keys -t "$session" -l 'and-more'
wait_for 'and-more' "after Ctrl-Q the program no longer echoes"
screen | grep -q 'EXIT=' && fail "the program ended after Ctrl-C or Ctrl-Z"
screen | grep -q '♥' || fail "Ctrl-C did not reach the line (its echo 0x03 shows as a heart)"

# Too small a terminal gets a message; back to 80 x 25 the screen returns.
tm resize-window -t "$session" -x 60 -y 20
wait_for 'needs a terminal of at least 80 x 25' "no message for a 60 x 20 terminal"
wait_for 'this one is 60 x 20' "the message does not name the size"
tm resize-window -t "$session" -x 80 -y 25
wait_for 'Help Menu <F1>' "the screen did not come back after the resize"
wait_for 'still-here' "the terminal area was not redrawn after the resize"

# An interactive shell: cooked mode there (the line editing of sh works), and
# back in the program the screen is redrawn and keys are raw again.
tm send-keys -t "$session" M-s
wait_for 'Enter DOS command' "Alt-S did not ask for a command"
tm send-keys -t "$session" Enter
wait_for 'Type EXIT' "no shell started"
tm send-keys -t "$session" -l 'echo shell-$((6*7))x'
tm send-keys -t "$session" BSpace Enter
wait_for '^shell-42$' "the shell did not run the typed command with its own line editing"
tm send-keys -t "$session" -l 'exit'
tm send-keys -t "$session" Enter
wait_for 'Help Menu <F1>' "the screen was not redrawn after the shell"
wait_for 'and-more' "the terminal area was not restored after the shell"
tm send-keys -t "$session" C-c
tm send-keys -t "$session" -l 'back-again'
wait_for 'back-again' "keys do not reach the line after the shell"
screen | grep -q 'EXIT=' && fail "the program ended on Ctrl-C after the shell"

# Alt-X and Enter on the preselected "Yes".
tm send-keys -t "$session" M-x
wait_for 'Exit Palvero' "Alt-X did not ask to leave"
tm send-keys -t "$session" Enter
wait_for 'EXIT=' "the program did not end"
screen | grep -q 'Thank you for using Palvero\.' || fail "the farewell is not left in the terminal"
screen | grep -q 'EXIT=0' || fail "unexpected exit status"

# An unknown TERM still gives a screen and keys (VT100 stands in).
tm kill-session -t "$session"
tm new-session -d -s "$session" -x 80 -y 25 \
    "cd '$work' && env -u PALVERO LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=no-such-terminal \
     PALVERO_COM1=exec:cat '$prog'; echo \"EXIT=\$?\"; sleep 600"
wait_for 'Help Menu <F1>' "no screen with an unknown TERM"
tm send-keys -t "$session" M-x
wait_for 'Exit Palvero' "no keys with an unknown TERM"
tm send-keys -t "$session" Enter
wait_for 'EXIT=0' "the program did not end with an unknown TERM"

# A start-up failure after the screen started: its message stays in the terminal.
tm kill-session -t "$session"
fatal=$work/fatal
mkdir -p "$fatal/PALVERO.PHN"   # a directory where the dialing directory should be
tm new-session -d -s "$session" -x 80 -y 25 \
    "cd '$fatal' && env -u PALVERO LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color \
     PALVERO_COM1=exec:cat '$prog'; echo \"EXIT=\$?\"; sleep 600"
wait_for 'EXIT=|Current Configuration' "the program neither failed nor started"
if screen | grep -q 'Current Configuration'; then
    tm send-keys -t "$session" Escape
fi
wait_for 'EXIT=' "the program did not end on an unusable dialing directory"
screen | grep -q 'FATAL ERROR: ' || fail "the fatal error is not left in the terminal"
screen | grep -q 'EXIT=2' || fail "a dialing-directory failure must end with status 2"

echo "PASS: terminal"
