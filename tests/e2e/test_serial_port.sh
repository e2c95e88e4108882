#!/usr/bin/env bash
# The program on a serial device as a board's console uses it: a socat pty
# pair, the program started with --flow rtscts on one end. Fast rates picked
# in Alt-O reach the device (stty -F), the device is locked against a second
# program (flock, the UUCP lock file in PALVERO_LOCK_DIR), and when the
# device goes away and comes back the line drops carrier and returns.
# Usage: test_serial_port.sh PROGRAM
set -euo pipefail

prog=${1:?usage: test_serial_port.sh PROGRAM}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux socat stty flock

pair() {
    socat pty,raw,echo=0,link="$work/com" pty,raw,echo=0,link="$work/remote" 2>/dev/null &
    socat_pid=$!
    kill_on_exit $socat_pid
    wait_until '[ -e "$work/com" ] && [ -e "$work/remote" ]' 5 || true
    [ -e "$work/remote" ] || fail "socat made no pty pair"
}
pair
mkdir -p "$work/lock"
real=$prog
prog=$work/palvero-flow
printf '#!/bin/sh\nexec "%s" --flow rtscts\n' "$real" >"$prog"
chmod +x "$prog"
shell_pane "$work" -u PALVERO LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color PALVERO_SPEAKER=off \
    "PALVERO_COM1=$work/com" "PALVERO_LOCK_DIR=$work/lock"
shell_pane_first_run S

# TIOCEXCL keeps others (root apart) from opening the device: only root's stty can look.
settings() { stty -F "$work/com" -a 2>/dev/null | tr ';' '\n'; }
if [ "$(id -u)" = 0 ]; then
    settings | grep -qw -- crtscts || fail "--flow rtscts did not reach the device: $(settings | head -3)"
fi

# Alt-O, Baud (the menu keeps its item once chosen): 2400 is preselected; 6
# down is 115k2, then 921k6 and 1M5.
pick_rate() {   # pick_rate DOWNS TEXT BPS
    keys M-o
    expect_re 'Current Configuration' "Alt-O did not open the menu"
    [ "$2" = 115k2 ] && keys Down
    keys Enter
    for ((i = 0; i < $1; i++)); do keys Down; done
    keys Enter Escape
    expect_re_gone 'Current Configuration' "the menu did not close"
    status_line | grep -qF -- "$2" || fail "the status line does not show $2: $(status_line)"
    if [ "$(id -u)" = 0 ]; then
        settings | grep -q "speed $3 baud" || fail "$2 did not reach the device: $(settings | head -1)"
    fi
}
pick_rate 6 115k2 115200
pick_rate 3 921k6 921600
pick_rate 2 '1M5' 1500000

# Held: the UUCP lock file names the program, flock(1) finds the device taken.
lock=$(ls "$work/lock" 2>/dev/null | head -1)
[[ $lock == LCK..* ]] || fail "no UUCP lock file: $(ls "$work/lock")"
pid=$(tr -d ' \n' <"$work/lock/$lock")
[ "$(cat "/proc/$pid/comm" 2>/dev/null)" = palvero ] || fail "the lock file names PID $pid, not the program"
[ "$(wc -c <"$work/lock/$lock")" -eq 11 ] || fail "the lock file is not ten columns and a newline"
flock -n "$work/com" true && fail "a second program could take the device's flock"

# The device goes away (the link with it): Offline; it comes back: Online and bytes flow.
expect_re 'Online ' "a pty line shows no carrier"
kill "$socat_pid"
expect_re 'Offline' "the line did not lose its carrier when the device went away"
pair
expect_re 'Online ' "the device was not opened again"
exec 3<>"$work/remote"
printf 'U-Boot back again\r\n' >&3
expect_re 'U-Boot back again' "bytes from the device did not show after it came back"
keys M-x Enter
expect_re 'EXIT=0' "Alt-X did not end the program"
[ -z "$(ls -A "$work/lock")" ] || fail "the lock file stayed after the program ended: $(ls "$work/lock")"

echo "PASS: fast rates on the device, --flow, locks, a device reopened when it came back"
