// Text screen and terminal output.
//
// The 80 x 25 cells are the platform's video memory; row 0 is the status line,
// rows 1-24 the terminal. Every terminal byte goes through term_put_char to the
// handler in terminal.output_state: the ground state here, the escape states in ansi,
// or, in the VT emulation, vt_input (vt.h).
#pragma once
#include <cstdint>

#include "base/colours.h"
#include "base/transfer_buffer.h"
#include "platform/platform.h"

using OutputState = void (*)(uint8_t c);

// The video adapter as screen_init found it, and the colours chosen for it.
struct VideoAdapter {
    uint16_t video_segment;                  // 0xB800, or 0xB000 in mode 7
    uint16_t crt_status_port;                // 0x3DA, or 0x3BA in mode 7
    uint16_t cursor_shape;                   // start and end line of the visible cursor
    uint8_t  colour_adapter;                 // 1: a colour mode; 0: mode 7 or 2, the monochrome set
    uint8_t  snow_check;                     // cell accesses sync with the retrace first (snow checks)
    uint8_t  active_colours[kColourCount];   // the colour set in force, by colour index
    // Set by screen_init: the screen has been taken over in this run (start-up
    // clears it first). screen_done gives the screen back without clearing it.
    bool     screen_started;
};
extern VideoAdapter video;

// The emulations: "ANSI" (the board terminal's own, code page 437) and "VT"
// (VT102 with the xterm basics, the line read as UTF-8) for Unix hosts.
constexpr uint8_t kEmulationAnsi = 0;
constexpr uint8_t kEmulationVt = 1;

// The terminal output: where the next byte goes, in which attribute, and the
// state that takes it.
struct TerminalState {
    uint8_t     current_attr;                // attribute of the cells written next
    uint8_t     cursor_visible;              // show_cursor's last setting
    uint8_t     cursor_row, cursor_col;      // 0-24, 0-79
    uint16_t    cursor_offset;               // the cursor's cell in video memory: row * 160 + col * 2
    OutputState output_state;                // the handler of the next terminal byte
    uint8_t     emulation;                   // kEmulationAnsi or kEmulationVt
    uint8_t     cursor_keys_application;     // the host set DECCKM: cursor keys send ESC O A ...
};
extern TerminalState terminal;

// Capture state (opened, paused and closed by the capture menu). The captured
// bytes collect in transfer_buffer.
constexpr int kCaptureWriteSize = 10240;
constexpr int kCaptureKeep = 1024;
struct CaptureState {
    uint8_t capture_on;                      // bytes are captured (0 with a file open: paused)
    int     capture_handle;                  // 0 = none
    int     capture_pos;                     // index of the next free byte
};
extern CaptureState capture;

void screen_init();
void screen_done();
void console_print(const char* text);
// "FATAL ERROR: " and the message on the console, the screen given back first
// when it had been started, then the end of the program with the exit code.
[[noreturn]] void fatal_error(const char* message, int code);
void term_put_char(uint8_t c);
void term_put_string(const char* text);
void ground_state(uint8_t c);
void ground_display(uint8_t c);              // the ground state without its ESC test
// Leading printable bytes (not ESC, not 7-13) of a run, in the ground state
// only, exactly as term_put_char would show and capture them; the count taken
// (0 in another state or at a control byte). The run also ends before `stop`
// (-1: none), a byte the caller has to see on its own. In VT the run is
// printable ASCII in VT's ground state (vt_put_printable).
int  term_put_printable(const uint8_t* bytes, int count, int stop);
void capture_char(uint8_t c);
uint16_t read_key(uint8_t wait);

void put_cell(uint16_t& offset, uint8_t ch, uint8_t attr);
uint16_t get_cell(uint16_t& offset);         // character low byte, attribute high byte
// Inline: both emulations move the cursor once a printed character.
inline void set_cursor(uint8_t row, uint8_t col) {
    terminal.cursor_row = row;
    terminal.cursor_col = col;
    terminal.cursor_offset = static_cast<uint16_t>(row * 160 + col * 2);
    plat_set_cursor_pos(row, col);
}
void show_cursor(uint8_t on);
void scroll_terminal(uint8_t lines, uint8_t top, uint8_t left);
// Back to the emulation's ground state, a sequence begun dropped (VT's modes stay).
void term_reset();
// Switches to kEmulationAnsi or kEmulationVt at run time: the parser of the new
// one in its ground state, VT's modes (region, origin, charsets, DECCKM) reset,
// the screen untouched.
void term_set_emulation(uint8_t emulation);
// The cursor position report "ESC[row;colR" (both 1-99) to the line, queued
// whole or not at all: a host flooding requests never gets a cut answer.
void term_report_position(int row, int col);
