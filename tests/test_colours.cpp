// File & Colour Options: colour picks on either adapter's set, the repaint
// after every pick, and the two transfer directories.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/config.h"
#include "core/program.h"
#include "base/text.h"
#include "platform/dosfs.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "serial/timer.h"
#include "setup/colour_options.h"
#include "setup/config_file.h"
#include "setup/config_menu.h"
#include "sim/fixture.h"
#include "sim/sim.h"

namespace {

using namespace simtest;

constexpr uint16_t kS = 0x1F73;
constexpr int kItems = 11;

MenuSelection options{kItems};   // the options list keeps its item between openings

class Colours : public ::testing::Test {
protected:
    void start(int video_mode)
    {
        start_session(video_mode);
        options = MenuSelection{kItems};
        program_in_current_directory();
        upper_case_input = 1;   // as the configuration menu leaves it
    }
    void SetUp() override { start(3); }
    void TearDown() override
    {
        upper_case_input = 0;
        end_session();
    }
};

TEST_F(Colours, MonochromePickChangesOnlyTheMonoSetAndBothAreSaved)
{
    start(7);
    set_path_extension("CFG");
    load_config_file(program_path);
    ASSERT_EQ(video.colour_adapter, 0);
    const ColourSet colours_before = colour_set;
    const uint8_t old = mono_set.colour[kMenuNormal];
    const uint8_t expected = uint8_t((old & 0x70) | ((old + 1) & 0x0F));

    options.choose(kMenuNormal);
    sim_key(kRight);
    sim_key(kEnter);
    sim_key(kEsc);
    colour_options();
    EXPECT_EQ(mono_set.colour[kMenuNormal], expected);
    EXPECT_EQ(video.active_colours[kMenuNormal], expected);
    EXPECT_EQ(std::memcmp(&colour_set, &colours_before, sizeof colour_set), 0);

    sim_key(kS);
    config_menu();
    const std::string file = host_read("PALVERO.CFG");
    ASSERT_EQ(file.size(), 232u);
    EXPECT_EQ(std::memcmp(file.data() + 212, &colours_before, 10), 0);
    EXPECT_EQ(uint8_t(file[222 + kMenuNormal]), expected);
}

TEST_F(Colours, EveryPickRepaintsStatusAndTerminalAndTheNewColourShows)
{
    term_put_string("\x1b[10;5Hsome remote text");
    status_text(1, "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", kStatusNormal);

    // ESC in the grid: nothing stored, but the repaint still happens.
    const ColourSet before = colour_set;
    options.choose(kTerminalNormal);
    sim_key(kEsc);
    sim_key(kEsc);
    colour_options();
    EXPECT_EQ(std::memcmp(&colour_set, &before, sizeof before), 0);
    EXPECT_EQ(sim_row(10), std::string(80, ' '));
    EXPECT_EQ(sim_row(0).substr(1, 14), "Help Menu <F1>");

    // A new Menu Normal shows in the reopened options window at once.
    const uint8_t old = video.active_colours[kMenuNormal];
    const uint8_t now = uint8_t((old & 0x70) | ((old + 1) & 0x0F));
    uint8_t label_attr = 0, blank_attr = 0;
    options.choose(kMenuNormal);
    sim_key(kRight);
    sim_key(kEnter);
    sim_key_at(sim_now() + 3, kEsc);
    sim_peer([&](const std::string&) {
        if (label_attr == 0) {
            label_attr = sim_attr(2 + 0, 7);        // "Terminal Normal" label
            blank_attr = sim_attr(2 + 13, 40);      // an empty interior cell
        }
        return std::string();
    });
    colour_options();
    EXPECT_EQ(colour_set.colour[kMenuNormal], now);
    EXPECT_EQ(label_attr, now);
    EXPECT_EQ(blank_attr, now);
    EXPECT_EQ(sim_attr(5, 0), video.active_colours[kTerminalNormal]);   // terminal cleared in its colour
}

TEST_F(Colours, AltEscLeavesAsEscDoes)
{
    // Alt-ESC ends the list with ESC's scan code and no character: nothing is chosen.
    term_put_string("\x1b[10;5Hremote");
    sim_set_limit(sim_now() + 1000);   // an item taken by mistake would wait for keys
    sim_key(kAltEsc);
    colour_options();
    EXPECT_FALSE(sim_keys_pending());
    EXPECT_EQ(sim_row(10).substr(4, 6), "remote") << "no pick, no repaint";
    EXPECT_EQ(current_window, nullptr);
}

TEST_F(Colours, DirectoriesAreUpperCasedAndEscKeepsTheOld)
{
    text_copy(config.upload_dir, "C:\\UP\\");
    options.choose(9);
    sim_key(kCtrlHome);
    type("c:\\down\\");
    sim_key(kEnter);
    options.choose(10);
    sim_key(kCtrlHome);
    type("c:\\other\\");
    sim_key(kEsc);
    sim_key(kEsc);
    colour_options();
    EXPECT_STREQ(config.download_dir, "C:\\DOWN\\");
    EXPECT_STREQ(config.upload_dir, "C:\\UP\\");
    EXPECT_FALSE(sim_keys_pending());
}

TEST_F(Colours, CancelledDirectoryEditLeavesNoStaleText)
{
    text_copy(config.upload_dir, "C:\\UP");
    std::string shown;
    options.choose(10);
    sim_key(kEnd);
    type("LONGER\\PATH");
    sim_key(kEsc);
    sim_key_at(sim_now() + 3, kEsc);
    sim_peer([&](const std::string&) {
        if (shown.empty()) shown = sim_row(2 + 12).substr(7, 20);
        return std::string();
    });
    colour_options();
    EXPECT_EQ(shown, "C:\\UP" + std::string(15, ' '));
}

}  // namespace
