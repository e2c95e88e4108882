// The configuration menu: items, numbers with limits, modem strings in ^
// notation, switches, port and line changes on the open port, saving.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/config.h"
#include "core/program.h"
#include "base/text.h"
#include "platform/dosfs.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "setup/caret.h"
#include "setup/config_file.h"
#include "setup/config_menu.h"
#include "sim/fixture.h"
#include "sim/sim.h"

namespace {

using namespace simtest;

constexpr uint16_t kS = 0x1F73;
constexpr int kItems = 14;

MenuSelection menu{kItems};   // the menu keeps its item between openings

class ConfigMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_session();
        menu = MenuSelection{kItems};
        program_in_current_directory();
        port_open = false;
        upper_case_input = 0;
    }
    void TearDown() override
    {
        if (port_open) serial_close();
        port_open = false;
        end_session();
    }

    static void run_menu(uint16_t leave = kEsc)
    {
        sim_key(leave);
        config_menu();
        EXPECT_FALSE(sim_keys_pending());
        EXPECT_EQ(upper_case_input, 0);
    }
};

struct NumberCase {
    int item;
    const char* typed;
    uint8_t stored;
};

TEST_F(ConfigMenu, NumbersAreBroughtIntoTheirRange)
{
    const NumberCase cases[] = {
        {8, "12X", 12}, {8, "999", 255}, {8, "0", 2}, {8, "", 2}, {8, "x7", 7},
        {9, "0", 1}, {9, "255", 255}, {9, "30", 30},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.item) + " " + c.typed);
        menu.choose(c.item);
        sim_key(kCtrlHome);
        type(c.typed);
        sim_key(kEnter);
        run_menu();
        EXPECT_EQ(c.item == 8 ? config.dial_wait : config.dial_pause, c.stored);
    }
    // ESC keeps the number whatever was typed.
    const uint8_t kept = config.dial_wait;
    menu.choose(8);
    type("99");
    sim_key(kEsc);
    run_menu();
    EXPECT_EQ(config.dial_wait, kept);
}

struct StringCase {
    const char* typed;
    const char* stored;
};

TEST_F(ConfigMenu, DialPrefixInCaretNotation)
{
    const StringCase cases[] = {
        {"ATDT^M", "ATDT\r"},
        {"atdt^m", "ATDT\r"},          // upper-cased while typed, so ^m is a CR too
        {"^[[0M^", "\x1b[0M"},         // ESC; a "^" at the end is dropped
        {"A^1B", "A1B"},               // below 'A': the character itself
        {"ATDTATDT99", "ATDTATDT9"},   // at most 9 characters of notation
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.typed);
        menu.choose(6);
        sim_key(kCtrlHome);
        type(c.typed);
        sim_key(kEnter);
        run_menu();
        EXPECT_STREQ(config.dial_prefix, c.stored);
    }
}

TEST_F(ConfigMenu, StringsShowInCaretNotationWithTheHint)
{
    text_copy(config.init_string, "ATZ\r");
    std::string hint, shown;
    menu.choose(5);
    sim_key_at(sim_now() + 3, kEsc);   // the field waits for this one
    sim_key_at(sim_now() + 4, kEsc);
    sim_peer([&](const std::string&) {
        if (shown.empty()) {
            hint = sim_row(2 + 14).substr(6 + 2, 62);
            shown = sim_row(2 + 5).substr(6 + 23, 6);
        }
        return std::string();
    });
    config_menu();
    EXPECT_EQ(shown, "ATZ^M ");
    EXPECT_EQ(hint, "Use ^ to prefix control characters eg. ^M for carriage return.");
    EXPECT_STREQ(config.init_string, "ATZ\r");   // ESC stores nothing
}

TEST_F(ConfigMenu, CaretHelpers)
{
    char out[41];
    EXPECT_EQ(caret_encode(out, "ATZ\r\x1b", 40), 7);
    EXPECT_STREQ(out, "ATZ^M^[");
    EXPECT_EQ(caret_encode(out, "AB\r", 3), 2);   // a pair that does not fit is left out
    EXPECT_STREQ(out, "AB");
    EXPECT_EQ(caret_decode(out, "^A^a^^^"), 3);
    EXPECT_STREQ(out, "\x01!\x1e");
}

TEST_F(ConfigMenu, SwitchesTakeEffectAtOnceAndOnlySSaves)
{
    set_path_extension("CFG");
    load_config_file(program_path);   // writes the defaults: 232 bytes
    const std::string before = host_read("PALVERO.CFG");
    ASSERT_EQ(before.size(), 232u);

    const uint8_t echo = config.local_echo;
    menu.choose(10);
    run_menu();   // ESC
    EXPECT_EQ(config.local_echo, !echo);
    EXPECT_EQ(sim_row(0).substr(37, 5), config.local_echo ? "ON   " : "OFF  ");
    EXPECT_EQ(host_read("PALVERO.CFG"), before);

    menu.choose(11);
    menu.choose(12);
    run_menu(kS);
    EXPECT_EQ(sim_row(0).substr(52, 5), config.add_linefeeds ? "ON   " : "OFF  ");
    EXPECT_EQ(video.snow_check, config.snow_checks);
    const std::string after = host_read("PALVERO.CFG");
    ASSERT_EQ(after.size(), 232u);
    EXPECT_EQ(std::memcmp(after.data(), &config, sizeof config), 0);
    EXPECT_EQ(std::memcmp(after.data() + 212, &colour_set, 10), 0);
    EXPECT_EQ(std::memcmp(after.data() + 222, &mono_set, 10), 0);
}

// Every rate in turn, each one Down from the last: the device gets it, the
// menu and the status line show its text.
TEST_F(ConfigMenu, EveryRateIsPickedAppliedAndShown)
{
    serial_open(0);
    port_open = true;
    config.rate_index = 0;
    for (int rate = 1; rate < kRateCount; ++rate) {
        SCOPED_TRACE(rate_texts[rate]);
        menu.choose(1);
        sim_key(kDown);
        sim_key(kEnter);
        run_menu();
        EXPECT_EQ(config.rate_index, rate);
        EXPECT_EQ(sim_line_settings().bps, rate_bps[rate]);
        EXPECT_EQ(sim_row(0).substr(57, 5), rate_texts[rate]);
    }
}

// A device that cannot run at a rate says so, and the rate stays what the
// line has.
TEST_F(ConfigMenu, ARateTheDeviceRefusesIsNamedAndNotKept)
{
    serial_open(0);
    port_open = true;
    config.rate_index = 8;
    serial_set_line(config.rate_index, config.data_index, config.parity_index, config.stop_index);
    sim_refuse_rates_above(115200);
    std::string shown;
    sim_peer([&](const std::string&) {
        for (int row = 1; row < 25 && shown.empty(); ++row)
            if (sim_row(row).find("refuses") != std::string::npos) shown = sim_row(row);
        return std::string();
    });
    menu.choose(1);
    sim_key(kDown);
    sim_key(kEnter);
    run_menu();
    sim_peer(nullptr);
    EXPECT_NE(shown.find("The device refuses 230k4 bit/s."), std::string::npos) << shown;
    EXPECT_EQ(config.rate_index, 8);
    EXPECT_EQ(sim_line_settings().bps, 115200u);
    EXPECT_EQ(sim_row(0).substr(57, 5), "115k2");
}

TEST_F(ConfigMenu, PortAndLineChangesApplyToTheOpenPort)
{
    // Not open yet (first run): only stored.
    menu.choose(1);
    sim_key(kDown);   // the present rate is preselected: the next one
    sim_key(kEnter);
    run_menu();
    const uint8_t rate = config.rate_index;
    EXPECT_EQ(sim_com_port(), -1);

    config.port_index = 0;
    serial_open(0);
    serial_set_line(config.rate_index, config.data_index, config.parity_index, config.stop_index);
    port_open = true;
    const size_t drops = sim_dtr_log().size();

    // Baud: the list opens on the item's own screen row, at column 30.
    std::string popup;
    menu.choose(1);
    sim_key_at(sim_now() + 2, kUp);
    sim_key_at(sim_now() + 3, kEnter);
    sim_key_at(sim_now() + 4, kEsc);
    sim_peer([&](const std::string&) {
        if (popup.empty()) popup = sim_row(2 + 1).substr(29, 7);
        return std::string();
    });
    config_menu();
    sim_peer(nullptr);
    EXPECT_EQ(config.rate_index, (rate + kRateCount - 1) % kRateCount);
    EXPECT_EQ(popup, "\xBA  300\xBA");   // the list's first row on the item's row
    EXPECT_EQ(sim_line_settings().bps, rate_bps[config.rate_index]);
    EXPECT_EQ(sim_row(0).substr(57, 5), rate_texts[config.rate_index]);

    // Parity to Even: the line follows, and the status line's settings text.
    menu.choose(3);
    for (int i = 0; i < (2 - config.parity_index + 5) % 5; ++i) sim_key(kDown);
    sim_key(kEnter);
    run_menu();
    EXPECT_EQ(sim_line_settings().parity, 'E');
    EXPECT_EQ(sim_row(0).substr(63, 3), std::string(1, char('7' + config.data_index)) + "E" +
                                            char('1' + config.stop_index));
    EXPECT_EQ(sim_dtr_log().size(), drops) << "line changes leave DTR alone";

    // ESC (and Alt-ESC, the same scan code) in the port list keeps the call; COM2 moves to it.
    for (const uint16_t esc : {kEsc, kAltEsc}) {
        SCOPED_TRACE(esc);
        menu.choose(0);
        sim_key(esc);
        run_menu();
        EXPECT_EQ(sim_dtr_log().size(), drops);
        EXPECT_EQ(sim_com_port(), 0);
    }
    menu.choose(0);
    sim_key(kDown);
    sim_key(kEnter);
    run_menu();
    EXPECT_EQ(config.port_index, 1);
    EXPECT_EQ(sim_com_port(), 1);
    const auto log = sim_dtr_log();
    ASSERT_GT(log.size(), drops);
    EXPECT_FALSE(log[drops].second) << "closing COM1 dropped DTR";
    EXPECT_EQ(sim_line_settings().parity, 'E');
}

TEST_F(ConfigMenu, OptionsAndBackKeepTheSelection)
{
    menu.choose(13);
    sim_key(kEsc);   // leave File & Colour Options
    std::string label;
    uint8_t attr = 0;
    sim_key_at(sim_now() + 2, kEsc);
    sim_peer([&](const std::string&) {
        if (label.empty()) {
            label = sim_row(2 + 13).substr(7, 21);
            attr = sim_attr(2 + 13, 7);
        }
        return std::string();
    });
    config_menu();
    EXPECT_EQ(label, "File & Colour Options");
    EXPECT_EQ(attr, video.active_colours[kMenuSelectBar]);
    EXPECT_NE(sim_row(2).substr(7, 9), "Com Port:") << "the menu is gone again";
}

}  // namespace
