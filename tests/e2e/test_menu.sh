#!/usr/bin/env bash
# The real program in a tmux pane: the status line, the F1 menu with a hot key,
# and Alt-X answered with Esc (keeps running) and with Enter (ends, leaving the
# farewell line on the screen).
# Usage: test_menu.sh PATH-TO-PALVERO
set -u

prog=${1:?usage: test_menu.sh PATH-TO-PALVERO}
source "$(dirname "$0")/lib.sh"
[ -x "$prog" ] || { echo "FAIL: $prog is not an executable program"; exit 1; }
need_tools tmux
prog=$(absolute_path "$prog")

kept_pane "$work" -u PALVERO LANG=C.UTF-8 TERM=xterm-256color PALVERO_COM1=exec:cat PALVERO_SPEAKER=off

# A first run (no configuration file in the new directory) opens the
# configuration menu; S saves the defaults and carries on.
kept_pane_first_run S
wait_text 'Help Menu <F1>' || fail "no status line with \"Help Menu <F1>\""
wait_text_gone 'Configure Palvero' || fail "the first-run hint stays on the status line"

line=$(status_line)
grep -qF 'Help Menu <F1>' <<<"$line" || fail "\"Help Menu <F1>\" is not on the top row"
grep -qE '(  300| 1200| 2400| 4800| 9600|19200)' <<<"$line" || fail "no line rate on the status line: $line"
grep -qF '8N1' <<<"$line" || fail "no \"8N1\" on the status line: $line"
grep -qF 'Echo:OFF' <<<"$line" || fail "local echo is not shown OFF at start: $line"

# F1: the menu in a double-line frame with the arrows in its title.
keys F1
wait_text 'Selects. ENTER executes or just hit key in brackets.' || fail "F1 opened no menu with its title"
p=$(pane)
grep -qF '╔═══»↑↓ Selects. ENTER executes or just hit key in brackets.«' <<<"$p" \
    || fail "the menu's top frame and title are not drawn as expected"
grep -qF '╚════' <<<"$p" || fail "the menu has no double-line bottom frame"
grep -qE '║ *Files +\(Alt-F\) +List files on disk\. *║' <<<"$p" || fail "the Files row is missing"
grep -qF 'Terminal Functions' <<<"$p" || fail "the section rows are missing"

# A hot key: E chooses Echo, which closes the menu and turns local echo on.
keys e
wait_text_gone 'Selects. ENTER executes' || fail "the hot key did not close the menu"
wait_text 'Echo:ON ' || fail "the hot key E did not toggle local echo"

# The menu's colours: its frame in "Menu Border Normal" (light cyan on magenta),
# the selection bar (blue on cyan) on the kept selection, Dial: a hot key does
# not move it.
keys F1
wait_text 'Selects. ENTER executes' || fail "F1 opened no menu the second time"
colours=$(pane_colours)
grep -q $'\e\[[0-9;]*45m' <<<"$colours" || fail "the menu shows no magenta background"
grep -qE $'(\e\[34m\e\[46m|\e\[46m\e\[34m|\e\[[0-9;]*(34;46|46;34)m)Dial' <<<"$colours" \
    || fail "the kept selection (Dial) is not in the select bar colours"

# The arrows: Up twice from Dial to Shell, Down eight times to Linefeeds, Enter.
keys Up Up Down Down Down Down Down Down Down Down
keys Enter
wait_text_gone 'Selects. ENTER executes' || fail "Enter did not close the menu"
wait_text 'Linefeeds:ON ' || fail "the arrows and Enter did not choose Linefeeds"

# Alt-X then "No": the program keeps running.
keys M-x
wait_text 'Exit Palvero' || fail "Alt-X asked nothing"
keys Right Enter
wait_text_gone 'Exit Palvero' || fail "No did not close the exit question"
sleep 0.3
pane_dead_or_gone && fail "No on the exit question ended the program"

# Alt-X then Esc: the question goes away and the program keeps running.
keys M-x
wait_text 'Exit Palvero' || fail "Alt-X asked nothing"
grep -qF 'Yes No' <<<"$(pane)" || fail "the exit question offers no Yes and No"
keys Escape
wait_text_gone 'Exit Palvero' || fail "Esc did not close the exit question"
sleep 0.3
pane_dead_or_gone && fail "Esc on the exit question ended the program"
grep -qF 'Help Menu <F1>' <<<"$(status_line)" || fail "the status line is gone after Esc"

# Alt-X then Enter on the preselected Yes: the program ends, the thanks stay.
keys M-x
wait_text 'Exit Palvero' || fail "Alt-X asked nothing the second time"
keys Enter
wait_until pane_dead_or_gone || fail "Enter on Yes did not end the program"
wait_text 'Thank you for using Palvero.' 2 || fail "the farewell line is not visible after the end"
pane | grep -qF 'Help Menu <F1>' && fail "the screen was not cleared before the farewell"

echo "PASS: status line, F1 menu, hot key and exit question"
exit 0
