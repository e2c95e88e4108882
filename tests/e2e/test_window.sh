#!/usr/bin/env bash
# The window display under a real X server (Xvfb): the program opens its
# window, takes F1 from the X keyboard, and the window shows the F1 menu pixel
# for pixel as the same screen's cells (read from the terminal display in a
# tmux pane) look in the console font and the VGA colours; then again after
# Down moves the menu's bar, a change small enough to go to the X server
# without waiting for its reply.
# Usage: test_window.sh PATH-TO-PALVERO      (SHOT=FILE.png keeps the screenshot)
set -u

prog=${1:?usage: test_window.sh PATH-TO-PALVERO}
source "$(dirname "$0")/lib.sh"
[ -x "$prog" ] || { echo "FAIL: $prog is not an executable program"; exit 1; }
need_tools tmux Xvfb xdotool xwd xwininfo
prog=$(absolute_path "$prog")
picture=${WINDOW_PICTURE:?the window_picture tool}
font=
for f in /usr/share/consolefonts/default8x16.psfu.gz /usr/share/consolefonts/default8x16.psf.gz; do
    [ -r "$f" ] && { font=$f; break; }
done
[ -n "$font" ] || fail "no console font installed (console-data)"

# The same screen in the terminal display first: it also saves the configuration.
env_args=(-u PALVERO -u NO_COLOR LANG=C.UTF-8 TERM=tmux-256color PALVERO_COM1=modem PALVERO_SPEAKER=off)
shell_pane "$work" "${env_args[@]}"
shell_pane_first_run S
wait_text 'OK' || fail "the modem did not answer the initialisation string"
keys F1
wait_text 'Selects. ENTER executes' || fail "F1 opened no menu in the terminal"
sleep 0.5
tm capture-pane -p -e -N -t "$session" > "$work/pane.txt"
keys Down
sleep 0.5
tm capture-pane -p -e -N -t "$session" > "$work/pane2.txt"
cmp -s "$work/pane.txt" "$work/pane2.txt" && fail "Down did not move the menu's bar in the terminal"
keys Escape
tm kill-session -t "$session"

# An X server of our own, on the first free display it finds.
exec 5> "$work/display"
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
kill_on_exit $!
e2e_poll 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"

(cd "$work" && exec env "${env_args[@]}" "$prog" --window </dev/null >"$work/out.txt" 2>"$work/err.txt") &
pid=$!
kill_on_exit "$pid"
window_id() { xwininfo -root -tree 2>/dev/null | awk '/"Palvero": \("palvero"/ { print $1; exit }'; }
wait_until 'test -n "$(window_id)"' 30
win=$(window_id)
if [ -z "$win" ]; then
    alive=ended; kill -0 "$pid" 2>/dev/null && alive=running
    fail "no window appeared (program $alive, display $DISPLAY): $(cat "$work/err.txt" "$work/out.txt" | tr '\n' ' ')"
fi
sleep 1   # the modem's answer, as in the pane
xdotool windowfocus --sync "$win" key F1 || fail "xdotool could not type into the window"
sleep 1
xwd -id "$win" -silent > "$work/shot.xwd" || fail "no screenshot"
"$picture" "$font" "$work/pane.txt" "$work/shot.xwd" ${SHOT:+"$SHOT"} || fail "the window does not show the cells"
xdotool key --window "$win" Down || fail "xdotool could not type into the window"
sleep 1
xwd -id "$win" -silent > "$work/shot2.xwd" || fail "no second screenshot"
"$picture" "$font" "$work/pane2.txt" "$work/shot2.xwd" || fail "the window does not show the menu's bar moved"

# Closing in order: SIGHUP, as the window's close button gives.
kill -HUP "$pid"
e2e_poll 10 sh -c "! kill -0 $pid 2>/dev/null" || fail "the program did not end on SIGHUP"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status after SIGHUP: $(tail -n 20 "$work/err.txt")"

# The X server going away ends the program (Xlib's way, status 1) rather than
# leaving it to spin on the dead connection while it closes the window.
exec 6> "$work/display2"
Xvfb -displayfd 6 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
kill_on_exit "$xpid"
e2e_poll 10 test -s "$work/display2" || fail "the second Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display2")"
(cd "$work" && exec env "${env_args[@]}" "$prog" --window </dev/null >"$work/out2.txt" 2>"$work/err2.txt") &
pid=$!
kill_on_exit "$pid"
wait_until 'test -n "$(window_id)"' 30
[ -n "$(window_id)" ] || fail "no second window appeared: $(cat "$work/err2.txt")"
kill "$xpid"
e2e_poll 10 sh -c "! kill -0 $pid 2>/dev/null" || fail "the program did not end when its display went away"
grep -q "display is gone" "$work/err2.txt" || fail "no word of the lost display: $(cat "$work/err2.txt")"
echo "PASS: the window shows the F1 menu exactly, its bar moved too, and ends when its display goes away"
