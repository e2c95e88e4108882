// ANSI escape sequences through the terminal output, on the simulator. Each
// case: cursor and attribute before, bytes in, cursor, attribute and rows out.
// ESC is written \x1b; a byte after it that reads as a hex digit is split off
// with "" "" so the escape means what it shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/config.h"
#include "screen/ansi.h"
#include "screen/screen.h"
#include "sim/fixture.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "sim/sim.h"

namespace {

using namespace simtest;

// Gives the expected row for text that starts at column n, since the blank cells to its left read
// back as spaces.
std::string pad(int n, const std::string& s) { return std::string(static_cast<size_t>(n), ' ') + s; }

// The parser is back in the ground state with nothing collected.
void expect_idle(const std::string& where) {
    EXPECT_EQ(terminal.output_state, &ground_state) << where;
    EXPECT_EQ(ansi_parser.escape_length, 0) << where;
    EXPECT_EQ(ansi_parser.param_index, 0) << where;
    // ASSERT stops at the first parameter left over, so one fault does not print a line for each
    // slot. It leaves only this helper; the calling test goes on.
    for (int i = 0; i < kParamCount; ++i) ASSERT_EQ(ansi_parser.params[i], 0) << where << " param " << i;
}

const std::string kStatus = "STATUS LINE";

struct RowCheck { int row; std::string text; };
// Positions here are the terminal's own: row 0 is the status line and columns count from 0.
// Sequences count columns from 1, so ESC[24;80H ends at row 24, column 79, with the row number
// unchanged.
struct AnsiCase {
    int n;
    uint8_t row, col, attr;
    std::string in;
    uint8_t end_row, end_col, end_attr;
    std::vector<RowCheck> rows;                 // trailing blanks ignored
};


class Ansi : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        // The defaults must come before the colour set below, or they would replace it.
        config_defaults();
        // Not 0x07, so that an SGR 0 that fell back to "Terminal Normal" shows.
        colour_set.colour[kTerminalNormal] = 0x1E;
        capture.capture_on = 0;
        screen_init();
        ansi_parser.saved_position = kTerminalHome;         // as at the start of a run
        start(10, 10, 0x07);
    }
    void TearDown() override { capture.capture_on = 0; }
    // A fresh terminal with a recognisable status line.
    void start(uint8_t row, uint8_t col, uint8_t attr) {
        screen_init();
        // The status text is written straight into the cells, after screen_init() and past the
        // terminal output, so a later difference in row 0 comes from the bytes under test.
        for (size_t i = 0; i < kStatus.size(); ++i) plat_video[i] = {static_cast<uint8_t>(kStatus[i]), 0x70};
        terminal.current_attr = attr;
        set_cursor(row, col);
    }
    // Each case starts on a fresh terminal and must end with the parser idle and the status text
    // intact, so a case cannot pass while leaving half a sequence for the next one.
    void run_cases(const std::vector<AnsiCase>& cases) {
        for (const AnsiCase& t : cases) {
            const std::string tn = "case " + std::to_string(t.n);
            start(t.row, t.col, t.attr);
            put(t.in);
            expect_cursor(t.end_row, t.end_col, tn);
            EXPECT_EQ(terminal.current_attr, t.end_attr) << tn;
            expect_idle(tn);
            EXPECT_EQ(trimmed(sim_row(0)), kStatus) << tn;
            for (const RowCheck& rc : t.rows)
                EXPECT_EQ(trimmed(sim_row(rc.row)), rc.text) << tn << " row " << rc.row;
        }
    }
};

// Two rules are told apart: an absolute position out of range is ignored as a whole, while a
// relative move stops at the edge. The large moves also catch sums kept in one byte: 23 + 250 =
// 273 would wrap to row 17 and 70 + 250 = 320 to column 64, where rows 24 and column 79 are
// expected. Going up, 3 - 5 must stop at row 1, not at the status line.
TEST_F(Ansi, CursorPositionAndMoves) {
    const std::vector<AnsiCase> cases = {
        {1, 10, 10, 7, "\x1b[H", 1, 0, 7, {{10, ""}}},
        {2, 10, 10, 7, "\x1b[;H", 1, 0, 7, {}},
        {3, 10, 10, 7, "\x1b[0;0H", 1, 0, 7, {}},
        {4, 10, 10, 7, "\x1b[1;1H", 1, 0, 7, {}},
        {5, 10, 10, 7, "\x1b[24;80H", 24, 79, 7, {}},
        {6, 10, 10, 7, "\x1b[25;1H", 10, 10, 7, {{10, ""}}},          // out of range: ignored
        {7, 10, 10, 7, "\x1b[1;81H", 10, 10, 7, {{10, ""}}},
        {8, 10, 10, 7, "\x1b[256H", 1, 0, 7, {}},                     // 256 wraps to 0
        {9, 10, 10, 7, "\x1b[300H", 10, 10, 7, {}},                   // 300 wraps to 44
        {10, 10, 10, 7, "\x1b[5;12f", 5, 11, 7, {}},
        {11, 10, 10, 7, "\x1b[7H", 7, 0, 7, {}},
        {12, 10, 10, 7, "\x1b[;7H", 1, 6, 7, {}},
        {13, 10, 10, 7, "\x1b[3;4;5H", 3, 3, 7, {}},                  // extra parameters unused
        {14, 3, 10, 7, "\x1b[5A", 1, 10, 7, {}},
        {15, 1, 10, 7, "\x1b[A", 1, 10, 7, {}},
        {16, 10, 10, 7, "\x1b[A", 9, 10, 7, {}},
        {17, 10, 10, 7, "\x1b[0A", 9, 10, 7, {}},
        {18, 23, 10, 7, "\x1b[200B", 24, 10, 7, {}},
        {19, 23, 10, 7, "\x1b[250B", 24, 10, 7, {}},
        {20, 24, 10, 7, "\x1b[B", 24, 10, 7, {}},
        {21, 10, 70, 7, "\x1b[250C", 10, 79, 7, {}},
        {22, 10, 79, 7, "\x1b[C", 10, 79, 7, {}},
        {23, 10, 70, 7, "\x1b[C", 10, 71, 7, {}},
        {24, 10, 2, 7, "\x1b[3D", 10, 0, 7, {}},
        {25, 10, 0, 7, "\x1b[D", 10, 0, 7, {}},
        {26, 10, 50, 7, "\x1b[20D", 10, 30, 7, {}},
        {27, 10, 10, 7, "\x1b[2;5A", 8, 10, 7, {}},                   // second parameter unused
        {28, 10, 10, 7, "\x1b[5sx", 10, 11, 7, {{10, pad(10, "x")}}},  // parameters of s ignored
        {29, 0, 10, 7, "\x1b[A", 1, 10, 7, {}},                      // from the status line: row 1
        {30, 10, 78, 7, "\x1b[C", 10, 79, 7, {}},
    };
    run_cases(cases);
}

TEST_F(Ansi, SaveAndRestorePosition) {
    put("\x1b[5;6H\x1b[s\x1b[20;30H\x1b[2J\x1b[u");   // ED's reset keeps the saved cell
    expect_cursor(5, 5, "restored");
    // A second save replaces the first. The move home in between makes sure that the restore is
    // what brings the cursor back to the corner.
    put("\x1b[24;80H\x1b[s\x1b[H\x1b[u");
    expect_cursor(24, 79, "restored again");
}

TEST_F(Ansi, RestoreBeforeAnySaveGoesHomeNotToTheStatusLine) {
    // A remote that restores, erases and writes must not forge a status.
    put("\x1b[u");
    // No ESC[s has been sent, so this is the home position that SetUp stored.
    expect_cursor(1, 0, "restore");
    // Had the restore gone to row 0, this erase and text would have replaced the status line; they
    // must land in row 1.
    put("\x1b[K\x1b[7mNO CARRIER - call your bank");
    EXPECT_EQ(trimmed(sim_row(0)), kStatus);
    EXPECT_EQ(trimmed(sim_row(1)), "NO CARRIER - call your bank");
}

// Whatever a remote sends, the cursor never leaves rows 1-24 and row 0 keeps
// its cells: every final and control, in a long pseudo-random mix that starts
// before any ESC[s and takes every move to its limits.
TEST_F(Ansi, NoSequenceReachesTheStatusLine) {
    // The unfinished pieces, a lone ESC and ESC[12, join up with whatever is drawn next, so the
    // mix also forms sequences that are not listed. The NUL needs the counted constructor, because
    // a plain literal would end before it.
    const std::string pieces[] = {
        "\x1b[u", "\x1b[s", "\x1b[A", "\x1b[99A", "\x1b[255A", "\x1b[B", "\x1b[30B", "\x1b[C",
        "\x1b[90C", "\x1b[D", "\x1b[90D", "\x1b[H", "\x1b[;H", "\x1b[0;0H", "\x1b[256;256H",
        "\x1b[24;80H", "\x1b[25;1H", "\x1b[f", "\x1b[2;40f", "\x1b[K", "\x1b[2K", "\x1b[J",
        "\x1b[2J", "\x1b[7m", "\x1b[0m", "\x1b[?25h", "\x1b[12", "\x1b", "\n", "\r", "\b",
        "\t", "\x0b", "\x0c", "\x07", "x", "NO CARRIER", std::string(1, '\0'),
    };
    // Attributes are kept as well as text, since a recoloured status line would still read the
    // same. The first 80 entries are row 0.
    const std::vector<uint8_t> before = all_attrs();
    const std::vector<uint8_t> status_attrs(before.begin(), before.begin() + 80);
    put("\x1b[u\x1b[K");
    ASSERT_GE(terminal.cursor_row, 1) << "restore before any save";
    // A fixed seed makes each run draw the same pieces, so the index in a failure message leads
    // back to the same spot.
    uint32_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a short period, so the choice is made from
        // bits 16 and up.
        const std::string& piece = pieces[(seed >> 16) % std::size(pieces)];
        put(piece);
        ASSERT_GE(terminal.cursor_row, 1) << "after piece " << i << " (" << piece.size() << " bytes)";
        ASSERT_LE(terminal.cursor_row, 24) << "after piece " << i;
    }
    EXPECT_EQ(trimmed(sim_row(0)), kStatus);
    const std::vector<uint8_t> attrs = all_attrs();
    EXPECT_EQ(std::vector<uint8_t>(attrs.begin(), attrs.begin() + 80), status_attrs);
}

// The 80 marks fill row 10 exactly, and the position that follows brings the cursor back into it.
// Column 31 is index 30, so 30 marks survive an erase to the end of the line. ESC[2K erases no
// more than ESC[K does, and ESC[J clears everything and homes the cursor whichever parameter it
// has.
TEST_F(Ansi, EraseLineAndDisplay) {
    const std::string full(80, '#');
    const std::vector<AnsiCase> cases = {
        {1, 10, 0, 0x1E, full + "\x1b[10;31H\x1b[K", 10, 30, 0x1E, {{10, std::string(30, '#')}}},
        {2, 10, 0, 0x1E, full + "\x1b[10;31H\x1b[2K", 10, 30, 0x1E, {{10, std::string(30, '#')}}},
        {3, 10, 0, 0x1E, full + "\x1b[10;80H\x1b[K", 10, 79, 0x1E, {{10, std::string(79, '#')}}},
        {4, 10, 0, 0x1E, full + "\x1b[J", 1, 0, 0x1E, {{10, ""}}},
        {5, 10, 0, 0x1E, full + "\x1b[0J", 1, 0, 0x1E, {{10, ""}}},
        {6, 10, 0, 0x1E, full + "\x1b[2J", 1, 0, 0x1E, {{10, ""}}},
        {7, 10, 0, 0x1E, full + "\x1b[1J", 1, 0, 0x1E, {{10, ""}}},
    };
    run_cases(cases);
    start(10, 0, 0x07);
    // Background 44 turns 0x07 into 0x17. Erased cells take the attribute current at the erase, so
    // column 30 onwards changes and column 29 keeps the one it was written with.
    put(full + "\x1b[10;31H\x1b[44m\x1b[K");
    EXPECT_EQ(sim_attr(10, 29), 0x07);
    for (int c = 30; c < 80; ++c) ASSERT_EQ(sim_attr(10, c), 0x17) << "col " << c;
    put("\x1b[2J");
    // The display erase fills with the current attribute too, checked at the far corner.
    EXPECT_EQ(sim_attr(24, 79), 0x17);
}

// Parameters act one after another on the current attribute. In case 1, 0x07 becomes 0x0F with 1,
// 0x0C with 31 and 0x1C with 44; red is 4 in the cell attribute, not the 1 of the SGR number.
// Inverse in case 4 keeps the intensity bit, so 0x1F gives 0x78 and not 0x70.
TEST_F(Ansi, SelectGraphicRendition) {
    const std::vector<AnsiCase> cases = {
        {1, 10, 10, 0x07, "\x1b[1;31;44m", 10, 10, 0x1C, {}},
        {2, 10, 10, 0x1F, "\x1b[m", 10, 10, 0x07, {}},
        {3, 10, 10, 0x1F, "\x1b[0m", 10, 10, 0x07, {}},
        {4, 10, 10, 0x1F, "\x1b[7m", 10, 10, 0x78, {}},
        {5, 10, 10, 0x1F, "\x1b[99m", 10, 10, 0x1F, {}},
        {6, 10, 10, 0x1F, "\x1b[1;0;32m", 10, 10, 0x02, {}},          // left to right
        {7, 10, 10, 0x1F, "\x1b[32;0m", 10, 10, 0x07, {}},
        {8, 10, 10, 0x07, "\x1b[;1m", 10, 10, 0x0F, {}},               // empty first means 0
        {9, 10, 10, 0x07, "\x1b[257m", 10, 10, 0x0F, {}},              // 257 wraps to 1
        {10, 10, 10, 0x07, "\x1b[31mR\x1b[1mB", 10, 12, 0x0C, {{10, pad(10, "RB")}}},
        {11, 10, 10, 0x07, "\x1b[99;1;2;44m", 10, 10, 0x1F, {}},       // unknown values skipped, not an end
    };
    run_cases(cases);
    start(10, 10, 0x07);
    put("\x1b[1;31;44mX");
    // The attribute must reach the cell that is written, not just the terminal's current value.
    EXPECT_EQ(sim_attr(10, 10), 0x1C);
}

// The two starting attributes, 0x52 and 0xDA, differ only in bits 7 and 3, blink and intensity.
// The pair therefore shows for each value whether those bits are kept, set or cleared: 31 gives
// 0x54 and 0xDC and so keeps them, while 0 gives 0x07 from both.
TEST_F(Ansi, EverySgrValueAppliesItsMasks) {
    struct { uint8_t value, from_52, from_da; } table[] = {
        {0, 0x07, 0x07},  {1, 0x5A, 0xDA},  {4, 0x51, 0xD9},  {5, 0xD2, 0xDA},  {7, 0x70, 0xF8},
        {8, 0x00, 0x88},  {30, 0x50, 0xD8}, {31, 0x54, 0xDC}, {32, 0x52, 0xDA}, {33, 0x56, 0xDE},
        {34, 0x51, 0xD9}, {35, 0x55, 0xDD}, {36, 0x53, 0xDB}, {37, 0x57, 0xDF}, {40, 0x02, 0x8A},
        {41, 0x42, 0xCA}, {42, 0x22, 0xAA}, {43, 0x62, 0xEA}, {44, 0x12, 0x9A}, {45, 0x52, 0xDA},
        {46, 0x32, 0xBA}, {47, 0x72, 0xFA},
    };
    bool listed[256] = {};
    for (const auto& t : table) {
        listed[t.value] = true;
        for (auto [from, want] : {std::pair{0x52, t.from_52}, std::pair{0xDA, t.from_da}}) {
            terminal.current_attr = static_cast<uint8_t>(from);
            put("\x1b[" + std::to_string(t.value) + "m");
            EXPECT_EQ(terminal.current_attr, want) << "ESC[" << int(t.value) << "m from 0x" << std::hex << from;
        }
    }
    // Parameters wrap at 256, so these values together with the table cover each one the parser
    // can hold. A value not in the table must leave the attribute alone.
    for (int v = 0; v < 256; ++v) {
        if (listed[v]) continue;
        terminal.current_attr = 0x5A;
        put("\x1b[" + std::to_string(v) + "m");
        ASSERT_EQ(terminal.current_attr, 0x5A) << "ESC[" << v << "m is not in the table";
    }
}

// A rejected sequence appears byte by byte, with ESC as a glyph that takes one cell, so ESC[=25h
// moves the cursor six columns. The byte that breaks a sequence off keeps its own meaning: a
// second ESC starts a new sequence, and in case 9 the line feed moves down from column 3, where
// the A is then written. The colon and the slash are the neighbours of the digits in ASCII and
// test both ends of the digit range.
TEST_F(Ansi, UnrecognisedSequencesAreShownLiterally) {
    const std::string esc = "\x1b";
    const std::vector<AnsiCase> cases = {
        {1, 10, 0, 7, "\x1b[=25h", 10, 6, 7, {{10, esc + "[=25h"}}},
        {2, 10, 0, 7, "\x1b" "X", 10, 2, 7, {{10, esc + "X"}}},
        {3, 10, 5, 7, "\x1b\r", 10, 0, 7, {{10, pad(5, esc)}}},        // the CR still acts
        {4, 10, 0, 7, "\x1b[12\x1b[H", 1, 0, 7, {{10, esc + "[12"}}},
        {5, 10, 0, 7, "\x1b[5:3H", 10, 6, 7, {{10, esc + "[5:3H"}}},
        {6, 10, 0, 7, "\x1b[5h", 10, 4, 7, {{10, esc + "[5h"}}},       // finals are case-sensitive
        {7, 10, 0, 7, "\x1b[1;2 q", 10, 7, 7, {{10, esc + "[1;2 q"}}},
        {8, 10, 0, 7, "\x1b[31\x1b" "X", 10, 6, 7, {{10, esc + "[31" + esc + "X"}}},
        {9, 10, 0, 7, "\x1b[3\nA", 11, 4, 7, {{10, esc + "[3"}, {11, pad(3, "A")}}},
        {10, 10, 0, 0x1F, "\x1b[1;31x", 10, 7, 0x1F, {{10, esc + "[1;31x"}}},  // no SGR applied
        {11, 10, 0, 7, "\x1b\x1b[H", 1, 0, 7, {{10, esc}}},
        {12, 10, 0, 7, "\x1b[2/H", 10, 5, 7, {{10, esc + "[2/H"}}},        // below "0": not a digit
    };
    run_cases(cases);
}

TEST_F(Ansi, EscapeBeforeAClearIsShownThenCleared) {
    // Handle 9 is only a number here; no file is opened, and the test looks at what has gathered
    // in transfer_buffer.
    capture.capture_on = 1;
    capture.capture_handle = 9;
    capture.capture_pos = 0;
    // The clear wipes the glyph of the first ESC from the screen at once, so the capture is the
    // only place left that proves it was shown.
    put("\x1b\x1b[2J");
    expect_cursor(1, 0, "cleared");
    EXPECT_EQ(trimmed(sim_row(10)), "");
    EXPECT_EQ(capture.capture_pos, 1);                   // the first ESC alone, as a shown glyph
    EXPECT_EQ(transfer_buffer[0], 0x1B);
    capture.capture_on = 0;
    capture.capture_handle = 0;
}

// ESC, the bracket and 126 more bytes make 128, which fills the buffer. The next byte decides: a
// known final still acts, anything else gives up and shows the lot.
TEST_F(Ansi, FullBufferGivesUpWithTheNextByteButStillTakesAFinal) {
    const std::string esc = "\x1b";
    struct { int n; std::string body; std::string last; bool recognised; } cases[] = {
        {1, std::string(126, '7'), "7", false},
        {2, std::string(126, ';'), ";", false},
        {3, std::string(120, '0') + "5;0010", "H", true},   // 126 bytes then a final
        {4, std::string(126, ';'), "m", true},
    };
    for (const auto& t : cases) {
        const std::string tn = "case " + std::to_string(t.n);
        start(5, 0, 0x07);
        put(esc + "[" + t.body);
        EXPECT_EQ(ansi_parser.escape_length, 128) << tn;
        put(t.last);
        expect_idle(tn);
        // A recognised sequence must leave no glyphs behind. Where case 3 puts the cursor is
        // checked after the loop.
        if (t.recognised) {
            EXPECT_EQ(trimmed(sim_row(5)), "") << tn;
            continue;
        }
        // 128 collected bytes and the one that did not fit: 129 glyphs.
        const std::string shown = esc + "[" + t.body + t.last;
        EXPECT_EQ(sim_row(5), shown.substr(0, 80)) << tn;
        EXPECT_EQ(trimmed(sim_row(6)), shown.substr(80)) << tn;
        // Of the 129 glyphs 80 fill row 5 and 49 go to row 6, which leaves the cursor at column
        // 49.
        expect_cursor(6, 49, tn);
    }
    start(5, 0, 0x07);
    // The 120 zeros do not change the number they lead, so the parameters are 5 and 10: row 5,
    // column index 9.
    put(esc + "[" + std::string(120, '0') + "5;0010H");
    expect_cursor(5, 9, "case 3 position");
}

// The uncut sequence is run first and its cursor, attribute and row serve as the expected result
// for each cut. The last sequence holds an abandoned one, so the literal display is tested across
// cuts too.
TEST_F(Ansi, SequencesSplitAcrossWritesActAsWhole) {
    const std::string seqs[] = {"\x1b[5;12H", "\x1b[1;31;44m", "\x1b[?25h", "\x1b[12\x1b[3A"};
    for (const std::string& seq : seqs) {
        start(10, 10, 0x07);
        term_put_string(seq.c_str());
        const int row = terminal.cursor_row, col = terminal.cursor_col, attr = terminal.current_attr;
        const std::string shown = sim_row(10);
        // Cuts run from 1 to size - 1, so both parts hold at least one byte and each place inside
        // the sequence is tried.
        for (size_t cut = 1; cut < seq.size(); ++cut) {
            const std::string tn = "split " + std::to_string(cut) + " of " + std::to_string(seq.size());
            start(10, 10, 0x07);
            term_put_string(seq.substr(0, cut).c_str());
            term_put_string(seq.substr(cut).c_str());
            expect_cursor(row, col, tn);
            EXPECT_EQ(terminal.current_attr, attr) << tn;
            EXPECT_EQ(sim_row(10), shown) << tn;
        }
    }
}

TEST_F(Ansi, PendingSequenceWaitsWithoutEffectAndWithoutTimeout) {
    put("\x1b[5;1");
    // 10,000 ticks are about 549 seconds of virtual time.
    sim_run_ticks(10000);
    expect_cursor(10, 10, "pending");
    EXPECT_EQ(trimmed(sim_row(10)), "");
    // The 1 sent before the wait and this 2 must join into 12, which is column index 11; a parser
    // that had dropped its state would print the bytes instead.
    put("2H");
    expect_cursor(5, 11, "finished");
}

// The capture receives what is shown, so a sequence that acts leaves nothing in it and a rejected
// one goes in whole, ESC included. In case 4 only the abandoned first part is captured, not the
// ESC[H that follows.
TEST_F(Ansi, CaptureSeesOnlyUnrecognisedSequences) {
    const std::string esc = "\x1b";
    struct { int n; std::string in, captured; } cases[] = {
        {1, "a\x1b[2J" "b", "ab"},
        {2, "\x1b[1;31m\x1b[5;5H\x1b[s\x1b[u\x1b[K\x1b[3C", ""},
        {3, "\x1b[=25h", esc + "[=25h"},
        {4, "\x1b[12\x1b[H", esc + "[12"},
        {5, "\x1bX", esc + "X"},
        {6, "x\x1b\x1b[2J", "x" + esc},
    };
    for (const auto& t : cases) {
        const std::string tn = "case " + std::to_string(t.n);
        start(10, 10, 0x07);
        capture.capture_on = 1;
        capture.capture_handle = 9;
        // Starting each case at position 0 lets the buffer be compared from its beginning, with
        // capture_pos as the length.
        capture.capture_pos = 0;
        put(t.in);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(transfer_buffer), static_cast<size_t>(capture.capture_pos)),
                  t.captured) << tn;
        capture.capture_on = 0;
        capture.capture_handle = 0;
    }
}

// What boards of today send beside the classic set: the position report is
// answered on the line, ESC[?25l/h hide and show the cursor, other private
// modes vanish without a trace; every other use of "?" still shows literally.
TEST_F(Ansi, BoardAdditionsAnswerAndHideTheCursor) {
    // The position report goes out through the serial driver, so this test needs the timer and an
    // open port, unlike the others.
    timer_install();
    serial_open(0);
    // Anything already queued for sending is dropped, so that it cannot mix with the first reply.
    serial_tx_discard();
    const std::string esc = "\x1b";
    // The report counts columns from 1 and the terminal from 0, so column 10 is reported as 11;
    // the row number is the same in both. In the cases that show text, end_col is the number of
    // glyphs, because they start at column 0.
    struct { int n; uint8_t row, col; std::string in, sent; uint8_t end_col; std::string shown; int visible; } cases[] = {
        {1, 10, 10, "\x1b[6n", "\x1b[10;11R", 10, "", 1},
        {2, 1, 0, "\x1b[6n", "\x1b[1;1R", 0, "", 1},
        {3, 24, 79, "\x1b[6n", "\x1b[24;80R", 79, "", 1},
        {4, 10, 0, "\x1b[5n", "", 4, esc + "[5n", 1},          // only 6n is known
        {5, 10, 0, "\x1b[1;6n", "", 6, esc + "[1;6n", 1},
        {6, 10, 0, "\x1b[?25l", "", 0, "", 0},
        {7, 10, 0, "\x1b[?25l\x1b[?25h", "", 0, "", 1},
        {8, 10, 0, "\x1b[?7h\x1b[?1;2004l\x1b[?h", "", 0, "", 1},
        {9, 10, 0, "\x1b[?25m", "", 6, esc + "[?25m", 1},      // other finals after "?"
        {10, 10, 0, "\x1b[2?h", "", 5, esc + "[2?h", 1},        // "?" not first
    };
    for (const auto& t : cases) {
        const std::string tn = "case " + std::to_string(t.n);
        plat_set_cursor_shape(0x0607);       // screen_init takes the shape it finds
        start(t.row, t.col, 0x07);
        // The record of sent bytes runs on from case to case, so it is emptied to leave this
        // case's reply alone.
        sim_line_clear_sent();
        put(t.in);
        // The reply is only queued by the parser; the ticks give the driver time to put it on the
        // line.
        sim_run_ticks(2);
        EXPECT_EQ(sim_line_sent(), t.sent) << tn;
        expect_cursor(t.row, t.end_col, tn);
        expect_idle(tn);
        EXPECT_EQ(trimmed(sim_row(t.row)), t.shown) << tn;
        EXPECT_EQ(terminal.cursor_visible, t.visible) << tn;
        // Bit 13 of the cursor shape (0x2000) hides the cursor. The terminal's flag and the shape
        // given to the BIOS must agree.
        EXPECT_EQ((sim_cursor_shape() & 0x2000) == 0, t.visible == 1) << tn;
    }
    // Taken down in the reverse order of the set-up: the port first, then the timer.
    serial_close();
    timer_remove();
}

}  // namespace
