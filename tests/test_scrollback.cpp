// Scrollback: lines leaving the terminal area go to the history with their
// colours, clears keep the screen, and the viewer pages, searches and gives
// the live screen back exactly, with what arrived meanwhile shown after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/keys.h"
#include "core/program.h"
#include "screen/scrollback.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "sim/fixture.h"
#include "sim/sim.h"

namespace {

using namespace simtest;

// Drops the attributes and keeps the characters. trimmed() strips the padding on the right but
// leaves a leading space, which the status-row check for " Review 1-24 of 32792" relies on.
std::string cells_text(const PlatCell* cells, int length = 80)
{
    std::string s;
    for (int c = 0; c < length; ++c) s += static_cast<char>(cells[c].ch);
    return trimmed(s);
}

// Index 0 is the oldest line still held, and the index has to stay below scrollback_count(), so
// the tests assert the count before they read.
std::string history_text(uint32_t index) { return cells_text(scrollback_line(index)); }

std::string numbered(int i)
{
    char text[16];
    std::snprintf(text, sizeof text, "line %04d", i);
    return text;
}

// `count` numbered lines, each ended by CR LF.
void put_numbered(int count)
{
    // The last CR LF leaves the cursor on a fresh empty row, so on a clear screen this makes count
    // + 1 lines, a sum the expected totals below depend on.
    for (int i = 0; i < count; ++i) put(numbered(i) + "\r\n");
}

class Scrollback : public ::testing::Test {
protected:
    void SetUp() override { start_session(); }
    void TearDown() override { end_session(); }
};

TEST_F(Scrollback, LinesThatScrollOffTheTopAreKeptWithTheirColours)
{
    // Bold adds 8 to the attribute and ANSI red is 4 there, hence 0x0C. The reset comes before the
    // space, so cell 4, the "p" of "plain", is back to 0x07.
    put("\x1b[1;31mred\x1b[0m plain\r\n");
    put_numbered(30);
    // 31 lines and the cursor's empty row: 24 rows show, 8 lines went off the top.
    ASSERT_EQ(scrollback_count(), 8u);
    EXPECT_EQ(history_text(0), "red plain");
    EXPECT_EQ(scrollback_line(0)[0].attr, 0x0C) << "bright red kept";
    EXPECT_EQ(scrollback_line(0)[4].attr, 0x07) << "the plain part kept its own colour";
    EXPECT_EQ(history_text(7), numbered(6));
    EXPECT_EQ(trimmed(sim_row(1)), numbered(7)) << "the screen goes on where the history stops";
    EXPECT_EQ(trimmed(sim_row(0)), "") << "the status row is never part of it";
}

TEST_F(Scrollback, ClearingTheAreaKeepsWhatItShowedDownToTheLastNonBlankRow)
{
    struct Case { const char* name; std::string clear; };
    const Case cases[] = {{"form feed (Alt-C)", "\x0C"}, {"ESC[2J", "\x1b[2J"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the history so that both kinds of clear start from a count of 0 and can expect
        // the same 4 lines.
        scrollback_clear();
        // Fills four rows: text, an empty row, three spaces on red, text. The empty row lies above
        // the last filled one and so must be kept as a line of its own.
        put("first\r\n\r\n\x1b[41m   \x1b[0m\r\nlast");
        put(c.clear);
        ASSERT_EQ(scrollback_count(), 4u) << "rows 1-4; the blank rows below are not kept";
        EXPECT_EQ(history_text(0), "first");
        EXPECT_EQ(history_text(1), "");
        // Mask 0x70 picks the background bits alone, and red there is 0x40.
        EXPECT_EQ(scrollback_line(2)[0].attr & 0x70, 0x40) << "blanks on a red background are not blank";
        EXPECT_EQ(history_text(3), "last");
        put(c.clear);
        EXPECT_EQ(scrollback_count(), 4u) << "clearing a clear screen keeps nothing";
    }
}

TEST_F(Scrollback, AFullRingDropsItsOldestLines)
{
    const uint32_t lines = kScrollbackLines + 1000;
    for (uint32_t i = 0; i < lines; ++i) {
        // Cell 80 is the first column of row 1, since row 0 takes cells 0 to 79. Writing the cell
        // directly marks the line without any output that would scroll the screen and add lines
        // itself.
        plat_video[80].ch = static_cast<uint8_t>('A' + i % 26);
        scrollback_keep_rows(1, 1);
    }
    EXPECT_EQ(scrollback_count(), kScrollbackLines);
    // scrollback_kept() goes on counting past the ring's size, while scrollback_count() stops at
    // what is still held.
    EXPECT_EQ(scrollback_kept(), lines);
    // 1000 % 26 is 12, so the oldest line left starts with "M". A ring that dropped one line too
    // many or too few would show a neighbouring letter.
    EXPECT_EQ(scrollback_line(0)[0].ch, 'A' + 1000 % 26) << "the first 1000 went";
    EXPECT_EQ(scrollback_line(kScrollbackLines - 1)[0].ch, 'A' + (lines - 1) % 26);
}

// ---- the viewer --------------------------------------------------------------------

// Keys one a tick from tick 2 on, with the screen read at the tick after each.
struct Step { uint16_t key; std::string row1; std::string position; };

// Schedules the looks and keys first, because scrollback_view() does not return until last_key
// closes it. Looks fall on odd ticks and keys on even ones: look at 1, key at 2, look at 3. Look i
// therefore comes before key i, and the result of step i is in entry i + 1.
void run_viewer(const std::vector<Step>& steps, uint16_t last_key = kEsc)
{
    std::vector<std::string> row1(steps.size() + 1), row0(steps.size() + 1);
    uint32_t tick = 1;
    for (size_t i = 0; i <= steps.size(); ++i) {
        // The index is captured by value because the loop has moved on by the time the callback
        // runs. The vectors are captured by reference, so they get their full size before the loop
        // and outlive the view.
        at_tick(tick, [&, i] {
            row1[i] = trimmed(sim_row(1));
            // Takes columns 1 to 25: past the leading space, and short of column 30, where the
            // search note begins.
            row0[i] = sim_row(0).substr(1, 25);
        });
        sim_key_at(tick + 1, i < steps.size() ? steps[i].key : last_key);
        tick += 2;
    }
    scrollback_view();
    // Entry 0 shows the view as it opened and is not compared; a test that cares about it starts
    // with a key whose result depends on it.
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "after step " << i);
        EXPECT_EQ(row1[i + 1], steps[i].row1);
        EXPECT_EQ(trimmed(row0[i + 1]), steps[i].position);
    }
}

TEST_F(Scrollback, ViewerPagesThroughHistoryAndScreenAndStopsAtBothEnds)
{
    // The position counts from 1 and the numbers from 0, so "56-79" has number 55 on top. A page
    // moves 23 lines and keeps one in sight: the live screen starts at 78, the view opens at 55,
    // Down gives 56 and PgUp 33.
    put_numbered(100);   // 77 lines in the history, then rows 1-24: 101 lines in all
    run_viewer({
        {kDown, numbered(55), "Review 56-79 of 101"},   // it opened a page up, on line 55
        {kPgUp, numbered(32), "Review 33-56 of 101"},
        {kHome, numbered(0), "Review 1-24 of 101"},
        {kUp, numbered(0), "Review 1-24 of 101"},
        {kPgDn, numbered(23), "Review 24-47 of 101"},
        {kShiftPgUp, numbered(0), "Review 1-24 of 101"},
        {kEnd, numbered(77), "Review 78-101 of 101"},  // the live screen itself
        {kDown, numbered(77), "Review 78-101 of 101"},
        {kPgDn, numbered(77), "Review 78-101 of 101"},
    });
}

TEST_F(Scrollback, AnyOtherKeyGivesTheLiveScreenBackExactly)
{
    put_numbered(60);
    // The colour is left on and the line unfinished, so the screen to be restored has a cursor in
    // mid-row: 11 characters put it in column 11 of row 24.
    put("\x1b[33mhalf a line");
    // Taken once, before the loop, so that a small change left behind by one pass would also fail
    // the later ones.
    const std::vector<std::string> rows = all_rows();
    const std::vector<uint8_t> attrs = all_attrs();
    const uint16_t shape = sim_cursor_shape();
    for (uint16_t key : {kEsc, ch('q'), kEnter, alt_key('V'), kF1}) {
        SCOPED_TRACE(testing::Message() << "key " << std::hex << key);
        std::string seen;
        // Times are relative to now because the clock runs on from key to key. Home at +2 moves
        // the view away from the live screen, whose row 1 has number 37, so the look at +3 can
        // tell the two apart before the closing key at +4.
        at_tick(sim_now() + 3, [&] { seen = trimmed(sim_row(1)); });
        sim_key_at(sim_now() + 2, kHome);
        sim_key_at(sim_now() + 4, key);
        scrollback_view();
        EXPECT_EQ(seen, numbered(0)) << "the view was shown";
        EXPECT_EQ(all_rows(), rows);
        EXPECT_EQ(all_attrs(), attrs);
        EXPECT_EQ(sim_cursor_shape(), shape);
        expect_cursor(24, 11, "the cursor where the output left it");
        EXPECT_FALSE(sim_keys_pending()) << "the key that closed the view is not passed on";
    }
}

TEST_F(Scrollback, SearchFindsTheTextCaseBlindThenEachEarlierMatchThenSaysNone)
{
    put_numbered(100);
    put("ends here");
    struct Seen { std::string middle; int lit; std::string note; };
    std::vector<Seen> seen;
    auto look = [&] {
        int lit = 0;
        for (int c = 0; c < 80; ++c) lit += sim_attr(12, c) == video.active_colours[kMenuSelectBar];
        seen.push_back({trimmed(sim_row(12)), lit, trimmed(sim_row(0).substr(30))});
    };
    // "/", the text and Enter; then N three times; each looked at a tick later.
    std::vector<uint16_t> keys = {ch('/')};
    for (char c : std::string("LINE 005")) keys.push_back(ch(c));
    keys.push_back(kEnter);
    uint32_t tick = 2;
    for (uint16_t k : keys) sim_key_at(tick++, k);
    for (int i = 0; i < 11; ++i) {
        at_tick(tick, look);
        sim_key_at(tick + 1, ch(i % 2 ? 'n' : 'N'));
        tick += 2;
    }
    at_tick(tick, look);
    sim_key_at(tick + 1, kEsc);
    scrollback_view();

    ASSERT_EQ(seen.size(), 12u);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(testing::Message() << "match " << i);
        EXPECT_EQ(seen[i].middle, numbered(59 - i)) << "shown on the middle row, newest first";
        EXPECT_EQ(seen[i].lit, 8) << "the match is highlighted";
    }
    EXPECT_EQ(seen[10].note, "Not found: LINE 005");
    EXPECT_EQ(seen[10].middle, numbered(50)) << "the view stays on the last match";
    EXPECT_EQ(seen[11].note, "Not found: LINE 005") << "and says so again";
}

TEST_F(Scrollback, ASearchLeftWithEscOrEmptyMovesNothing)
{
    // The view opens at 55-78. Esc in the prompt must close the prompt alone: if it ended the
    // view, row 1 would show the live screen's number 77 from then on.
    put_numbered(100);
    run_viewer({
        {ch('/'), numbered(54), "Review 55-78 of 101"},   // the prompt covers rows 10-12 only
        {kEsc, numbered(54), "Review 55-78 of 101"},
        {ch('/'), numbered(54), "Review 55-78 of 101"},
        {kEnter, numbered(54), "Review 55-78 of 101"},
    });
}

TEST_F(Scrollback, AFullHistoryAndALongTextStayOnTheStatusRow)
{
    // Fills the history to its limit, which with the 24 screen rows gives the largest total the
    // position can show, 32792.
    for (uint32_t i = 0; i < kScrollbackLines; ++i) scrollback_keep_rows(5, 1);
    const std::string text(kScrollbackSearchMax, 'x');
    std::vector<uint16_t> keys = {kHome, ch('/')};
    for (char c : text) keys.push_back(ch(c));
    keys.push_back(kEnter);
    uint32_t tick = 2;
    for (uint16_t k : keys) sim_key_at(tick++, k);
    std::string row0, row1;
    at_tick(tick, [&] {
        row0 = sim_row(0);
        row1 = sim_row(1);
    });
    sim_key_at(tick + 1, kEsc);
    // Read before scrollback_view() runs the scheduled keys, so this is the row as it is without a
    // view.
    const std::string blank_row = sim_row(1);
    scrollback_view();
    EXPECT_EQ(trimmed(row0.substr(0, 30)), " Review 1-24 of 32792");
    // The note has columns 30 to 79, 50 cells. "Not found: " takes 11 of them, which leaves 39 for
    // the text; the rest must be cut off.
    EXPECT_EQ(row0.substr(30), "Not found: " + text.substr(0, 39));
    EXPECT_EQ(row1, blank_row) << "nothing ran over into the view";
}

TEST_F(Scrollback, EveryOneOf20000NumberedLinesIsFound)
{
    constexpr int kLines = 20000;
    for (int i = 0; i < kLines; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "Line %05d of the log\r\n", i);
        put(text);
    }
    // scrollback_find() gets the live rows from this saved copy, which holds a character and an
    // attribute byte for each cell, hence the factor 2 in line_text.
    uint8_t screen[kWholeScreenSize];
    save_whole_screen(screen);
    const int32_t total = static_cast<int32_t>(scrollback_count()) + 24;
    // Lines are numbered through history and screen together. With 20001 lines, 0 to 19976 are
    // history and 19977 is screen row 1. The numbers are signed because a search without a match
    // returns line -1.
    auto line_text = [&](int32_t line) {
        if (line < static_cast<int32_t>(scrollback_count())) return history_text(static_cast<uint32_t>(line));
        std::string s;
        const int row = 1 + line - static_cast<int32_t>(scrollback_count());
        for (int c = 0; c < 80; ++c) s += static_cast<char>(screen[(row * 80 + c) * 2]);
        return trimmed(s);
    };
    // The next match, from the bottom up, visits every line once, in order.
    ScrollbackMatch m{total, 0};
    for (int i = kLines - 1; i >= 0; --i) {
        // The search goes backwards from just before the given place, so passing the last match on
        // yields the next older one. The start, line `total`, is one past the bottom row, so that
        // row is searched too.
        m = scrollback_find("line ", m.line, m.col, screen);
        ASSERT_GE(m.line, 0) << "line " << i;
        char want[32];
        std::snprintf(want, sizeof want, "Line %05d of the log", i);
        ASSERT_EQ(line_text(m.line), want);
    }
    EXPECT_EQ(scrollback_find("line ", m.line, m.col, screen).line, -1);
    // And each one by its own number, a sample across the whole history.
    for (int i = 0; i < kLines; i += 97) {
        char text[16];
        std::snprintf(text, sizeof text, "%05d", i);
        const ScrollbackMatch found = scrollback_find(text, total, 0, screen);
        ASSERT_GE(found.line, 0) << text;
        EXPECT_EQ(line_text(found.line).substr(5, 5), text);
        // The number follows "Line ", so it starts in column 5.
        EXPECT_EQ(found.col, 5);
    }
}

// ---- with the main loop: what arrives during the view ---------------------------------

class ScrollbackLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_platform();
        serial_tx_discard();
        config_defaults();
        no_capture();
        first_run_menu = nullptr;
        startup();
        sim_line_hold(true);   // the device keeps what the ring has no room for, as a pty or socket does
        // Forgets what startup() sent, so that sim_line_sent() holds just what the test caused.
        sim_line_clear_sent();
    }
    void TearDown() override { shutdown_program(); }

    // Turns the main loop until done() holds or max_ticks have gone by. It idles only when the
    // loop had nothing to do and the receive ring is empty. Giving up is not reported, so the
    // caller has to check the outcome itself.
    static void run_until(const std::function<bool()>& done, uint32_t max_ticks)
    {
        const uint32_t end = sim_now() + max_ticks;
        while (!done() && sim_now() < end)
            if (!main_loop_run() && rx_count == 0) plat_idle();
    }
};

TEST_F(ScrollbackLive, BytesThatArriveDuringTheViewAreAllShownAfterIt)
{
    constexpr int kLines = 3000;   // 36 KB: many times the receive ring
    std::string stream;
    for (int i = 0; i < kLines; ++i) stream += numbered(i) + "\r\n";
    // No line end here, so the stream's first line joins this one: the search below looks for
    // "before the viewline 0000" and counts from there.
    put("before the view");
    sim_key(alt_key('V'));
    const uint32_t start = sim_now();
    sim_line_at(start + 5, stream);
    std::string during;
    at_tick(start + 20, [&] { during = sim_row(0).substr(1, 6) + "|" + trimmed(sim_row(1)) + "|" + trimmed(sim_row(24)); });
    sim_key_at(start + 40, kEsc);
    // The stream ends with CR LF, so its last line comes to rest on row 23 with the cursor on row
    // 24.
    run_until([&] { return trimmed(sim_row(23)) == numbered(kLines - 1); }, 2000);

    EXPECT_EQ(during, "Review|before the view|") << "the view, not the stream, while it is open";
    EXPECT_EQ(sim_line_lost(), 0u);
    // Every line in order: the history, then the screen.
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < scrollback_count(); ++i) lines.push_back(history_text(i));
    for (int r = 1; r <= 24; ++r) lines.push_back(trimmed(sim_row(r)));
    auto first = std::find(lines.begin(), lines.end(), "before the view" + numbered(0));
    ASSERT_NE(first, lines.end());
    for (int i = 1; i < kLines; ++i) ASSERT_EQ(*(first + i), numbered(i));
}

TEST_F(ScrollbackLive, AZmodemStartDuringTheViewStartsTheDownloadWhenItCloses)
{
    sim_key(alt_key('V'));
    const uint32_t start = sim_now();
    // The literal is split after \x18 because "B" is a hex digit and would be read as part of the
    // escape.
    sim_line_at(start + 5, std::string("rz\r**\x18" "B00000000000000\r\n"));
    std::string sent_during;
    // Looks one tick before Esc, so a reply sent at nearly any time during the view would be in
    // this copy.
    at_tick(start + 60, [&] { sent_during = sim_line_sent(); });
    sim_key_at(start + 61, kEsc);
    run_until([] { return sim_line_sent().find("\x18" "B01") != std::string::npos; }, 400);
    EXPECT_EQ(sent_during.find("\x18" "B01"), std::string::npos) << "nothing answered while viewing";
    EXPECT_NE(sim_line_sent().find("\x18" "B01"), std::string::npos) << "the receiver's ZRINIT after it";
}

}  // namespace
