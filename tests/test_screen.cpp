// Text screen and terminal output on the simulator: bytes in, cells, attributes
// and cursor out. Cases are numbered so a failure names its case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/dos.h"
#include "platform/dosfs.h"
#include "screen/ansi.h"
#include "screen/screen.h"
#include "sim/fixture.h"
#include "sim/sim.h"
#include "sim/sim_dosfs.h"

namespace {

using namespace simtest;

// The ten bytes are all different, so an attribute read through the wrong index cannot match by
// chance. kTestMono starts with a different byte, which keeps the two sets apart in the memcmp of
// active_colours.
constexpr ColourSet kTestColours = {{0x1E, 0x1F, 0x3F, 0x3E, 0x70, 0x74, 0x7F, 0x7E, 0x4F, 0x00}};
constexpr ColourSet kTestMono = {{0x07, 0x0F, 0x70, 0x78, 0x07, 0x0F, 0x07, 0x0F, 0x70, 0x00}};

// Writes cells straight into video memory, so neither the cursor nor the parser moves. Rows 0 to
// 24 get 'A' to 'Y', one letter each, so a letter found after a scroll tells which row it came
// from. Attribute 0x05 is in neither test set, so a cell that was not repainted shows up.
void fill_rows(int first, int last) {
    for (int r = first; r <= last; ++r) {
        for (int c = 0; c < 80; ++c) plat_video[r * 80 + c] = {static_cast<uint8_t>('A' + r % 26), 0x05};
    }
}

// Every test starts from a reset simulator and a freshly initialised screen. The terminal, video
// and capture structures are globals that outlive a test, so both ends of the fixture put them
// back.
class Screen : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        // Both sets must be in place before screen_init, which picks one of them by video mode and
        // makes it active.
        colour_set = kTestColours;
        mono_set = kTestMono;
        no_capture();
        // Set explicitly because the cell access test finishes with this global at 1.
        video.snow_check = 0;
        screen_init();
    }
    void TearDown() override {
        // Capture is switched off before the file system is reset, so the globals do not keep a
        // handle to a file that is gone.
        capture.capture_on = 0;
        capture.capture_handle = 0;
        dosfs_reset();
    }
};

// ---- screen_init ----------------------------------------------------------

struct ModeCase {
    int n;
    int bios_mode;
    // The mode expected after screen_init, which differs from bios_mode when the starting mode is
    // 40-column or graphics.
    int mode_after;
    uint16_t segment;
    uint16_t crt_port;
    uint8_t adapter;
    // Points at the set whose ten bytes must turn up in active_colours; its entries also give the
    // expected attributes of the cleared cells.
    const ColourSet* set;
};

TEST_F(Screen, InitChoosesMemoryAndColourSetByMode) {
    const ModeCase cases[] = {
        {1, 0, 2, 0xB800, 0x3DA, 0, &kTestMono},     // 40-column b/w -> 80-column b/w
        {2, 1, 3, 0xB800, 0x3DA, 1, &kTestColours},  // 40-column colour -> 80-column colour
        {3, 2, 2, 0xB800, 0x3DA, 0, &kTestMono},     // b/w text: colour memory, mono set
        {4, 3, 3, 0xB800, 0x3DA, 1, &kTestColours},
        {5, 4, 3, 0xB800, 0x3DA, 1, &kTestColours},  // graphics mode -> mode 3
        {6, 7, 7, 0xB000, 0x3BA, 0, &kTestMono},
    };
    for (const ModeCase& t : cases) {
        const std::string tn = "case " + std::to_string(t.n);
        sim_reset();
        sim_set_video_mode(t.bios_mode);
        // Read before screen_init, as the reference for the modes in which the BIOS cursor shape
        // is to be kept.
        const uint16_t bios_shape = sim_cursor_shape();
        fill_rows(0, 24);
        // 0x4E is in neither set, so the later check on current_attr passes only if screen_init
        // really replaced it.
        terminal.current_attr = 0x4E;
        put("\x1b[5");                          // a pending sequence is dropped
        screen_init();

        EXPECT_EQ(plat_video_mode(), t.mode_after) << tn;
        EXPECT_EQ(video.video_segment, t.segment) << tn;
        EXPECT_EQ(video.crt_status_port, t.crt_port) << tn;
        EXPECT_EQ(video.colour_adapter, t.adapter) << tn;
        EXPECT_EQ(0, std::memcmp(video.active_colours, t.set->colour, 10)) << tn;
        EXPECT_EQ(terminal.current_attr, t.set->colour[kTerminalNormal]) << tn;
        EXPECT_EQ(video.cursor_shape, t.bios_mode == 7 ? 0x0B0C : bios_shape) << tn;
        EXPECT_EQ(sim_cursor_shape(), video.cursor_shape) << tn << " (cursor shown)";
        EXPECT_EQ(terminal.cursor_visible, 1) << tn;
        // Home for terminal output is row 1, because row 0 holds the status line.
        expect_cursor(1, 0, tn);
        EXPECT_EQ(terminal.output_state, &ground_state) << tn;
        EXPECT_EQ(ansi_parser.escape_length, 0) << tn;
        for (int r = 0; r < 25; ++r) {
            const uint8_t attr = r == 0 ? t.set->colour[kStatusNormal] : t.set->colour[kTerminalNormal];
            for (int c = 0; c < 80; ++c) {
                // ASSERT stops at the first bad cell; a clear that went wrong could otherwise
                // report up to 2000 of them.
                ASSERT_EQ(sim_char(r, c), ' ') << tn << " row " << r << " col " << c;
                ASSERT_EQ(sim_attr(r, c), attr) << tn << " row " << r << " col " << c;
            }
        }
    }
}

TEST_F(Screen, DoneClearsEverythingInGreyAndShowsTheCursor) {
    fill_rows(0, 24);
    show_cursor(0);
    // Bit 5 of the start-line byte turns the hardware cursor off, hence 0x2000.
    EXPECT_EQ(sim_cursor_shape(), 0x2000);
    terminal.current_attr = 0x1E;
    set_cursor(12, 40);
    put("\x1b[3");                              // half a sequence
    screen_done();
    EXPECT_EQ(terminal.current_attr, 0x07);
    EXPECT_EQ(terminal.cursor_visible, 1);
    EXPECT_EQ(sim_cursor_shape(), video.cursor_shape);
    expect_cursor(1, 0, "done");
    for (int r = 0; r < 25; ++r) {
        EXPECT_EQ(trimmed(sim_row(r)), "") << "row " << r;
        EXPECT_EQ(sim_attr(r, 0), 0x07) << "row " << r;
        EXPECT_EQ(sim_attr(r, 79), 0x07) << "row " << r;
    }
    // 'H' is the final byte of a cursor position sequence. Had ESC [ 3 survived screen_done, the
    // letter would be used up as its end instead of appearing at row 1, column 0.
    put("H");                                   // the dropped sequence does not finish
    EXPECT_EQ(trimmed(sim_row(1)), "H");
}

// ---- ground state: control characters ------------------------------------

struct RowCheck { int row; std::string text; };
struct ControlCase {
    int n;
    uint8_t row, col;                           // where the cursor starts
    std::string in;
    uint8_t end_row, end_col;
    // Only the rows listed are compared, and only their characters; attributes have their own test
    // below.
    std::vector<RowCheck> rows;                 // trailing blanks ignored
};

// A tab goes to the next multiple of 8: from column 7 to 8, from 8 to 16, and from 76 to 80, which
// is column 0 of the next row. Filling column 79 wraps at once, so in case 17 "xy" takes columns
// 78 and 79 and 'z' lands at column 0 of row 6. On row 24 the same wrap scrolls, which is why case
// 19 finds its 'x' on row 23.
TEST_F(Screen, ControlCharactersAndPrintableBytes) {
    const std::string s = "status";
    const ControlCase cases[] = {
        {1, 5, 10, "\r", 5, 0, {}},
        {2, 5, 10, "\n", 6, 10, {}},
        {3, 5, 10, "ab\nc", 6, 13, {{5, std::string(10, ' ') + "ab"}, {6, std::string(12, ' ') + "c"}}},
        {4, 24, 0, "abc\n", 24, 3, {{23, "abc"}, {24, ""}}},            // LF on row 24 scrolls, cursor stays
        {5, 7, 9, "xy\x0b", 1, 0, {{7, std::string(9, ' ') + "xy"}}},   // VT homes, clears nothing
        {6, 7, 9, "xy\x0c", 1, 0, {{7, ""}, {0, s}}},                  // FF clears rows 1-24 only
        {7, 5, 0, "\b", 5, 0, {{5, ""}}},                               // BS at column 0: nothing
        {8, 5, 0, "abc\b", 5, 2, {{5, "ab"}}},                          // destructive
        {9, 5, 0, "abc\b\bZ", 5, 2, {{5, "aZ"}}},
        {10, 5, 0, "\t", 5, 8, {}},
        {11, 5, 7, "\t", 5, 8, {}},
        {12, 5, 8, "\t", 5, 16, {}},
        {13, 5, 76, "\t", 6, 0, {}},                                    // from 72-79: next row
        {14, 5, 72, "\tx", 6, 1, {{6, "x"}}},
        {15, 24, 76, "\tx", 24, 1, {{24, "x"}}},                        // scrolls first on row 24
        {16, 5, 0, "ab\tc", 5, 9, {{5, "ab      c"}}},
        {17, 5, 78, "xyz", 6, 1, {{5, std::string(78, ' ') + "xy"}, {6, "z"}}}, // wrap is immediate
        {18, 5, 79, "x", 6, 0, {{5, std::string(79, ' ') + "x"}}},
        {19, 24, 79, "x", 24, 0, {{23, std::string(79, ' ') + "x"}, {24, ""}, {0, s}}},
        {20, 3, 0, std::string("\x00\x01\x06\x0e\x1a\x1c\x1f\x7f\xff", 9), 3, 9,
         {{3, std::string("\x00\x01\x06\x0e\x1a\x1c\x1f\x7f\xff", 9)}}},  // low bytes are glyphs
        {21, 0, 5, "\n", 1, 5, {}},                 // a cursor on the status line (never put there by output) goes down
    };
    for (const ControlCase& t : cases) {
        const std::string tn = "case " + std::to_string(t.n);
        // Gives each case a blank screen and a parser in its ground state, so no case depends on
        // the one before.
        screen_init();
        // Must follow screen_init, which blanks row 0. The cases that list row 0 use this text to
        // show that a form feed or a scroll left the status line alone.
        for (int i = 0; i < 6; ++i) plat_video[i] = {static_cast<uint8_t>(s[i]), 0x3F};
        set_cursor(t.row, t.col);
        put(t.in);
        expect_cursor(t.end_row, t.end_col, tn);
        for (const RowCheck& rc : t.rows) EXPECT_EQ(trimmed(sim_row(rc.row)), rc.text) << tn << " row " << rc.row;
    }
}

TEST_F(Screen, BellBeepsAndLeavesScreenAndCursor) {
    set_cursor(4, 4);
    const int before = sim_beeps();
    put("\x07\x07");
    EXPECT_EQ(sim_beeps(), before + 2);
    expect_cursor(4, 4, "bel");
    EXPECT_EQ(trimmed(sim_row(4)), "");
}

TEST_F(Screen, OutputUsesCurrentAttrForCellsBlanksAndScrolledLines) {
    terminal.current_attr = 0x1E;
    set_cursor(24, 76);
    // 'a' takes column 76 and the tab blanks fill 77 to 79. The wrap on row 24 then scrolls them
    // up to row 23, and 'b' lands at column 0 of the new bottom row.
    put("a\tb");                                // 'a', three tab blanks, wrap and scroll, 'b'
    EXPECT_EQ(sim_attr(23, 76), 0x1E);
    EXPECT_EQ(sim_attr(23, 79), 0x1E);
    for (int c = 0; c < 80; ++c) ASSERT_EQ(sim_attr(24, c), 0x1E) << "col " << c;
    // A second attribute tells cells erased from here on from those written earlier with 0x1E.
    terminal.current_attr = 0x2F;
    // The cursor is at column 1 after 'b', so the backspace blanks column 0, in the attribute
    // current now and not the one 'b' was written with.
    put("\b");
    EXPECT_EQ(sim_char(24, 0), ' ');
    EXPECT_EQ(sim_attr(24, 0), 0x2F);
    put("\x0c");
    EXPECT_EQ(sim_attr(1, 0), 0x2F);
    EXPECT_EQ(sim_attr(24, 79), 0x2F);
}

TEST_F(Screen, TerminalOutputNeverScrollsTheStatusLine) {
    for (int c = 0; c < 80; ++c) plat_video[c] = {static_cast<uint8_t>('0' + c % 10), 0x3F};
    const std::string status = sim_row(0);
    set_cursor(1, 0);
    for (int line = 0; line < 60; ++line) put("line " + std::to_string(line) + "\r\n");
    // 2000 characters are 25 full rows, so the scrolling here comes from wrapping at column 79 and
    // not from line feeds.
    for (int i = 0; i < 2000; ++i) put("w");    // long wraps
    // Form feed, vertical tab and erase display each home or clear, the other ways in which output
    // might reach row 0.
    put("\x0c" "x\x0b" "y\x1b[2J");
    EXPECT_EQ(sim_row(0), status);
    for (int c = 0; c < 80; ++c) ASSERT_EQ(sim_attr(0, c), 0x3F) << "col " << c;
}

TEST_F(Screen, ScrolledTextMovesUpOneRowAtATime) {
    set_cursor(1, 0);
    for (int i = 1; i <= 30; ++i) put("row" + std::to_string(i) + "\r\n");
    // From line 24 on, every LF scrolls: seven scrolls leave "row8" on row 1.
    expect_cursor(24, 0, "after 30 lines");
    // The last text is on row 23 because its own line feed, given on row 24, pushed it up and left
    // the bottom row blank.
    EXPECT_EQ(trimmed(sim_row(23)), "row30");
    EXPECT_EQ(trimmed(sim_row(1)), "row8");
    EXPECT_EQ(trimmed(sim_row(24)), "");
}

// ---- cells, cursor ---------------------------------------------------------

TEST_F(Screen, CellAccessAdvancesTheRunningOffsetWithOrWithoutSnowChecks) {
    for (uint8_t snow : {0, 1}) {
        video.snow_check = snow;
        // A cell is two bytes, so the offset is row * 160 + column * 2. This is the last cell, at
        // 3998, and stepping past it gives 4000, the size of the whole screen.
        uint16_t offset = 3840 + 158;             // row 24, column 79
        put_cell(offset, 0xDB, 0x4F);
        EXPECT_EQ(offset, 4000);
        EXPECT_EQ(sim_char(24, 79), 0xDB);
        EXPECT_EQ(sim_attr(24, 79), 0x4F);
        offset = 3840 + 158;
        // The attribute comes back in the high byte and the character in the low byte, as the pair
        // lies in video memory.
        EXPECT_EQ(get_cell(offset), 0x4FDB);
        EXPECT_EQ(offset, 4000);
    }
}

TEST_F(Screen, ShowCursorSwitchesBetweenShapeAndNone) {
    show_cursor(0);
    EXPECT_EQ(terminal.cursor_visible, 0);
    EXPECT_EQ(sim_cursor_shape(), 0x2000);
    show_cursor(1);
    EXPECT_EQ(terminal.cursor_visible, 1);
    EXPECT_EQ(sim_cursor_shape(), video.cursor_shape);
}

TEST_F(Screen, ScrollTerminalCoversFromTheGivenCellToTheBottomRight) {
    fill_rows(0, 24);
    terminal.current_attr = 0x30;
    // The arguments are line count, top row and left column; the rectangle always ends at row 24,
    // column 79. Moving up by two puts row 12's 'M' on row 10 and row 24's 'Y' on row 22, and
    // leaves rows 23 and 24 blank.
    scroll_terminal(2, 10, 40);
    EXPECT_EQ(sim_char(10, 39), 'A' + 10);      // left of the rectangle: untouched
    EXPECT_EQ(sim_char(10, 40), 'A' + 12);      // moved up two lines
    EXPECT_EQ(sim_char(22, 79), 'A' + 24);
    EXPECT_EQ(sim_char(23, 40), ' ');
    EXPECT_EQ(sim_attr(24, 79), 0x30);
    EXPECT_EQ(sim_char(9, 40), 'A' + 9);        // above: untouched
    scroll_terminal(0, 1, 0);                   // 0 lines clears
    for (int r = 1; r < 25; ++r) EXPECT_EQ(trimmed(sim_row(r)), "") << "row " << r;
    EXPECT_EQ(sim_char(0, 0), 'A');
}

// ---- console, keyboard -----------------------------------------------------

TEST_F(Screen, ConsolePrintPaintsBlanksThenWritesBypassingTheTerminal) {
    terminal.current_attr = 0x1F;
    capture.capture_on = 1;                             // never captured
    capture.capture_handle = 5;
    capture.capture_pos = 0;
    set_cursor(3, 2);
    // Leaves the parser in the middle of a sequence, where text sent through the terminal would be
    // taken as its continuation. Capture is already on, yet its position stays 0, since these two
    // bytes are held by the parser.
    put("\x1b[");                               // bypasses output_state as well
    console_print("Reading X");
    EXPECT_EQ(capture.capture_pos, 0);
    EXPECT_NE(sim_console().find("Reading X"), std::string::npos);
    EXPECT_EQ(trimmed(sim_row(3)), "  Reading X");
    for (int c = 2; c < 11; ++c) EXPECT_EQ(sim_attr(3, c), 0x1F) << "col " << c;
    EXPECT_EQ(sim_attr(3, 1), kTestColours.colour[kTerminalNormal]);    // one blank per byte, no more
    EXPECT_EQ(sim_attr(3, 11), kTestColours.colour[kTerminalNormal]);
    EXPECT_EQ(terminal.output_state, &csi_state);
    capture.capture_on = 0;
    capture.capture_handle = 0;
}

// DOS expands TAB on the console before the BIOS teletype sees it; BEL rings,
// BS moves back without erasing, and the text keeps the colour painted for it.
TEST_F(Screen, ConsolePrintActsAsTheDosConsole) {
    terminal.current_attr = 0x1E;
    set_cursor(5, 0);
    const int beeps = sim_beeps();
    // 'c' lands at column 8 after the tab. Two backspaces go from 9 to 7, so 'X' fills the last
    // tab blank and 'c' stays. On row 6 the tab leads to column 8, where byte 0x01 is drawn,
    // leaving the cursor at 9.
    console_print("ab\tc\x07\x08\x08X\r\n\x09\x01");
    EXPECT_EQ(trimmed(sim_row(5)), "ab     Xc");  // TAB to column 8; two BS back over "c" erase nothing
    EXPECT_EQ(sim_row(6).substr(0, 9), std::string(8, ' ') + "\x01");   // other controls are glyphs
    EXPECT_EQ(sim_attr(5, 4), 0x1E);            // TAB's blanks keep the painted attribute
    EXPECT_EQ(sim_beeps(), beeps + 1);
    int row = 0, col = 0;
    sim_cursor(&row, &col);
    EXPECT_EQ(row, 6);
    EXPECT_EQ(col, 9);
}

TEST_F(Screen, ReadKeyPollsOrWaits) {
    const uint32_t t0 = sim_now();
    EXPECT_EQ(read_key(0), 0);
    EXPECT_EQ(sim_now(), t0);                   // poll with nothing waiting returns at once
    sim_key(kEnter);
    EXPECT_EQ(read_key(0), kEnter);
    EXPECT_EQ(read_key(0), 0);
    // The key is due 40 clock units ahead, so the waiting call has to let simulated time run; the
    // check below requires it to return at the very moment the key arrives.
    sim_key_at(t0 + 40, kF1);
    EXPECT_EQ(read_key(1), kF1);
    EXPECT_EQ(sim_now(), t0 + 40);
}

// ---- capture ---------------------------------------------------------------

class Capture : public Screen {
protected:
    void SetUp() override {
        // The base set-up has to run first, because it turns capture off and resets the simulator
        // that the file is then created in.
        Screen::SetUp();
        handle = file_create("CAPTEST.CAP", 0);
        ASSERT_GT(handle, 0);
        capture.capture_handle = handle;
        capture.capture_pos = 0;
        capture.capture_on = 1;
    }
    std::string buffered() const {
        // Capture collects its bytes at the front of transfer_buffer, and capture_pos counts how
        // many are valid. The explicit length keeps control bytes in the comparison.
        return std::string(reinterpret_cast<const char*>(transfer_buffer), static_cast<size_t>(capture.capture_pos));
    }
    // Seeking 0 bytes from the current position returns that position. It equals the size only
    // while the file is just being appended to, so it no longer does after a rewind.
    int32_t file_size() const { return file_seek(handle, 0, 1); }
    int handle = -1;
};

TEST_F(Capture, RecordsEveryByteTheGroundStateHandles) {
    set_cursor(5, 0);
    // The tab starts at column 2, so the buffer gets the tab byte and also the six blanks that
    // lead to column 8. The completed colour sequence leaves no trace, while the one ending in
    // "?x" is recorded byte for byte. The literal is split because 'd' would otherwise be read as
    // part of the hex escape.
    put("ab\tc\x07\r\n\x0b\x0c" "d\x1b[1;31mE\x1b[?x");
    const std::string tab_pad(6, ' ');
    EXPECT_EQ(buffered(), "ab\t" + tab_pad + "c\x07\r\n\x0b\x0c" "dE\x1b[?x");
}

TEST_F(Capture, BackspaceTakesBackTheLastBufferedByteButNotAtColumnZero) {
    set_cursor(5, 0);
    put("abc\b");
    EXPECT_EQ(buffered(), "ab");
    put("\r\b");                                // column 0: neither screen nor buffer
    EXPECT_EQ(buffered(), "ab\r");
    EXPECT_EQ(trimmed(sim_row(5)), "ab");
    capture.capture_pos = 0;
    // Column 10 rules out the column 0 case, so here it is the empty buffer alone that must keep
    // capture_pos from going below 0.
    set_cursor(5, 10);
    put("\b");                                  // empty buffer: nothing to take back
    EXPECT_EQ(capture.capture_pos, 0);
}

TEST_F(Capture, FullBufferWritesTenKilobytesAndKeepsTheNewestKilobyte) {
    std::string data;
    // The pattern runs from '!' to 'z', with no control byte or ESC that capture would treat
    // differently. Its period of 90 does not divide 10240, so byte 10240 is 'g' and not '!', and
    // keeping the wrong end of the buffer would be noticed.
    for (int i = 0; i < kTransferBufferSize; ++i) data += static_cast<char>('!' + i % 90);
    set_cursor(5, 0);
    // One byte short of full must not write anything yet; the write belongs to the byte that fills
    // the buffer.
    put(data.substr(0, kTransferBufferSize - 1));
    EXPECT_EQ(file_size(), 0);
    EXPECT_EQ(capture.capture_pos, kTransferBufferSize - 1);
    put(data.substr(kTransferBufferSize - 1));  // the 11264th byte
    EXPECT_EQ(file_size(), kCaptureWriteSize);
    EXPECT_EQ(capture.capture_pos, kCaptureKeep);
    // The newest 11264 - 10240 = 1024 bytes have been moved to the front, where later backspaces
    // can still reach them.
    EXPECT_EQ(buffered(), data.substr(kCaptureWriteSize));
    EXPECT_EQ(capture.capture_on, 1);

    // Up to 1024 backspaces (none at column 0) still remove buffered bytes,
    // never what is already in the file.
    for (int i = 0; i < kCaptureKeep + 5; ++i) {
        // The cursor is put back each time, so no backspace falls at column 0. The five extra
        // rounds run against an empty buffer.
        set_cursor(5, 40);
        put("\b");
    }
    EXPECT_EQ(capture.capture_pos, 0);
    EXPECT_EQ(file_size(), kCaptureWriteSize);

    file_seek(handle, 0, 0);
    std::vector<char> back(kCaptureWriteSize + 1);
    // Asking for one byte more than expected and getting exactly kCaptureWriteSize shows that the
    // file ends there.
    EXPECT_EQ(file_read(handle, kCaptureWriteSize + 1, back.data()), kCaptureWriteSize);
    EXPECT_EQ(std::string(back.data(), kCaptureWriteSize), data.substr(0, kCaptureWriteSize));
}

TEST_F(Capture, FailedWriteClosesTheFileAndTurnsCaptureOff) {
    // room is the number of bytes the simulated disk still accepts. A full buffer writes 10240, so
    // 10239 gives a partial write, which must count as a failure just like writing nothing.
    struct { int n; int64_t room; } cases[] = {
        {1, 0},          // disk full: nothing goes
        {2, 10239},      // one byte short
    };
    for (const auto& t : cases) {
        const std::string tn = "case " + std::to_string(t.n);
        dosfs_reset();
        handle = file_create("CAPTEST.CAP", 0);
        ASSERT_GT(handle, 0) << tn;
        capture.capture_handle = handle;
        capture.capture_pos = 0;
        capture.capture_on = 1;
        // Counted while the capture file is open, so a drop of one shows that the failure closed
        // it.
        const int open_before = dosfs_open_handles();
        dosfs_fail_after(t.room);
        set_cursor(5, 0);
        put(std::string(kTransferBufferSize, 'x'));
        EXPECT_EQ(capture.capture_on, 0) << tn;
        EXPECT_EQ(capture.capture_handle, 0) << tn;
        EXPECT_EQ(dosfs_open_handles(), open_before - 1) << tn;
        // The test does not fix what the position is after a failure, only that further output
        // leaves it where it was.
        const int pos = capture.capture_pos;
        put("more text");                       // no longer captured
        EXPECT_EQ(capture.capture_pos, pos) << tn;
        // Lifts the limit, so that the next case can create its file.
        dosfs_fail_after(-1);
    }
}

TEST_F(Capture, WriteErrorOnAReadOnlyHandleTurnsCaptureOff) {
    // The handle from the set-up is closed first, so the read-only one is the only handle open and
    // the final count can be exactly 0.
    file_close(handle);
    handle = file_open("CAPTEST.CAP", 0);
    ASSERT_GT(handle, 0);
    capture.capture_handle = handle;
    set_cursor(5, 0);
    // capture_on and capture_pos still hold their set-up values, so this fills the buffer exactly
    // once and the write is tried on its last byte.
    put(std::string(kTransferBufferSize, 'y'));
    EXPECT_EQ(capture.capture_on, 0);
    EXPECT_EQ(capture.capture_handle, 0);
    EXPECT_EQ(dosfs_open_handles(), 0);
}

}  // namespace
