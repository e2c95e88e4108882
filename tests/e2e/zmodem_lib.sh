# Shared by the ZMODEM end-to-end scripts (after lib.sh): the files a batch
# carries, the program started on a line with a saved configuration, the
# upload keys, and the checks that received files are equal and dated.
#   source "$(dirname "$0")/zmodem_lib.sh"
# Needs prog and work (lib.sh).

# An ASan build is several times slower per byte: the big files shrink there.
if ldd "$prog" 2>/dev/null | grep -q libasan; then big=$((1024 * 1024)); else big=$((32 * 1024 * 1024)); fi
stamp=1700000000   # an even second: DOS times have two-second steps

# make_files DIR [big]: the batch. Small sizes around the subpacket length and
# the transfer buffer; with "big" also random bytes and bytes that ZMODEM
# escapes (ZDLE, DLE, XON, XOFF with and without bit 7) or 0xFF, $big each.
make_files() {
    local dir=$1 n set2
    mkdir -p "$dir"
    : >"$dir/empty.bin"
    for n in 1023 1024 1025 11264; do head -c "$n" /dev/urandom >"$dir/f$n.bin"; done
    if [ "${2:-}" = big ]; then
        head -c "$big" /dev/urandom >"$dir/random.bin"
        set2=$(for _ in $(seq 32); do printf '\\020\\021\\023\\030\\220\\221\\223\\377'; done)
        head -c "$big" /dev/urandom | LC_ALL=C tr '\000-\377' "$set2" >"$dir/escapes.bin"
    fi
    touch -d "@$stamp" "$dir"/*
}

# The configuration, saved once by a first run, in a directory of its own
# (PALVERO), so every later run goes straight to the terminal.
cfg=$work/cfg
mkdir -p "$cfg"
save_configuration() {
    shell_pane "$cfg" PALVERO="$cfg" LANG=C.UTF-8 TERM=xterm-256color PALVERO_SPEAKER=off \
        "PALVERO_COM1=exec:sleep 60"
    shell_pane_first_run S
    keys M-x Enter
    expect_re 'EXIT=' "the first run did not end"
    [ -s "$cfg/PALVERO.CFG" ] || fail "no configuration saved"
}

# run_program DIR COM1: the program in DIR (its download and upload directory).
# Everything it writes to the terminal is kept in $work/screen.log, so a status
# shown only for a moment can be looked for afterwards (a remote on an exec:
# line should start a second late, once the log is attached).
run_program() {
    shell_pane "$1" PALVERO="$cfg" LANG=C.UTF-8 TERM=xterm-256color PALVERO_SPEAKER=off "PALVERO_COM1=$2"
    : >"$work/screen.log"
    tm pipe-pane -t "$session" "cat >>'$work/screen.log'"
    expect_re 'Help Menu <F1>' "the program did not start"
}
shown() { grep -aqF "$1" "$work/screen.log"; }

# upload PATTERN: Page Up, Zmodem (the menu opens on Xmodem), the name or wildcard.
upload() {
    keys PPage
    wait_text 'Ymodem (batch)' || fail "Page Up opened no protocol menu"
    keys Down Down Down Enter
    wait_text 'Enter Filename To Transfer:' || fail "no file prompt"
    keys -l "$1"
    keys Enter
    wait_text 'Zmodem Upload' || fail "no upload window"
}

# transfer_ends WHAT SECONDS [sent]: the batch reaches its closing exchange ("Ending
# Transfer", or straight "Transfer Complete") and the window closes. Whether
# "Transfer Complete" follows depends on the peer's "OO": lrzsz flushes its
# tty as it exits, which on a pty can throw the "OO" away unread (and makes
# the pty report an error once, which an exec: line takes for the hang-up).
# With "sent" (an upload, which ends on the receiver's ZFIN) it must follow.
transfer_ends() {
    local ended='shown "Ending Transfer" || shown "Transfer Complete"'
    [ "${3:-}" = sent ] && ended='shown "Transfer Complete"'
    wait_until "$ended" "$2" ||
        fail "$1: the batch did not end; the peer said: $(tail -c 300 "$work/$1.log" 2>/dev/null | tr '\r' '\n' | tail -n 3)"
    wait_text_gone 'Status/Error:' 30 || fail "$1: the transfer window stayed open"
}

# same_files WHAT FROM TO: every file of FROM is in TO under its own name,
# equal, with the same modification time.
same_files() {
    local what=$1 from=$2 to=$3 f name got
    for f in "$from"/*; do
        name=${f##*/}
        got=$to/$name
        [ -f "$got" ] || fail "$what: $name did not arrive ($(ls "$to" | tr '\n' ' '))"
        cmp -s "$f" "$got" || fail "$what: $name differs ($(stat -c %s "$got") of $(stat -c %s "$f") bytes)"
        [ "$(stat -c %Y "$got")" = "$(stat -c %Y "$f")" ] || \
            fail "$what: $name is dated $(stat -c %Y "$got"), sent $(stat -c %Y "$f")"
    done
}
