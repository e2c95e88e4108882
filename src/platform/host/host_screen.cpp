// The text screen on the host: video memory (the 80 x 25 cell array) and the
// BIOS video services over it (platform/video.cpp), the DOS console, the start
// and end of the screen, and the text left in the user's terminal at exit. The
// renderer that shows the cells in the terminal is host_screen_render.cpp.
//
// The screen starts lazily, at the first video service other than a console
// write (the "Reading ..." line comes before the screen and goes straight to
// stdout). At exit the last screen is printed into the user's terminal as
// text, as it stays on a DOS screen.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/host/host.h"
#include "platform/host/host_screen_internal.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "platform/video.h"

namespace {

enum class Phase { before, running, ended };
Phase phase = Phase::before;
bool headless = false;     // running without a terminal: cells only

// Before the screen starts, the BIOS paint of console_print gives the colour
// of the console bytes that follow.
uint8_t console_attr = 0x07;
int console_attr_left = 0;

constexpr uint8_t kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// no-color.org: set and not empty.
bool no_color_env() {
    const char* v = std::getenv("NO_COLOR");
    return v && *v;
}

PlatCell& cell(int row, int col) { return plat_video[row * kScreenCols + col]; }

void mark_changed() { render_changed(); }

void ensure_started() {
    if (phase == Phase::before) host_screen_start();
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
    uint8_t bytes[3];
    const int n = utf8_encode(kCp437[code], bytes);
    for (int i = 0; i < n; ++i) out[i] = static_cast<char>(bytes[i]);
    return n;
}

int cp437_from_unicode(char32_t ch) {
    for (int i = 1; i < 256; ++i)
        if (kCp437[i] == ch) return i;
    return -1;
}

// ---- start and end ------------------------------------------------------------

void host_screen_start() {
    if (phase != Phase::before) return;
    if (!render_open()) {
        host_screen_start_headless();
        return;
    }
    phase = Phase::running;
    video_found_mode(render_colour() ? 3 : 7);
    static bool exit_hook = false;
    if (!exit_hook) std::atexit(at_exit_restore);
    exit_hook = true;
}

void host_screen_start_headless() {
    if (phase == Phase::ended) return;
    const bool no_color = no_color_env();
    if (phase == Phase::before) video_found_mode(no_color ? 7 : 3);
    phase = Phase::running;
    headless = true;
}

void host_screen_reset_for_test() {
    phase = Phase::before;
    headless = false;
    console_attr = 0x07;
    console_attr_left = 0;
    video_reset(3);
    std::memset(plat_video, 0, sizeof plat_video);
    host_keys_reset();
}

void host_screen_end() {
    if (phase != Phase::running) return;
    TextStyle style = headless ? TextStyle::plain : render_exit_style();
    if (!headless) render_close();
    phase = Phase::ended;
    // A window session started from a desktop has no terminal to leave it in.
    if (!headless && host_display() == HostDisplay::window && !isatty(STDOUT_FILENO)) return;
    std::string text = screen_text(style);
    write_stdout(text.data(), text.size());
}

bool host_screen_active() { return phase == Phase::running; }

std::string screen_text(TextStyle style) {
    auto blank = [&](int r, int c) { return shows_as_blank(cell(r, c), style); };
    int cursor_row = 0, cursor_col = 0;
    video_cursor_pos(&cursor_row, &cursor_col);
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
    return video_mode();
}

void plat_set_video_mode(int mode) {
    ensure_started();
    video_set_mode(mode);
    mark_changed();
}

uint16_t plat_cursor_shape() {
    ensure_started();
    return video_cursor_shape();
}

void plat_set_cursor_shape(uint16_t s) {
    ensure_started();
    video_set_cursor_shape(s);
    mark_changed();
}

void plat_set_cursor_pos(int row, int col) {
    ensure_started();
    video_set_cursor_pos(row, col);
    mark_changed();
}

void plat_cursor_pos(int* row, int* col) { video_cursor_pos(row, col); }

void plat_scroll_up(int lines, int top, int left, int bottom, int right, uint8_t blank_attr) {
    ensure_started();
    video_scroll_up(lines, top, left, bottom, right, blank_attr);
    mark_changed();
}

void plat_write_char_n(uint8_t ch, uint8_t attr, int count) {
    // Part of the console print, so it does not start curses by itself.
    if (phase != Phase::running) {
        console_attr = attr;
        console_attr_left = count;
    }
    video_write_char_n(ch, attr, count);
    if (phase == Phase::running) mark_changed();
}

void plat_beep() {
    if (phase != Phase::running) {
        write_stdout("\a", 1);
        return;
    }
    render_bell();
}

void plat_console_write(const char* text, int length) {
    if (phase == Phase::running) {
        for (int bells = video_console_write(text, length); bells > 0; --bells) plat_beep();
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
