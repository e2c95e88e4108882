// The text settings file and the run's own settings over it.
#include <gtest/gtest.h>

#include <string>

#include "base/dos.h"
#include "setup/settings.h"
#include "sim/fixture.h"
#include "sim/sim.h"

namespace {

using namespace simtest;

void write_file(const char* path, const std::string& bytes)
{
    const int h = file_create(path, 0);
    ASSERT_GT(h, 0);
    ASSERT_EQ(file_write(h, static_cast<int>(bytes.size()), bytes.data()), static_cast<int>(bytes.size()));
    file_close(h);
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override { fresh_platform(); }
};

TEST_F(Settings, AMissingFileIsTheDefaults)
{
    settings.emulation = kEmulationSettingVt;
    EXPECT_EQ(settings_load("NONE.INI"), 0);
    EXPECT_EQ(settings.emulation, kSettingAuto);
    EXPECT_EQ(settings.backspace, kSettingAuto);
    EXPECT_STREQ(settings_note, "");
}

TEST_F(Settings, LinesAreReadWithoutRegardToCaseBlanksOrTheLastNewline)
{
    write_file("P.INI", "# a comment\r\n; another\n\n  Emulation\t=  VT \r\nbackspace=del");
    EXPECT_EQ(settings_load("P.INI"), 0);
    EXPECT_EQ(settings.emulation, kEmulationSettingVt);
    EXPECT_EQ(settings.backspace, kBackspaceSettingDel);
}

// A bad line is skipped and named; the lines after it still count.
TEST_F(Settings, ABadLineIsSkippedNamedAndTheRestRead)
{
    struct Case { const char* tn; std::string text; const char* note; };
    const Case cases[] = {
        {"unknown name", "emulation=ansi\ncolour=red\nbackspace=bs\n", "PALVERO.INI line 2: unknown setting or value."},
        {"bad value", "backspace=bs\nemulation=vt100\nemulation=ansi\n", "PALVERO.INI line 2: unknown setting or value."},
        {"no equals", "emulation ansi\nemulation=ansi\nbackspace=bs\n", "PALVERO.INI line 1: unknown setting or value."},
        {"too long", "emulation=ansi\n" + std::string(300, 'x') + "\nbackspace=bs\n", "PALVERO.INI line 2: line too long."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tn);
        write_file("P.INI", c.text);
        EXPECT_EQ(settings_load("P.INI"), 1);
        EXPECT_STREQ(settings_note, c.note);
        EXPECT_EQ(settings.emulation, kEmulationSettingAnsi);
        EXPECT_EQ(settings.backspace, kBackspaceSettingBs);
    }
}

TEST_F(Settings, FlowControlIsOnePerPort)
{
    write_file("P.INI", "com1.flow = RTSCTS\ncom3.flow=xonxoff\ncom2.flow=hardware\n");
    sim_set_run_settings({"com4.flow=rtscts"});
    EXPECT_EQ(settings_load("P.INI"), 1);
    EXPECT_STREQ(settings_note, "PALVERO.INI line 3: unknown setting or value.");
    EXPECT_EQ(settings.flow[0], 1);
    EXPECT_EQ(settings.flow[1], 0);
    EXPECT_EQ(settings.flow[2], 2);
    EXPECT_EQ(settings.flow[3], 1);
}

TEST_F(Settings, TheRunsOwnSettingsStandOverTheFile)
{
    write_file("P.INI", "emulation=vt\nbackspace=bs\n");
    sim_set_run_settings({"emulation=ansi"});
    EXPECT_EQ(settings_load("P.INI"), 0);
    EXPECT_EQ(settings.emulation, kEmulationSettingAnsi);
    EXPECT_EQ(settings.backspace, kBackspaceSettingBs);
}

// The raw log's and the ASCII pacing's rows: defaults, and values within
// their limits only (a path too long for its field is refused, never cut).
TEST_F(Settings, TheLogAndPacingRowsTakeTheirValuesWithinLimits)
{
    settings_defaults();
    EXPECT_STREQ(settings.log_file, "");
    EXPECT_EQ(settings.log_timestamps, 0);
    EXPECT_EQ(settings.ascii_pacing, kAsciiPacingQuiet);
    EXPECT_EQ(settings.ascii_line_delay, 100);
    EXPECT_EQ(settings.ascii_char_delay, 0);

    struct Case { std::string line; bool taken; };
    const Case cases[] = {
        {"log = /var/log/serial console.log ", true},
        {"log = " + std::string(kLogPathSize - 1, 'p'), true},
        {"log = " + std::string(kLogPathSize, 'p'), false},
        {"log_timestamps = ON", true},
        {"log_timestamps = yes", false},
        {"ascii_pacing = None", true},
        {"ascii_pacing = fast", false},
        {"ascii_line_delay = 10000", true},
        {"ascii_line_delay = 10001", false},
        {"ascii_char_delay = -1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        settings_defaults();
        EXPECT_EQ(settings_apply(c.line.c_str()), c.taken);
    }
    settings_defaults();
    ASSERT_TRUE(settings_apply("log = /var/log/serial console.log "));
    EXPECT_STREQ(settings.log_file, "/var/log/serial console.log");
    ASSERT_TRUE(settings_apply("log_timestamps=on"));
    EXPECT_EQ(settings.log_timestamps, 1);
    ASSERT_TRUE(settings_apply("ascii_pacing=delay"));
    EXPECT_EQ(settings.ascii_pacing, kAsciiPacingDelay);
    ASSERT_TRUE(settings_apply("ascii_char_delay=7"));
    EXPECT_EQ(settings.ascii_char_delay, 7);
    EXPECT_FALSE(settings_apply(("log = " + std::string(kLogPathSize, 'p')).c_str()));
    EXPECT_STREQ(settings.log_file, "/var/log/serial console.log");   // left as it was
}

}  // namespace
