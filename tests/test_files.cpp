// The directory listing, the change of path, the DOS command or shell and
// hang-up, driven by keys at given ticks and looked at mid-dialogue.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/dos.h"
#include "core/program.h"
#include "base/text.h"
#include "platform/dosfs.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "session/files.h"
#include "sim/fixture.h"
#include "sim/sim.h"
#include "sim/sim_dosfs.h"

namespace {

using namespace simtest;

// Screen checks at given ticks, run from the service points while the
// program waits (one peer hook serves them all).
class Checkpoints {
public:
    // Checks given for the same tick are kept together and run in the order they were added; ones
    // for a later tick may be added first, since the map sorts by tick.
    void at(uint32_t tick, std::function<void()> fn) { (*points_)[tick].push_back(std::move(fn)); }
    void install()
    {
        // The hook takes its own share of the map, not a pointer to this object. A hook still
        // installed after a local Checkpoints has gone therefore stays valid, and points added
        // after install() are still seen.
        auto points = points_;
        sim_peer([points](const std::string&) {
            // Due means at or before now: if the clock has moved on several ticks between two
            // service points, the checks missed in between run now, earliest first, instead of
            // being lost.
            while (!points->empty() && points->begin()->first <= sim_now()) {
                // The entry is taken out of the map before its checks run, so a check that adds
                // points or comes back through the hook meets neither a dead iterator nor itself a
                // second time.
                auto fns = std::move(points->begin()->second);
                points->erase(points->begin());
                for (auto& fn : fns) fn();
            }
            return std::string();
        });
    }

private:
    std::shared_ptr<std::map<uint32_t, std::vector<std::function<void()>>>> points_ =
        std::make_shared<std::map<uint32_t, std::vector<std::function<void()>>>>();
};

class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_session();
        // Read after the session has started, so that key and check times counted from t0 still
        // lie ahead whatever the start-up took.
        t0 = sim_now();
    }
    void TearDown() override { end_session(); }

    // Keys typed one tick apart from `tick` on; returns the tick after the last.
    static uint32_t type_at(uint32_t tick, const std::string& text)
    {
        // The count goes up after each key: "*.txt\r" from tick 10 uses ticks 10 to 15 and returns
        // 16, so the Enter lies one tick before the returned value.
        for (char c : text) sim_key_at(tick++, sim_key_word(c));
        return tick;
    }
    // File number i is i bytes long, so its size in the listing also tells which file it is:
    // F62.TXT shows 62, F00.TXT shows 0. The format must take exactly one int.
    static void files(int n, const char* format)
    {
        for (int i = 0; i < n; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, format, i);
            std::ofstream(name) << std::string(size_t(i), 'x');
        }
    }
    // The listing window's interior starts at screen row 2, column 4.
    static std::string listing_row(int row) { return sim_row(2 + row).substr(4, 72); }
    // Three entries a row: base, extension, size or <DIR> in 24 columns.
    static std::string entry(const char* base, const char* ext, const char* size)
    {
        // 8 for the base, a space, 3 for the extension, 10 for the size and 2 blanks make 24
        // characters, plus the terminating zero. A longer argument would be cut at the end of the
        // cell.
        char cell[25];
        std::snprintf(cell, sizeof cell, "%-8s %-3s%10s  ", base, ext, size);
        return cell;
    }
    static std::string dir_entry(const char* base)
    {
        char cell[25];
        // The five blanks and <DIR> fill the same ten columns as a size does, so both kinds of
        // cell are 24 wide and can be joined into one row.
        std::snprintf(cell, sizeof cell, "%-8s %-3s     <DIR>  ", base, "");
        return cell;
    }

    uint32_t t0 = 0;
    Checkpoints checks;
};

TEST_F(Files, DefaultSpecificationHasOneBackslashInTheRoot)
{
    std::string in_temp, in_root;
    char dir[80];
    plat_current_directory(dir);
    // The look comes one tick before the Esc, while the input line on row 11 is still open; after
    // list_files() returns it could no longer be read there.
    checks.at(t0 + 1, [&] { in_temp = sim_row(11).substr(1, 78); });
    sim_key_at(t0 + 2, kEsc);
    checks.install();
    list_files();
    EXPECT_EQ(in_temp.substr(0, in_temp.find(' ')), std::string("C:") + dir + "\\*.*");

    ASSERT_EQ(plat_change_directory("\\"), 0);
    // The first dialogue has used up ticks, so the times are counted from the clock again; ones
    // based on t0 would already be past.
    checks.at(sim_now() + 1, [&] { in_root = sim_row(11).substr(1, 78); });
    sim_key_at(sim_now() + 2, kEsc);
    checks.install();
    list_files();
    EXPECT_EQ(in_root.substr(0, in_root.find(' ')), "C:\\*.*");
    // Leaving by Esc must also put the flag back, or the next input line would turn its text to
    // upper case.
    EXPECT_EQ(upper_case_input, 0);
}

TEST_F(Files, DotEntriesAndSizesInThreeColumns)
{
    mkdir("SUB", 0755);
    std::ofstream("A.TXT") << "12345";
    std::ofstream("LONGER.C") << std::string(1234, 'x');
    dosfs_set_free_bytes(987654);
    std::vector<std::string> rows;
    // Five entries are expected, three on row 0 and two on row 1, which puts the free-space line
    // on row 2. The look falls between the Enter that accepts the specification and the one that
    // closes the listing.
    checks.at(t0 + 3, [&] { for (int r = 0; r < 3; ++r) rows.push_back(listing_row(r)); });
    sim_key_at(t0 + 1, kEnter);
    sim_key_at(t0 + 4, kEnter);
    checks.install();
    list_files();
    ASSERT_EQ(rows.size(), 3u);
    // The third column's size ends on the interior's last cell but one.
    EXPECT_EQ(rows[0], (" " + dir_entry(".") + dir_entry("..") + entry("A", "TXT", "5")).substr(0, 72));
    // One blank and two cells make 49 characters; padding and then cutting to 72 also checks that
    // the empty third column is blank.
    EXPECT_EQ(rows[1], (" " + entry("LONGER", "C", "1234") + dir_entry("SUB")).append(72, ' ').substr(0, 72));
    EXPECT_EQ(rows[2].substr(0, 40), " 987654 bytes free - Press Any Key      ");
}

struct PagingCase {
    const char* name;
    int files;
    char answer;                     // key at the question
    std::vector<std::string> page2;  // first rows of the second screen, from column 1
    int free_row;                    // row of the free-space line
};

TEST_F(Files, PagesOf63EntriesWithTheQuestion)
{
    // A page is 21 rows of three, with the question on row 21. With exactly 63 files the question
    // still comes although no entry is left, and the next page then starts with the free space on
    // row 0.
    const std::vector<PagingCase> cases = {
        {"64 files: one entry on a cleared window", 64, 'Y', {entry("F63", "TXT", "63")}, 1},
        {"exactly 63: the next page holds only the free space", 63, ' ', {}, 0},
        {"N stops: the free space takes the question's row", 64, 'n', {}, 21},
    };
    for (const PagingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new simulator, directory and screen: files left by the 64-file
        // case would spoil the count of exactly 63. The timer is installed again here and removed
        // at the end of the pass.
        sim_reset();
        dosfs_reset();
        screen_init();
        timer_install();
        dosfs_set_free_bytes(5000);
        files(c.files, "F%02d.TXT");
        const uint32_t t = sim_now();
        std::vector<std::string> page1, page2;
        Checkpoints cp;
        sim_key_at(t + 1, kCtrlHome);
        // The six keys take t+2 to t+7, so typed is t+8. The first page is read at t+10, the
        // question answered at t+11, the second page read at t+13 and the last key pressed at
        // t+14.
        const uint32_t typed = type_at(t + 2, "*.txt\r");   // lower case comes out upper
        cp.at(typed + 2, [&] { for (int r = 0; r < 22; ++r) page1.push_back(listing_row(r)); });
        sim_key_at(typed + 3, sim_key_word(c.answer));
        cp.at(typed + 5, [&] { for (int r = 0; r < 22; ++r) page2.push_back(listing_row(r)); });
        sim_key_at(typed + 6, kEnter);
        cp.install();
        list_files();
        ASSERT_EQ(page1.size(), 22u);
        ASSERT_EQ(page2.size(), 22u);
        EXPECT_EQ(page1[0].substr(0, 73 - 1), " " + entry("F00", "TXT", "0") + entry("F01", "TXT", "1") +
                                                  entry("F02", "TXT", "2").substr(0, 23));
        // F62 is the third entry of row 20, as 20 * 3 + 2 = 62, and its cell starts at column 1 +
        // 2 * 24 = 49.
        EXPECT_EQ(page1[20].substr(49, 22), entry("F62", "TXT", "62").substr(0, 22));
        EXPECT_EQ(page1[21].substr(0, 9), " More Y/N");
        for (size_t r = 0; r < c.page2.size(); ++r) EXPECT_EQ(page2[r].substr(1, 24), c.page2[r]);
        EXPECT_EQ(page2[c.free_row].substr(0, 32), " 5000 bytes free - Press Any Key") << page2[c.free_row];
        // After N the first page's entries stay in the window, so only the cases that go on to a
        // new page can expect the other rows to be blank.
        if (c.answer != 'n') {
            for (int r = int(c.page2.size()); r < 22; ++r) {
                if (r == c.free_row) continue;
                EXPECT_EQ(page2[r], std::string(72, ' ')) << r;
            }
        }
        // The question and the final pause must each have taken their key; one left over would
        // mean that a prompt was skipped.
        EXPECT_FALSE(sim_keys_pending());
        timer_remove();
    }
}

// The free-space figure in full, past what a 32-bit count holds; the line's
// texts follow the digits however many there are.
TEST_F(Files, FreeSpaceShowsTheWholeFigure)
{
    struct Case { int64_t bytes; const char* line; };
    // The second and third figures lie on either side of 2^32: a 32-bit count would still hold
    // 4294967295 but show 4294967296 as 0.
    const Case cases[] = {
        {0, " 0 bytes free - Press Any Key"},
        {4294967295, " 4294967295 bytes free - Press Any Key"},
        {4294967296, " 4294967296 bytes free - Press Any Key"},
        {81000000000, " 81000000000 bytes free - Press Any Key"},
        {INT64_MAX, " 9223372036854775807 bytes free - Press Any Key"},
    };
    std::ofstream("A.TXT") << "x";
    for (const Case& c : cases) {
        dosfs_set_free_bytes(c.bytes);
        std::string line;
        const uint32_t t = sim_now();
        sim_key_at(t + 1, kEnter);
        // The two dot entries and A.TXT fill row 0 exactly, so the free space is on row 1.
        checks.at(t + 2, [&] { line = listing_row(1); });
        sim_key_at(t + 3, kEnter);
        checks.install();
        list_files();
        EXPECT_EQ(line, std::string(c.line).append(72 - std::string(c.line).size(), ' ')) << c.bytes;
    }
}

TEST_F(Files, NoMatchAndInvalidPath)
{
    std::ofstream("A.TXT") << "x";
    dosfs_set_free_bytes(77);
    std::string none, free_line;
    sim_key_at(t0 + 1, kCtrlHome);
    uint32_t t = type_at(t0 + 2, "*.XYZ\r");
    // The notice is 17 characters in a 72-column interior, so it starts at (72 - 17) / 2 = 27,
    // rounded down.
    checks.at(t + 1, [&] {
        none = listing_row(1).substr(27, 17);
        free_line = listing_row(3).substr(0, 32);
    });
    sim_key_at(t + 2, kEnter);
    checks.install();
    list_files();
    EXPECT_EQ(none, "No Matching Files");
    EXPECT_EQ(free_line, " 77 bytes free - Press Any Key  ");

    // A missing directory: the message for 27 ticks and no listing.
    std::string message, listing;
    const uint32_t s = sim_now();
    sim_key_at(s + 1, kCtrlHome);
    t = type_at(s + 2, "NOWHERE\\*.*\r");
    // Five ticks after the typing is well inside the 27 for which the message stays. No key is
    // queued to dismiss it, so list_files() has to return by itself.
    checks.at(t + 5, [&] {
        message = sim_row(11).substr(32, 14);
        listing = sim_row(1).substr(3, 74);
    });
    checks.install();
    list_files();
    EXPECT_EQ(message, " Invalid Path ");
    EXPECT_EQ(listing.find('\xC9'), std::string::npos);   // no listing frame
    EXPECT_GE(sim_now() - (t - 1), 27u);   // from the Enter on
    EXPECT_FALSE(sim_keys_pending());
}

TEST_F(Files, EditPathChangesDirectoryOrReportsIt)
{
    mkdir("WORK", 0755);
    char start[80];
    plat_current_directory(start);

    // Without End the typed text would not be added to the path on offer. The lower-case "\work"
    // must arrive as WORK below the starting directory.
    sim_key_at(t0 + 1, kEnd);   // after the current path
    type_at(t0 + 2, "\\work\r");
    edit_path();
    char now[80];
    plat_current_directory(now);
    EXPECT_EQ(std::string(now), std::string(start) + "\\WORK");
    EXPECT_EQ(upper_case_input, 0);

    // A path that is not there: the message, and the directory stays.
    std::string message;
    uint32_t s = sim_now();
    sim_key_at(s + 1, kCtrlHome);
    const uint32_t t = type_at(s + 2, "C:\\NO\\SUCH\r");
    checks.at(t + 3, [&] { message = sim_row(11).substr(32, 14); });
    checks.install();
    edit_path();
    EXPECT_EQ(message, " Invalid Path ");
    plat_current_directory(now);
    EXPECT_EQ(std::string(now), std::string(start) + "\\WORK");

    // ESC abandons what was typed.
    s = sim_now();
    sim_key_at(s + 1, kCtrlHome);
    // The backslash alone would lead to the root if it were accepted, so an unchanged directory
    // shows that Esc threw it away.
    type_at(s + 2, "\\\x1b");
    edit_path();
    plat_current_directory(now);
    EXPECT_EQ(std::string(now), std::string(start) + "\\WORK");
}

class Shell : public Files {
protected:
    void SetUp() override
    {
        // The session must exist before the port is opened on it, and TearDown closes them in the
        // opposite order.
        Files::SetUp();
        text_copy(comspec, "C:\\COMMAND.COM");
        serial_open(0);
        // Something on the terminal to come back to.
        term_put_string("\x1b[5;10Hremote text");
    }
    void TearDown() override
    {
        serial_close();
        Files::TearDown();
    }
    struct Run {
        int calls = 0;
        std::string program, tail, row1;   // row 1: where the cleared screen starts
        uint8_t exit_attr = 0, plain_attr = 0;
        // Starts as true so that the check for false passes only if the runner was really called
        // and saw capture switched off.
        bool capturing = true;
    };
    // A runner that records what it was given and what the screen showed.
    static void runner(Run* run, int result)
    {
        sim_program_runner([run, result](const std::string& program, const std::string& tail) {
            ++run->calls;
            run->program = program;
            run->tail = tail;
            run->row1 = sim_row(1);
            // Column 5 is the E of EXIT in "Type EXIT to return", and column 0 is the plain T to
            // compare it with.
            run->exit_attr = sim_attr(1, 5);
            run->plain_attr = sim_attr(1, 0);
            run->capturing = capture.capture_on != 0;
            plat_com_set_dtr(false);   // what a child may leave the port in
            return result;
        });
    }
};

TEST_F(Shell, CommandRunsThenWaitsForAKey)
{
    Run run;
    runner(&run, -1);
    capture.capture_on = 1;
    capture.capture_handle = 0;
    const uint32_t t = type_at(t0 + 1, "dir /w\r");
    std::string waiting;
    uint8_t waiting_attr = 0;
    // The Enter of "dir /w" falls at t - 1, so by t + 3 the command has run and the prompt is up;
    // the key that ends the wait comes a tick later.
    checks.at(t + 3, [&] {
        waiting = sim_row(2);   // after the carriage return and line feed
        waiting_attr = sim_attr(2, 0);
    });
    sim_key_at(t + 4, kEnter);
    checks.install();
    dos_shell();
    EXPECT_EQ(run.calls, 1);
    EXPECT_EQ(run.program, "C:\\COMMAND.COM");
    EXPECT_EQ(run.tail, " /C dir /w");   // the case as typed
    EXPECT_FALSE(run.capturing);
    EXPECT_EQ(waiting.substr(0, 35), "Press any key to return to Palvero.");
    EXPECT_EQ(waiting_attr, video.active_colours[kTerminalHighlight]);
    EXPECT_GE(sim_now(), t + 4);   // it waited for the key

    EXPECT_EQ(sim_row(5).substr(9, 11), "remote text");   // the screen is back
    EXPECT_TRUE(sim_dtr());                             // the port rearmed
    EXPECT_TRUE(capture.capture_on);
}

TEST_F(Shell, EnterAloneStartsAnInteractiveShellWithTheHint)
{
    Run run;
    runner(&run, -1);
    // This is the only key queued: an interactive shell has to return to the terminal without a
    // further pause.
    sim_key_at(t0 + 1, kEnter);
    dos_shell();
    EXPECT_EQ(run.tail, "");
    EXPECT_EQ(run.row1.substr(0, 31), "Type EXIT to return to Palvero.");
    // Both checks are needed: if the plain text already had bit 0x08 set, the comparison after
    // this one would hold without any bold.
    EXPECT_NE(run.exit_attr, run.plain_attr);   // EXIT in bold
    EXPECT_EQ(run.exit_attr, run.plain_attr | 0x08);
    EXPECT_EQ(sim_row(5).substr(9, 11), "remote text");
    EXPECT_TRUE(sim_dtr());
    EXPECT_FALSE(sim_keys_pending());
}

TEST_F(Shell, AShellThatCannotStartGivesTheScreenBack)
{
    Run run;
    runner(&run, 0);
    comspec[0] = 0;
    const uint32_t t = type_at(t0 + 1, "ver\r");
    sim_key_at(t + 2, kEnter);
    dos_shell();
    EXPECT_EQ(run.calls, 1);
    EXPECT_EQ(sim_row(5).substr(9, 11), "remote text");
    EXPECT_FALSE(sim_keys_pending());

    // ESC runs nothing and keeps the capture state.
    capture.capture_on = 1;
    // The count of calls is still 1 from the first half, so it would go to 2 if Esc let the
    // command run.
    type_at(sim_now() + 1, "ver\x1b");
    dos_shell();
    EXPECT_EQ(run.calls, 1);
    EXPECT_TRUE(capture.capture_on);
}

struct HangUpCase {
    const char* name;
    bool carrier_before;
    bool drops;        // carrier goes when DTR drops
    bool failed;       // "Hang up Failed" shown
};

TEST_F(Shell, HangUpDropsDtrFor27Ticks)
{
    const HangUpCase cases[] = {
        {"carrier goes", true, true, false},
        {"carrier stays", true, false, true},
        {"no carrier to begin with", false, false, false},
    };
    for (const HangUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t s = sim_now();
        sim_carrier_at(s, c.carrier_before);
        // One tick lets the carrier change take effect before hang_up() looks at it. The call
        // therefore begins at s + 1, and a carrier loss at s + 5 falls within the time DTR is
        // down.
        sim_run_ticks(1);
        if (c.drops) sim_carrier_at(s + 5, false);
        std::string during, message;
        Checkpoints cp;
        cp.at(s + 3, [&] { during = sim_row(11).substr(34, 10); });
        // The start at s + 1, 27 ticks with DTR down and 3 more for the result to appear: tick s +
        // 31.
        cp.at(s + 1 + 27 + 3, [&] { message = sim_row(11).substr(31, 16); });
        cp.install();
        // The log keeps growing over the cases, so only what is added from here on counts: exactly
        // one drop and one rise, each with its tick first and its state second.
        const size_t log_start = sim_dtr_log().size();
        hang_up();
        const auto log = sim_dtr_log();
        ASSERT_EQ(log.size(), log_start + 2);
        EXPECT_FALSE(log[log_start].second);
        EXPECT_TRUE(log[log_start + 1].second);
        EXPECT_EQ(log[log_start + 1].first - log[log_start].first, 27u);
        EXPECT_EQ(during, "Hanging Up");
        // Compared as two truth values, so the message must be present when the carrier stays and
        // absent in the other two cases.
        EXPECT_EQ(message == " Hang up Failed ", c.failed) << message;
        EXPECT_EQ(sim_row(11).substr(31, 16).find("Hang"), std::string::npos);   // closed again
        // The status line follows the carrier, not the attempt: a failed hang-up still reads
        // Online, padded to the seven characters of Offline.
        EXPECT_EQ(sim_row(0).substr(67, 7), c.failed ? "Online " : "Offline");
    }
}

}  // namespace
