// Pieces of the host screen and keyboard shared between host_screen.cpp (the
// cell services), host_screen_render.cpp (the renderer), host_keys.cpp and
// their tests: the code page 437 glyphs, the key-word decoder, the exit text, a
// headless start, and the seam between cell services and renderer.
#pragma once
#include "platform/cp437.h"
#include "platform/utf8.h"
#include <cstddef>
#include <cstdint>
#include <string>

// ---- code page 437 --------------------------------------------------------
int cp437_to_utf8(uint8_t code, char out[4]);   // bytes written (1-3)
int cp437_from_unicode(char32_t ch);            // the code 1-255 showing ch, or -1

// ---- keyboard: terminal input to PC BIOS key words --------------------------
// One input as ncursesw's wgetch delivers it: a byte of what the terminal sent
// (0-255, characters beyond ASCII as UTF-8), or a key code (KEY_UP, KEY_F(1),
// ..., or a code ncursesw gave an extended key).
struct KeyInput { bool is_code; uint32_t value; };

// Extended key codes (Ctrl-Home and friends) are numbered by ncursesw at run
// time; host_keys.cpp registers each with its key word here.
void key_register_extended(int code, uint16_t word, uint16_t alt_word);
void key_clear_extended();

uint16_t key_word_for_char(char32_t ch, bool alt);   // 0: no key for it
uint16_t key_word_for_code(int code, bool alt);      // 0: no key for it

// Alt arrives as an Esc prefix. The decoder holds an Esc until the next input
// shows whether it was a prefix, or the input runs dry (a lone Esc). It also
// gathers the bytes of a UTF-8 character (RFC 3629); a byte that cannot belong
// to one (a stray continuation, an overlong form, a surrogate, a sequence cut
// short by the next byte or by the input running dry) is a key of its own: its
// code page 437 character with no scan code, as Alt+keypad entry gives.
struct KeyDecoder {
    bool        esc_pending = false;
    Utf8Decoder utf8;
};
constexpr int kKeyDecodeMax = 5;
int key_decode(KeyDecoder& decoder, KeyInput input, uint16_t out[kKeyDecodeMax]); // words produced
int key_decode_idle(KeyDecoder& decoder, uint16_t out[kKeyDecodeMax]);           // input ran dry
bool key_decode_holding(const KeyDecoder& decoder);   // part of a UTF-8 character held

// ---- the screen outside curses ---------------------------------------------
// Starts the screen without a terminal: the cells, cursor and console behave
// as usual, nothing is drawn and no key arrives. Used where stdin or stdout is
// not a terminal, and by tests.
void host_screen_start_headless();
// Forget the screen entirely (tests): back to the state before any start.
void host_screen_reset_for_test();

// What the screen shows, as text for the user's terminal after curses ends:
// rows up to the last non-blank one or the row before the cursor, whichever is
// lower, each ended by a newline, trailing blanks dropped. sgr adds ECMA-48 SGR
// colours (colour16: bright colours as 90-97, otherwise bold); mono renders
// attributes as the monochrome adapter does (bold, underline, reverse).
enum class TextStyle { plain, mono, colour8, colour16 };
std::string screen_text(TextStyle style);

// ---- between the cell services and the renderer -------------------------------
bool render_open();                  // take the user's terminal over; false when there is none
void render_close();                 // give it back in its normal modes
bool render_colour();                // the terminal shows colours (else the screen is mode 7)
TextStyle render_exit_style();       // how the exit text suits this terminal
void render_changed();               // cells, cursor or mode changed: draw when due
void render_bell();                  // ring with the next frame
// How long the idle wait may sleep for the terminal's sake: until a status
// line shown over the top row of a 24-row terminal goes (UINT64_MAX: no limit).
uint64_t render_wait_ns();

// ---- between the screen and host_keys.cpp ---------------------------------------
bool host_screen_curses_on();        // curses running and not suspended
bool host_screen_too_small();        // the terminal shows the "needs 80 x 24" notice: keys wait
void host_screen_resized();          // the terminal changed size: redraw everything
void host_keys_start();              // curses just started: key sequences, decoder reset
void host_keys_reset();              // empty the key queue and the decoder
uint64_t host_screen_clock_us();     // monotonic microseconds, coarse (a few ms), no system call
bool host_keys_waiting();            // key words decoded and not yet taken (tests)
void host_keys_queue_word(uint16_t word);   // a key word from the window (dropped when the queue is full)
// Keys a test types, taken by plat_key_poll before the terminal's, as if typed
// there: key words, or ASCII characters as the US layout gives them ('\r'
// Enter, '\b' Backspace, '\x1b' Esc). Up to 256 wait; returns how many were taken
// (text stops short at a character no key gives).
int  host_keys_push(const uint16_t* words, int count);
int  host_keys_type(const char* text);
