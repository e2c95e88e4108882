// The status line's fields, the F1 command menu and the exit question.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/config.h"
#include "core/commands.h"
#include "core/program.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "screen/status.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "sim/fixture.h"
#include "sim/sim.h"

namespace {

using namespace simtest;

// Sets up program state and keys, runs the drawing and menu code, and compares the simulated
// screen's characters and attributes with rows built by hand. The status line test writes the
// globals behind draw_status_line and then reads row 0. command_menu and confirm_exit do not
// return until a key ends them, so their keys are queued or timed before the call, and an at_tick
// callback copies the screen while the window is open.
class StatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_platform();
        start_screen();
        no_capture();
        modem_status = 0;
        timer_counts.seconds_counter = 0;
    }
};

// ---- status line ----------------------------------------------------------------

struct StatusCase {
    const char* name;
    // With 0 the buffer field reads OFF; with a handle, capture_on chooses between ON and PAUSE.
    int capture_handle;
    // The last four are table indexes, not values: rate 2 reads 2400 and 13 reads 1M5, data 0
    // reads 7 bits, parity 2 reads E and stop 1 reads 2.
    uint8_t capture_on, echo, linefeeds, rate, data, parity, stop;
    bool carrier;
    // Shown as hours and minutes with the seconds dropped: 3725 is 1 h 2 min 5 s and reads 01:02,
    // 59 reads 00:00.
    uint32_t seconds;
    // The value fields as they must read.
    const char *capture, *echo_text, *lf_text, *rate_text, *settings, *online;
};

TEST_F(StatusTest, DrawStatusLineFields)
{
    // The 0x07 is a literal of its own because a hex escape takes in every hex digit that follows,
    // so the 8 of 8N1 would join it. Offline is padded to the 12 columns of Online 01:02, so it
    // wipes out an old clock.
    const StatusCase cases[] = {
        {"no capture file, offline", 0, 1, 0, 0, 2, 1, 0, 0, false, 0,
         "OFF  ", "OFF  ", "OFF  ", " 2400", "\x07" "8N1", "Offline     "},
        {"capturing, echo on, online shows the clock at any second", 5, 1, 1, 0, 5, 0, 2, 1, true, 3725,
         "ON   ", "ON   ", "OFF  ", "19200", "\x07" "7E2", "Online 01:02"},
        {"paused capture, linefeeds on", 5, 0, 0, 1, 0, 1, 3, 0, true, 59,
         "PAUSE", "OFF  ", "ON   ", "  300", "\x07" "8M1", "Online 00:00"},
        {"a board's console at 115200", 0, 1, 0, 0, 8, 1, 0, 0, true, 0,
         "OFF  ", "OFF  ", "OFF  ", "115k2", "\x07" "8N1", "Online 00:00"},
        {"1.5 Mbit/s", 0, 1, 0, 0, 13, 1, 0, 0, false, 0,
         "OFF  ", "OFF  ", "OFF  ", "  1M5", "\x07" "8N1", "Offline     "},
    };
    for (const StatusCase& t : cases) {
        SCOPED_TRACE(t.name);
        // Start from a row with marks everywhere, so every untouched column shows.
        for (int c = 0; c < 80; ++c) plat_video[c] = {'~', 0x4E};
        capture.capture_handle = t.capture_handle;
        capture.capture_on = t.capture_on;
        config.local_echo = t.echo;
        config.add_linefeeds = t.linefeeds;
        config.rate_index = t.rate;
        config.data_index = t.data;
        config.parity_index = t.parity;
        config.stop_index = t.stop;
        // Has to follow the new indexes and come before the draw, or the row would show the
        // previous case's settings.
        build_line_settings_text();
        modem_status = t.carrier ? 0x80 : 0x00;
        timer_counts.seconds_counter = t.seconds;

        draw_status_line();

        // The same mark as on the screen stands for a column that must stay untouched. With every
        // field in place these are 0, 15 to 17, 66 and 79.
        std::string expected(80, '~');
        auto put = [&](int col, const std::string& s) { expected.replace(col, s.size(), s); };
        put(1, "Help Menu <F1>");
        // The labels go in before the values, since their string has blanks where the values
        // belong: Buffer: ends at column 24 and its value starts at 25.
        put(18, "Buffer:       Echo:     Linefeeds:");
        put(25, t.capture);
        put(37, t.echo_text);
        put(52, t.lf_text);
        put(57, t.rate_text);
        put(62, t.settings);
        put(67, t.online);
        EXPECT_EQ(sim_row(0), expected);
        const uint8_t normal = video.active_colours[kStatusNormal];
        for (int c = 0; c < 80; ++c) {
            // The mark is read back as a flag, so no expected text may contain a tilde.
            const bool written = expected[c] != '~';
            EXPECT_EQ(sim_attr(0, c), written ? normal : 0x4E) << "column " << c;
        }
    }
}

// ---- F1 command menu --------------------------------------------------------------

struct Row { const char* label; const char* hint; const char* text; };
// A null label marks a heading. Labels are padded to 10 characters and hints are 7 long, which the
// fixed-width replaces in the test count on.
const Row kRows[kCommandRowCount] = {
    {nullptr, nullptr, "File Functions"},
    {"Files     ", "(Alt-F)", "List files on disk."},
    {"Path      ", "(Alt-P)", "Change current directory."},
    {"Shell     ", "(Alt-S)", "Execute DOS command or drop to DOS shell."},
    {"eXit      ", "(Alt-X)", "Exit Palvero."},
    {nullptr, nullptr, "Terminal Functions"},
    {"Dial      ", "(Alt-D)", "Enter dialing directory menu."},
    {"Buffer    ", "(Alt-B)", "Open/Close/Pause capture buffer file."},
    {"Hangup    ", "(Alt-H)", "Drop DTR to hangup modem."},
    {"Download  ", "(PG DN)", "Receive a file from remote."},
    {"Upload    ", "(PG UP)", "Send a file to remote."},
    {"Echo      ", "(Alt-E)", "Toggle local echoing on/off."},
    {"Linefeeds ", "(Alt-L)", "Toggle adding linefeeds on/off."},
    {"Initialize", "(Alt-I)", "Send initialization string to modem."},
    {"Emulation ", "(Alt-T)", "Switch ANSI/VT emulation and Backspace."},
    {"pAcing    ", "(Alt-A)", "Pace the call at its line rate on/off."},
    {"breaK     ", "(Alt-K)", "Send a break signal to the line."},
    {nullptr, nullptr, "Misc. Functions"},
    {"Clear     ", "(Alt-C)", "Clear terminal display."},
    {"reView    ", "(Alt-V)", "Review lines scrolled off the screen."},
    {"Options   ", "(Alt-O)", "Enter configuration options menu."},
};

// Menu interior: screen rows from 2, one a table row, columns 8-71.
constexpr int kTop = 2, kMenuLeft = 8, kWidth = 64;

TEST_F(StatusTest, MenuFrameTitleAndRows)
{
    for (int i = 0; i < 25 * 80; ++i) plat_video[i] = {static_cast<uint8_t>('a' + i % 26), 0x1F};
    set_cursor(12, 40);
    const std::vector<std::string> before = all_rows();

    std::vector<std::string> shown;
    std::vector<uint8_t> attrs;
    // Runs while command_menu waits for a key. Tick 1 has to come before the Esc at tick 3, which
    // closes the window.
    at_tick(1, [&] {
        shown = all_rows();
        attrs = all_attrs();
    });
    sim_key_at(3, kEsc);
    EXPECT_EQ(command_menu(), kEsc);
    // Stops here if the callback never ran, as the indexing below would run past an empty vector.
    ASSERT_EQ(shown.size(), 25u);
    auto attr = [&](int r, int c) { return attrs[r * 80 + c]; };

    const std::string title = "\x18\x19 Selects. ENTER executes or just hit key in brackets.";
    std::string top = "\xC9" + std::string(kWidth, '\xCD') + "\xBB";
    // The title and its two brackets start 4 cells into a border that begins at column 7. The left
    // bracket is therefore at 11 and the title's first character at 12, the two cells whose
    // colours are checked below.
    top.replace(4, title.size() + 2, "\xAF" + title + "\xAE");
    EXPECT_EQ(shown[1].substr(7, 66), top);
    EXPECT_EQ(shown[kTop + kCommandRowCount].substr(7, 66), "\xC8" + std::string(kWidth, '\xCD') + "\xBC");
    EXPECT_EQ(attr(1, 12), video.active_colours[kMenuBorderHighlight]);
    EXPECT_EQ(attr(1, 11), video.active_colours[kMenuBorderNormal]);

    // Counted instead of tied to a row, because the selection carries over between openings.
    int highlighted = 0;
    for (int r = 0; r < kCommandRowCount; ++r) {
        SCOPED_TRACE(testing::Message() << "menu row " << r);
        std::string expected(kWidth, ' ');
        const int y = kTop + r;
        if (kRows[r].label) {
            expected.replace(1, 10, kRows[r].label);
            expected.replace(13, 7, kRows[r].hint);
            expected.replace(22, std::strlen(kRows[r].text), kRows[r].text);
            const uint8_t label = attr(y, kMenuLeft + 1);
            if (label == video.active_colours[kMenuSelectBar]) ++highlighted;
            else EXPECT_EQ(label, video.active_colours[kMenuNormal]);
            // The bar covers the label; hint and text keep their own colours even on the selected
            // row.
            EXPECT_EQ(attr(y, kMenuLeft + 13), video.active_colours[kMenuHighlight]);
            EXPECT_EQ(attr(y, kMenuLeft + 22), video.active_colours[kMenuNormal]);
        } else {
            // The rule fills offsets 1 to 62 of the 64, leaving a blank next to each border, and
            // the heading text is laid over it from 14.
            expected.replace(1, 62, std::string(62, '\xC4'));
            expected.replace(14, std::strlen(kRows[r].text), kRows[r].text);
            EXPECT_EQ(attr(y, kMenuLeft + 1), video.active_colours[kMenuBorderNormal]);
            EXPECT_EQ(attr(y, kMenuLeft + 14), video.active_colours[kMenuBorderHighlight]);
        }
        EXPECT_EQ("\xBA" + expected + "\xBA", shown[y].substr(kMenuLeft - 1, kWidth + 2));
    }
    EXPECT_EQ(highlighted, 1) << "exactly one command carries the select bar";

    EXPECT_EQ(all_rows(), before) << "the menu gives back what it covered";
    int r, c;
    sim_cursor(&r, &c);
    EXPECT_EQ(r, 12);
    EXPECT_EQ(c, 40);
}

// The selection is kept from one opening to the next, so its story is told in one test.
TEST_F(StatusTest, MenuSelectionStartsOnDialIsKeptAndWraps)
{
    // The other tests leave the menu by Esc or a hot key, and neither moves the selection, so the
    // first opening here still finds it at its starting place.
    bool dial_lit = false;
    // Table row 6 is Dial, counting the headings: 0 is File Functions and 5 is Terminal Functions.
    at_tick(1, [&] { dial_lit = sim_attr(kTop + 6, kMenuLeft + 1) == video.active_colours[kMenuSelectBar]; });
    sim_key_at(2, kEnter);
    EXPECT_EQ(command_menu(), alt_key('D')) << "opens on Dial";
    EXPECT_TRUE(dial_lit);

    queue({kDown, kDown, kDown, kDown, kDown, kEsc});   // to Echo, then leave
    EXPECT_EQ(command_menu(), kEsc);
    queue({kEnter});
    EXPECT_EQ(command_menu(), alt_key('E')) << "Echo was kept";

    // Ten moves from Echo: the fifth reaches Dial, the sixth skips the Terminal Functions heading
    // to eXit, the ninth lands on Files, and Left, acting as Up, wraps to Options.
    queue({kUp, kUp, kUp, kUp, kUp, kUp, kUp, kUp, kUp, kLeft, kEnter});   // Echo .. Files, past it
    EXPECT_EQ(command_menu(), alt_key('O')) << "Up on Files selects Options";
    queue({kRight, kEnter});
    EXPECT_EQ(command_menu(), alt_key('F')) << "Down on Options selects Files";

    queue({ch('h')});
    EXPECT_EQ(command_menu(), alt_key('H'));
    queue({kEnter});
    EXPECT_EQ(command_menu(), alt_key('F')) << "a hot key does not move the selection";
}

// The four H keys share scan code 0x23 and differ in the low byte, so all come back as the Alt
// form, even Ctrl-H, 0x2308, with its character 0x08. The page keys return unchanged.
TEST_F(StatusTest, MenuHotKeysGoByScanCode)
{
    struct HotKey { const char* name; uint16_t key; uint16_t result; };
    const HotKey cases[] = {
        {"h", ch('h'), alt_key('H')},
        {"H", ch('H'), alt_key('H')},
        {"Ctrl-H", 0x2308, alt_key('H')},
        {"Alt-H", alt_key('H'), alt_key('H')},
        {"x", ch('x'), alt_key('X')},
        {"Page Down", kPgDn, kPgDn},
        {"Page Up", kPgUp, kPgUp},
        {"o", ch('o'), alt_key('O')},
    };
    for (const HotKey& t : cases) {
        SCOPED_TRACE(t.name);
        queue({t.key});
        EXPECT_EQ(command_menu(), t.result);
        EXPECT_EQ(last_key, t.result);
        EXPECT_EQ(current_window, nullptr);
    }
}

TEST_F(StatusTest, MenuIgnoresKeysThatAreNoCommand)
{
    // Q (scan 0x10), F1 and Home are no command: the menu stays until Esc.
    queue({ch('q'), ch('Q'), kF1, kHome, kEsc});
    EXPECT_EQ(command_menu(), kEsc);
    // Esc is last in the queue, so an empty queue shows that none of the four keys before it ended
    // the menu.
    EXPECT_FALSE(sim_keys_pending());
}

// ---- exit question --------------------------------------------------------------

TEST_F(StatusTest, ConfirmExitAnswers)
{
    // Unlike the menu, each question opens on Yes again: the second case ends on No, yet in the
    // third a single Left still reaches No. Esc means stay, wherever the bar is.
    struct Answer { const char* name; std::vector<uint16_t> keys; bool leave; };
    const Answer cases[] = {
        {"Enter on the preselected Yes", {kEnter}, true},
        {"No", {kRight, kEnter}, false},
        {"No by wrapping left", {kLeft, kEnter}, false},
        {"back to Yes", {kRight, kLeft, kEnter}, true},
        {"Esc", {kEsc}, false},
        {"Esc on No", {kRight, kEsc}, false},
        {"letters do nothing", {ch('n'), ch('y'), kEnter}, true},
    };
    for (const Answer& t : cases) {
        SCOPED_TRACE(t.name);
        queue(t.keys);
        EXPECT_EQ(confirm_exit(), t.leave);
        // If a letter had answered the question, the keys after it would still be waiting.
        EXPECT_FALSE(sim_keys_pending());
    }
}

TEST_F(StatusTest, ConfirmExitWindow)
{
    set_cursor(20, 5);
    const std::vector<std::string> before = all_rows();
    std::vector<std::string> shown;
    uint8_t yes_attr = 0, no_attr = 0;
    at_tick(1, [&] {
        shown = all_rows();
        // Four blanks follow the interior's left edge at 32, so Yes starts at 36 and No at 40.
        yes_attr = sim_attr(12, 36);
        no_attr = sim_attr(12, 40);
    });
    sim_key_at(2, kEsc);
    EXPECT_FALSE(confirm_exit());
    ASSERT_EQ(shown.size(), 25u);
    // Interior 14 x 2 at column 32, row 11.
    EXPECT_EQ(shown[10].substr(31, 16), "\xC9" + std::string(14, '\xCD') + "\xBB");
    EXPECT_EQ(shown[11].substr(31, 16), "\xBA Exit Palvero \xBA");
    EXPECT_EQ(shown[12].substr(31, 16), "\xBA    Yes No    \xBA");
    EXPECT_EQ(shown[13].substr(31, 16), "\xC8" + std::string(14, '\xCD') + "\xBC");
    EXPECT_EQ(yes_attr, video.active_colours[kMenuSelectBar]);
    EXPECT_EQ(no_attr, video.active_colours[kMenuNormal]);
    EXPECT_EQ(all_rows(), before);
    int r, c;
    sim_cursor(&r, &c);
    EXPECT_EQ(r, 20);
    EXPECT_EQ(c, 5);
}

}  // namespace
