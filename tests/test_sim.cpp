// The simulated platform itself: the behaviour every other suite relies on.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>

#include "platform/video.h"
#include "sim/sim.h"

namespace {

int g_ticks_seen = 0;
void count_tick() { ++g_ticks_seen; }

int g_serial_runs = 0;
std::string g_read;
// A serial handler that reads at most `g_read_max` bytes a service.
int g_read_max = 1 << 20;
void read_some() {
    ++g_serial_runs;
    uint8_t buf[256];
    int want = g_read_max;
    while (want > 0) {
        int n = plat_com_read(buf, want < 256 ? want : 256);
        if (n <= 0) break;
        g_read.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        want -= n;
    }
}

class Sim : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        g_ticks_seen = 0;
        g_serial_runs = 0;
        g_read.clear();
        g_read_max = 1 << 20;
    }
    void open_port() {
        plat_com_open(0);
        plat_set_serial_handler(read_some);
    }
};

TEST_F(Sim, TimeMovesOnlyInIdleAndRunTicksAndEachTickRunsTheHandlerOnce) {
    plat_set_tick_handler(count_tick);
    plat_service();
    plat_service();
    EXPECT_EQ(sim_now(), 0u);
    EXPECT_EQ(g_ticks_seen, 0);
    plat_idle();
    sim_run_ticks(4);
    EXPECT_EQ(sim_now(), 5u);
    EXPECT_EQ(g_ticks_seen, 5);
    plat_set_tick_handler(nullptr);
    sim_run_ticks(3);
    EXPECT_EQ(g_ticks_seen, 5);
}

TEST_F(Sim, IdlePastTheLimitStopsOnlyWhenNothingIsStillToCome) {
    sim_set_limit(100);
    sim_key_at(150, 0x011B);
    uint16_t key = 0;
    while ((key = plat_key_poll()) == 0) plat_idle();     // the key is still to come at 100
    EXPECT_EQ(key, 0x011B);
    EXPECT_EQ(sim_now(), 150u);
    try {
        for (;;) plat_idle();
    } catch (const SimStop& stop) {
        EXPECT_EQ(stop.tick, 150u);
        return;
    }
}

TEST_F(Sim, ExitAndProgramRunner) {
    EXPECT_EQ(plat_run_program("C:\\COMMAND.COM", " /C DIR"), 0);   // refused by default
    std::string seen;
    sim_program_runner([&](const std::string& program, const std::string& tail) {
        seen = program + "|" + tail;
        return -1;
    });
    EXPECT_EQ(plat_run_program("C:\\COMMAND.COM", " /C DIR"), -1);
    EXPECT_EQ(seen, "C:\\COMMAND.COM| /C DIR");
    try {
        plat_exit(2);
    } catch (const SimExit& e) {
        EXPECT_EQ(e.status, 2);
        return;
    }
    FAIL() << "plat_exit returned";
}

TEST_F(Sim, QuitHandlerRunsAtTheNextService) {
    static int quits = 0;
    quits = 0;
    plat_set_quit_handler([] { ++quits; });
    sim_quit();
    EXPECT_EQ(quits, 0);
    plat_service();
    plat_service();
    EXPECT_EQ(quits, 1);
}

TEST_F(Sim, DosDefaultsAndSettings) {
    EXPECT_EQ(plat_dos_version(), 5);
    EXPECT_EQ(plat_environment(0), nullptr);
    sim_set_environment({"COMSPEC=C:\\COMMAND.COM", "PALVERO=C:\\COMM"});
    sim_set_dos_version(3);
    sim_set_program_file("C:\\BIN\\TERM.EXE");
    EXPECT_STREQ(plat_environment(1), "PALVERO=C:\\COMM");
    EXPECT_EQ(plat_environment(2), nullptr);
    EXPECT_EQ(plat_dos_version(), 3);
    EXPECT_STREQ(plat_program_file(), "C:\\BIN\\TERM.EXE");
}

TEST_F(Sim, ResetMakesAFreshCurrentDirectoryAndRemovesTheOldOne) {
    const std::string first = sim_dir();
    {
        FILE* f = std::fopen("LEFT.TXT", "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    sim_reset();
    EXPECT_NE(sim_dir(), first);
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(sim_dir()));
    EXPECT_TRUE(std::filesystem::is_empty(sim_dir()));
}

// ---- line ---------------------------------------------------------------------

TEST_F(Sim, ScriptedBytesArriveAtTheirTickAndWaitForAnOpenPort) {
    sim_line_now("early");              // before any port is open: held
    sim_line_at(3, "three");
    sim_run_ticks(1);
    EXPECT_EQ(g_read, "");
    open_port();
    plat_service();
    EXPECT_EQ(g_read, "early");
    sim_run_ticks(1);
    EXPECT_EQ(g_read, "early");
    sim_run_ticks(1);
    EXPECT_EQ(g_read, "earlythree");
    EXPECT_EQ(sim_line_lost(), 0u);
}

TEST_F(Sim, BytesNotReadAtTheirServiceAreLostUnlessHeld) {
    open_port();
    g_read_max = 3;
    sim_line_now("abcdef");
    plat_service();
    plat_service();
    EXPECT_EQ(g_read, "abc");
    EXPECT_EQ(sim_line_lost(), 3u);

    g_read.clear();
    sim_line_hold(true);
    sim_line_now("uvwxyz");
    plat_service();
    plat_service();
    EXPECT_EQ(g_read, "uvwxyz");
    EXPECT_EQ(sim_line_lost(), 3u);
}

TEST_F(Sim, WritesAreRecordedAndTakenUpToThePerServiceLimit) {
    open_port();
    const uint8_t data[] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(sim_device_take_limit(2), -1);
    EXPECT_EQ(plat_com_write(data, 5), 2);
    EXPECT_EQ(plat_com_write(data + 2, 3), 0);          // this service's share is used up
    plat_service();
    EXPECT_EQ(plat_com_write(data + 2, 3), 2);
    EXPECT_EQ(sim_device_take_limit(-1), 2);
    EXPECT_EQ(plat_com_write(data + 4, 1), 1);
    EXPECT_EQ(sim_line_sent(), "hello");
    sim_line_clear_sent();
    EXPECT_EQ(sim_line_sent(), "");
}

TEST_F(Sim, PeerSeesWhatWasSentAndItsAnswerIsReadAtTheSameService) {
    open_port();
    std::vector<std::string> seen;
    sim_peer([&](const std::string& sent) {
        seen.push_back(sent);
        return sent == "AT\r" ? std::string("OK\r\n") : std::string();
    });
    const uint8_t at[] = {'A', 'T', '\r'};
    plat_com_write(at, 3);
    EXPECT_EQ(g_read, "");
    plat_service();
    EXPECT_EQ(g_read, "OK\r\n");
    plat_service();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "AT\r");
    EXPECT_EQ(seen[1], "");
}

TEST_F(Sim, APeerThatThrowsDoesNotStopLaterServices) {
    open_port();
    bool thrown = false;
    sim_peer([&](const std::string&) -> std::string {
        if (!thrown) {
            thrown = true;
            throw 1;
        }
        return "after";
    });
    EXPECT_ANY_THROW(plat_service());
    plat_service();
    EXPECT_EQ(g_read, "after");
}

TEST_F(Sim, PeerAndObserversRunTogetherEachSeeingEverySentByteOnce) {
    open_port();
    std::string peer_saw, early_saw, late_saw;
    std::vector<std::string> order;
    sim_peer([&](const std::string& sent) {
        order.push_back("peer");
        peer_saw += sent;
        return sent.empty() ? std::string() : "<" + sent + ">";
    });
    int late = 0;
    const int early = sim_hook_add([&](const std::string& sent) {
        order.push_back("early");
        early_saw += sent;
        if (late == 0)                              // added mid-pass: runs in this same pass
            late = sim_hook_add([&](const std::string& s) { order.push_back("late"); late_saw += s; return std::string(); });
        return std::string("!");
    });
    const uint8_t ab[] = {'a', 'b'};
    plat_com_write(ab, 2);
    plat_service();
    EXPECT_EQ(g_read, "<ab>!");                     // answers in hook order, read at the same service
    EXPECT_EQ(order, (std::vector<std::string>{"peer", "early", "late"}));
    plat_com_write(ab + 1, 1);
    sim_hook_remove(early);
    sim_peer(nullptr);
    plat_service();
    EXPECT_EQ(peer_saw, "ab");
    EXPECT_EQ(early_saw, "ab");
    EXPECT_EQ(late_saw, "b");                       // only what was sent after it was added
    EXPECT_EQ(order.back(), "late");
    EXPECT_EQ(order.size(), 4u);
}

TEST_F(Sim, AHookMayRemoveItselfWhileItRuns) {
    open_port();
    int calls = 0;
    auto id = std::make_shared<int>(0);
    *id = sim_hook_add([&, id](const std::string&) {
        ++calls;
        sim_hook_remove(*id);
        return std::string("once");
    });
    sim_run_ticks(3);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(g_read, "once");
}

// 19200 bit/s 8N1 carries 19200 * 65536 / 1193182 / 10 = 105.4568 bytes a tick:
// over 1000 busy ticks exactly 105456 bytes each way, where a per-tick figure
// rounded to 105 or 106 would be off by hundreds.
TEST_F(Sim, TheLineRateCarriesTheExactFractionOfBytesEachWay) {
    open_port();
    sim_line_rate(19200, 10);
    std::string out_reached;
    sim_peer([&](const std::string& sent) {
        out_reached += sent;
        return std::string();
    });
    sim_line_at(1, std::string(200000, 'r'));
    const std::string block(4096, 'w');
    size_t taken = 0;
    for (int t = 0; t < 1000; ++t) {
        sim_run_ticks(1);
        for (;;) {                                  // keep the transmitter busy
            int n = plat_com_write(reinterpret_cast<const uint8_t*>(block.data()), int(block.size()));
            taken += size_t(n);
            if (n < int(block.size())) break;
        }
    }
    EXPECT_EQ(taken, 105456u);
    EXPECT_EQ(g_read.size(), 105456u);
    plat_service();                                 // the last tick's writes reach the peer
    EXPECT_EQ(out_reached.size(), 105456u);
    EXPECT_EQ(sim_line_lost(), 0u);
}

TEST_F(Sim, AnIdleLineStoresUpNoMoreThanATickAndACharacter) {
    open_port();
    sim_line_rate(300, 10);                         // 1.648 characters a tick
    sim_run_ticks(100);
    const std::string block(100, 'x');
    EXPECT_EQ(plat_com_write(reinterpret_cast<const uint8_t*>(block.data()), 100), 2);
    sim_line_at(sim_now(), block);
    plat_service();                                 // same tick: nothing more either way
    EXPECT_EQ(g_read.size(), 2u);
    EXPECT_EQ(plat_com_write(reinterpret_cast<const uint8_t*>(block.data()), 100), 0);
    sim_line_rate(0);
    plat_service();
    EXPECT_EQ(g_read.size(), 100u);                 // no limit again: the rest at once
}

TEST_F(Sim, TheRateCanFollowTheLineSettingsTheProgramSets) {
    open_port();
    sim_line_rate_follow();
    plat_com_set_line(1200, 7, 'E', 2);             // 11-bit characters: 10.9 a second
    sim_line_at(0, std::string(2000, 'x'));
    sim_run_ticks(182);                             // 182 ticks: 9.9966 s, 1090.5 characters
    EXPECT_EQ(g_read.size(), 1090u);
}

TEST_F(Sim, TheFilterDropsDuplicatesAndCorruptsBytesByOffsetEachWay) {
    open_port();
    std::string reached;
    sim_peer([&](const std::string& sent) {
        reached += sent;
        return std::string();
    });
    sim_line_edit(SimIn, 1, SimEdit::drop);
    sim_line_edit(SimIn, 3, SimEdit::duplicate);
    sim_line_edit(SimIn, 6, SimEdit::corrupt, 0x01);
    sim_line_edit(SimOut, 0, SimEdit::corrupt);     // default mask 0x20: case flips
    sim_line_edit(SimOut, 2, SimEdit::drop);
    sim_line_at(0, "abcd");                         // offsets run on across pieces
    sim_line_at(1, "efg");
    const uint8_t out[] = {'x', 'y', 'z', 'w'};
    plat_com_write(out, 4);
    sim_run_ticks(2);
    EXPECT_EQ(g_read, "acddef" "f");                // b dropped, d twice, g ^ 1 = f
    EXPECT_EQ(reached, "Xyw");
    EXPECT_EQ(sim_line_sent(), "xyzw");             // what the program wrote, before the filter
    EXPECT_EQ(sim_line_offset(SimIn), 7u);
    EXPECT_EQ(sim_line_offset(SimOut), 4u);

    // A function in place of the edits: every byte at an offset divisible by 3 lost.
    sim_line_filter(SimIn, [](uint64_t at, uint8_t b) { return at % 3 == 0 ? std::string() : std::string(1, char(b)); });
    g_read.clear();
    sim_line_now("123456");                         // offsets 7..12
    plat_service();
    EXPECT_EQ(g_read, "1245");
}

TEST_F(Sim, DtrAndBreakChangesAreLoggedWithTheirTick) {
    open_port();
    plat_com_set_dtr(true);
    plat_com_set_dtr(true);                             // no change, no entry
    sim_run_ticks(4);
    plat_com_set_break(true);
    sim_run_ticks(5);
    plat_com_set_break(false);
    plat_com_close();
    using Log = std::vector<std::pair<uint32_t, bool>>;
    EXPECT_EQ(sim_dtr_log(), (Log{{0, true}, {9, false}}));
    EXPECT_EQ(sim_break_log(), (Log{{4, true}, {9, false}}));
    EXPECT_FALSE(sim_dtr());
    EXPECT_EQ(sim_com_port(), -1);
}

TEST_F(Sim, ModemStatusEventsAreReportedOnceEachAsInterrupts) {
    uint8_t msr = 0;
    EXPECT_EQ(plat_com_msr_now(), 0xB0);                // carrier present from the start
    sim_carrier_at(2, false);
    sim_msr_at(3, 0x21);                                // CTS dropped: delta-CTS, DSR
    sim_carrier_at(5, true);
    open_port();
    sim_run_ticks(1);
    EXPECT_FALSE(plat_com_msr(&msr));
    sim_run_ticks(1);
    ASSERT_TRUE(plat_com_msr(&msr));
    EXPECT_EQ(msr, 0x38);                               // DSR, CTS, delta-DCD; DCD gone
    EXPECT_FALSE(plat_com_msr(&msr));
    sim_run_ticks(1);
    ASSERT_TRUE(plat_com_msr(&msr));
    EXPECT_EQ(msr, 0x21);
    EXPECT_EQ(plat_com_msr_now(), 0x20);
    sim_run_ticks(2);
    EXPECT_EQ(plat_com_msr_now(), 0xA0);                // reading the register takes the interrupt
    EXPECT_FALSE(plat_com_msr(&msr));
}

// ---- keys -------------------------------------------------------------------------

TEST_F(Sim, KeyWordsCarryUsLayoutScanCodes) {
    const std::pair<char, uint16_t> cases[] = {
        {'a', 0x1E61}, {'A', 0x1E41}, {'z', 0x2C7A}, {'1', 0x0231}, {'!', 0x0221}, {'0', 0x0B30},
        {' ', 0x3920}, {'?', 0x353F}, {'\r', 0x1C0D}, {'\x1b', 0x011B}, {'\b', 0x0E08},
        {'\t', 0x0F09}, {'\x01', 0x1E01}, {'\x18', 0x2D18}, {'\\', 0x2B5C},
    };
    for (const auto& [c, word] : cases) EXPECT_EQ(sim_key_word(c), word) << "character " << int(c);
}

TEST_F(Sim, KeysAreTakenInOrderOnceTheirTickHasCome) {
    sim_key_at(2, 0x4800);
    sim_keys("ab");
    EXPECT_TRUE(sim_keys_pending());
    EXPECT_EQ(plat_key_poll(), 0x1E61);
    EXPECT_EQ(plat_key_poll(), 0x3062);
    EXPECT_EQ(plat_key_poll(), 0);
    sim_run_ticks(2);
    EXPECT_EQ(plat_key_poll(), 0x4800);
    EXPECT_FALSE(sim_keys_pending());
}

// ---- screen -----------------------------------------------------------------------

TEST_F(Sim, ConsoleWriteIsATeletypeOverTheCellsKeepingTheirAttributes) {
    plat_set_cursor_pos(0, 0);
    plat_write_char_n(' ', 0x0E, 6);                    // pre-painted, as console_print does
    const char text[] = "AB\bC\a\r\nxy";
    plat_console_write(text, sizeof text - 1);
    EXPECT_EQ(sim_row(0).substr(0, 3), "AC ");
    EXPECT_EQ(sim_attr(0, 1), 0x0E);
    EXPECT_EQ(sim_row(1).substr(0, 2), "xy");
    EXPECT_EQ(sim_attr(1, 0), 0x07);
    EXPECT_EQ(sim_beeps(), 1);
    EXPECT_EQ(sim_console(), "AB\bC\a\r\nxy");
    int row, col;
    sim_cursor(&row, &col);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(col, 2);
}

TEST_F(Sim, ConsoleWrapsAtColumn80AndScrollsTheWholeScreenAtTheBottom) {
    plat_set_cursor_pos(0, 0);
    plat_console_write("top", 3);
    plat_set_cursor_pos(24, 78);
    plat_console_write("XYZ", 3);
    EXPECT_EQ(sim_row(0).substr(0, 3), "   ");            // row 0 scrolled away
    EXPECT_EQ(sim_row(23).substr(78, 2), "XY");
    EXPECT_EQ(sim_char(24, 0), 'Z');
    int row, col;
    sim_cursor(&row, &col);
    EXPECT_EQ(row, 24);
    EXPECT_EQ(col, 1);
}

// ---- a child program's console, laid out as a terminal does ------------------------

namespace {
void child(const std::string& text) { video_child_write(text.data(), static_cast<int>(text.size())); }
std::pair<int, int> cursor() {
    int row = -1, col = -1;
    sim_cursor(&row, &col);
    return {row, col};
}
}  // namespace

TEST_F(Sim, ChildOutputHoldsTheWrapAtTheLastColumnUntilTheNextGlyph) {
    const std::string a80(80, 'a');
    struct Case {
        const char* what;
        std::string text;
        const char* row0;   // the first 3 columns of rows 0-2, and the last column of row 0
        const char* row1;
        const char* row2;
        char last;
        std::pair<int, int> cursor;
    };
    const Case cases[] = {
        {"80 and CR LF take one row", a80 + "\r\nx", "aaa", "x  ", "   ", 'a', {1, 1}},
        {"the 81st glyph wraps", a80 + "b", "aaa", "b  ", "   ", 'a', {1, 1}},
        {"held: the cursor stays on the last column", a80, "aaa", "   ", "   ", 'a', {0, 79}},
        {"CR after the 80th stays on its row", a80 + "\rX", "Xaa", "   ", "   ", 'a', {0, 1}},
        {"BS after the 80th: the next glyph replaces it", a80 + "\bZ", "aaa", "   ", "   ", 'Z', {0, 79}},
        {"LF keeps the column and the held wrap", a80 + "\nq", "aaa", "   ", "q  ", 'a', {2, 1}},
        {"TAB stops at the last column, the next glyph wraps", std::string(75, 'a') + "\tB", "aaa", "B  ", "   ",
         ' ', {1, 1}},
        {"TAB on a held wrap does nothing", a80 + "\t\tC", "aaa", "C  ", "   ", 'a', {1, 1}},
    };
    for (const Case& t : cases) {
        sim_reset();
        plat_set_cursor_pos(0, 0);
        EXPECT_EQ(video_child_write(t.text.data(), static_cast<int>(t.text.size())), 0) << t.what;
        EXPECT_EQ(sim_row(0).substr(0, 3), t.row0) << t.what;
        EXPECT_EQ(sim_row(1).substr(0, 3), t.row1) << t.what;
        EXPECT_EQ(sim_row(2).substr(0, 3), t.row2) << t.what;
        EXPECT_EQ(sim_char(0, 79), t.last) << t.what;
        EXPECT_EQ(cursor(), t.cursor) << t.what;
    }
    sim_reset();
    child("abcdefghij\r\tX");
    EXPECT_EQ(sim_row(0).substr(0, 11), "        Xj ");   // TAB: spaces to the next multiple of 8
    EXPECT_EQ(cursor(), std::make_pair(0, 9));
}

TEST_F(Sim, ChildOutputScrollsAtTheBottomAndKeepsTheCellsAttributes) {
    plat_set_cursor_pos(0, 0);
    child("top");
    plat_set_cursor_pos(24, 0);
    plat_write_char_n(' ', 0x1E, 80);
    plat_set_cursor_pos(24, 78);
    child("XY");
    EXPECT_EQ(sim_char(0, 0), 't');                      // held: nothing scrolled yet
    EXPECT_EQ(cursor(), std::make_pair(24, 79));
    child("Z");
    EXPECT_EQ(sim_row(0).substr(0, 3), "   ");           // row 0 scrolled away
    EXPECT_EQ(sim_row(23).substr(78), "XY");
    EXPECT_EQ(sim_attr(23, 79), 0x1E);
    EXPECT_EQ(sim_char(24, 0), 'Z');
    EXPECT_EQ(sim_attr(24, 0), 0x1E);                    // the new line blank as the cell under the cursor
    EXPECT_EQ(cursor(), std::make_pair(24, 1));
}

TEST_F(Sim, ChildGlyphsOfControlCodesAreGlyphsAndBelsAreCounted) {
    plat_set_cursor_pos(0, 0);
    video_child_glyph(0x07);                             // the bullet, not a bell
    video_child_glyph(0x0A);
    video_child_glyph(0x0D);
    EXPECT_EQ(sim_row(0).substr(0, 4), "\x07\x0A\x0D ");
    EXPECT_EQ(cursor(), std::make_pair(0, 3));
    EXPECT_EQ(video_child_write("\a.\a", 3), 2);
    EXPECT_EQ(sim_beeps(), 0);                           // counted for the caller, rung by none
    EXPECT_EQ(sim_char(0, 3), '.');
}

TEST_F(Sim, AHeldWrapIsTakenWhenTheChildEndsAndDroppedBySettingTheCursor) {
    const std::string a80(80, 'a');
    plat_set_cursor_pos(0, 0);
    child(a80);
    video_child_done();
    EXPECT_EQ(cursor(), std::make_pair(1, 0));
    video_child_done();                                  // nothing held: the cursor stays
    EXPECT_EQ(cursor(), std::make_pair(1, 0));

    child(a80);                                          // row 1, held
    plat_set_cursor_pos(1, 79);
    child("b");
    EXPECT_EQ(sim_char(1, 79), 'b');                     // the wrap went with the cursor move
    EXPECT_EQ(sim_char(2, 0), ' ');

    plat_set_cursor_pos(3, 0);
    child(a80);
    plat_console_write("\r\nP", 3);                      // the teletype takes the held wrap first
    EXPECT_EQ(sim_row(4).substr(0, 1), " ");
    EXPECT_EQ(sim_char(5, 0), 'P');
}

TEST_F(Sim, ScrollUpMovesARectangleAndZeroLinesClearsIt) {
    for (int r = 0; r < kScreenRows; ++r) plat_video[r * kScreenCols + 5] = PlatCell{uint8_t('a' + r), 0x07};
    plat_scroll_up(2, 1, 5, 24, 79, 0x1F);
    EXPECT_EQ(sim_char(0, 5), 'a');                     // outside the rectangle
    EXPECT_EQ(sim_char(1, 5), 'd');
    EXPECT_EQ(sim_char(22, 5), 'y');
    EXPECT_EQ(sim_char(23, 5), ' ');
    EXPECT_EQ(sim_attr(24, 5), 0x1F);
    EXPECT_EQ(sim_attr(24, 4), 0x07);                   // left of the rectangle
    plat_scroll_up(0, 0, 0, 1, 79, 0x70);
    EXPECT_EQ(sim_row(0), std::string(80, ' '));
    EXPECT_EQ(sim_attr(1, 40), 0x70);
    EXPECT_EQ(sim_char(2, 5), 'e');
}

TEST_F(Sim, WriteCharNLeavesTheCursorAndContinuesOnTheNextRow) {
    plat_set_cursor_pos(3, 78);
    plat_write_char_n('#', 0x4F, 4);
    EXPECT_EQ(sim_row(3).substr(78), "##");
    EXPECT_EQ(sim_row(4).substr(0, 3), "## ");
    EXPECT_EQ(sim_attr(4, 1), 0x4F);
    int row, col;
    sim_cursor(&row, &col);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(col, 78);
}

TEST_F(Sim, VideoModeForStartUpAndModeSetClearsTheScreen) {
    EXPECT_EQ(plat_video_mode(), 3);
    EXPECT_EQ(sim_cursor_shape(), 0x0607);
    sim_set_video_mode(7);
    EXPECT_EQ(plat_video_mode(), 7);
    EXPECT_EQ(plat_cursor_shape(), 0x0B0C);
    sim_reset();
    EXPECT_EQ(plat_video_mode(), 3);
    plat_video[0] = PlatCell{'x', 0x1E};
    plat_set_cursor_pos(5, 5);
    plat_set_video_mode(3);
    EXPECT_EQ(sim_char(0, 0), ' ');
    EXPECT_EQ(sim_attr(0, 0), 0x07);
    int row, col;
    sim_cursor(&row, &col);
    EXPECT_EQ(row * 100 + col, 0);
}

} // namespace
