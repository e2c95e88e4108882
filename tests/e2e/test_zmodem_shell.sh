#!/usr/bin/env bash
# ZMODEM downloads started at a bash prompt, as over ssh: `sz` typed at the
# remote shell, the download starts by itself, and when it has ended nothing
# of the protocol may reach the shell (a late ZFIN would run there as
# "**0800000000022d: command not found") or stay on the screen. Ten runs, at
# most one with a leftover. Then ESC in the middle of a large file: sz ends,
# the cancel sequence goes once, no ZABORT after it, and the shell is clean.
# socat carries bash on a pty of its own and keeps what the program sends.
# Usage: test_zmodem_shell.sh PROGRAM
set -euo pipefail

prog=${1:?usage: test_zmodem_shell.sh PROGRAM}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux socat sz bash
source "$(dirname "$0")/zmodem_lib.sh"

mkdir -p "$work/files" "$work/rx"
head -c 100000 /dev/urandom >"$work/files/a.bin"
head -c 3000 /dev/urandom >"$work/files/b.bin"
head -c $((64 * 1024 * 1024)) /dev/urandom >"$work/files/big.bin"
touch -d "@$stamp" "$work/files"/*
save_configuration

hist=$work/history
up=$work/up   # every byte the program sent to the shell's pty
cat >"$work/bashrc" <<RC
PS1='remote\$ '
HISTFILE='$hist'
HISTCONTROL=
RC
cat >"$work/remote.sh" <<SH
#!/bin/sh
cd '$work/files' && exec env -i PATH='$PATH' HOME='$work' TERM=vt100 bash --noprofile --rcfile '$work/bashrc' -i
SH
chmod +x "$work/remote.sh"
run_program "$work/rx" "exec:socat -r '$up' STDIO SYSTEM:'$work/remote.sh',pty,setsid,ctty,stderr"
wait_until 'shown "remote$"' 20 || fail "no shell prompt"

# occurrences PATTERN FILE: how often the bytes appear (0 is no failure).
occurrences() { { LC_ALL=C grep -ao "$1" "$2" || true; } | wc -l; }
# type_line TEXT: a command line at the remote shell.
type_line() { keys -l "$1"; keys Enter; }
# marker N: a command whose output (not its echo) says MARK-N, and the wait for it.
# The line is emptied first (Ctrl-U): the bytes of a cancelled file still in
# flight are shown, and the VT emulation answers any device-attribute query
# among them as a terminal does, which leaves the answer in the shell's line.
marker() {
    keys C-u
    type_line "echo MARK-\$((1+$1-1))"
    wait_until "shown MARK-$1" 20 || fail "run $1: the shell did not answer"
}
leftover() { grep -aq -e 'command not found' -e '0800000000022d' -e '0100000027' "$work/screen.log"; }

unclean=0
for run in $(seq 10); do
    rm -f "$work/rx"/*
    : >"$work/screen.log"
    type_line "sz -b -q a.bin b.bin 2>/dev/null"
    transfer_ends "run-$run" 60
    for f in a.bin b.bin; do
        cmp -s "$work/files/$f" "$work/rx/$f" || fail "run $run: $f did not arrive equal"
    done
    # Anything late (a ZFIN sent again waits 5 s for its answer) before the marker.
    sleep 6
    marker "$run"
    if leftover; then
        unclean=$((unclean + 1))
        echo "run $run left something: $(grep -ao -e '[^[:cntrl:]]*command not found' "$work/screen.log" | head -n 1)"
    fi
done
fins=$(occurrences $'\\*\\*\x18B08' "$up")
echo "closing ZFINs sent in 10 runs: $fins; runs with a leftover: $unclean"
[ "$unclean" -le 1 ] || fail "$unclean of 10 runs left protocol bytes at the shell"

# ESC in the middle of the large file.
: >"$work/screen.log"
before=$(stat -c %s "$up")
type_line "sz -b -q big.bin 2>/dev/null"
wait_until '[ "$(stat -c %s "$work/rx/big.bin" 2>/dev/null || echo 0)" -gt 1000000 ]' 60 ||
    fail "the large file did not start"
keys Escape
wait_text_gone 'Status/Error:' 30 || fail "ESC: the transfer window stayed open"
shown "Aborting Transfer" || fail "ESC: no \"Aborting Transfer\""
sleep 12   # past any answer a ZABORT would wait for
marker 11
leftover && fail "ESC: protocol bytes reached the shell"
tail -c +"$((before + 1))" "$up" >"$work/after"
cancels=$(occurrences $'\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b' "$work/after")
aborts=$(occurrences $'\\*\\*\x18B07' "$work/after")
[ "$cancels" = 1 ] || fail "ESC: the cancel sequence went $cancels times"
[ "$aborts" = 0 ] || fail "ESC: $aborts ZABORT headers went out"

# The shell's own record: only the lines typed here.
type_line "history -w"
sleep 1
# (the modem initialisation string the program sends as it starts is no protocol)
bad=$(grep -av -e '^sz -b -q ' -e '^echo MARK-' -e '^history -w' -e '^AT S0=0' "$hist" || true)
[ -z "$bad" ] || fail "the shell read protocol bytes as commands: $(head -n 3 <<<"$bad" | cat -v)"

# The shell ends (without writing its history into the scratch directory as it goes).
type_line "unset HISTFILE; exit"
wait_text Offline 10 || fail "the shell did not end"

echo "PASS: sz at a bash prompt leaves nothing behind in 10 runs ($unclean with a leftover); ESC cancels once"
