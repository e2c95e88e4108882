#!/usr/bin/env bash
# The line lab carries bytes exactly when clean, injects the faults its seed draws (the same seed,
# the same faults), loses the bytes sent into a burst, and reports what it did.
set -euo pipefail
lab=${LINELAB:?the line lab binary}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 20000 /dev/urandom > sent
fail() { echo "FAIL: $*"; exit 1; }
value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }

# run NAME OPTIONS...: sends "sent" from end A to a reader on end B that keeps what it gets.
run() {
    local name=$1; shift
    "$lab" "$@" --linger 500 --timeout 30 --report "$name.report" \
        "exec:cat sent; sleep 1" "exec:cat > $name.got" || fail "$name: the lab ended with $?"
}

run clean
cmp -s sent clean.got || fail "clean: bytes differ"
[ "$(value a_to_b clean.report)" = 20000 ] || fail "clean: a_to_b $(value a_to_b clean.report)"

run drops1 --drop 0.01 --seed 5
run drops2 --drop 0.01 --seed 5
drops=$(value drops drops1.report)
[ "$drops" -gt 100 ] && [ "$drops" -lt 320 ] || fail "drops: $drops dropped at 1 %"
[ "$(stat -c %s drops1.got)" -eq $((20000 - drops)) ] || fail "drops: got $(stat -c %s drops1.got)"
cmp -s drops1.got drops2.got || fail "drops: the same seed gave other faults"

run flips --flip 0.001 --seed 9 --noise-from 1000
flips=$(value flips flips.report)
[ "$flips" -gt 0 ] || fail "flips: none injected"
cmp -s <(head -c 1000 sent) <(head -c 1000 flips.got) || fail "flips: noise before --noise-from"
differ=$( (cmp -l sent flips.got || true) | wc -l)
[ "$differ" -eq "$flips" ] || fail "flips: $differ bytes differ, $flips flips reported"

run dups --dup 0.005 --seed 2
[ "$(stat -c %s dups.got)" -eq $((20000 + $(value dups dups.report))) ] || fail "dups: size"

# 2400 bit/s carries 240 bytes a second: a 1-second burst from 0.2 s swamps the first bytes.
"$lab" --bps 2400 --burst 0.2:1 --linger 500 --timeout 30 --report burst.report \
    "exec:sleep 0.5; printf during; sleep 1.5; printf after; sleep 1" "exec:cat > burst.got" \
    || fail "burst: the lab ended with $?"
grep -q after burst.got || fail "burst: bytes after the burst lost"
grep -q during burst.got && fail "burst: bytes sent into the burst arrived"
[ "$(value burst_bytes burst.report)" -gt 150 ] || fail "burst: $(value burst_bytes burst.report) garbage bytes"
# A cancel is counted as sent: five CANs or more in a row, not four, not split by another byte.
"$lab" --linger 500 --timeout 30 --report cancels.report \
    "exec:printf 'a\\030\\030\\030\\030b\\030\\030\\030\\030\\030\\030\\030c'; sleep 0.5" "exec:cat > cancels.got" \
    || fail "cancels: the lab ended with $?"
[ "$(value cancels_a cancels.report)" = 1 ] && [ "$(value cancels_b cancels.report)" = 0 ] \
    || fail "cancels: $(value cancels_a cancels.report) from A, $(value cancels_b cancels.report) from B"
echo "linelab: clean, drops ($drops), flips ($flips), dups, burst, cancels: ok"
