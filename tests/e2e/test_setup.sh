#!/usr/bin/env bash
# The real program in a tmux pane, started as a new user in an empty directory:
# the first run opens the configuration menu with its hint, "S" saves
# PALVERO.CFG (232 bytes) and the next start reads it; Alt-F lists the
# directory, Alt-P changes it, Alt-S runs a command and waits for a key, Enter
# alone gives a shell that `exit` leaves, and the terminal contents come back.
# Usage: test_setup.sh PATH-TO-PALVERO
set -u

prog=${1:?usage: test_setup.sh PATH-TO-PALVERO}
source "$(dirname "$0")/lib.sh"
[ -x "$prog" ] || { echo "FAIL: $prog is not an executable program"; exit 1; }
need_tools tmux
prog=$(absolute_path "$prog")

start() {
    # A new user: own home, no PALVERO= (the current directory holds the
    # data files), the plain POSIX shell for the DOS shell.
    kept_pane "$work/run" -i HOME="$work/home" PATH=/usr/bin:/bin LANG=C.UTF-8 TERM=xterm-256color \
        SHELL=/bin/sh 'PS1=e2e-shell$ ' PALVERO_COM1=exec:cat PALVERO_SPEAKER=off
}

quit() {
    keys M-x
    wait_text 'Exit Palvero' || fail "Alt-X asked nothing"
    keys Enter
    wait_until pane_dead || fail "the program did not end"
}

mkdir -p "$work/run/sub" "$work/home"
echo hello >"$work/run/HELLO.TXT"
touch "$work/run/sub/marker-file"

# ---- first run: the menu and its hint; echo on, then S ---------------------------
start
wait_text 'Configure Palvero for your system and press "S" to save.' \
    || fail "no first-run hint on the status line"
wait_text 'Current Configuration' || fail "the first run did not open the configuration menu"
pane | grep -qF 'Modem Initialization:' || fail "the menu shows no items"
for ((i = 0; i < 10; i++)); do keys Down; done
keys Enter            # Local Echo: ON
keys S
wait_text_gone 'Current Configuration' || fail "S did not leave the menu"
wait_text 'Help Menu <F1>' || fail "no status line after the menu"
pane | head -n 1 | grep -qF 'Configure Palvero' && fail "the first-run hint stayed"
[ -f "$work/run/PALVERO.CFG" ] || fail "S wrote no PALVERO.CFG"
size=$(stat -c %s "$work/run/PALVERO.CFG")
[ "$size" = 232 ] || fail "PALVERO.CFG is $size bytes, not 232"
quit

# ---- second run: the saved file is read, no menu --------------------------------
start
wait_text 'Help Menu <F1>' || fail "the second run shows no status line"
sleep 0.3
pane | grep -qF 'Current Configuration' && fail "the second run opened the menu again"
pane | head -n 1 | grep -qE 'Echo: ?ON' || fail "the saved local echo was not read back"

# Something on the terminal to come back to, echoed by cat alone: with local echo
# on as well the two copies interleave.
keys M-e
wait_text 'Echo:OFF' || fail "Alt-E did not turn local echo off"
keys -l 'typed-words'
wait_text 'typed-words' || fail "typed text does not show"

# ---- Alt-F: the listing -------------------------------------------------------------
keys M-f
wait_text 'Enter desired filespec' || fail "Alt-F asked for no file pattern"
keys Enter
wait_text 'bytes free' || fail "the listing has no free-space line"
p=$(pane)
grep -qE 'HELLO +TXT +6' <<<"$p" || fail "HELLO.TXT is not listed with its size"
grep -qE 'PALVERO +CFG +232' <<<"$p" || fail "PALVERO.CFG is not listed"
grep -qE 'SUB +<DIR>' <<<"$p" || fail "the directory SUB is not listed"
grep -qF 'Press Any Key' <<<"$p" || fail "no \"Press Any Key\""
keys Space
wait_text_gone 'bytes free' || fail "a key did not close the listing"

# ---- Alt-P: change to SUB; the listing's default follows --------------------------
keys M-p
wait_text 'Edit Path. Press ESC to abort changes' || fail "Alt-P opened no path window"
keys End
keys -l '\sub'
keys Enter
wait_text_gone 'Edit Path' || fail "the path window stayed"
keys M-f
wait_text 'Enter desired filespec' || fail "Alt-F asked nothing after the change"
pane | grep -qF 'SUB\*.*' || fail "the default file pattern is not in SUB"
keys Escape
wait_text_gone 'Enter desired filespec' || fail "Esc did not close the file pattern window"

# ---- Alt-S with a command ---------------------------------------------------------
keys M-s
wait_text 'Enter DOS command or ENTER alone for DOS shell' || fail "Alt-S opened no command window"
keys -l 'ls'
keys Enter
wait_text 'Press any key to return to Palvero.' || fail "the command did not end with the key prompt"
pane | grep -qF 'marker-file' || fail "the output of ls (in SUB) is not on the screen"
keys Space
wait_text 'Help Menu <F1>' || fail "the status line did not come back"
wait_text 'typed-words' || fail "the terminal contents did not come back after the command"
pane | grep -qF 'Press any key' && fail "the key prompt stayed"

# ---- Alt-S, Enter alone: an interactive shell; exit leaves it ----------------------
keys M-s
wait_text 'Enter DOS command or ENTER alone for DOS shell' || fail "Alt-S opened nothing the second time"
keys Enter
wait_text 'Type EXIT to return to Palvero.' || fail "no EXIT hint for the interactive shell"
wait_text 'e2e-shell$' || fail "no shell prompt"
keys -l 'echo shell-ran-$((6*7))'
keys Enter
wait_text 'shell-ran-42' || fail "the shell did not run a command"
keys -l 'exit'
keys Enter
wait_text 'Help Menu <F1>' || fail "exit did not return to Palvero"
wait_text 'typed-words' || fail "the terminal contents did not come back after the shell"
pane | grep -qF 'e2e-shell' && fail "the shell's screen stayed"
pane_dead && fail "the program ended with the shell"

quit
echo "PASS: first-run menu and saving, listing, path, DOS command and shell"
exit 0
