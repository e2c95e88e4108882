// The field editor, pick lists, the message box and the colour grid, driven
// by scripted keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/config.h"
#include "core/program.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "serial/timer.h"
#include "sim/fixture.h"
#include "sim/sim.h"

namespace {

using namespace simtest;

// Each test starts with a session running and this window open, and positions passed to the editor
// or the list count from the window's interior. TearDown closes the window whatever the test did,
// so a test that closes it to see the bare screen has to open it again before it ends.
class EditorTest : public ::testing::Test {
protected:
    // Field window: interior from screen row 5, column 10.
    static inline uint8_t save[window_save_size(40, 5)];
    // The first four values are column, row, width and height of the interior. The save buffer is
    // sized from the same 40 and 5, so a change to one has to be made in both places.
    Window window{10, 5, 40, 5, nullptr, save, {0, 0}, 0, 0};

    void SetUp() override
    {
        start_session();
        // This is a global that one test sets to 1, so it is cleared here or later tests would see
        // capitals.
        upper_case_input = 0;
        window_open(&window);
    }
    void TearDown() override
    {
        window_close();
        end_session();
    }
};

// ---- edit_line ----------------------------------------------------------------

struct EditCase {
    const char* name;
    const char* initial;
    // Counts the characters the field can hold, not the terminator, so the buffer behind it needs
    // at least width + 1 bytes.
    uint8_t width;
    std::vector<uint16_t> keys;   // Enter or Esc last
    // The length of the final text after Enter, or -1 after Esc.
    int16_t result;
    const char* text;
};

// Runs each row on a fresh buffer and checks the return value, the text, the terminator and that
// the key queue is empty.
TEST_F(EditorTest, EditLineKeys)
{
    const uint16_t A = ch('A'), B = ch('B'), X = ch('X'), Y = ch('Y'), Z = ch('Z');
    // In the first row End on a full field lands on the last cell, not after it: Z replaces E, the
    // position cannot advance, and Y then replaces Z, giving ABCDY. In the last row 0x4B34 carries
    // the scan code of Left in its high byte and the character '4' in its low byte. The low byte
    // has to win, so the digits are appended and the text becomes AB46.
    const EditCase cases[] = {
        {"full text: End reaches the last cell, overwrite stays there", "ABCDE", 5, {kEnd, Z, Y, kEnter}, 5, "ABCDY"},
        {"full text: insert at the start drops the last character", "ABCDE", 5, {kIns, Z, kEnter}, 5, "ZABCD"},
        {"insert in the middle of a shorter text", "AC", 5, {kRight, kIns, B, kEnter}, 3, "ABC"},
        {"Ins twice is overwrite again", "ABC", 5, {kIns, kIns, X, kEnter}, 3, "XBC"},
        {"typing past the end extends the text", "AB", 5, {kEnd, X, Y, kEnter}, 4, "ABXY"},
        {"typing into an empty field stops at its last cell", "", 3, {A, B, X, Y, kEnter}, 3, "ABY"},
        {"Right never passes the terminator", "AB", 5, {kRight, kRight, kRight, kRight, X, kEnter}, 3, "ABX"},
        {"Right stops on the last cell of a full field", "ABCDE", 5, {kRight, kRight, kRight, kRight, kRight, kRight, Z, kEnter}, 5, "ABCDZ"},
        {"Backspace at the first character does nothing", "AB", 5, {kBackspace, kEnter}, 2, "AB"},
        {"Backspace deletes left and closes the gap", "ABC", 5, {kRight, kRight, kBackspace, kEnter}, 2, "AC"},
        {"Left at the first character does nothing", "AB", 5, {kLeft, X, kEnter}, 2, "XB"},
        {"Left then overwrite", "ABC", 5, {kEnd, kLeft, X, kEnter}, 3, "ABX"},
        {"Del on the terminator does nothing", "AB", 5, {kEnd, kDel, kEnter}, 2, "AB"},
        {"Del removes the character at the position", "ABC", 5, {kRight, kDel, kEnter}, 2, "AC"},
        {"Home goes back to the first character", "ABC", 5, {kEnd, kHome, X, kEnter}, 3, "XBC"},
        {"Ctrl-Home then Enter gives an empty text", "ABCDE", 5, {kCtrlHome, kEnter}, 0, ""},
        {"Ctrl-Home then typing starts afresh", "ABC", 5, {kEnd, kCtrlHome, Z, kEnter}, 1, "Z"},
        {"Esc returns -1 and keeps the edits", "AB", 5, {X, kEnd, Y, kEsc}, -1, "XBY"},
        {"lower case stays lower without the flag", "", 5, {ch('a'), ch('z'), kEnter}, 2, "az"},
        {"bytes 0x7F and above are printable", "", 5, {0x007F, 0x0082, 0x00FF, kEnter}, 3, "\x7F\x82\xFF"},
        {"keys without a meaning here are ignored", "AB", 5, {kTab, kF1, kUp, kDown, 0x0F00, X, kEnter}, 2, "XB"},
        // With Num Lock on, the keypad sends digits with the arrow keys' scan codes.
        {"a keypad digit is a character, not an arrow", "AB", 5, {kEnd, 0x4B34, 0x4D36, kEnter}, 4, "AB46"},
    };
    for (const EditCase& t : cases) {
        SCOPED_TRACE(t.name);
        // Zero-filled so that the later look at buffer[width] means something for short texts too:
        // a non-zero byte there can only come from edit_line writing beyond the field.
        char buffer[81] = {};
        std::strcpy(buffer, t.initial);
        queue(t.keys);
        EXPECT_EQ(edit_line(1, 2, buffer, t.width), t.result);
        EXPECT_STREQ(buffer, t.text);
        EXPECT_EQ(buffer[t.width], 0) << "the last byte stays the terminator";
        // A key left in the queue would be read by the next case and make that one fail instead.
        EXPECT_FALSE(sim_keys_pending()) << "every key was read";
    }
}

TEST_F(EditorTest, UpperCaseInputCapitalisesLettersOnly)
{
    upper_case_input = 1;
    char buffer[11] = "";
    // Eight characters go into a field of ten, so the width plays no part in the result. The
    // colon, backslash, digit and full stop have to come through unchanged, and a capital Q stays
    // as it is.
    queue({ch('c'), ch(':'), ch('\\'), ch('a'), ch('9'), ch('.'), ch('z'), ch('Q'), kEnter});
    EXPECT_EQ(edit_line(0, 0, buffer, 10), 8);
    EXPECT_STREQ(buffer, "C:\\A9.ZQ");
}

TEST_F(EditorTest, RedrawBlanksTheCellADeletionVacated)
{
    // The field at interior (1, 2) is screen row 6, column 12.
    fill_at(1, 2, '#', 6);
    // Set after the '#' fill, so the attribute check below tells the cells edit_line drew from
    // those it left alone.
    terminal.current_attr = 0x1F;
    char buffer[6] = "ABC";
    queue({kEnd, kBackspace, kEnter});
    EXPECT_EQ(edit_line(1, 2, buffer, 5), 2);
    // "ABC" plus a blank first, then "AB" plus a blank; the field's last cell
    // and the cell after it were never drawn.
    EXPECT_EQ(sim_row(6).substr(12, 6), "AB  ##");
    // Columns 12 to 15 are the three letters and the blank after them, which is the widest extent
    // drawn. Column 16 is the fifth and last cell of the field and still holds its '#'.
    for (int c = 12; c < 16; ++c) EXPECT_EQ(sim_attr(6, c), 0x1F) << c;
}

// The text fills all five cells, so each of them held a letter that has to be wiped. Column 14 on
// screen is the field's last cell, since the field starts at column 10.
TEST_F(EditorTest, CtrlHomeBlanksTheWholeField)
{
    char buffer[6] = "ABCDE";
    terminal.current_attr = 0x2E;
    queue({kCtrlHome, kEnter});
    edit_line(0, 0, buffer, 5);
    EXPECT_EQ(sim_row(5).substr(10, 5), "     ");
    EXPECT_EQ(sim_attr(5, 14), 0x2E);
}

// edit_line does not return until Enter, so the cursor has to be sampled from a callback that runs
// while it waits for keys.
TEST_F(EditorTest, CursorFollowsThePositionAndShowsTheMode)
{
    struct Seen { int row, col; uint16_t shape; uint8_t visible; };
    std::vector<Seen> seen;
    auto look = [&] {
        Seen s;
        sim_cursor(&s.row, &s.col);
        s.shape = sim_cursor_shape();
        s.visible = terminal.cursor_visible;
        seen.push_back(s);
    };
    // One key every 10 ticks; the screen is looked at between them.
    const std::vector<uint16_t> keys = {kEnd, kIns, kHome, ch('Q'), kEnter};
    // The five keys fall due at ticks 10, 20, 30, 40 and 50.
    for (size_t i = 0; i < keys.size(); ++i) sim_key_at(10 * (i + 1), keys[i]);
    // Looks are due at ticks 5, 15, 25, 35 and 45, halfway between keys, so each one sees the
    // settled effect of the key before it.
    uint32_t next = 5;
    // The peer callback serves only as a hook into the passing of time, and its empty string sends
    // nothing back. Testing with >= lets a look happen late if no call lands on the exact tick,
    // and the upper bound of 50 stops it after five looks.
    sim_peer([&](const std::string&) {
        if (sim_now() >= next && next < 10 * keys.size()) {
            look();
            next += 10;
        }
        return std::string();
    });
    // A monochrome adapter's cursor lines, so the block's end line is not
    // the colour adapter's 7.
    video.cursor_shape = 0x0B0C;
    char buffer[9] = "ABC";
    EXPECT_EQ(edit_line(2, 4, buffer, 8), 4);
    look();
    // The callback holds references to locals of this test, so it has to be removed before they go
    // out of scope.
    sim_peer(nullptr);

    const uint16_t normal = 0x0B0C, block = 0x000C;
    // Field starts at screen row 7, column 14.
    const Seen expected[] = {
        {7, 14, normal, 1},   // start: overwrite, first cell
        {7, 17, normal, 1},   // End: after the last character
        {7, 17, block, 1},    // Ins: block cursor
        {7, 14, block, 1},    // Home
        {7, 15, block, 1},    // typed Q (inserted)
    };
    // Five looks during the edit and one after it. This is an ASSERT because the indexing below
    // would run out of range with fewer.
    ASSERT_EQ(seen.size(), 6u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].row, expected[i].row);
        EXPECT_EQ(seen[i].col, expected[i].col);
        EXPECT_EQ(seen[i].shape, expected[i].shape);
        EXPECT_EQ(seen[i].visible, expected[i].visible);
    }
    EXPECT_STREQ(buffer, "QABC");
    EXPECT_EQ(seen[5].visible, 0) << "finishing hides the cursor";
    // Bit 5 of the start line byte is the one that switches the hardware cursor off.
    EXPECT_TRUE(seen[5].shape & 0x2000);
    // A text cell takes two bytes, character and attribute, in rows of 80. Row 1, column 2 would
    // give (80 + 2) * 2 = 164.
    EXPECT_EQ(terminal.cursor_offset, (terminal.cursor_row * 80 + terminal.cursor_col) * 2);
}

// ---- pick_list ------------------------------------------------------------------

const PickItem kItems[] = {{1, 0, "One"}, {6, 0, "Two"}, {1, 2, "Three"}};

struct PickCase {
    const char* name;
    uint8_t selected;
    std::vector<uint16_t> keys;
    uint8_t result, selected_after;
    // The key that ended the list. It is needed because the index cannot tell Enter from Esc: the
    // first and the last row both return 1.
    uint16_t last;
};

TEST_F(EditorTest, PickListMovesWrapsAndEnds)
{
    // In the fourth row the bar goes 0, 1, 2 and back to 1. In the last it goes from 1 to 2 and
    // wraps to 0, yet Esc gives back 1, so moving must not touch selected before Enter. T begins
    // two of the labels and still moves nothing.
    const PickCase cases[] = {
        {"Enter takes the preselected item", 1, {kEnter}, 1, 1, kEnter},
        {"Up from the first wraps to the last", 0, {kUp, kEnter}, 2, 2, kEnter},
        {"Down from the last wraps to the first", 2, {kDown, kEnter}, 0, 0, kEnter},
        {"Left and Right move like Up and Down", 0, {kRight, kRight, kLeft, kEnter}, 1, 1, kEnter},
        {"letters are no hot keys", 0, {ch('T'), ch('t'), kEnter}, 0, 0, kEnter},
        {"Esc after moving returns selected unchanged", 1, {kDown, kDown, kEsc}, 1, 1, kEsc},
    };
    for (const PickCase& t : cases) {
        SCOPED_TRACE(t.name);
        // Built anew for each case, because pick_list writes the choice back into selected.
        PickList list{t.selected, 3, kItems};
        queue(t.keys);
        EXPECT_EQ(pick_list(&list), t.result);
        EXPECT_EQ(list.selected, t.selected_after);
        EXPECT_EQ(last_key, t.last);
    }
}

TEST_F(EditorTest, PickListLeavesTheChoiceHighlighted)
{
    PickList list{0, 3, kItems};
    queue({kDown, kDown, kEnter});
    EXPECT_EQ(pick_list(&list), 2);
    // Interior top-left is screen row 5, column 10.
    EXPECT_EQ(sim_row(5).substr(11, 8), "One  Two");
    EXPECT_EQ(sim_row(7).substr(11, 5), "Three");
    // Read from the active colours, not written as numbers, so the test holds whatever colour set
    // is loaded.
    const uint8_t normal = video.active_colours[kMenuNormal], bar = video.active_colours[kMenuSelectBar];
    for (int c = 11; c < 14; ++c) EXPECT_EQ(sim_attr(5, c), normal);
    for (int c = 16; c < 19; ++c) EXPECT_EQ(sim_attr(5, c), normal);
    for (int c = 11; c < 16; ++c) EXPECT_EQ(sim_attr(7, c), bar);
    EXPECT_EQ(sim_attr(7, 16), normal) << "the bar covers exactly the label";
}

// ---- message_box ----------------------------------------------------------------

TEST_F(EditorTest, MessageBoxLastsItsTicksAndReadsNoKey)
{
    window_close();   // shown over the terminal here
    const std::string text = "Capture File Closed";   // 19 characters
    std::vector<std::string> shown;
    const uint32_t start = sim_now();
    // message_box blocks until its time is up, so the box can only be seen from a callback that
    // fires while it is waiting. One tick in is early enough for all 27.
    at_tick(start + 1, [&] {
        for (int r = 10; r <= 12; ++r) shown.push_back(sim_row(r));
    });
    // Taken before the box is drawn, for the row by row comparison that proves the text underneath
    // is put back.
    std::vector<std::string> before;
    for (int r = 0; r < 25; ++r) before.push_back(sim_row(r));
    // Queued before the call, so a box that ended on a key would fail the tick count and one that
    // swallowed it would fail the read_key check.
    sim_key(ch('k'));

    message_box(text.c_str(), 27);

    EXPECT_EQ(sim_now() - start, 27u);
    ASSERT_EQ(shown.size(), 3u);
    // Interior width 21 at column 29, row 11: frame from column 28 to 50.
    EXPECT_EQ(shown[0].substr(28, 23), "\xC9" + std::string(21, '\xCD') + "\xBB");
    EXPECT_EQ(shown[1].substr(28, 23), "\xBA " + text + " \xBA");
    EXPECT_EQ(shown[2].substr(28, 23), "\xC8" + std::string(21, '\xCD') + "\xBC");
    for (int r = 0; r < 25; ++r) EXPECT_EQ(sim_row(r), before[r]) << "row " << r;
    EXPECT_EQ(read_key(0), ch('k')) << "the key stays for whoever reads next";
    window_open(&window);   // for TearDown
}

TEST_F(EditorTest, MessageBoxTicksAreExactForShortAndLongWaits)
{
    // 255 is the largest wait a uint8_t can hold.
    for (uint8_t ticks : {1, 18, 255}) {
        // Moves the clock on, so each wait is measured from a start other than the tick where the
        // previous one ended.
        sim_run_ticks(3);
        const uint32_t start = sim_now();
        message_box("x", ticks);
        EXPECT_EQ(sim_now() - start, ticks);
    }
}

TEST_F(EditorTest, MessageBoxIsCentredOnRow11)
{
    window_close();
    // col is the first interior column, so the frame begins one column to its left.
    struct Geometry { int length, col; };
    // Each expected column is 39 minus half the interior width, rounded down: 39 - 11 = 28 for
    // width 22, and 39 - 38 = 1 for width 77.
    const Geometry cases[] = {
        {1, 38},    // interior 3
        {20, 28},   // interior 22: an even width halves exactly
        {75, 1},    // the longest: the frame spans columns 0 to 78
    };
    for (const Geometry& t : cases) {
        SCOPED_TRACE(testing::Message() << t.length << " characters");
        const std::string text(t.length, 'm');
        // The interior has one blank on each side of the text.
        const int width = t.length + 2;
        std::vector<std::string> shown;
        at_tick(sim_now() + 1, [&] {
            for (int r = 10; r <= 12; ++r) shown.push_back(sim_row(r));
        });
        message_box(text.c_str(), 5);
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(shown[0].substr(t.col - 1, width + 2), "\xC9" + std::string(width, '\xCD') + "\xBB");
        EXPECT_EQ(shown[1].substr(t.col - 1, width + 2), "\xBA " + text + " \xBA");
        EXPECT_EQ(shown[2].substr(t.col - 1, width + 2), "\xC8" + std::string(width, '\xCD') + "\xBC");
    }
    window_open(&window);
}

// ---- colour_pick ----------------------------------------------------------------

class ColourPickTest : public ::testing::Test {
protected:
    // The colour options screen's grid window: interior from row 4, column 20.
    static inline uint8_t save[window_save_size(33, 17)];
    // The grid shares its frame lines between neighbours, so 16 foregrounds need 2 * 16 + 1 = 33
    // columns and 8 backgrounds need 2 * 8 + 1 = 17 rows.
    Window window{20, 4, 33, 17, nullptr, save, {0, 0}, 0, 0};

    void SetUp() override
    {
        sim_reset();
        start_screen();
        window_open(&window);
    }
    void TearDown() override { window_close(); }

    // Interior cell (r, c).
    static uint8_t grid_char(int r, int c) { return sim_char(4 + r, 20 + c); }
    static uint8_t grid_attr(int r, int c) { return sim_attr(4 + r, 20 + c); }

    // The 3 x 3 frame around grid cell (gr, gc): all eight cells present.
    static void expect_frame(int gr, int gc, bool present)
    {
        // Single-line box characters. The zero in the middle stands for the sample, which the loop
        // skips.
        const uint8_t glyphs[3][3] = {{0xDA, 0xC4, 0xBF}, {0xB3, 0, 0xB3}, {0xC0, 0xC4, 0xD9}};
        for (int dr = 0; dr < 3; ++dr)
            for (int dc = 0; dc < 3; ++dc) {
                if (dr == 1 && dc == 1) continue;
                // The frame's top left corner is at twice the grid position, which puts the sample
                // at (2 * gr + 1, 2 * gc + 1). Cell (1, 14) has its frame on rows 2 to 4 and
                // columns 28 to 30, around the sample at (3, 29).
                const int r = 2 * gr + dr, c = 2 * gc + dc;
                EXPECT_EQ(grid_char(r, c), present ? glyphs[dr][dc] : ' ') << r << "," << c;
                // The attribute is the same whether the frame is drawn or erased, because erasing
                // writes blanks in 0x0F.
                EXPECT_EQ(grid_attr(r, c), 0x0F) << r << "," << c;
            }
    }
};

TEST_F(ColourPickTest, GridAndStartingFrame)
{
    video.active_colours[kMenuHighlight] = 0x1E;
    // Runs while colour_pick waits for a key, since Esc does not arrive until tick 5. An ASSERT
    // that fails in here leaves only the callback, not the test.
    at_tick(1, [] {
        for (int a = 0; a < 0x80; ++a) {
            const int r = a / 16, c = a % 16;
            ASSERT_EQ(grid_char(2 * r + 1, 2 * c + 1), 0x04) << a;
            ASSERT_EQ(grid_attr(2 * r + 1, 2 * c + 1), a) << a;
        }
        expect_frame(1, 14, true);   // 0x1E: background 1, foreground 14
        EXPECT_EQ(grid_char(0, 0), ' ');
        EXPECT_EQ(grid_attr(0, 0), 0x0F);
    });
    sim_key_at(5, kEsc);
    colour_pick(kMenuHighlight);
    EXPECT_EQ(video.active_colours[kMenuHighlight], 0x1E);
    EXPECT_EQ(terminal.current_attr, 0x0F) << "the caller's close puts terminal.current_attr back, not colour_pick";
}

struct PickColourCase {
    const char* name;
    uint8_t start;
    std::vector<uint16_t> keys;
    uint8_t stored;
};

TEST_F(ColourPickTest, ArrowsWrapAndEnterStores)
{
    // The high digit is the row and the low digit the column, and each wraps without carrying into
    // the other. From 0x10, Left goes from column 0 to 15 in the same row, giving 0x1F. From 0x7A,
    // the first Down wraps to row 0 and the second reaches row 1, giving 0x1A. For 0x9E the top
    // bit is lost even though only Enter is pressed.
    const PickColourCase cases[] = {
        {"Left from column 0 wraps to 15", 0x10, {kLeft, kEnter}, 0x1F},
        {"Right from column 15 wraps to 0", 0x3F, {kRight, kEnter}, 0x30},
        {"Up from row 0 wraps to row 7", 0x05, {kUp, kEnter}, 0x75},
        {"Down from row 7 wraps to row 0", 0x7A, {kDown, kDown, kEnter}, 0x1A},
        {"blink is dropped: the grid has none", 0x9E, {kEnter}, 0x1E},
        {"other keys are ignored", 0x42, {ch('x'), kF1, kHome, kEnter}, 0x42},
        {"a keypad digit is no arrow", 0x42, {0x4838, 0x4B34, kEnter}, 0x42},
    };
    for (const PickColourCase& t : cases) {
        SCOPED_TRACE(t.name);
        video.active_colours[kMenuNormal] = t.start;
        // Both copies get the starting value, so a stored value that differs from it shows that
        // colour_pick wrote to the set as well as to the active colours.
        colour_set.colour[kMenuNormal] = t.start;
        queue(t.keys);
        colour_pick(kMenuNormal);
        EXPECT_EQ(video.active_colours[kMenuNormal], t.stored);
        EXPECT_EQ(colour_set.colour[kMenuNormal], t.stored);
    }
}

TEST_F(ColourPickTest, MovingErasesTheOldFrame)
{
    video.active_colours[kMenuNormal] = 0x00;
    // The frame passes over (0, 0), (0, 1) and (0, 2) before it ends at (1, 2), which is colour
    // 0x12.
    queue({kRight, kRight, kDown, kEnter});
    colour_pick(kMenuNormal);
    EXPECT_EQ(video.active_colours[kMenuNormal], 0x12);
    expect_frame(1, 2, true);
    // The cells of the earlier frames that the new one does not cover are blank.
    for (int c = 0; c <= 3; ++c) EXPECT_EQ(grid_char(0, c), ' ') << c;
    EXPECT_EQ(grid_char(1, 0), ' ');
    EXPECT_EQ(grid_char(1, 1), 0x04) << "the sample itself is never overwritten";
}

TEST_F(ColourPickTest, EscStoresNothingAndMonoSetIsUsedOnMono)
{
    // A whole copy, so the comparisons below also catch a write to some other entry of the set.
    const ColourSet colour_before = colour_set;
    video.active_colours[kMenuNormal] = 0x07;
    queue({kDown, kRight, kEsc});
    colour_pick(kMenuNormal);
    EXPECT_EQ(video.active_colours[kMenuNormal], 0x07);
    EXPECT_EQ(std::memcmp(&colour_set, &colour_before, sizeof colour_set), 0);

    // From here the choice has to go to mono_set. The active colour is still 0x07 after the Esc,
    // so one Down gives 0x17, and colour_set has to stay as it was.
    video.colour_adapter = 0;
    queue({kDown, kEnter});
    colour_pick(kMenuNormal);
    EXPECT_EQ(video.active_colours[kMenuNormal], 0x17);
    EXPECT_EQ(mono_set.colour[kMenuNormal], 0x17);
    EXPECT_EQ(std::memcmp(&colour_set, &colour_before, sizeof colour_set), 0);
}

}  // namespace
