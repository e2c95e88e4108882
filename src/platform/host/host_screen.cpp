// The text screen on the host: video memory (the 80 x 25 cell array), the BIOS
// video services over it, the DOS console, and the ncursesw renderer that shows
// the cells in the user's terminal.
//
// Curses starts lazily, at the first video service other than a console write
// (the "Reading ..." line comes before the screen and goes straight to stdout).
// The renderer keeps a copy of what the terminal shows and sends only cells that
// differ, at most every 20 ms while output streams (host_screen_flush(false) from
// every service) and at once when the program is about to wait
// (host_screen_flush(true) from the idle wait). At exit the last screen is
// printed into the user's terminal as text, as it stays on a DOS screen.
#include <curses.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/host/host.h"
#include "platform/host/host_screen_internal.h"
#include "platform/platform.h"

PlatCell plat_video[kScreenRows * kScreenCols];

namespace {

constexpr int kCells = kScreenRows * kScreenCols;
constexpr uint16_t kColourCursor = 0x0607, kMonoCursor = 0x0B0C;
constexpr uint16_t kCursorOff = 0x2000;
constexpr uint64_t kDrawGapUs = 20000;  // while output streams: about 50 frames a second

enum class Phase { before, running, ended };
Phase phase = Phase::before;
bool headless = false;     // running without a terminal: cells only
bool suspended = false;    // a child program has the terminal
SCREEN* term_screen = nullptr;
bool no_color = false;

int video_mode = 3;
uint16_t shape = kColourCursor;
int cursor_row = 0, cursor_col = 0;

// ---- renderer state ----
enum class Palette { mono, colour8, colour16 };
Palette palette = Palette::mono;
int pair_base = 1;         // 0 when the terminal has exactly 64 pairs (pair 0 is fixed)
wchar_t glyph[256];        // what each code is drawn as in this locale
PlatCell shown[kCells];    // what the terminal shows now
bool shown_valid = false;
int shown_cursor = -1;     // curs_set value last sent
bool dirty = true;
bool full_redraw = true;
bool bell_pending = false;
bool too_small = false;
uint64_t last_draw_us = 0;
volatile sig_atomic_t winch_seen = 0;
struct sigaction previous_winch;

// Before the screen starts, the BIOS paint of console_print gives the colour
// of the console bytes that follow.
uint8_t console_attr = 0x07;
int console_attr_left = 0;

constexpr uint8_t kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr short kCursesOfPc[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                  COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// no-color.org: set and not empty.
bool no_color_env() {
    const char* v = std::getenv("NO_COLOR");
    return v && *v;
}

PlatCell& cell(int row, int col) { return plat_video[row * kScreenCols + col]; }

bool colour_rendering() { return palette != Palette::mono && video_mode != 7 && video_mode != 2; }

void mark_changed() {
    dirty = true;
    host_screen_flush(false);
}

void ensure_started() {
    if (phase == Phase::before) host_screen_start();
}

// A glyph the terminal cannot show one column wide (no UTF-8 locale) is drawn
// as the nearest ASCII, so the grid never shifts.
wchar_t ascii_stand_in(int code) {
    if (code >= 0x20 && code < 0x7F) return static_cast<wchar_t>(code);
    if (code == 0xB3 || code == 0xBA) return L'|';
    if (code == 0xC4 || code == 0xCD) return L'-';
    if (code >= 0xB4 && code <= 0xDA) return L'+';
    if (code >= 0xB0 && code <= 0xB2) return L'#';
    if (code >= 0xDB && code <= 0xDF) return L'#';
    if (code == 0x00 || code == 0xFF) return L' ';
    return L'?';
}

void choose_locale() {
    std::setlocale(LC_CTYPE, "");
    const char* set = nl_langinfo(CODESET);
    if (!set || std::strcmp(set, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    for (int i = 0; i < 256; ++i) {
        wchar_t w = static_cast<wchar_t>(kCp437[i]);
        glyph[i] = wcwidth(w) == 1 ? w : ascii_stand_in(i);
    }
}

void on_winch(int sig) {
    winch_seen = 1;
    // ncursesw keeps its own note of the resize for its key reader.
    if (!(previous_winch.sa_flags & SA_SIGINFO) && previous_winch.sa_handler != SIG_DFL &&
        previous_winch.sa_handler != SIG_IGN)
        previous_winch.sa_handler(sig);
}

void setup_colours() {
    palette = Palette::mono;
    if (no_color || !has_colors() || start_color() != OK || COLORS < 8 || COLOR_PAIRS < 64) return;
    if (COLORS >= 16 && COLOR_PAIRS >= 129) {
        palette = Palette::colour16;
        pair_base = 1;
        for (int bg = 0; bg < 8; ++bg)
            for (int fg = 0; fg < 16; ++fg)
                init_pair(static_cast<short>(1 + bg * 16 + fg),
                          static_cast<short>(kCursesOfPc[fg & 7] + (fg & 8)), kCursesOfPc[bg]);
        return;
    }
    palette = Palette::colour8;
    pair_base = COLOR_PAIRS >= 65 ? 1 : 0;
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg) {
            int pair = pair_base + bg * 8 + fg;
            if (pair > 0) init_pair(static_cast<short>(pair), kCursesOfPc[fg], kCursesOfPc[bg]);
        }
}

void look_of(PlatCell c, cchar_t* out) {
    wchar_t text[2] = {glyph[c.ch], 0};
    attr_t attrs = (c.attr & 0x80) ? A_BLINK : A_NORMAL;
    short pair = 0;
    int fg = c.attr & 0x0F, bg = (c.attr >> 4) & 7;
    if (colour_rendering()) {
        if (palette == Palette::colour16) {
            pair = static_cast<short>(1 + bg * 16 + fg);
        } else {
            if (fg & 8) attrs |= A_BOLD;
            pair = static_cast<short>(pair_base + bg * 8 + (fg & 7));
            if (pair == 0) {  // black on black where pair 0 cannot be set
                pair = 7;
                if (fg & 8) attrs = (attrs & ~A_BOLD) | A_DIM;  // dark grey: dim white comes closest
                else text[0] = L' ';                          // invisible: blank
            }
        }
    } else {
        // As the monochrome adapter shows its attributes.
        if (fg & 8) attrs |= A_BOLD;
        if ((fg & 7) == 0 && bg == 0) text[0] = L' ';
        else if ((fg & 7) == 0) attrs |= A_REVERSE;
        else if ((fg & 7) == 1) attrs |= A_UNDERLINE;
    }
    setcchar(out, text, attrs, pair, nullptr);
}

void show_too_small() {
    erase();
    clearok(curscr, TRUE);  // what the terminal kept of the old frame after a resize is unknown
    char need[64], have[48];
    std::snprintf(need, sizeof need, "Palvero needs a terminal of at least %d x %d;", kScreenCols, kScreenRows);
    std::snprintf(have, sizeof have, "this one is %d x %d.", COLS, LINES);
    // One line when it fits, else each half on its own, word-wrapped to the width there is; centred.
    char msg[120];
    std::snprintf(msg, sizeof msg, "%s %s", need, have);
    const char* parts[2] = {msg, nullptr};
    int width = COLS > 0 ? COLS : 1;
    if (static_cast<int>(std::strlen(msg)) > width) {
        parts[0] = need;
        parts[1] = have;
    }
    const char* lines[24];
    int lens[24], count = 0;
    for (const char* p : parts) {
        while (p && *p && count < 24) {
            int len = static_cast<int>(std::strlen(p));
            if (len > width) {
                len = width;
                while (len > 0 && p[len] != ' ') --len;
                if (len == 0) len = width;
            }
            lines[count] = p;
            lens[count++] = len;
            p += len;
            while (*p == ' ') ++p;
        }
    }
    int top = LINES > count ? (LINES - count) / 2 : 0;
    for (int i = 0; i < count; ++i)
        mvaddnstr(top + i, COLS > lens[i] ? (COLS - lens[i]) / 2 : 0, lines[i], lens[i]);
    curs_set(0);
    shown_cursor = 0;
    refresh();
}

void check_size() {
    if (!winch_seen) return;
    winch_seen = 0;
    struct winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
        (ws.ws_row != LINES || ws.ws_col != COLS))
        resize_term(ws.ws_row, ws.ws_col);
    full_redraw = true;
    dirty = true;
}

void draw() {
    if (LINES < kScreenRows || COLS < kScreenCols) {
        if (!too_small || full_redraw) show_too_small();
        too_small = true;
        shown_valid = false;
        full_redraw = false;
        dirty = false;
        if (bell_pending) beep();
        bell_pending = false;
        return;
    }
    if (too_small || full_redraw || !shown_valid) {
        erase();
        clearok(curscr, TRUE);
        too_small = false;
        full_redraw = false;
        shown_valid = false;
        shown_cursor = -1;
    }
    cchar_t run[kScreenCols];
    for (int row = 0; row < kScreenRows; ++row) {
        const PlatCell* now = &plat_video[row * kScreenCols];
        PlatCell* was = &shown[row * kScreenCols];
        int col = 0;
        while (col < kScreenCols) {
            auto same = [&](int c) { return shown_valid && now[c].ch == was[c].ch && now[c].attr == was[c].attr; };
            if (same(col)) { ++col; continue; }
            int start = col, n = 0;
            while (col < kScreenCols && !same(col)) {
                look_of(now[col], &run[n++]);
                was[col] = now[col];
                ++col;
            }
            mvadd_wchnstr(row, start, run, n);
        }
    }
    shown_valid = true;

    bool visible = !(shape & kCursorOff) && cursor_row < kScreenRows && cursor_col < kScreenCols;
    int want = !visible ? 0 : (((shape >> 8) & 0x1F) <= 2 ? 2 : 1);  // tall shape: block
    if (want != shown_cursor) {
        if (curs_set(want) == ERR && want == 2) curs_set(1);
        shown_cursor = want;
    }
    if (visible) move(cursor_row, cursor_col);
    wnoutrefresh(stdscr);
    doupdate();
    if (bell_pending) beep();
    bell_pending = false;
    dirty = false;
}

void teletype_line_feed() {
    if (cursor_row < kScreenRows - 1) {
        ++cursor_row;
        return;
    }
    // The BIOS fills the new line with the attribute at the cursor.
    plat_scroll_up(1, 0, 0, kScreenRows - 1, kScreenCols - 1, cell(cursor_row, cursor_col).attr);
}

void teletype_glyph(uint8_t c) {
    cell(cursor_row, cursor_col).ch = c;  // the attribute already in the cell stays
    if (++cursor_col == kScreenCols) {
        cursor_col = 0;
        teletype_line_feed();
    }
}

void teletype(uint8_t c) {
    switch (c) {
    case 0x07: plat_beep(); break;
    case 0x08: if (cursor_col > 0) --cursor_col; break;
    case 0x09: do teletype_glyph(' '); while (cursor_col % 8 != 0); break;  // DOS expands tabs on the console
    case 0x0A: teletype_line_feed(); break;
    case 0x0D: cursor_col = 0; break;
    default: teletype_glyph(c); break;
    }
}

// ECMA-48 SGR parameters for an attribute (without the leading reset).
void sgr_params(uint8_t attr, TextStyle style, std::string& out) {
    auto add = [&](int n) {
        out += ';';
        out += std::to_string(n);
    };
    int fg = attr & 7, bright = attr & 8, bg = (attr >> 4) & 7;
    switch (style) {
    case TextStyle::plain: return;
    case TextStyle::mono:
        if (bright) add(1);
        if (fg == 0 && bg != 0) add(7);
        else if (fg == 1) add(4);
        break;
    case TextStyle::colour8:
    case TextStyle::colour16:
        // White on black is the terminal's own default, so plain text stays plain.
        if (fg == 7) {
            if (bright) add(1);
        } else if (bright && style == TextStyle::colour16) {
            add(90 + kAnsiOfPc[fg]);
        } else {
            if (bright) add(1);
            add(30 + kAnsiOfPc[fg]);
        }
        if (bg) add(40 + kAnsiOfPc[bg]);
        break;
    }
    if (attr & 0x80) add(5);
}

bool shows_as_blank(PlatCell c, TextStyle style) {
    bool space = c.ch == 0x20 || c.ch == 0x00 || c.ch == 0xFF;
    int fg = c.attr & 7, bg = (c.attr >> 4) & 7;
    switch (style) {
    case TextStyle::plain: return space;
    case TextStyle::mono: return (space && !(fg == 0 && bg != 0)) || (fg == 0 && bg == 0);
    default: return space && bg == 0;
    }
}

TextStyle exit_style() {
    if (headless || !isatty(STDOUT_FILENO)) return TextStyle::plain;
    if (!colour_rendering()) return TextStyle::mono;
    return palette == Palette::colour16 ? TextStyle::colour16 : TextStyle::colour8;
}

void at_exit_restore() { host_screen_end(); }

void write_stdout(const char* data, size_t n) {
    while (n > 0) {
        ssize_t k = ::write(STDOUT_FILENO, data, n);
        if (k <= 0) return;
        data += k;
        n -= static_cast<size_t>(k);
    }
}

}  // namespace

// ---- code page 437 ------------------------------------------------------------

int cp437_to_utf8(uint8_t code, char out[4]) {
    char32_t u = kCp437[code];
    if (u < 0x80) {
        out[0] = static_cast<char>(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = static_cast<char>(0xC0 | (u >> 6));
        out[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (u >> 12));
    out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
}

int cp437_from_unicode(char32_t ch) {
    for (int i = 1; i < 256; ++i)
        if (kCp437[i] == ch) return i;
    return -1;
}

// ---- start and end ------------------------------------------------------------

void host_screen_start() {
    if (phase != Phase::before) return;
    phase = Phase::running;
    no_color = no_color_env();
    choose_locale();
    std::fflush(stdout);
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        term_screen = newterm(nullptr, stdout, stdin);
        // TERM unset or unknown here: nearly every terminal speaks VT100, and a
        // screen without keys could not even be left.
        if (!term_screen) term_screen = newterm("vt100", stdout, stdin);
    }
    if (!term_screen) {
        host_screen_start_headless();
        return;
    }
    set_term(term_screen);
    raw();      // Ctrl-C, Ctrl-Z, Ctrl-S and Ctrl-Q are keys for the remote
    noecho();
    nonl();     // Enter stays CR
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    meta(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    typeahead(-1);  // a frame is drawn whole: no poll of the keyboard per row, no half frames
    // Until curses has once been ended and resumed, ncursesw (6.x) flushes its
    // output at every cursor motion, one write() per changed row; once through
    // that cycle it writes a frame at a time.
    endwin();
    refresh();
    set_escdelay(25);  // a lone Esc is prompt; Alt arrives as an Esc prefix well within this
    setup_colours();
    video_mode = palette == Palette::mono ? 7 : 3;
    shape = video_mode == 7 ? kMonoCursor : kColourCursor;
    host_keys_start();
    host_terminal_restore_arm();

    struct sigaction sa{};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, &previous_winch);
    static bool exit_hook = false;
    if (!exit_hook) std::atexit(at_exit_restore);
    exit_hook = true;

    shown_valid = false;
    full_redraw = true;
    dirty = true;
}

void host_screen_start_headless() {
    if (phase == Phase::ended) return;
    if (phase == Phase::before) no_color = no_color_env();
    phase = Phase::running;
    headless = true;
    palette = Palette::mono;
    video_mode = no_color ? 7 : 3;
    shape = video_mode == 7 ? kMonoCursor : kColourCursor;
}

void host_screen_reset_for_test() {
    phase = Phase::before;
    headless = suspended = false;
    video_mode = 3;
    shape = kColourCursor;
    cursor_row = cursor_col = 0;
    console_attr = 0x07;
    console_attr_left = 0;
    std::memset(plat_video, 0, sizeof plat_video);
    host_keys_reset();
}

void host_screen_end() {
    if (phase != Phase::running) return;
    TextStyle style = exit_style();
    if (!headless) {
        if (!suspended) endwin();
        // Without an alternate screen the last frame is still there: start clean.
        const char* smcup = tigetstr("smcup");
        const char* clear = tigetstr("clear");
        bool has_smcup = smcup && smcup != reinterpret_cast<const char*>(-1) && *smcup;
        if (!has_smcup && clear && clear != reinterpret_cast<const char*>(-1)) putp(clear);
        std::fflush(stdout);
        sigaction(SIGWINCH, &previous_winch, nullptr);
    }
    phase = Phase::ended;
    suspended = false;
    std::string text = screen_text(style);
    write_stdout(text.data(), text.size());
}

bool host_screen_active() { return phase == Phase::running; }

bool host_screen_curses_on() { return phase == Phase::running && !headless && !suspended; }

void host_screen_flush(bool now) {
    if (!host_screen_curses_on()) return;
    check_size();
    if (!dirty && !bell_pending) return;
    // Called for every byte while output streams: look at the clock on every
    // 16th call only, a few microseconds apart at most.
    static unsigned calls = 0;
    if (!now && (++calls & 15) != 0) return;
    uint64_t t = host_screen_clock_us();
    if (!now && t - last_draw_us < kDrawGapUs) return;
    last_draw_us = t;
    draw();
}

void host_screen_resized() {
    winch_seen = 1;  // also ask the driver for the size, whoever noticed first
    full_redraw = true;
    dirty = true;
    host_screen_flush(true);
}

void host_screen_suspend() {
    if (!host_screen_curses_on()) return;
    endwin();
    const char* clear = tigetstr("clear");
    if (clear && clear != reinterpret_cast<const char*>(-1)) putp(clear);
    std::fflush(stdout);
    suspended = true;
}

void host_screen_resume() {
    if (phase != Phase::running || !suspended) return;
    suspended = false;
    host_keys_reset();
    winch_seen = 1;  // the child may have left the terminal another size
    full_redraw = true;
    dirty = true;
    host_screen_flush(true);
}

uint64_t host_screen_clock_us() {
    // Read on every screen service and key poll while output streams; the
    // coarse clock costs a quarter of the precise one and its few milliseconds
    // of resolution are plenty for frame and key-poll gaps.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

std::string screen_text(TextStyle style) {
    auto blank = [&](int r, int c) { return shows_as_blank(cell(r, c), style); };
    int last = cursor_row - 1;
    for (int r = kScreenRows - 1; r > last; --r) {
        bool any = false;
        for (int c = 0; c < kScreenCols && !any; ++c) any = !blank(r, c);
        if (any) {
            last = r;
            break;
        }
    }
    std::string out;
    for (int r = 0; r <= last; ++r) {
        int end = kScreenCols;
        while (end > 0 && blank(r, end - 1)) --end;
        std::string current, wanted;
        for (int c = 0; c < end; ++c) {
            PlatCell x = cell(r, c);
            wanted.clear();
            sgr_params(x.attr, style, wanted);
            if (wanted != current) {
                out += "\033[0";
                out += wanted;
                out += 'm';
                current = wanted;
            }
            char u[4];
            bool hidden = style == TextStyle::mono && (x.attr & 7) == 0 && ((x.attr >> 4) & 7) == 0;
            out.append(u, static_cast<size_t>(cp437_to_utf8(hidden ? 0x20 : x.ch, u)));
        }
        if (!current.empty()) out += "\033[0m";
        out += '\n';
    }
    return out;
}

// ---- BIOS video services ---------------------------------------------------------

int plat_video_mode() {
    ensure_started();
    return video_mode;
}

void plat_set_video_mode(int mode) {
    ensure_started();
    // Setting a mode clears the screen and homes the cursor, as the BIOS does.
    video_mode = mode;
    for (PlatCell& c : plat_video) c = {0x20, 0x07};
    cursor_row = cursor_col = 0;
    shape = mode == 7 ? kMonoCursor : kColourCursor;
    mark_changed();
}

uint16_t plat_cursor_shape() {
    ensure_started();
    return shape;
}

void plat_set_cursor_shape(uint16_t s) {
    ensure_started();
    shape = s;
    mark_changed();
}

void plat_set_cursor_pos(int row, int col) {
    ensure_started();
    cursor_row = row < 0 ? 0 : row >= kScreenRows ? kScreenRows - 1 : row;
    cursor_col = col < 0 ? 0 : col >= kScreenCols ? kScreenCols - 1 : col;
    mark_changed();
}

void plat_cursor_pos(int* row, int* col) {
    *row = cursor_row;
    *col = cursor_col;
}

void plat_scroll_up(int lines, int top, int left, int bottom, int right, uint8_t blank_attr) {
    ensure_started();
    if (top < 0) top = 0;
    if (left < 0) left = 0;
    if (bottom > kScreenRows - 1) bottom = kScreenRows - 1;
    if (right > kScreenCols - 1) right = kScreenCols - 1;
    if (top > bottom || left > right) return;
    int height = bottom - top + 1, width = right - left + 1;
    if (lines <= 0 || lines > height) lines = height;  // 0 clears the rectangle
    for (int r = top; r <= bottom - lines; ++r)
        std::memcpy(&cell(r, left), &cell(r + lines, left), sizeof(PlatCell) * static_cast<size_t>(width));
    for (int r = bottom - lines + 1; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) cell(r, c) = {0x20, blank_attr};
    mark_changed();
}

void plat_write_char_n(uint8_t ch, uint8_t attr, int count) {
    // Part of the console print, so it does not start curses by itself.
    if (phase != Phase::running) {
        console_attr = attr;
        console_attr_left = count;
    }
    for (int i = cursor_row * kScreenCols + cursor_col; count > 0 && i < kCells; --count, ++i)
        plat_video[i] = {ch, attr};
    if (phase == Phase::running) mark_changed();
}

void plat_beep() {
    if (phase != Phase::running) {
        write_stdout("\a", 1);
        return;
    }
    if (headless) return;
    bell_pending = true;  // rung with the next frame, so a burst of BELs is one bell
    host_screen_flush(false);
}

void plat_console_write(const char* text, int length) {
    if (phase == Phase::running) {
        for (int i = 0; i < length; ++i) teletype(static_cast<uint8_t>(text[i]));
        mark_changed();
        return;
    }
    // No screen: straight to stdout as UTF-8, in the painted colour when stdout is a terminal.
    bool colour = isatty(STDOUT_FILENO) && !no_color_env();
    std::string out;
    std::string current;
    for (int i = 0; i < length; ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (colour) {
            std::string wanted;
            if (console_attr_left > 0) sgr_params(console_attr, TextStyle::colour8, wanted);
            if (wanted != current) {
                out += "\033[0" + wanted + "m";
                current = wanted;
            }
        }
        if (console_attr_left > 0) --console_attr_left;
        if (c == 0x07 || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0D) {
            out += static_cast<char>(c);
        } else {
            char u[4];
            out.append(u, static_cast<size_t>(cp437_to_utf8(c, u)));
        }
    }
    if (!current.empty()) out += "\033[0m";
    std::fflush(stdout);
    write_stdout(out.data(), out.size());
}

void plat_screen_changed() {
    ensure_started();
    mark_changed();
}
