#!/usr/bin/env bash
# The program called as a Linux command: --help and --version print on
# stdout and exit 0 without a terminal and without touching a file (1 and
# "write error" on stderr when stdout cannot take them); any other
# argument prints the usage on stderr and exits 2. cmake --install puts the
# program and its manual page under the prefix.
# Usage: test_cli.sh PATH-TO-PALVERO
set -u

prog=${1:?usage: test_cli.sh PATH-TO-PALVERO}
source "$(dirname "$0")/lib.sh"
[ -x "$prog" ] || { echo "FAIL: $prog is not an executable program"; exit 1; }
prog=$(absolute_path "$prog")

data=$work/data
mkdir "$data"
cd "$data"

for option in --help --version; do
    PALVERO=$data "$prog" "$option" >"$work/out" 2>"$work/err" </dev/null
    rc=$?
    [ "$rc" -eq 0 ] || fail "$option exited $rc"
    [ -s "$work/out" ] || fail "$option printed nothing on stdout"
    [ ! -s "$work/err" ] || fail "$option wrote on stderr: $(cat "$work/err")"
    [ -z "$(ls -A "$data")" ] || fail "$option touched files: $(ls -A "$data")"
done
grep -q '^Usage: palvero' "$work/out" && fail "--version printed the usage"
grep -qE '^palvero [0-9]+\.[0-9]+' "$work/out" || fail "--version: $(cat "$work/out")"

# Output that cannot be written is an error, not a silent success: a closed
# stdout, a full disk, and a pipe whose reader has gone (a FIFO opened both ways,
# a writer taken, then the reading end closed: no race with a reader's exit).
fifo=$work/gone
mkfifo "$fifo"
for option in --help --version; do
    for where in closed full pipe; do
        case $where in
        closed) PALVERO=$data "$prog" "$option" >&- 2>"$work/err" </dev/null; rc=$? ;;
        full) PALVERO=$data "$prog" "$option" >/dev/full 2>"$work/err" </dev/null; rc=$? ;;
        pipe)
            exec 4<>"$fifo"
            exec 5>"$fifo"
            exec 4<&-
            PALVERO=$data "$prog" "$option" >&5 2>"$work/err" </dev/null
            rc=$?
            exec 5>&- ;;
        esac
        [ "$rc" -eq 1 ] || fail "$option with a $where stdout exited $rc, not 1"
        grep -q 'write error' "$work/err" || fail "$option with a $where stdout: stderr says '$(cat "$work/err")'"
    done
done
rm -f "$fifo"
[ -z "$(ls -A "$data")" ] || fail "a failed write touched files: $(ls -A "$data")"

PALVERO=$data "$prog" --help >"$work/out" </dev/null
for word in PALVERO_COM1 PALVERO_COM4 PALVERO_SPEAKER NO_COLOR PALVERO.CFG PALVERO.PHN 'palvero(1)' \
    DEVICE '-b, --baud RATE' '--log FILE' --log-timestamps; do
    grep -qF -- "$word" "$work/out" || fail "the usage does not name $word"
done

for argument in -h --bogus -x --flow=hardware; do
    PALVERO=$data "$prog" "$argument" >"$work/out" 2>"$work/err" </dev/null
    rc=$?
    [ "$rc" -eq 2 ] || fail "$argument exited $rc, not 2"
    [ ! -s "$work/out" ] || fail "$argument wrote on stdout"
    grep -q '^Usage: palvero' "$work/err" || fail "$argument: no usage on stderr"
    [ -z "$(ls -A "$data")" ] || fail "$argument touched files: $(ls -A "$data")"
done

# The build tree the program came from installs it with its manual page.
build=$(dirname "$prog")
if [ -f "$build/cmake_install.cmake" ]; then
    cmake --install "$build" --prefix "$work/prefix" >/dev/null || fail "cmake --install failed"
    [ -x "$work/prefix/bin/palvero" ] || fail "no bin/palvero installed"
    page=$work/prefix/share/man/man1/palvero.1
    [ -f "$page" ] || fail "no manual page installed"
    if command -v man >/dev/null; then
        MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'ssh://' || fail "the manual page does not render"
    fi
fi
echo "PASS: --help, --version and bad arguments; install with the manual page"
exit 0
