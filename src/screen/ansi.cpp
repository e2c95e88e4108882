// ANSI escape sequences: escape and CSI states, the eleven finals, SGR.
#include "screen/ansi.h"

#include "screen/music.h"
#include "screen/screen.h"
#include "serial/serial.h"

EscapeParser ansi_parser = {
    .escape_buffer = {},
    .escape_length = 0,
    .params = {},
    .param_index = 0,
    .saved_position = kTerminalHome,
    .private_marker = 0,
};

namespace {

// Select graphic rendition: current_attr = (current_attr & and_mask) | or_mask.
// Nothing but 0 turns intensity, blink or reverse off.
struct SgrEntry { uint8_t value; uint8_t and_mask; uint8_t or_mask; };
constexpr SgrEntry kSgrTable[22] = {
    { 0, 0x00, 0x07},   // reset to white on black, not to "Terminal Normal"
    { 1, 0xFF, 0x08},   // intensity
    { 4, 0xF8, 0x01},   // blue foreground (underline on a monochrome adapter)
    { 5, 0xFF, 0x80},   // blink
    { 7, 0xF8, 0x70},   // black on white, intensity and blink kept
    { 8, 0x88, 0x00},   // black on black, intensity and blink kept
    {30, 0xF8, 0x00},   // foregrounds keep intensity, background and blink
    {31, 0xF8, 0x04},
    {32, 0xF8, 0x02},
    {33, 0xF8, 0x06},
    {34, 0xF8, 0x01},
    {35, 0xF8, 0x05},
    {36, 0xF8, 0x03},
    {37, 0xF8, 0x07},
    {40, 0x8F, 0x00},   // backgrounds keep blink, intensity and foreground
    {41, 0x8F, 0x40},
    {42, 0x8F, 0x20},
    {43, 0x8F, 0x60},
    {44, 0x8F, 0x10},
    {45, 0x8F, 0x50},
    {46, 0x8F, 0x30},
    {47, 0x8F, 0x70},
};

void give_up(uint8_t b) {
    const uint16_t length = ansi_parser.escape_length;
    for (uint16_t i = 0; i < length; ++i) ground_display(ansi_parser.escape_buffer[i]);
    term_reset();
    ground_state(b);
}

// Returns false when the buffer was full and the parser gave up with b.
bool collect(uint8_t b) {
    if (ansi_parser.escape_length >= kEscapeBufferSize) {
        give_up(b);
        return false;
    }
    ansi_parser.escape_buffer[ansi_parser.escape_length++] = b;
    return true;
}

uint8_t param_or_one(int index) {
    const uint8_t v = ansi_parser.params[index];
    return v == 0 ? 1 : v;
}

void cursor_position() {
    const uint8_t n = param_or_one(0), m = param_or_one(1);
    if (n > 24 || m > 80) return;
    set_cursor(n, static_cast<uint8_t>(m - 1));
}

void cursor_up() {
    if (terminal.cursor_row == 1) return;
    int row = terminal.cursor_row - param_or_one(0);
    if (row < 1) row = 1;
    set_cursor(static_cast<uint8_t>(row), terminal.cursor_col);
}

void cursor_down() {
    if (terminal.cursor_row == 24) return;
    int row = terminal.cursor_row + param_or_one(0);
    if (row > 24) row = 24;
    set_cursor(static_cast<uint8_t>(row), terminal.cursor_col);
}

void cursor_forward() {
    if (terminal.cursor_col == 79) return;
    int col = terminal.cursor_col + param_or_one(0);
    if (col > 79) col = 79;
    set_cursor(terminal.cursor_row, static_cast<uint8_t>(col));
}

void cursor_back() {
    if (terminal.cursor_col == 0) return;
    int col = terminal.cursor_col - param_or_one(0);
    if (col < 0) col = 0;
    set_cursor(terminal.cursor_row, static_cast<uint8_t>(col));
}

void save_position() { ansi_parser.saved_position = {terminal.cursor_row, terminal.cursor_col}; }

// Only ESC[s sets the position, from the cursor, which terminal output never
// puts on the status line; before any ESC[s it is the terminal's home.
void restore_position() { set_cursor(ansi_parser.saved_position.row, ansi_parser.saved_position.col); }

void erase_line() {
    uint16_t offset = terminal.cursor_offset;
    for (int col = terminal.cursor_col; col < 80; ++col) put_cell(offset, ' ', terminal.current_attr);
}

// ED with any parameter clears the whole terminal area, as FF does.
void erase_display() {
    scroll_terminal(0, 1, 0);
    set_cursor(1, 0);
}

void select_graphic_rendition() {
    for (uint16_t i = 0; i < ansi_parser.param_index && i < kParamCount; ++i) {
        for (const SgrEntry& e : kSgrTable) {
            if (e.value == ansi_parser.params[i]) {
                terminal.current_attr = static_cast<uint8_t>((terminal.current_attr & e.and_mask) | e.or_mask);
                break;
            }
        }
    }
}

// ESC[6n: the cursor position report, rows of the terminal area from 1
// (screen row 1 is row 1).
void report_position() {
    term_report_position(terminal.cursor_row < 1 ? 1 : terminal.cursor_row, terminal.cursor_col + 1);
}

// ESC[?...h and l: 25 shows and hides the cursor; the other DEC modes a board
// may set (wrap, cursor keys...) are taken without effect.
void private_mode(bool on) {
    for (uint16_t i = 0; i < ansi_parser.param_index && i < kParamCount; ++i)
        if (ansi_parser.params[i] == 25) show_cursor(on ? 1 : 0);
}

using FinalAction = void (*)();
struct FinalEntry { uint8_t letter; FinalAction action; };
constexpr FinalEntry kFinals[11] = {
    {'H', cursor_position}, {'A', cursor_up},       {'B', cursor_down},
    {'C', cursor_forward},  {'D', cursor_back},     {'f', cursor_position},
    {'s', save_position},   {'u', restore_position}, {'K', erase_line},
    {'m', select_graphic_rendition},                {'J', erase_display},
};

}  // namespace

void escape_clear() {
    ansi_parser.private_marker = 0;
    ansi_parser.escape_length = 0;
    ansi_parser.param_index = 0;
    for (uint8_t& p : ansi_parser.params) p = 0;
}

void escape_begin() {
    terminal.output_state = escape_state;
    collect(0x1B);
}

void escape_state(uint8_t b) {
    if (b == '[') {
        terminal.output_state = csi_state;
        collect(b);
        return;
    }
    give_up(b);
}

void csi_state(uint8_t b) {
    if (b == '?' && ansi_parser.escape_length == 2) {
        ansi_parser.private_marker = 1;
        collect(b);
        return;
    }
    if (b == ';') {
        ++ansi_parser.param_index;
        collect(b);
        return;
    }
    if (b < '0') {
        give_up(b);
        return;
    }
    if (b <= '9') {
        // param_index < 127 here: every separator before it took a buffer byte.
        if (ansi_parser.param_index < kParamCount) {
            uint8_t& p = ansi_parser.params[ansi_parser.param_index];
            p = static_cast<uint8_t>(p * 10 + (b - '0'));
        }
        collect(b);
        return;
    }
    // ANSI music: ESC [ M or ESC [ N with no parameters starts a music string.
    // With parameters they stay unknown here, as ANSI.SYS has no delete line.
    if ((b == 'M' || b == 'N') && ansi_parser.escape_length == 2 && terminal.emulation == kEmulationAnsi) {
        term_reset();
        music_begin(b);
        return;
    }
    if (ansi_parser.private_marker) {
        if (b == 'h' || b == 'l') {
            ++ansi_parser.param_index;
            private_mode(b == 'h');
            term_reset();
            return;
        }
        give_up(b);
        return;
    }
    if (b == 'n' && ansi_parser.param_index == 0 && ansi_parser.params[0] == 6) {
        report_position();
        term_reset();
        return;
    }
    for (const FinalEntry& f : kFinals) {
        if (f.letter == b) {
            ++ansi_parser.param_index;
            f.action();
            term_reset();
            return;
        }
    }
    give_up(b);
}
