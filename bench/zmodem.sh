#!/usr/bin/env bash
# ZMODEM throughput of the real program against lrzsz, each figure beside its
# reference taken in the same run:
#   paced   a 19200 bit/s line (the line lab), 200 KiB random and escape-heavy,
#           plain and with 50 ms latency each way: share of the line's 1920
#           bytes a second, the program each way against lrzsz sz -> rz;
#   unpaced 32 MiB random and escape-heavy on an unpaced socat pty pair (the
#           program on one end as on a serial device): MB/s each way against
#           lrzsz sz -> rz on the same kind of pair, the median of REPS=3 rounds;
#           and the CPU seconds per MiB of each process of each run (user and
#           system, the medians), which a loaded machine leaves fair where it
#           makes the MB/s noisy;
#   telnet  32 MiB random through the built-in modem's telnet to a busybox
#           telnetd on loopback, each way, against lrzsz through busybox telnet;
#   memory  the program's peak resident set (VmHWM) over the runs.
# Unpaced times run from the peer's start to its end, so both sides of a
# comparison pay the same start-up; the program's upload waits at its window
# before its receiver starts. Paced times are the span the line lab carried,
# from the first byte either end sent to the last it delivered.
#   bench/zmodem.sh [build/palvero] [build/linelab] [MiB=32] [all|paced|unpaced|telnet]
set -euo pipefail
prog=$(realpath "${1:-build/palvero}")
lab=$(realpath "${2:-build/linelab}")
mib=${3:-32}
part=${4:-all}   # all, paced, unpaced or telnet
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/tests/e2e/lib.sh"
source "$here/tests/e2e/zmodem_lib.sh"
save_configuration >/dev/null
# No modem initialisation string: the paced rows are timed from the first byte
# on the line, and at start-up the program would send it a second before sz.
printf '\000' | dd of="$cfg/PALVERO.CFG" bs=1 seek=5 conv=notrunc status=none

set2=$(for _ in $(seq 32); do printf '\\020\\021\\023\\030\\220\\221\\223\\377'; done)
mkfile() {   # mkfile PATH BYTES random|escapes
    if [ "$3" = random ]; then head -c "$2" /dev/urandom >"$1"
    else head -c "$2" /dev/urandom | LC_ALL=C tr '\000-\377' "$set2" >"$1"; fi
}
value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
# The span over which the line lab carried a run: its first byte either way to
# the last it delivered. Starting the ends and typing the keys stay outside it.
span() { awk -v a="$(value first_byte "$1")" -v b="$(value last_byte "$1")" 'BEGIN { print b - a }'; }
pct() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f%%", 100 * b / (s * 1920) }'; }
mbs() { awk -v b="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.1f MB/s", b / s / 1e6; else print "failed" }'; }

# The program's peak resident set, kept over the runs.
peak=0
program_pid() { pgrep -P "$(tm display-message -p -t "$session" '#{pane_pid}')" -f "$prog" | head -1 || true; }
note_peak() {
    local pid kb
    pid=$(program_pid)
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
    local ref; ref=$(span "$work/ref.rep")
    # lrzsz sz to the program (auto-start)
    rm -f "$work/lab.pty"
    "$lab" --bps 19200 --latency "$lat" --linger 0 --timeout 600 --report "$work/down.rep" \
        "pty:$work/lab.pty" "exec:sleep 1; cd '$work/p' && exec sz -b $kind.bin" 2>/dev/null &
    local labpid=$!
    wait_until "[ -e '$work/lab.pty' ]" 5
    end_session_for_new
    run_program "$work/p-rx" "$work/lab.pty" >/dev/null
    wait "$labpid" || true
    note_peak
    local down; down=$(span "$work/down.rep")
    cmp -s "$f" "$work/p-rx/$kind.bin" || echo "  (download of $kind arrived damaged)"
    # the program's Page Up to lrzsz rz
    rm -f "$work/lab.pty" "$work/p-ref"/*
    # rz waits for "go", sent once the upload window waits for it, so that the
    # program's start and keys stay outside the span.
    rm -f "$work/go"; mkfifo "$work/go"
    "$lab" --bps 19200 --latency "$lat" --linger 0 --timeout 600 --report "$work/up.rep" \
        "pty:$work/lab.pty" "exec:read x <'$work/go'; cd '$work/p-ref' && exec rz -b" 2>/dev/null &
    labpid=$!
    wait_until "[ -e '$work/lab.pty' ]" 5
    end_session_for_new
    run_program "$work/p" "$work/lab.pty" >/dev/null
    upload "${kind^^}.BIN"
    echo go >"$work/go"
    wait "$labpid" || true
    note_peak
    local up; up=$(span "$work/up.rep")
    cmp -s "$f" "$work/p-ref/$kind.bin" || echo "  (upload of $kind arrived damaged)"
    printf '%-8s %4s ms   lrzsz %6s   download %6s   upload %6s\n' "$kind" "$lat" \
        "$(pct $size "$ref")" "$(pct $size "$down")" "$(pct $size "$up")"
}

if [ "$part" = all ] || [ "$part" = paced ]; then
    echo "19200 bit/s line, 200 KiB, share of the line (the span the line lab carried):"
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

# Every process below writes the time it ended into a file, so a row takes its own
# end and not the shell's. sz and rz on a pty pair of their own: sz, once it has
# its ZFIN answered, writes "OO" and flushes its tty as it exits, which can throw
# the "OO" away before the pair carries it; rz then asks for it three times ten
# seconds. The file is whole by then (rz closes it before its ZFIN), so the
# reference ends at the earlier of the two ends, not at rz's alone.
end_of() { cat "$work/$1.end" 2>/dev/null || echo 0; }
earlier() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > 0 && b < a) ? b : a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
reps=${REPS:-3}
# CPU seconds (user + system): of the program so far, from /proc; of a
# subshell's children, from the "times" it wrote as it ended.
hz=$(getconf CLK_TCK)
program_cpu() {
    local pid; pid=$(program_pid)
    awk -v hz="$hz" '{ print ($14 + $15) / hz }' "/proc/$pid/stat" 2>/dev/null || echo 0
}
cpu_of() {
    awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); print u[1] * 60 + u[2] + s[1] * 60 + s[2] }' \
        "$work/$1.cpu" 2>/dev/null || echo 0
}

# unpaced_once KIND: sets ref, down and up (seconds) for one round, and the CPU
# seconds of each side: ref_sz ref_rz, down_sz down_prog, up_prog up_rz.
unpaced_once() {
    local kind=$1 f=$work/u/$1.bin t0 sp rp c0
    rm -f "$work/u-rx"/* "$work/u-ref"/* "$work/u-up"/* "$work"/*.end "$work"/*.cpu
    # lrzsz sz -> rz: sz waits for its receiver; timed from rz's start
    pair
    (cd "$work/u" && sz -b "$kind.bin" <"$work/a" >"$work/a" 2>/dev/null || true; date +%s.%N >"$work/sz.end"; times >"$work/sz.cpu") &
    sp=$!
    sleep 0.2
    t0=$(date +%s.%N)
    # rz is ended on its own when it waits for the "OO", so that its subshell
    # still tells its CPU time.
    (cd "$work/u-ref" && { rz -b <"$work/b" >"$work/b" 2>/dev/null & echo $! >"$work/rz.pid"; wait $! || true; }
     date +%s.%N >"$work/rz.end"; times >"$work/rz.cpu") &
    rp=$!
    wait "$sp" || true
    wait_until "[ -s '$work/rz.end' ]" 2 || kill "$(cat "$work/rz.pid")" 2>/dev/null || true
    wait "$rp" 2>/dev/null || true
    wait_until "[ -s '$work/rz.cpu' ]" 5 || echo "  (rz told no CPU time)"
    ref=$(seconds_between "$t0" "$(earlier "$(end_of sz)" "$(end_of rz)")")
    ref_sz=$(cpu_of sz); ref_rz=$(cpu_of rz)
    cmp -s "$f" "$work/u-ref/$kind.bin" || echo "  (the lrzsz reference of $kind arrived damaged)"
    unpair
    # sz -> the program (auto-start), timed from sz's start to its end
    pair
    end_session_for_new
    run_program "$work/u-rx" "$work/a" >/dev/null
    c0=$(program_cpu)
    t0=$(date +%s.%N)
    (cd "$work/u" && sz -b "$kind.bin" <"$work/b" >"$work/b" 2>/dev/null || true; times >"$work/dsz.cpu") || true
    down=$(since "$t0")
    down_prog=$(awk -v a="$c0" -v b="$(program_cpu)" 'BEGIN { print b - a }'); down_sz=$(cpu_of dsz)
    note_peak
    cmp -s "$f" "$work/u-rx/$kind.bin" || echo "  (download of $kind arrived damaged)"
    unpair
    # the program's Page Up -> rz: rz starts once the upload window waits for it, and
    # the time runs from its start to its end
    pair
    end_session_for_new
    run_program "$work/u" "$work/a" >/dev/null
    upload "${kind^^}.BIN"
    c0=$(program_cpu)
    t0=$(date +%s.%N)
    (cd "$work/u-up" && rz -b <"$work/b" >"$work/b" 2>/dev/null || true; times >"$work/urz.cpu") || true
    up=$(since "$t0")
    up_prog=$(awk -v a="$c0" -v b="$(program_cpu)" 'BEGIN { print b - a }'); up_rz=$(cpu_of urz)
    note_peak
    cmp -s "$f" "$work/u-up/$kind.bin" || echo "  (upload of $kind arrived damaged)"
    unpair
}
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }

unpaced() {   # unpaced KIND: $reps rounds, every run on the same kind of socat pty pair
    local kind=$1 size i refs=() downs=() ups=() r d u
    local c_ref_sz=() c_ref_rz=() c_down_sz=() c_down_prog=() c_up_prog=() c_up_rz=()
    mkdir -p "$work/u" "$work/u-rx" "$work/u-ref" "$work/u-up"
    size=$((mib * 1024 * 1024))
    [ -f "$work/u/$kind.bin" ] || { mkfile "$work/u/$kind.bin" "$size" "$kind"; touch -d "@$stamp" "$work/u/$kind.bin"; }
    for ((i = 0; i < reps; i++)); do
        unpaced_once "$kind"
        refs+=("$ref"); downs+=("$down"); ups+=("$up")
        c_ref_sz+=("$ref_sz"); c_ref_rz+=("$ref_rz"); c_down_sz+=("$down_sz")
        c_down_prog+=("$down_prog"); c_up_prog+=("$up_prog"); c_up_rz+=("$up_rz")
    done
    r=$(median "${refs[@]}"); d=$(median "${downs[@]}"); u=$(median "${ups[@]}")
    rates() { local t; for t; do awk -v b="$size" -v s="$t" 'BEGIN { printf " %.1f", b / s / 1e6 }'; done; }
    printf '%-8s lrzsz %12s   download %12s (%.2fx)   upload %12s (%.2fx)\n' "$kind" \
        "$(mbs "$size" "$r")" "$(mbs "$size" "$d")" "$(awk -v a="$r" -v b="$d" 'BEGIN{print a/b}')" \
        "$(mbs "$size" "$u")" "$(awk -v a="$r" -v b="$u" 'BEGIN{print a/b}')"
    printf '         each round, MB/s: lrzsz%s; download%s; upload%s\n' \
        "$(rates "${refs[@]}")" "$(rates "${downs[@]}")" "$(rates "${ups[@]}")"
    # Each round's programs ran side by side in time, so the ratio within a round
    # is spared the load's drift from round to round.
    within() {   # within TIMES...: the median of lrzsz's time / the program's, round by round
        local -a rs=()
        for ((i = 0; i < reps; i++)); do rs+=("$(awk -v a="${refs[i]}" -v b="$1" 'BEGIN { print a / b }')"); shift; done
        printf '%.2fx' "$(median "${rs[@]}")"
    }
    printf '         the median of the rounds'"'"' own ratios: download %s, upload %s\n' \
        "$(within "${downs[@]}")" "$(within "${ups[@]}")"
    per_mib() { awk -v c="$(median "$@")" -v m="$mib" 'BEGIN { printf "%.4f", c / m }'; }
    printf '         CPU s/MiB: lrzsz sz %s rz %s; download sz %s program %s; upload program %s rz %s\n' \
        "$(per_mib "${c_ref_sz[@]}")" "$(per_mib "${c_ref_rz[@]}")" "$(per_mib "${c_down_sz[@]}")" \
        "$(per_mib "${c_down_prog[@]}")" "$(per_mib "${c_up_prog[@]}")" "$(per_mib "${c_up_rz[@]}")"
    printf '         program CPU s each round: download%s; upload%s\n' \
        "$(printf ' %s' "${c_down_prog[@]}")" "$(printf ' %s' "${c_up_prog[@]}")"
}

if [ "$part" = all ] || [ "$part" = unpaced ]; then
    echo "unpaced socat pty pair, $mib MiB, the median of $reps rounds (each from the receiver's start,"
    echo "or the download from sz's start, to the end of the transfer; ratio = program / lrzsz):"
    unpaced random
    unpaced escapes
fi

# ---- through the built-in modem's telnet ------------------------------------------------
# The program dials a busybox telnetd on loopback whose session runs sz or rz. busybox
# refuses binary mode and its network terminal does not carry CR and NUL through
# unchanged, so both lrzsz ends escape every control character (-e). The reference is
# the same telnetd with lrzsz on the calling end too, through busybox's own telnet
# client on a pty.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
telnetd_pid=
serve() {   # serve NAME COMMAND: a telnetd on $port whose session runs COMMAND, timed into NAME.times
    port=$(free_port)
    printf '#!/bin/sh\nstty raw -echo\n%s\n' \
        "read x <'$work/go'; s=\$(date +%s.%N); $2 2>/dev/null; echo \"\$s \$(date +%s.%N)\" >'$work/$1.times'" \
        >"$work/$1.session"
    chmod +x "$work/$1.session"
    "$busybox" telnetd -F -p "$port" -b 127.0.0.1 -f /dev/null -l "$work/$1.session" >/dev/null 2>&1 &
    telnetd_pid=$!
    wait_until "python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", $port)).close()' 2>/dev/null" 5
}
unserve() { kill "$telnetd_pid" 2>/dev/null || true; wait "$telnetd_pid" 2>/dev/null || true; }
span_of() { awk '{ print $2 - $1 }' "$work/$1.times" 2>/dev/null || echo 0; }
dial() {
    keys -l "ATDT 127.0.0.1:$1"
    keys Enter
    wait_text 'CONNECT' 10 || { echo "  (the modem did not connect)"; return 1; }
}
# telnet_reference NAME SESSION-COMMAND DIR CALLER-COMMAND: lrzsz at both ends,
# CALLER-COMMAND in DIR reaching the session through busybox's telnet client.
telnet_reference() {
    local cp
    serve "$1" "$2"
    (cd "$3" && exec socat "EXEC:$4,pty,raw,echo=0" \
        "EXEC:$busybox telnet 127.0.0.1 $port,pty,raw,echo=0" 2>/dev/null) &
    cp=$!
    sleep 0.5; echo go >"$work/go"
    wait_until "[ -s '$work/$1.times' ]" "$tlimit" || true
    kill "$cp" 2>/dev/null || true; wait "$cp" 2>/dev/null || true
    unserve
}
telnet_once() {   # sets tref_down tref_up tdown tup (seconds; 0 when a run failed)
    local f=$work/t/random.bin
    rm -f "$work/t-rx"/* "$work/t-up"/* "$work/t-ref"/* "$work"/*.times
    mkfifo "$work/go" 2>/dev/null || true
    # reference: rz on the calling end through busybox telnet, sz in the session
    telnet_reference refdown "cd '$work/t' && sz -e -b random.bin" "$work/t-ref" "rz -e -b"
    tref_down=$(span_of refdown)
    cmp -s "$f" "$work/t-ref/random.bin" || { echo "  (reference download arrived damaged)"; tref_down=0; }
    # reference the other way: sz on the calling end, rz in the session
    rm -f "$work/t-ref"/*
    telnet_reference refup "cd '$work/t-ref' && rz -e -b" "$work/t" "sz -e -b random.bin"
    tref_up=$(span_of refup)
    cmp -s "$f" "$work/t-ref/random.bin" || { echo "  (reference upload arrived damaged)"; tref_up=0; }
    # the session's sz -> the program (auto-start)
    serve down "cd '$work/t' && sz -e -b random.bin"
    end_session_for_new
    run_program "$work/t-rx" modem >/dev/null
    dial "$port" && echo go >"$work/go" && wait_until "[ -s '$work/down.times' ]" "$tlimit" || true
    note_peak
    unserve
    tdown=$(span_of down)
    cmp -s "$f" "$work/t-rx/random.bin" || { echo "  (download arrived damaged)"; tdown=0; }
    # the program's Page Up -> the session's rz, started once the upload window waits
    serve up "cd '$work/t-up' && rz -e -b"
    end_session_for_new
    run_program "$work/t" modem >/dev/null
    if dial "$port"; then
        sleep 1
        upload RANDOM.BIN
        echo go >"$work/go"
        wait_until "[ -s '$work/up.times' ]" "$tlimit" || true
    fi
    note_peak
    unserve
    tup=$(span_of up)
    cmp -s "$f" "$work/t-up/random.bin" || { echo "  (upload arrived damaged)"; tup=0; }
}
if [ "$part" = all ] || [ "$part" = telnet ]; then
    busybox=$(command -v busybox || true)
    if [ -z "$busybox" ] || ! "$busybox" telnetd --help 2>&1 | grep -q -- '-F'; then
        echo "telnet: busybox with telnetd is not installed, skipped"
    else
        mkdir -p "$work/t" "$work/t-rx" "$work/t-up" "$work/t-ref"
        tsize=$((mib * 1024 * 1024))
        tlimit=$((30 + mib * 4))   # seconds for a run: a quarter of a MB/s at worst
        [ -f "$work/t/random.bin" ] || { mkfile "$work/t/random.bin" "$tsize" random; touch -d "@$stamp" "$work/t/random.bin"; }
        echo "built-in modem's telnet to busybox telnetd on loopback, $mib MiB random, both lrzsz ends -e"
        echo "(each timed by the session from its sz's or rz's start to its end; reference: lrzsz"
        echo "through busybox telnet; ratio = program / lrzsz):"
        telnet_once
        ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.2fx", a / b; else print "-" }'; }
        printf '  download (sz -> program)  %12s   lrzsz %12s   (%s)\n' "$(mbs "$tsize" "$tdown")" \
            "$(mbs "$tsize" "$tref_down")" "$(ratio "$tref_down" "$tdown")"
        printf '  upload (program -> rz)    %12s   lrzsz %12s   (%s)\n' "$(mbs "$tsize" "$tup")" \
            "$(mbs "$tsize" "$tref_up")" "$(ratio "$tref_up" "$tup")"
    fi
fi
echo "peak resident set of the program: $((peak / 1024)) MiB ($peak kB)"
