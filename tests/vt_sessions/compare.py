#!/usr/bin/python3
# Replays recorded sessions into the program's VT emulation (cells_of_stream
# --vt, on the simulator) and into pyte's Screen(80, 24), an independent VT
# emulator, and compares every cell and the cursor.
#
# A cell compares equal when
#   - its character is pyte's character as code page 437 shows it: the glyph
#     CP437 has for it, or the replacement glyph 0xFE when it has none (the
#     four DEC scan lines and the diamond show as the nearest glyph CP437 has);
#   - its foreground and background are pyte's colours rendered as a VGA card
#     shows them, worked out here independently of the program's tables: ANSI
#     colour names to VGA numbers, xterm's 256 colours and 24-bit colours to the
#     nearest of the 16 VGA colours, bold brightening the foreground, underline
#     with the default foreground as blue, reverse swapping the colours with the
#     intensity kept on the foreground, the background in its dark form.
# Blink (VGA bit 7) is not compared: pyte 0.8 does not keep it.
#
# Each recording is compared at a quarter, half and three quarters of its
# bytes and at its end. The alternate screen (ESC[?1049h/l) is taken silently
# by the program, as by pyte; a session that leaves it as its program ends
# (a VT with one would show the screen from before) has its end taken just
# before that.
#
# pyte 0.8 differs from a real VT in two ways that matter here. With UTF-8
# input it ignores ESC ( 0 and SO/SI, the DEC line-drawing set that xterm and
# tmux honour on UTF-8 lines and ncurses uses for boxes (tmux 3.3's
# capture-pane of the dialog recording shows the box in that set): so the bytes
# are decoded here and pyte's str stream gets them with its UTF-8 restriction
# off. (tmux itself is no referee for colours: capture-pane leaves out erased
# cells at a line's end, whatever their colour.) And it
# takes SGR 100-107 as bold as well as a background, which no VT or xterm does;
# no recording here sends them (the unit tests cover them). Its ED erases only
# the cells of the lines below or above the cursor that were written before
# (its rows are sparse), where a VT (and tmux) erases every cell in the current
# colours: dialog's ESC[J on blue shows it; DenseScreen erases them all. And
# ESC[>4;2m (xterm's key modifiers, which vim sends under TERM=xterm) makes
# pyte raise; DenseScreen takes it as xterm does, without effect on colours.
#   compare.py CELLS_OF_STREAM RECORDING...
import codecs
import os
import subprocess
import sys
import tempfile
import unicodedata

import pyte

REPLACEMENT = 0xFE
ANSI_NAMES = {"black": 0, "red": 4, "green": 2, "brown": 6, "blue": 1, "magenta": 5, "cyan": 3, "white": 7}
VGA = [(0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
       (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
       (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
       (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF)]
ANSI_TO_VGA = [0, 4, 2, 6, 1, 5, 3, 7]

# CP437's pictures for 0x01-0x1F and 0x7F (Python's codec keeps them ASCII).
LOW_GLYPHS = "\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c" \
             "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc"
NEAREST_GLYPH = {"\u25c6": 0x04, "\u23ba": 0xC4, "\u23bb": 0xC4, "\u23bc": 0xC4, "\u23bd": 0xC4}


def glyph_of(ch):
    if ch == "":
        return 0x20                  # the second cell of a wide character: ours is blank
    if unicodedata.east_asian_width(ch[0]) == "W":
        return REPLACEMENT
    if len(ch) > 1:
        ch = ch[0]                   # a base character with combining marks
    code = ord(ch)
    if 0x20 <= code < 0x7F:
        return code
    if ch in NEAREST_GLYPH:
        return NEAREST_GLYPH[ch]
    if ch in LOW_GLYPHS:
        return LOW_GLYPHS.index(ch) + 1
    if ch == "\u2302":
        return 0x7F
    try:
        b = codecs.encode(ch, "cp437")
        if b[0] >= 0x80:
            return b[0]
    except UnicodeEncodeError:
        pass
    return REPLACEMENT


def nearest(r, g, b):
    return min(range(16), key=lambda i: (r - VGA[i][0]) ** 2 + (g - VGA[i][1]) ** 2 + (b - VGA[i][2]) ** 2)


def colour_of(value, default):
    """A pyte colour as a VGA number, and whether it is the default."""
    if value == "default":
        return default, True
    if value in ANSI_NAMES:
        return ANSI_NAMES[value], False
    if value in pyte.graphics.FG_BG_256:
        index = pyte.graphics.FG_BG_256.index(value)
        if index < 16:
            return ANSI_TO_VGA[index % 8] + (8 if index >= 8 else 0), False
    r, g, b = int(value[0:2], 16), int(value[2:4], 16), int(value[4:6], 16)
    return nearest(r, g, b), False


def vga_attr(cell):
    fg, fg_default = colour_of(cell.fg, 7)
    bg, _ = colour_of(cell.bg, 0)
    if cell.bold:
        fg |= 8
    if cell.underscore and fg_default:
        fg = (fg & 8) | 1
    if cell.reverse:
        fg, bg = (bg & 7) | (fg & 8), fg & 7
    return (fg & 0x0F) | ((bg & 7) << 4)


def ours(tool, path):
    out = subprocess.run([tool, "--vt", path], check=True, capture_output=True, text=True).stdout.split("\n")
    rows = []
    for line in out[:24]:
        rows.append([(int(line[i:i + 2], 16), int(line[i + 2:i + 4], 16)) for i in range(0, 320, 4)])
    _, row, col = out[24].split()
    return rows, (int(row) - 1, int(col))


class DenseScreen(pyte.Screen):
    def select_graphic_rendition(self, *attrs, private=False):
        if not private:
            super().select_graphic_rendition(*attrs)

    def erase_in_display(self, how=0, private=False):
        rows = {0: range(self.cursor.y + 1, self.lines), 1: range(self.cursor.y)}.get(how, range(self.lines))
        for y in rows:
            line = self.buffer[y]
            for x in range(self.columns):
                line[x] = self.cursor.attrs
        if how in (0, 1):
            self.erase_in_line(how)


def pyte_cells(data):
    screen = DenseScreen(80, 24)
    stream = pyte.Stream(screen)
    stream.use_utf8 = False                  # honour ESC ( 0 and SO/SI, as xterm does
    stream.feed(codecs.getincrementaldecoder("utf-8")("replace").decode(data))
    rows = [[(glyph_of(screen.buffer[y][x].data), vga_attr(screen.buffer[y][x])) for x in range(80)] for y in range(24)]
    return rows, (screen.cursor.y, min(screen.cursor.x, 79))


def compare(tool, path):
    with open(path, "rb") as f:
        data = f.read()
    referee = "pyte"
    end = data.rfind(b"\x1b[?1049l")
    if end < len(data) // 2:
        end = len(data)
    faults = []
    with tempfile.TemporaryDirectory() as work:
        for cut in (end // 4, end // 2, end * 3 // 4, end):
            prefix = os.path.join(work, "prefix")
            with open(prefix, "wb") as f:
                f.write(data[:cut])
            faults += ["after %d bytes: %s" % (cut, f) for f in compare_cells(tool, prefix, data[:cut], referee)]
    return referee, faults


def compare_cells(tool, path, data, referee):
    got, got_cursor = ours(tool, path)
    want, want_cursor = pyte_cells(data)
    faults = []
    for y in range(24):
        for x in range(80):
            (gc, ga), (wc, wa) = got[y][x], want[y][x]
            if gc != wc or (ga & 0x7F) != wa:
                faults.append("row %d col %d: ours %02x/%02x, %s %02x/%02x" % (y + 1, x, gc, ga & 0x7F, referee, wc, wa))
    if got_cursor != want_cursor:
        faults.append("cursor: ours %s, %s %s" % (got_cursor, referee, want_cursor))
    return faults


def main():
    tool, paths = sys.argv[1], sys.argv[2:]
    failed = 0
    for path in paths:
        referee, faults = compare(tool, path)
        name = path.rsplit("/", 1)[-1]
        if faults:
            failed += 1
            print("%s: %d differences from %s" % (name, len(faults), referee))
            for f in faults[:20]:
                print("  " + f)
        else:
            print("%s: every cell and the cursor equal to %s's" % (name, referee))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
