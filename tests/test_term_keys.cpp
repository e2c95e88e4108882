// What each key sends in each emulation: the key-to-sequence table.
#include <gtest/gtest.h>

#include <string>

#include "base/keys.h"
#include "screen/screen.h"
#include "screen/term_keys.h"

namespace {

// Checks the bytes term_key_bytes produces for a key, given the emulation, the cursor key mode and
// the Backspace setting. The helper here turns its buffer and count into a string, and both tests
// compare that string with tables. The first table covers cursor, editing, function and command
// keys; the second covers Backspace, Ctrl-H and characters, whose encoding depends on the
// emulation.
std::string bytes_of(uint16_t key, uint8_t emulation, bool application, bool del = false)
{
    uint8_t out[kTermKeyMax];
    const int n = term_key_bytes(key, emulation, application, del, out);
    // The length comes from the returned count, so no terminator is needed and a key that sends
    // nothing gives an empty string.
    return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

TEST(TermKeys, EachKeyInEachEmulationAndCursorKeyMode)
{
    struct Case { const char* name; uint16_t key; const char* ansi; const char* vt; const char* vt_app; };
    // Application mode changes the four arrows, Home and End, as Up goes from ESC [ A to ESC O A,
    // and no other key here. The numbers in the function key sequences have gaps: F5 is 15 but F6
    // is 17, F10 is 21 but F11 is 23.
    const Case cases[] = {
        {"Up", kUp, "\x1b[A", "\x1b[A", "\x1bOA"},
        {"Down", kDown, "\x1b[B", "\x1b[B", "\x1bOB"},
        {"Right", kRight, "\x1b[C", "\x1b[C", "\x1bOC"},
        {"Left", kLeft, "\x1b[D", "\x1b[D", "\x1bOD"},
        {"Home", kHome, "\x1b[H", "\x1b[H", "\x1bOH"},
        {"End", kEnd, "\x1b[K", "\x1b[F", "\x1bOF"},
        {"Insert", kIns, "\x1b[@", "\x1b[2~", "\x1b[2~"},
        {"Delete", kDel, "\x7f", "\x1b[3~", "\x1b[3~"},
        {"F2", kF2, "\x1bOQ", "\x1bOQ", "\x1bOQ"},
        {"F3", kF3, "\x1bOR", "\x1bOR", "\x1bOR"},
        {"F4", kF4, "\x1bOS", "\x1bOS", "\x1bOS"},
        {"F5", kF5, "\x1b[15~", "\x1b[15~", "\x1b[15~"},
        {"F6", kF6, "\x1b[17~", "\x1b[17~", "\x1b[17~"},
        {"F7", kF7, "\x1b[18~", "\x1b[18~", "\x1b[18~"},
        {"F8", kF8, "\x1b[19~", "\x1b[19~", "\x1b[19~"},
        {"F9", kF9, "\x1b[20~", "\x1b[20~", "\x1b[20~"},
        {"F10", kF10, "\x1b[21~", "\x1b[21~", "\x1b[21~"},
        {"F11", kF11, "\x1b[23~", "\x1b[23~", "\x1b[23~"},
        {"F12", kF12, "\x1b[24~", "\x1b[24~", "\x1b[24~"},
        // The command keys send nothing: the main loop runs them.
        {"F1", kF1, "", "", ""},
        {"Page Up", kPgUp, "", "", ""},
        {"Page Down", kPgDn, "", "", ""},
        {"Alt-T", alt_key('T'), "", "", ""},
        {"Ctrl-Home", kCtrlHome, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bytes_of(c.key, kEmulationAnsi, false), c.ansi);
        EXPECT_EQ(bytes_of(c.key, kEmulationAnsi, true), c.ansi) << "no application mode in ANSI";
        EXPECT_EQ(bytes_of(c.key, kEmulationVt, false), c.vt);
        EXPECT_EQ(bytes_of(c.key, kEmulationVt, true), c.vt_app);
    }
}

TEST(TermKeys, BackspaceAsToldCtrlHAlwaysBsAndCharactersByEmulation)
{
    struct Case { const char* name; uint16_t key; uint8_t emulation; bool del; std::string out; };
    // The character is the low byte of the key, so 0x1E61 sends 0x61. On VT a high byte goes from
    // code page 437 to Unicode and out as UTF-8: 0xB0 is U+2591 and takes three bytes, 0xFF is
    // U+00A0 and takes two.
    const Case cases[] = {
        {"Backspace as BS", kBackspace, kEmulationVt, false, "\x08"},
        {"Backspace as DEL", kBackspace, kEmulationAnsi, true, "\x7f"},
        {"Ctrl-H is BS with DEL told", kCtrlH, kEmulationVt, true, "\x08"},
        {"a letter", 0x1E61, kEmulationVt, true, "a"},
        {"Enter", kEnter, kEmulationVt, true, "\r"},
        {"e acute (0x82) on ANSI: the code page 437 byte", 0x0082, kEmulationAnsi, false, "\x82"},
        {"e acute on VT: UTF-8", 0x0082, kEmulationVt, false, "\xc3\xa9"},
        {"light shade (0xB0) on VT: three bytes", 0x00B0, kEmulationVt, false, "\xe2\x96\x91"},
        {"no-break space (0xFF) on VT", 0x00FF, kEmulationVt, false, "\xc2\xa0"},
    };
    for (const Case& c : cases) EXPECT_EQ(bytes_of(c.key, c.emulation, false, c.del), c.out) << c.name;
}

}  // namespace
