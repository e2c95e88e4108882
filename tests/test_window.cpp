// Windows: what they cover comes back exactly, frames and titles sit where they
// should, and text placement counts from the right corner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/config.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "sim/fixture.h"
#include "sim/sim.h"

namespace {

using namespace simtest;

// Snapshots of the simulated machine, taken before an operation and again after it, show whether
// the window code puts back what it covered. A snapshot joins what the simulator shows
// (characters, attributes, cursor place and shape) with the terminal's own cursor flag and current
// attribute, so restoring one side and forgetting the other fails. The fixture builds a patterned
// screen for each test, which then draws through the window calls and reads cells back through the
// simulator. The save buffers belong to the tests, and current_window is shared state, so a test
// that opens windows closes them in reverse order.
struct ScreenState {
    std::vector<std::string> rows;
    std::vector<uint8_t> attrs;
    int cursor_row, cursor_col;
    uint16_t shape;
    uint8_t visible, attr;
};

ScreenState screen_state()
{
    ScreenState s;
    s.rows = all_rows();
    s.attrs = all_attrs();
    sim_cursor(&s.cursor_row, &s.cursor_col);
    s.shape = sim_cursor_shape();
    s.visible = terminal.cursor_visible;
    s.attr = terminal.current_attr;
    return s;
}

// Every differing row of text is reported, but only the first differing attribute, because one
// misplaced restore could otherwise give up to 2000 failures. Cell 165, for example, is reported
// as row 2 column 5.
void expect_same(const ScreenState& a, const ScreenState& b)
{
    for (int r = 0; r < 25; ++r) EXPECT_EQ(a.rows[r], b.rows[r]) << "row " << r;
    for (int i = 0; i < 25 * 80; ++i)
        if (a.attrs[i] != b.attrs[i]) {
            ADD_FAILURE() << "attribute at row " << i / 80 << " column " << i % 80;
            break;
        }
    EXPECT_EQ(a.cursor_row, b.cursor_row);
    EXPECT_EQ(a.cursor_col, b.cursor_col);
    EXPECT_EQ(a.shape, b.shape);
    EXPECT_EQ(a.visible, b.visible);
    EXPECT_EQ(a.attr, b.attr);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pattern, attribute and cursor are set last, so they are the state a test begins
        // with. Characters run from '!' to 'z' and never include a space, so a blank inside a
        // window was drawn there. A cell one row down is 80 further on, which changes both its
        // character and its attribute.
        sim_reset();
        start_screen();
        // Every cell different from its neighbours, so a misplaced restore shows.
        for (int i = 0; i < 25 * 80; ++i)
            plat_video[i] = {static_cast<uint8_t>('!' + i % 90), static_cast<uint8_t>(i * 7 % 251)};
        // Neither the attribute nor the cursor place is zero, so a restore that merely resets them
        // is caught.
        terminal.current_attr = 0x1E;
        set_cursor(7, 33);
        show_cursor(1);
    }
};

// Place and size of the interior, counted from 0. The frame lies one cell outside it, so col and
// row must be at least 1.
struct Shape { uint8_t col, row, width, height; };

// The frame and blank interior of an open window, checked cell by cell.
void expect_framed(const Shape& w)
{
    const uint8_t border = video.active_colours[kMenuBorderNormal];
    const uint8_t inside = video.active_colours[kMenuNormal];
    // For {32, 11, 14, 2} the frame runs from row 10 to row 13 and from column 31 to column 46.
    const int top = w.row - 1, bottom = w.row + w.height, left = w.col - 1, right = w.col + w.width;
    const std::string horizontal(w.width, '\xCD');
    // The two extra cells are the corners, so a frame one column too wide or too narrow fails too.
    EXPECT_EQ(sim_row(top).substr(left, w.width + 2), "\xC9" + horizontal + "\xBB");
    EXPECT_EQ(sim_row(bottom).substr(left, w.width + 2), "\xC8" + horizontal + "\xBC");
    for (int r = w.row; r < bottom; ++r)
        EXPECT_EQ(sim_row(r).substr(left, w.width + 2), "\xBA" + std::string(w.width, ' ') + "\xBA") << "row " << r;
    // The ASSERT leaves only this helper at the first wrong cell; the calling test goes on.
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            const bool edge = r == top || r == bottom || c == left || c == right;
            ASSERT_EQ(sim_attr(r, c), edge ? border : inside) << "row " << r << " column " << c;
        }
}

TEST_F(WindowTest, OpenDrawsFrameAndCloseRestoresEverything)
{
    const Shape shapes[] = {
        {1, 1, 78, 22},   // the largest: frame on columns 0 and 79, rows 0 and 23
        {1, 2, 78, 22},   // down to row 24
        {32, 11, 14, 2},
        {40, 5, 1, 1},
    };
    // Sized for the largest shape and reused by the smaller ones, which works because each window
    // is closed before the next opens.
    static uint8_t save[window_save_size(78, 22)];
    for (const Shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << "window at " << int(s.col) << "," << int(s.row) << " size "
                                        << int(s.width) << "x" << int(s.height));
        const ScreenState before = screen_state();
        Window w{s.col, s.row, s.width, s.height, nullptr, save, {0, 0}, 0, 0};
        window_open(&w);
        EXPECT_EQ(current_window, &w);
        expect_framed(s);
        EXPECT_EQ(terminal.current_attr, video.active_colours[kMenuNormal]);
        // The terminal's flag and the simulated cursor shape are checked separately, since one
        // could change without the other.
        EXPECT_EQ(terminal.cursor_visible, 0);
        EXPECT_TRUE(sim_cursor_shape() & 0x2000) << "cursor must be hidden";
        int r, c;
        sim_cursor(&r, &c);
        EXPECT_EQ(r, s.row);
        EXPECT_EQ(c, s.col);

        window_close();
        EXPECT_EQ(current_window, nullptr);
        expect_same(screen_state(), before);
    }
}

// Callers may share or keep these buffers, so their layout is fixed: the
// covered cells row by row from the top, frame included, character then
// attribute; a whole-screen save is the same over all 25 x 80 cells.
TEST_F(WindowTest, SaveAreasHoldCharacterThenAttributeRowByRow)
{
    // An interior of 3 by 2 covers 5 by 4 cells with its frame, at two bytes each, so 40 bytes are
    // expected.
    static uint8_t save[window_save_size(3, 2)];
    Window w{20, 6, 3, 2, nullptr, save, {0, 0}, 0, 0};
    // Read before the window opens, because the frame and blanks then overwrite these cells.
    std::vector<uint8_t> covered;
    for (int r = 5; r <= 8; ++r)
        for (int c = 19; c <= 23; ++c) {
            covered.push_back(sim_char(r, c));
            covered.push_back(sim_attr(r, c));
        }
    window_open(&w);
    // Comparing whole vectors also checks the length, so window_save_size must match the covered
    // area exactly.
    EXPECT_EQ(std::vector<uint8_t>(save, save + sizeof save), covered);
    window_close();

    static uint8_t whole[kWholeScreenSize];
    save_whole_screen(whole);
    for (int i = 0; i < 25 * 80; ++i) {
        ASSERT_EQ(whole[2 * i], plat_video[i].ch) << "cell " << i;
        ASSERT_EQ(whole[2 * i + 1], plat_video[i].attr) << "cell " << i;
    }
}

TEST_F(WindowTest, HiddenCursorAndItsPlaceComeBackToo)
{
    // The opposite of the fixture's state: a close that always showed the cursor again would pass
    // elsewhere but fail here.
    show_cursor(0);
    set_cursor(24, 79);
    terminal.current_attr = 0x70;
    const ScreenState before = screen_state();
    static uint8_t save[window_save_size(20, 4)];
    Window w{30, 10, 20, 4, nullptr, save, {0, 0}, 0, 0};
    window_open(&w);
    show_cursor(1);          // a field editor inside would show it
    set_cursor(11, 31);
    terminal.current_attr = 0x4F;
    window_close();
    expect_same(screen_state(), before);
}

TEST_F(WindowTest, NestedWindowsRestoreTheScreenUnderEach)
{
    const ScreenState before = screen_state();
    static uint8_t outer_save[window_save_size(40, 10)];
    static uint8_t inner_save[window_save_size(20, 10)];
    Window outer{10, 5, 40, 10, nullptr, outer_save, {0, 0}, 0, 0};
    // The inner frame spans rows 7 to 18 and columns 34 to 55, the outer one rows 4 to 15 and
    // columns 9 to 50, so the inner save holds parts of the outer window as well as bare screen.
    Window inner{35, 8, 20, 10, nullptr, inner_save, {0, 0}, 0, 0};  // overlaps outer's right edge

    window_open(&outer);
    print_at(3, 2, "outer text", kMenuHighlight);
    set_cursor(9, 20);
    // Taken after the text and the cursor move, so closing the inner window must return to the
    // outer one as it was left, not as it was first drawn.
    const ScreenState with_outer = screen_state();

    window_open(&inner);
    EXPECT_EQ(inner.prev, &outer);
    print_at(0, 0, "inner", kMenuNormal);
    window_close();
    EXPECT_EQ(current_window, &outer);
    expect_same(screen_state(), with_outer);

    window_close();
    expect_same(screen_state(), before);
}

TEST_F(WindowTest, CloseWithoutWindowChangesNothing)
{
    const ScreenState before = screen_state();
    window_close();
    expect_same(screen_state(), before);
}

TEST_F(WindowTest, PrintAndFillCountFromScreenOrInterior)
{
    const uint8_t highlight = video.active_colours[kMenuHighlight];
    // With no window open, row and column count from the screen's corner. The result is the number
    // of characters written.
    EXPECT_EQ(print_at(3, 5, "abc", kMenuHighlight), 3);
    EXPECT_EQ(sim_row(3).substr(5, 3), "abc");
    EXPECT_EQ(sim_attr(3, 5), highlight);
    EXPECT_EQ(sim_attr(3, 7), highlight);

    // fill_at takes no colour argument; it uses the terminal's current attribute.
    terminal.current_attr = 0x2A;
    fill_at(4, 0, '*', 4);
    EXPECT_EQ(sim_row(4).substr(0, 5), std::string("****") + sim_row(4)[4]);
    EXPECT_EQ(sim_attr(4, 3), 0x2A);

    static uint8_t save[window_save_size(30, 6)];
    Window w{20, 10, 30, 6, nullptr, save, {0, 0}, 0, 0};
    window_open(&w);
    set_cursor(12, 25);
    print_at(0, 0, "X", kMenuHighlight);   // interior's top-left cell, not the frame
    // Interior column 29 is screen column 20 + 29 = 49, right beside the frame at column 50.
    print_at(2, 29, "Y", kMenuHighlight);  // last interior column
    EXPECT_EQ(sim_char(10, 20), 'X');
    EXPECT_EQ(sim_char(9, 19), 0xC9);
    EXPECT_EQ(sim_char(12, 49), 'Y');
    EXPECT_EQ(sim_char(12, 50), 0xBA);
    terminal.current_attr = 0x5C;
    // Interior row 5 is screen row 15, the last inside. Columns 21 to 23 are filled, and the
    // blanks on both sides show that nothing spills over.
    fill_at(5, 1, 0xC4, 3);
    EXPECT_EQ(sim_row(15).substr(20, 5), " \xC4\xC4\xC4 ");
    EXPECT_EQ(sim_attr(15, 22), 0x5C);
    fill_at(5, 10, '#', 0);                // no count, no cells
    EXPECT_EQ(sim_char(15, 30), ' ');
    int r, c;
    sim_cursor(&r, &c);
    EXPECT_EQ(r, 12) << "placement must not move the cursor";
    EXPECT_EQ(c, 25);
    window_close();
}

TEST_F(WindowTest, ClearBlanksOnlyTheInteriorInCurrentAttr)
{
    static uint8_t save[window_save_size(10, 3)];
    Window w{5, 5, 10, 3, nullptr, save, {0, 0}, 0, 0};
    window_open(&w);
    print_at(1, 1, "text", kMenuNormal);
    const ScreenState before = screen_state();
    terminal.current_attr = 0x3B;
    // Outside the window, so the later check proves that clearing moves the cursor to the
    // interior's first cell.
    set_cursor(20, 20);
    window_clear();
    const ScreenState after = screen_state();
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            // The interior is rows 5 to 7 and columns 5 to 14; the frame counts as outside and
            // must survive the clear.
            const bool inside = r >= 5 && r < 8 && c >= 5 && c < 15;
            if (inside) {
                ASSERT_EQ(after.rows[r][c], ' ');
                ASSERT_EQ(after.attrs[r * 80 + c], 0x3B);
            } else {
                ASSERT_EQ(after.rows[r][c], before.rows[r][c]) << r << "," << c;
                ASSERT_EQ(after.attrs[r * 80 + c], before.attrs[r * 80 + c]) << r << "," << c;
            }
        }
    }
    EXPECT_EQ(after.cursor_row, 5);
    EXPECT_EQ(after.cursor_col, 5);
    window_close();
}

TEST_F(WindowTest, TitleSitsOnTheTopFrameBetweenMarks)
{
    static uint8_t save[window_save_size(30, 2)];
    Window w{10, 4, 30, 2, nullptr, save, {0, 0}, 0, 0};
    window_open(&w);
    // The result counts the title's own characters, without the two marks.
    EXPECT_EQ(window_title(3, "Setup"), 5);
    // From column 9: the corner, three bars, a mark at 13, the title at 14 to 18, a mark at 19,
    // twenty bars and the corner at 40. The marks keep the border colour and only the title is
    // highlighted.
    EXPECT_EQ(sim_row(3).substr(9, 32), "\xC9\xCD\xCD\xCD\xAFSetup\xAE" + std::string(20, '\xCD') + "\xBB");
    EXPECT_EQ(sim_attr(3, 13), video.active_colours[kMenuBorderNormal]);
    for (int c = 14; c < 19; ++c) EXPECT_EQ(sim_attr(3, c), video.active_colours[kMenuBorderHighlight]);
    EXPECT_EQ(sim_attr(3, 19), video.active_colours[kMenuBorderNormal]);
    window_close();
}

TEST_F(WindowTest, StatusTextWritesRowZeroUnderAnyWindow)
{
    static uint8_t save[window_save_size(20, 3)];
    Window w{10, 5, 20, 3, nullptr, save, {0, 0}, 0, 0};
    window_open(&w);
    // Trailing spaces are written and counted like other characters.
    EXPECT_EQ(status_text(37, "ON   ", kStatusNormal), 5);
    EXPECT_EQ(sim_row(0).substr(37, 5), "ON   ");
    EXPECT_EQ(sim_attr(0, 37), video.active_colours[kStatusNormal]);
    EXPECT_EQ(sim_attr(0, 41), video.active_colours[kStatusNormal]);
    // Counted from the interior, row 0 and column 37 would land at row 5, column 47.
    EXPECT_NE(sim_char(5, 47), 'O');       // not relative to the window
    window_close();
    // Row 0 lies above this window's top frame on row 4, so it is not among the cells put back.
    EXPECT_EQ(sim_row(0).substr(37, 5), "ON   ") << "closing must not undo a status field";
}

TEST_F(WindowTest, WholeScreenSaveAndRestore)
{
    static uint8_t buffer[kWholeScreenSize];
    set_cursor(17, 61);
    const ScreenState before = screen_state();
    save_whole_screen(buffer);
    for (int i = 0; i < 25 * 80; ++i) plat_video[i] = {'.', 0x07};
    // Moved as well as overwritten, so the restore must bring back the cursor along with the
    // cells.
    set_cursor(1, 0);
    restore_whole_screen(buffer);
    expect_same(screen_state(), before);
}

TEST_F(WindowTest, GeneralWindowNeedsNoSaveAreaOfTheCaller)
{
    const ScreenState before = screen_state();
    // Only place and size are set here. With its frame the window covers rows 0 to 24 and columns
    // 0 to 79, the whole screen.
    general_window.col = 1;
    general_window.row = 1;
    general_window.width = 78;
    general_window.height = 23;
    window_open(&general_window);
    expect_framed({1, 1, 78, 23});
    window_close();
    expect_same(screen_state(), before);
}

}  // namespace
