#!/usr/bin/env bash
# Where the program's input comes from: without a terminal on standard input
# and output it refuses to start (and creates no file), and keyboard bytes that
# are not UTF-8 each arrive as their code page 437 character while the bytes
# after them still arrive.
# Usage: test_input.sh PROGRAM
set -euo pipefail

prog=${1:?usage: test_input.sh PROGRAM}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux timeout od

# ---- no terminal ----------------------------------------------------------------
# Standard input a pipe, standard output a file, and both, each from a shell in
# a real terminal: refused at once with a message on standard error and status
# 1, before any data file is written. (Without the check the first of these
# sat for ever in an invisible configuration menu.)
no_tty_run() {   # no_tty_run NAME SHELL-REDIRECTIONS
    local dir=$work/no-tty-$1
    mkdir -p "$dir"
    end_session_for_new
    tm new-session -d -s "$session" -x 80 -y 25 \
        "cd '$dir' && env -u PALVERO TERM=xterm-256color PALVERO_COM1=exec:cat timeout 10 sh -c '$2' sh '$prog' 2>err; echo \$? > ../status-$1; sleep 600" \
        || fail "tmux could not start the program"
    e2e_poll 15 test -s "$work/status-$1" || fail "no result without a terminal ($1)"
    local status
    status=$(cat "$work/status-$1")
    [ "$status" = 1 ] || fail "without a terminal ($1) the exit status is $status, not 1"
    grep -qx 'Palvero needs a terminal' "$dir/err" || fail "no message on stderr without a terminal ($1): $(cat "$dir/err")"
    [ -z "$(ls "$dir" | grep -v -x -e err -e out)" ] || fail "files were created without a terminal ($1): $(ls "$dir")"
}
no_tty_run stdin "printf 'ATI\\r' | \"\$1\""
no_tty_run stdout '"$1" > out'
no_tty_run both "printf 'ATI\\r' | \"\$1\" > out"

# ---- keyboard bytes that are not UTF-8 --------------------------------------------
# What the program sends goes into a file through cat on the exec pty.
# The board emulation sends each key word's code page 437 byte as it is, so the
# bytes on the line are the key words that arrived.
dir=$work/keys
mkdir -p "$dir"
printf 'emulation = ansi\n' >"$dir/PALVERO.INI"
shell_pane "$dir" -u PALVERO LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color PALVERO_SPEAKER=off \
    "PALVERO_COM1=exec:cat > sent"
shell_pane_first_run Escape
sent() { od -An -tx1 -v "$dir/sent" | tr -s ' \n' ' '; }
# A paste of AT, a lone 0x80, I0 and Enter; then a cut-off sequence (the first
# two bytes of a three-byte character) before "x"; then a valid two-byte é
# (code page 437 0x82) and an overlong NUL (C0 80). The bytes after each bad
# one must arrive.
tm send-keys -t "$session" -H 41 54 80 49 30 0d
tm send-keys -t "$session" -H e2 94 78
tm send-keys -t "$session" -H c3 a9 c0 80 79 0d
want=' 41 54 80 49 30 0d e2 94 78 82 c0 80 79 0d'
wait_until '[[ "$(sent)" == *"$want"* ]]' || fail "the line got$(sent), not ...$want"

keys M-x
expect_re 'Exit Palvero' "Alt-X did not ask to leave"
keys Enter
expect_re 'EXIT=0' "the program did not end"

echo "PASS: input"
