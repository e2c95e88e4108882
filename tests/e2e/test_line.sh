#!/usr/bin/env bash
# The program on a real serial line: a pty pair made by socat, the program on one
# end and this script as the remote on the other. Bytes flow both ways, control
# characters, code page 437 glyphs and ANSI colours reach the screen, the status
# commands act, carrier follows an exec: line's command, and SIGTERM shuts down
# in order (farewell shown, terminal restored).
# Usage: test_line.sh PROGRAM
set -euo pipefail

prog=${1:?usage: test_line.sh PROGRAM}
case $prog in /*) ;; *) prog=$PWD/$prog ;; esac
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
for tool in tmux socat; do
    command -v $tool >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

work=$(mktemp -d)
sock=palvero-line-$$
session=line
socat_pid=
reader_pid=
tm() { tmux -L "$sock" -f /dev/null "$@"; }
cleanup() {
    tm kill-server 2>/dev/null || true
    [ -n "$reader_pid" ] && kill "$reader_pid" 2>/dev/null || true
    [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

screen() { tm capture-pane -p -t "$session" 2>/dev/null || true; }
screen_colours() { tm capture-pane -p -e -t "$session" 2>/dev/null || true; }
fail() {
    echo "FAIL: $1"
    echo "---- screen ----"
    screen
    echo "----------------"
    exit 1
}
wait_for() {
    local pattern=$1 what=$2
    for _ in $(seq 100); do
        screen | grep -Eq -- "$pattern" && return 0
        sleep 0.1
    done
    fail "$what (no match for: $pattern)"
}
keys() { tm send-keys -t "$session" "$@"; }

start() {   # start COM1-DEVICE
    tm kill-session -t "$session" 2>/dev/null || true
    tm new-session -d -s "$session" -x 80 -y 25 \
        "cd '$work' && env -u PALVERO LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color \
         PALVERO_COM1='$1' '$prog'; echo \"EXIT=\$?\"; sleep 600"
    wait_for 'Help Menu <F1>|Current Configuration' "the program did not start"
    if screen | grep -q 'Current Configuration'; then
        keys S   # a first run: save the defaults
        sleep 0.3
    fi
    wait_for 'Help Menu <F1>' "no status row"
}

# ---- a socat pty pair ------------------------------------------------------------
socat pty,raw,echo=0,link="$work/com" pty,raw,echo=0,link="$work/remote" 2>/dev/null &
socat_pid=$!
for _ in $(seq 50); do [ -e "$work/com" ] && [ -e "$work/remote" ] && break; sleep 0.1; done
[ -e "$work/remote" ] || fail "socat made no pty pair"
exec 3<>"$work/remote"
cat <&3 >>"$work/sent" &   # appends, so the file can be emptied between checks
reader_pid=$!

start "$work/com"

# The init string goes out at start-up and again with Alt-I.
for _ in $(seq 50); do grep -q 'X1' "$work/sent" 2>/dev/null && break; sleep 0.1; done
grep -q 'AT S0=0 S7=30 E1 V1 Q0 X1' "$work/sent" || fail "the init string did not reach the line"
keys M-i
sleep 0.5
[ "$(grep -o 'X1' "$work/sent" | wc -l)" -ge 2 ] || fail "Alt-I did not send the init string again"

# Typed keys go out byte for byte, Ctrl-C included.
: >"$work/sent"
keys -l 'dir'
keys C-c Enter
for _ in $(seq 50); do [ "$(wc -c <"$work/sent")" -ge 5 ] && break; sleep 0.1; done
[ "$(od -An -tx1 "$work/sent" | tr -d ' \n')" = "646972030d" ] || \
    fail "typed keys did not go out as 64 69 72 03 0d: $(od -An -tx1 "$work/sent")"

# Received bytes: text, TAB, BS, CR LF, glyphs of code page 437, ANSI colour.
keys M-c
printf 'abc\tX\bY\r\n\xb0\xdb\x03\x01 end\r\n\033[1;31mRED\033[m plain\r\n' >&3
wait_for '^abc     Y$' "TAB to column 8 and a destructive BS did not show"
wait_for '^░█♥☺ end$' "code page 437 bytes did not show as their glyphs"
wait_for '^RED plain$' "the coloured line did not show"
screen_colours | grep -q $'\e\[1m\e\[31mRED\|\e\[91mRED\|\e\[1;31mRED\|31;1mRED\|\e\[38;5;9mRED' || \
    fail "RED is not bright red: $(screen_colours | grep RED | od -c | head -3)"

# FF clears the terminal area but not the status line; VT homes the cursor.
printf '\014top\013T' >&3
wait_for '^Top$' "FF did not clear and VT did not home"
screen | head -1 | grep -q 'Help Menu <F1>' || fail "FF touched the status line"

# Wrap at column 79 and the scroll of rows 1-24 only.
printf '\014' >&3
for i in $(seq 1 24); do printf 'line%02d\r\n' "$i" >&3; done
printf '%080d' 0 | tr 0 x >&3
printf 'wrapped' >&3
wait_for '^wrapped$' "a full row did not wrap to the next"
screen | head -1 | grep -q 'Help Menu <F1>' || fail "scrolling moved the status line"
screen | sed -n 2p | grep -q '^line03$' || fail "the terminal area did not scroll by two rows"

# Alt-E and Alt-L change their status fields.
keys M-e
wait_for 'Echo:ON ' "Alt-E did not turn local echo on"
keys M-l
wait_for 'Linefeeds:ON ' "Alt-L did not turn linefeeds on"
keys M-e M-l
wait_for 'Echo:OFF.*Linefeeds:OFF' "Alt-E and Alt-L did not turn them off again"

# SIGTERM shuts down in order: the farewell is shown and the terminal restored.
pid=$(pgrep -f "^$prog\$" | head -1 || true)
[ -n "$pid" ] || fail "no process for the program"
kill -TERM "$pid"
wait_for 'EXIT=' "the program did not end on SIGTERM"
screen | grep -q 'Thank you for using Palvero\.' || fail "SIGTERM skipped the farewell"

# ---- carrier follows an exec: line's command ----------------------------------------
start 'exec:sleep 2'
wait_for 'Online 00:00' "an exec: line did not show Online with the clock"
wait_for 'Offline     $|Offline *$' "the end of the command did not drop carrier"
screen | head -1 | grep -q '00:00' && fail "Offline did not blank the clock"
keys M-x Enter
wait_for 'EXIT=0' "Alt-X did not end the program"

echo "PASS: serial line through a pty pair, carrier on an exec: line, SIGTERM"
