#!/usr/bin/env bash
# The program in a real terminal (tmux): the status row and code page 437 glyphs
# reach the screen, typed text goes out and comes back through exec:cat,
# Ctrl-C, Ctrl-Z, Ctrl-S and Ctrl-Q are keys rather than signals or flow
# control, a terminal below 80 x 24 gets a message, a shell gets the terminal
# in its normal modes and gives it back raw and redrawn, and the farewell stays
# visible after exit.
# Usage: test_terminal.sh PROGRAM
set -euo pipefail

prog=${1:?usage: test_terminal.sh PROGRAM}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux

# The board emulation shows controls as their code page 437 glyphs, which the
# checks below read (an exec: line would otherwise be read as a Unix host's VT).
printf 'emulation = ansi\n' >"$work/PALVERO.INI"
shell_pane "$work" -u PALVERO -u COMSPEC SHELL=/bin/sh LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color \
    PALVERO_COM1=exec:cat
# A first run opens the configuration menu; leave it unsaved.
shell_pane_first_run Escape
status_line | grep -q 'Help Menu <F1>' || fail "the status row is not the top row"
status_line | grep -q '•8N1' || fail "code page 437 0x07 does not show as a bullet on the status row"

# Typed text goes to the line; cat sends it back to the terminal.
keys -l 'echo-one'
expect_re 'echo-one' "typed text did not come back from the line"

# Keys that a terminal driver would take as signals or flow control.
keys C-c
keys C-z
keys C-s
keys -l 'still-here'
expect_re 'still-here' "after Ctrl-C, Ctrl-Z and Ctrl-S the program no longer echoes"
keys C-q
keys -l 'and-more'
expect_re 'and-more' "after Ctrl-Q the program no longer echoes"
pane | grep -q 'EXIT=' && fail "the program ended after Ctrl-C or Ctrl-Z"
pane | grep -q '♥' || fail "Ctrl-C did not reach the line (its echo 0x03 shows as a heart)"

# Too small a terminal gets a message; back to 80 x 25 the screen returns.
tm resize-window -t "$session" -x 60 -y 20
expect_re 'needs a terminal of at least 80 x 24' "no message for a 60 x 20 terminal"
expect_re 'this one is 60 x 20' "the message does not name the size"
tm resize-window -t "$session" -x 80 -y 25
expect_re 'Help Menu <F1>' "the screen did not come back after the resize"
expect_re 'still-here' "the terminal area was not redrawn after the resize"

# An interactive shell: cooked mode there (the line editing of sh works), and
# back in the program the screen is redrawn and keys are raw again.
keys M-s
expect_re 'Enter DOS command' "Alt-S did not ask for a command"
keys Enter
expect_re 'Type EXIT' "no shell started"
keys -l 'echo shell-$((6*7))x'
keys BSpace Enter
expect_re '^shell-42$' "the shell did not run the typed command with its own line editing"
keys -l 'exit'
keys Enter
expect_re 'Help Menu <F1>' "the screen was not redrawn after the shell"
expect_re 'and-more' "the terminal area was not restored after the shell"
keys C-c
keys -l 'back-again'
expect_re 'back-again' "keys do not reach the line after the shell"
pane | grep -q 'EXIT=' && fail "the program ended on Ctrl-C after the shell"

# Alt-X and Enter on the preselected "Yes".
keys M-x
expect_re 'Exit Palvero' "Alt-X did not ask to leave"
keys Enter
expect_re 'EXIT=' "the program did not end"
pane | grep -q 'Thank you for using Palvero\.' || fail "the farewell is not left in the terminal"
pane | grep -q 'EXIT=0' || fail "unexpected exit status"

# An unknown TERM still gives a screen and keys (VT100 stands in).
shell_pane "$work" -u PALVERO LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=no-such-terminal PALVERO_COM1=exec:cat
expect_re 'Help Menu <F1>' "no screen with an unknown TERM"
keys M-x
expect_re 'Exit Palvero' "no keys with an unknown TERM"
keys Enter
expect_re 'EXIT=0' "the program did not end with an unknown TERM"

# A start-up failure after the screen started: its message stays in the terminal.
fatal=$work/fatal
mkdir -p "$fatal/PALVERO.PHN"   # a directory where the dialing directory should be
shell_pane "$fatal" -u PALVERO LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color PALVERO_COM1=exec:cat
expect_re 'EXIT=|Current Configuration' "the program neither failed nor started"
if pane | grep -q 'Current Configuration'; then
    keys Escape
fi
expect_re 'EXIT=' "the program did not end on an unusable dialing directory"
pane | grep -q 'FATAL ERROR: ' || fail "the fatal error is not left in the terminal"
pane | grep -q 'EXIT=2' || fail "a dialing-directory failure must end with status 2"

# A dialing directory one byte too long (an editor's newline) is kept as
# PALVERO.PH~ before the defaults go over it, and the screen names the backup
# until a key.
kept=$work/kept
mkdir -p "$kept"
python3 -c 'import sys; sys.stdout.buffer.write((b"Night Owl BBS".ljust(64, b"\0")) * 45 + b"\n")' > "$kept/PALVERO.PHN"
cp "$kept/PALVERO.PHN" "$work/phn-before"
shell_pane "$kept" -u PALVERO LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color PALVERO_COM1=exec:cat
expect_re 'Current Configuration' "no first-run menu"
keys Escape
expect_re 'PALVERO.PHN had the wrong size; kept as PALVERO.PH~, defaults written.' "the backup is not named"
expect_re 'Press any key' "the backup note does not wait for a key"
cmp -s "$kept/PALVERO.PH~" "$work/phn-before" || fail "PALVERO.PH~ is not the old file byte for byte"
keys x
expect_re 'Help Menu <F1>' "no terminal after the backup note"
keys M-x
expect_re 'Exit Palvero' "no exit window"
keys Enter
expect_re 'EXIT=0' "the program did not end"
[ "$(stat -c %s "$kept/PALVERO.PHN")" = 2880 ] || fail "PALVERO.PHN was not rewritten to 2880 bytes"

echo "PASS: terminal"
