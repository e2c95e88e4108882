// The VT emulation through the terminal output, on the simulator. Each case:
// bytes in (from the terminal's home, row 1 column 0, white on black), rows
// and cursor out. Every case also runs split in two at every byte, each half
// taken as the main loop takes it (runs through term_put_printable, the rest
// byte by byte), and must end the same. ESC is written \x1b; a byte after it
// that reads as a hex digit is split off with "" "".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/config.h"
#include "screen/screen.h"
#include "screen/vt.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "sim/fixture.h"
#include "sim/sim.h"

namespace {

using namespace simtest;

const std::string kStatus = "STATUS LINE";

struct RowCheck { int row; std::string text; };
struct VtCase {
    int n;
    std::string in;
    int end_row, end_col;
    std::vector<RowCheck> rows;              // trailing blanks ignored
};

// As the main loop feeds the terminal: printable runs on the fast path.
void feed(const std::string& bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    for (int i = 0; i < size;) {
        const int shown = term_put_printable(data + i, size - i, -1);
        if (shown != 0) {
            i += shown;
            continue;
        }
        term_put_char(data[i++]);
    }
}

std::string lines(int first, int last) {
    std::string s;
    for (int i = first; i <= last; ++i) s += "L" + std::to_string(i) + (i < last ? "\r\n" : "");
    return s;
}

class Vt : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        config_defaults();
        capture.capture_on = 0;
        start();
    }
    void TearDown() override {
        capture.capture_on = 0;
        term_set_emulation(kEmulationAnsi);
    }
    void start() {
        plat_set_cursor_shape(0x0607);
        screen_init();
        term_set_emulation(kEmulationVt);
        term_put_string("\x1b" "c");         // RIS: the power-on state
        for (size_t i = 0; i < kStatus.size(); ++i) plat_video[i] = {static_cast<uint8_t>(kStatus[i]), 0x70};
    }
    std::string screen_text() {
        std::string s;
        for (int r = 0; r < kScreenRows; ++r) s += sim_row(r);
        return s;
    }
    void run_cases(const std::vector<VtCase>& cases) {
        for (const VtCase& t : cases) {
            const std::string tn = "case " + std::to_string(t.n);
            start();
            put(t.in);
            expect_cursor(t.end_row, t.end_col, tn);
            EXPECT_EQ(vt_parser_state(), kVtGround) << tn;
            EXPECT_EQ(trimmed(sim_row(0)), kStatus) << tn;
            for (const RowCheck& rc : t.rows) EXPECT_EQ(trimmed(sim_row(rc.row)), rc.text) << tn << " row " << rc.row;
            const std::string whole = screen_text();
            const uint8_t attr = terminal.current_attr;
            for (size_t cut = 0; cut <= t.in.size(); ++cut) {
                start();
                feed(t.in.substr(0, cut));
                feed(t.in.substr(cut));
                ASSERT_EQ(screen_text(), whole) << tn << " split at " << cut;
                ASSERT_EQ(terminal.cursor_row, t.end_row) << tn << " split at " << cut;
                ASSERT_EQ(terminal.cursor_col, t.end_col) << tn << " split at " << cut;
                ASSERT_EQ(terminal.current_attr, attr) << tn << " split at " << cut;
            }
        }
    }
};

TEST_F(Vt, PrintingWrapsLateAndAutowrapCanBeOff) {
    const std::string x80(80, 'x');
    run_cases({
        {1, "abc", 1, 3, {{1, "abc"}}},
        {2, x80, 1, 79, {{1, x80}, {2, ""}}},                    // the wrap waits for the next glyph
        {3, x80 + "y", 2, 1, {{1, x80}, {2, "y"}}},
        {4, x80 + "\r", 1, 0, {{2, ""}}},                        // CR cancels it
        {5, x80 + "\x1b[K" "y", 2, 1, {{1, x80}, {2, "y"}}},     // EL leaves the last glyph and the wrap
        {6, "\x1b[?7l" + x80 + "abc", 1, 79, {{1, std::string(79, 'x') + "c"}, {2, ""}}},
        {7, "\x1b[24;1H" + x80 + "z", 24, 1, {{23, x80}, {24, "z"}}},   // wrap on the last row scrolls
        {8, "ab\bc\b\b", 1, 0, {{1, "ac"}}},                     // BS moves, never erases
        {9, "\tX\tY", 1, 17, {{1, "        X       Y"}}},
        {10, "\x1b[1;4H\x1bH\r\tX", 1, 4, {{1, "   X"}}},        // HTS
        {11, "\x1b[3g\tX", 1, 79, {{1, std::string(79, ' ') + "X"}}},   // TBC 3: no stops left
        {12, "\x1b[1;9H\x1b[0g\r\tX", 1, 17, {{1, std::string(16, ' ') + "X"}}},
        {13, "\x1b[2I" "a\x1b[Z" "b", 1, 17, {{1, std::string(16, ' ') + "b"}}},   // CHT, CBT
        {14, "ab\x0c" "c\x0b" "d\n" "e", 4, 5, {{1, "ab"}, {2, "  c"}, {3, "   d"}, {4, "    e"}}},
        {15, "a\x07\x01\x7f" "b", 1, 2, {{1, "ab"}}},            // BEL and other controls print nothing
        {16, "abc\x1b[1;1H\x1b[4hXY\x1b[4lZ", 1, 3, {{1, "XYZbc"}}},   // IRM
    });
}

TEST_F(Vt, CursorMovesStayInTheTerminalAndItsRegion) {
    run_cases({
        {1, "\x1b[5;10Hx", 5, 10, {{5, "         x"}}},
        {2, "\x1b[99;99H", 24, 79, {}},
        {3, "\x1b[5;5H\x1b[H", 1, 0, {}},
        {4, "\x1b[5;5H\x1b[;H", 1, 0, {}},
        {5, "\x1b[5;5H\x1b[0;0f", 1, 0, {}},
        {6, "\x1b[5;5H\x1b[99A", 1, 4, {}},
        {7, "\x1b[5;5H\x1b[2B\x1b[3C\x1b[D", 7, 6, {}},
        {8, "\x1b[5;5H\x1b[65535B\x1b[65535C", 24, 79, {}},
        {9, "\x1b[5;5H\x1b[99D\x1b[A", 4, 0, {}},
        {10, "\x1b[3;5H\x1b[2E", 5, 0, {}},
        {11, "\x1b[3;5H\x1b[F", 2, 0, {}},
        {12, "\x1b[3;5H\x1b[20G", 3, 19, {}},
        {13, "\x1b[3;5H\x1b[20`\x1b[7d", 7, 19, {}},
        {14, "\x1b[3;5H\x1b[2a\x1b[3e", 6, 6, {}},               // HPR, VPR
        {15, "\x1b[5;10r\x1b[7;1H\x1b[99A", 5, 0, {}},            // CUU stops at the region's top
        {16, "\x1b[5;10r\x1b[7;1H\x1b[99B", 10, 0, {}},
        {17, "\x1b[5;10r\x1b[2;1H\x1b[99B", 10, 0, {}},           // from above the region: its bottom
        {18, "\x1b[5;10r\x1b[12;1H\x1b[99A", 5, 0, {}},
        {19, "\x1b[5;10r\x1b[12;1H\x1b[99B", 24, 0, {}},          // below it: the screen's bottom
        {20, "\x1b[5;10r\x1b[?6h", 5, 0, {}},                     // DECOM homes to the region
        {21, "\x1b[5;10r\x1b[?6h\x1b[2;3HX", 6, 3, {{6, "  X"}}},
        {22, "\x1b[5;10r\x1b[?6h\x1b[99;1H", 10, 0, {}},
        {23, "\x1b[5;10r\x1b[?6h\x1b[?6l", 1, 0, {}},
        {24, "\x1b[5;10r\x1b[?6h\x1b[3d", 7, 0, {}},
        {25, "\x1b[10;5r\x1b[3;3H\x1b[25r\x1b[5;5H\x1b[0;24r", 1, 0, {}},   // bad regions ignored, good one homes
        {26, "\x1b[5;5H\x1b" "7\x1b[1;1H\x1b" "8", 5, 4, {}},
        {27, "\x1b[5;5H\x1b[s\x1b[1;1H\x1b[u", 5, 4, {}},
        {28, "\x1b[5;5H\x1b" "8", 1, 0, {}},                      // restore before any save: home
    });
}

TEST_F(Vt, EraseInsertDeleteAndScroll) {
    const std::string five = lines(1, 5);
    run_cases({
        {1, "abcdef\x1b[1;3H\x1b[K", 1, 2, {{1, "ab"}}},
        {2, "abcdef\x1b[1;3H\x1b[1K", 1, 2, {{1, "   def"}}},
        {3, "abcdef\x1b[1;3H\x1b[2K", 1, 2, {{1, ""}}},
        {4, five + "\x1b[3;2H\x1b[J", 3, 1, {{2, "L2"}, {3, "L"}, {4, ""}}},
        {5, five + "\x1b[3;3H\x1b[1J", 3, 2, {{1, ""}, {2, ""}, {3, ""}, {4, "L4"}}},
        {6, five + "\x1b[3;2H\x1b[2J", 3, 1, {{1, ""}, {5, ""}}},   // the cursor stays
        {7, "abcdef\x1b[1;3H\x1b[2@", 1, 2, {{1, "ab  cdef"}}},
        {8, "abcdef\x1b[1;3H\x1b[65535@", 1, 2, {{1, "ab"}}},
        {9, "abcdef\x1b[1;2H\x1b[2P", 1, 1, {{1, "adef"}}},
        {10, "abcdef\x1b[1;2H\x1b[65535P", 1, 1, {{1, "a"}}},
        {11, "abcdef\x1b[1;2H\x1b[3X", 1, 1, {{1, "a   ef"}}},
        {12, "abcdef\x1b[1;2H\x1b[65535X", 1, 1, {{1, "a"}}},
        {13, five + "\x1b[2;4r\x1b[3;2H\x1b[L", 3, 0, {{2, "L2"}, {3, ""}, {4, "L3"}, {5, "L5"}}},
        {14, five + "\x1b[2;4r\x1b[2;2H\x1b[M", 2, 0, {{1, "L1"}, {2, "L3"}, {3, "L4"}, {4, ""}, {5, "L5"}}},
        {15, five + "\x1b[2;4r\x1b[2;1H\x1b[65535M", 2, 0, {{2, ""}, {4, ""}, {5, "L5"}}},
        {16, five + "\x1b[2;4r\x1b[5;1H\x1b[L", 5, 0, {{5, "L5"}}},   // outside the region: nothing
        {17, five + "\x1b[2;4r\x1b[4;1H\nx", 4, 1, {{2, "L3"}, {3, "L4"}, {4, "x"}, {5, "L5"}}},   // LF at the bottom
        {18, five + "\x1b[2;4r\x1b[2;1H\x1bMx", 2, 1, {{1, "L1"}, {2, "x"}, {3, "L2"}, {4, "L3"}, {5, "L5"}}},
        {19, five + "\x1b[1;1H\x1bMx", 1, 1, {{1, "x"}, {2, "L1"}, {6, "L5"}}},   // RI at the top
        {20, five + "\x1b[2;4r\x1b[2S", 1, 0, {{2, "L4"}, {3, ""}, {5, "L5"}}},
        {21, five + "\x1b[2;4r\x1b[T", 1, 0, {{2, ""}, {3, "L2"}, {4, "L3"}, {5, "L5"}}},
        {22, five + "\x1b[24;1H\n", 24, 0, {{1, "L2"}, {4, "L5"}}},   // the whole area scrolls
        {23, five + "\x1b[24;1H\x1b" "D\x1b" "E", 24, 0, {{1, "L3"}}},   // IND, NEL
        {24, five + "\x1b[3S", 5, 2, {{1, "L4"}, {2, "L5"}, {3, ""}}},
        {25, "ab\x1b[3b", 1, 5, {{1, "abbbb"}}},                  // REP
        {26, "\x1b#8", 1, 0, {{1, std::string(80, 'E')}, {24, std::string(80, 'E')}}},   // DECALN
        {27, five + "\x1b[5;5r\x1b" "c", 1, 0, {{1, ""}, {5, ""}}},   // RIS clears
    });
}

TEST_F(Vt, CharacterSetsAndUtf8BecomeCodePage437Glyphs) {
    const std::string box = "\xda\xc4\xbf";
    run_cases({
        {1, "\x1b(0lqk\x1b(Bq", 1, 4, {{1, box + "q"}}},
        {2, "\x1b)0\x0ex\x0fx", 1, 2, {{1, "\xb3x"}}},           // G1 through SO and SI
        {3, "\x1b(0`afgjmntuvwxyz{}~", 1, 17,
         {{1, "\x04\xb1\xf8\xf1\xd9\xc0\xc5\xc3\xb4\xc1\xc2\xb3\xf3\xf2\xe3\x9c\xfa"}}},
        {4, "\x1b(0" + std::string(85, 'q'), 2, 5, {{1, std::string(80, '\xc4')}, {2, std::string(5, '\xc4')}}},
        {5, "caf\xc3\xa9 \xe2\x94\x80\xe2\x94\x82 \xce\xb1\xc3\x9f \xe2\x96\x91\xe2\x96\x88 \xe2\x86\x91 \xe2\x88\x9a",
         1, 17, {{1, "caf\x82 \xc4\xb3 \xe0\xe1 \xb0\xdb \x18 \xfb"}}},
        {6, "\xe2\x82\xac|\xe4\xb8\xad|", 1, 5, {{1, "\xfe|\xfe |"}}},   // no glyph; a wide one takes two cells
        {7, "e\xcc\x81x", 1, 2, {{1, "ex"}}},                    // a combining mark takes no cell
        {8, "\xff|\x80|\xe2\x94|\xc0\xaf|", 1, 9, {{1, "\xfe|\xfe|\xfe|\xfe\xfe|"}}},   // malformed bytes
        {9, "a\xc2\x9b" "5Cb", 1, 4, {{1, "a5Cb"}}},              // C1 in UTF-8 form: ignored
        {10, "\xe2\x94\x80\x1b[Cx", 1, 3, {{1, "\xc4 x"}}},
    });
}

TEST_F(Vt, SequencesItDoesNotKnowAreTakenSilently) {
    run_cases({
        {1, "\x1b]0;a title\x07ok", 1, 2, {{1, "ok"}}},
        {2, "\x1b]2;title\x1b\\ok", 1, 2, {{1, "ok"}}},
        {3, "\x1b]0;" + std::string(5000, 't') + "\x07ok", 1, 2, {{1, "ok"}}},   // no buffer to overflow
        {4, "\x1b[?2004h\x1b[?1049h\x1b[?1000;1006h\x1b[>c\x1b[>4;1m\x1b[5 q\x1b[!p\x1b=\x1b>ok", 1, 2, {{1, "ok"}}},
        {5, "\x1bP1$r0m\x1b\\\x1b_apc\x1b\\\x1b^pm\x1b\\\x1bXsos\x1b\\ok", 1, 2, {{1, "ok"}}},
        {6, "\x1b#3\x1b%G\x1b(B\x1b[2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20Hok", 2, 4, {{2, "  ok"}}},
        {7, "\x1b[12\x18x\x1b[3\x1ay", 1, 2, {{1, "xy"}}},        // CAN and SUB abort
        {8, "\x1b[1\r;5Hx", 1, 5, {{1, "    x"}}},                // a control inside a sequence acts
        {9, "\x1b[1$5Hx\x1b[?1;5\"qy", 1, 2, {{1, "xy"}}},        // malformed: ignored to the final
        {10, "\x1b[99999999999999999999Cx", 1, 79, {{1, std::string(79, ' ') + "x"}}},           // parameters saturate
        {11, "\x1b]0;x\x1b[2Cy", 1, 3, {{1, "  y"}}},             // ESC in a string ends it
    });
}

// Rendition to VGA attributes: colours by number, bold as intensity, underline
// on the default foreground as blue, reverse swapping with the intensity kept.
TEST_F(Vt, RenditionBecomesTheVgaAttribute) {
    struct { int n; std::string sgr; uint8_t attr; } cases[] = {
        {1, "", 0x07}, {2, "\x1b[1m", 0x0F}, {3, "\x1b[31m", 0x04}, {4, "\x1b[1;31m", 0x0C},
        {5, "\x1b[91m", 0x0C}, {6, "\x1b[44m", 0x17}, {7, "\x1b[104m", 0x17}, {8, "\x1b[33;46m", 0x36},
        {9, "\x1b[7m", 0x70}, {10, "\x1b[1;7m", 0x78}, {11, "\x1b[31;7m", 0x40}, {12, "\x1b[4m", 0x01},
        {13, "\x1b[4;31m", 0x04}, {14, "\x1b[1;4m", 0x09}, {15, "\x1b[5m", 0x87},
        {16, "\x1b[1;4;5;7;31;42m\x1b[22;24;25;27;39;49m", 0x07}, {17, "\x1b[2;3;8;9;21m", 0x07},
        {18, "\x1b[31m\x1b[m", 0x07}, {19, "\x1b[31m\x1b[0m", 0x07},
        {20, "\x1b[38;5;196m", 0x04}, {21, "\x1b[38;5;1m", 0x04}, {22, "\x1b[38;5;9m", 0x0C},
        {23, "\x1b[48;5;21m", 0x17}, {24, "\x1b[38;5;232m", 0x00}, {25, "\x1b[38;5;255m", 0x0F},
        {26, "\x1b[38;2;0;170;0m", 0x02}, {27, "\x1b[38;2;255;255;255;48;2;170;0;0m", 0x4F},
        {28, "\x1b[38:5:196m", 0x04}, {29, "\x1b[38:2::0:170:0m", 0x02}, {30, "\x1b[38:2:0:170:0;1m", 0x0A},
        {31, "\x1b[38;5m", 0x07}, {32, "\x1b[38;5;300m", 0x07}, {33, "\x1b[38;5;7;4m", 0x07},
        {34, "\x1b[4;38;5;7m", 0x07}, {35, "\x1b[38;2;1;2m", 0x07},
    };
    for (const auto& t : cases) {
        start();
        put(t.sgr + "x\x1b[K");
        EXPECT_EQ(terminal.current_attr, t.attr) << "case " << t.n;
        EXPECT_EQ(sim_attr(1, 0), t.attr) << "case " << t.n;
        EXPECT_EQ(sim_attr(1, 79), t.attr) << "case " << t.n << ": erase takes the colours";
    }
}

TEST_F(Vt, SavedCursorKeepsRenditionAndCharsets) {
    put("\x1b[5;5H\x1b[1;31m\x1b(0\x1b" "7\x1b[m\x1b(B\x1b[1;1Hq\x1b" "8q");
    expect_cursor(5, 5, "restored");
    EXPECT_EQ(sim_char(5, 4), 0xC4);
    EXPECT_EQ(sim_attr(5, 4), 0x0C);
    EXPECT_EQ(sim_char(1, 0), 'q');
    EXPECT_EQ(sim_attr(1, 0), 0x07);
}

TEST_F(Vt, ModesTheProgramReads) {
    put("\x1b[?1h");
    EXPECT_EQ(terminal.cursor_keys_application, 1);
    put("\x1b[?1l");
    EXPECT_EQ(terminal.cursor_keys_application, 0);
    put("\x1b[?25l");
    EXPECT_EQ(terminal.cursor_visible, 0);
    EXPECT_NE(sim_cursor_shape() & 0x2000, 0);
    put("\x1b[?25h");
    EXPECT_EQ(terminal.cursor_visible, 1);
    put("\x1b[?1h\x1b" "c");
    EXPECT_EQ(terminal.cursor_keys_application, 0) << "RIS";
}

// The only answers a remote can draw: DA, DSR 5 and the position report, in
// their fixed forms; every other request stays unanswered.
TEST_F(Vt, ReportsAreTheFixedOnes) {
    timer_install();
    serial_open(0);
    serial_tx_discard();
    struct { int n; std::string in, sent; } cases[] = {
        {1, "\x1b[c", "\x1b[?6c"},
        {2, "\x1b[0c", "\x1b[?6c"},
        {3, "\x1bZ", "\x1b[?6c"},
        {4, "\x1b[5n", "\x1b[0n"},
        {5, "\x1b[5;10H\x1b[6n", "\x1b[5;10R"},
        {6, "\x1b[24;80H\x1b[6n", "\x1b[24;80R"},
        {7, "\x1b[6n", "\x1b[1;1R"},
        {8, "\x1b[5;10r\x1b[?6h\x1b[2;3H\x1b[6n", "\x1b[2;3R"},   // relative to the region with DECOM
        {9, std::string(80, 'x') + "\x1b[6n", "\x1b[1;80R"},
        {10, "\x1b[>c\x1b[=c\x1b[1c\x1b[?6n\x1b[?15n\x1b[7n\x1b[0x\x1b[18t\x1bP+q544e\x1b\\\x1b]10;?\x07\x05", ""},
    };
    for (const auto& t : cases) {
        start();
        sim_line_clear_sent();
        put(t.in);
        sim_run_ticks(2);
        EXPECT_EQ(sim_line_sent(), t.sent) << "case " << t.n;
    }
    serial_close();
    timer_remove();
}

// Whatever a remote sends, the cursor stays in rows 1-24, row 0 keeps its
// cells and the only bytes sent back are whole fixed reports.
TEST_F(Vt, NoSequenceReachesTheStatusLine) {
    timer_install();
    serial_open(0);
    serial_tx_discard();
    const std::string pieces[] = {
        "\x1b[65535A", "\x1b[65535B", "\x1b[65535C", "\x1b[65535D", "\x1b[H", "\x1b[99;99H", "\x1b[0;0H",
        "\x1bM", "\x1b" "D", "\x1b" "E", "\n", "\r", "\b", "\t", "\x1b[65535@", "\x1b[65535P",
        "\x1b[65535L", "\x1b[65535M", "\x1b[65535X", "\x1b[65535S", "\x1b[65535T", "\x1b[2J", "\x1b[1J",
        "\x1b[J", "\x1b[K", "\x1b[2;5r", "\x1b[r", "\x1b[?6h", "\x1b[?6l", "\x1b[?7l", "\x1b[?7h",
        "\x1b" "7", "\x1b" "8", "\x1b[s", "\x1b[u", "\x1b(0", "\x1b(B", "\x0e", "\x0f", "\x1b[4h",
        "\x1b[4l", "\x1b[6n", "\x1b[c", "\x1b[5n", "\x1b]0;t", "\x07", "\x1b\\", "\x1bP", "\x18",
        "\x1b[300b", "\x1b#8", "\x1b[3g", "\x1b" "H", "\x1b[99I", "\x1b[99Z", "\xe4\xb8\xad", "\xe2",
        "x", "NO CARRIER", std::string(79, 'w'),
    };
    const std::vector<PlatCell> status(plat_video, plat_video + 80);
    uint32_t seed = 4242;
    std::string sent;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::string& piece = pieces[(seed >> 16) % std::size(pieces)];
        feed(piece);
        ASSERT_GE(terminal.cursor_row, 1) << "after piece " << i;
        ASSERT_LE(terminal.cursor_row, 24) << "after piece " << i;
        ASSERT_LE(terminal.cursor_col, 79) << "after piece " << i;
        if (i % 64 == 0) {
            sim_run_ticks(1);
            sent += sim_line_sent();
            sim_line_clear_sent();
        }
    }
    for (int c = 0; c < 80; ++c) ASSERT_EQ(plat_video[c].ch, status[c].ch) << "column " << c;
    sim_run_ticks(2);
    sent += sim_line_sent();
    ASSERT_FALSE(sent.empty());
    for (size_t at = 0; at < sent.size();) {
        const size_t end = sent.find_first_of("cnR", at);
        ASSERT_NE(end, std::string::npos) << "a cut reply at " << at;
        const std::string reply = sent.substr(at, end + 1 - at);
        const bool position = reply.size() >= 6 && reply.size() <= 8 && reply.compare(0, 2, "\x1b[") == 0 &&
                              reply.back() == 'R' && reply.find(';') != std::string::npos;
        EXPECT_TRUE(reply == "\x1b[?6c" || reply == "\x1b[0n" || position) << "reply at " << at;
        at = end + 1;
    }
    serial_close();
    timer_remove();
}

TEST_F(Vt, ParserStatesFollowTheDecTable) {
    struct { int n; std::string in; VtParse state; } cases[] = {
        {1, "\x1b", kVtEscape}, {2, "\x1b(", kVtEscapeIntermediate}, {3, "\x1b(0", kVtGround},
        {4, "\x1b[", kVtCsiEntry}, {5, "\x1b[1", kVtCsiParam}, {6, "\x1b[?", kVtCsiParam},
        {7, "\x1b[1;", kVtCsiParam}, {8, "\x1b[1$", kVtCsiIntermediate}, {9, "\x1b[1$1", kVtCsiIgnore},
        {10, "\x1b[1?", kVtCsiIgnore}, {11, "\x1b[1?m", kVtGround}, {12, "\x1b]", kVtOscString},
        {13, "\x1b]0;x\x07", kVtGround}, {14, "\x1b]0;x\x1b", kVtOscString}, {15, "\x1b]0;x\x1b\\", kVtGround},
        {16, "\x1bP", kVtDcsEntry}, {17, "\x1bP1", kVtDcsParam}, {18, "\x1bP1$", kVtDcsIntermediate},
        {19, "\x1bP1q", kVtDcsPassthrough}, {20, "\x1bP:", kVtDcsIgnore}, {21, "\x1bP1q\x07" "abc", kVtDcsPassthrough},
        {22, "\x1bX", kVtSosPmApcString}, {23, "\x1b^", kVtSosPmApcString}, {24, "\x1b_x\x1b\\", kVtGround},
        {25, "\x1b[1\x18", kVtGround}, {26, "\x1b]x\x1a", kVtGround}, {27, "\x1b[1\x1b", kVtEscape},
        {28, "\x1b[1\r", kVtCsiParam}, {29, "\x1b\x7f", kVtEscape}, {30, "\x1b[1\x7f", kVtCsiParam},
    };
    for (const auto& t : cases) {
        start();
        put(t.in);
        EXPECT_EQ(vt_parser_state(), t.state) << "case " << t.n;
    }
}

TEST_F(Vt, SwitchingEmulationsKeepsTheScreenAndResetsTheModes) {
    put("\x1b[5;10r\x1b[?6h\x1b(0\x1b[?1h\x1b[?25l\x1b[1;31mkeep");
    term_set_emulation(kEmulationVt);
    EXPECT_EQ(terminal.cursor_keys_application, 0);
    EXPECT_EQ(trimmed(sim_row(5)), "\xbf\xfe\xfe\xc4") << "the screen kept (\"keep\" in line drawing)";
    put("\x1b[1;1Hq");
    EXPECT_EQ(sim_char(1, 0), 'q') << "charset back to ASCII";
    EXPECT_EQ(sim_attr(1, 0), 0x07) << "rendition back to plain";
    put("\x1b[24;1H\nz");
    EXPECT_EQ(trimmed(sim_row(24)), "z") << "no region, no origin: the whole area scrolled";
    EXPECT_EQ(trimmed(sim_row(4)), "\xbf\xfe\xfe\xc4");

    term_set_emulation(kEmulationAnsi);
    EXPECT_EQ(terminal.output_state, &ground_state);
    EXPECT_EQ(terminal.cursor_visible, 1) << "ANSI shows the cursor again";
    put("\x1b[2;1H\x1b[5h");
    EXPECT_EQ(trimmed(sim_row(2)), "\x1b[5h") << "ANSI's give-up again";
    term_set_emulation(kEmulationVt);
    EXPECT_EQ(trimmed(sim_row(2)), "\x1b[5h");
}

// A reset of the parser (the screen given back and taken again around a DOS
// shell) drops a sequence begun but keeps what the host set.
TEST_F(Vt, ParserResetKeepsTheHostsModes) {
    put("\x1b[5;10r\x1b[?1h\x1b[12");
    term_reset();
    EXPECT_EQ(vt_parser_state(), kVtGround);
    EXPECT_EQ(terminal.cursor_keys_application, 1);
    put("\x1b[11;1Hbelow\x1b[10;1Hlast\nx");
    EXPECT_EQ(trimmed(sim_row(9)), "last") << "the region scrolled";
    EXPECT_EQ(trimmed(sim_row(10)), "    x");
    EXPECT_EQ(trimmed(sim_row(11)), "below") << "below the region: untouched";
}

// Capture takes what the ground state prints (as glyphs) and CR, LF, BS, TAB;
// sequences and strings leave nothing.
TEST_F(Vt, CaptureTakesPrintedGlyphsAndLineControls) {
    struct { int n; std::string in, captured; } cases[] = {
        {1, "ab\x1b[31mc\x1b[2J\r\n", "abc\r\n"},
        {2, "\tx\by", "\ty"},
        {3, "\x1b]0;title\x07\x1b[?2004h\x1b(0q\x1b(Bq", "\xc4q"},
        {4, "caf\xc3\xa9\x0c", "caf\x82\n"},
    };
    for (const auto& t : cases) {
        start();
        capture.capture_on = 1;
        capture.capture_handle = 9;
        capture.capture_pos = 0;
        feed(t.in);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(transfer_buffer), static_cast<size_t>(capture.capture_pos)),
                  t.captured) << "case " << t.n;
        capture.capture_on = 0;
        capture.capture_handle = 0;
    }
}

TEST_F(Vt, GlyphTableCoversCodePage437) {
    struct { char32_t cp; uint8_t glyph; } cases[] = {
        {0x263A, 0x01}, {0x25BC, 0x1F}, {0x2302, 0x7F}, {0x00C7, 0x80}, {0x00A0, 0xFF}, {0x2500, 0xC4},
        {0x2588, 0xDB}, {0x03A9, 0xEA}, {0x2264, 0xF3}, {0x20AC, kVtReplacementGlyph},
        {0x256D, kVtReplacementGlyph}, {0x1F600, kVtReplacementGlyph}, {'A', 'A'},
    };
    for (const auto& t : cases) EXPECT_EQ(vt_glyph(t.cp), t.glyph) << std::hex << static_cast<uint32_t>(t.cp);
    // Every CP437 glyph above 0x7F is reached from its character and no two share one.
    int reached[256] = {};
    for (char32_t cp = 0xA0; cp < 0x2600; ++cp) ++reached[vt_glyph(cp)];
    for (int g = 0x80; g < 0x100; ++g) {
        if (g == kVtReplacementGlyph) continue;
        EXPECT_EQ(reached[g], 1) << g;
    }
}

}  // namespace
