// The dialing directory screen: its layout and display lines, paging and the
// highlight, tags kept between visits, the entry editor, and writing
// PALVERO.PHN back after an edit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/text.h"
#include "core/program.h"
#include "dial/directory.h"
#include "platform/dosfs.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "serial/timer.h"
#include "setup/config_file.h"
#include "sim/fixture.h"
#include "sim/sim.h"
#include "sim/sim_dosfs.h"

namespace {

using namespace simtest;

constexpr uint16_t kCtrlHomeKey = kCtrlHome, kSpace = 0x3920, kE = 0x1265;
constexpr uint8_t kNormal = 0x5E, kHighlight = 0x5F, kSelectBar = 0x31, kBorder = 0x5B;

// The directory window's interior starts at screen row 2, column 6; display
// line i is interior row i + 1 from column 1.
std::string at(int row, int col, int length) { return sim_row(row).substr(col, length); }
std::string display_line(int i) { return at(i + 3, 7, kDirectoryLineWidth); }
uint8_t line_attr(int i) { return sim_attr(i + 3, 7); }
int page_digit() { return sim_char(1, 66 + 5) - '0'; }   // "Page N" at interior column 59

std::string file_bytes() { return read_file("PALVERO.PHN"); }
std::string memory_bytes() { return std::string(reinterpret_cast<const char*>(dial_directory), kDialFileSize); }

// Runs fn once the screen waits with every queued key taken, then queues the
// keys that follow (by default ESC, which leaves the directory).
void when_waiting(std::function<void()> fn, std::vector<uint16_t> then = {kEsc})
{
    auto done = std::make_shared<bool>(false);
    sim_peer([=](const std::string&) {
        if (!*done && !sim_keys_pending()) {
            *done = true;
            fn();
            queue(then);
        }
        return std::string();
    });
}

class Directory : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_session();
        program_in_current_directory();
        set_path_extension("PHN");
        load_dial_directory(program_path);   // 45 new entries on disk
        for (int i = 0; i < kDialEntries; ++i) {
            std::string name = "Board " + std::to_string(i);
            text_copy(dial_directory[i].name, name.c_str());
        }
        dial_state.dial_page_start = 0;
        dial_state.dial_row = 0;
        dial_tags_clear();
        dial_state.directory_edited = false;
        upper_case_input = 0;
    }
    void TearDown() override { end_session(); }

    static void run(const std::vector<uint16_t>& keys)
    {
        queue(keys);
        dialing_directory();
        EXPECT_FALSE(sim_keys_pending());
        EXPECT_EQ(current_window, nullptr);
    }
};

TEST_F(Directory, ShowsItsFrameTitlesAndOneLinePerEntry)
{
    DialEntry& longest = dial_directory[0];
    text_copy(longest.name, "ABCDEFGHIJKLMNOPQRSTUVWXY");               // 25 characters
    text_copy(longest.number, "123456789012345678901234567890");        // 30
    longest.rate_index = 5, longest.data_index = 1, longest.parity_index = 0, longest.stop_index = 0;
    DialEntry& shorter = dial_directory[1];
    text_copy(shorter.name, "Short");
    text_copy(shorter.number, "555-1234");
    shorter.rate_index = 0, shorter.data_index = 0, shorter.parity_index = 2, shorter.stop_index = 1;

    when_waiting([] {
        EXPECT_EQ(sim_char(1, 8), 0xAF);
        EXPECT_EQ(at(1, 9, 17), "Dialing Directory");
        EXPECT_EQ(at(1, 66, 6), "Page 1");
        EXPECT_EQ(at(2, 13, 10), "Board Name");
        EXPECT_EQ(at(2, 41, 12), "Phone Number");
        EXPECT_EQ(at(2, 65, 8), "Settings");
        EXPECT_EQ(sim_attr(2, 13), kHighlight);

        EXPECT_EQ(display_line(0), "ABCDEFGHIJKLMNOPQRSTUVWXY 123456789012345678901234567890 19200\x07"
                                   "8N1");
        EXPECT_EQ(display_line(1), "Short" + std::string(43, ' ') + "555-1234   300\x07" "7E2");
        EXPECT_EQ(display_line(14), "Board 14" + std::string(40, ' ') + "000-0000  2400\x07" "8N1");
        EXPECT_EQ(line_attr(0), kSelectBar);
        EXPECT_EQ(line_attr(1), kNormal);

        EXPECT_EQ(at(18, 7, 66), std::string(66, '\xC4'));
        EXPECT_EQ(sim_attr(18, 7), kBorder);
        EXPECT_EQ(at(19, 7, 8), "Dialing:");
        EXPECT_EQ(at(20, 7, 12), "Last Status:");
        EXPECT_EQ(at(22, 9, 62), "ESC:exit ENTER:dial E:edit TAB:next page SPACE:tag highlighted");
    });
    const std::vector<std::string> before = all_rows();
    run({});
    EXPECT_EQ(all_rows(), before);   // the terminal is back as it was
}

TEST_F(Directory, MovesTheHighlightAndPagesWithoutChangingTheRow)
{
    struct Case { const char* name; std::vector<uint16_t> keys; int page, row; };
    const Case cases[] = {
        {"Up on row 0 goes to row 14", {kUp}, 0, 14},
        {"Down on row 14 goes to row 0", {kUp, kDown}, 0, 0},
        {"TAB keeps the row", {kDown, kDown, kTab}, 15, 2},
        {"TAB on page 3 shows page 1", {kTab, kTab, kTab}, 0, 0},
        {"TAB twice and Up", {kTab, kTab, kUp}, 30, 14},
        {"other keys do nothing", {ch('x'), kLeft, kF1}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dial_state.dial_page_start = 0;
        dial_state.dial_row = 0;
        when_waiting([&] {
            EXPECT_EQ(dial_state.dial_page_start, c.page);
            EXPECT_EQ(dial_state.dial_row, c.row);
            EXPECT_EQ(page_digit(), c.page / 15 + 1);
            EXPECT_EQ(line_attr(c.row), kSelectBar);
            for (int r = 0; r < 15; ++r)
                if (r != c.row) {
                    EXPECT_EQ(line_attr(r), kNormal) << "line " << r;
                }
            EXPECT_EQ(trimmed(display_line(c.row)).substr(0, 8), ("Board " + std::to_string(c.page + c.row) + " ").substr(0, 8));
        });
        run(c.keys);
    }
}

TEST_F(Directory, SpaceTagsAndUntagsAndTagsPageAndRowOutliveTheVisit)
{
    when_waiting([] {
        EXPECT_TRUE(dial_state.dial_tags[0]);
        EXPECT_EQ(dial_state.dial_tag_count, 1);
        EXPECT_EQ(line_attr(0), kHighlight);   // tagged, no longer highlighted
        EXPECT_EQ(dial_state.dial_row, 1);
        EXPECT_EQ(line_attr(1), kSelectBar);
    });
    run({kSpace});

    run({kUp, kSpace, kEsc});                    // SPACE again on it: untagged
    EXPECT_FALSE(dial_state.dial_tags[0]);
    EXPECT_EQ(dial_state.dial_tag_count, 0);

    run({kDown, kSpace, kTab, kSpace, kUp, kEsc});   // entries 2 and 18 (row 3 of page 2)
    when_waiting([] {
        EXPECT_EQ(dial_state.dial_page_start, 15);
        EXPECT_EQ(dial_state.dial_row, 3);
        EXPECT_EQ(page_digit(), 2);
        EXPECT_EQ(line_attr(3), kSelectBar);
        EXPECT_EQ(line_attr(2), kNormal);
    }, {kTab, kTab, kEsc});
    run({});
    EXPECT_TRUE(dial_state.dial_tags[2]);
    EXPECT_TRUE(dial_state.dial_tags[18]);
    EXPECT_EQ(dial_state.dial_tag_count, 2);
    when_waiting([] { EXPECT_EQ(line_attr(2), kHighlight); });   // page 1 again, entry 2 tagged
    run({});
}

// The form's rate list holds all sixteen rates, 300 at row 6 down to 3M at
// row 21; the chosen one is stored and shown in its 5 columns.
TEST_F(Directory, EditFormPicksTheFastRates)
{
    struct RateCase { int downs; uint8_t index; const char* text; };
    const RateCase cases[] = {{4, 6, "38400"}, {6, 8, "115k2"}, {9, 11, "921k6"}, {13, 15, "   3M"}};
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.text);
        dial_directory[0].rate_index = 2;
        const uint32_t t = sim_now();
        for (uint16_t k : {kE, kDown, kDown, kEnter}) sim_key_at(t + 10, k);   // the form's Baud list
        for (int i = 0; i < c.downs; ++i) sim_key_at(t + 20, kDown);
        sim_key_at(t + 20, kEnter);
        sim_key_at(t + 30, kEsc);                                            // the form done
        sim_key_at(t + 40, kEsc);                                            // the directory left
        std::string list_top, list_bottom, line;
        sim_peer([&](const std::string&) {
            if (sim_now() >= t + 15 && list_top.empty()) list_top = at(6, 37, 5), list_bottom = at(21, 37, 5);
            if (sim_now() >= t + 35 && line.empty()) line = display_line(0);
            return std::string();
        });
        dialing_directory();
        sim_peer(nullptr);
        EXPECT_EQ(list_top, "  300");
        EXPECT_EQ(list_bottom, "   3M");
        EXPECT_EQ(dial_directory[0].rate_index, c.index);
        EXPECT_EQ(line.substr(57, 5), c.text);
    }
}

// The edit form: every field once, in the order the highlight takes after
// each change. Keys come at set ticks so the form can be read between them.
TEST_F(Directory, EditFormChangesEveryFieldAndTheFileReadsBackEqual)
{
    uint32_t t = 10;
    auto at_t = [&](std::vector<uint16_t> keys) { for (uint16_t k : keys) sim_key_at(t, k); t += 10; };
    auto typed = [](const std::string& s) { std::vector<uint16_t> k; for (char c : s) k.push_back(ch(c)); return k; };

    at_t({kDown, kE});                                   // entry 1
    at_t({kEnter, kCtrlHomeKey});
    at_t(typed("Palvero BBS"));
    at_t({kEnter});                                      // name stored; on to Phone
    at_t({kEnter, kCtrlHomeKey});
    at_t(typed("raw://127.0.0.1:2323"));
    at_t({kEnter});
    at_t({kEnter});                                      // Baud: its pop-up (t = 80)
    at_t({kDown, kDown, kDown, kEnter});                 // 2400 -> 19200
    at_t({kEnter, kUp, kEnter});                         // Data Bits 8 -> 7
    at_t({kEnter, kDown, kEnter});                       // Parity None -> Odd
    at_t({kEnter, kDown, kEnter});                       // Stop Bits 1 -> 2
    at_t({kEnter});                                      // Local Echo on
    at_t({kEnter});                                      // Add Linefeeds on
    at_t({kEnter});                                      // Transfer Protocol: pop-up (t = 150)
    at_t({kDown, kDown, kDown, kEnter});                 // Xmodem -> Zmodem
    at_t({kEsc});                                        // form done (t = 170)
    at_t({kEsc});                                        // directory left

    // The form as it opens, the rate pop-up, the protocol pop-up, the form at the end.
    auto done = std::make_shared<int>(0);
    sim_peer([done](const std::string&) {
        const uint32_t now = sim_now();
        if (*done == 0 && now >= 15) {
            *done = 1;
            EXPECT_EQ(at(3, 25, 30), "ENTER to change, ESC when done");
            EXPECT_EQ(at(4, 22, 5), "Name:");
            EXPECT_EQ(at(4, 28, 7), "Board 1");
            EXPECT_EQ(sim_attr(4, 28), kHighlight);
            EXPECT_EQ(at(5, 22, 6), "Phone:");
            EXPECT_EQ(at(5, 29, 8), "000-0000");
            EXPECT_EQ(at(6, 27, 5), " 2400");
            EXPECT_EQ(at(7, 32, 3), " 8 ");
            EXPECT_EQ(at(8, 29, 7), " None  ");
            EXPECT_EQ(at(9, 32, 3), " 1 ");
            EXPECT_EQ(at(10, 22, 11), "Local Echo:");
            EXPECT_EQ(at(10, 34, 5), "OFF  ");
            EXPECT_EQ(at(11, 37, 5), "OFF  ");
            EXPECT_EQ(at(12, 22, 18), "Transfer Protocol:");
            EXPECT_EQ(at(12, 40, 16), " Xmodem         ");
        } else if (*done == 1 && now >= 85) {
            *done = 2;
            EXPECT_EQ(at(6, 37, 5), "  300");            // the rate pop-up's interior at row 6, column 37
            EXPECT_EQ(at(8, 37, 5), " 2400");
            EXPECT_EQ(sim_attr(8, 37), kSelectBar);      // opened on the entry's value
        } else if (*done == 2 && now >= 155) {
            *done = 3;
            EXPECT_EQ(at(12, 40, 16), " Ascii          ");
            EXPECT_EQ(sim_attr(13, 40), kSelectBar);
        } else if (*done == 3 && now >= 175) {
            *done = 4;
            EXPECT_EQ(trimmed(display_line(1)),
                      "Palvero BBS" + std::string(25, ' ') + "raw://127.0.0.1:2323 19200\x07" "7O2");
        }
        return std::string();
    });
    dialing_directory();
    EXPECT_EQ(*done, 4);
    EXPECT_FALSE(sim_keys_pending());

    const DialEntry& e = dial_directory[1];
    EXPECT_STREQ(e.name, "Palvero BBS");
    EXPECT_STREQ(e.number, "raw://127.0.0.1:2323");
    EXPECT_EQ(e.rate_index, 5);
    EXPECT_EQ(e.data_index, 0);
    EXPECT_EQ(e.parity_index, 1);
    EXPECT_EQ(e.stop_index, 1);
    EXPECT_EQ(e.local_echo, 1);
    EXPECT_EQ(e.add_linefeeds, 1);
    EXPECT_EQ(e.protocol_index, 4);

    const std::string saved = memory_bytes();
    EXPECT_EQ(file_bytes(), saved);
    std::memset(dial_directory, 0, sizeof dial_directory);   // the next start reads it back
    set_path_extension("PHN");
    load_dial_directory(program_path);
    EXPECT_EQ(memory_bytes(), saved);
}

TEST_F(Directory, LeavingWritesTheFileOnlyAfterTheEditForm)
{
    const std::string on_disk = file_bytes();
    text_copy(dial_directory[7].name, "Only in memory");

    run({kDown, kEsc});          // no edit: nothing written
    EXPECT_EQ(file_bytes(), on_disk);

    // ESC in the name's editor keeps the old name; ESC from the form without a
    // change still counts as an edit.
    run({kE, kEnter, ch('Z'), ch('Z'), kEsc, kEsc, kEsc});
    EXPECT_STREQ(dial_directory[1].name, "Board 1");
    EXPECT_EQ(file_bytes(), memory_bytes());
    EXPECT_NE(file_bytes(), on_disk);
    EXPECT_FALSE(dial_state.directory_edited);
}

TEST_F(Directory, AnUnwritableFileIsReportedAndTheEditsStayInMemory)
{
    const std::string on_disk = file_bytes();
    ASSERT_TRUE(dosfs_make_unwritable("PALVERO.PHN"));
    std::vector<uint16_t> keys = {kE, kEnter, kCtrlHomeKey};
    for (char c : std::string("Kept")) keys.push_back(ch(c));
    keys.insert(keys.end(), {kEnter, kEsc, kEsc});
    at_tick(10, [] {   // "Can't find PALVERO.PHN" (22 characters) centred on row 11
        EXPECT_EQ(at(11, 26, 1)[0], '\xBA');
        EXPECT_EQ(at(11, 28, 22), "Can't find PALVERO.PHN");
    });
    const uint32_t start = sim_now();
    run(keys);
    EXPECT_GE(sim_now() - start, 27u);
    EXPECT_EQ(file_bytes(), on_disk);
    EXPECT_STREQ(dial_directory[0].name, "Kept");
    EXPECT_TRUE(dial_state.directory_edited);

    when_waiting([] { EXPECT_EQ(trimmed(display_line(0)).substr(0, 4), "Kept"); });
    run({});
}

}  // namespace
