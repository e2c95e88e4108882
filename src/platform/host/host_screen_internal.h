// Pieces of the host screen and keyboard shared between host_screen.cpp (the
// cell services), host_screen_render.cpp (the renderer), host_keys.cpp and
// their tests: the code page 437 glyphs, the key-word decoder, the exit text, a
// headless start, and the seam between cell services and renderer.
#pragma once
#include "platform/utf8.h"
#include <cstddef>
#include <cstdint>
#include <string>

// ---- code page 437 --------------------------------------------------------
// Every code is a glyph, as on the PC's text screen (0x00 shows as a space).
inline constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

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
