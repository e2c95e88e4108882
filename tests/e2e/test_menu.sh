#!/usr/bin/env bash
# The real program in a tmux pane: the status line, the F1 menu with a hot key,
# and Alt-X answered with Esc (keeps running) and with Enter (ends, leaving the
# farewell line on the screen).
# Usage: test_menu.sh PATH-TO-PALVERO
set -u

prog=${1:?usage: test_menu.sh PATH-TO-PALVERO}
[ -x "$prog" ] || { echo "FAIL: $prog is not an executable program"; exit 1; }
command -v tmux >/dev/null || { echo "FAIL: tmux is not installed"; exit 1; }
prog=$(cd "$(dirname "$prog")" && pwd)/$(basename "$prog")

session="palvero-menu-$$"
work=$(mktemp -d)
cleanup() {
    tmux kill-session -t "$session" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    echo "---- pane ----"
    tmux capture-pane -p -t "$session" 2>/dev/null
    exit 1
}

pane() { tmux capture-pane -p -t "$session" 2>/dev/null; }
pane_dead() { [ "$(tmux display-message -p -t "$session" '#{pane_dead}' 2>/dev/null)" != 0 ]; }

# wait_for TEXT [SECONDS]: until the pane shows TEXT (a fixed string).
wait_for() {
    local text=$1 limit=${2:-10} i
    for ((i = 0; i < limit * 10; i++)); do
        pane | grep -qF -- "$text" && return 0
        sleep 0.1
    done
    return 1
}

# wait_gone TEXT [SECONDS]: until the pane no longer shows TEXT.
wait_gone() {
    local text=$1 limit=${2:-10} i
    for ((i = 0; i < limit * 10; i++)); do
        pane | grep -qF -- "$text" || return 0
        sleep 0.1
    done
    return 1
}

status_line() { pane | head -n 1; }

# The pane must stay after the program ends, so the option is set before the
# program starts in it.
tmux new-session -d -s "$session" -x 100 -y 30 -c "$work" "sleep 600" \
    || { echo "FAIL: tmux could not open a session"; exit 1; }
tmux set-option -t "$session" remain-on-exit on >/dev/null
tmux respawn-pane -k -t "$session" -c "$work" \
    "env -u PALVERO LANG=C.UTF-8 TERM=xterm-256color PALVERO_COM1=exec:cat PALVERO_SPEAKER=off '$prog'" \
    || fail "tmux could not start the program"

# A first run (no configuration file in the new directory) opens the
# configuration menu; S saves the defaults and carries on.
for ((i = 0; i < 100; i++)); do
    p=$(pane)
    if grep -qF 'Configure Palvero' <<<"$p"; then
        tmux send-keys -t "$session" S
        break
    fi
    grep -qF 'Help Menu <F1>' <<<"$p" && break
    pane_dead && fail "the program ended at start-up"
    sleep 0.1
done
wait_for 'Help Menu <F1>' || fail "no status line with \"Help Menu <F1>\""
wait_gone 'Configure Palvero' || fail "the first-run hint stays on the status line"

line=$(status_line)
grep -qF 'Help Menu <F1>' <<<"$line" || fail "\"Help Menu <F1>\" is not on the top row"
grep -qE '(  300| 1200| 2400| 4800| 9600|19200)' <<<"$line" || fail "no line rate on the status line: $line"
grep -qF '8N1' <<<"$line" || fail "no \"8N1\" on the status line: $line"
grep -qF 'Echo:OFF' <<<"$line" || fail "local echo is not shown OFF at start: $line"

# F1: the menu in a double-line frame with the arrows in its title.
tmux send-keys -t "$session" F1
wait_for 'Selects. ENTER executes or just hit key in brackets.' || fail "F1 opened no menu with its title"
p=$(pane)
grep -qF '╔═══»↑↓ Selects. ENTER executes or just hit key in brackets.«' <<<"$p" \
    || fail "the menu's top frame and title are not drawn as expected"
grep -qF '╚════' <<<"$p" || fail "the menu has no double-line bottom frame"
grep -qE '║ *Files +\(Alt-F\) +List files on disk\. *║' <<<"$p" || fail "the Files row is missing"
grep -qF 'Terminal Functions' <<<"$p" || fail "the section rows are missing"

# A hot key: E chooses Echo, which closes the menu and turns local echo on.
tmux send-keys -t "$session" e
wait_gone 'Selects. ENTER executes' || fail "the hot key did not close the menu"
wait_for 'Echo:ON ' || fail "the hot key E did not toggle local echo"

# The menu's colours: its frame in "Menu Border Normal" (light cyan on magenta),
# the selection bar (blue on cyan) on the kept selection, Dial: a hot key does
# not move it.
tmux send-keys -t "$session" F1
wait_for 'Selects. ENTER executes' || fail "F1 opened no menu the second time"
colours=$(tmux capture-pane -p -e -t "$session")
grep -q $'\e\[[0-9;]*45m' <<<"$colours" || fail "the menu shows no magenta background"
grep -qE $'(\e\[34m\e\[46m|\e\[46m\e\[34m|\e\[[0-9;]*(34;46|46;34)m)Dial' <<<"$colours" \
    || fail "the kept selection (Dial) is not in the select bar colours"

# The arrows: Up twice from Dial to Shell, Down eight times to Linefeeds, Enter.
tmux send-keys -t "$session" Up Up Down Down Down Down Down Down Down Down
tmux send-keys -t "$session" Enter
wait_gone 'Selects. ENTER executes' || fail "Enter did not close the menu"
wait_for 'Linefeeds:ON ' || fail "the arrows and Enter did not choose Linefeeds"

# Alt-X then "No": the program keeps running.
tmux send-keys -t "$session" M-x
wait_for 'Exit Palvero' || fail "Alt-X asked nothing"
tmux send-keys -t "$session" Right Enter
wait_gone 'Exit Palvero' || fail "No did not close the exit question"
sleep 0.3
pane_dead && fail "No on the exit question ended the program"

# Alt-X then Esc: the question goes away and the program keeps running.
tmux send-keys -t "$session" M-x
wait_for 'Exit Palvero' || fail "Alt-X asked nothing"
grep -qF 'Yes No' <<<"$(pane)" || fail "the exit question offers no Yes and No"
tmux send-keys -t "$session" Escape
wait_gone 'Exit Palvero' || fail "Esc did not close the exit question"
sleep 0.3
pane_dead && fail "Esc on the exit question ended the program"
grep -qF 'Help Menu <F1>' <<<"$(status_line)" || fail "the status line is gone after Esc"

# Alt-X then Enter on the preselected Yes: the program ends, the thanks stay.
tmux send-keys -t "$session" M-x
wait_for 'Exit Palvero' || fail "Alt-X asked nothing the second time"
tmux send-keys -t "$session" Enter
for ((i = 0; i < 100; i++)); do
    pane_dead && break
    sleep 0.1
done
pane_dead || fail "Enter on Yes did not end the program"
wait_for 'Thank you for using Palvero.' 2 || fail "the farewell line is not visible after the end"
pane | grep -qF 'Help Menu <F1>' && fail "the screen was not cleared before the farewell"

echo "PASS: status line, F1 menu, hot key and exit question"
exit 0
