#!/usr/bin/env bash
# Alt-S in a window session started without a terminal, as a desktop launcher
# starts it, under a real X server (Xvfb): the command opens in the terminal
# emulator $TERMINAL names (a fake here that records its arguments and runs
# what follows -e), the program waits for it, and SIGTERM while it runs hangs
# that terminal up and ends the program in order.
# Usage: test_window_shell.sh PATH-TO-PALVERO
set -u

prog=${1:?usage: test_window_shell.sh PATH-TO-PALVERO}
source "$(dirname "$0")/lib.sh"
[ -x "$prog" ] || { echo "FAIL: $prog is not an executable program"; exit 1; }
need_tools tmux Xvfb xdotool xwininfo
prog=$(absolute_path "$prog")

# The configuration saved once in the terminal display, so the window opens on the terminal screen.
env_args=(-u PALVERO -u NO_COLOR LANG=C.UTF-8 TERM=tmux-256color PALVERO_COM1=modem PALVERO_SPEAKER=off
          COMSPEC=/bin/sh)
shell_pane "$work" "${env_args[@]}"
shell_pane_first_run S
tm kill-session -t "$session"

cat > "$work/fake-term" <<SCRIPT
#!/bin/sh
for a; do printf '%s\n' "\$a"; done > '$work/args'
trap 'echo hung up > "$work/hup"; exit 0' HUP
[ "\$1" = -e ] || exit 3
shift
"\$@" </dev/null >'$work/shown' 2>&1 &
wait
SCRIPT
chmod +x "$work/fake-term"

exec 5> "$work/display"
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
kill_on_exit $!
e2e_poll 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"

(cd "$work" && exec env "${env_args[@]}" TERMINAL="$work/fake-term" "$prog" --window \
    </dev/null >"$work/out.txt" 2>"$work/err.txt") &
pid=$!
kill_on_exit "$pid"
window_id() { xwininfo -root -tree 2>/dev/null | awk '/"Palvero": \("palvero"/ { print $1; exit }'; }
wait_until 'test -n "$(window_id)"' 30
win=$(window_id)
if [ -z "$win" ]; then
    alive=ended; kill -0 "$pid" 2>/dev/null && alive=running
    fail "no window appeared (program $alive, display $DISPLAY): $(cat "$work/err.txt" "$work/out.txt" | tr '\n' ' ')"
fi
sleep 1
type_in() { xdotool windowfocus --sync "$win" "$@" || fail "xdotool could not type into the window"; }

# A command: it runs in the fake terminal, as the last of its arguments.
type_in key alt+s
sleep 0.5
type_in type --delay 20 "touch $work/ran"
type_in key Return
e2e_poll 10 test -e "$work/ran" || fail "the command did not run in the terminal (args: $(cat "$work/args" 2>/dev/null))"
[ "$(head -n 1 "$work/args")" = -e ] || fail "the terminal was not given -e first: $(cat "$work/args")"
[ "$(tail -n 1 "$work/args")" = "touch $work/ran" ] || fail "the command is not one argument: $(cat "$work/args")"
e2e_poll 10 grep -q 'Press Enter to close this terminal.' "$work/shown" \
    || fail "the terminal was not held open after the command"
kill -0 "$pid" 2>/dev/null || fail "the program ended: $(cat "$work/err.txt")"
type_in key Return   # "Press any key to return to Palvero."
sleep 0.5

# A command that lasts, then SIGTERM: the terminal is hung up, the program ends in order.
rm -f "$work/args"
type_in key alt+s
sleep 0.5
type_in type --delay 20 "sleep 30"
type_in key Return
e2e_poll 10 test -s "$work/args" || fail "the second command's terminal did not start"
sleep 0.3
kill -TERM "$pid"
e2e_poll 10 sh -c "! kill -0 $pid 2>/dev/null" || fail "the program did not end on SIGTERM during the command"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status after SIGTERM"
[ -e "$work/hup" ] || fail "the terminal was not hung up"
echo "PASS: Alt-S opens a terminal of its own in a window session, waits for it and hangs it up on SIGTERM"
