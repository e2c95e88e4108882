#!/usr/bin/env bash
# ZMODEM uploads on a loaded machine: N uploads of 200 KiB at once, each the
# program's Page Up to lrzsz rz through its own line lab (19200 bit/s, 50 ms
# latency each way), the load being the other uploads themselves. Prints every
# run's share of the line (file bytes / (1920 bytes/s x the span the lab
# carried)) and its longest silence from the program, then the spread and how
# many runs stalled (a silence of 5 s or more: the line never waits that long
# for anything but a sleeping sender).
#   bench/zmodem_loaded.sh [build/palvero] [build/linelab] [N=24] [ROUNDS=1]
set -euo pipefail
prog=$(realpath "${1:-build/palvero}")
lab=$(realpath "${2:-build/linelab}")
n=${3:-24}
rounds=${4:-1}
here=$(cd "$(dirname "$0")/.." && pwd)

if [ "${ZMODEM_LOADED_ONE:-}" = "" ]; then
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
    all=()
    for ((r = 0; r < rounds; r++)); do
        pids=()
        for ((i = 0; i < n; i++)); do
            ZMODEM_LOADED_ONE=1 "$0" "$prog" "$lab" >"$out/$r.$i" 2>&1 &
            pids+=($!)
        done
        for p in "${pids[@]}"; do wait "$p" || true; done
    done
    echo "$n uploads at once x $rounds, 200 KiB random to rz, 19200 bit/s, 50 ms latency each way:"
    echo "  run    share   longest silence from the program"
    stalls=0
    for f in "$out"/*; do
        line=$(tail -n 1 "$f")
        printf '  %-6s %s\n' "$(basename "$f")" "$line"
        set -- $line
        if [ "${1:-failed}" = failed ]; then stalls=$((stalls + 1)); continue; fi
        all+=("${1%\%}")
        awk -v g="${2%s}" 'BEGIN { exit !(g >= 5) }' && stalls=$((stalls + 1))
    done
    printf '%s\n' "${all[@]}" | sort -g | awk -v s="$stalls" -v t="$((n * rounds))" '
        { v[NR] = $1 } END { if (NR == 0) { print "no run finished"; exit }
          printf "share: min %.1f%%  median %.1f%%  max %.1f%%;  stalled or failed: %d of %d\n",
                 v[1], v[int((NR + 1) / 2)], v[NR], s, t }'
    exit 0
fi

# ---- one upload ----------------------------------------------------------------------
source "$here/tests/e2e/lib.sh"
source "$here/tests/e2e/zmodem_lib.sh"
save_configuration >/dev/null
# No modem initialisation string: the line carries the transfer alone.
printf '\000' | dd of="$cfg/PALVERO.CFG" bs=1 seek=5 conv=notrunc status=none
mkdir -p "$work/up" "$work/rx"
head -c 204800 /dev/urandom >"$work/up/random.bin"
rm -f "$work/go"; mkfifo "$work/go"
# The lab reports the longest time between two reads of bytes from end A
# (the program): a sender that sleeps shows as a silence.
"$lab" --bps 19200 --latency 50 --linger 0 --timeout 600 --report "$work/up.rep" \
    "pty:$work/lab.pty" "exec:read x <'$work/go'; cd '$work/rx' && exec rz -b" 2>/dev/null &
labpid=$!
wait_until "[ -e '$work/lab.pty' ]" 5
end_session_for_new
run_program "$work/up" "$work/lab.pty" >/dev/null
upload RANDOM.BIN
echo go >"$work/go"
wait "$labpid" || true
value() { awk -v k="$1" '$1 == k { print $2 }' "$work/up.rep"; }
span=$(awk -v a="$(value first_byte)" -v b="$(value last_byte)" 'BEGIN { print b - a }')
if ! cmp -s "$work/up/random.bin" "$work/rx/random.bin"; then
    echo "failed (the file did not arrive whole)"
    exit 0
fi
awk -v s="$span" -v g="$(value longest_gap_a)" 'BEGIN { printf "%.1f%%  %.1fs\n", 100 * 204800 / (s * 1920), g }'
