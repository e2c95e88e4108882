#!/usr/bin/env bash
# Received files against lrzsz's sz, the real program in tmux on an exec:
# line: what happens to a file of the offered name that is already in the
# download directory. `sz -y` (ZMCLOB) replaces it; plain `sz` over another
# file leaves it untouched and stores the new one beside it; `sz` over a true
# partial (the first bytes of the file) resumes, after sz has answered the
# program's ZCRC, and ends equal; over the whole file it is skipped. Long
# names arrive whole, and a download directory where nothing can be created
# fails the transfer. A YMODEM batch (sb) with a dot-name goes on. Page Up
# announces a long name to rz as it is.
# Usage: test_resume.sh PROGRAM
set -euo pipefail

prog=${1:?usage: test_resume.sh PROGRAM}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux sz rz
source "$(dirname "$0")/zmodem_lib.sh"
peer=$(absolute_path "$(dirname "$0")/../../tools/line_peer.sh")

src=$work/src
mkdir -p "$src"
head -c 100000 /dev/urandom >"$src/data.bin"
head -c 3000 /dev/urandom >"$src/numbers-list.txt"
head -c 2000 /dev/urandom >"$src/my long file name with spaces.data"
touch -d "@$stamp" "$src"/*
save_configuration

# receive NAME SZ-ARGS...: sz on an exec: line sends to the program, which
# runs in $work/NAME (set up before); the batch ends and the window closes.
receive() {
    local name=$1
    shift
    end_session_for_new
    run_program "$work/$name" "exec:sleep 1; cd '$src' && $peer '$work/$name.log' sz -b $*"
    wait_until 'shown "Zmodem Download"' 30 || fail "$name: no download started"
    transfer_ends "$name" 60
}
old_bytes() { head -c "$1" /dev/urandom; }

# sz -y over another, longer file: replaced.
mkdir -p "$work/clobber"
old_bytes 150000 >"$work/clobber/data.bin"
receive clobber -y data.bin
cmp -s "$src/data.bin" "$work/clobber/data.bin" || fail "clobber: sz -y did not replace the file"
[ "$(ls "$work/clobber" | wc -l)" = 1 ] || fail "clobber: more than the one file: $(ls "$work/clobber")"

# Plain sz over another, shorter file: it stays, the offer goes beside it.
mkdir -p "$work/beside"
old_bytes 5000 >"$work/beside/data.bin"
cp "$work/beside/data.bin" "$work/beside.kept"
receive beside data.bin
cmp -s "$work/beside.kept" "$work/beside/data.bin" || fail "beside: the file that was there changed"
cmp -s "$src/data.bin" "$work/beside/DATA~1.BIN" ||
    fail "beside: the new file is not beside it ($(ls "$work/beside" | tr '\n' ' '))"
shown RESUMED && fail "beside: RESUMED for a file that is no part of the offer"

# Plain sz over a true partial: resumed from its end, equal at the end.
mkdir -p "$work/partial"
head -c 40000 "$src/data.bin" >"$work/partial/data.bin"
receive partial data.bin
shown RESUMED || fail "partial: RESUMED not shown"
cmp -s "$src/data.bin" "$work/partial/data.bin" || fail "partial: the resumed file differs"
[ "$(stat -c %Y "$work/partial/data.bin")" = "$stamp" ] || fail "partial: the resumed file is not dated as sent"
[ "$(ls "$work/partial" | wc -l)" = 1 ] || fail "partial: more than the one file: $(ls "$work/partial")"


# The whole file again: skipped, and the window says so.
receive partial data.bin
shown 'Already Received. Skipping.' || fail "whole: the skip was not shown"
cmp -s "$src/data.bin" "$work/partial/data.bin" || fail "whole: the file changed"
[ "$(ls "$work/partial" | wc -l)" = 1 ] || fail "whole: more than the one file: $(ls "$work/partial")"

# Long names arrive whole, not cut to 8.3.
mkdir -p "$work/long"
receive long numbers-list.txt "'my long file name with spaces.data'"
for f in numbers-list.txt "my long file name with spaces.data"; do
    cmp -s "$src/$f" "$work/long/$f" || fail "long: $f did not arrive under its name ($(ls "$work/long" | tr '\n' ' '))"
done

# Nothing can be created: a failure, never "Transfer Complete".
mkdir -p "$work/locked"
chmod a-w "$work/locked"
end_session_for_new
run_program "$work/locked" "exec:sleep 1; cd '$src' && $peer '$work/locked.log' sz -b data.bin"
wait_until "shown \"Can't Create File.\"" 30 || fail "locked: \"Can't Create File.\" not shown"
wait_text_gone 'Status/Error:' 30 || fail "locked: the transfer window stayed open"
shown 'Transfer Complete' && fail "locked: Transfer Complete with nothing saved"
chmod u+w "$work/locked"
[ -z "$(ls "$work/locked")" ] || fail "locked: something was saved: $(ls "$work/locked")"

# YMODEM cannot skip a file: a dot-name is made safe and the batch goes on.
ysrc=$work/ysrc
mkdir -p "$ysrc" "$work/ymodem"
head -c 700 /dev/urandom >"$ysrc/.profile"
head -c 900 /dev/urandom >"$ysrc/after.txt"
head -c 1100 /dev/urandom >"$ysrc/numbers-list.txt"
end_session_for_new
run_program "$work/ymodem" "exec:sleep 1; cd '$ysrc' && $peer '$work/ymodem.log' sb -q .profile after.txt numbers-list.txt"
keys NPage
wait_text 'Ymodem (batch)' || fail "ymodem: Page Down opened no protocol menu"
keys Down Down Enter
wait_until 'shown "Ymodem Download"' 30 || fail "ymodem: no download started"
wait_text_gone 'Status/Error:' 60 || fail "ymodem: the transfer window stayed open"
shown 'Refused File Name' && fail "ymodem: a name was refused"
cmp -s "$ysrc/.profile" "$work/ymodem/profile" || fail "ymodem: .profile did not arrive as profile ($(ls -A "$work/ymodem" | tr '\n' ' '))"
for f in after.txt numbers-list.txt; do
    cmp -s "$ysrc/$f" "$work/ymodem/$f" || fail "ymodem: $f did not arrive after the dot-name ($(ls -A "$work/ymodem" | tr '\n' ' '))"
done
[ -e "$work/ymodem/.profile" ] && fail "ymodem: a dot-file was created"

# Page Up: rz is told the long name, not the alias.
mkdir -p "$work/rx-up"
end_session_for_new
run_program "$src" "exec:cd '$work/rx-up' && $peer '$work/up.log' rz -b"
upload 'NUMBER~1.TXT'
transfer_ends up 60 sent
cmp -s "$src/numbers-list.txt" "$work/rx-up/numbers-list.txt" ||
    fail "up: rz did not get numbers-list.txt ($(ls "$work/rx-up" | tr '\n' ' '))"

echo "PASS: sz -y replaces, sz beside another file, a true partial resumed and a whole one skipped, long names both ways, an unwritable directory fails, a YMODEM dot-name made safe"
