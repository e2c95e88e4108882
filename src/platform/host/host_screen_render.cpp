// The renderer: shows the cell array in the user's terminal.
//
// ncursesw takes the terminal over (raw keys, keypad, the alternate screen,
// the terminfo entry) and decodes the keys, but the frames are written here,
// straight from the terminfo strings: cursor addressing, SGR and the glyphs,
// every colour set explicitly on every cell drawn. Nothing is painted by an
// erase or a scroll of the terminal, because terminals do not agree on the
// colour an erase leaves (tmux and screen erase in the current background
// while their entries promise no bce, so a library that trusts the entry
// leaves wrong blanks behind) and the PC's black is a colour, not the
// terminal's default. The only erase is the clear before a full frame, which
// then paints every cell.
//
// A frame sends only the cells that differ from what the terminal shows (kept
// in `shown`), at most every 20 ms while output streams (host_screen_flush(false)
// from every service) and at once when the program is about to wait
// (host_screen_flush(true) from the idle wait). A terminal of 24 rows shows
// the terminal area (rows 1-24) whole, and the status line over its top row
// for a few seconds whenever the status line changes. A terminal smaller than
// 80 x 24 shows a notice instead, and keys wait until it is large enough again
// (all but the few that leave the program from the notice).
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
#include "platform/host/host_window.h"
#include "platform/platform.h"
#include "platform/video.h"

// From <term.h>, whose capability macros (lines, columns, bell) would clash
// with names everywhere below.
extern "C" int tputs(const char* str, int affcnt, int (*putc)(int));

namespace {

constexpr int kCells = kScreenRows * kScreenCols;
constexpr uint16_t kCursorOff = 0x2000;
constexpr uint64_t kDrawGapUs = 20000;  // while output streams: about 50 frames a second
constexpr uint8_t kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// The smallest terminal the screen is shown in: all of it but the status line.
constexpr int kMinRows = kScreenRows - 1;
// How long a changed status line stays over the top row of a 24-row terminal.
constexpr uint64_t kStatusShowUs = 3000000;

enum class Palette { mono, colour8, colour16 };

// The terminal's strings, looked up once it is known (nullptr: it has none).
struct Caps {
    const char* cup;
    const char* clear;
    const char* sgr0;
    const char* setaf;   // ANSI colour order
    const char* setab;
    const char* setf;    // the older PC colour order
    const char* setb;
    const char* bold;
    const char* blink;
    const char* rev;
    const char* smul;
    const char* bel;
    const char* smam;
    const char* rmam;
    bool        last_cell_scrolls;   // automatic margins without the deferred wrap
};

// What the terminal's pen is set to: a cell's look as this palette shows it.
struct Look { int16_t fg, bg; bool bold, blink, rev, underline; };

struct Renderer {
    SCREEN* term_screen = nullptr;
    bool open = false;          // curses started on the user's terminal
    bool suspended = false;     // a child program has the terminal
    Caps caps{};
    Palette palette = Palette::mono;
    char glyph[256][4];         // UTF-8 of each code as this locale shows it
    uint8_t glyph_len[256];
    PlatCell shown[kCells];     // what the terminal shows now
    bool shown_valid = false;
    int shown_cursor = -1;      // curs_set value last sent
    bool dirty = true;
    bool full_redraw = true;
    bool bell_pending = false;
    bool too_small = false;
    uint64_t last_draw_us = 0;
    // 24 rows: the status row as last seen, and until when it shows over row 1.
    PlatCell status_seen[kScreenCols];
    uint64_t status_until_us = 0;
    bool status_over = false;   // the last frame showed it
};
Renderer R;

volatile sig_atomic_t winch_seen = 0;
struct sigaction previous_winch;

// ---- the frame buffer: one write() a frame ----
constexpr int kOutSize = 1 << 16;
char out_buf[kOutSize];
int out_len = 0;

void out_flush() {
    const char* p = out_buf;
    size_t n = static_cast<size_t>(out_len);
    while (n > 0) {
        ssize_t k = ::write(STDOUT_FILENO, p, n);
        if (k <= 0) break;
        p += k;
        n -= static_cast<size_t>(k);
    }
    out_len = 0;
}

void out_bytes(const char* s, int n) {
    if (out_len + n > kOutSize) out_flush();
    std::memcpy(out_buf + out_len, s, static_cast<size_t>(n));
    out_len += n;
}

int out_char(int c) {
    char b = static_cast<char>(c);
    out_bytes(&b, 1);
    return c;
}

// Through tputs, which handles the padding some entries (vt100) ask for.
void out_cap(const char* s) {
    if (s) tputs(s, 1, out_char);
}

const char* cap(const char* name) {
    const char* s = tigetstr(name);
    return s && s != reinterpret_cast<const char*>(-1) && *s ? s : nullptr;
}

bool flag(const char* name) { return tigetflag(name) > 0; }

// no-color.org: set and not empty.
bool no_color_env() {
    const char* v = std::getenv("NO_COLOR");
    return v && *v;
}

// A glyph the terminal cannot show one column wide is drawn as the nearest
// ASCII, so the grid never shifts.
char ascii_stand_in(int code) {
    if (code >= 0x20 && code < 0x7F) return static_cast<char>(code);
    if (code == 0xB3 || code == 0xBA) return '|';
    if (code == 0xC4 || code == 0xCD) return '-';
    if (code >= 0xB4 && code <= 0xDA) return '+';
    if (code >= 0xB0 && code <= 0xB2) return '#';
    if (code >= 0xDB && code <= 0xDF) return '#';
    if (code == 0x00 || code == 0xFF) return ' ';
    return '?';
}

void choose_locale() {
    std::setlocale(LC_CTYPE, "");
    const char* set = nl_langinfo(CODESET);
    if (!set || std::strcmp(set, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    for (int i = 0; i < 256; ++i) {
        if (wcwidth(static_cast<wchar_t>(kCp437[i])) == 1) {
            R.glyph_len[i] = static_cast<uint8_t>(cp437_to_utf8(static_cast<uint8_t>(i), R.glyph[i]));
        } else {
            R.glyph[i][0] = ascii_stand_in(i);
            R.glyph_len[i] = 1;
        }
    }
}

void on_winch(int sig) {
    winch_seen = 1;
    // ncursesw keeps its own note of the resize for its key reader.
    if (!(previous_winch.sa_flags & SA_SIGINFO) && previous_winch.sa_handler != SIG_DFL &&
        previous_winch.sa_handler != SIG_IGN)
        previous_winch.sa_handler(sig);
}

void read_caps() {
    Caps& c = R.caps;
    c.cup = cap("cup");
    c.clear = cap("clear");
    c.sgr0 = cap("sgr0");
    c.setaf = cap("setaf");
    c.setab = cap("setab");
    c.setf = cap("setf");
    c.setb = cap("setb");
    c.bold = cap("bold");
    c.blink = cap("blink");
    c.rev = cap("rev");
    c.smul = cap("smul");
    c.bel = cap("bel");
    c.smam = cap("smam");
    c.rmam = cap("rmam");
    c.last_cell_scrolls = flag("am") && !flag("xenl");
    int colours = tigetnum("colors");
    bool can_colour = (c.setaf && c.setab) || (c.setf && c.setb);
    R.palette = Palette::mono;
    if (!no_color_env() && can_colour && colours >= 8)
        R.palette = colours >= 16 ? Palette::colour16 : Palette::colour8;
}

// A terminal that can address the cursor and clear: anything less could not
// show the screen at all.
bool usable_terminal() { return cap("cup") && cap("clear"); }

bool colour_rendering() {
    int mode = video_mode();
    return R.palette != Palette::mono && mode != 7 && mode != 2;
}

Look look_of(PlatCell c, const char** text, int* len) {
    Look k{-1, -1, false, (c.attr & 0x80) != 0, false, false};
    *text = R.glyph[c.ch];
    *len = R.glyph_len[c.ch];
    int fg = c.attr & 0x0F, bg = (c.attr >> 4) & 7;
    if (colour_rendering()) {
        if (R.palette == Palette::colour16) {
            k.fg = static_cast<int16_t>(fg);
        } else {
            k.fg = static_cast<int16_t>(fg & 7);
            k.bold = (fg & 8) != 0;
        }
        k.bg = static_cast<int16_t>(bg);
    } else {
        // As the monochrome adapter shows its attributes.
        k.bold = (fg & 8) != 0;
        if ((fg & 7) == 0 && bg == 0) {
            *text = " ";
            *len = 1;
        } else if ((fg & 7) == 0) {
            k.rev = true;
        } else if ((fg & 7) == 1) {
            k.underline = true;
        }
    }
    return k;
}

bool same_look(const Look& a, const Look& b) {
    return a.fg == b.fg && a.bg == b.bg && a.bold == b.bold && a.blink == b.blink && a.rev == b.rev &&
           a.underline == b.underline;
}

// A PC colour number (bit 3 bright) as the terminal's colour number.
int terminal_colour(int pc, bool ansi_order) {
    int base = ansi_order ? kAnsiOfPc[pc & 7] : (pc & 7);
    return base + (pc & 8);
}

void set_pen(const Look& k) {
    const Caps& c = R.caps;
    out_cap(c.sgr0);
    if (k.bold) out_cap(c.bold);
    if (k.blink) out_cap(c.blink);
    if (k.rev) out_cap(c.rev);
    if (k.underline) out_cap(c.smul);
    if (k.fg >= 0) {
        bool ansi = c.setaf != nullptr;
        out_cap(tiparm(ansi ? c.setaf : c.setf, terminal_colour(k.fg, ansi)));
        out_cap(tiparm(ansi ? c.setab : c.setb, terminal_colour(k.bg, ansi)));
    }
}

void move_to(int row, int col) { out_cap(tiparm(R.caps.cup, row, col)); }

void show_too_small() {
    out_cap(R.caps.sgr0);
    out_cap(R.caps.clear);
    char need[64], have[48];
    std::snprintf(need, sizeof need, "Palvero needs a terminal of at least %d x %d;", kScreenCols, kMinRows);
    std::snprintf(have, sizeof have, "this one is %d x %d.", COLS, LINES);
    // One line when it fits, else each half on its own, word-wrapped to the width there is; centred.
    char msg[120];
    std::snprintf(msg, sizeof msg, "%s %s", need, have);
    // The keys that still act here (host_keys.cpp), on a line of their own.
    static const char kLeave[] = "Alt-X, Ctrl-C or Esc ends Palvero.";
    const char* parts[3] = {msg, kLeave, nullptr};
    int width = COLS > 0 ? COLS : 1;
    if (static_cast<int>(std::strlen(msg)) > width) {
        parts[0] = need;
        parts[1] = have;
        parts[2] = kLeave;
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
    for (int i = 0; i < count && top + i < LINES; ++i) {
        move_to(top + i, COLS > lens[i] ? (COLS - lens[i]) / 2 : 0);
        out_bytes(lines[i], lens[i]);
    }
    out_flush();
    curs_set(0);
    R.shown_cursor = 0;
}

void check_size() {
    if (!winch_seen) return;
    winch_seen = 0;
    struct winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
        (ws.ws_row != LINES || ws.ws_col != COLS))
        resize_term(ws.ws_row, ws.ws_col);
    // ncursesw's own screen is never drawn: keep its key reader from refreshing it.
    untouchwin(stdscr);
    R.full_redraw = true;
    R.dirty = true;
}

void ring_bell() {
    if (!R.bell_pending) return;
    R.bell_pending = false;
    if (R.caps.bel) out_cap(R.caps.bel);
    else out_bytes("\a", 1);
}

bool short_terminal() { return LINES < kScreenRows; }

// In 24 rows: whether the status line shows over the top row now. A change of
// it shows it for kStatusShowUs from the frame that first has it.
bool status_over_now() {
    if (!short_terminal()) return false;
    const uint64_t now = host_screen_clock_us();
    if (std::memcmp(R.status_seen, plat_video, sizeof R.status_seen) != 0) {
        std::memcpy(R.status_seen, plat_video, sizeof R.status_seen);
        R.status_until_us = now + kStatusShowUs;
    }
    return now < R.status_until_us;
}

// The cell row shown on terminal row t: the cell array itself in 25 rows; in
// 24 the terminal area, with the status row over its top while status_over.
int source_row(int t, int rows, bool status_over) {
    if (rows == kScreenRows || (t == 0 && status_over)) return t;
    return t + 1;
}

void draw_cells(int rows, bool status_over) {
    const Caps& c = R.caps;
    Look pen{};
    bool pen_known = false;
    int at_row = -1, at_col = -1;   // where the terminal's cursor is, -1 unknown
    const int cells = rows * kScreenCols;
    for (int i = 0; i < cells; ++i) {
        const int row = i / kScreenCols, col = i % kScreenCols;
        const PlatCell now = plat_video[source_row(row, rows, status_over) * kScreenCols + col];
        if (R.shown_valid && now.ch == R.shown[i].ch && now.attr == R.shown[i].attr) continue;
        const bool last = i == cells - 1;
        if (last && c.last_cell_scrolls && !(c.rmam && c.smam)) continue;   // writing it would scroll
        const char* text;
        int len;
        Look k = look_of(now, &text, &len);
        if (row != at_row || col != at_col) move_to(row, col);
        if (!pen_known || !same_look(k, pen)) {
            set_pen(k);
            pen = k;
            pen_known = true;
        }
        if (last && c.last_cell_scrolls) out_cap(c.rmam);
        out_bytes(text, len);
        if (last && c.last_cell_scrolls) out_cap(c.smam);
        R.shown[i] = now;
        at_row = row;
        at_col = col + 1 < kScreenCols ? col + 1 : -1;   // past the margin: where it stands is the terminal's affair
    }
    out_cap(c.sgr0);   // curses believes the pen is plain, and so does the shell after us
}

void draw() {
    if (LINES < kMinRows || COLS < kScreenCols) {
        if (!R.too_small || R.full_redraw) show_too_small();
        R.too_small = true;
        R.shown_valid = false;
        R.full_redraw = false;
        R.dirty = false;
        ring_bell();
        out_flush();
        return;
    }
    if (R.too_small || R.full_redraw || !R.shown_valid) {
        // What the terminal kept of an old frame is unknown: start from a clear screen.
        out_cap(R.caps.sgr0);
        out_cap(R.caps.clear);
        R.too_small = false;
        R.full_redraw = false;
        R.shown_valid = false;
        R.shown_cursor = -1;
    }
    const int rows = short_terminal() ? kMinRows : kScreenRows;
    const bool status_over = status_over_now();
    draw_cells(rows, status_over);
    R.shown_valid = true;
    R.status_over = status_over;

    int row = 0, col = 0;
    video_cursor_pos(&row, &col);
    // In 24 rows the cursor is shown where its cell is, and not while its
    // cell is out of sight.
    if (rows == kMinRows) row = row == 0 || (row == 1 && status_over) ? -1 : row - 1;
    const uint16_t shape = video_cursor_shape();
    bool visible = !(shape & kCursorOff) && row >= 0;
    int want = !visible ? 0 : (((shape >> 8) & 0x1F) <= 2 ? 2 : 1);  // tall shape: block
    if (visible) move_to(row, col);
    ring_bell();
    out_flush();
    if (want != R.shown_cursor) {
        if (curs_set(want) == ERR && want == 2) curs_set(1);
        R.shown_cursor = want;
    }
    R.dirty = false;
}

}  // namespace

// ---- between the cell services and the renderer ----------------------------------

bool render_open() {
    if (host_display() == HostDisplay::window) return window_render_open();
    choose_locale();
    std::fflush(stdout);
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
    R.term_screen = newterm(nullptr, stdout, stdin);
    // TERM unset, unknown, or a terminal that cannot place the cursor (dumb):
    // nearly every terminal speaks VT100, and a screen without keys could not
    // even be left.
    if (R.term_screen && !usable_terminal()) {
        endwin();
        delscreen(R.term_screen);
        R.term_screen = nullptr;
    }
    if (!R.term_screen) R.term_screen = newterm("vt100", stdout, stdin);
    if (!R.term_screen) return false;
    set_term(R.term_screen);
    raw();      // Ctrl-C, Ctrl-Z, Ctrl-S and Ctrl-Q are keys for the remote
    noecho();
    nonl();     // Enter stays CR
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    meta(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    refresh();  // program mode: raw keys, keypad transmit, the alternate screen
    set_escdelay(25);  // a lone Esc is prompt; Alt arrives as an Esc prefix well within this
    read_caps();
    host_keys_start();
    host_terminal_restore_arm();

    struct sigaction sa{};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, &previous_winch);

    R.open = true;
    R.suspended = false;
    R.shown_valid = false;
    R.shown_cursor = -1;
    R.full_redraw = true;
    R.dirty = true;
    return true;
}

void render_close() {
    if (host_display() == HostDisplay::window) return window_shutdown();
    if (!R.open) return;
    if (!R.suspended) endwin();
    // Without an alternate screen the last frame is still there: start clean.
    if (!cap("smcup") && R.caps.clear) putp(R.caps.clear);
    std::fflush(stdout);
    sigaction(SIGWINCH, &previous_winch, nullptr);
    R.open = false;
    R.suspended = false;
}

bool render_colour() {
    if (host_display() == HostDisplay::window) return !no_color_env();
    return R.open && R.palette != Palette::mono;
}

TextStyle render_exit_style() {
    if (host_display() == HostDisplay::window) return window_exit_style();
    if (!R.open || !isatty(STDOUT_FILENO)) return TextStyle::plain;
    if (!colour_rendering()) return TextStyle::mono;
    return R.palette == Palette::colour16 ? TextStyle::colour16 : TextStyle::colour8;
}

void render_changed() {
    if (host_display() == HostDisplay::window) return window_changed(), window_flush(false);
    R.dirty = true;
    host_screen_flush(false);
}

void render_bell() {
    if (host_display() == HostDisplay::window) return window_bell();
    if (!host_screen_curses_on()) return;
    R.bell_pending = true;  // rung with the next frame, so a burst of BELs is one bell
    host_screen_flush(false);
}

bool host_screen_curses_on() { return R.open && !R.suspended; }

bool host_screen_too_small() {
    if (!host_screen_curses_on()) return false;
    check_size();
    return LINES < kMinRows || COLS < kScreenCols;
}

void host_screen_flush(bool now) {
    if (host_display() == HostDisplay::window) return window_flush(now);
    if (!host_screen_curses_on()) return;
    check_size();
    // The status line's time over the top row is up: the row goes back.
    if (R.status_over && host_screen_clock_us() >= R.status_until_us) R.dirty = true;
    if (!R.dirty && !R.bell_pending) return;
    // Called for every byte while output streams: look at the clock on every
    // 16th call only, a few microseconds apart at most.
    static unsigned calls = 0;
    if (!now && (++calls & 15) != 0) return;
    uint64_t t = host_screen_clock_us();
    if (!now && t - R.last_draw_us < kDrawGapUs) return;
    R.last_draw_us = t;
    draw();
}

void host_screen_resized() {
    winch_seen = 1;  // also ask the driver for the size, whoever noticed first
    R.full_redraw = true;
    R.dirty = true;
    host_screen_flush(true);
}

void host_screen_suspend() {
    if (!host_screen_curses_on()) return;
    endwin();
    if (R.caps.clear) putp(R.caps.clear);
    std::fflush(stdout);
    R.suspended = true;
}

void host_screen_resume() {
    if (host_display() == HostDisplay::window) return window_changed(), window_flush(true);
    if (!R.open || !R.suspended) return;
    R.suspended = false;
    refresh();  // back to program mode
    host_keys_reset();
    winch_seen = 1;  // the child may have left the terminal another size
    R.full_redraw = true;
    R.dirty = true;
    host_screen_flush(true);
}

uint64_t render_wait_ns() {
    if (!R.status_over) return UINT64_MAX;
    const uint64_t now = host_screen_clock_us();
    return R.status_until_us > now ? (R.status_until_us - now) * 1000u : 0;
}

uint64_t host_screen_clock_us() {
    // Read on every screen service and key poll while output streams; the
    // coarse clock costs a quarter of the precise one and its few milliseconds
    // of resolution are plenty for frame and key-poll gaps.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}
