// The host's program runner: a command run as the DOS shell runs it, through
// /bin/sh on a pty, with its output left in the screen cells the way the
// user's terminal showed it (lines, the wrap at column 80, scrolling), its
// escape sequences and UTF-8 turned into what the cells can hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/host_screen_internal.h"
#include "platform/platform.h"

namespace {

std::string row_text(int row) {
    std::string s;
    for (int c = 0; c < kScreenCols; ++c) s += static_cast<char>(plat_video[row * kScreenCols + c].ch);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        host_screen_reset_for_test();
        host_screen_start_headless();
        plat_scroll_up(0, 0, 0, 24, 79, 0x07);
        plat_set_cursor_pos(0, 0);
    }
    void TearDown() override { host_screen_reset_for_test(); }

    // Runs `command` with the live copy of its output (and the blank screen
    // shown before it) going to a scratch file rather than the test's log.
    int run(const std::string& command) {
        std::fflush(stdout);
        FILE* scratch = std::tmpfile();
        const int saved = dup(STDOUT_FILENO);
        dup2(fileno(scratch), STDOUT_FILENO);
        const int result = plat_run_program("/bin/sh", (" /C " + command).c_str());
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        std::fclose(scratch);
        return result;
    }
};

}  // namespace

TEST_F(Runner, OutputIsLeftInTheCellsAsTheTerminalLaidItOut) {
    const std::string a80(80, 'a');
    struct Case {
        const char* what;
        std::string command;
        std::vector<std::string> rows;   // rows 0.. as text, trailing blanks dropped
        int row, col;                    // the cursor afterwards
    };
    const Case cases[] = {
        {"lines", "printf 'one\\ntwo\\n'", {"one", "two", ""}, 2, 0},
        {"a line of exactly 80 takes one row", "printf '" + a80 + "\\nnext\\n'", {a80, "next", ""}, 2, 0},
        {"the 81st character wraps", "printf '" + a80 + "b\\n'", {a80, "b", ""}, 2, 0},
        {"a held wrap at the end is taken", "printf '" + a80 + "'", {a80, ""}, 1, 0},
        {"CR, BS and TAB", "printf 'abc\\rX\\nab\\bY\\na\\tb\\n'", {"Xbc", "aY", "a       b"}, 3, 0},
        {"BEL and DEL leave no mark", "printf 'a\\007b\\177c\\n'", {"abc"}, 1, 0},
        {"a charset choice is left out", "printf '\\033(Bz\\033[mw\\n'", {"zw"}, 1, 0},
        {"colours and titles are left out",
         "printf '\\033[01;34mblue\\033[0m \\033]0;title\\007x \\033]2;t\\033\\\\y\\n'", {"blue x y"}, 1, 0},
        {"UTF-8 becomes code page 437, ? where it has no glyph",
         "printf '\\303\\251\\342\\225\\220\\344\\270\\255\\342\\200\\242\\n'", {"\x82\xCD?\x07"}, 1, 0},
    };
    for (const Case& t : cases) {
        SetUp();
        ASSERT_EQ(run(t.command), -1) << t.what;
        for (size_t r = 0; r < t.rows.size(); ++r) EXPECT_EQ(row_text(int(r)), t.rows[r]) << t.what << ", row " << r;
        int row = -1, col = -1;
        plat_cursor_pos(&row, &col);
        EXPECT_EQ(row, t.row) << t.what;
        EXPECT_EQ(col, t.col) << t.what;
    }
}

TEST_F(Runner, OutputPastTheLastRowScrollsTheScreen) {
    ASSERT_EQ(run("seq 30"), -1);
    EXPECT_EQ(row_text(0), "7");
    EXPECT_EQ(row_text(23), "30");
    EXPECT_EQ(row_text(24), "");
    int row = -1, col = -1;
    plat_cursor_pos(&row, &col);
    EXPECT_EQ(row, 24);
    EXPECT_EQ(col, 0);
}
