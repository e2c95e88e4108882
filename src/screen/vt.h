// The VT emulation: a VT102 (as terminfo's vt102 describes it) with the xterm
// basics that shells and editors send whatever TERM says, for Unix hosts.
//
// The line is read as UTF-8 (utf8_feed) and each character shown as its code
// page 437 glyph (vt_glyph); a character CP437 has no glyph for shows
// kVtReplacementGlyph (0xFE, the small square); an East Asian wide character
// shows it and a blank (two columns, as the host counts them), a combining mark
// takes no cell, a malformed byte shows the replacement. UTF-8 forms of the C1
// controls are ignored. Decoded characters drive the
// DEC parser's state machine (vt100.net's diagram of the VT500 parser):
// ground, escape, escape-intermediate, csi-entry/param/intermediate/ignore,
// osc-string, dcs-entry/param/intermediate/passthrough/ignore, and
// sos/pm/apc strings. CAN and SUB abort a sequence, ESC starts a new one from
// any state. Strings (OSC titles, DCS, SOS/PM/APC) are taken silently up to
// BEL or ST. A well-formed sequence this emulation does not know is taken
// silently; a remote gets no reply but the three fixed ones: DA (ESC[?6c),
// DSR 5 (ESC[0n) and the cursor position report (ESC[row;colR).
//
// The terminal area is screen rows 1-24 (VT rows 1-24); row 0, the status
// line, is never written. Scrolls of the whole area go through
// scroll_terminal(1, 1, 0) and ED 2 through scroll_terminal(0, 1, 0), as in
// ANSI; a partial scroll region scrolls with plat_scroll_up and, downwards,
// with vt_scroll_down's own row copy.
//
// Colours: SGR keeps the rendition (foreground and background among the 16
// VGA colours, bold, underline, blink, reverse) and current_attr is worked out
// from it as a VGA colour card shows such text: bold brightens the
// foreground; underline with the default foreground gives blue, as the
// monochrome underline attribute (0x01) shows on a colour card (an explicit
// colour stays); reverse swaps foreground and background colours and the
// intensity stays with the foreground (so 1;7 on white is 0x78, as in ANSI);
// a bright background (100-107) shows its dark form; blink sets bit 7.
// 38;5;n, 48;5;n and 38;2;r;g;b, 48;2;r;g;b (also in the colon forms) take the
// nearest of the 16 VGA colours. The default colours are white on black.
//
// Taken without effect: the alternate screen (1049, 47), mouse and paste
// modes, keypad modes, double-width lines, titles, DCS requests. BS and CUB
// from a pending wrap go to column 78, as xterm does.
//
// Limits: 16 parameters, each held up to 65535; counts (ICH, DCH, IL, DL,
// ECH, SU, SD, REP, cursor moves) are clamped to the line or the region
// before any loop runs, so no loop is longer than the screen.
//
// Capture takes the glyphs the ground state prints (code page 437, as in ANSI)
// and the controls CR, LF, BS and TAB (VT and FF, which act as LF, as LF);
// escape sequences and strings leave no trace.
//
// Operations:
//   vt_input(b)                 terminal.output_state in VT mode: one byte of the line
//   vt_ground()                 the parser to ground, a sequence or character begun dropped
//   vt_reset()                  the parser to ground; modes, region, charsets, tab stops,
//                               rendition and saved cursor to their power-on values
//                               (the screen is not touched)
//   vt_hard_reset()             RIS: vt_reset, the terminal area cleared, cursor home
//   vt_put_printable(b, n, s)   the fast path: a run of printable ASCII in the ground state,
//                               as vt_input would show it byte by byte; the count taken
//   vt_glyph(cp)                the CP437 glyph of a Unicode character (the replacement if none)
//   vt_parser_state()           the parser's state (VtParse), for tests
//   vt_nearest_colour(r, g, b)  the nearest of the 16 VGA colours
#pragma once
#include <cstdint>

constexpr uint8_t kVtReplacementGlyph = 0xFE;
constexpr int kVtParams = 16;
constexpr uint16_t kVtParamMax = 65535;

enum VtParse : uint8_t {
    kVtGround,
    kVtEscape,
    kVtEscapeIntermediate,
    kVtCsiEntry,
    kVtCsiParam,
    kVtCsiIntermediate,
    kVtCsiIgnore,
    kVtOscString,
    kVtDcsEntry,
    kVtDcsParam,
    kVtDcsIntermediate,
    kVtDcsPassthrough,
    kVtDcsIgnore,
    kVtSosPmApcString,
};

void     vt_input(uint8_t b);
void     vt_ground();
void     vt_reset();
void     vt_hard_reset();
int      vt_put_printable(const uint8_t* bytes, int count, int stop);
uint8_t  vt_glyph(char32_t cp);
VtParse  vt_parser_state();
uint8_t  vt_nearest_colour(uint8_t r, uint8_t g, uint8_t b);
