// Text screen, terminal output (the ground state) and the capture feed.
#include "screen/screen.h"

#include "base/config.h"
#include "base/dos.h"
#include "base/transfer_buffer.h"
#include "platform/platform.h"
#include "screen/ansi.h"
#include "screen/scrollback.h"
#include "screen/vt.h"
#include "screen/window.h"
#include "serial/serial.h"

VideoAdapter video = {
    .video_segment = 0xB800,
    .crt_status_port = 0x3DA,
    .cursor_shape = 0x0607,
    .colour_adapter = 1,
    .snow_check = 0,
    .active_colours = {},
    .screen_started = false,
};
TerminalState terminal = {
    .current_attr = 0x07,
    .cursor_visible = 1,
    .cursor_row = 1, .cursor_col = 0,
    .cursor_offset = 160,
    .output_state = ground_state,
    .emulation = kEmulationAnsi,
    .cursor_keys_application = 0,
};

CaptureState capture = {
    .capture_on = 0,
    .capture_handle = 0,
    .capture_pos = 0,
};

namespace {

constexpr uint16_t kNoCursor = 0x2000;       // start-line bit 5: cursor off
constexpr uint16_t kMonoCursor = 0x0B0C;

// The retrace sync that keeps old colour adapters from snowing: wait out a
// retrace in progress, then wait for the next one to start. This platform's
// video memory has no display timing and so no snow: the sync has nothing to
// wait for, but the flag keeps its meaning for the setup screens.
inline void retrace_sync() {}

void print_byte(uint8_t c) {
    uint16_t offset = terminal.cursor_offset;
    put_cell(offset, c, terminal.current_attr);
    uint8_t row = terminal.cursor_row;
    uint8_t col = static_cast<uint8_t>(terminal.cursor_col + 1);
    if (col > 79) {
        col = 0;
        if (++row > 24) {
            scroll_terminal(1, 1, 0);
            row = 24;
        }
    }
    set_cursor(row, col);
}

void line_feed() {
    if (terminal.cursor_row == 24) {
        scroll_terminal(1, 1, 0);
        return;
    }
    set_cursor(static_cast<uint8_t>(terminal.cursor_row + 1), terminal.cursor_col);
}

void back_space() {
    if (terminal.cursor_col == 0) return;
    set_cursor(terminal.cursor_row, static_cast<uint8_t>(terminal.cursor_col - 1));
    uint16_t offset = terminal.cursor_offset;
    put_cell(offset, ' ', terminal.current_attr);
}

// The blanks go through the ground state without the ESC test, so they wrap,
// scroll and are captured like any printable byte.
void tab() {
    const int blanks = 8 - (terminal.cursor_col % 8);
    for (int i = 0; i < blanks; ++i) ground_display(' ');
}

void form_feed() {
    scroll_terminal(0, 1, 0);
    set_cursor(1, 0);
}

}  // namespace

void put_cell(uint16_t& offset, uint8_t ch, uint8_t attr) {
    if (video.snow_check) retrace_sync();
    PlatCell& cell = plat_video[(offset >> 1) % (kScreenRows * kScreenCols)];
    cell.ch = ch;
    cell.attr = attr;
    offset = static_cast<uint16_t>(offset + 2);
    plat_screen_changed();
}

uint16_t get_cell(uint16_t& offset) {
    if (video.snow_check) retrace_sync();
    const PlatCell& cell = plat_video[(offset >> 1) % (kScreenRows * kScreenCols)];
    offset = static_cast<uint16_t>(offset + 2);
    return static_cast<uint16_t>(cell.ch | (cell.attr << 8));
}

void show_cursor(uint8_t on) {
    terminal.cursor_visible = on;
    plat_set_cursor_shape(on ? video.cursor_shape : kNoCursor);
}

void scroll_terminal(uint8_t lines, uint8_t top, uint8_t left) {
    // What leaves the whole terminal area, by a scroll or a clear, goes to the history.
    if (top == 1 && left == 0) {
        if (lines == 0) scrollback_keep_area();
        else scrollback_keep_rows(1, lines < 24 ? lines : 24);
    }
    plat_scroll_up(lines, top, left, 24, 79, terminal.current_attr);
}

// A host's VT modes (its scroll region, keys) outlive a reset of the parser.
void term_reset() {
    escape_clear();
    if (terminal.emulation == kEmulationVt) {
        terminal.output_state = vt_input;
        vt_ground();
        return;
    }
    terminal.output_state = ground_state;
}

// The screen stays as it is; the new emulation starts from its power-on modes.
void term_set_emulation(uint8_t emulation) {
    terminal.emulation = emulation == kEmulationVt ? kEmulationVt : kEmulationAnsi;
    terminal.cursor_keys_application = 0;
    if (terminal.emulation == kEmulationVt) vt_reset();
    else if (!terminal.cursor_visible) show_cursor(1);
    term_reset();
}

void term_report_position(int row, int col) {
    char text[12] = "\x1b[";
    int n = 2;
    if (row >= 10) text[n++] = static_cast<char>('0' + row / 10 % 10);
    text[n++] = static_cast<char>('0' + row % 10);
    text[n++] = ';';
    if (col >= 10) text[n++] = static_cast<char>('0' + col / 10 % 10);
    text[n++] = static_cast<char>('0' + col % 10);
    text[n++] = 'R';
    text[n] = 0;
    if (serial_tx_count() + n > kTxRingSize) return;
    serial_put_string(text);
}

void screen_init() {
    video.cursor_shape = plat_cursor_shape();
    int mode = plat_video_mode();
    const ColourSet* set;
    if (mode == 7) {
        video.crt_status_port = 0x3B4 + 6;
        video.video_segment = 0xB000;
        video.cursor_shape = kMonoCursor;
        video.colour_adapter = 0;
        set = &mono_set;
    } else {
        video.crt_status_port = 0x3D4 + 6;
        video.video_segment = 0xB800;
        if (mode > 3) {
            mode = 3;
            plat_set_video_mode(mode);
        } else if (mode == 0 || mode == 1) {
            mode |= 2;                       // the same kind in 80 columns
            plat_set_video_mode(mode);
        }
        if (mode & 1) {
            video.colour_adapter = 1;
            set = &colour_set;
        } else {
            video.colour_adapter = 0;              // mode 2: 80 x 25 black and white
            set = &mono_set;
        }
    }
    for (int i = 0; i < kColourCount; ++i) video.active_colours[i] = set->colour[i];
    terminal.current_attr = video.active_colours[kTerminalNormal];
    current_window = nullptr;
    scrollback_clear();

    plat_scroll_up(0, 0, 0, 24, 79, terminal.current_attr);
    set_cursor(1, 0);
    show_cursor(1);
    uint16_t offset = 0;
    for (int col = 0; col < 80; ++col) put_cell(offset, ' ', video.active_colours[kStatusNormal]);
    term_reset();
    video.screen_started = true;
}

void screen_done() {
    show_cursor(1);
    terminal.current_attr = 0x07;
    term_reset();
    plat_scroll_up(0, 0, 0, 24, 79, terminal.current_attr);
    set_cursor(1, 0);
}

void console_print(const char* text) {
    int length = 0;
    while (text[length]) ++length;
    plat_write_char_n(' ', terminal.current_attr, length);
    plat_console_write(text, length);
}

void fatal_error(const char* message, int code) {
    if (video.screen_started) screen_done();
    console_print("\r\n");
    terminal.current_attr = 0x0E;
    console_print("FATAL ERROR: ");
    terminal.current_attr = 0x07;
    console_print(message);
    console_print("\r\n");
    plat_exit(code);
}

void term_put_char(uint8_t c) { terminal.output_state(c); }

void term_put_string(const char* text) {
    while (*text) term_put_char(static_cast<uint8_t>(*text++));
}

void ground_state(uint8_t c) {
    if (c == 0x1B) {
        escape_begin();
        return;
    }
    ground_display(c);
}

void ground_display(uint8_t c) {
    if (capture.capture_on) capture_char(c);
    switch (c) {
    case 0x07: plat_beep(); break;
    case 0x08: back_space(); break;
    case 0x09: tab(); break;
    case 0x0A: line_feed(); break;
    case 0x0B: set_cursor(1, 0); break;
    case 0x0C: form_feed(); break;
    case 0x0D: set_cursor(terminal.cursor_row, 0); break;
    default: print_byte(c); break;
    }
}

// The ground state's printable path for a run of bytes: the same cells,
// wraps, scrolls and capture as ground_display byte by byte, with the
// platform told of the change and the cursor once for the run.
int term_put_printable(const uint8_t* bytes, int count, int stop) {
    if (terminal.output_state == vt_input) return vt_put_printable(bytes, count, stop);
    if (terminal.output_state != ground_state) return 0;
    uint8_t row = terminal.cursor_row, col = terminal.cursor_col;
    int done = 0;
    for (; done < count; ++done) {
        const uint8_t c = bytes[done];
        if (c == 0x1B || (c >= 0x07 && c <= 0x0D) || c == stop) break;
        if (capture.capture_on) capture_char(c);
        if (video.snow_check) retrace_sync();
        PlatCell& cell = plat_video[row * kScreenCols + col];
        cell.ch = c;
        cell.attr = terminal.current_attr;
        if (++col > 79) {
            col = 0;
            if (++row > 24) {
                scroll_terminal(1, 1, 0);
                row = 24;
            }
        }
    }
    if (done != 0) {
        plat_screen_changed();
        set_cursor(row, col);
    }
    return done;
}

void capture_char(uint8_t c) {
    if (c == 0x08) {
        // A backspace takes back the last byte still in the buffer, never one
        // already written, and never across the left margin.
        if (terminal.cursor_col != 0 && capture.capture_pos > 0) --capture.capture_pos;
        return;
    }
    if (capture.capture_pos < 0 || capture.capture_pos >= kTransferBufferSize) return;
    transfer_buffer[capture.capture_pos++] = c;
    if (capture.capture_pos < kTransferBufferSize) return;

    const int written = file_write(capture.capture_handle, kCaptureWriteSize, transfer_buffer);
    if (written == kCaptureWriteSize) {
        for (int i = 0; i < kCaptureKeep; ++i) transfer_buffer[i] = transfer_buffer[kCaptureWriteSize + i];
        capture.capture_pos = kCaptureKeep;
        return;
    }
    // Disk full or a write error: give up the file with what it holds.
    file_close(capture.capture_handle);
    capture.capture_handle = 0;
    capture.capture_on = 0;
}

uint16_t read_key(uint8_t wait) {
    if (!wait) return plat_key_poll();
    uint16_t key;
    while (!(key = plat_key_poll())) plat_idle();
    return key;
}
