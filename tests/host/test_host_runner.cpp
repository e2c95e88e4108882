// The host's program runner: a command run as the DOS shell runs it, through
// /bin/sh on a pty, with its output left in the screen cells the way the
// user's terminal showed it (lines, the wrap at column 80, scrolling), its
// escape sequences and UTF-8 turned into what the cells can hold. In a window
// session without a terminal, the command in a terminal emulator of its own
// (fakes here that record how they were started), or why none could start.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/host_screen_internal.h"
#include "platform/host/host_window.h"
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

// ---- a window session without a terminal ------------------------------------

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& text, bool executable = false) {
    std::ofstream(path, std::ios::binary) << text;
    if (executable) chmod(path.c_str(), 0755);
}

// The arguments a fake terminal was started with (it writes each ended by NUL).
std::vector<std::string> args_of(const std::string& path) {
    std::vector<std::string> out;
    std::string all = read_file(path), one;
    for (char c : all) {
        if (c) one += c;
        else out.push_back(one), one.clear();
    }
    return out;
}

// The screen's rows one after another, so that text wrapped at column 80 reads on.
std::string screen_text_plain() {
    std::string all;
    for (int i = 0; i < kScreenRows * kScreenCols; ++i) all += static_cast<char>(plat_video[i].ch);
    return all;
}

class WindowRunner : public ::testing::Test {
protected:
    std::string dir, bin;   // scratch; bin: the only directory on PATH
    std::string saved_path;
    void SetUp() override {
        char tmpl[] = "palvero-winshell-XXXXXX";
        std::string t = (std::filesystem::temp_directory_path() / tmpl).string();
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t;
        bin = dir + "/bin";
        std::filesystem::create_directory(bin);
        if (const char* p = std::getenv("PATH")) saved_path = p;
        setenv("PATH", bin.c_str(), 1);
        unsetenv("TERMINAL");
        // A font of blank glyphs is enough: only the cells are looked at.
        std::string font = {'\x36', '\x04', '\x00', '\x10'};
        font += std::string(256 * 16, '\0');
        write_file(dir + "/font.psf", font);
        setenv("PALVERO_FONT", (dir + "/font.psf").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        host_screen_reset_for_test();
        host_display_set(HostDisplay::window);
        char why[200] = "";
        ASSERT_TRUE(window_prepare(why, sizeof why)) << why;
        host_screen_start();
        plat_scroll_up(0, 0, 0, 24, 79, 0x07);
        plat_set_cursor_pos(0, 0);
    }
    void TearDown() override {
        window_shutdown();
        host_display_set(HostDisplay::terminal);
        host_screen_reset_for_test();
        setenv("PATH", saved_path.c_str(), 1);
        unsetenv("TERMINAL");
        unsetenv("PALVERO_FONT");
        std::filesystem::remove_all(dir);
    }

    // A terminal emulator that records its arguments in `name`.args, runs
    // what follows -e without a keyboard, keeps what it showed in
    // `name`.shown and marks its end in `name`.ended.
    std::string fake_terminal(const std::string& where, const std::string& name) {
        const std::string path = where + "/" + name, out = dir + "/" + name;
        write_file(path,
                   "#!/bin/sh\n"
                   "for a; do printf '%s\\000' \"$a\"; done > '" + out + ".args'\n"
                   "[ \"$1\" = -e ] || exit 3\n"
                   "shift\n"
                   "\"$@\" </dev/null >'" + out + ".shown' 2>&1\n"
                   "echo >'" + out + ".ended'\n",
                   true);
        return path;
    }

    // As a desktop launcher starts the program: no terminal on either side.
    int run(const std::string& tail) {
        std::fflush(stdout);
        FILE* scratch = std::tmpfile();
        const int saved_out = dup(STDOUT_FILENO), saved_in = dup(STDIN_FILENO);
        dup2(fileno(scratch), STDOUT_FILENO);
        FILE* null_in = std::fopen("/dev/null", "r");
        dup2(fileno(null_in), STDIN_FILENO);
        const int result = plat_run_program("/bin/sh", tail.c_str());
        std::fflush(stdout);
        dup2(saved_out, STDOUT_FILENO);
        dup2(saved_in, STDIN_FILENO);
        close(saved_out);
        close(saved_in);
        std::fclose(null_in);
        std::fclose(scratch);
        return result;
    }
};

}  // namespace

TEST_F(WindowRunner, TheCommandRunsAsOneArgumentInTheTerminalAndIsWaitedFor) {
    const std::string term = fake_terminal(dir, "term");
    setenv("TERMINAL", term.c_str(), 1);
    // Quotes and expansions a command line built by pasting would break.
    const std::string command = "printf '%s\\n' \"it's $((6*7))\" > '" + dir + "/result'";
    ASSERT_EQ(run(" /C " + command), -1);
    EXPECT_EQ(read_file(dir + "/result"), "it's 42\n");
    const std::vector<std::string> args = args_of(dir + "/term.args");
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(args[0], "-e");
    EXPECT_EQ(args[args.size() - 2], "/bin/sh") << "the interpreter, just before the command";
    EXPECT_EQ(args.back(), command);
    // The terminal stays open after the command until Enter, and it had ended
    // before the runner returned.
    EXPECT_NE(read_file(dir + "/term.shown").find("Press Enter to close this terminal."), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir + "/term.ended"));
    EXPECT_NE(screen_text_plain().find("The command runs in a terminal of its own: " + term), std::string::npos)
        << screen_text_plain();

    // Enter alone: the interpreter itself, interactive.
    ASSERT_EQ(run(""), -1);
    EXPECT_EQ(args_of(dir + "/term.args"), (std::vector<std::string>{"-e", "/bin/sh"}));
    EXPECT_NE(screen_text_plain().find("The shell runs in a terminal of its own: " + term), std::string::npos);
}

TEST_F(WindowRunner, TheTerminalIsFoundInItsOrder) {
    struct Case {
        const char* what;
        const char* terminal;               // $TERMINAL (nullptr: unset)
        std::vector<std::string> installed; // fakes on PATH
        const char* used;
    };
    const Case cases[] = {
        {"$TERMINAL first", "myterm", {"myterm", "x-terminal-emulator", "xterm"}, "myterm"},
        {"then Debian's alternative", nullptr, {"x-terminal-emulator", "xterm"}, "x-terminal-emulator"},
        {"a $TERMINAL that is not there is passed over", "nosuch", {"x-terminal-emulator", "xterm"},
         "x-terminal-emulator"},
        {"then xterm", "", {"xterm"}, "xterm"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(bin);
        std::filesystem::create_directory(bin);
        for (const std::string& name : c.installed) {
            fake_terminal(bin, name);
            std::filesystem::remove(dir + "/" + name + ".args");
        }
        if (c.terminal) {
            setenv("TERMINAL", c.terminal, 1);
        } else {
            unsetenv("TERMINAL");
        }
        ASSERT_EQ(run(" /C true"), -1) << c.what;
        for (const std::string& name : c.installed)
            EXPECT_EQ(std::filesystem::exists(dir + "/" + name + ".args"), name == c.used) << c.what << ": " << name;
    }
}

TEST_F(WindowRunner, WithNoTerminalToStartItSaysWhyAndRunsNothing) {
    write_file(bin + "/broken", "#!/nonexistent/interpreter\n", true);
    struct Case {
        const char* what;
        const char* terminal;
        std::string says;
    };
    const Case cases[] = {
        {"none installed, $TERMINAL unset", nullptr,
         "No terminal to run the command in: no x-terminal-emulator or xterm found, and $TERMINAL is unset."},
        {"none installed, $TERMINAL names none", "nosuch",
         "No terminal to run the command in: no nosuch, x-terminal-emulator or xterm found."},
        {"one that will not start", "broken",
         "No terminal to run the command in: " + bin + "/broken cannot be started (No such file or directory)."},
    };
    for (const Case& c : cases) {
        for (bool interactive : {false, true}) {
            plat_scroll_up(0, 0, 0, 24, 79, 0x07);
            plat_set_cursor_pos(0, 0);
            if (c.terminal) {
                setenv("TERMINAL", c.terminal, 1);
            } else {
                unsetenv("TERMINAL");
            }
            // A shell is followed by no prompt of the logic's: this one waits for the key.
            const uint16_t key = 0x1C0D;
            if (interactive) {
                ASSERT_EQ(host_keys_push(&key, 1), 1);
            }
            EXPECT_EQ(run(interactive ? "" : " /C touch '" + dir + "/ran'"), 0) << c.what;
            const std::string screen = screen_text_plain();
            EXPECT_NE(screen.find(c.says), std::string::npos) << c.what << "\n" << screen;
            EXPECT_EQ(screen.find("Press any key to return to Palvero.") != std::string::npos, interactive)
                << c.what;
            EXPECT_FALSE(host_keys_waiting()) << c.what;
            EXPECT_FALSE(std::filesystem::exists(dir + "/ran")) << c.what;
        }
    }
}
