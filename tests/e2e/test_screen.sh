#!/usr/bin/env bash
# The user's terminal shows exactly the program's cells. A BBS-style stream
# (colour changes and cursor moves every few bytes, erases of lines and of the
# screen, scrolling in coloured backgrounds) comes in through exec:cat; the pane
# is then compared cell by cell, colours included, with the cells the terminal
# logic makes of the same bytes (cells_of_stream, on the simulator), under each
# common TERM. Also: TERM=dumb still gets a screen, and keys typed while the
# "needs a terminal of at least 80 x 24" notice shows wait until it is gone,
# but for Alt-X, Ctrl-C and Esc, which end the program there.
#   test_screen.sh PATH/TO/palvero   (cells_of_stream is built beside it)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prog=$(realpath "$1")
cells_tool=$(dirname "$prog")/cells_of_stream
source "$here/lib.sh"
need_tools tmux python3
[ -x "$cells_tool" ] || { echo "FAIL: no cells_of_stream beside the program"; exit 1; }

marker=END-OF-STREAM
stream=$work/stream.ans
awk -v marker="$marker" 'BEGIN {
    srand(7);
    # A BBS screen: a cursor move and a colour change every few bytes, a line end now and then.
    n = 0; k = 0;
    while (n < 1500000) {
        s = sprintf("\033[%d;%dH\033[%d;%dm%s", 1 + k % 24, 1 + (k * 7) % 72, 30 + k % 8, 40 + int(k / 8) % 8, "word" k % 8);
        if (k % 16 == 15) s = s "\r\n";
        printf "%s", s; n += length(s); k++;
    }
    # Then erases of lines and of the screen, tabs, backspaces and scrolling, at random.
    n = 0; k = 0;
    while (n < 400000) {
        r = int(rand() * 10);
        fg = 30 + int(rand() * 8); bg = 40 + int(rand() * 8);
        if (r < 3)       s = sprintf("\033[%d;%dH\033[%d;%dmword%d", 1 + int(rand() * 24), 1 + int(rand() * 76), fg, bg, k % 10);
        else if (r < 5)  s = sprintf("\033[%d;%d;%dm line %d\r\n", int(rand() * 2), fg, bg, k);
        else if (r < 6)  s = sprintf("\033[%dm\033[K", bg);
        else if (r < 7)  s = sprintf("\033[1;%dm\033[5;%dmX\033[0m", fg, bg);
        else if (r < 8)  s = sprintf("\033[%dm\033[24;1H\n\n", bg);
        else if (r < 9)  s = sprintf("\033[%d;%dm\t*\010\033[2C", fg, bg);
        else             s = (k % 500 == 0) ? sprintf("\033[%dm\033[2J", bg) : sprintf("\033[%dm\033[J", bg);
        printf "%s", s; n += length(s); k++;
    }
    # End on a screen that scrolled in coloured blank tails, with the marker on it.
    for (i = 0; i < 30; i++) printf "\033[%d;%dm%s %d\r\n", 30 + i % 8, 40 + (i * 3) % 8, (i % 3 ? "tail" : "a longer line of text"), i;
    printf "\033[0;44m%s\033[43m\033[K", marker;
}' > "$stream"
"$cells_tool" "$stream" > "$work/cells.txt"

# A configuration saved once, so each run goes straight to the terminal.
primed=$work/cfg
mkdir -p "$primed"
# The streams are a board's: the board emulation renders them (an exec: line
# would otherwise be read as a Unix host's VT).
run_in_pane() {   # run_in_pane DIR TERM COLS ROWS COM1
    [ -e "$1/PALVERO.INI" ] || printf 'emulation = ansi\n' >"$1/PALVERO.INI"
    end_session_for_new
    tm new-session -d -s "$session" -x "$3" -y "$4" \
        "cd '$1' && TERM=$2 PALVERO_SPEAKER=off PALVERO_COM1='$5' '$prog'; echo EXIT=\$? > exit_status; sleep 600" \
        || fail "tmux could not start the program"
}
run_in_pane "$primed" xterm 80 25 "exec:true"
kept_pane_first_run S
expect_re 'Help Menu <F1>' "the first run did not reach the terminal"
keys M-x
wait_text "Exit" 5 || fail "no exit question"
keys Enter
wait_until "[ -s '$primed/exit_status' ]" 10 || fail "the first run did not end"
[ -s "$primed/PALVERO.CFG" ] || fail "no PALVERO.CFG was written"

compare() {   # compare TERM: the pane's rows 1-24 against the cells
    python3 - "$1" "$work/cells.txt" "$work/pane.txt" <<'PY'
import re, sys
term, cells_file, pane_file = sys.argv[1:4]
# How the renderer shows a PC attribute on this terminal: 16 colours, 8 colours
# with bold for intensity, or the monochrome adapter's looks.
palette = {"xterm-256color": 16, "tmux-256color": 16, "screen-256color": 16,
           "xterm": 8, "screen": 8, "linux": 8, "vt100": 0}[term]
ansi = [0, 4, 2, 6, 1, 5, 3, 7]
cp437 = bytes(range(256)).decode("cp437")
glyph = {i: cp437[i] for i in range(256)}
glyph.update({0: " ", 0xFF: "\u00a0"})
for i, g in enumerate("\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
                      "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc"):
    glyph[i + 1] = g
glyph[0x7F] = "\u2302"

BLANKS = (" ", "\u00a0")

def expected(ch, attr):
    fg, bg, blink = attr & 15, (attr >> 4) & 7, bool(attr & 0x80)
    g = glyph[ch]
    if palette == 16:
        return (g, ansi[fg & 7] + (fg & 8), ansi[bg], False, blink, False, False)
    if palette == 8:
        return (g, ansi[fg & 7], ansi[bg], bool(fg & 8), blink, False, False)
    if (fg & 7) == 0 and bg == 0:
        g = " "
    return (g, None, None, bool(fg & 8), blink, (fg & 7) == 0 and bg != 0, (fg & 7) == 1)

def pane_cells(line, state):
    out = []
    i = 0
    while i < len(line):
        m = re.match(r"\x1b\[([0-9;]*)m", line[i:])
        if m:
            ps = [int(p) if p else 0 for p in m.group(1).split(";")]
            j = 0
            while j < len(ps):
                p = ps[j]
                if p == 0: state.update(fg=None, bg=None, bold=False, blink=False, rev=False, ul=False)
                elif p == 1: state["bold"] = True
                elif p == 4: state["ul"] = True
                elif p == 5: state["blink"] = True
                elif p == 7: state["rev"] = True
                elif p == 22: state["bold"] = False
                elif p == 24: state["ul"] = False
                elif p == 25: state["blink"] = False
                elif p == 27: state["rev"] = False
                elif 30 <= p <= 37: state["fg"] = p - 30
                elif 90 <= p <= 97: state["fg"] = p - 90 + 8
                elif p == 39: state["fg"] = None
                elif 40 <= p <= 47: state["bg"] = p - 40
                elif 100 <= p <= 107: state["bg"] = p - 100 + 8
                elif p == 49: state["bg"] = None
                elif p in (38, 48):
                    v = ps[j + 2] if ps[j + 1] == 5 else None
                    state["fg" if p == 38 else "bg"] = v
                    j += 2 if ps[j + 1] == 5 else 4
                j += 1
            i += m.end()
            continue
        out.append((line[i], state["fg"], state["bg"], state["bold"], state["blink"], state["rev"], state["ul"]))
        i += 1
    return out

rows = [l.rstrip("\n") for l in open(cells_file)]
pane = open(pane_file, encoding="utf-8").read().split("\n")
state = dict(fg=None, bg=None, bold=False, blink=False, rev=False, ul=False)
bad = []
for r in range(25):
    got = pane_cells(pane[r] if r < len(pane) else "", state)
    if r == 0:
        continue   # the status line: its clock is the host's own
    want = rows[r - 1]
    for c in range(80):
        ch, attr = int(want[c * 4:c * 4 + 2], 16), int(want[c * 4 + 2:c * 4 + 4], 16)
        e = expected(ch, attr)
        # tmux leaves out the plain blanks at the end of a row.
        g = got[c] if c < len(got) else (" ", None, None, False, False, False, False)
        if e[0] in BLANKS and g[0] in BLANKS:
            # A blank shows no ink: only its background, reverse and underline are seen.
            e, g = (" ", None, e[2], False, False, e[5], e[6]), (" ", None, g[2], False, False, g[5], g[6])
        if g != e:
            bad.append((r, c, e, g))
for r, c, e, g in bad[:10]:
    print(f"  row {r} col {c}: want {e}, pane has {g}")
if bad:
    print(f"  {len(bad)} cells differ")
sys.exit(1 if bad else 0)
PY
}

for term in xterm xterm-256color tmux-256color screen screen-256color linux vt100; do
    dir=$work/run-$term
    mkdir -p "$dir"
    cp "$primed/PALVERO.CFG" "$primed/PALVERO.PHN" "$dir/" 2>/dev/null || cp "$primed/PALVERO.CFG" "$dir/"
    run_in_pane "$dir" "$term" 80 25 "exec:cat '$stream'"
    wait_text "$marker" 60 || fail "$term: the stream's end never showed"
    # The frame after the last byte comes with the idle wait; let it land.
    sleep 0.5
    tm capture-pane -p -e -N -t "$session" > "$work/pane.txt"
    compare "$term" || fail "$term: the pane differs from the program's cells"
    echo "ok: $term"
done

# TERM=dumb cannot place the cursor: the VT100 fallback shows the screen.
dir=$work/run-dumb
mkdir -p "$dir"
cp "$primed/PALVERO.CFG" "$dir/"
run_in_pane "$dir" dumb 80 25 "exec:sleep 600"
wait_text 'Help Menu <F1>' 10 || fail "TERM=dumb: nothing drawn"
echo "ok: dumb"

# Too small: keys wait while the notice shows, and act once the terminal is large enough.
dir=$work/run-small
mkdir -p "$dir"
cp "$primed/PALVERO.CFG" "$dir/"
run_in_pane "$dir" xterm-256color 70 20 "exec:cat > '$dir/sent'"
wait_text 'needs a terminal of at least 80 x 24' 10 || fail "no notice in a 70 x 20 pane"
keys abc
sleep 1
# Nothing typed has reached the remote.
grep -q abc "$dir/sent" && fail "typed keys reached the remote unseen: $(cat "$dir/sent")"
tm resize-window -t "$session" -x 80 -y 25
wait_until "grep -q abc '$dir/sent'" 10 || fail "the waiting keys did not reach the remote after the resize"
echo "ok: keys wait while the terminal is too small"

# At the notice (80 x 23 is one row short) Alt-X, Ctrl-C and Esc end the
# program at once, as SIGTERM does: exit status 0, the terminal's modes back.
for key in M-x C-c Escape; do
    dir=$work/run-leave-$key
    mkdir -p "$dir"
    cp "$primed/PALVERO.CFG" "$dir/"
    end_session_for_new
    tm new-session -d -s "$session" -x 80 -y 23 \
        "cd '$dir' && TERM=xterm-256color PALVERO_SPEAKER=off PALVERO_COM1='exec:sleep 600' '$prog'; echo EXIT=\$? > exit_status; stty -a | tr ' ;' '\\n\\n' > modes; sleep 600" \
        || fail "tmux could not start the program"
    wait_text 'needs a terminal of at least 80 x 24' 10 || fail "no notice in an 80 x 23 pane"
    wait_text 'Alt-X, Ctrl-C or Esc ends Palvero.' 10 || fail "the notice does not say how to leave"
    keys "$key"
    wait_until "[ -s '$dir/exit_status' ]" 10 || fail "$key at the notice did not end the program"
    grep -qx 'EXIT=0' "$dir/exit_status" || fail "$key: exit status $(cat "$dir/exit_status")"
    wait_until "[ -s '$dir/modes' ]" 10 || fail "$key: no terminal modes after the program"
    grep -qx icanon "$dir/modes" && grep -qx echo "$dir/modes" || fail "$key: the terminal was left raw"
    echo "ok: $key leaves from the notice"
done
echo PASS
