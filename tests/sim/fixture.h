// What the simulator suites share: starting the pieces a test runs on, key
// words, reading the screen and the temp directory's files, and running code
// mid-dialogue. Header only: the simulator library itself stays free of the
// program's logic and of GoogleTest.
//
// The logic keeps its state in statics for the whole process, so a suite
// resets what it relies on in SetUp; the steps below are the usual ones and
// may be combined. The choices the program keeps for the whole run (the
// selected item of each menu) start afresh with every fresh platform, so
// suites pass in any order.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/keys.h"
#include "core/commands.h"
#include "core/program.h"
#include "base/text.h"
#include "platform/dosfs.h"
#include "screen/screen.h"
#include "serial/timer.h"
#include "setup/colour_options.h"
#include "setup/config_menu.h"
#include "sim/sim.h"
#include "sim/sim_dosfs.h"

namespace simtest {

// ---- starting and ending --------------------------------------------------------

// The menus open on their first selection again, as at start-up.
inline void forget_kept_choices()
{
    command_menu_reset();
    config_menu_reset();
    colour_options_reset();
}

// A new simulator (a new empty temp directory as the current directory), a
// new DOS file view (no handles or injected faults left from the test before)
// and no kept menu choices.
inline void fresh_platform()
{
    sim_reset();
    dosfs_reset();
    forget_kept_choices();
}

// The configuration at its defaults and the screen started on them, with the
// video mode the "BIOS" reports (after sim_reset: 3).
inline void start_screen(int video_mode = 3)
{
    config_defaults();
    sim_set_video_mode(video_mode);
    screen_init();
}

// Where menus and dialogues run: a fresh platform, the screen and the timer
// service. end_session undoes it.
inline void start_session(int video_mode = 3)
{
    fresh_platform();
    start_screen(video_mode);
    timer_install();
}

inline void end_session()
{
    timer_remove();
    dosfs_reset();
}

// The program file in the current directory, so the data files (PALVERO.CFG,
// .PHN, .CAP) are found and written there.
inline void program_in_current_directory()
{
    text_copy(program_path, "PALVERO.EXE");
    path_extension = 8;
}

// No capture file open or paused, and an empty capture buffer.
inline void no_capture()
{
    capture.capture_on = 0;
    capture.capture_handle = 0;
    capture.capture_pos = 0;
}

// ---- keys -----------------------------------------------------------------------

// The key words themselves (kEnter, kEsc, alt_key('X') ...) are the program's,
// from base/keys.h.

inline uint16_t ch(char c) { return sim_key_word(c); }

inline void queue(const std::vector<uint16_t>& keys)
{
    for (uint16_t k : keys) sim_key(k);
}

// Each character as its own key, available now.
inline void type(const std::string& text)
{
    for (char c : text) sim_key(sim_key_word(c));
}

// A menu that keeps its selected item from one opening to the next, as the
// program's menus do: a test follows the selection here (from the first
// item, where fresh_platform leaves it).
struct MenuSelection {
    int items;
    int selected = 0;

    // Down from the present item to `item`, then Enter.
    void choose(int item)
    {
        const int steps = ((item - selected) % items + items) % items;
        for (int i = 0; i < steps; ++i) sim_key(kDown);
        selected = item;
        sim_key(kEnter);
    }
};

// ---- mid-dialogue ---------------------------------------------------------------

// Runs fn once, at the first service point at or after the tick: the program
// is then waiting for a key, so a test can look at the screen mid-dialogue.
// An observer hook: the peer slot stays free for the remote a test plays.
inline void at_tick(uint32_t tick, std::function<void()> fn)
{
    auto id = std::make_shared<int>(0);
    *id = sim_hook_add([tick, fn, id](const std::string&) {
        if (sim_now() >= tick) {
            sim_hook_remove(*id);
            fn();
        }
        return std::string();
    });
}

// ---- the screen -----------------------------------------------------------------

// Bytes through the terminal output, as if they had been received.
inline void put(const std::string& bytes)
{
    for (char c : bytes) term_put_char(static_cast<uint8_t>(c));
}

// A row without its trailing blanks.
inline std::string trimmed(const std::string& row)
{
    std::string r = row;
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}

inline std::vector<std::string> all_rows()
{
    std::vector<std::string> rows;
    for (int r = 0; r < 25; ++r) rows.push_back(sim_row(r));
    return rows;
}

// Every cell's attribute, row by row.
inline std::vector<uint8_t> all_attrs()
{
    std::vector<uint8_t> attrs;
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) attrs.push_back(sim_attr(r, c));
    return attrs;
}

// The tracked cursor, its offset and the hardware cursor must agree.
inline void expect_cursor(int row, int col, const std::string& where)
{
    EXPECT_EQ(terminal.cursor_row, row) << where;
    EXPECT_EQ(terminal.cursor_col, col) << where;
    EXPECT_EQ(terminal.cursor_offset, (row * 80 + col) * 2) << where;
    int hr = -1, hc = -1;
    sim_cursor(&hr, &hc);
    EXPECT_EQ(hr, row) << where << " (hardware cursor)";
    EXPECT_EQ(hc, col) << where << " (hardware cursor)";
}

// ---- files ----------------------------------------------------------------------

// A host file's bytes, by a path relative to the current directory; empty when
// there is none.
inline std::string host_read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files in the simulator's temp directory, wherever the current directory is.
inline std::string temp_path(const char* name) { return sim_dir() + "/" + name; }

inline std::string read_file(const char* name) { return host_read(temp_path(name)); }

inline void write_file(const char* name, const std::string& bytes)
{
    std::ofstream(temp_path(name), std::ios::binary) << bytes;
}

inline bool file_exists(const char* name) { return std::ifstream(temp_path(name), std::ios::binary).good(); }

// ---- ending the program ---------------------------------------------------------

// Runs f; the exit status it ended the program with, or -1 when it returned.
template <typename F>
int exit_status(F f)
{
    try {
        f();
    } catch (const SimExit& e) {
        return e.status;
    }
    return -1;
}

}  // namespace simtest
