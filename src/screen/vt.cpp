// The VT emulation: the DEC parser, the VT102 actions and xterm's basics.
#include "screen/vt.h"

#include <algorithm>
#include <array>

#include "platform/platform.h"
#include "platform/utf8.h"
#include "screen/screen.h"
#include "serial/serial.h"

namespace {

constexpr int kTop = 1, kBottom = 24, kLastCol = 79, kCols = 80;
constexpr uint8_t kDefaultFg = 7, kDefaultBg = 0;
constexpr uint8_t kCharsetAscii = 'B', kCharsetGraphics = '0';

// ---- glyphs ----------------------------------------------------------------------

// Code page 437 by glyph: the Unicode character of every byte that is not
// ASCII's own (0x01-0x1F and 0x7F are pictures in CP437).
constexpr char16_t kCp437Low[32] = {
    0,      0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

struct GlyphEntry { char16_t cp; uint8_t glyph; };
constexpr int kGlyphEntries = 31 + 1 + 128;

// The same table by Unicode character, sorted for a binary search.
constexpr std::array<GlyphEntry, kGlyphEntries> make_glyph_index() {
    std::array<GlyphEntry, kGlyphEntries> t{};
    int n = 0;
    for (int i = 1; i < 32; ++i) t[n++] = {kCp437Low[i], static_cast<uint8_t>(i)};
    t[n++] = {0x2302, 0x7F};
    for (int i = 0; i < 128; ++i) t[n++] = {kCp437High[i], static_cast<uint8_t>(0x80 + i)};
    std::sort(t.begin(), t.end(), [](const GlyphEntry& a, const GlyphEntry& b) { return a.cp < b.cp; });
    return t;
}
constexpr std::array<GlyphEntry, kGlyphEntries> kGlyphIndex = make_glyph_index();

// The DEC special graphics set for 0x5F-0x7E, in CP437 glyphs: the blank is
// the no-break space 0xFF, the diamond the card suit 0x04. The control
// pictures (HT, FF, CR, LF, NL, VT) and "not equal" have none; the four scan
// lines show as the one horizontal line CP437 has.
constexpr uint8_t kDecGraphics[32] = {
    0xFF, 0x04, 0xB1, kVtReplacementGlyph, kVtReplacementGlyph, kVtReplacementGlyph,
    kVtReplacementGlyph, 0xF8, 0xF1, kVtReplacementGlyph, kVtReplacementGlyph,
    0xD9, 0xBF, 0xDA, 0xC0, 0xC5, 0xC4, 0xC4, 0xC4, 0xC4, 0xC4, 0xC3, 0xB4, 0xC1, 0xC2,
    0xB3, 0xF3, 0xF2, 0xE3, kVtReplacementGlyph, 0x9C, 0xFA,
};

// Characters that take no cell (combining marks, zero-width spaces and
// joiners) and East Asian wide ones that take two, as the host's wcwidth
// counts them: a wide character shows the replacement glyph and a blank, so
// the columns stay where the host's line editor expects them.
struct CodeRange { char32_t first, last; };
constexpr CodeRange kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
};
constexpr CodeRange kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};

template <size_t N>
constexpr bool in_ranges(const CodeRange (&ranges)[N], char32_t cp) {
    for (const CodeRange& r : ranges)
        if (cp >= r.first && cp <= r.last) return true;
    return false;
}

// ---- colours -----------------------------------------------------------------------

struct Rgb { uint8_t r, g, b; };
constexpr Rgb kVgaPalette[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};
// ANSI colour numbers (red first) as VGA's (blue first).
constexpr uint8_t kAnsiToVga[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t nearest(int r, int g, int b) {
    int best = 0, best_d = 1 << 30;
    for (int i = 0; i < 16; ++i) {
        const int dr = r - kVgaPalette[i].r, dg = g - kVgaPalette[i].g, db = b - kVgaPalette[i].b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < best_d) { best_d = d; best = i; }
    }
    return static_cast<uint8_t>(best);
}

// xterm's 256 colours: the 16 by name, a 6 x 6 x 6 cube, 24 greys.
constexpr std::array<uint8_t, 256> make_256() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 8; ++i) { t[i] = kAnsiToVga[i]; t[i + 8] = static_cast<uint8_t>(kAnsiToVga[i] + 8); }
    constexpr int kLevel[6] = {0, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
    for (int i = 16; i < 232; ++i) {
        const int n = i - 16;
        t[i] = nearest(kLevel[n / 36], kLevel[(n / 6) % 6], kLevel[n % 6]);
    }
    for (int i = 232; i < 256; ++i) {
        const int v = 8 + 10 * (i - 232);
        t[i] = nearest(v, v, v);
    }
    return t;
}
constexpr std::array<uint8_t, 256> kColour256 = make_256();

// ---- state -------------------------------------------------------------------------

struct Rendition {
    uint8_t fg, bg;                          // VGA colours 0-15
    uint8_t fg_default;                      // fg is the default (underline shows)
    uint8_t bold, underline, blink, reverse;
};
constexpr Rendition kPlainRendition = {kDefaultFg, kDefaultBg, 1, 0, 0, 0, 0};

struct SavedCursor {
    uint8_t   row, col, wrap_pending, origin;
    uint8_t   charset[2], shift;
    Rendition rendition;
};

struct VtRecord {
    VtParse     parse;
    uint16_t    params[kVtParams];
    uint8_t     colon[kVtParams];            // the parameter followed a ':' (a sub-parameter)
    uint8_t     param_count;                 // parameters begun (0: none given)
    uint8_t     private_marker;              // '?', '>', '<', '=' or 0
    uint8_t     intermediate;                // the last intermediate byte, 0 none
    uint8_t     string_esc;                  // in a string, an ESC came (ST may follow)
    Utf8Decoder utf8;

    uint8_t top, bottom;                     // scroll region, screen rows
    uint8_t wrap_pending;                    // the last column was written: the next glyph wraps first
    uint8_t autowrap, origin, insert;
    uint8_t charset[2];                      // G0, G1: kCharsetAscii or kCharsetGraphics
    uint8_t shift;                           // 0: G0 in GL, 1: G1 (SO)
    uint8_t tab_stop[kCols];
    uint8_t last_glyph;                      // for REP
    Rendition   rendition;
    SavedCursor saved;
};

constexpr VtRecord power_on() {
    VtRecord r{};
    r.parse = kVtGround;
    r.top = kTop;
    r.bottom = kBottom;
    r.autowrap = 1;
    r.charset[0] = r.charset[1] = kCharsetAscii;
    for (int c = 0; c < kCols; ++c) r.tab_stop[c] = c % 8 == 0 && c != 0;
    r.last_glyph = ' ';
    r.rendition = kPlainRendition;
    r.saved = {kTop, 0, 0, 0, {kCharsetAscii, kCharsetAscii}, 0, kPlainRendition};
    return r;
}

// Power-on values from the start, so that VT works even before its first reset.
VtRecord vt = power_on();

// ---- cells, cursor, attribute -------------------------------------------------------

PlatCell* row_cells(int row) { return &plat_video[row * kCols]; }

void update_attr() {
    const Rendition& r = vt.rendition;
    uint8_t fg = r.fg, bg = r.bg;
    if (r.bold) fg |= 8;
    if (r.underline && r.fg_default) fg = static_cast<uint8_t>((fg & 8) | 1);
    if (r.reverse) {
        const uint8_t intensity = fg & 8;
        const uint8_t swapped_fg = static_cast<uint8_t>((bg & 7) | intensity);
        bg = fg & 7;
        fg = swapped_fg;
    }
    terminal.current_attr = static_cast<uint8_t>((fg & 0x0F) | ((bg & 7) << 4) | (r.blink ? 0x80 : 0));
}

void move_to(int row, int col) {
    vt.wrap_pending = 0;
    set_cursor(static_cast<uint8_t>(std::clamp(row, kTop, kBottom)), static_cast<uint8_t>(std::clamp(col, 0, kLastCol)));
}

void blank_cells(int row, int from, int count) {
    PlatCell* cells = row_cells(row);
    const uint8_t attr = terminal.current_attr;
    for (int c = from; c < from + count && c < kCols; ++c) cells[c] = {' ', attr};
    plat_screen_changed();
}

// Rows top..bottom up by n, blank lines at the bottom. The whole terminal
// area scrolls line by line through scroll_terminal, which the scrollback sees.
void scroll_up(int top, int bottom, int n) {
    n = std::min(n, bottom - top + 1);
    if (n <= 0) return;
    if (top == kTop && bottom == kBottom) {
        for (int i = 0; i < n; ++i) scroll_terminal(1, 1, 0);
        return;
    }
    plat_scroll_up(n, top, 0, bottom, kLastCol, terminal.current_attr);
}

void scroll_down(int top, int bottom, int n) {
    n = std::min(n, bottom - top + 1);
    if (n <= 0) return;
    for (int row = bottom; row >= top + n; --row) std::copy_n(row_cells(row - n), kCols, row_cells(row));
    for (int row = top; row < top + n; ++row) blank_cells(row, 0, kCols);
    plat_screen_changed();
}

void index_down() {
    vt.wrap_pending = 0;
    if (terminal.cursor_row == vt.bottom) scroll_up(vt.top, vt.bottom, 1);
    else if (terminal.cursor_row < kBottom) set_cursor(static_cast<uint8_t>(terminal.cursor_row + 1), terminal.cursor_col);
}

void reverse_index() {
    vt.wrap_pending = 0;
    if (terminal.cursor_row == vt.top) scroll_down(vt.top, vt.bottom, 1);
    else if (terminal.cursor_row > kTop) set_cursor(static_cast<uint8_t>(terminal.cursor_row - 1), terminal.cursor_col);
}

// One glyph at the cursor: the deferred wrap first, then insert mode's shift.
inline void print_glyph(uint8_t glyph) {
    if (capture.capture_on) capture_char(glyph);
    if (vt.wrap_pending && vt.autowrap) {
        vt.wrap_pending = 0;
        set_cursor(terminal.cursor_row, 0);
        index_down();
    }
    const int row = terminal.cursor_row, col = terminal.cursor_col;
    PlatCell* cells = row_cells(row);
    if (vt.insert) std::copy_backward(cells + col, cells + kLastCol, cells + kCols);
    cells[col] = {glyph, terminal.current_attr};
    plat_screen_changed();
    vt.last_glyph = glyph;
    if (col == kLastCol) {
        vt.wrap_pending = vt.autowrap;
        return;
    }
    set_cursor(static_cast<uint8_t>(row), static_cast<uint8_t>(col + 1));
}

uint8_t ascii_glyph(uint8_t c) {
    const uint8_t set = vt.charset[vt.shift];
    if (set == kCharsetGraphics && c >= 0x5F && c <= 0x7E) return kDecGraphics[c - 0x5F];
    return c;
}

// ---- controls ------------------------------------------------------------------------

void tab_forward(int n) {
    int col = terminal.cursor_col;
    for (; n > 0 && col < kLastCol; --n) {
        ++col;
        while (col < kLastCol && !vt.tab_stop[col]) ++col;
    }
    move_to(terminal.cursor_row, col);
}

void tab_back(int n) {
    int col = terminal.cursor_col;
    for (; n > 0 && col > 0; --n) {
        --col;
        while (col > 0 && !vt.tab_stop[col]) --col;
    }
    move_to(terminal.cursor_row, col);
}

void execute(uint8_t c) {
    switch (c) {
    case 0x07: plat_beep(); break;
    case 0x08:
        if (capture.capture_on) capture_char(c);
        if (terminal.cursor_col > 0) move_to(terminal.cursor_row, terminal.cursor_col - 1);
        else vt.wrap_pending = 0;
        break;
    case 0x09:
        if (capture.capture_on) capture_char(c);
        tab_forward(1);
        break;
    case 0x0A: case 0x0B: case 0x0C:
        if (capture.capture_on) capture_char(0x0A);
        index_down();
        break;
    case 0x0D:
        if (capture.capture_on) capture_char(c);
        move_to(terminal.cursor_row, 0);
        break;
    case 0x0E: vt.shift = 1; break;
    case 0x0F: vt.shift = 0; break;
    default: break;                          // the other C0 controls do nothing on a VT102
    }
}

// ---- sequences ------------------------------------------------------------------------

void clear_sequence() {
    vt.param_count = 0;
    vt.private_marker = 0;
    vt.intermediate = 0;
    for (int i = 0; i < kVtParams; ++i) { vt.params[i] = 0; vt.colon[i] = 0; }
}

int param(int i, int fallback) {
    if (i >= vt.param_count || vt.params[i] == 0) return fallback;
    return vt.params[i];
}

// A reply goes out whole or not at all: a host that asks faster than the line
// drains gets no cut answers.
void reply(const char* text) {
    int length = 0;
    while (text[length]) ++length;
    if (serial_tx_count() + length > kTxRingSize) return;
    serial_put_string(text);
}

void report_position() {
    term_report_position(terminal.cursor_row - (vt.origin ? vt.top - 1 : 0), terminal.cursor_col + 1);
}

void save_cursor() {
    vt.saved = {terminal.cursor_row, terminal.cursor_col, vt.wrap_pending, vt.origin,
                {vt.charset[0], vt.charset[1]}, vt.shift, vt.rendition};
}

void restore_cursor() {
    const SavedCursor& s = vt.saved;
    vt.origin = s.origin;
    vt.charset[0] = s.charset[0];
    vt.charset[1] = s.charset[1];
    vt.shift = s.shift;
    vt.rendition = s.rendition;
    update_attr();
    move_to(s.row, s.col);
    vt.wrap_pending = s.wrap_pending;
}

void home() { move_to(vt.origin ? vt.top : kTop, 0); }

void set_region(int top, int bottom) {
    if (top >= bottom || bottom > kBottom) return;
    vt.top = static_cast<uint8_t>(top);
    vt.bottom = static_cast<uint8_t>(bottom);
    home();
}

void cursor_position(int row, int col) {
    if (vt.origin) move_to(std::min(vt.top - 1 + row, static_cast<int>(vt.bottom)), col - 1);
    else move_to(row, col - 1);
}

// Up and down stop at the region's margin when the cursor is inside it.
void cursor_vertical(int delta) {
    const int row = terminal.cursor_row;
    int target = row + delta;
    if (delta < 0) target = std::max(target, row >= vt.top ? static_cast<int>(vt.top) : kTop);
    else target = std::min(target, row <= vt.bottom ? static_cast<int>(vt.bottom) : kBottom);
    move_to(target, terminal.cursor_col);
}

// With a wrap pending the cursor stands past the last column, as tmux and
// xterm keep it: EL 0 then erases nothing (top ends full lines with EL), and
// the wrap still comes.
void erase_line(int mode) {
    const int row = terminal.cursor_row, col = terminal.cursor_col + (vt.wrap_pending ? 1 : 0);
    if (mode == 0) blank_cells(row, col, kCols - col);
    else if (mode == 1) blank_cells(row, 0, col + 1);
    else if (mode == 2) blank_cells(row, 0, kCols);
}

void erase_display(int mode) {
    const int row = terminal.cursor_row;
    if (mode == 0) {
        erase_line(0);
        if (row < kBottom) plat_scroll_up(0, row + 1, 0, kBottom, kLastCol, terminal.current_attr);
    } else if (mode == 1) {
        if (row > kTop) plat_scroll_up(0, kTop, 0, row - 1, kLastCol, terminal.current_attr);
        erase_line(1);
    } else if (mode == 2) {
        scroll_terminal(0, 1, 0);            // the clear ANSI's ED uses
    }
}

void insert_chars(int n) {
    vt.wrap_pending = 0;
    const int col = terminal.cursor_col;
    n = std::min(n, kCols - col);
    PlatCell* cells = row_cells(terminal.cursor_row);
    std::copy_backward(cells + col, cells + kCols - n, cells + kCols);
    blank_cells(terminal.cursor_row, col, n);
}

void delete_chars(int n) {
    vt.wrap_pending = 0;
    const int col = terminal.cursor_col;
    n = std::min(n, kCols - col);
    PlatCell* cells = row_cells(terminal.cursor_row);
    std::copy(cells + col + n, cells + kCols, cells + col);
    blank_cells(terminal.cursor_row, kCols - n, n);
}

void insert_lines(int n) {
    const int row = terminal.cursor_row;
    if (row < vt.top || row > vt.bottom) return;
    scroll_down(row, vt.bottom, n);
    move_to(row, 0);
}

void delete_lines(int n) {
    const int row = terminal.cursor_row;
    if (row < vt.top || row > vt.bottom) return;
    n = std::min(n, vt.bottom - row + 1);
    plat_scroll_up(n, row, 0, vt.bottom, kLastCol, terminal.current_attr);
    move_to(row, 0);
}

// SGR 38 and 48: 5;n or 2;r;g;b after it, or the same joined by colons (with
// an optional colour space before r, as ITU T.416 writes it). Returns the
// index of the last parameter used; colour is set only when the form was whole.
int extended_colour(int i, uint8_t& colour, bool& set) {
    set = false;
    if (i + 1 < vt.param_count && vt.colon[i + 1]) {
        int values[6] = {};
        int count = 0, last = i;
        for (int j = i + 1; j < vt.param_count && vt.colon[j]; ++j) {
            if (count < 6) values[count++] = vt.params[j];
            last = j;
        }
        if (count >= 2 && values[0] == 5 && values[1] < 256) {
            colour = kColour256[values[1]];
            set = true;
        } else if (values[0] == 2 && count >= 4) {
            const int base = count >= 5 ? 2 : 1;
            colour = nearest(std::min(values[base], 255), std::min(values[base + 1], 255), std::min(values[base + 2], 255));
            set = true;
        }
        return last;
    }
    const int kind = i + 1 < vt.param_count ? vt.params[i + 1] : 0;
    if (kind == 5 && i + 2 < vt.param_count) {
        if (vt.params[i + 2] < 256) {
            colour = kColour256[vt.params[i + 2]];
            set = true;
        }
        return i + 2;
    }
    if (kind == 2 && i + 4 < vt.param_count) {
        colour = nearest(std::min<int>(vt.params[i + 2], 255), std::min<int>(vt.params[i + 3], 255),
                         std::min<int>(vt.params[i + 4], 255));
        set = true;
        return i + 4;
    }
    return vt.param_count;                   // malformed: the rest is not read
}

void select_graphic_rendition() {
    Rendition& r = vt.rendition;
    if (vt.param_count == 0) r = kPlainRendition;
    for (int i = 0; i < vt.param_count; ++i) {
        const int p = vt.params[i];
        if (vt.colon[i]) continue;           // a sub-parameter of something not known
        if (p == 0) r = kPlainRendition;
        else if (p == 1) r.bold = 1;
        else if (p == 4) r.underline = 1;
        else if (p == 5 || p == 6) r.blink = 1;
        else if (p == 7) r.reverse = 1;
        else if (p == 22) r.bold = 0;
        else if (p == 24) r.underline = 0;
        else if (p == 25) r.blink = 0;
        else if (p == 27) r.reverse = 0;
        else if (p >= 30 && p <= 37) { r.fg = kAnsiToVga[p - 30]; r.fg_default = 0; }
        else if (p == 39) { r.fg = kDefaultFg; r.fg_default = 1; }
        else if (p >= 40 && p <= 47) r.bg = kAnsiToVga[p - 40];
        else if (p == 49) r.bg = kDefaultBg;
        else if (p >= 90 && p <= 97) { r.fg = static_cast<uint8_t>(kAnsiToVga[p - 90] + 8); r.fg_default = 0; }
        else if (p >= 100 && p <= 107) r.bg = static_cast<uint8_t>(kAnsiToVga[p - 100] + 8);
        else if (p == 38) {
            bool set = false;
            i = extended_colour(i, r.fg, set);
            if (set) r.fg_default = 0;
        } else if (p == 48) {
            bool set = false;
            i = extended_colour(i, r.bg, set);
        }
        // 2 (faint), 3 (italic), 8 (hidden), 9 (crossed out) and the rest: no VGA form.
    }
    update_attr();
}

void set_mode(bool on) {
    for (int i = 0; i < std::max<int>(vt.param_count, 1); ++i) {
        const int p = vt.params[i];
        if (vt.private_marker == '?') {
            switch (p) {
            case 1: terminal.cursor_keys_application = on; break;
            case 6: vt.origin = on; home(); break;
            case 7: vt.autowrap = on; if (!on) vt.wrap_pending = 0; break;
            case 25: show_cursor(on); break;
            default: break;                  // 2004 (bracketed paste), 1049, mouse modes...: taken silently
            }
        } else if (vt.private_marker == 0 && p == 4) {
            vt.insert = on;
        }
    }
}

void clear_tabs(int mode) {
    if (mode == 0) vt.tab_stop[terminal.cursor_col] = 0;
    else if (mode == 3) for (uint8_t& t : vt.tab_stop) t = 0;
}

void repeat_glyph(int n) {
    n = std::min(n, kCols * (kBottom - kTop + 1));
    for (int i = 0; i < n; ++i) print_glyph(vt.last_glyph);
}

void csi_dispatch(uint8_t final) {
    if (vt.private_marker != 0) {
        if (final == 'h' || final == 'l') set_mode(final == 'h');
        return;                              // ESC[>c, ESC[?6n and the like: no reply
    }
    if (vt.intermediate != 0) return;        // DECSTR, DECSCUSR...: taken silently
    const int n = param(0, 1);
    const int row = terminal.cursor_row, col = terminal.cursor_col;
    switch (final) {
    case '@': insert_chars(n); break;
    case 'A': cursor_vertical(-n); break;
    case 'B': case 'e': cursor_vertical(n); break;
    case 'C': case 'a': move_to(row, col + n); break;
    case 'D': move_to(row, col - n); break;
    case 'E': cursor_vertical(n); move_to(terminal.cursor_row, 0); break;
    case 'F': cursor_vertical(-n); move_to(terminal.cursor_row, 0); break;
    case 'G': case '`': move_to(row, n - 1); break;
    case 'H': case 'f': cursor_position(n, param(1, 1)); break;
    case 'I': tab_forward(n); break;
    case 'Z': tab_back(n); break;
    case 'J': erase_display(param(0, 0)); break;
    case 'K': erase_line(param(0, 0)); break;
    case 'L': insert_lines(n); break;
    case 'M': delete_lines(n); break;
    case 'P': delete_chars(n); break;
    case 'S': scroll_up(vt.top, vt.bottom, n); break;
    case 'T': scroll_down(vt.top, vt.bottom, n); break;
    case 'X': blank_cells(row, col, std::min(n, kCols - col)); vt.wrap_pending = 0; break;
    case 'b': repeat_glyph(n); break;
    case 'c': if (param(0, 0) == 0) reply("\x1b[?6c"); break;
    case 'd': cursor_position(n, col + 1); break;
    case 'g': clear_tabs(param(0, 0)); break;
    case 'h': set_mode(true); break;
    case 'l': set_mode(false); break;
    case 'm': select_graphic_rendition(); break;
    case 'n':
        if (param(0, 0) == 5) reply("\x1b[0n");
        else if (param(0, 0) == 6) report_position();
        break;
    case 'r': set_region(param(0, kTop), param(1, kBottom)); break;
    case 's': if (vt.param_count == 0) save_cursor(); break;
    case 'u': if (vt.param_count == 0) restore_cursor(); break;
    default: break;
    }
}

void decaln() {
    vt.top = kTop;
    vt.bottom = kBottom;
    for (int row = kTop; row <= kBottom; ++row)
        for (int c = 0; c < kCols; ++c) row_cells(row)[c] = {'E', terminal.current_attr};
    plat_screen_changed();
    move_to(kTop, 0);
}

void esc_dispatch(uint8_t final) {
    const uint8_t im = vt.intermediate;
    if (im == '(' || im == ')') {
        vt.charset[im == ')'] = final == '0' ? kCharsetGraphics : kCharsetAscii;
        return;
    }
    if (im == '#') {
        if (final == '8') decaln();
        return;
    }
    if (im != 0) return;
    switch (final) {
    case '7': save_cursor(); break;
    case '8': restore_cursor(); break;
    case 'D': index_down(); break;
    case 'E': move_to(terminal.cursor_row, 0); index_down(); break;
    case 'H': vt.tab_stop[terminal.cursor_col] = 1; break;
    case 'M': reverse_index(); break;
    case 'Z': reply("\x1b[?6c"); break;      // DECID: the DA answer
    case 'c': vt_hard_reset(); break;
    default: break;                          // DECKPAM, DECKPNM and others: taken silently
    }
}

// ---- the parser -------------------------------------------------------------------------

void enter(VtParse state) {
    vt.parse = state;
    if (state == kVtEscape || state == kVtCsiEntry || state == kVtDcsEntry) clear_sequence();
    vt.string_esc = 0;
}

void collect_param(uint8_t c) {
    if (c == ';' || c == ':') {
        if (vt.param_count == 0) vt.param_count = 1;   // the empty first one
        if (vt.param_count < kVtParams) {
            vt.colon[vt.param_count] = c == ':';
            ++vt.param_count;
        }
        return;
    }
    if (vt.param_count == 0) vt.param_count = 1;
    uint16_t& p = vt.params[vt.param_count - 1];
    const uint32_t v = p * 10u + (c - '0');
    p = static_cast<uint16_t>(std::min<uint32_t>(v, kVtParamMax));
}

// One character (a decoded code point; C1 controls never get here).
void parse(char32_t ch) {
    if (ch == 0x18 || ch == 0x1A) { enter(kVtGround); return; }   // CAN, SUB
    if (ch == 0x1B) {
        if (vt.parse == kVtOscString || vt.parse == kVtDcsPassthrough || vt.parse == kVtDcsIgnore ||
            vt.parse == kVtSosPmApcString) {
            vt.string_esc = 1;               // ST is ESC \; anything else after the ESC starts anew
            return;
        }
        enter(kVtEscape);
        return;
    }
    const bool control = ch < 0x20;
    switch (vt.parse) {
    case kVtGround:
        if (control) execute(static_cast<uint8_t>(ch));
        else if (ch == 0x7F) {}
        else if (ch < 0x80) print_glyph(ascii_glyph(static_cast<uint8_t>(ch)));
        else if (in_ranges(kZeroWidth, ch)) {}
        else if (in_ranges(kWide, ch)) { print_glyph(kVtReplacementGlyph); print_glyph(' '); }
        else print_glyph(vt_glyph(ch));
        return;
    case kVtEscape:
    case kVtEscapeIntermediate:
        if (control) { execute(static_cast<uint8_t>(ch)); return; }
        if (ch >= 0x20 && ch <= 0x2F) { vt.intermediate = static_cast<uint8_t>(ch); vt.parse = kVtEscapeIntermediate; return; }
        if (ch == 0x7F || ch > 0x7E) return;
        if (vt.parse == kVtEscape) {
            if (ch == '[') { enter(kVtCsiEntry); return; }
            if (ch == ']') { enter(kVtOscString); return; }
            if (ch == 'P') { enter(kVtDcsEntry); return; }
            if (ch == 'X' || ch == '^' || ch == '_') { enter(kVtSosPmApcString); return; }
        }
        esc_dispatch(static_cast<uint8_t>(ch));
        enter(kVtGround);
        return;
    case kVtCsiEntry:
    case kVtCsiParam:
    case kVtCsiIntermediate:
    case kVtCsiIgnore:
        if (control) { execute(static_cast<uint8_t>(ch)); return; }
        if (ch == 0x7F || ch > 0x7E) return;
        if (ch >= 0x40) {
            if (vt.parse != kVtCsiIgnore) csi_dispatch(static_cast<uint8_t>(ch));
            enter(kVtGround);
            return;
        }
        if (vt.parse == kVtCsiIgnore) return;
        if (ch <= 0x2F) { vt.intermediate = static_cast<uint8_t>(ch); vt.parse = kVtCsiIntermediate; return; }
        if (vt.parse == kVtCsiIntermediate) { vt.parse = kVtCsiIgnore; return; }   // a parameter after an intermediate
        if (ch >= 0x3C) {                                 // < = > ?: a private marker, first only
            if (vt.parse == kVtCsiEntry) { vt.private_marker = static_cast<uint8_t>(ch); vt.parse = kVtCsiParam; }
            else vt.parse = kVtCsiIgnore;
            return;
        }
        collect_param(static_cast<uint8_t>(ch));           // digits, ';' and ':'
        vt.parse = kVtCsiParam;
        return;
    case kVtOscString:
        if (vt.string_esc) { enter(kVtEscape); parse(ch); return; }   // ST, or a new sequence
        if (ch == 0x07) enter(kVtGround);                  // xterm ends OSC with BEL as well
        return;
    case kVtDcsEntry:
    case kVtDcsParam:
    case kVtDcsIntermediate:
        if (vt.string_esc) { enter(kVtEscape); parse(ch); return; }   // ST, or a new sequence
        if (control || ch == 0x7F) return;
        if (ch >= 0x40) { vt.parse = vt.parse == kVtDcsIntermediate || ch <= 0x7E ? kVtDcsPassthrough : kVtDcsIgnore; return; }
        if (ch <= 0x2F) { vt.parse = kVtDcsIntermediate; return; }
        if (vt.parse == kVtDcsIntermediate) { vt.parse = kVtDcsIgnore; return; }
        if (ch == ':' || (ch >= 0x3C && vt.parse == kVtDcsParam)) { vt.parse = kVtDcsIgnore; return; }
        vt.parse = kVtDcsParam;
        return;
    case kVtDcsPassthrough:
    case kVtDcsIgnore:
    case kVtSosPmApcString:
        if (vt.string_esc) { enter(kVtEscape); parse(ch); return; }   // ST, or a new sequence
        return;                              // the string's contents: nothing this terminal uses
    }
}

void reset_modes() {
    vt = power_on();
    terminal.cursor_keys_application = 0;
}

}  // namespace

uint8_t vt_glyph(char32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) return static_cast<uint8_t>(cp);
    const GlyphEntry* first = kGlyphIndex.data();
    const GlyphEntry* last = first + kGlyphEntries;
    const GlyphEntry* it = std::lower_bound(first, last, cp, [](const GlyphEntry& e, char32_t v) { return e.cp < v; });
    if (it != last && it->cp == cp) return it->glyph;
    return kVtReplacementGlyph;
}

uint8_t vt_nearest_colour(uint8_t r, uint8_t g, uint8_t b) { return nearest(r, g, b); }

VtParse vt_parser_state() { return vt.parse; }

void vt_ground() {
    clear_sequence();
    vt.parse = kVtGround;
    vt.string_esc = 0;
    vt.utf8 = Utf8Decoder{};
}

void vt_reset() {
    reset_modes();
    update_attr();
    if (terminal.cursor_row < kTop) move_to(kTop, terminal.cursor_col);   // never print on the status line
}

void vt_hard_reset() {
    vt_reset();
    show_cursor(1);
    scroll_terminal(0, 1, 0);
    move_to(kTop, 0);
}

namespace {

// Everything but a printable ASCII byte in the ground state: kept out of line
// so that vt_input's common case stays small.
[[gnu::noinline]] void input_slow(uint8_t b) {
    if (b < 0x80 && !utf8_holding(vt.utf8)) {
        parse(b);
        return;
    }
    for (;;) {
        switch (utf8_feed(vt.utf8, b)) {
        case kUtf8More: return;
        case kUtf8Char:
            if (vt.utf8.value < 0x80 || vt.utf8.value >= 0xA0) parse(vt.utf8.value);   // C1 in UTF-8: ignored
            return;
        case kUtf8Stray:
            if (b < 0x80) { parse(b); return; }
            if (vt.parse == kVtGround) print_glyph(kVtReplacementGlyph);
            return;
        case kUtf8Cut:
            // The held bytes were no character: one replacement for them, then b afresh.
            if (vt.parse == kVtGround) print_glyph(kVtReplacementGlyph);
            continue;
        }
    }
}

}  // namespace

void vt_input(uint8_t b) {
    if (static_cast<uint8_t>(b - 0x20) < 0x5F && vt.parse == kVtGround && !utf8_holding(vt.utf8)) {
        print_glyph(ascii_glyph(b));
        return;
    }
    input_slow(b);
}

// The ground state's run of printable ASCII, written straight into the cells
// a line piece at a time, with the cursor set once at the end.
int vt_put_printable(const uint8_t* bytes, int count, int stop) {
    if (vt.parse != kVtGround || utf8_holding(vt.utf8) || vt.insert) return 0;
    int row = terminal.cursor_row, col = terminal.cursor_col;
    const uint8_t attr = terminal.current_attr;
    const bool graphics = vt.charset[vt.shift] == kCharsetGraphics;
    const bool autowrap = vt.autowrap;
    bool pending = vt.wrap_pending;
    uint8_t glyph = vt.last_glyph;
    int done = 0;
    while (done < count) {
        const uint8_t first = bytes[done];
        if (first < 0x20 || first >= 0x7F || first == stop) break;
        if (pending) {
            pending = false;
            col = 0;
            if (row == vt.bottom) {
                set_cursor(static_cast<uint8_t>(row), 0);
                scroll_up(vt.top, vt.bottom, 1);
            } else if (row < kBottom) {
                ++row;
            }
        }
        const int room = std::min(kCols - col, count - done);
        const bool capturing = capture.capture_on != 0;
        PlatCell* out = &plat_video[row * kCols + col];
        int n = 0;
        if (!graphics && !capturing) {
            // The usual case, kept tight: ASCII as it comes.
            for (; n < room; ++n) {
                const uint8_t c = bytes[done + n];
                if (static_cast<uint8_t>(c - 0x20) >= 0x5F || c == stop) break;
                out[n] = {c, attr};
            }
            if (n != 0) glyph = bytes[done + n - 1];
        } else {
            for (; n < room; ++n) {
                const uint8_t c = bytes[done + n];
                if (c < 0x20 || c >= 0x7F || c == stop) break;
                glyph = graphics && c >= 0x5F ? kDecGraphics[c - 0x5F] : c;
                if (capturing && capture.capture_on) capture_char(glyph);
                out[n] = {glyph, attr};
            }
        }
        done += n;
        col += n;
        if (col == kCols) {                  // the last column written: the wrap waits
            col = kLastCol;
            pending = autowrap;
        }
        if (n < room) break;
    }
    if (done != 0) {
        vt.wrap_pending = pending;
        vt.last_glyph = glyph;
        plat_screen_changed();
        set_cursor(static_cast<uint8_t>(row), static_cast<uint8_t>(col));
    }
    return done;
}
