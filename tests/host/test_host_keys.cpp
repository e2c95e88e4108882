// Terminal input bytes to key words: UTF-8 characters are gathered, and a byte
// that cannot belong to one is a key of its own without holding up the rest.
#include <curses.h>
#undef scroll   // curses macros that collide with gtest and std names
#undef erase
#undef clear
#undef move
#undef refresh

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/host_screen_internal.h"

namespace {

constexpr uint16_t kEnter = 0x1C0D, kUp = 0x4800;
uint16_t key(char c) { return key_word_for_char(static_cast<uint8_t>(c), false); }

// Every byte (and the KEY_UP code where the text holds \x01\x01, which no case
// needs as a byte) through one decoder, then the input runs dry.
std::vector<uint16_t> decode(const std::string& bytes, bool run_dry = true) {
    KeyDecoder d;
    std::vector<uint16_t> got;
    uint16_t out[kKeyDecodeMax];
    for (size_t i = 0; i < bytes.size(); ++i) {
        KeyInput in{false, static_cast<uint8_t>(bytes[i])};
        if (bytes.compare(i, 2, "\x01\x01") == 0) {
            in = KeyInput{true, static_cast<uint32_t>(KEY_UP)};
            ++i;
        }
        int n = key_decode(d, in, out);
        got.insert(got.end(), out, out + n);
    }
    if (run_dry) {
        int n = key_decode_idle(d, out);
        got.insert(got.end(), out, out + n);
    }
    return got;
}

TEST(KeyBytes, Utf8CharactersAndStrayBytes) {
    struct Case { const char* what; std::string in; std::vector<uint16_t> out; };
    const Case cases[] = {
        {"a lone 0x80 in a paste", "AT\x80I0\r", {key('A'), key('T'), 0x0080, key('I'), key('0'), kEnter}},
        {"two-byte e acute", "\xC3\xA9!", {0x0082, key('!')}},
        {"three-byte light shade", "\xE2\x96\x91", {0x00B0}},
        {"a character with no glyph is no key", "\xE4\xB8\xADx", {key('x')}},
        {"four-byte, no glyph", "\xF0\x9F\x98\x80x", {key('x')}},
        {"cut short by an ASCII byte", "\xE2\x94x", {0x00E2, 0x0094, key('x')}},
        {"cut short by another lead byte", "\xC3\xC3\xA9", {0x00C3, 0x0082}},
        {"cut short by a key code", "\xC3\x01\x01", {0x00C3, kUp}},
        {"cut short by Esc, which still prefixes", "\xC3\x1Bx", {0x00C3, 0x2D00}},
        {"overlong NUL", std::string("\xC0\x80y", 3), {0x00C0, 0x0080, key('y')}},
        {"overlong three-byte", "\xE0\x80\xAF", {0x00E0, 0x0080, 0x00AF}},
        {"surrogate", "\xED\xA0\x80", {0x00ED, 0x00A0, 0x0080}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {0x00F4, 0x0090, 0x0080, 0x0080}},
        {"no lead byte past F4", "\xF5\xFF", {0x00F5, 0x00FF}},
        {"the input runs dry inside a character", "ab\xE2\x94", {key('a'), key('b'), 0x00E2, 0x0094}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.in), c.out) << c.what;
}

TEST(KeyBytes, ACharacterSplitAcrossReadsIsHeldUntilItsLastByte) {
    KeyDecoder d;
    uint16_t out[kKeyDecodeMax];
    EXPECT_EQ(key_decode(d, KeyInput{false, 0xE2}, out), 0);
    EXPECT_EQ(key_decode(d, KeyInput{false, 0x96}, out), 0);
    EXPECT_TRUE(key_decode_holding(d));     // the reader gives the rest a moment
    ASSERT_EQ(key_decode(d, KeyInput{false, 0x91}, out), 1);
    EXPECT_EQ(out[0], 0x00B0);
    EXPECT_FALSE(key_decode_holding(d));
    EXPECT_EQ(key_decode_idle(d, out), 0);
}

// The sequences terminals send for the keys that go to the line, through
// ncursesw on a pty as the program reads them (its terminfo entry, then the
// sequences host_keys_start adds where an entry lacks them), into key words.
TEST(KeySequences, EachTerminalsSequencesBecomeTheirKeyWords)
{
    struct Case { const char* seq; uint16_t word; };
    const Case cases[] = {
        {"\033[A", 0x4800}, {"\033[B", 0x5000}, {"\033[C", 0x4D00}, {"\033[D", 0x4B00},
        {"\033OA", 0x4800}, {"\033OB", 0x5000}, {"\033OC", 0x4D00}, {"\033OD", 0x4B00},
        {"\033[H", 0x4700}, {"\033[F", 0x4F00}, {"\033OH", 0x4700}, {"\033OF", 0x4F00},
        {"\033[1~", 0x4700}, {"\033[4~", 0x4F00}, {"\033[2~", 0x5200}, {"\033[3~", 0x5300},
        {"\033OP", 0x3B00}, {"\033OQ", 0x3C00}, {"\033OR", 0x3D00}, {"\033OS", 0x3E00},
        {"\033[15~", 0x3F00}, {"\033[17~", 0x4000}, {"\033[18~", 0x4100}, {"\033[19~", 0x4200},
        {"\033[20~", 0x4300}, {"\033[21~", 0x4400}, {"\033[23~", 0x8500}, {"\033[24~", 0x8600},
        {"\177", 0x0E08},
    };
    // Backspace as BS (vt102: kbs=^H): BS is Backspace; as DEL (xterm, screen): BS is Ctrl-H.
    struct Term { const char* name; uint16_t bs; };
    for (const Term term : {Term{"xterm-256color", 0x2308}, Term{"screen", 0x2308}, Term{"vt102", 0x0E08}}) {
        SCOPED_TRACE(term.name);
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        FILE* in = fdopen(slave, "r");
        // Output to the pty too: ncursesw sets the modes on its output's terminal.
        FILE* out = fdopen(dup(slave), "w");
        SCREEN* screen = newterm(term.name, out, in);
        ASSERT_NE(screen, nullptr);
        raw();
        noecho();
        keypad(stdscr, TRUE);
        set_escdelay(50);
        host_keys_start();
        std::vector<Case> all(std::begin(cases), std::end(cases));
        all.push_back(Case{"\010", term.bs});
        for (const Case& c : all) {
            SCOPED_TRACE(::testing::PrintToString(std::string(c.seq)));
            ASSERT_EQ(write(master, c.seq, std::strlen(c.seq)), static_cast<ssize_t>(std::strlen(c.seq)));
            KeyDecoder d;
            std::vector<uint16_t> got;
            uint16_t words[kKeyDecodeMax];
            wtimeout(stdscr, 500);
            for (int r; (r = wgetch(stdscr)) != ERR;) {
                got.insert(got.end(), words, words + key_decode(d, KeyInput{r >= KEY_MIN, static_cast<uint32_t>(r)}, words));
                if (!got.empty()) break;
                wtimeout(stdscr, 100);
            }
            got.insert(got.end(), words, words + key_decode_idle(d, words));
            EXPECT_EQ(got, std::vector<uint16_t>{c.word});
        }
        endwin();
        delscreen(screen);
        std::fclose(in);
        std::fclose(out);
        close(master);
    }
}

}  // namespace
