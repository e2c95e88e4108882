#!/usr/bin/env bash
# ZMODEM throughput of the real program against lrzsz, each figure beside its
# reference taken in the same run:
#   paced   a 19200 bit/s line (the line lab), 200 KiB random and escape-heavy,
#           plain and with 50 ms latency each way: share of the line's 1920
#           bytes a second, the program each way against lrzsz sz -> rz;
#   pty     32 MiB random and escape-heavy on an unpaced socat pty pair (the
#           program on one end as on a serial device): MB/s each way against
#           lrzsz sz -> rz on the same kind of pair;
#   memory  the program's peak resident set (VmHWM) over the 32 MiB runs.
# Times run from the peer's start to its end (the line lab's own count on the
# paced line), so both sides of a comparison pay the same start-up.
#   bench/zmodem.sh [build/palvero] [build/linelab] [MiB=32] [all|paced|unpaced]
set -euo pipefail
prog=$(realpath "${1:-build/palvero}")
lab=$(realpath "${2:-build/linelab}")
mib=${3:-32}
part=${4:-all}   # all, paced or unpaced
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/tests/e2e/lib.sh"
source "$here/tests/e2e/zmodem_lib.sh"
save_configuration >/dev/null

set2=$(for _ in $(seq 32); do printf '\\020\\021\\023\\030\\220\\221\\223\\377'; done)
mkfile() {   # mkfile PATH BYTES random|escapes
    if [ "$3" = random ]; then head -c "$2" /dev/urandom >"$1"
    else head -c "$2" /dev/urandom | LC_ALL=C tr '\000-\377' "$set2" >"$1"; fi
}
value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
pct() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f%%", 100 * b / (s * 1920) }'; }
mbs() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f MB/s", b / s / 1e6 }'; }

# The program's peak resident set, kept over the runs.
peak=0
note_peak() {
    local pid kb
    pid=$(pgrep -P "$(tm display-message -p -t "$session" '#{pane_pid}')" -f "$prog" | head -1 || true)
    [ -n "$pid" ] || return 0
    kb=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    [ "$kb" -gt "$peak" ] && peak=$kb
    return 0
}

# ---- paced line ----------------------------------------------------------------------
paced() {   # paced KIND LATENCY: prints one row
    local kind=$1 lat=$2 f=$work/p/$1.bin size r
    mkdir -p "$work/p" "$work/p-rx" "$work/p-ref"
    [ -f "$f" ] || { mkfile "$f" 204800 "$kind"; touch -d "@$stamp" "$f"; }
    size=204800
    rm -f "$work/p-rx"/* "$work/p-ref"/*
    # lrzsz to lrzsz
    "$lab" --bps 19200 --latency "$lat" --linger 0 --timeout 600 --report "$work/ref.rep" \
        "exec:cd '$work/p' && exec sz -b $kind.bin" "exec:cd '$work/p-ref' && exec rz -b" 2>/dev/null
    local ref; ref=$(value seconds "$work/ref.rep")
    # lrzsz sz to the program (auto-start)
    rm -f "$work/lab.pty"
    "$lab" --bps 19200 --latency "$lat" --linger 0 --timeout 600 --report "$work/down.rep" \
        "pty:$work/lab.pty" "exec:sleep 1; cd '$work/p' && exec sz -b $kind.bin" 2>/dev/null &
    local labpid=$!
    wait_until "[ -e '$work/lab.pty' ]" 5
    end_session_for_new
    run_program "$work/p-rx" "$work/lab.pty" >/dev/null
    wait "$labpid" || true
    local down; down=$(awk -v s="$(value seconds "$work/down.rep")" 'BEGIN { print s - 1 }')
    cmp -s "$f" "$work/p-rx/${kind^^}.BIN" || echo "  (download of $kind arrived damaged)"
    # the program's Page Up to lrzsz rz
    rm -f "$work/lab.pty" "$work/p-ref"/*
    "$lab" --bps 19200 --latency "$lat" --linger 0 --timeout 600 --report "$work/up.rep" \
        "pty:$work/lab.pty" "exec:cd '$work/p-ref' && exec rz -b" 2>/dev/null &
    labpid=$!
    wait_until "[ -e '$work/lab.pty' ]" 5
    end_session_for_new
    run_program "$work/p" "$work/lab.pty" >/dev/null
    upload "${kind^^}.BIN"
    wait "$labpid" || true
    local up; up=$(value seconds "$work/up.rep")
    cmp -s "$f" "$work/p-ref/$kind.bin" || echo "  (upload of $kind arrived damaged)"
    printf '%-8s %4s ms   lrzsz %6s   download %6s   upload %6s\n' "$kind" "$lat" \
        "$(pct $size "$ref")" "$(pct $size "$down")" "$(pct $size "$up")"
}

if [ "$part" != unpaced ]; then
    echo "19200 bit/s line, 200 KiB, share of the line (time from the peer's start to its end):"
    paced random 0
    paced random 50
    paced escapes 0
fi

# ---- unpaced pty -----------------------------------------------------------------------

pair() {   # pair: a socat pty pair, $work/a and $work/b; its pid in pair_pid
    rm -f "$work/a" "$work/b"
    socat pty,raw,echo=0,link="$work/a" pty,raw,echo=0,link="$work/b" 2>/dev/null &
    pair_pid=$!
    wait_until "[ -e '$work/a' ] && [ -e '$work/b' ]" 5
}
unpair() { kill "$pair_pid" 2>/dev/null || true; wait "$pair_pid" 2>/dev/null || true; }
since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { print b - a }'; }

unpaced() {   # unpaced KIND: every run on the same kind of socat pty pair
    local kind=$1 f=$work/u/$1.bin size t0 ref down up
    mkdir -p "$work/u" "$work/u-rx" "$work/u-ref" "$work/u-up"
    size=$((mib * 1024 * 1024))
    [ -f "$f" ] || { mkfile "$f" "$size" "$kind"; touch -d "@$stamp" "$f"; }
    rm -f "$work/u-rx"/* "$work/u-ref"/* "$work/u-up"/*
    # lrzsz sz -> rz
    pair
    (cd "$work/u-ref" && exec rz -b <"$work/b" >"$work/b" 2>/dev/null) &
    local rp=$!
    t0=$(date +%s.%N)
    (cd "$work/u" && sz -b "$kind.bin" <"$work/a" >"$work/a" 2>/dev/null) || true
    wait "$rp" || true
    ref=$(since "$t0")
    unpair
    # sz -> the program (auto-start), timed from sz's start to its end
    pair
    end_session_for_new
    run_program "$work/u-rx" "$work/a" >/dev/null
    t0=$(date +%s.%N)
    (cd "$work/u" && sz -b "$kind.bin" <"$work/b" >"$work/b" 2>/dev/null) || true
    down=$(since "$t0")
    note_peak
    cmp -s "$f" "$work/u-rx/${kind^^}.BIN" || echo "  (download of $kind arrived damaged)"
    unpair
    # the program's Page Up -> rz, timed from Page Up to rz's end
    pair
    end_session_for_new
    run_program "$work/u" "$work/a" >/dev/null
    (cd "$work/u-up" && exec rz -b <"$work/b" >"$work/b" 2>/dev/null) &
    rp=$!
    t0=$(date +%s.%N)
    upload "${kind^^}.BIN"
    wait "$rp" || true
    up=$(since "$t0")
    note_peak
    cmp -s "$f" "$work/u-up/$kind.bin" || echo "  (upload of $kind arrived damaged)"
    unpair
    printf '%-8s lrzsz %12s   download %12s (%.2fx)   upload %12s (%.2fx)\n' "$kind" \
        "$(mbs "$size" "$ref")" "$(mbs "$size" "$down")" "$(awk -v a="$ref" -v b="$down" 'BEGIN{print a/b}')" \
        "$(mbs "$size" "$up")" "$(awk -v a="$ref" -v b="$up" 'BEGIN{print a/b}')"
}

echo "unpaced socat pty pair, $mib MiB (the upload timed from Page Up, so it carries the key and prompt):"
if [ "$part" != paced ]; then
    unpaced random
    unpaced escapes
fi
echo "peak resident set of the program: $((peak / 1024)) MiB ($peak kB)"
