#!/usr/bin/env bash
# The review of scrolled-off lines while a fast sender streams: the exec:
# line's command writes 30,000 numbered lines (170 KB, many times the receive
# ring) as soon as the review is open. While it is open the program reads no
# more than the ring holds, so the command waits on its pty; once the review
# closes every line arrives. The capture file, on from before, must hold all
# of them in order, and the review's search then finds lines from the middle
# and the end of the stream (numbers no other line contains).
# Usage: test_review.sh PROGRAM
set -euo pipefail

prog=${1:?usage: test_review.sh PROGRAM}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux seq

mkdir -p "$work/run"
sender="while [ ! -f '$work/go' ]; do sleep 0.1; done; seq 1 30000; echo END-OF-SEQ; touch '$work/sent_all'; sleep 600"
shell_pane "$work/run" PALVERO="$work/run" LANG=C.UTF-8 TERM=xterm-256color PALVERO_SPEAKER=off \
    "PALVERO_COM1=exec:$sender"
shell_pane_first_run S

keys M-b
wait_text 'Open Capture File' 5 || fail "Alt-B opened no capture menu"
keys Enter
wait_until "status_line | grep -q 'Buffer: *ON'" 5 || fail "the capture did not start: $(status_line)"

keys M-v
wait_text 'Review' 5 || fail "Alt-V opened no review"
touch "$work/go"
sleep 3
[ -f "$work/sent_all" ] && fail "the whole stream was taken while the review was open"
pane | grep -q 'END-OF-SEQ' && fail "the stream reached the screen under the review"
echo "ok: the sender waits while the review is open"

keys Escape
wait_text 'END-OF-SEQ' 30 || fail "the stream did not reach the screen after the review"
wait_until "[ -f '$work/sent_all' ]" 10 || fail "the sender did not finish"
echo "ok: the stream arrives once the review closes"

keys M-b
wait_text 'Close Capture File' 5 || fail "Alt-B offered no close"
keys Left Left Enter
wait_until "status_line | grep -q 'Buffer: *OFF'" 10 || fail "the capture did not close: $(status_line)"
tr -d '\r' <"$work/run/PALVERO.CAP" | grep -xE '[0-9]+' >"$work/numbers" || true
seq 1 30000 | cmp -s - "$work/numbers" ||
    fail "lines were lost or changed: $(wc -l <"$work/numbers") numbered lines captured"
echo "ok: every line in order"

for n in 10000 25000; do
    keys M-v
    wait_text 'Review' 5 || fail "Alt-V opened no review"
    keys /
    wait_text 'Find:' 5 || fail "/ asked for no text"
    keys -l "$n"
    keys Enter
    # The match is on the middle row (row 12 of the screen, line 13 of the pane).
    wait_until "pane | sed -n 13p | grep -qx ' *$n *'" 5 || fail "the search did not show $n on the middle row"
    keys Escape
    wait_text_gone 'Review' 5 || fail "Esc did not close the review"
done
echo "ok: the search finds lines of the stream"
echo PASS
