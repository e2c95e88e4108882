#!/usr/bin/env bash
# The program started on a line of the command line's choosing, and its raw log.
# line: `palvero DEVICE -b RATE` on a socat pty: bytes flow both ways, the status
#   line shows the rate, and the data files are what a plain first run makes, and
#   byte for byte what they were on a later run, whatever port and rate they hold,
#   a save in the configuration menu included.
# log: --log FILE takes a 20 MiB random stream byte for byte, out within about a
#   second while the program runs; --log-timestamps begins each line with tio's
#   ISO 8601 stamp; the tail reaches the file when SIGTERM ends the run.
# Usage: test_run_line.sh PROGRAM
# ctest pieces: line log
set -euo pipefail

prog=${1:?usage: test_run_line.sh PROGRAM}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux socat cmp python3

# run_in DIR ARG...: the program in DIR (its data files there) with these
# arguments, through a wrapper that leaves the program's pid in $work/pid.
run_in() {
    local dir=$1 wrapper=$work/run-$RANDOM
    shift
    { printf '#!/bin/sh\necho $$ >"%s"\nexec' "$work/pid"; printf " '%s'" "$prog" "$@"; printf '\n'; } >"$wrapper"
    chmod +x "$wrapper"
    local real=$prog
    prog=$wrapper
    shell_pane "$dir" -u PALVERO -u PALVERO_COM1 LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color \
        PALVERO_SPEAKER=off
    prog=$real
}
leave() {   # Alt-X, Yes; waits for the shell's EXIT line
    keys M-x
    expect_re 'Exit Palvero' "no exit question"
    keys Enter
    expect_re '^EXIT=' "the program did not end"
}
pty_pair() {   # pty_pair NAME: $work/NAME-com for the program, $work/NAME-remote for us
    socat pty,raw,echo=0,link="$work/$1-com" pty,raw,echo=0,link="$work/$1-remote" 2>/dev/null &
    kill_on_exit $!
    wait_until "[ -e '$work/$1-com' ] && [ -e '$work/$1-remote' ]" 5 || fail "socat made no pty pair"
}

if e2e_piece line; then
    # What a plain first run makes, for comparison.
    mkdir "$work/plain" "$work/data"
    run_in "$work/plain" "exec:true"
    shell_pane_first_run S
    leave

    pty_pair a
    exec 3<>"$work/a-remote"
    cat <&3 >>"$work/sent" &
    kill_on_exit $!

    for round in first later; do
        if [ "$round" = later ]; then
            # COM4 at 9600 in the file: the run's COM1 device and rate stand over both.
            printf '\003\004' | dd of="$work/data/PALVERO.CFG" bs=1 seek=0 conv=notrunc status=none
            cp "$work/data/PALVERO.CFG" "$work/before.cfg"
            cp "$work/data/PALVERO.PHN" "$work/before.phn"
        fi
        run_in "$work/data" "$work/a-com" -b 115200
        [ "$round" = first ] && shell_pane_first_run S
        expect_re 'Help Menu <F1>' "no status line ($round run)"
        status_line | grep -q '115k2' || fail "the status line does not show 115k2: $(status_line)"
        speed=$(stty -F "$work/a-com" speed 2>&1)
        [ "$speed" = 115200 ] || fail "the device runs at $speed, not 115200 ($round run)"
        : >"$work/sent"
        keys -l "hello-$round"
        wait_until "grep -q 'hello-$round' '$work/sent'" 5 || fail "typed keys did not reach the line ($round)"
        printf 'from-the-remote-%s\r\n' "$round" >&3
        expect_re "from-the-remote-$round" "received bytes did not show ($round)"
        keys M-o
        expect_re 'Current Configuration' "no configuration menu"
        keys S
        expect_re_gone 'Current Configuration' "S did not close the menu"
        leave
        if [ "$round" = first ]; then
            cmp -s "$work/plain/PALVERO.CFG" "$work/data/PALVERO.CFG" || fail "PALVERO.CFG differs from a plain first run's"
            cmp -s "$work/plain/PALVERO.PHN" "$work/data/PALVERO.PHN" || fail "PALVERO.PHN differs from a plain first run's"
        else
            cmp -s "$work/before.cfg" "$work/data/PALVERO.CFG" || fail "the run changed PALVERO.CFG"
            cmp -s "$work/before.phn" "$work/data/PALVERO.PHN" || fail "the run changed PALVERO.PHN"
        fi
    done
    exec 3>&-

    # A rate the list lacks, and a second device, are refused before anything starts.
    for args in "-b 12345" "-b" "--baud=fast" "one two"; do
        # shellcheck disable=SC2086
        "$prog" $args >"$work/out" 2>"$work/err" </dev/null && rc=0 || rc=$?
        [ "$rc" -eq 2 ] || fail "'$args' exited $rc, not 2"
        grep -q '^Usage: palvero' "$work/err" || fail "'$args': no usage on stderr"
    done
    echo "PASS: the command line's device and rate, the data files untouched"
fi

if e2e_piece log; then
    mkdir "$work/logrun"
    # A first run's files, so the runs below go straight to the terminal.
    run_in "$work/logrun" "exec:true"
    shell_pane_first_run S
    leave

    # 20 MiB of random bytes through an exec: line: the log equals them byte for byte,
    # and is complete while the program still runs (flushed within about a second).
    head -c $((20 * 1024 * 1024)) /dev/urandom >"$work/stream"
    run_in "$work/logrun" "exec:cat $work/stream; sleep 600" --log "$work/raw.log"
    wait_until "[ \"\$(stat -c %s '$work/raw.log' 2>/dev/null || echo 0)\" -ge $((20 * 1024 * 1024)) ]" 60 \
        || fail "the log holds $(stat -c %s "$work/raw.log" 2>/dev/null || echo no) bytes of 20 MiB"
    cmp "$work/stream" "$work/raw.log" || fail "the log differs from the stream"
    leave

    # An existing log is appended to.
    printf 'earlier\n' >"$work/stamped.log"
    pty_pair b
    exec 4<>"$work/b-remote"
    run_in "$work/logrun" "$work/b-com" --log "$work/stamped.log" --log-timestamps
    expect_re 'Help Menu <F1>' "no status line"
    printf 'one\ntwo\r\nthr' >&4
    expect_re '^thr' "the first lines did not show"
    sleep 0.3
    printf 'ee\n' >&4
    expect_re '^three' "the rest of the line did not show"

    # The tail: bytes the program has shown and not yet written out are in the
    # file once SIGTERM has ended it. A marker already written out proves
    # nothing, so the next one is tried.
    pid=$(cat "$work/pid")
    exercised=no
    for i in 1 2 3 4 5; do
        printf 'tail-%d' "$i" >&4
        expect_re "tail-$i" "the tail did not show"
        if ! grep -q "tail-$i" "$work/stamped.log"; then
            kill -TERM "$pid"
            exercised=yes
            break
        fi
        printf '\r\n' >&4
    done
    [ "$exercised" = yes ] || fail "the log was always written before the signal could come"
    expect_re '^EXIT=' "SIGTERM did not end the program"
    exec 4>&-
    grep -q "tail-$i\$" "$work/stamped.log" || fail "the tail tail-$i is not in the log: $(tail -c 80 "$work/stamped.log" | od -c)"

    # Lines: the earlier text, then each line with its stamp; "three" came in two
    # writes and is one line with one stamp.
    stamp='\[[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] '
    python3 - "$work/stamped.log" "$stamp" <<'EOF' || fail "the stamped log is not as expected: $(od -c "$work/stamped.log" | head -20)"
import re, sys
data = open(sys.argv[1], 'rb').read().decode('latin-1')
stamp = sys.argv[2]
lines = data.split('\n')
assert lines[0] == 'earlier', lines[0]
assert re.fullmatch(stamp + 'one', lines[1]), lines[1]
assert re.fullmatch(stamp + 'two\r', lines[2]), lines[2]
assert re.fullmatch(stamp + 'three', lines[3]), lines[3]
for line in lines[4:]:
    assert re.fullmatch(stamp + r'tail-\d(\r)?', line), line
EOF
    echo "PASS: the raw log, exact, stamped and complete after SIGTERM"
fi
exit 0
