// The configuration file and the dialing-directory file: default contents byte
// for byte, rewriting files of the wrong length, fatal errors, damaged fields,
// saving.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "base/config.h"
#include "core/program.h"
#include "platform/dosfs.h"
#include "screen/screen.h"
#include "screen/status.h"
#include "serial/timer.h"
#include "setup/config_file.h"
#include "sim/fixture.h"
#include "sim/sim.h"
#include "sim/sim_dosfs.h"

namespace {

using namespace simtest;

void put(std::string& b, int offset, const char* text) { std::memcpy(&b[offset], text, std::strlen(text)); }

// The default PALVERO.CFG, written out independently of the program's records.
std::string default_cfg()
{
    std::string b(232, '\0');
    b[1] = 2;        // rate 2400
    b[2] = 1;        // 8 data bits
    put(b, 5, "AT S0=0 S7=30 E1 V1 Q0 X1\r");
    put(b, 46, "AT DT");
    put(b, 56, "\r");
    b[207] = 30;     // dial_wait
    b[208] = 5;      // dial_pause
    const unsigned char colours[20] = {0x07, 0x0E, 0x5F, 0x4F, 0x5E, 0x5F, 0x5B, 0x5E, 0x31, 0x0D,
                                       0x07, 0x0F, 0x70, 0x0F, 0x07, 0x0F, 0x0F, 0x0F, 0x70, 0x0F};
    std::memcpy(&b[212], colours, sizeof colours);
    return b;
}

// A new dialing-directory entry with the given line settings and flags.
std::string new_entry(char rate, char data, char parity, char stop, char echo, char linefeeds)
{
    std::string e(64, '\0');
    put(e, 26, "000-0000");
    e[57] = rate;
    e[58] = data;
    e[59] = parity;
    e[60] = stop;
    e[61] = echo;
    e[62] = linefeeds;
    e[63] = 1;       // XMODEM
    return e;
}

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string memory_image()
{
    std::string b(reinterpret_cast<const char*>(&config), sizeof config);
    b.append(reinterpret_cast<const char*>(&colour_set), sizeof colour_set);
    b.append(reinterpret_cast<const char*>(&mono_set), sizeof mono_set);
    return b;
}

std::string directory_image() { return std::string(reinterpret_cast<const char*>(dial_directory), kDialFileSize); }

// The screen row on which the console printed the fatal-error line.
int fatal_row()
{
    for (int r = 0; r < 25; ++r)
        if (sim_row(r).rfind("FATAL ERROR: ", 0) == 0) return r;
    return -1;
}

class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_platform();
        config_defaults();
        std::memset(dial_directory, 0, sizeof dial_directory);
    }
};

// ---- PALVERO.CFG ------------------------------------------------------------------

TEST_F(ConfigFiles, MissingFileIsCreatedWithTheDefaultBytes)
{
    EXPECT_TRUE(load_config_file("PALVERO.CFG"));
    EXPECT_EQ(read_file("PALVERO.CFG"), default_cfg());
    EXPECT_EQ(memory_image(), default_cfg());
    EXPECT_EQ(sim_console(), "\r\nReading PALVERO.CFG\r\n");
    EXPECT_EQ(dosfs_open_handles(), 0);
}

TEST_F(ConfigFiles, FileOfAnyOtherLengthIsRewrittenAndCut)
{
    for (size_t length : {size_t{0}, size_t{231}, size_t{233}, size_t{4096}}) {
        SCOPED_TRACE(length);
        write_file("PALVERO.CFG", std::string(length, '\xAA'));
        config.rate_index = 5;   // what memory held before does not leak into the file
        mono_set.colour[0] = 0x77;
        EXPECT_TRUE(load_config_file("PALVERO.CFG"));
        EXPECT_EQ(read_file("PALVERO.CFG"), default_cfg());
        EXPECT_EQ(memory_image(), default_cfg());
    }
}

TEST_F(ConfigFiles, FileOfTheRightLengthIsLoadedAsItIs)
{
    std::string b = default_cfg();
    b[0] = 1;                                     // COM2
    b[1] = 4;                                     // 9600
    b[3] = 2;                                     // even
    std::memset(&b[5], 0, 41);
    put(b, 5, "ATZ\r\x1b");                       // control bytes are raw bytes
    b[5 + 10] = 'q';                              // after the terminator: carried along
    put(b, 77, "C:\\DOWN");
    b[207] = 1;                                   // out of the editor's range, indexes nothing
    b[211] = 1;                                   // snow checks
    b[212 + 2] = 0x1E;
    b[222 + 9] = 0x42;
    write_file("PALVERO.CFG", b);

    EXPECT_FALSE(load_config_file("PALVERO.CFG"));
    EXPECT_EQ(memory_image(), b);
    EXPECT_EQ(read_file("PALVERO.CFG"), b);
    EXPECT_EQ(dosfs_open_handles(), 0);
}

// Damage that only a broken file can hold: every field that selects from a
// table or is a string stays inside its bounds by taking its default.
TEST_F(ConfigFiles, DamagedFieldsOfARightSizeFileTakeTheirDefaults)
{
    std::string b(232, '\xFF');   // no terminator anywhere, every index 255
    write_file("PALVERO.CFG", b);
    EXPECT_FALSE(load_config_file("PALVERO.CFG"));

    const std::string d = default_cfg();
    std::string expected = d.substr(0, 207) + b.substr(207);   // the bytes that index nothing stay
    expected[209] = 0;                                          // local_echo
    expected[210] = 0;                                          // add_linefeeds
    EXPECT_EQ(memory_image(), expected);
    EXPECT_EQ(read_file("PALVERO.CFG"), b);                     // the file is not touched

    build_line_settings_text();
    EXPECT_STREQ(line_settings_text, "\x07" "8N1");
}

TEST_F(ConfigFiles, OnlyTheDamagedFieldsAreReplaced)
{
    std::string b = default_cfg();
    b[1] = kRateCount;                            // rate_index past the table
    b[4] = 2;                                     // stop_index
    std::memset(&b[46], 'D', 10);                 // dial_prefix without terminator
    put(b, 56, "ATH\r");                          // a good dial_cancel
    b[210] = 7;                                   // add_linefeeds
    write_file("PALVERO.CFG", b);
    EXPECT_FALSE(load_config_file("PALVERO.CFG"));

    EXPECT_EQ(config.rate_index, 2);
    EXPECT_EQ(config.stop_index, 0);
    EXPECT_EQ(std::string(config.dial_prefix, 10), std::string("AT DT\0\0\0\0\0", 10));
    EXPECT_STREQ(config.dial_cancel, "ATH\r");
    EXPECT_EQ(config.add_linefeeds, 0);
    EXPECT_STREQ(config.init_string, "AT S0=0 S7=30 E1 V1 Q0 X1\r");
}

TEST_F(ConfigFiles, ReadOnlyFileEndsTheProgramWithExitCode1)
{
    write_file("PALVERO.CFG", default_cfg());
    ASSERT_TRUE(dosfs_make_unwritable("PALVERO.CFG"));

    EXPECT_EQ(exit_status([] { load_config_file("PALVERO.CFG"); }), 1);
    EXPECT_EQ(sim_console(), "\r\nReading PALVERO.CFG\r\n\r\nFATAL ERROR: Can't Create Config File.\r\n");
    const int row = fatal_row();
    ASSERT_GE(row, 0);
    for (int c = 0; c < 13; ++c) EXPECT_EQ(sim_attr(row, c), 0x0E) << c;      // "FATAL ERROR: "
    for (int c = 13; c < 38; ++c) EXPECT_EQ(sim_attr(row, c), 0x07) << c;     // the message
    EXPECT_EQ(read_file("PALVERO.CFG"), default_cfg());
}

TEST_F(ConfigFiles, ShortWriteOfTheDefaultsEndsTheProgramWithExitCode1)
{
    dosfs_fail_after(100);
    EXPECT_EQ(exit_status([] { load_config_file("PALVERO.CFG"); }), 1);
    EXPECT_NE(sim_console().find("FATAL ERROR: Can't Write Config File.\r\n"), std::string::npos);
    EXPECT_EQ(dosfs_open_handles(), 0);
}

TEST_F(ConfigFiles, SaveWritesAll232BytesOverTheExistingFile)
{
    std::string old = default_cfg() + "tail";    // a longer file is written over, not cut
    write_file("PALVERO.CFG", old);
    config.rate_index = 5;
    colour_set.colour[3] = 0x1E;                 // one colour changed: both sets are written

    save_config_file("PALVERO.CFG");
    std::string expected = default_cfg();
    expected[1] = 5;
    expected[212 + 3] = 0x1E;
    EXPECT_EQ(read_file("PALVERO.CFG"), expected + "tail");
    EXPECT_EQ(dosfs_open_handles(), 0);
}

TEST_F(ConfigFiles, SavingWithoutAFileShowsAMessageAndCreatesNothing)
{
    screen_init();
    timer_install();
    std::string shown;
    sim_peer([&](const std::string&) {
        if (shown.empty() && sim_row(11).find("Can't find Config File.") != std::string::npos) shown = sim_row(11);
        return std::string();
    });
    const uint32_t start = sim_now();
    save_config_file("PALVERO.CFG");

    EXPECT_NE(shown, "");
    EXPECT_EQ(sim_now() - start, 27u);
    EXPECT_EQ(sim_row(11).find("Can't find"), std::string::npos);   // the box has closed
    EXPECT_FALSE(file_exists("PALVERO.CFG"));
    timer_remove();
}

// ---- PALVERO.PHN ------------------------------------------------------------------

TEST_F(ConfigFiles, DirectoryOfTheWrongLengthGets45EntriesWithTheConfigurationsSettings)
{
    config.rate_index = 4;
    config.data_index = 0;
    config.parity_index = 2;
    config.stop_index = 1;
    config.local_echo = 1;
    config.add_linefeeds = 1;
    const std::string expected = repeat(new_entry(4, 0, 2, 1, 1, 1), 45);

    struct Case { const char* name; bool exists; size_t length; };
    for (const Case& c : {Case{"missing", false, 0}, Case{"empty", true, 0}, Case{"2879", true, 2879},
                          Case{"2881", true, 2881}}) {
        SCOPED_TRACE(c.name);
        std::remove(temp_path("PALVERO.PHN").c_str());
        if (c.exists) write_file("PALVERO.PHN", std::string(c.length, 'Z'));
        load_dial_directory("PALVERO.PHN");
        EXPECT_EQ(read_file("PALVERO.PHN"), expected);
        EXPECT_EQ(directory_image(), expected);
        EXPECT_EQ(dosfs_open_handles(), 0);
    }
}

TEST_F(ConfigFiles, DirectoryOfTheRightLengthIsLoadedAsItIs)
{
    std::string b = repeat(new_entry(2, 1, 0, 0, 0, 0), 45);
    std::string e = new_entry(5, 0, 4, 1, 1, 0);
    put(e, 0, "Night Owl BBS");
    std::memset(&e[26], 0, 31);
    put(e, 26, "1-555-0199");
    e[63] = 4;                                   // ZMODEM
    b.replace(64 * 7, 64, e);
    write_file("PALVERO.PHN", b);

    load_dial_directory("PALVERO.PHN");
    EXPECT_EQ(directory_image(), b);
    EXPECT_STREQ(dial_directory[7].name, "Night Owl BBS");
    EXPECT_EQ(read_file("PALVERO.PHN"), b);
}

// The fast rates are indexes 6-15 of the same byte: files keep their layout.
TEST_F(ConfigFiles, EveryRateIndexLoadsBackAndSaves)
{
    for (uint8_t rate : {uint8_t{6}, uint8_t{8}, uint8_t{11}, uint8_t{15}}) {
        SCOPED_TRACE(int(rate));
        std::string cfg = default_cfg();
        cfg[1] = char(rate);
        write_file("PALVERO.CFG", cfg);
        EXPECT_FALSE(load_config_file("PALVERO.CFG"));
        EXPECT_EQ(config.rate_index, rate);
        save_config_file("PALVERO.CFG");
        EXPECT_EQ(read_file("PALVERO.CFG"), cfg);

        std::string phn = repeat(new_entry(2, 1, 0, 0, 0, 0), 45);
        phn[64 * 4 + 57] = char(rate);
        write_file("PALVERO.PHN", phn);
        load_dial_directory("PALVERO.PHN");
        EXPECT_EQ(dial_directory[4].rate_index, rate);
        EXPECT_EQ(directory_image(), phn);
    }
}

TEST_F(ConfigFiles, DamagedEntriesStayInBounds)
{
    config.rate_index = 3;
    std::string b = repeat(new_entry(1, 1, 1, 1, 1, 1), 45);
    b.replace(0, 64, std::string(64, '\xFF'));    // entry 0 wholly damaged
    b[64 * 2 + 63] = 5;                           // entry 2: protocol past the table
    b[64 * 3 + 60] = 1;                           // entry 3: a good stop_index stays
    write_file("PALVERO.PHN", b);
    load_dial_directory("PALVERO.PHN");

    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dial_directory[0]), 64), new_entry(3, 1, 0, 0, 0, 0));
    EXPECT_EQ(dial_directory[2].protocol_index, 1);
    EXPECT_EQ(dial_directory[3].stop_index, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dial_directory[44]), 64), new_entry(1, 1, 1, 1, 1, 1));
    EXPECT_EQ(read_file("PALVERO.PHN"), b);
}

// Exit code 2 comes after the screen has started: it is given back first.
TEST_F(ConfigFiles, DirectoryErrorsEndTheProgramWithExitCode2)
{
    struct Case { const char* name; const char* message; };
    for (const Case& c : {Case{"short write", "Can't write dialing directory file."},
                          Case{"read-only", "Can't create dialing directory file."}}) {
        SCOPED_TRACE(c.name);
        sim_reset();
        dosfs_reset();
        screen_init();
        term_put_string("terminal text");
        if (std::strcmp(c.name, "read-only") == 0) {
            write_file("PALVERO.PHN", "x");
            ASSERT_TRUE(dosfs_make_unwritable("PALVERO.PHN"));
        } else {
            dosfs_fail_after(64 * 3 + 10);
        }
        EXPECT_EQ(exit_status([] { load_dial_directory("PALVERO.PHN"); }), 2);
        EXPECT_EQ(sim_console(), std::string("\r\nFATAL ERROR: ") + c.message + "\r\n");
        EXPECT_EQ(sim_row(1).find("terminal text"), std::string::npos);   // screen_done cleared it
        EXPECT_EQ(fatal_row(), 2);
        EXPECT_EQ(dosfs_open_handles(), 0);
    }
}

// ---- backups before a rewrite ------------------------------------------------------

// A file of the wrong length is copied byte for byte to the first free backup
// name before the defaults go over it, and an earlier backup is never written
// over: each further damaged file takes the next name.
TEST_F(ConfigFiles, AWrongLengthFileIsKeptUnderTheNextFreeBackupNameFirst)
{
    struct Case {
        const char* file;
        std::string good;
        const char* backups[3];
        std::function<void()> load;
    };
    const std::string directory = repeat(new_entry(2, 1, 0, 0, 0, 0), 45);
    const Case cases[] = {
        {"PALVERO.CFG", default_cfg(), {"PALVERO.CF~", "PALVERO.CF1", "PALVERO.CF2"},
         [] { load_config_file("PALVERO.CFG"); }},
        {"PALVERO.PHN", directory, {"PALVERO.PH~", "PALVERO.PH1", "PALVERO.PH2"},
         [] { load_dial_directory("PALVERO.PHN"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const char* note = std::strcmp(c.file, "PALVERO.CFG") == 0 ? config_backup_note : directory_backup_note;
        // An editor's newline, a file cut short, one of another program's.
        const std::string damaged[3] = {c.good + "\n", c.good.substr(0, 100), std::string(5000, 'q')};
        for (int i = 0; i < 3; ++i) {
            write_file(c.file, damaged[i]);
            c.load();
            EXPECT_EQ(read_file(c.file).size(), c.good.size());
            for (int earlier = 0; earlier <= i; ++earlier)
                EXPECT_EQ(read_file(c.backups[earlier]), damaged[earlier]) << c.backups[earlier];
            EXPECT_EQ(std::string(note), std::string(c.file) + " had the wrong size; kept as " + c.backups[i] +
                                             ", defaults written.");
            EXPECT_EQ(dosfs_open_handles(), 0);
        }
        // A file of the right length, an empty one and a missing one are kept nowhere.
        for (const char* state : {"right", "empty", "missing"}) {
            SCOPED_TRACE(state);
            std::remove(temp_path(c.file).c_str());
            if (std::strcmp(state, "missing") != 0)
                write_file(c.file, std::strcmp(state, "right") == 0 ? c.good : std::string());
            c.load();
            EXPECT_STREQ(note, "");
            EXPECT_FALSE(file_exists(std::strcmp(c.file, "PALVERO.CFG") == 0 ? "PALVERO.CF3" : "PALVERO.PH3"));
        }
    }
}

// With every backup name taken the file cannot be kept: the program ends with
// its exit code and both the file and the earlier backups stay as they were.
TEST_F(ConfigFiles, NoFreeBackupNameEndsTheProgramAndTouchesNothing)
{
    struct Case { const char* file; const char* stem; int code; const char* message; };
    for (const Case& c : {Case{"PALVERO.CFG", "PALVERO.CF", 1, "Can't Back Up Config File."},
                          Case{"PALVERO.PHN", "PALVERO.PH", 2, "Can't back up dialing directory file."}}) {
        SCOPED_TRACE(c.file);
        sim_reset();
        dosfs_reset();
        screen_init();
        for (const char* last = "~123456789"; *last != 0; ++last)
            write_file((std::string(c.stem) + *last).c_str(), std::string("backup ") + *last);
        write_file(c.file, "a damaged file");
        const std::string file = c.file;
        EXPECT_EQ(exit_status([&] {
                      if (file == "PALVERO.CFG") load_config_file("PALVERO.CFG");
                      else load_dial_directory("PALVERO.PHN");
                  }),
                  c.code);
        EXPECT_NE(sim_console().find(std::string("FATAL ERROR: ") + c.message + "\r\n"), std::string::npos)
            << sim_console();
        EXPECT_EQ(read_file(c.file), "a damaged file");
        for (const char* last = "~123456789"; *last != 0; ++last)
            EXPECT_EQ(read_file((std::string(c.stem) + *last).c_str()), std::string("backup ") + *last);
        EXPECT_EQ(dosfs_open_handles(), 0);
    }
}

// A backup that cannot be written in full (the disk fills) is no backup: the
// program ends rather than write the defaults over the only copy.
TEST_F(ConfigFiles, AShortBackupEndsTheProgramBeforeTheFileIsRewritten)
{
    const std::string damaged = default_cfg() + "\n";
    write_file("PALVERO.CFG", damaged);
    dosfs_fail_after(100);
    EXPECT_EQ(exit_status([] { load_config_file("PALVERO.CFG"); }), 1);
    EXPECT_NE(sim_console().find("FATAL ERROR: Can't Back Up Config File.\r\n"), std::string::npos);
    EXPECT_EQ(read_file("PALVERO.CFG"), damaged);
    EXPECT_EQ(dosfs_open_handles(), 0);
}

}  // namespace
