#!/usr/bin/env bash
# Signals from outside: SIGTERM or SIGHUP while an Alt-S command runs hangs the
# command up and then shuts down in order (the line's command ended, the
# farewell shown); a fatal signal leaves the user's terminal as it found it
# (echo, canonical input, the normal screen, a visible cursor).
# Usage: test_signals.sh PROGRAM
set -euo pipefail

prog=${1:?usage: test_signals.sh PROGRAM}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux

pane_pid() { tm display-message -p -t "$session" '#{pane_pid}'; }
alive() { kill -0 "$1" 2>/dev/null; }

# A configuration saved once, so each run goes straight to the terminal.
dir=$work/run
mkdir -p "$dir"
kept_pane "$dir" -u PALVERO LANG=C.UTF-8 TERM=xterm-256color PALVERO_COM1=exec:cat PALVERO_SPEAKER=off
kept_pane_first_run S
expect_re 'Help Menu <F1>' "the program did not start"
keys M-x Enter
e2e_poll 10 pane_dead || fail "Alt-X did not end the first run"
[ -s "$dir/PALVERO.CFG" ] || fail "the first run saved no configuration"

# ---- a quit signal during Alt-S ---------------------------------------------------
# SIGNAL COMMAND: the command (which notes its pid) runs from Alt-S; the signal
# for the program must end it (SIGKILL after a grace when it ignores SIGHUP),
# then the program ends in order: the line's command is hung up too.
quit_during_command() {
    local sig=$1 command=$2 pid cmd_pid line_pid
    rm -f "$dir/cmd.pid" "$dir/line.pid"
    kept_pane "$dir" -u PALVERO LANG=C.UTF-8 TERM=xterm-256color COMSPEC=/bin/sh PALVERO_SPEAKER=off \
        'PALVERO_COM1=exec:echo $$ > line.pid; exec cat'
    expect_re 'Help Menu <F1>' "the program did not start ($sig)"
    pid=$(pane_pid)
    keys M-s
    expect_re 'Enter DOS command' "Alt-S did not ask for a command ($sig)"
    keys -l "$command"
    keys Enter
    e2e_poll 10 test -s "$dir/cmd.pid" || fail "the command did not start ($sig)"
    cmd_pid=$(cat "$dir/cmd.pid")
    line_pid=$(cat "$dir/line.pid")
    alive "$line_pid" || fail "the line's command is not running ($sig)"
    kill -"$sig" "$pid"
    e2e_poll 5 pane_dead || fail "the program did not end within 5 s of SIG$sig during Alt-S"
    alive "$cmd_pid" && fail "the Alt-S command still runs after SIG$sig"
    e2e_poll 3 eval '! alive "$line_pid"' || fail "the line's command still runs after SIG$sig (port not closed)"
    pane | grep -q 'Thank you for using Palvero\.' || fail "SIG$sig during Alt-S skipped the farewell"
}
quit_during_command TERM 'echo $$ > cmd.pid; exec sleep 300'
quit_during_command HUP "trap '' HUP; echo \$\$ > cmd.pid; sleep 300; sleep 300"

# ---- fatal signals -----------------------------------------------------------------
# After the program dies of each, the shell that started it finds echo and
# canonical input on, the normal screen and a visible cursor. No core files.
killed_by() {
    local sig=$1 pid modes
    end_session_for_new
    tm new-session -d -s "$session" -x 80 -y 25 \
        "ulimit -c 0; cd '$dir' && env -u PALVERO LANG=C.UTF-8 TERM=xterm-256color PALVERO_COM1=exec:cat PALVERO_SPEAKER=off '$prog'; echo EXIT=\$?; stty -a | tr ' ;' '\\n\\n' | grep -x -e -echo -e echo -e -icanon -e icanon | tr '\\n' ' ' | sed 's/^/MODES=/'; echo; sleep 600" \
        || fail "tmux could not start the program"
    expect_re 'Help Menu <F1>' "the program did not start (SIG$sig)"
    [ "$(tm display-message -p -t "$session" '#{alternate_on}')" = 1 ] || fail "the screen is not on the alternate screen"
    pid=$(pgrep -P "$(pane_pid)" -f "^$prog\$" | head -1 || true)
    [ -n "$pid" ] || fail "no process for the program (SIG$sig)"
    kill -"$sig" "$pid"
    expect_re 'MODES=' "the shell did not come back after SIG$sig"
    modes=" $(pane | grep -o 'MODES=.*' | sed 's/^MODES=//') "
    [[ $modes == *" echo "* ]] || fail "no echo after SIG$sig:$modes"
    [[ $modes == *" icanon "* ]] || fail "no canonical input after SIG$sig:$modes"
    [ "$(tm display-message -p -t "$session" '#{alternate_on}')" = 0 ] || fail "still on the alternate screen after SIG$sig"
    [ "$(tm display-message -p -t "$session" '#{cursor_flag}')" = 1 ] || fail "the cursor is hidden after SIG$sig"
    # 128 + the signal; under a sanitizer, whose handler still runs after the
    # restore, its own failure status.
    pane | grep -qE "EXIT=[1-9]" || fail "the program did not fail on SIG$sig"
}
for sig in QUIT USR1 ABRT SEGV; do killed_by "$sig"; done

echo "PASS: signals"
