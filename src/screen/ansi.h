// ANSI escape sequences: the escape and CSI states of the terminal output.
//
// The ground state (screen.cpp) hands over on ESC; from there bytes are
// collected into escape_buffer until a final letter ends the sequence or a byte
// that does not fit makes the parser give up. Giving up re-displays every
// collected byte through the ground state without its ESC test (so a stray ESC
// shows as the glyph 0x1B and everything is captured), resets, and hands the
// offending byte to the ground state as usual.
//
// Recognised: ESC [ params final, with finals H f A B C D s u K J m (ECMA-48
// CUP, HVP, CUU, CUD, CUF, CUB, ANSI.SYS save/restore, EL, ED, SGR), as far as
// this terminal implements them; and what today's boards rely on besides:
// ESC[6n answered with the cursor position report ESC[row;colR, ESC[?25l and
// ESC[?25h hiding and showing the cursor, every other ESC[?...h or l taken
// without effect, and ESC [ M or ESC [ N with no parameters starting an ANSI
// music string (screen/music.h). A "?" anywhere but right after ESC [, or
// before another final, gives up as any unknown byte does. Rows count from 1
// and are screen rows (row 0 is the status line); columns count from 1 and
// are screen column - 1.
//
// Limits: escape_buffer holds 128 bytes (ESC, "[" and up to 126 digits and
// separators); the byte that would overflow it makes the parser give up.
// A final letter is never stored, so it is still recognised after a full
// buffer. Each of the 128 params accumulates modulo 256. Nothing times out.
//
// Operations:
//   escape_begin()      the ground state saw ESC: enter the escape state, collect it
//   escape_state(b)     handler after ESC
//   csi_state(b)        handler after ESC [
//   escape_clear()      the parser's part of term_reset: length, index, params
#pragma once
#include <cstdint>

constexpr int kEscapeBufferSize = 128;
constexpr int kParamCount = 128;

struct SavedPosition { uint8_t row; uint8_t col; };
// Row 1, column 0: a remote that restores before it saves must not reach the
// status line (row 0), where it could write a status of its own.
constexpr SavedPosition kTerminalHome = {1, 0};

struct EscapeParser {
    uint8_t       escape_buffer[kEscapeBufferSize];  // the sequence so far, from its ESC
    uint16_t      escape_length;                     // 0-128
    uint8_t       params[kParamCount];               // the numbers of ESC [, each modulo 256
    uint16_t      param_index;                       // the number being collected
    SavedPosition saved_position;                    // kTerminalHome until the first ESC[s
    uint8_t       private_marker;                    // ESC [ ? began the sequence
};
extern EscapeParser ansi_parser;

void escape_begin();
void escape_state(uint8_t b);
void csi_state(uint8_t b);
void escape_clear();
