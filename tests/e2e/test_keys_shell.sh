#!/usr/bin/env bash
# Cursor and editing keys reach a Unix host as its line editor expects them:
# the real program in tmux on an exec: line running bash, then on a serial
# device (a socat pty) with bash at its far end. Up recalls the last command,
# Left, Right, Home, End and Delete edit it, Backspace erases; what bash ran is
# checked by the file the edited command writes, not by the screen. Then vi
# moves with the arrows, inserts, writes and quits; the file's bytes are checked.
# Usage: test_keys_shell.sh PROGRAM
set -euo pipefail

prog=${1:?usage: test_keys_shell.sh PROGRAM}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux socat bash vi

shell='bash --norc --noprofile -i'

start() {   # start DIR COM1-DEVICE
    mkdir -p "$1"
    shell_pane "$1" -u PALVERO LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color PALVERO_SPEAKER=off \
        "HISTFILE=$work/tmp/history" "PS1=ready\$ " "PALVERO_COM1=$2"
    shell_pane_first_run Escape
}

# A command typed, recalled with Up and edited into another; the file it
# writes says what bash took.
edit_line() {   # edit_line DIR
    local dir=$1
    keys -l "cd '$dir'"
    keys Enter
    keys -l 'echo abc > f1'
    keys Enter
    wait_until "[ -s '$dir/f1' ]" 10 || fail "the typed command did not run"
    # "echo abc > f1" -> End BSpace 2 -> "echo abc > f2"; Left x5, d -> "echo abcd > f2";
    # Home, Right x5, Delete, X -> "echo Xbcd > f2".
    keys Up End BSpace
    keys -l '2'
    keys Left Left Left Left Left
    keys -l 'd'
    keys Home Right Right Right Right Right DC
    keys -l 'X'
    keys Enter
    wait_until "[ -s '$dir/f2' ]" 10 || fail "the edited command did not run (history: $(cat "$work/tmp/history" 2>/dev/null))"
    [ "$(cat "$dir/f2")" = "Xbcd" ] || fail "bash ran another line than the edited one: f2 holds '$(cat "$dir/f2")'"
}

# vi: arrows move, a character is inserted, the file written.
edit_in_vi() {   # edit_in_vi DIR
    local dir=$1
    printf 'abc\ndef\n' >"$dir/text"
    keys -l "vi -u NONE -N '$dir/text'"
    keys Enter
    sleep 1.5
    # Down to "def", Right to its "e": insert "Z" before it.
    keys Down Right
    sleep 0.3
    keys -l 'iZ'
    keys Escape
    sleep 0.3
    keys -l ':wq'
    keys Enter
    wait_until "[ \"\$(cat '$dir/text')\" = \"\$(printf 'abc\\ndZef')\" ]" 10 ||
        fail "vi did not move with the arrows: the file holds $(od -c "$dir/text" | head -3)"
}

# ---- exec: bash -------------------------------------------------------------------
start "$work/exec" "exec:$shell"
expect_re 'ready\$' "no prompt from bash on the exec: line"
edit_line "$work/exec"
edit_in_vi "$work/exec"
echo "ok: exec: line"
keys M-x Enter
expect_re 'EXIT=' "the program did not end"

# ---- a serial device with bash at its far end ---------------------------------------
env TERM=vt102 "HISTFILE=$work/tmp/history2" "PS1=ready\$ " \
    socat pty,link="$work/tty",raw,echo=0 exec:"$shell",pty,stderr,setsid,sigint,sane 2>/dev/null &
kill_on_exit $!
wait_until '[ -e "$work/tty" ]' 5 || fail "socat made no pty"
start "$work/device" "$work/tty"
keys Enter
expect_re 'ready\$' "no prompt from bash on the serial device"
edit_line "$work/device"
edit_in_vi "$work/device"
echo "ok: serial device"
