// The host screen and keyboard where no terminal is needed: the code page 437
// glyphs, key words from terminal input, the BIOS services and the console on
// the cell array, and the text left in the user's terminal at exit; and the
// renderer's presentation in a pty of 25, 24 and too few rows.
#include <curses.h>
#undef scroll   // curses macros that collide with gtest and std names
#undef erase
#undef clear
#undef move
#undef refresh

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <cuchar>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/host_screen_internal.h"
#include "platform/platform.h"

namespace {

// Keeps all 80 columns, trailing blanks included, so tests can take characters at fixed columns
// (`row_text(3).substr(78)` is the last two cells). The bytes are the raw cell codes, not UTF-8.
std::string row_text(int row) {
    std::string s;
    for (int c = 0; c < kScreenCols; ++c) s += static_cast<char>(plat_video[row * kScreenCols + c].ch);
    return s;
}

uint8_t attr_at(int row, int col) { return plat_video[row * kScreenCols + col].attr; }

void console(const std::string& s) { plat_console_write(s.data(), static_cast<int>(s.size())); }

// Runs f with stdout going to a file and returns what was written.
template <class F> std::string capture_stdout(F f) {
    // Text already buffered by earlier code has to leave now; otherwise it would be written to the
    // file and counted as output of f.
    std::fflush(stdout);
    char path[] = "/tmp/hostscreenXXXXXX";
    int fd = mkstemp(path);
    int saved = dup(1);
    dup2(fd, 1);
    f();
    // What f printed through stdio may still be in the buffer. Flushed after descriptor 1 is
    // restored, it would go to the real stdout and be absent from the result.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    char buf[4096];
    // Descriptor 1 was a duplicate of fd and shared its file offset, which now stands at the end
    // of what f wrote. Without the rewind the read would return nothing.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fd);
    unlink(path);
    return out;
}

// Each test starts with a blank colour screen of attribute 0x07 and the cursor at the top left.
// The screen is process-wide state, so it is reset on both sides of a test; a test may also reset
// and start it again itself.
class Screen : public ::testing::Test {
protected:
    void SetUp() override {
        // A NO_COLOR inherited from the user's environment would start the screen in mode 7 rather
        // than 3. It has to go before the start, which is when the choice is made.
        unsetenv("NO_COLOR");
        host_screen_reset_for_test();
        host_screen_start_headless();
        // A line count of 0 clears the whole rectangle instead of scrolling it, here all 25 rows
        // by 80 columns.
        plat_scroll_up(0, 0, 0, 24, 79, 0x07);
        plat_set_cursor_pos(0, 0);
    }
    void TearDown() override { host_screen_reset_for_test(); }
};

}  // namespace

// ---- code page 437 --------------------------------------------------------------

TEST(Cp437, EveryCodeIsItsOwnGlyph) {
    // Fixed points against which the table itself is checked: both ends, some control codes that
    // have glyphs, and samples from the letters, shades, box lines and symbols. The round trip
    // further down could not notice two glyphs that had changed places.
    struct { uint8_t code; char32_t glyph; } anchors[] = {
        {0x00, U' '}, {0x01, U'☺'}, {0x07, U'•'}, {0x0D, U'♪'}, {0x1B, U'←'}, {0x1F, U'▼'},
        {0x41, U'A'}, {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x9E, U'₧'}, {0xB0, U'░'}, {0xB3, U'│'},
        {0xC9, U'╔'}, {0xDB, U'█'}, {0xE1, U'ß'}, {0xE6, U'µ'}, {0xF9, U'∙'}, {0xFE, U'■'},
        {0xFF, U'\u00A0'},
    };
    for (auto a : anchors) EXPECT_EQ(kCp437[a.code], a.glyph) << "code " << int(a.code);
    // 1-255 are 255 distinct glyphs, so a typed character finds its one code.
    for (int i = 1; i < 256; ++i) EXPECT_EQ(cp437_from_unicode(kCp437[i]), i) << "code " << i;
    // A character without a glyph gives -1 and not 0, since 0 is itself a code.
    EXPECT_EQ(cp437_from_unicode(U'中'), -1);
}

TEST(Cp437, Utf8MatchesTheGlyph) {
    // mbrtoc32 decodes by the LC_CTYPE locale, so the glyphs that take more than one byte need a
    // UTF-8 one.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    for (int i = 0; i < 256; ++i) {
        // The glyph's bytes come without a terminating NUL; the returned n is their length.
        char u[4];
        int n = cp437_to_utf8(static_cast<uint8_t>(i), u);
        std::mbstate_t st{};
        char32_t back = 0;
        // A result equal to n means the bytes are one whole character with nothing left over. Code
        // 0 passes too because its glyph is a blank: a real NUL byte would make mbrtoc32 return 0.
        ASSERT_EQ(std::mbrtoc32(&back, u, static_cast<size_t>(n), &st), static_cast<size_t>(n)) << "code " << i;
        EXPECT_EQ(back, kCp437[i]) << "code " << i;
    }
}

// ---- keys -------------------------------------------------------------------------

TEST(Keys, CharactersAndCodesGiveBiosKeyWords) {
    // A key word holds the scan code in its high byte and the character in its low byte: 'a' is
    // 0x1E61, scan code 0x1E and ASCII 0x61. The Alt cases have a low byte of 0 (Alt-x is 0x2D00).
    // A character known just to code page 437 has a scan code of 0 and its code below, so é is
    // 0x0082. A word of 0 means no key. `is_code` tells a curses key code from a character, as the
    // two ranges of numbers overlap.
    struct Case { bool is_code; uint32_t value; bool alt; uint16_t word; const char* what; };
    const Case cases[] = {
        {false, 'a', false, 0x1E61, "a"},           {false, 'A', false, 0x1E41, "A"},
        {false, 'z', false, 0x2C7A, "z"},           {false, '1', false, 0x0231, "1"},
        {false, '!', false, 0x0221, "!"},           {false, '@', false, 0x0340, "@"},
        {false, '/', false, 0x352F, "/"},           {false, '?', false, 0x353F, "?"},
        {false, '~', false, 0x297E, "~"},           {false, '\\', false, 0x2B5C, "backslash"},
        {false, ' ', false, 0x3920, "space"},       {false, '"', false, 0x2822, "quote"},
        {false, 13, false, 0x1C0D, "Enter"},        {false, 27, false, 0x011B, "Esc"},
        {false, 127, false, 0x0E08, "DEL as Backspace"}, {false, 8, false, 0x0E08, "BS as Backspace"},
        {true, KEY_BACKSPACE, false, 0x0E08, "KEY_BACKSPACE"}, {false, 9, false, 0x0F09, "Tab"},
        {false, 3, false, 0x2E03, "Ctrl-C"},        {false, 26, false, 0x2C1A, "Ctrl-Z"},
        {false, 19, false, 0x1F13, "Ctrl-S"},       {false, 17, false, 0x1011, "Ctrl-Q"},
        {false, 1, false, 0x1E01, "Ctrl-A"},        {false, 10, false, 0x240A, "Ctrl-J"},
        {true, static_cast<uint32_t>(KEY_F(1)), false, 0x3B00, "F1"},
        {true, static_cast<uint32_t>(KEY_F(10)), false, 0x4400, "F10"},
        {true, static_cast<uint32_t>(KEY_F(12)), false, 0x8600, "F12"},
        {true, static_cast<uint32_t>(KEY_F(13)), false, 0x5400, "Shift-F1 (xterm F13)"},
        {true, KEY_UP, false, 0x4800, "Up"},        {true, KEY_DOWN, false, 0x5000, "Down"},
        {true, KEY_LEFT, false, 0x4B00, "Left"},    {true, KEY_RIGHT, false, 0x4D00, "Right"},
        {true, KEY_HOME, false, 0x4700, "Home"},    {true, KEY_END, false, 0x4F00, "End"},
        {true, KEY_PPAGE, false, 0x4900, "PgUp"},   {true, KEY_NPAGE, false, 0x5100, "PgDn"},
        {true, KEY_IC, false, 0x5200, "Ins"},       {true, KEY_DC, false, 0x5300, "Del"},
        {true, KEY_ENTER, false, 0x1C0D, "keypad Enter"},
        {false, 'x', true, 0x2D00, "Alt-x"},        {false, 'X', true, 0x2D00, "Alt-X"},
        {false, 'e', true, 0x1200, "Alt-E"},        {false, 'b', true, 0x3000, "Alt-B"},
        {false, '1', true, 0x7800, "Alt-1"},        {false, '=', true, 0x8300, "Alt-="},
        {true, static_cast<uint32_t>(KEY_F(1)), true, 0x6800, "Alt-F1"},
        {true, KEY_UP, true, 0x9800, "Alt-Up"},
        {false, U'é', false, 0x0082, "e acute"},    {false, U'░', false, 0x00B0, "light shade"},
        {false, U'中', false, 0, "no glyph: no key"},
        {true, KEY_MOUSE, false, 0, "mouse: no key"},
    };
    for (const Case& c : cases) {
        uint16_t got = c.is_code ? key_word_for_code(static_cast<int>(c.value), c.alt)
                                 : key_word_for_char(static_cast<char32_t>(c.value), c.alt);
        EXPECT_EQ(got, c.word) << c.what;
    }
}

TEST(Keys, ExtendedCodesAreLookedUpAsRegistered) {
    // The registrations are shared by the whole process, so the test starts from none and leaves
    // none behind.
    key_clear_extended();
    EXPECT_EQ(key_word_for_code(0x2000, false), 0);
    key_register_extended(0x2000, 0x7700, 0);   // Ctrl-Home
    key_register_extended(0x2000, 0x1234, 0);   // a second registration of a code is ignored
    EXPECT_EQ(key_word_for_code(0x2000, false), 0x7700);
    // Registered with 0 as its third value, the code gives its plain word with Alt as well.
    EXPECT_EQ(key_word_for_code(0x2000, true), 0x7700);
    key_clear_extended();
}

// An Esc may be a key or the start of an Alt combination, so the decoder gives no word for it
// until something settles the matter: the next input, or `key_decode_idle` when there is none. In
// Esc Esc d the first Esc comes out as itself, 0x011B, and the second becomes the prefix of d,
// giving Alt-D, 0x2000. After Esc and a mouse code, 'a' is a plain 0x1E61 and not Alt-A.
TEST(Keys, EscPrefixMakesAltAndLoneEscWaitsForInputToRunDry) {
    auto chr = [](uint32_t c) { return KeyInput{false, c}; };
    auto code = [](int c) { return KeyInput{true, static_cast<uint32_t>(c)}; };
    struct Case { std::vector<KeyInput> in; std::vector<uint16_t> out; const char* what; };
    const Case cases[] = {
        {{chr(27)}, {0x011B}, "lone Esc"},
        {{chr(27), chr('x')}, {0x2D00}, "Alt-X"},
        {{chr(27), chr(27)}, {0x011B, 0x011B}, "Esc Esc"},
        {{chr(27), chr(27), chr('d')}, {0x011B, 0x2000}, "Esc then Alt-D"},
        {{chr(27), code(KEY_UP)}, {0x9800}, "Alt-Up"},
        {{chr('h'), chr('i')}, {0x2368, 0x1769}, "plain text"},
        {{chr(27), code(KEY_MOUSE), chr('a')}, {0x1E61}, "an unknown key uses up the prefix"},
    };
    for (const Case& c : cases) {
        // A decoder of its own for each case, because it carries a pending Esc from one input to
        // the next.
        KeyDecoder d;
        std::vector<uint16_t> got;
        uint16_t out[kKeyDecodeMax];
        for (KeyInput in : c.in) {
            // n may be 0, as for an Esc that is still pending, and one input may also give more
            // than one word; `kKeyDecodeMax` is the room a call needs.
            int n = key_decode(d, in, out);
            got.insert(got.end(), out, out + n);
        }
        // Stands for the input running dry: a pending Esc is given out now as the Esc key.
        int n = key_decode_idle(d, out);
        got.insert(got.end(), out, out + n);
        EXPECT_EQ(got, c.out) << c.what;
    }
}

TEST(Keys, NoTerminalMeansNoKeysAndNoDescriptor) {
    // A headless screen reads no terminal: polling returns 0 at once, and -1 says there is no
    // descriptor to wait on.
    host_screen_reset_for_test();
    host_screen_start_headless();
    EXPECT_EQ(plat_key_poll(), 0);
    EXPECT_EQ(host_keyboard_fd(), -1);
    EXPECT_FALSE(host_keys_waiting());
    host_screen_reset_for_test();
}

// A test types more than the 16-word BIOS queue holds; the keys come out in
// order, words and characters alike, and no terminal is needed.
TEST(Keys, KeysATestPushesComeOutInOrder) {
    host_screen_reset_for_test();
    host_screen_start_headless();
    const uint16_t f1 = 0x3B00;
    EXPECT_EQ(host_keys_push(&f1, 1), 1);
    const std::string name = "C:\\UPLOAD\\LONGFILE.TXT\r";
    // The closing \r is typed as a key like the others, so it counts in the result and comes out
    // as Enter, 0x1C0D.
    EXPECT_EQ(host_keys_type(name.c_str()), int(name.size()));
    EXPECT_TRUE(host_keys_waiting());
    std::vector<uint16_t> got;
    while (uint16_t w = plat_key_poll()) got.push_back(w);
    ASSERT_EQ(got.size(), name.size() + 1);
    EXPECT_EQ(got[0], f1);
    // Index 0 is F1, so the text begins at 1: 'C' is scan code 0x2E with ASCII 0x43, ':' follows
    // at 2 and the backslash at 3.
    EXPECT_EQ(got[1], 0x2E43);                           // C with its scan code
    EXPECT_EQ(got[3], 0x2B5C);                           // backslash
    EXPECT_EQ(got.back(), 0x1C0D);                       // Enter
    std::string chars;
    // The low byte of each word is the character typed. F1 is left out, as its low byte is 0.
    for (size_t i = 1; i < got.size(); ++i) chars.push_back(char(got[i] & 0xFF));
    EXPECT_EQ(chars, name);
    EXPECT_FALSE(host_keys_waiting());

    // Typing stops at the byte that has no key and returns the 2 keys before it; the 'c' after it
    // is not typed, as the third poll below shows. The literal is in two pieces because a 'c'
    // right after \x80 would be read as one more hex digit.
    EXPECT_EQ(host_keys_type("ab\x80" "c"), 2);             // no key gives a lone byte above ASCII
    EXPECT_EQ(plat_key_poll(), 0x1E61);
    EXPECT_EQ(plat_key_poll(), 0x3062);
    EXPECT_EQ(plat_key_poll(), 0);
    std::vector<uint16_t> many(300, 0x1E61);
    // The queue takes 256 words. The return value tells the caller how many went in, here 256 of
    // 300, and draining it gives the same number.
    EXPECT_EQ(host_keys_push(many.data(), 300), 256);    // the rest is refused, not lost silently
    int n = 0;
    while (plat_key_poll()) ++n;
    EXPECT_EQ(n, 256);
    host_screen_reset_for_test();
}

// ---- BIOS services on the cell array ---------------------------------------------------

TEST_F(Screen, ModeAndCursorShapeFollowNoColor) {
    // The fixture removed NO_COLOR, so this is the colour case: mode 3 with its cursor shape
    // 0x0607. Monochrome is mode 7 with 0x0B0C.
    EXPECT_EQ(plat_video_mode(), 3);
    EXPECT_EQ(plat_cursor_shape(), 0x0607);
    // The environment is looked at when the screen starts, so each change of NO_COLOR needs a
    // reset and a new start to take effect.
    host_screen_reset_for_test();
    setenv("NO_COLOR", "1", 1);
    host_screen_start_headless();
    EXPECT_EQ(plat_video_mode(), 7);
    EXPECT_EQ(plat_cursor_shape(), 0x0B0C);
    host_screen_reset_for_test();
    setenv("NO_COLOR", "", 1);   // empty counts as unset
    host_screen_start_headless();
    EXPECT_EQ(plat_video_mode(), 3);
    unsetenv("NO_COLOR");
}

TEST_F(Screen, ScrollUpMovesOnlyTheRectangle) {
    // Rows hold their row letter, so a moved row shows where it came from.
    auto fill = [] {
        for (int r = 0; r < kScreenRows; ++r)
            for (int c = 0; c < kScreenCols; ++c) plat_video[r * kScreenCols + c] = {uint8_t('A' + r), 0x07};
    };
    // The corners are inclusive. With 1 line in rows 1-3, columns 2-4, row 1 takes the C of row 2,
    // row 2 the D of row 3, and row 3 becomes blank; columns 0, 1 and 5 keep their letters. A
    // count of 0 or one above the height blanks the whole rectangle.
    struct Case { int lines, top, left, bottom, right; std::vector<std::string> rows; const char* what; };
    // Expected rows 0-4, columns 0-5 after scrolling.
    const Case cases[] = {
        {1, 1, 2, 3, 4, {"AAAAAA", "BBCCCB", "CCDDDC", "DD   D", "EEEEEE"}, "one line in a window"},
        {2, 1, 2, 3, 4, {"AAAAAA", "BBDDDB", "CC   C", "DD   D", "EEEEEE"}, "two lines"},
        {0, 1, 2, 3, 4, {"AAAAAA", "BB   B", "CC   C", "DD   D", "EEEEEE"}, "0 clears"},
        {9, 1, 2, 3, 4, {"AAAAAA", "BB   B", "CC   C", "DD   D", "EEEEEE"}, "more than the height clears"},
        {1, 0, 0, 4, 5, {"BBBBBB", "CCCCCC", "DDDDDD", "EEEEEE", "      "}, "from the top row"},
    };
    for (const Case& c : cases) {
        fill();
        plat_scroll_up(c.lines, c.top, c.left, c.bottom, c.right, 0x1E);
        for (int r = 0; r < 5; ++r) EXPECT_EQ(row_text(r).substr(0, 6), c.rows[r]) << c.what << ", row " << r;
        // Row 5 lies just below the lowest rectangle of the table, so its letters have to survive
        // each case.
        EXPECT_EQ(row_text(5).substr(0, 6), "FFFFFF") << c.what;
        // The bottom row is blanked in each of the cases, so its left cell must carry the
        // attribute passed in.
        EXPECT_EQ(attr_at(c.bottom, c.left), 0x1E) << c.what << ": blank attribute";
        // The last case covers row 0, but just up to column 5, so column 79 is outside there too.
        EXPECT_EQ(attr_at(0, 79), 0x07) << c.what << ": outside the rectangle";
    }
}

TEST_F(Screen, WriteCharNPaintsAtTheCursorAndStopsAtTheEnd) {
    // Two cells are left on row 3 from column 78, so the third character goes to row 4, column 0.
    plat_set_cursor_pos(3, 78);
    plat_write_char_n('*', 0x4F, 3);   // wraps onto the next row as video memory does
    EXPECT_EQ(row_text(3).substr(78), "**");
    EXPECT_EQ(row_text(4)[0], '*');
    EXPECT_EQ(attr_at(4, 0), 0x4F);
    EXPECT_EQ(row_text(4)[1], ' ');
    int r, c;
    // Painting leaves the cursor where it was, unlike the console, which moves it on.
    plat_cursor_pos(&r, &c);
    EXPECT_EQ(r, 3);
    EXPECT_EQ(c, 78);
    plat_set_cursor_pos(24, 79);
    // From the last cell there is room for one character, and the other 499 are dropped. The cell
    // before it stays blank.
    plat_write_char_n('#', 0x07, 500);   // must not run past the screen
    EXPECT_EQ(row_text(24)[79], '#');
    EXPECT_EQ(row_text(24)[78], ' ');
}

TEST_F(Screen, CursorPositionStaysOnTheScreen) {
    int r, c;
    // Row and column are each held to the nearest edge, so a position that is out of range still
    // leaves a usable cursor.
    plat_set_cursor_pos(40, 200);
    plat_cursor_pos(&r, &c);
    EXPECT_EQ(r, 24);
    EXPECT_EQ(c, 79);
    plat_set_cursor_pos(-1, -5);
    plat_cursor_pos(&r, &c);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(c, 0);
}

// ---- the DOS console ----------------------------------------------------------------

TEST_F(Screen, ConsoleIsATeletypeThatKeepsThePaintedAttribute) {
    // Six cells are painted with 0x0E and six characters written: the five letters and code 0x01,
    // which shows as a glyph and takes a cell. They keep the painted attribute, while column 6,
    // not painted, still has 0x07.
    plat_set_cursor_pos(5, 0);
    plat_write_char_n(' ', 0x0E, 6);
    console("FATAL\x01");
    EXPECT_EQ(row_text(5).substr(0, 7), "FATAL\x01 ");
    EXPECT_EQ(attr_at(5, 0), 0x0E);
    EXPECT_EQ(attr_at(5, 5), 0x0E);
    EXPECT_EQ(attr_at(5, 6), 0x07);

    // The cursor stands at column 6: 'a' goes there, 'b' to 7, BS returns to 7 and 'X' replaces
    // the 'b'. On row 6 "line" ends at column 4, TAB goes on to 8, and 'T' there leaves the cursor
    // at 9.
    console("ab\bX\r\nline\tT");   // BS moves back without erasing; TAB to the next multiple of 8
    EXPECT_EQ(row_text(5).substr(6, 3), "aX ");
    EXPECT_EQ(row_text(6).substr(0, 9), "line    T");
    int r, c;
    plat_cursor_pos(&r, &c);
    EXPECT_EQ(r, 6);
    EXPECT_EQ(c, 9);
}

TEST_F(Screen, ConsoleWrapsAndScrollsTheWholeScreenAtTheBottom) {
    plat_video[0] = {'S', 0x70};   // the status row scrolls too: the console knows no status line
    plat_video[kScreenCols] = {'1', 0x07};
    plat_set_cursor_pos(24, 78);
    // 'x' and 'y' fill columns 78 and 79 of the last row. To place 'z' the screen scrolls by one,
    // so "xy" is now on row 23, the '1' of row 1 on row 0, and 'z' at the start of row 24.
    console("xyz");
    EXPECT_EQ(row_text(0)[0], '1');
    EXPECT_EQ(row_text(23).substr(78), "xy");
    EXPECT_EQ(row_text(24)[0], 'z');
    int r, c;
    plat_cursor_pos(&r, &c);
    EXPECT_EQ(r, 24);
    EXPECT_EQ(c, 1);
    // LF moves down and leaves the column alone. On the last row that is a scroll with the cursor
    // still at column 1; going to column 0 takes a CR.
    console("\n");
    EXPECT_EQ(row_text(23)[0], 'z');
    plat_cursor_pos(&r, &c);
    EXPECT_EQ(r, 24);
    EXPECT_EQ(c, 1);
}

TEST(Console, BeforeTheScreenStartsItWritesUtf8ToStdout) {
    host_screen_reset_for_test();
    std::string out = capture_stdout([] {
        plat_write_char_n(' ', 0x0E, 3);   // console_print's paint must not start the screen
        // 0x07 goes out as the BEL it is, while 0x01 and 0xC9 are turned into the UTF-8 of their
        // glyphs. The length leaves out the NUL that ends the literal.
        const char text[] = "Reading C:\\P\x07\x01\xC9\r\n";
        plat_console_write(text, sizeof text - 1);
    });
    EXPECT_FALSE(host_screen_active());
    EXPECT_EQ(out, "Reading C:\\P\x07\u263A\u2554\r\n");   // not a terminal: no colour
    host_screen_reset_for_test();
}

// ---- what stays in the terminal at exit ---------------------------------------------------

TEST_F(Screen, ExitTextShowsTheFarewellAndEndsOnTheCursorRow) {
    plat_scroll_up(0, 0, 0, 24, 79, 0x07);
    auto put = [](int row, int col, const char* s, uint8_t attr) {
        for (int i = 0; s[i]; ++i) plat_video[row * kScreenCols + col + i] = {uint8_t(s[i]), attr};
    };
    put(10, 24, "Thank you for using ", 0x07);
    put(10, 44, "Palvero", 0x0F);
    put(10, 51, ".", 0x07);
    // The cursor's row sets how far the text reaches: rows 0-22 are written, empty ones as bare
    // newlines.
    plat_set_cursor_pos(23, 0);

    std::string plain = screen_text(TextStyle::plain);
    std::string expect;
    // The 24 blanks before the text are kept, since they place it on its row; the blanks after it
    // are dropped.
    for (int r = 0; r < 23; ++r) expect += r == 10 ? std::string(24, ' ') + "Thank you for using Palvero.\n" : "\n";
    EXPECT_EQ(plain, expect);   // 23 lines: the shell's prompt comes on row 23, where the cursor was

    // The normal attribute 0x07 needs no sequence, so "Thank you for using " comes without one.
    // 0x0F opens with a reset and bold, and is closed before the full stop, which is normal again.
    std::string colour = screen_text(TextStyle::colour16);
    EXPECT_NE(colour.find("Thank you for using \033[0;1mPalvero\033[0m.\n"), std::string::npos) << colour;
}

TEST_F(Screen, ExitTextColoursAndTrimming) {
    // The low four bits of an attribute are the text colour, the next three the background and the
    // top bit blink. 0x1E is bright yellow on blue: 93;44 with 16 colours, 1;33;44 with 8, where
    // bold stands for brightness. 0x8C is bright red with the blink bit, 91;5. In mono, 0x00 shows
    // nothing, so its characters are left out altogether.
    struct Case { TextStyle style; uint8_t attr; std::string line; const char* what; };
    const Case cases[] = {
        {TextStyle::colour16, 0x1E, "\033[0;93;44mab\033[0m", "bright yellow on blue"},
        {TextStyle::colour8, 0x1E, "\033[0;1;33;44mab\033[0m", "8 colours: bold for intensity"},
        {TextStyle::colour16, 0x8C, "\033[0;91;5mab\033[0m", "blink"},
        {TextStyle::mono, 0x70, "\033[0;7mab\033[0m", "mono reverse"},
        {TextStyle::mono, 0x01, "\033[0;4mab\033[0m", "mono underline"},
        {TextStyle::mono, 0x00, "", "mono invisible"},
        {TextStyle::plain, 0x1E, "ab", "plain"},
    };
    for (const Case& c : cases) {
        plat_scroll_up(0, 0, 0, 24, 79, 0x07);
        plat_video[0] = {'a', c.attr};
        plat_video[1] = {'b', c.attr};
        // With the cursor on row 1 the text is row 0 and its newline.
        plat_set_cursor_pos(1, 0);
        EXPECT_EQ(screen_text(c.style), c.line + "\n") << c.what;
    }
    // A coloured blank row counts as shown in colour, not in plain text.
    plat_scroll_up(0, 0, 0, 24, 79, 0x07);
    // Row 2 is blank, but black on cyan, and below the cursor. In colour it still has to appear: a
    // newline each for rows 0 and 1, then its 80 blanks. As plain text there is nothing to see and
    // the result is empty.
    plat_scroll_up(0, 2, 0, 2, 79, 0x30);
    plat_set_cursor_pos(0, 0);
    EXPECT_EQ(screen_text(TextStyle::plain), "");
    EXPECT_EQ(screen_text(TextStyle::colour16), "\n\n\033[0;30;46m" + std::string(80, ' ') + "\033[0m\n");
}

// ---- the renderer in a pty -------------------------------------------------------------

namespace {

// What a terminal of the pty's size shows for the renderer's output: the
// characters only, from cursor addressing, erases and text (SGR and modes skipped).
struct PtyPicture {
    // The cursor counts from 0 and may run past the edges; `feed` checks it before it stores a
    // character.
    int rows = 0, cols = 0, row = 0, col = 0;
    std::vector<std::string> text;

    // Blanks the picture at its new size, so text from before the change cannot pass for output of
    // the next frame. The cursor stays as it was.
    void resize(int r, int c) {
        rows = r;
        cols = c;
        text.assign(static_cast<size_t>(rows), std::string(static_cast<size_t>(cols), ' '));
    }
    // Cursor and text carry over from call to call, but a sequence cut off at the end of `out`
    // does not: a sequence has to be whole within one call. `drain` therefore gathers all waiting
    // output before it feeds it.
    void feed(const std::string& out) {
        for (size_t i = 0; i < out.size(); ++i) {
            const auto b = static_cast<unsigned char>(out[i]);
            if (b == 0x1B && i + 1 < out.size() && out[i + 1] == '[') {
                // The parameters run up to the first byte from 0x40 to 0x7E, which names the
                // command. H and 2J are acted on; the others are skipped whole, so that their
                // digits are not taken for text.
                size_t j = i + 2;
                while (j < out.size() && (out[j] < 0x40 || out[j] > 0x7E)) ++j;
                const std::string params = out.substr(i + 2, j - i - 2);
                const char final = j < out.size() ? out[j] : 0;
                if (final == 'H') {
                    // Positions count from 1 and default to 1: "5;10" becomes row 4, column 9, and
                    // an H without parameters goes to the top left.
                    int r = 1, c = 1;
                    std::sscanf(params.c_str(), "%d;%d", &r, &c);
                    row = r - 1;
                    col = c - 1;
                } else if (final == 'J' && params == "2") {
                    resize(rows, cols);
                }
                // The loop's own step then passes the final byte.
                i = j;
            } else if (b == 0x1B && i + 1 < out.size() && (out[i + 1] == '(' || out[i + 1] == ')')) {
                // A charset choice has three bytes, ESC, the bracket and a letter. Without this
                // branch the letter would show up as text.
                i += 2;
            } else if (b == 0x1B && i + 1 < out.size() && out[i + 1] == ']') {
                while (i < out.size() && out[i] != 0x07) ++i;
            } else if (b == 0x1B) {
                // Other escapes are taken as two bytes long.
                ++i;
            } else if (b == '\r') {
                col = 0;
            } else if (b == '\n') {
                ++row;
            } else if (b >= 0x20 && (b & 0xC0) != 0x80) {
                // A character counts once, by its first byte: later UTF-8 bytes (0x80-0xBF) are
                // skipped, so é, two bytes, becomes one '?' and moves one column. The column moves
                // on outside the picture too, so later text stays in its place.
                if (row >= 0 && row < rows && col >= 0 && col < cols)
                    text[static_cast<size_t>(row)][static_cast<size_t>(col)] = b < 0x80 ? static_cast<char>(b) : '?';
                ++col;
            }
        }
    }
    std::string line(int r) const {
        std::string s = text[static_cast<size_t>(r)];
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    std::string all() const {
        std::string s;
        for (int r = 0; r < rows; ++r) s += line(r) + "\n";
        return s;
    }
};

// The screen started on a pty's slave as the user's terminal, the master read
// into a picture. The process's stdin and stdout are the slave meanwhile.
class PtyScreen {
public:
    PtyScreen(int rows, int cols) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        // The size is given as the pty is opened, so the renderer finds it when it starts.
        ok_ = openpty(&master_, &slave_, nullptr, nullptr, &ws) == 0;
        // Nothing has been redirected yet, and the destructor does nothing either; the test must
        // ask `ok()` before it goes on.
        if (!ok_) return;
        picture.resize(rows, cols);
        // Text waiting in stdio belongs to the test's log and has to leave before descriptor 1
        // becomes the pty.
        std::fflush(stdout);
        saved_in_ = dup(0);
        saved_out_ = dup(1);
        dup2(slave_, 0);
        dup2(slave_, 1);
        // A fixed terminal type, so that the output does not depend on the terminal the tests are
        // run from.
        setenv("TERM", "xterm-256color", 1);
        unsetenv("NO_COLOR");
        host_screen_reset_for_test();
        // The screen starts after descriptors 0 and 1 have become the slave, since it takes its
        // terminal from them.
        host_screen_start();
        drain();
    }
    ~PtyScreen() {
        if (!ok_) return;
        // The screen ends while 0 and 1 are still the slave, so that what it writes on leaving
        // goes to the pty and not to the test's log. The flush has to come before the descriptors
        // are restored for the same reason, and the last drain before the master is closed.
        host_screen_end();
        std::fflush(stdout);
        dup2(saved_out_, 1);
        dup2(saved_in_, 0);
        close(saved_out_);
        close(saved_in_);
        drain();
        close(master_);
        close(slave_);
        host_screen_reset_for_test();
    }
    bool ok() const { return ok_; }
    // The terminal changes size, as a window manager or tmux would.
    void resize(int rows, int cols) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        ioctl(master_, TIOCSWINSZ, &ws);
        picture.resize(rows, cols);
        // The pty is not the controlling terminal of this process, so the change of size brings no
        // signal by itself.
        std::raise(SIGWINCH);
    }
    // A frame now, and what it did to the picture.
    void frame() {
        // The cells are written directly by the tests, so the screen is marked as changed before
        // the flush; the drain then brings the picture up to date.
        plat_screen_changed();
        host_screen_flush(true);
        drain();
    }
    PtyPicture picture;

private:
    // Output has no end mark: 50 ms without more of it counts as the end. Each call therefore
    // takes at least about that long.
    void drain() {
        std::string out;
        char buf[65536];
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, 50) == 1 && (p.revents & POLLIN)) {
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        picture.feed(out);
    }
    bool ok_ = false;
    int master_ = -1, slave_ = -1, saved_in_ = -1, saved_out_ = -1;
};

// Writes from column 0 and leaves the rest of the row alone, so a shorter text would leave the
// tail of a longer one behind it.
void put_text(int row, const char* text) {
    for (int c = 0; text[c]; ++c) plat_video[row * kScreenCols + c] = {static_cast<uint8_t>(text[c]), 0x07};
}

}  // namespace

// A terminal of 24 rows is one short of the screen's 25. Its rows show screen rows 1-24, and the
// status line, screen row 0, covers the first of them for a while when it is new or has changed.
TEST(Renderer, TwentyFourRowsShowTheWholeTerminalAreaAndTheStatusLineForAWhileWhenItChanges) {
    std::vector<std::string> lines;   // the picture's rows 0, 1 and the last, at each step
    std::string notice;
    {
        // The pty lives in this block, and the pictures are compared after it: by then stdout is
        // the test's own again, so that failure messages reach the log and not the pty.
        PtyScreen pty(24, 80);
        ASSERT_TRUE(pty.ok());
        plat_scroll_up(0, 0, 0, 24, 79, 0x07);
        put_text(0, "STATUS one");
        put_text(1, "terminal row 1");
        put_text(2, "terminal row 2");
        put_text(24, "terminal row 24");
        auto look = [&] {
            pty.frame();
            const PtyPicture& p = pty.picture;
            // The last row is the terminal's, not the screen's: with 30 rows it lies below the 25
            // that are drawn and is empty.
            lines.push_back(p.line(0) + "|" + p.line(1) + "|" + p.line(p.rows - 1));
        };
        look();                              // the status line is new: over row 1
        // Longer than the status line stays, so the next frame has to give the row back to the
        // terminal area.
        usleep(3200000);                     // its time is up
        look();
        put_text(0, "STATUS two");           // it changed: shown again
        look();
        pty.resize(30, 80);                  // more than 25 rows: the 25 as they are
        look();
        // One row too few: the screen gives way to a notice that names the size found, columns
        // first.
        pty.resize(23, 80);
        pty.frame();
        notice = pty.picture.all();
        // Enough rows but one column too few. This picture is added to the one before, so both
        // notices can be looked for in the same string.
        pty.resize(24, 79);
        pty.frame();
        notice += pty.picture.all();
    }
    // The steps are read by index below, so a wrong count has to stop the test here.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "STATUS one|terminal row 2|terminal row 24");
    EXPECT_EQ(lines[1], "terminal row 1|terminal row 2|terminal row 24");
    EXPECT_EQ(lines[2], "STATUS two|terminal row 2|terminal row 24");
    EXPECT_EQ(lines[3], "STATUS two|terminal row 1|");
    EXPECT_NE(notice.find("Palvero needs a terminal of at least 80 x 24; this one is 80 x 23."), std::string::npos)
        << notice;
    EXPECT_NE(notice.find("this one is 79 x 24."), std::string::npos) << notice;
    EXPECT_NE(notice.find("Alt-X, Ctrl-C or Esc ends Palvero."), std::string::npos) << notice;
}
