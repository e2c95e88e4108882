#!/usr/bin/env bash
# The dialing directory as text, through the real program: --import of a
# 60-board syncterm.lst (SSH boards with users, boards on their own ports,
# one malformed section) fills the free entries, leaves the entries in use
# alone and reports the rest; --export then --import into an empty
# directory gives the same PALVERO.PHN byte for byte. Neither touches
# PALVERO.CFG, and neither needs a terminal. An imported board then dials
# from the directory in the running program.
# Usage: test_phonebook.sh PATH-TO-PALVERO
set -u

prog=${1:?usage: test_phonebook.sh PATH-TO-PALVERO}
source "$(dirname "$0")/lib.sh"
[ -x "$prog" ] || { echo "FAIL: $prog is not an executable program"; exit 1; }
prog=$(absolute_path "$prog")

data=$work/data
mkdir "$data"
cd "$data"
run() { PALVERO=$data "$prog" "$@" >"$work/out" 2>"$work/err" </dev/null; }

# Three entries in use first, from a plain list.
printf '%s\r\n' "; ours" "Home board, home.example" "Work, ssh://me@work.example:2200" "Lab, raw://[::1]:6400" \
    >"$work/mine.txt"
run --import "$work/mine.txt" || fail "plain import exited $?: $(cat "$work/err")"
[ "$(cat "$work/out")" = "Imported 3 entries; 0 did not fit; 0 could not be read." ] ||
    fail "plain import said: $(cat "$work/out")"
[ "$(stat -c %s PALVERO.PHN)" -eq 2880 ] || fail "PALVERO.PHN is not 2880 bytes"
[ ! -e PALVERO.CFG ] || fail "the import made PALVERO.CFG"
head -c 192 PALVERO.PHN >"$work/mine.bin"
grep -aq 'ssh://me@work.example:2200' "$work/mine.bin" || fail "the SSH number is not in the first entries"

# 60 boards: every fifth SSH with a user, every third on port 2323, number 30 malformed.
lst=$work/syncterm.lst
{
    echo "; The monthly list"
    for i in $(seq 1 60); do
        if [ "$i" -eq 30 ]; then
            printf '[Board %d\r\nAddress=b%d.example\r\n\r\n' "$i" "$i"
            continue
        fi
        printf '[Board %d]\r\nAddress=b%d.example\r\n' "$i" "$i"
        if [ $((i % 5)) -eq 0 ]; then
            printf 'ConnectionType=SSH\r\nUsername=guest\r\n'
        else
            printf 'ConnectionType=Telnet\r\n'
        fi
        [ $((i % 3)) -eq 0 ] && printf 'Port=2323\r\n'
        printf 'Comment=board number %d\r\n\r\n' "$i"
    done
} >"$lst"
run --import "$lst" || fail "syncterm.lst import exited $?: $(cat "$work/err")"
[ "$(cat "$work/out")" = "Imported 42 entries; 17 did not fit; 1 could not be read." ] ||
    fail "syncterm.lst import said: $(cat "$work/out")"
grep -q "\[Board 30\]: no ']'" "$work/err" || fail "the malformed section is not named: $(cat "$work/err")"
[ "$(grep -c 'no free entry left' "$work/err")" -eq 17 ] || fail "the boards that did not fit are not named"
cmp -s "$work/mine.bin" <(head -c 192 PALVERO.PHN) || fail "the entries in use changed"
for number in b1.example b3.example:2323 ssh://guest@b5.example ssh://guest@b15.example:2323 b43.example; do
    grep -aqF -- "$number" PALVERO.PHN || fail "no entry dials $number"
done
grep -aqF b44.example PALVERO.PHN && fail "board 44 went in although the directory was full"

# Export, and import into an empty directory.
cp PALVERO.PHN "$work/before.phn"
run --export "$work/book.ini" || fail "export exited $?: $(cat "$work/err")"
cmp -s PALVERO.PHN "$work/before.phn" || fail "the export changed PALVERO.PHN"
[ "$(grep -c '^\[' "$work/book.ini")" -eq 45 ] || fail "the export does not hold 45 sections"
grep -q '^Address=b5.example$' "$work/book.ini" && grep -q '^ConnectionType=SSH$' "$work/book.ini" &&
    grep -q '^Username=guest$' "$work/book.ini" || fail "the export lacks SyncTERM's keys"
fresh=$work/fresh
mkdir "$fresh"
PALVERO=$fresh "$prog" --import "$work/book.ini" >"$work/out" 2>"$work/err" </dev/null ||
    fail "import of the export exited $?: $(cat "$work/err")"
[ "$(cat "$work/out")" = "Imported 45 entries; 0 did not fit; 0 could not be read." ] ||
    fail "import of the export said: $(cat "$work/out")"
cmp "$work/before.phn" "$fresh/PALVERO.PHN" || fail "export then import changed PALVERO.PHN"

# A list that cannot be read changes nothing.
run --import "$work/none.lst"
rc=$?
[ "$rc" -eq 1 ] || fail "a missing list exited $rc, not 1"
grep -q "Can't read" "$work/err" || fail "a missing list: stderr says '$(cat "$work/err")'"
cmp -s PALVERO.PHN "$work/before.phn" || fail "a missing list changed PALVERO.PHN"
run --export "$work/no/such/dir/book.ini"
[ $? -eq 1 ] || fail "an export that cannot be written did not exit 1"

# A board from a list dials as it stands: the program reaches the list's
# raw:// server from the dialing directory.
need_tools tmux python3
python3 - "$work" <<'PY' &
import os, socket, sys
work = sys.argv[1]
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
with open(f"{work}/port.tmp", "w") as f: f.write(str(s.getsockname()[1]))
os.rename(f"{work}/port.tmp", f"{work}/port")
c, _ = s.accept()
c.sendall(b"hello from the listed board\r\n")
c.recv(100)
PY
kill_on_exit $!
wait_until '[ -s "$work/port" ]' 5 || fail "the board's server did not start"
board=$work/board
mkdir "$board"
printf 'Listed board, raw://127.0.0.1:%s\n' "$(cat "$work/port")" >"$work/one.txt"
PALVERO=$board "$prog" --import "$work/one.txt" >"$work/out" 2>&1 </dev/null || fail "one-board import: $(cat "$work/out")"
kept_pane "$board" -u PALVERO -u PALVERO_COM1 LANG=C.UTF-8 TERM=xterm-256color PALVERO_SPEAKER=off
kept_pane_first_run S
wait_until 'status_line | grep -qF "Help Menu <F1>"' || fail "no status line"
keys M-d
wait_text "Dialing Directory" 5 || fail "Alt-D did not open the dialing directory"
pane | grep -qF "Listed board" || fail "the imported board is not in the directory"
keys Enter
wait_text "hello from the listed board" 10 || fail "the imported board's number did not dial it"

echo "PASS: import of plain and syncterm.lst lists, entries in use kept, export then import byte for byte"
exit 0
