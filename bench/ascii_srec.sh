#!/usr/bin/env bash
# An ASCII upload of a boot image as Motorola S-records, the way U-Boot's
# `loads` takes one, through the line lab paced at 115200 bit/s (11520 bytes a
# second at 8N1).
#   bench/ascii_srec.sh [palvero] [linelab]
# KIB=N sets the image's size (1024 by default: 1 MiB of random data, 32 bytes
# a record, S3 records with CR LF, about 2.6 MB of text). QUIET_KIB=N sets the
# sample for the quiet pacing (20 by default).
#
# Rows:
#   reference     the whole file from cat to the far end through the same lab: what
#                 the lab itself carries at this rate on this machine now
#   pacing none   the whole file; bytes a second over the span the lab carried it
#                 (first byte to last delivered, from its report) against 11520 and
#                 against the reference
#   pacing quiet  the default, 3 ticks of quiet after each CR: it is slow, so only
#                 the first QUIET_KIB KiB of the file is sent, and the time for the
#                 whole file is extrapolated from it by its lines
# The far end stores what arrives (head -c), and each row checks it against the
# file sent. The program's rate setting does not pace a pty; the lab does.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
PALVERO=$(realpath "${1:-$here/../build/palvero}")
LAB=$(realpath "${2:-$here/../build/linelab}")
[ -x "$PALVERO" ] || { echo "no program at $PALVERO" >&2; exit 2; }
[ -x "$LAB" ] || { echo "no line lab at $LAB" >&2; exit 2; }
for tool in tmux cmp python3; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done
source "$here/palvero_tmux.sh"

kib=${KIB:-1024}
quiet_kib=${QUIET_KIB:-20}
bps=115200
line_bytes=$((bps / 10))

# S3 records of 32 data bytes from address 0, an S7 end record; checksums are
# the ones' complement of the byte sum of count, address and data.
python3 - "$BENCH_DIR/image.srec" "$kib" <<'EOF'
import os, sys
out, kib = sys.argv[1], int(sys.argv[2])
data = os.urandom(kib * 1024)
def record(kind, address, payload, width):
    body = bytes([width + len(payload) + 1]) + address.to_bytes(width, 'big') + payload
    return 'S%d%s%02X\r\n' % (kind, body.hex().upper(), ~sum(body) & 0xFF)
with open(out, 'w', newline='') as f:
    f.write(record(0, 0, b'palvero', 2))
    for at in range(0, len(data), 32):
        f.write(record(3, at, data[at:at + 32], 4))
    f.write(record(7, 0, b'', 4))
EOF
size=$(stat -c %s "$BENCH_DIR/image.srec")
lines=$(wc -l <"$BENCH_DIR/image.srec")
# The quiet sample: whole lines, about QUIET_KIB KiB.
head -c $((quiet_kib * 1024)) "$BENCH_DIR/image.srec" | sed -n '/\r$/p' >"$BENCH_DIR/sample.srec"
sample_size=$(stat -c %s "$BENCH_DIR/sample.srec")
sample_lines=$(wc -l <"$BENCH_DIR/sample.srec")

prime_config
# No modem initialisation string: nothing but the file on the line.
printf '\000' | dd of="$BENCH_DIR/PALVERO.CFG" bs=1 seek=5 conv=notrunc status=none
# The program takes the lab's rate on its command line when its rate list has it.
rate_args=()
"$PALVERO" --help | grep -q "RATE in bit/s:.* $bps\b" && rate_args=(-b "$bps")

lab_value() { awk -v k="$1" '$1 == k { print $2 }' "$BENCH_DIR/lab.report"; }

# upload PACING FILE: the seconds the lab carried FILE into $BENCH_DIR/span, the
# far end's copy checked.
upload() {
    local pacing=$1 file=$2 bytes i
    bytes=$(stat -c %s "$file")
    printf 'ascii_pacing = %s\n' "$pacing" >"$BENCH_DIR/PALVERO.INI"
    rm -f "$BENCH_DIR/com" "$BENCH_DIR/got"
    "$LAB" --bps "$bps" --linger 300 --timeout 1800 --report "$BENCH_DIR/lab.report" \
        "pty:$BENCH_DIR/com" "exec:head -c $bytes >'$BENCH_DIR/got'" &
    local lab_pid=$!
    for ((i = 0; i < 200; i++)); do [ -e "$BENCH_DIR/com" ] && break; sleep 0.01; done
    # COM1 on the lab's pty by the command line, the way a user starts it.
    tmx kill-server 2>/dev/null || true
    tmx -f /dev/null new-session -d -s bench -x 80 -y 25 \
        "cd '$BENCH_DIR' && PALVERO_SPEAKER=off TERM=xterm-256color exec '$PALVERO' '$BENCH_DIR/com' ${rate_args[*]}"
    wait_for_screen "Help Menu" 10 || { echo "the program did not start" >&2; exit 1; }
    tmx send-keys -t bench PPage
    wait_for_screen "Ymodem (batch)" 5 || { echo "no protocol menu" >&2; exit 1; }
    tmx send-keys -t bench Up Enter     # Ascii, above the Xmodem of a fresh run
    wait_for_screen "Enter Filename" 5 || { echo "no file prompt" >&2; exit 1; }
    tmx send-keys -t bench -l "$file"
    tmx send-keys -t bench Enter
    wait "$lab_pid" || echo "  (the line lab ended with $?)" >&2
    tmx kill-server 2>/dev/null || true
    cmp -s "$file" "$BENCH_DIR/got" || { echo "  FAILED: the far end's copy differs" >&2; failures=$((failures + 1)); }
    awk -v a="$(lab_value first_byte)" -v b="$(lab_value last_byte)" 'BEGIN { print b - a }' >"$BENCH_DIR/span"
}

# reference: the seconds the lab carried the file from cat, into $BENCH_DIR/span.
reference() {
    rm -f "$BENCH_DIR/got"
    "$LAB" --bps "$bps" --linger 300 --timeout 1800 --report "$BENCH_DIR/lab.report" \
        "exec:cat '$BENCH_DIR/image.srec'; sleep 1" "exec:head -c $size >'$BENCH_DIR/got'" \
        || echo "  (the line lab ended with $?)" >&2
    cmp -s "$BENCH_DIR/image.srec" "$BENCH_DIR/got" || { echo "  FAILED: the reference copy differs" >&2; failures=$((failures + 1)); }
    awk -v a="$(lab_value first_byte)" -v b="$(lab_value last_byte)" 'BEGIN { print b - a }' >"$BENCH_DIR/span"
}

failures=0
echo "ASCII upload of ${kib} KiB as S-records: $size bytes in $lines lines, line lab at $bps bit/s ($line_bytes bytes/s)"
[ ${#rate_args[@]} -gt 0 ] || echo "  (the program's rate list lacks $bps: it runs at its configured rate, which a pty ignores)"

reference
ref=$(cat "$BENCH_DIR/span")
awk -v n="$size" -v t="$ref" -v line="$line_bytes" 'BEGIN {
    printf "  reference:    %8.2f s  %8.0f bytes/s  %5.1f%% of the line (cat through the same lab)\n", t, n / t, 100 * n / t / line }'

upload none "$BENCH_DIR/image.srec"
span=$(cat "$BENCH_DIR/span")
awk -v n="$size" -v t="$span" -v r="$ref" -v line="$line_bytes" 'BEGIN {
    printf "  pacing none:  %8.2f s  %8.0f bytes/s  %5.1f%% of the line, %5.1f%% of the reference\n", t, n / t, 100 * n / t / line, 100 * r / t }'

upload quiet "$BENCH_DIR/sample.srec"
span=$(cat "$BENCH_DIR/span")
awk -v n="$sample_size" -v l="$sample_lines" -v t="$span" -v all="$size" -v lines="$lines" -v line="$line_bytes" 'BEGIN {
    printf "  pacing quiet: %8.2f s for the first %d bytes (%d lines): %6.0f bytes/s, %5.1f%% of the line\n", t, n, l, n / t, 100 * n / t / line
    printf "                the whole file extrapolated by lines: %.0f s (%.1f min)\n", t * lines / l, t * lines / l / 60 }'

[ "$failures" = 0 ] && echo PASS || { echo "FAIL: $failures"; exit 1; }
