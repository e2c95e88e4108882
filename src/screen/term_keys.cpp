// The key-to-sequence table of the two emulations.
#include "screen/term_keys.h"

#include "base/keys.h"
#include "platform/cp437.h"
#include "platform/utf8.h"
#include "screen/screen.h"

namespace {

// Turns a key word into the bytes sent to the line. Backspace is settled first, then keys that
// carry a character, and what remains is looked up by key in a table with one column per emulation
// and cursor-key mode. The result is a byte count and not a terminated string, so callers must use
// the count. A check at compile time keeps every table entry within the caller's buffer.
struct KeySequence {
    uint16_t    key;
    const char* ansi;
    const char* vt;
    const char* vt_application;   // with DECCKM set: the cursor keys and Home/End
};

// Only the first six rows differ between the two VT columns; the others repeat their text so that
// the lookup needs no special case.
constexpr KeySequence kKeySequences[] = {
    {kUp,    "\x1b[A",   "\x1b[A",   "\x1bOA"},
    {kDown,  "\x1b[B",   "\x1b[B",   "\x1bOB"},
    {kRight, "\x1b[C",   "\x1b[C",   "\x1bOC"},
    {kLeft,  "\x1b[D",   "\x1b[D",   "\x1bOD"},
    {kHome,  "\x1b[H",   "\x1b[H",   "\x1bOH"},
    {kEnd,   "\x1b[K",   "\x1b[F",   "\x1bOF"},
    {kIns,   "\x1b[@",   "\x1b[2~",  "\x1b[2~"},
    {kDel,   "\x7f",     "\x1b[3~",  "\x1b[3~"},
    {kF2,    "\x1bOQ",   "\x1bOQ",   "\x1bOQ"},
    {kF3,    "\x1bOR",   "\x1bOR",   "\x1bOR"},
    {kF4,    "\x1bOS",   "\x1bOS",   "\x1bOS"},
    {kF5,    "\x1b[15~", "\x1b[15~", "\x1b[15~"},
    {kF6,    "\x1b[17~", "\x1b[17~", "\x1b[17~"},
    {kF7,    "\x1b[18~", "\x1b[18~", "\x1b[18~"},
    {kF8,    "\x1b[19~", "\x1b[19~", "\x1b[19~"},
    {kF9,    "\x1b[20~", "\x1b[20~", "\x1b[20~"},
    {kF10,   "\x1b[21~", "\x1b[21~", "\x1b[21~"},
    {kF11,   "\x1b[23~", "\x1b[23~", "\x1b[23~"},
    {kF12,   "\x1b[24~", "\x1b[24~", "\x1b[24~"},
};

// The terminating zero is not copied. A full five-byte sequence such as ESC [ 1 5 ~ leaves no room
// for one.
constexpr int copy_text(const char* text, uint8_t out[kTermKeyMax])
{
    int n = 0;
    while (text[n] != 0 && n < kTermKeyMax) {
        out[n] = static_cast<uint8_t>(text[n]);
        ++n;
    }
    return n;
}

constexpr int text_size(const char* text)
{
    int n = 0;
    while (text[n] != 0) ++n;
    return n;
}

constexpr bool fits_everywhere()
{
    for (const KeySequence& k : kKeySequences)
        if (text_size(k.ansi) > kTermKeyMax || text_size(k.vt) > kTermKeyMax ||
            text_size(k.vt_application) > kTermKeyMax)
            return false;
    return true;
}
// Without this, copy_text would silently cut a longer new entry at kTermKeyMax.
static_assert(fits_everywhere(), "a key sequence is longer than kTermKeyMax");

constexpr uint8_t kBs = 0x08, kDelByte = 0x7F;

}  // namespace

int term_key_bytes(uint16_t key, uint8_t emulation, bool application, bool backspace_del,
                   uint8_t out[kTermKeyMax])
{
    const uint8_t ch = key_char(key);
    // Compared as a whole key word before the character is looked at, so backspace_del affects
    // this key and not Ctrl-H.
    if (key == kBackspace) {
        out[0] = backspace_del ? kDelByte : kBs;
        return 1;
    }
    if (ch != 0) {
        // For example, 0x82 (e acute, U+00E9) goes out as C3 A9 on a VT line, but as the single
        // byte 82 on an ANSI one.
        if (ch >= 0x80 && emulation == kEmulationVt) return utf8_encode(kCp437[ch], out);
        out[0] = ch;
        return 1;
    }
    for (const KeySequence& k : kKeySequences) {
        if (k.key != key) continue;
        // Any emulation other than VT takes the ANSI column, where the application flag has no
        // effect.
        if (emulation != kEmulationVt) return copy_text(k.ansi, out);
        return copy_text(application ? k.vt_application : k.vt, out);
    }
    // A key without a character or a table row leaves out untouched.
    return 0;
}
