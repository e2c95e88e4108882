#!/usr/bin/env bash
# The program on a real serial line: a pty pair made by socat, the program on one
# end and this script as the remote on the other. Bytes flow both ways, control
# characters, code page 437 glyphs and ANSI colours reach the screen, the status
# commands act, carrier follows an exec: line's command, and SIGTERM shuts down
# in order (farewell shown, terminal restored).
# Usage: test_line.sh PROGRAM
set -euo pipefail

prog=${1:?usage: test_line.sh PROGRAM}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux socat

start() {   # start COM1-DEVICE
    shell_pane "$work" -u PALVERO LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color "PALVERO_COM1=$1"
    shell_pane_first_run S   # a first run: save the defaults
}

# ---- a socat pty pair ------------------------------------------------------------
socat pty,raw,echo=0,link="$work/com" pty,raw,echo=0,link="$work/remote" 2>/dev/null &
kill_on_exit $!
wait_until '[ -e "$work/com" ] && [ -e "$work/remote" ]' 5 || true
[ -e "$work/remote" ] || fail "socat made no pty pair"
exec 3<>"$work/remote"
cat <&3 >>"$work/sent" &   # appends, so the file can be emptied between checks
kill_on_exit $!

# What follows checks the board emulation's rendering on a device (whose own
# default is VT).
printf 'emulation = ansi\n' >"$work/PALVERO.INI"
start "$work/com"

# A serial device may be a console: nothing goes out at start-up; Alt-I sends
# the init string.
sleep 0.5
grep -q X1 "$work/sent" 2>/dev/null && fail "the init string went to a serial device at start-up"
keys M-i
wait_until 'grep -q "AT S0=0 S7=30 E1 V1 Q0 X1" "$work/sent" 2>/dev/null' 5 || fail "Alt-I did not send the init string"

# Typed keys go out byte for byte, Ctrl-C included.
: >"$work/sent"
keys -l 'dir'
keys C-c Enter
wait_until '[ "$(wc -c <"$work/sent")" -ge 5 ]' 5 || true
[ "$(od -An -tx1 "$work/sent" | tr -d ' \n')" = "646972030d" ] || \
    fail "typed keys did not go out as 64 69 72 03 0d: $(od -An -tx1 "$work/sent")"

# Received bytes: text, TAB, BS, CR LF, glyphs of code page 437, ANSI colour.
# (Alt-C first clears a marker, so the key cannot land after the bytes and clear them.)
printf 'marker-before-clear\r\n' >&3
expect_re 'marker-before-clear' "received text did not show"
keys M-c
expect_re_gone 'marker-before-clear' "Alt-C did not clear the terminal"
printf 'abc\tX\bY\r\n\xb0\xdb\x03\x01 end\r\n\033[1;31mRED\033[m plain\r\n' >&3
expect_re '^abc     Y$' "TAB to column 8 and a destructive BS did not show"
expect_re '^░█♥☺ end$' "code page 437 bytes did not show as their glyphs"
expect_re '^RED plain$' "the coloured line did not show"
pane_colours | grep -q $'\e\[1m\e\[31mRED\|\e\[91mRED\|\e\[1;31mRED\|31;1mRED\|\e\[38;5;9mRED' || \
    fail "RED is not bright red: $(pane_colours | grep RED | od -c | head -3)"

# FF clears the terminal area but not the status line; VT homes the cursor.
printf '\014top\013T' >&3
expect_re '^Top$' "FF did not clear and VT did not home"
status_line | grep -q 'Help Menu <F1>' || fail "FF touched the status line"

# Wrap at column 79 and the scroll of rows 1-24 only.
printf '\014' >&3
for i in $(seq 1 24); do printf 'line%02d\r\n' "$i" >&3; done
printf '%080d' 0 | tr 0 x >&3
printf 'wrapped' >&3
expect_re '^wrapped$' "a full row did not wrap to the next"
status_line | grep -q 'Help Menu <F1>' || fail "scrolling moved the status line"
pane | sed -n 2p | grep -q '^line03$' || fail "the terminal area did not scroll by two rows"

# Alt-E and Alt-L change their status fields.
keys M-e
expect_re 'Echo:ON ' "Alt-E did not turn local echo on"
keys M-l
expect_re 'Linefeeds:ON ' "Alt-L did not turn linefeeds on"
keys M-e M-l
expect_re 'Echo:OFF.*Linefeeds:OFF' "Alt-E and Alt-L did not turn them off again"

# SIGTERM shuts down in order: the farewell is shown and the terminal restored.
# (Only the program in this pane: others may run their own copy at the same time.)
pid=$(pgrep -P "$(tm display-message -p -t "$session" '#{pane_pid}')" -f "^$prog\$" | head -1 || true)
[ -n "$pid" ] || fail "no process for the program"
kill -TERM "$pid"
expect_re 'EXIT=' "the program did not end on SIGTERM"
pane | grep -q 'Thank you for using Palvero\.' || fail "SIGTERM skipped the farewell"

# ---- carrier follows an exec: line's command ----------------------------------------
start 'exec:sleep 2'
expect_re 'Online 00:00' "an exec: line did not show Online with the clock"
expect_re 'Offline     $|Offline *$' "the end of the command did not drop carrier"
status_line | grep -q '00:00' && fail "Offline did not blank the clock"
keys M-x Enter
expect_re 'EXIT=0' "Alt-X did not end the program"

echo "PASS: serial line through a pty pair, carrier on an exec: line, SIGTERM"
