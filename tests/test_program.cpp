// Start-up, the program directory, the main loop (received bytes, typed keys,
// the key table, the status line's Online/Offline text and clock, the ZMODEM
// start matcher) and the ordered shutdown.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/dos.h"
#include "core/program.h"
#include "dial/directory.h"
#include "platform/dosfs.h"
#include "screen/screen.h"
#include "screen/status.h"
#include "screen/window.h"
#include "setup/config_file.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "session/capture.h"
#include "sim/fixture.h"
#include "sim/sim.h"

namespace {

using namespace simtest;

constexpr uint16_t kAltE = alt_key('E'), kAltI = alt_key('I'), kAltL = alt_key('L'), kAltX = alt_key('X'),
                   kAltC = alt_key('C');

std::string text_at(int row, int col, int length) { return sim_row(row).substr(col, length); }

void fresh_sim()
{
    fresh_platform();
    serial_tx_discard();          // bytes an earlier test queued and never let out
    config_defaults();
    no_capture();
    first_run_menu = nullptr;
}

// ---- the program directory --------------------------------------------------------

TEST(ProgramDirectory, ComesFromTheDosVersionTheEnvironmentOrTheCurrentDirectory)
{
    struct Case {
        const char* name;
        int dos;
        std::vector<std::string> env;
        const char* cwd;
        const char* path;
        const char* cfg;
    };
    const Case cases[] = {
        {"PALVERO= names the directory", 5, {"PALVERO=C:\\COMM"}, "\\", "C:\\COMM\\PALVERO.EXE", "C:\\COMM\\PALVERO.CFG"},
        {"a trailing backslash is doubled", 5, {"PALVERO=C:\\COMM\\"}, "\\", "C:\\COMM\\\\PALVERO.EXE",
         "C:\\COMM\\\\PALVERO.CFG"},
        {"no PALVERO=: the current directory", 5, {"PATH=C:\\DOS"}, "\\TMP", "C:\\TMP\\PALVERO.EXE",
         "C:\\TMP\\PALVERO.CFG"},
        {"the root is not doubled", 5, {}, "\\", "C:\\PALVERO.EXE", "C:\\PALVERO.CFG"},
        {"an empty PALVERO= counts as unset", 5, {"PALVERO="}, "\\TMP", "C:\\TMP\\PALVERO.EXE",
         "C:\\TMP\\PALVERO.CFG"},
        {"DOS 3: the program's own name", 3, {"PALVERO=C:\\COMM"}, "\\", "C:\\BIN\\TERM.EXE", "C:\\BIN\\TERM.CFG"},
        {"DOS 4 ignores the program's path", 4, {"PALVERO=D:\\P"}, "\\", "D:\\P\\PALVERO.EXE", "D:\\P\\PALVERO.CFG"},
        {"DOS 2 likewise", 2, {}, "\\TMP", "C:\\TMP\\PALVERO.EXE", "C:\\TMP\\PALVERO.CFG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_sim();
        sim_set_dos_version(c.dos);
        sim_set_environment(c.env);
        sim_set_program_file("C:\\BIN\\TERM.EXE");
        ASSERT_EQ(change_directory(c.cwd), 0);
        locate_program_directory();
        EXPECT_STREQ(program_path, c.path);
        EXPECT_STREQ(program_path + path_extension, "EXE");
        set_path_extension("CFG");
        EXPECT_STREQ(program_path, c.cfg);
    }
}

TEST(ProgramDirectory, ComspecIsTheFirstComspecEntry)
{
    fresh_sim();
    sim_set_environment({"PATH=C:\\DOS", "COMSPECX=no", "COMSPEC=C:\\COMMAND.COM", "COMSPEC=D:\\4DOS.COM"});
    locate_program_directory();
    EXPECT_STREQ(comspec, "C:\\COMMAND.COM");
    sim_set_environment({"PATH=C:\\DOS"});
    locate_program_directory();
    EXPECT_STREQ(comspec, "");
    // Too long for the field: not cut into another program's name.
    const std::string fits = "C:\\" + std::string(124, 'A');
    sim_set_environment({"COMSPEC=" + fits});
    locate_program_directory();
    EXPECT_EQ(std::string(comspec), fits);
    sim_set_environment({"COMSPEC=" + fits + "B"});
    locate_program_directory();
    EXPECT_STREQ(comspec, "");
}

// A path longer than 80 characters is refused, never cut: a cut path would
// put the data files somewhere else.
TEST(ProgramDirectory, APathOver80CharactersEndsTheProgram)
{
    fresh_sim();
    const std::string dir68 = "C:\\" + std::string(65, 'D');   // + "\PALVERO.EXE" = 80
    sim_set_environment({"PALVERO=" + dir68});
    locate_program_directory();
    EXPECT_EQ(std::strlen(program_path), 80u);

    sim_set_environment({"PALVERO=" + dir68 + "D"});
    EXPECT_EQ(exit_status([] { locate_program_directory(); }), 1);
    EXPECT_EQ(sim_console(), "\r\nFATAL ERROR: Program Path Too Long.\r\n");
}

// ---- start-up and a whole run ---------------------------------------------------------

TEST(Startup, OpensThePortWithTheStoredSettingsAndSendsTheInitString)
{
    fresh_sim();
    std::string cfg(232, '\0');
    {
        config_defaults();
        config.port_index = 1;
        config.rate_index = 4;
        config.data_index = 0;
        config.parity_index = 2;
        config.stop_index = 1;
        config.local_echo = 1;
        std::memset(config.init_string, 0, sizeof config.init_string);
        std::strcpy(config.init_string, "ATZ\r");
        std::memcpy(&cfg[0], &config, 212);
        std::memcpy(&cfg[212], &colour_set, 10);
        std::memcpy(&cfg[222], &mono_set, 10);
        config_defaults();
    }
    write_file("PALVERO.CFG", cfg);

    startup();
    EXPECT_FALSE(first_run);
    EXPECT_TRUE(port_open);
    EXPECT_EQ(sim_com_port(), 1);
    const SimLine line = sim_line_settings();
    EXPECT_EQ(line.bps, 9600u);
    EXPECT_EQ(line.data_bits, 7);
    EXPECT_EQ(line.parity, 'E');
    EXPECT_EQ(line.stop_bits, 2);
    sim_run_ticks(2);
    EXPECT_EQ(sim_line_sent(), "ATZ\r");
    EXPECT_STREQ(line_settings_text, "\x07" "7E2");
    EXPECT_EQ(text_at(0, 62, 4), "\x07" "7E2");
    EXPECT_EQ(text_at(0, 37, 5), "ON   ");
    EXPECT_EQ(read_file("PALVERO.PHN").size(), 2880u);
    shutdown_program();
}

TEST(Startup, ThePacingSettingPacesTheLineFromTheStart)
{
    for (const char* value : {"off", "on"}) {
        SCOPED_TRACE(value);
        fresh_sim();
        write_file("PALVERO.INI", std::string("pacing = ") + value + "\n");
        startup();
        EXPECT_EQ(sim_com_pacing(), std::string(value) == "on");
        EXPECT_EQ(serial_pacing(), std::string(value) == "on");
        shutdown_program();
    }
    serial_set_pacing(false);
}

// The settings file's flow control reaches the device; a stored rate the
// device refuses leaves the line at 300 bit/s, shown so, and a box says why.
TEST(Startup, TheDeviceGetsItsFlowControlAndARefusedRateFallsBackTo300)
{
    fresh_sim();
    config_defaults();
    std::string cfg(232, '\0');
    config.rate_index = 13;   // 1M5
    std::memcpy(&cfg[0], &config, 212);
    std::memcpy(&cfg[212], &colour_set, 10);
    std::memcpy(&cfg[222], &mono_set, 10);
    config_defaults();
    write_file("PALVERO.CFG", cfg);
    write_file("PALVERO.INI", "com1.flow = rtscts\n");
    sim_refuse_rates_above(115200);
    std::string box;
    at_tick(sim_now() + 10, [&] {
        for (int row = 1; row < 25 && box.empty(); ++row)
            if (text_at(row, 0, 80).find("refuses") != std::string::npos) box = text_at(row, 0, 80);
    });
    startup();
    EXPECT_NE(box.find("The device refuses 1M5 bit/s."), std::string::npos) << box;
    EXPECT_EQ(sim_flow(), 1);
    EXPECT_EQ(sim_line_settings().bps, 300u);
    EXPECT_EQ(config.rate_index, 0);
    EXPECT_EQ(text_at(0, 57, 5), "  300");
    shutdown_program();
    serial_set_flow(0, 0);
}

// The first-run menu runs before the dialing directory exists, with the hint
// on the status line; afterwards the status line is blank again.
bool phn_existed_in_menu;
std::string hint_in_menu;
uint8_t hint_attr_in_menu;

TEST(Startup, FirstRunMenuComesBeforeTheDialingDirectory)
{
    fresh_sim();
    first_run_menu = [] {
        phn_existed_in_menu = file_exists("PALVERO.PHN");
        hint_in_menu = text_at(0, 12, 56);
        hint_attr_in_menu = sim_attr(0, 12);
        config.rate_index = 5;    // what the user left in the menu, saved or not
        config.local_echo = 1;
    };
    startup();
    EXPECT_TRUE(first_run);
    EXPECT_FALSE(phn_existed_in_menu);
    EXPECT_EQ(hint_in_menu, "Configure Palvero for your system and press \"S\" to save.");
    EXPECT_EQ(hint_attr_in_menu, video.active_colours[kStatusHighlight]);
    EXPECT_EQ(sim_row(0).find("Configure"), std::string::npos);
    EXPECT_EQ(terminal.current_attr, video.active_colours[kTerminalNormal]);
    EXPECT_EQ(dial_directory[0].rate_index, 5);
    EXPECT_EQ(dial_directory[44].local_echo, 1);
    shutdown_program();
}

// A data file kept under a backup name is named on the screen, and the box
// waits for a key before start-up goes on (for the configuration: before the
// first-run menu opens).
std::string box_top, box_bottom;
uint32_t menu_opened_at;

TEST(Startup, AFileKeptUnderABackupNameIsToldUntilAKey)
{
    struct Case { const char* file; size_t good; const char* note; };
    for (const Case& c : {Case{"PALVERO.CFG", 232, "PALVERO.CFG had the wrong size; kept as PALVERO.CF~, defaults written."},
                          Case{"PALVERO.PHN", 2880, "PALVERO.PHN had the wrong size; kept as PALVERO.PH~, defaults written."}}) {
        SCOPED_TRACE(c.file);
        fresh_sim();
        startup();                   // good files of both kinds
        shutdown_program();
        write_file(c.file, read_file(c.file) + "\n");
        box_top = box_bottom = "";
        menu_opened_at = 0;
        first_run_menu = [] { menu_opened_at = sim_now(); };
        at_tick(sim_now() + 100, [] {
            box_top = sim_row(10);
            box_bottom = sim_row(11);
        });
        const uint32_t key_at = sim_now() + 500;
        sim_key_at(key_at, ch('x'));
        startup();
        EXPECT_NE(box_top.find(c.note), std::string::npos) << box_top;
        EXPECT_NE(box_bottom.find("Press any key."), std::string::npos) << box_bottom;
        EXPECT_GE(sim_now(), key_at);
        if (std::strcmp(c.file, "PALVERO.CFG") == 0) {
            EXPECT_GE(menu_opened_at, key_at);
        }
        EXPECT_EQ(sim_row(10).find("wrong size"), std::string::npos) << "the box stayed";
        EXPECT_EQ(read_file(c.file).size(), c.good);
        shutdown_program();
    }
}

// Tags are kept only for the run they were made in.
// The command line's port and rate are the run's: the port opens with them,
// the status line shows them, and neither file takes them, not at a first
// run and not at a save, unless the user changed them since.
std::string config_bytes(uint8_t port, uint8_t rate)
{
    config_defaults();
    config.port_index = port;
    config.rate_index = rate;
    std::string cfg(232, '\0');
    std::memcpy(&cfg[0], &config, 212);
    std::memcpy(&cfg[212], &colour_set, 10);
    std::memcpy(&cfg[222], &mono_set, 10);
    config_defaults();
    return cfg;
}

TEST(Startup, TheRunsOwnLineStandsOverTheFileWithoutReachingIt)
{
    struct Case {
        const char* name;
        int run_port;
        uint32_t run_bps;
        int opened_port;
        unsigned opened_bps;
        const char* rate_shown;
    };
    constexpr Case kCases[] = {
        {"device and rate", 0, 19200, 0, 19200, "19200"},
        {"device alone", 0, 0, 0, 9600, " 9600"},
        {"rate alone: the file's port", -1, 1200, 2, 1200, " 1200"},
        {"neither", -1, 0, 2, 9600, " 9600"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fresh_sim();
        const std::string cfg = config_bytes(2, 4);   // COM3 at 9600
        write_file("PALVERO.CFG", cfg);
        sim_set_run_line(c.run_port, c.run_bps);
        startup();
        EXPECT_EQ(sim_com_port(), c.opened_port);
        EXPECT_EQ(sim_line_settings().bps, c.opened_bps);
        EXPECT_EQ(text_at(0, 57, 5), c.rate_shown);
        set_path_extension("CFG");
        save_config_file(program_path);   // the configuration menu's "S"
        EXPECT_EQ(read_file("PALVERO.CFG"), cfg);
        // What the user changes afterwards is saved; the other field stays the file's.
        config.rate_index = 3;
        save_config_file(program_path);
        EXPECT_EQ(read_file("PALVERO.CFG"), config_bytes(2, 3));
        shutdown_program();
    }
    sim_set_run_line(-1, 0);
}

TEST(Startup, AFirstRunOnTheRunsOwnLineMakesTheFilesAsWithout)
{
    fresh_sim();
    startup();   // a plain first run
    const std::string plain_cfg = read_file("PALVERO.CFG"), plain_phn = read_file("PALVERO.PHN");
    shutdown_program();

    fresh_sim();
    sim_set_run_line(0, 19200);
    startup();
    EXPECT_TRUE(first_run);
    EXPECT_EQ(sim_line_settings().bps, 19200u);
    EXPECT_EQ(read_file("PALVERO.CFG"), plain_cfg);
    EXPECT_EQ(read_file("PALVERO.PHN"), plain_phn);
    shutdown_program();
    sim_set_run_line(-1, 0);
}

// The raw log is asked of the platform before the port opens; one that
// cannot be opened is told until a key, and the run goes on without it.
TEST(Startup, TheLogSettingOpensTheRawLog)
{
    fresh_sim();
    sim_set_run_settings({"log=capture/raw.log", "log_timestamps=on"});
    startup();
    EXPECT_EQ(sim_line_log_path(), "capture/raw.log");
    EXPECT_TRUE(sim_line_log_timestamps());
    shutdown_program();

    fresh_sim();
    sim_set_run_settings({"log=raw.log"});
    sim_set_line_log_opens(false);
    box_top = "";
    at_tick(sim_now() + 50, [] { box_top = sim_row(10); });
    const uint32_t key_at = sim_now() + 200;
    sim_key_at(key_at, ch('x'));
    startup();
    EXPECT_NE(box_top.find("Can't Open Log File."), std::string::npos) << box_top;
    EXPECT_GE(sim_now(), key_at);
    EXPECT_TRUE(port_open);
    shutdown_program();
}

TEST(Startup, ClearsTheDialingTags)
{
    fresh_sim();
    dial_state.dial_tags[3] = dial_state.dial_tags[44] = true;
    dial_state.dial_tag_count = 2;
    startup();
    for (int i = 0; i < kDialEntries; ++i) EXPECT_FALSE(dial_state.dial_tags[i]) << "entry " << i;
    EXPECT_EQ(dial_state.dial_tag_count, 0);
    shutdown_program();
}

TEST(Startup, AWholeRunWaitsForKeysAndEndsWithExitStatus0)
{
    fresh_sim();
    sim_key_at(5000, kAltX);      // the loop must idle, not spin, for virtual time to reach it
    sim_key_at(5001, kEnter);
    EXPECT_EQ(palvero_main(), 0);
    EXPECT_GE(sim_now(), 5001u);
    EXPECT_FALSE(sim_dtr());
    EXPECT_EQ(read_file("PALVERO.CFG").size(), 232u);
    EXPECT_EQ(sim_line_sent(), "AT S0=0 S7=30 E1 V1 Q0 X1\r");
}

// ---- the main loop --------------------------------------------------------------------

class MainLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_sim();
        startup();
        run_ticks(2);
        sim_line_clear_sent();
    }
    void TearDown() override { shutdown_program(); }

    // Passes of the main loop, idling as the loop does, until done() or max ticks.
    static void run_until(const std::function<bool()>& done, uint32_t max_ticks = 2000)
    {
        const uint32_t end = sim_now() + max_ticks;
        while (!done() && sim_now() < end)
            if (!main_loop_pass()) plat_idle();
    }
    static void run_ticks(uint32_t ticks) { run_until([] { return false; }, ticks); }
    static void run_keys() { run_until([] { return !sim_keys_pending(); }); }
};

TEST_F(MainLoop, ReceivedBytesAreShownAndCarriageReturnGetsALinefeedOnlyWhenAsked)
{
    struct Case { uint8_t add_linefeeds; const char* row1; const char* row2; int cursor_row; };
    for (const Case& c : {Case{0, "CB", "", 1}, Case{1, "AB", "C", 2}}) {
        SCOPED_TRACE(int(c.add_linefeeds));
        term_put_char(0x0C);
        config.add_linefeeds = c.add_linefeeds;
        sim_line_now("AB\rC");
        run_ticks(5);
        EXPECT_EQ(text_at(1, 0, 3), std::string(c.row1) + std::string(3 - std::strlen(c.row1), ' '));
        EXPECT_EQ(text_at(2, 0, 3), std::string(c.row2) + std::string(3 - std::strlen(c.row2), ' '));
        int row, col;
        sim_cursor(&row, &col);
        EXPECT_EQ(row, c.cursor_row);
        EXPECT_EQ(col, 1);
        EXPECT_EQ(sim_line_sent(), "");   // the added LF goes nowhere
    }
}

// A remote that answers a typed L with three lines at 300 bit/s, one byte hit
// by noise on the way: half-way through the screen holds only what the line
// has carried, and the whole answer takes the time 300 bit/s gives it.
TEST_F(MainLoop, AStreamAt300BitsASecondArrivesAtLineSpeedWithItsNoise)
{
    config.rate_index = 0;                                  // 300 bit/s 8N1
    serial_set_line(config.rate_index, config.data_index, config.parity_index, config.stop_index);
    sim_line_rate_follow();
    term_put_char(0x0C);
    const std::string lines[3] = {"the quick brown fox jumps over a dog.", "pack my box with five dozen liquor ju",
                                  "sphinx of black quartz, judge my vow."};
    const std::string answer = lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n";
    ASSERT_EQ(answer.size(), 117u);
    sim_line_edit(SimIn, sim_line_offset(SimIn) + 4, SimEdit::corrupt);   // 'q' arrives as 'Q'

    uint32_t asked = 0;
    sim_peer([&](const std::string& sent) {
        if (sent.find('L') == std::string::npos) return std::string();
        asked = sim_now();
        return answer;
    });
    std::vector<std::string> midway;
    sim_key(ch('L'));
    run_until([&] { return asked != 0; }, 20);
    ASSERT_NE(asked, 0u);
    // 117 characters of 10 bits at 300 bit/s: 3.9 s, 71.0 ticks.
    at_tick(asked + 36, [&] { midway = {trimmed(sim_row(1)), trimmed(sim_row(2)), trimmed(sim_row(3))}; });
    run_until([&] { return trimmed(sim_row(3)) == lines[2] && terminal.cursor_row == 4; }, 200);
    const uint32_t took = sim_now() - asked;

    std::string noisy = lines[0];
    noisy[4] = 'Q';
    ASSERT_EQ(midway.size(), 3u);
    EXPECT_EQ(midway[0], noisy);
    EXPECT_FALSE(midway[1].empty());
    EXPECT_LT(midway[1].size(), lines[1].size());
    EXPECT_EQ(midway[1], lines[1].substr(0, midway[1].size()));
    EXPECT_EQ(midway[2], "");
    EXPECT_EQ(trimmed(sim_row(1)), noisy);
    EXPECT_EQ(trimmed(sim_row(2)), lines[1]);
    // An idle line may carry its first character or two at once; the rest
    // come no faster than the rate.
    EXPECT_GE(took, 70u);
    EXPECT_LE(took, 72u);
}

TEST_F(MainLoop, TypedCharactersGoOutAndEchoWhenAsked)
{
    struct Case { uint8_t echo, linefeeds; const char* row1; int cursor_row; };
    for (const Case& c : {Case{0, 0, "  ", 1}, Case{1, 0, "hi", 1}, Case{1, 1, "hi", 2}}) {
        SCOPED_TRACE(std::to_string(c.echo) + std::to_string(c.linefeeds));
        term_put_char(0x0C);
        sim_line_clear_sent();
        config.local_echo = c.echo;
        config.add_linefeeds = c.linefeeds;
        sim_keys("hi\r");
        run_keys();
        run_ticks(2);
        EXPECT_EQ(sim_line_sent(), "hi\r");
        EXPECT_EQ(text_at(1, 0, 2), c.row1);
        int row, col;
        sim_cursor(&row, &col);
        EXPECT_EQ(row, c.cursor_row);
        EXPECT_EQ(col, 0);
    }
}

TEST_F(MainLoop, AltEAndAltLToggleAndShowTheirFlags)
{
    struct Case { uint16_t key; int col; uint8_t* flag; };
    for (const Case& c : {Case{kAltE, 37, &config.local_echo}, Case{kAltL, 52, &config.add_linefeeds}}) {
        SCOPED_TRACE(c.col);
        sim_key(c.key);
        run_keys();
        EXPECT_EQ(*c.flag, 1);
        EXPECT_EQ(text_at(0, c.col, 5), "ON   ");
        EXPECT_EQ(sim_attr(0, c.col), video.active_colours[kStatusNormal]);
        sim_key(c.key);
        run_keys();
        EXPECT_EQ(*c.flag, 0);
        EXPECT_EQ(text_at(0, c.col, 5), "OFF  ");
    }
    EXPECT_EQ(sim_line_sent(), "");
}

// Alt-A turns line-rate pacing on and off, and a port opened again (a new
// device) is told what the user chose.
TEST_F(MainLoop, AltATogglesPacingForThisAndEveryPortOpened)
{
    EXPECT_FALSE(sim_com_pacing());
    sim_key(alt_key('A'));
    run_keys();
    EXPECT_TRUE(sim_com_pacing());
    serial_close();
    serial_open(config.port_index);
    EXPECT_TRUE(sim_com_pacing());
    sim_key(alt_key('A'));
    run_keys();
    EXPECT_FALSE(sim_com_pacing());
    EXPECT_EQ(sim_line_sent(), "");
}

TEST_F(MainLoop, F1RunsTheCommandChosenInTheMenu)
{
    sim_key(kF1);
    sim_keys("e");                // the Echo command's key
    run_keys();
    EXPECT_EQ(config.local_echo, 1);
    EXPECT_EQ(text_at(0, 37, 5), "ON   ");

    sim_key(kF1);
    sim_key(kEsc);                // nothing chosen: nothing runs
    run_keys();
    EXPECT_EQ(config.local_echo, 1);
    EXPECT_EQ(sim_line_sent(), "");
}

// The commands that belong to other screens, reached by their keys and through
// the F1 menu; an extended key the table does not name runs nothing.
std::vector<std::string> reached;

TEST_F(MainLoop, PageKeysReachTheTransfer)
{
    // The transfer menus are seen on the screen while they wait for a key; Esc
    // leaves them without a transfer.
    auto watch_menu = [] {
        sim_hook_add([](const std::string&) {
            const std::string row = sim_row(9);   // the menu's top frame with its title
            for (const char* title : {"Download", "Upload"})
                if (row.find(title) != std::string::npos &&
                    (reached.empty() || reached.back() != title))
                    reached.push_back(title);
            return std::string();
        });
    };
    struct Case { const char* name; std::vector<uint16_t> keys; std::vector<std::string> reached; };
    const Case cases[] = {
        {"Page Up uploads", {kPgUp, kEsc}, {"Upload"}},
        {"Page Down downloads", {kPgDn, kEsc}, {"Download"}},
        {"F1 then Page Down", {kF1, kPgDn, kEsc}, {"Download"}},
        {"F1 then Page Up", {kF1, kPgUp, kEsc}, {"Upload"}},
        {"unassigned Alt-Z and Alt-Q", {alt_key('Z'), alt_key('Q')}, {}},
    };
    watch_menu();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reached.clear();
        uint32_t at = sim_now();
        for (uint16_t k : c.keys) sim_key_at(at += 3, k);
        run_keys();
        run_ticks(3);
        EXPECT_EQ(reached, c.reached);
    }
    EXPECT_EQ(sim_line_sent(), "");
}

TEST_F(MainLoop, AltISendsTheInitString)
{
    std::strcpy(config.init_string, "ATZ\r");
    sim_key(kAltI);
    run_keys();
    run_ticks(2);
    EXPECT_EQ(sim_line_sent(), "ATZ\r");
}

// Alt-K: the typed line leaves first (36 characters at 300 bit/s: about 22
// ticks), then the break holds for 5 ticks.
TEST_F(MainLoop, AltKSendsABreakAfterWhatWasTyped)
{
    config.rate_index = 0;
    serial_set_line(config.rate_index, config.data_index, config.parity_index, config.stop_index);
    sim_line_rate_follow();
    const std::string typed = "reset the board, then stop u-boot.\r\n";
    uint32_t last_byte = 0;
    sim_peer([&](const std::string& sent) {
        if (!sent.empty() && sim_line_sent().size() == typed.size()) last_byte = sim_now();
        return std::string();
    });
    const uint32_t start = sim_now();
    serial_put_string(typed.c_str());
    sim_key(alt_key('K'));
    run_keys();
    sim_peer(nullptr);
    const auto log = sim_break_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_GE(last_byte, start + 21);
    EXPECT_GE(log[0].first, last_byte);
    EXPECT_TRUE(log[0].second);
    EXPECT_EQ(log[1], (std::pair<uint32_t, bool>{log[0].first + 5, false}));
    EXPECT_EQ(sim_line_sent(), typed);
}

TEST_F(MainLoop, AltCClearsTheTerminalInTerminalNormal)
{
    const std::string status = sim_row(0);
    term_put_string("\x1b[44mcoloured text\r\nsecond line");
    sim_key(kAltC);
    run_keys();
    for (int r = 1; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            ASSERT_EQ(sim_char(r, c), ' ') << r << "," << c;
            ASSERT_EQ(sim_attr(r, c), video.active_colours[kTerminalNormal]) << r << "," << c;
        }
    EXPECT_EQ(sim_row(0), status);
    EXPECT_EQ(terminal.current_attr, video.active_colours[kTerminalNormal]);
    int row, col;
    sim_cursor(&row, &col);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(col, 0);
}

TEST_F(MainLoop, AltXLeavesOnlyOnYes)
{
    struct Case { const char* name; std::vector<uint16_t> answer; bool quits; };
    const Case cases[] = {
        {"Esc", {kEsc}, false},
        {"No", {kRight, kEnter}, false},
        {"Yes", {kEnter}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string screen_row11 = sim_row(11);
        sim_key(kAltX);
        for (uint16_t k : c.answer) sim_key(k);
        run_keys();
        EXPECT_EQ(quit_requested, c.quits);
        EXPECT_EQ(sim_row(11), screen_row11);   // the question has closed
    }
}

TEST_F(MainLoop, OnlineOfflineAndTheClockFollowTheCarrier)
{
    sim_carrier_at(sim_now() + 5, false);
    run_ticks(10);
    EXPECT_EQ(text_at(0, 67, 12), "Offline     ");   // blanks the clock too
    EXPECT_EQ(sim_attr(0, 67), video.active_colours[kStatusNormal]);

    sim_carrier_at(sim_now() + 5, true);
    run_ticks(10);
    EXPECT_EQ(text_at(0, 67, 12), "Online 00:00");

    // Between whole minutes the clock field is left alone; during second 0
    // it is written again in every idle pass.
    run_until([] { return read_seconds() >= 1; }, 100);
    status_text(74, "xxxxx", kStatusNormal);
    run_until([] { return read_seconds() >= 59; }, 2000);
    EXPECT_EQ(text_at(0, 74, 5), "xxxxx");
    run_until([] { return read_seconds() >= 60; }, 100);
    run_ticks(1);
    EXPECT_EQ(text_at(0, 74, 5), "00:01");
}

// The configuration menu closes one port and opens another (or the same one
// again, after a hang-up ended the command behind it). Whatever the status
// line said about the old line, it then shows the new line's carrier, and the
// clock counts from the opening.
TEST_F(MainLoop, APortOpenedAgainShowsItsCarrierAsItIs)
{
    struct Case { const char* name; bool before, after; const char* shown; };
    const Case cases[] = {
        {"offline, then a line with carrier", false, true, "Online 00:00"},
        {"online, then a line without", true, false, "Offline     "},
        {"online two minutes, then another line with carrier", true, true, "Online 00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_carrier_at(sim_now(), !c.before);
        sim_carrier_at(sim_now() + 1, c.before);
        run_ticks(5);
        run_until([] { return read_seconds() >= 120; }, 3000);
        run_ticks(2);
        ASSERT_EQ(text_at(0, 67, 7), c.before ? "Online " : "Offline");
        if (c.before) {
            ASSERT_EQ(text_at(0, 74, 5), "00:02");
        }

        serial_close();
        sim_carrier_at(sim_now(), c.after);   // the new line's level, while no port is open
        sim_run_ticks(1);
        serial_open(config.port_index);
        serial_set_line(config.rate_index, config.data_index, config.parity_index, config.stop_index);
        run_ticks(5);
        EXPECT_EQ(text_at(0, 67, 12), c.shown);
    }
}

TEST_F(MainLoop, StatusIsNotRefreshedWhileBytesStream)
{
    const uint32_t t = sim_now() + 3;
    sim_line_at(t, std::string(40, 'x'));
    sim_carrier_at(t, false);
    sim_run_ticks(5);             // the bytes are in the receive ring, the change is known
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(main_loop_pass()) << i;
    EXPECT_EQ(text_at(0, 67, 7), "Online ");
    EXPECT_FALSE(main_loop_pass());   // the first pass with an empty ring
    EXPECT_EQ(text_at(0, 67, 12), "Offline     ");
}

// The main loop works through waiting bytes in runs. Whatever the bytes, it
// must leave what one byte a pass leaves: the screen, its colours and cursor,
// the captured text, and a ZMODEM start seen at the same byte with the same
// bytes still waiting for the transfer.
struct LoopOutcome {
    std::vector<std::string> rows;
    std::vector<uint8_t> attrs;
    int row, col;
    std::string captured;
    std::vector<std::string> transfers;   // bytes still waiting at each start, and the screen's row 24
};

// A transfer starts by writing out the open capture file and saying so; at
// that moment the bytes after the pattern must still be in the ring.
LoopOutcome run_stream(const std::string& stream, uint8_t add_linefeeds, bool in_runs)
{
    fresh_sim();
    startup();
    sim_line_hold(true);                  // more than the ring holds arrives at once
    config.add_linefeeds = add_linefeeds;
    capture.capture_handle = static_cast<uint16_t>(plat_file_create("CAPTURE.TXT", 0));
    capture.capture_on = 1;
    static LoopOutcome out;
    static bool shown;
    out = LoopOutcome{};
    shown = false;
    sim_hook_add([](const std::string&) {
        bool now = false;
        for (int row = 1; row < 25; ++row)
            now = now || sim_row(row).find("Flushed File Buffer") != std::string::npos;
        if (now && !shown) out.transfers.push_back(std::to_string(rx_count) + "|" + sim_row(24));
        shown = now;
        return std::string();
    });
    sim_line_now(stream);
    const uint32_t end = sim_now() + 300;
    while (sim_now() < end)
        if (!(in_runs ? main_loop_run() : main_loop_pass()) && rx_count == 0) plat_idle();
    out.rows = all_rows();
    out.attrs = all_attrs();
    sim_cursor(&out.row, &out.col);
    shutdown_program();                   // writes out and closes the capture
    out.captured = read_file("CAPTURE.TXT");
    return out;
}

TEST(MainLoopRuns, LeaveWhatOneBytePerPassLeaves)
{
    std::string stream;
    for (int i = 0; i < 110; ++i) {
        stream += "line " + std::to_string(i) + " with words, a star * and more text\tto";
        stream += (i % 3 == 0) ? "\x1b[1;3" + std::to_string(i % 8) + "m coloured\x1b[0m" : std::string(" plain");
        stream += (i % 5 == 0) ? std::string(120, static_cast<char>('a' + i % 26)) : std::string("\x01\x18\xB0");
        stream += (i % 7 == 0) ? "\b\b\x07\r" : "\r\n";
        if (i == 60) stream += "*\x18" "B0x";          // no start
        if (i == 61) stream += "**\x18" "C00";        // no start
        // The download this start runs reads what follows, so it comes late in the stream.
        if (i == 100) stream += std::string("rz\r**\x18" "B00") + "0123456789abcdefghijKLMN";
    }
    ASSERT_GT(stream.size(), static_cast<size_t>(kRxRingSize));
    for (uint8_t add_linefeeds : {0, 1}) {
        SCOPED_TRACE(int(add_linefeeds));
        const LoopOutcome one = run_stream(stream, add_linefeeds, false);
        const LoopOutcome runs = run_stream(stream, add_linefeeds, true);
        ASSERT_EQ(one.transfers.size(), 1u);
        EXPECT_EQ(runs.transfers, one.transfers);
        EXPECT_EQ(runs.rows, one.rows);
        EXPECT_EQ(runs.attrs, one.attrs);
        EXPECT_EQ(runs.row, one.row);
        EXPECT_EQ(runs.col, one.col);
        EXPECT_EQ(runs.captured.size(), one.captured.size());
        EXPECT_TRUE(runs.captured == one.captured);
    }
}

// Each completed match starts a ZMODEM receive without a menu. With a capture
// file open, every transfer first writes out the capture buffer and says so:
// that message, seen by an observer, counts the starts.
TEST_F(MainLoop, ZmodemStartIsRecognisedAtItsFifthByte)
{
    struct Case { const char* name; std::string bytes; int starts; };
    const Case cases[] = {
        {"a sender's opening", std::string("rz\r**\x18" "B00000000000000\r\n"), 1},
        {"wrong byte after B0", std::string("*\x18" "B0x"), 0},
        {"restart inside", std::string("*\x18" "B0*\x18" "B00"), 1},
        {"not B", std::string("*\x18" "C00"), 0},
        {"no star", std::string("\x18" "B00"), 0},
        // the download that the first start runs reads (and purges) what follows
        {"twice", std::string("*\x18" "B00*\x18" "B00"), 1},
    };
    capture.capture_handle = static_cast<uint16_t>(plat_file_create("CAPTURE.TXT", 0));
    ASSERT_GT(capture.capture_handle, 0);
    static int starts;
    static std::vector<std::string> row1_at_start;
    static bool shown;
    shown = false;
    sim_hook_add([](const std::string&) {
        bool now = false;
        for (int row = 1; row < 25; ++row)
            now = now || sim_row(row).find("Flushed File Buffer") != std::string::npos;
        if (now && !shown) {
            ++starts;
            row1_at_start.push_back(sim_row(1));
        }
        shown = now;
        return std::string();
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        starts = 0;
        row1_at_start.clear();
        term_put_char(0x0C);
        zmodem_match = false;
        sim_line_now(c.bytes);
        run_ticks(c.bytes.size() + 60);
        EXPECT_EQ(starts, c.starts);
    }
    // The bytes up to the second '0' were shown before the transfer started, no more.
    ASSERT_FALSE(row1_at_start.empty());
    EXPECT_EQ(row1_at_start[0].substr(0, 8), "*\x18" "B00   ");
    plat_file_close(capture.capture_handle);
    capture.capture_handle = 0;
}

// ---- shutdown --------------------------------------------------------------------------

TEST_F(MainLoop, ShutdownDropsDtrAndLeavesTheFarewellLine)
{
    EXPECT_TRUE(sim_dtr());
    shutdown_program();
    EXPECT_FALSE(sim_dtr());
    EXPECT_FALSE(port_open);
    const std::string line = "Thank you for using Palvero.";
    EXPECT_EQ(text_at(10, 24, static_cast<int>(line.size())), line);
    for (int c = 24; c < 24 + 20; ++c) EXPECT_EQ(sim_attr(10, c), 0x07) << c;
    for (int c = 44; c < 44 + 7; ++c) EXPECT_EQ(sim_attr(10, c), 0x0F) << c;   // "Palvero" bold
    EXPECT_EQ(sim_attr(10, 51), 0x07);
    int row, col;
    sim_cursor(&row, &col);
    EXPECT_EQ(row, 23);
    EXPECT_EQ(col, 0);
    for (int r : {0, 1, 9, 11, 24}) EXPECT_EQ(sim_row(r), std::string(80, ' ')) << r;
}

// An open capture file is written out and closed, with its message, while the
// port is still open.
TEST_F(MainLoop, ShutdownClosesAnOpenCaptureFileFirst)
{
    const int handle = file_create("PALVERO.CAP", 0);
    ASSERT_GT(handle, 0);
    capture_restart(handle);
    capture.capture_on = 1;
    term_put_string("captured text");
    capture.capture_on = 0;               // paused: still written and closed

    bool shown = false, dtr_while_shown = false;
    sim_peer([&](const std::string&) {
        if (!shown && sim_row(11).find("Capture File Closed") != std::string::npos) {
            shown = true;
            dtr_while_shown = sim_dtr();
        }
        return std::string();
    });
    shutdown_program();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(dtr_while_shown);
    EXPECT_EQ(capture.capture_handle, 0);
    EXPECT_EQ(dosfs_open_handles(), 0);
    EXPECT_EQ(read_file("PALVERO.CAP"), "captured text");
}

TEST_F(MainLoop, AQuitSignalShutsDownInOrderAndExits)
{
    sim_quit();
    EXPECT_EQ(exit_status([] { run_ticks(5); }), 0);
    EXPECT_FALSE(sim_dtr());
    EXPECT_EQ(text_at(10, 24, 28), "Thank you for using Palvero.");
}

}  // namespace
