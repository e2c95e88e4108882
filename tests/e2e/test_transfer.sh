#!/usr/bin/env bash
# File transfers with lrzsz at the other end of the line, once through an
# exec: line and once through a socat pty pair: XMODEM (checksum and CRC),
# 1k-XMODEM and YMODEM batches both ways, files of the sizes around the block
# and buffer edges and 1 MiB of random bytes; then ASCII both ways through
# the exec: line. XMODEM files compare equal up to the padding the protocol adds,
# YMODEM files exactly and with the sender's modification time.
# Usage: test_transfer.sh PROGRAM   (E2E_PIECE=NAME: only that piece)
# ctest pieces: pair-down pair-up-sum pair-up-crc pair-up-1k exec-down exec-up-sum exec-up-crc exec-up-1k
set -euo pipefail

prog=${1:?usage: test_transfer.sh PROGRAM}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux socat sx rx sb rb cmp

# 1 MiB of random bytes goes both ways too, but not in an ASan build, which is
# several times slower per byte (TRANSFER_FULL=1 keeps it there).
big=1048576
ldd "$prog" 2>/dev/null | grep -q libasan && [ "${TRANSFER_FULL:-0}" != 1 ] && big=
sizes=(0 1 127 128 129 1023 1024 1025 11264 11265 $big)
stamp=1600000000   # an even second: a DOS time keeps two-second steps

mkdir -p "$work/src"
for n in "${sizes[@]}"; do
    head -c "$n" /dev/urandom >"$work/src/s$n.bin"
    touch -d "@$stamp" "$work/src/s$n.bin"
done

# ---- the remote end ------------------------------------------------------------------
# remote CMD runs CMD (lrzsz) at the far end and returns at once; remote_wait waits
# for it to end. Through exec: a loop on the program's pty runs each command it
# reads from a FIFO; through socat the command runs here on the pair's other pty.
transport=
remote() {
    if [ "$transport" = exec ]; then
        printf '%s\n' "$1" >"$work/cmds"
    else
        sh -c "$1" <"$work/remote" >"$work/remote" 2>>"$work/lrzsz.log" &
        remote_pid=$!
    fi
}
remote_wait() {   # remote_wait SECONDS
    if [ "$transport" = exec ]; then
        wait_until '[ -s "$work/done" ]' "$1" || fail "the remote command did not end: $(tail -3 "$work/lrzsz.log")"
        : >"$work/done"
    else
        local i
        for ((i = 0; i < $1 * 10; i++)); do
            kill -0 "$remote_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -0 "$remote_pid" 2>/dev/null && fail "the remote command did not end: $(tail -3 "$work/lrzsz.log")"
        wait "$remote_pid" || true
    fi
}

start_program() {   # start_program DIR COM1-DEVICE
    mkdir -p "$1"
    shell_pane "$1" "PALVERO=$1" LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color PALVERO_SPEAKER=off \
        "PALVERO_COM1=$2"
    shell_pane_first_run S
    menu_at=1   # the protocol menu opens on Xmodem
}

menu_at=1

# finish WHAT SECONDS: waits for the transfer window to close and returns the last
# status it showed (also in $last_status).
finish() {
    local i p
    last_status=
    for ((i = 0; i < $2 * 10; i++)); do
        p=$(pane)
        if grep -q 'Status/Error:' <<<"$p"; then
            last_status=$(grep -o 'Status/Error: .*' <<<"$p" | sed 's/^Status\/Error: *//; s/ *[│|║].*$//; s/ *$//')
        elif [ -n "$last_status" ] || ! grep -qE 'Download|Upload|Enter Filename' <<<"$p"; then
            [ -n "$last_status" ] && return 0
        fi
        sleep 0.1
    done
    fail "$1: the transfer window did not close (last status: $last_status)"
}

# XMODEM keeps the padding: the received file is the sent one followed by 0x1A
# bytes up to the block, a whole block of them when it ended on a block edge.
padded_equal() {   # padded_equal SENT GOT BLOCK
    local sent=$1 got=$2 block=$3 n m want
    n=$(stat -c %s "$sent")
    m=$(stat -c %s "$got")
    want=$(( (n / block + 1) * block ))
    # lrzsz's rx cuts the padding it recognises; the program keeps it.
    [ "$m" -ge "$n" ] && [ "$m" -le "$want" ] || return 1
    cmp -s -n "$n" "$sent" "$got" || return 1
    [ "$m" = "$n" ] || [ -z "$(tail -c +$((n + 1)) "$got" | tr -d '\032')" ]
}

results=()
note() { results+=("$1"); }
# wanted PIECE...: this run does one of them.
wanted() {
    local piece
    for piece; do e2e_piece "$piece" && return 0; done
    return 1
}

run_suite() {   # run_suite exec|socat
    transport=$1
    # The program runs in dl (downloads land there, no download directory is
    # set); uploads are typed as paths to the source files beside it.
    local dl=$work/$1 up=$work/$1-up n name
    mkdir -p "$dl" "$up"
    : >"$work/done"

    # Download: XMODEM (the program asks for CRC; sx takes it), 1k-XMODEM.
    for mode in ${DOWNLOAD_MODES-x k}; do
        for n in "${sizes[@]}"; do
            name=${mode^^}$n.BIN
            [ "$mode" = k ] && opt=-k || opt=
            remote "cd '$work/src' && exec sx -q $opt s$n.bin"
            transfer NPage "$([ "$mode" = x ] && echo 1 || echo 2)" "$name"
            finish "XMODEM-$mode download of $n bytes" 60
            remote_wait 30
            [ "$last_status" = "Transfer Complete" ] || fail "XMODEM-$mode download of $n bytes: $last_status"
            padded_equal "$work/src/s$n.bin" "$dl/$name" 128 || \
                fail "XMODEM-$mode download of $n bytes: the file differs ($(stat -c %s "$dl/$name") bytes)"
        done
    done
    [ -n "${DOWNLOAD_MODES-x k}" ] && note "$1: XMODEM and 1k-XMODEM downloads of ${#sizes[@]} sizes equal"

    # YMODEM batch download of every file at once.
    local list=""
    for n in "${sizes[@]}"; do list+=" s$n.bin"; done
    remote "cd '$work/src' && exec sb -q$list"
    transfer NPage 3
    finish "YMODEM download" 120
    remote_wait 30
    [ "$last_status" = "Transfer Complete" ] || fail "YMODEM download: $last_status"
    for n in "${sizes[@]}"; do
        got=$dl/s$n.bin
        cmp -s "$work/src/s$n.bin" "$got" || fail "YMODEM download of $n bytes differs"
        [ "$(stat -c %Y "$got")" = "$stamp" ] || fail "YMODEM download of $n bytes: time $(stat -c %Y "$got")"
    done
    note "$1: YMODEM batch download of ${#sizes[@]} files equal and dated"

}

# Uploads: lrzsz's receivers are the exec: command itself, one program run each. A
# receiver that ends flushes its terminal, so its last ACK may never arrive: then the
# end of the command (carrier lost) ends the transfer, and the file must be whole.
uploads=0
upload() {   # upload WHAT PROTOCOL ENTRY RECEIVER
    # Numbered per part: the pair part is a subshell, and $RANDOM goes on there
    # as it would here, so both parts drew the same names.
    uploads=$((uploads + 1))
    local dir=$work/up-$session-$uploads
    mkdir -p "$dir/got"
    mkfifo "$dir/go"
    # The receiver starts once the program waits for it: its first NAK would
    # otherwise reach the terminal, and the next comes only seconds later.
    start_program "$dir" "exec:read go <'$dir/go'; cd '$dir/got' && exec $4 2>>'$work/lrzsz.log'"
    transfer PPage "$2" "$3"
    echo go >"$dir/go"
    finish "$1" 240   # 1 MiB in 128-byte blocks at 2400 bit/s waits 68 s in turnarounds
    case $last_status in
        "Transfer Complete"|"Carrier Lost") ;;
        *) fail "$1: $last_status" ;;
    esac
    up_got=$dir/got
    up_status=$last_status
    keys M-x Enter
    expect_re 'EXIT=0' "Alt-X did not end the program"
}

# ---- through a socat pty pair ----------------------------------------------------------
# The runs through the pair go on beside those through the exec: line, each in
# a tmux session of its own: the two lines share nothing but the source files,
# and the test takes the time of the longer one.
through_pair() {
    start_program "$work/socat" "$work/com"
    e2e_piece pair-down && run_suite socat

    # Uploads through the pair: the program stays on its line, and each receiver
    # starts at the far end once the program waits for it. The receivers talk to
    # the pty through a second socat, on a socket pair, not on the pty itself:
    # lrzsz empties its terminal's output queue as it exits, and on a pty that
    # throws away its last ACK when the pair's socat has not yet taken it (about
    # one exit in four), where a serial line's drain would have sent it first.
    # Without a terminal lrzsz's purges after each answer go too: the race they
    # make with the next block is met through the exec: line.
    receiver() {   # receiver DIR COMMAND: COMMAND in DIR at the far end of the pair
        printf "cd '%s' && exec %s 2>>'%s'\n" "$1" "$2" "$work/lrzsz.log" >"$work/receiver.sh"
        socat FILE:"$work/remote",raw,echo=0 SYSTEM:"sh $work/receiver.sh" &
        remote_pid=$!
    }
    local pair_modes=()
    for mode in sum crc 1k; do e2e_piece "pair-up-$mode" && pair_modes+=("$mode"); done
    for mode in "${pair_modes[@]}"; do
        case $mode in sum) opt= ; p=1 ; b=128 ;; crc) opt=-c ; p=1 ; b=128 ;; 1k) opt=-c ; p=2 ; b=1024 ;; esac
        for n in "${sizes[@]}"; do
            got=$work/socat-up/$mode$n
            mkdir -p "$got"
            transfer PPage "$p" "..\\SRC\\S$n.BIN"
            expect_re 'Upload' "XMODEM-$mode upload of $n bytes: no upload window"
            receiver "$got" "rx -q $opt got.bin"
            finish "XMODEM-$mode upload of $n bytes" 120
            remote_wait 30
            [ "$last_status" = "Transfer Complete" ] || fail "XMODEM-$mode upload of $n bytes: $last_status"
            padded_equal "$work/src/s$n.bin" "$got/got.bin" "$b" || \
                fail "XMODEM-$mode upload of $n bytes: the file differs ($(stat -c %s "$got/got.bin") bytes)"
        done
    done
    [ ${#pair_modes[@]} -gt 0 ] && note "socat: XMODEM ${pair_modes[*]} uploads of ${#sizes[@]} sizes equal"

    if e2e_piece pair-up-1k; then
        got=$work/socat-up/batch
        mkdir -p "$got"
        transfer PPage 3 "..\\SRC\\S*.BIN"
        expect_re 'Upload' "YMODEM upload: no upload window"
        receiver "$got" "rb -q"
        finish "YMODEM upload" 180
        remote_wait 30
        [ "$last_status" = "Transfer Complete" ] || fail "YMODEM upload: $last_status"
        for n in "${sizes[@]}"; do
            cmp -s "$work/src/s$n.bin" "$got/s$n.bin" || fail "YMODEM upload of $n bytes differs"
            [ "$(stat -c %Y "$got/s$n.bin")" = "$stamp" ] || fail "YMODEM upload of $n bytes: time"
        done
        note "socat: YMODEM batch upload (wildcard) of ${#sizes[@]} files equal and dated"
    fi
    keys M-x Enter
    expect_re 'EXIT=0' "Alt-X did not end the program"
    printf '%s\n' "${results[@]}"
}

end_session_for_new   # the server and its holding session, before two sessions start at once
if wanted pair-down pair-up-sum pair-up-crc pair-up-1k; then
socat pty,raw,echo=0,link="$work/com" pty,raw,echo=0,link="$work/remote" 2>/dev/null &
kill_on_exit $!
wait_until '[ -e "$work/com" ] && [ -e "$work/remote" ]' 5 || fail "socat made no pty pair"
# Its end is told by a file: in the minutes this runs the machine's process
# numbers can come round again, and once a new child of this shell took the
# pair's number, wait no longer knows the pair.
( trap 'echo $? >"$work/pair.rc"' EXIT; session=pair; through_pair ) >"$work/pair.out" 2>&1 &
pair_pid=$!
kill_on_exit $pair_pid
else
    pair_pid=
    echo 0 >"$work/pair.rc"
    : >"$work/pair.out"
fi

# ---- through an exec: line -------------------------------------------------------------
if e2e_piece exec-down; then
mkfifo "$work/cmds"
cat >"$work/loop.sh" <<EOF
while IFS= read -r cmd <"$work/cmds"; do
    sh -c "\$cmd" 2>>"$work/lrzsz.log"
    echo "\$?" >>"$work/done"
done
EOF
: >"$work/done"
start_program "$work/exec" "exec:sh $work/loop.sh"
run_suite exec

# ASCII, no protocol: received text is kept exactly as it came, up to and with
# the Ctrl-Z that ends it; a sent file is typed out line by line, and the
# remote's echo (head, reading exactly the file's length) comes back on the screen.
transfer NPage 0 ASCII.TXT
wait_text "ASCII Receive - Press ESC to Abort" || fail "ASCII receive did not start"
printf 'first line\r\n\033[1mbold\033[0m and 8-bit \351\r\nlast\r\n\032' >"$work/ascii.want"
remote "cat '$work/ascii.want'; sleep 1; printf 'after the end'"
wait_text_gone "ASCII Receive" 20 || fail "ASCII receive did not end at Ctrl-Z"
remote_wait 10
cmp -s "$work/ascii.want" "$work/exec/ASCII.TXT" || fail "ASCII receive: the file differs from what came"
for ((i = 1; i <= 40; i++)); do printf 'ascii line %02d of the text file\r\n' "$i"; done >"$work/src/text.txt"
# The far end echoes exactly the file's length and notes when each CR came:
# the sender waits after every line until the line has been quiet for 3 ticks
# (two to three 55 ms ticks of the clock), so no two lines come closer together.
# What came before the far end's first read may have waited for it together.
cat >"$work/echo.py" <<'EOF2'
import os, sys, time
want, log = int(sys.argv[1]), sys.argv[2]
got, crs, first = 0, [], None
while got < want:
    b = os.read(0, want - got)
    if not b:
        break
    os.write(1, b)
    got += len(b)
    if first is None:
        first = b.count(b"\r")
    else:
        crs += [time.monotonic()] * b.count(b"\r")
gaps = [b - a for a, b in zip(crs, crs[1:])]
with open(log, "w") as f:
    f.write("%d %d %.3f\n" % (got, first + len(crs), min(gaps) if gaps else 0))
EOF2
remote "exec python3 '$work/echo.py' $(stat -c %s "$work/src/text.txt") '$work/echo.log'"
transfer PPage 0 "..\\SRC\\TEXT.TXT"
wait_text "ascii line 40 of the text file" 30 || fail "ASCII send: the echo of the last line did not show"
wait_text_gone "ASCII Send" 10 || fail "ASCII send did not end"
remote_wait 10
e2e_shows -F "ascii line 39 of the text file" || fail "ASCII send: the echo of line 39 is missing"
read -r echoed lines gap <"$work/echo.log" || fail "ASCII send: the far end noted nothing"
[ "$echoed" = "$(stat -c %s "$work/src/text.txt")" ] && [ "$lines" = 40 ] || \
    fail "ASCII send: the far end got $echoed bytes in $lines lines"
awk -v g="$gap" 'BEGIN { exit !(g >= 0.1) }' || fail "ASCII send: two lines came only $gap s apart"
note "exec: ASCII receive kept exactly what came up to Ctrl-Z; ASCII send echoed back line by line, lines at least $gap s apart"
keys M-x Enter
expect_re 'EXIT=0' "Alt-X did not end the program"
fi

lost=0
upload_sizes=(0 1 127 128 129 1023 1024 1025 11264 11265 $big)
exec_modes=()
for mode in sum crc 1k; do e2e_piece "exec-up-$mode" && exec_modes+=("$mode"); done
for mode in "${exec_modes[@]}"; do
    # lrzsz's rx purges its input right after each ACK: the 1 MiB file shows
    # that the block after an ACK waits out that purge (each block lost to it
    # costs a NAK, and the tenth ends the file).
    for n in "${upload_sizes[@]}"; do
        case $mode in sum) opt= ; p=1 ; b=128 ;; crc) opt=-c ; p=1 ; b=128 ;; 1k) opt=-c ; p=2 ; b=1024 ;; esac
        cp "$work/src/s$n.bin" "$work/up.bin"
        upload "XMODEM-$mode upload of $n bytes" "$p" "..\\UP.BIN" "rx -q $opt got.bin"
        [ "$up_status" = "Carrier Lost" ] && lost=$((lost + 1))
        padded_equal "$work/src/s$n.bin" "$up_got/got.bin" "$b" || \
            fail "XMODEM-$mode upload of $n bytes: the file differs ($(stat -c %s "$up_got/got.bin") bytes)"
    done
done
[ ${#exec_modes[@]} -gt 0 ] &&
    note "exec: XMODEM ${exec_modes[*]} uploads of ${#upload_sizes[@]} sizes equal ($lost ended by the lost last ACK)"

# rb purges as rx does. The batch goes from a directory of its own (links to
# the sources): the runs through the pair read the sources at the same time.
if e2e_piece exec-up-1k; then
ysizes=("${sizes[@]}")
mkdir -p "$work/batch"
for n in "${ysizes[@]}"; do ln "$work/src/s$n.bin" "$work/batch/s$n.bin"; done
upload "YMODEM upload" 3 "..\\BATCH\\S*.BIN" "rb -q"
for n in "${ysizes[@]}"; do
    cmp -s "$work/src/s$n.bin" "$up_got/s$n.bin" || fail "YMODEM upload of $n bytes differs"
    [ "$(stat -c %Y "$up_got/s$n.bin")" = "$stamp" ] || fail "YMODEM upload of $n bytes: time"
done
note "exec: YMODEM batch upload (wildcard) of ${#ysizes[@]} files equal and dated (ended by: $up_status)"
fi

wait_until '[ -s "$work/pair.rc" ]' 480 || { cat "$work/pair.out"; echo "FAIL: the runs through the socat pty pair did not end"; exit 1; }
[ -z "$pair_pid" ] || wait "$pair_pid" 2>/dev/null || true
[ "$(cat "$work/pair.rc")" = 0 ] || { cat "$work/pair.out"; echo "FAIL: the runs through the socat pty pair"; exit 1; }
printf '%s\n' "${results[@]}"
cat "$work/pair.out"
echo "PASS: transfers with lrzsz"
