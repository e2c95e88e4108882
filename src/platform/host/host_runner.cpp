// Load and execute on the host: the DOS shell's command interpreter.
//
// The program is COMSPEC as the logic read it; when that is empty the host's
// interpreter stands in ($SHELL, then /bin/sh), as DOS always has one. A tail
// " /C cmd" runs `shell -c cmd`; an empty tail an interactive shell. The user's
// terminal is handed to the child and taken back afterwards.
//
// A DOS child writes into the same video memory the program shows, so its output
// is still on the screen when "Press any key" appears. Here a command's output
// goes through a pty: it is shown on the terminal as it comes and also written
// into the cell array, where the redraw after the child finds it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/host/host.h"
#include "platform/host/host_screen_internal.h"
#include "platform/platform.h"

namespace {

std::string interpreter(const char* program)
{
    if (program && *program) return program;
    const char* shell = std::getenv("SHELL");
    if (shell && *shell) return shell;
    return "/bin/sh";
}

void write_all(int fd, const char* data, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        data += w;
        n -= size_t(w);
    }
}

// The child's output as a teletype would put it into the cells: printable
// characters at the cursor, CR, LF, BS, TAB, scrolling at the bottom; escape
// sequences (colours, titles) are left out.
struct CellWriter {
    int row = 0, col = 0;
    enum { text, esc, csi, osc } state = text;
    char32_t code = 0;
    int more = 0;   // UTF-8 continuation bytes still to come

    void start()
    {
        plat_cursor_pos(&row, &col);
    }
    void new_line()
    {
        if (++row > kScreenRows - 1) {
            plat_scroll_up(1, 0, 0, kScreenRows - 1, kScreenCols - 1, 0x07);
            row = kScreenRows - 1;
        }
    }
    void put(uint8_t ch)
    {
        if (col >= kScreenCols) {
            col = 0;
            new_line();
        }
        plat_video[row * kScreenCols + col] = PlatCell{ch, 0x07};
        ++col;
    }
    void feed(uint8_t b)
    {
        switch (state) {
        case esc:
            state = b == '[' ? csi : b == ']' ? osc : text;
            return;
        case csi:
            if (b >= 0x40 && b <= 0x7E) state = text;
            return;
        case osc:
            if (b == 0x07) state = text;
            else if (b == 0x1B) state = esc;   // ESC \ ends it
            return;
        case text:
            break;
        }
        if (more > 0) {
            if ((b & 0xC0) == 0x80) {
                code = (code << 6) | (b & 0x3F);
                if (--more == 0) {
                    int c = cp437_from_unicode(code);
                    put(uint8_t(c > 0 ? c : '?'));
                }
                return;
            }
            more = 0;
            put('?');
        }
        if (b >= 0xC0 && b < 0xF8) {
            more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
            code = b & (0x3F >> more);
            return;
        }
        switch (b) {
        case 0x1B: state = esc; return;
        case '\r': col = 0; return;
        case '\n': new_line(); return;
        case '\b': if (col > 0) --col; return;
        case '\t': col = (col / 8 + 1) * 8; if (col > kScreenCols) col = kScreenCols; return;
        default:
            if (b >= 0x20 && b < 0x80) put(b);
        }
    }
    void finish()
    {
        if (col >= kScreenCols) {
            col = 0;
            new_line();
        }
        plat_set_cursor_pos(row, col);
        plat_screen_changed();
    }
};

// The cleared screen the child starts on, with the hint line, as text.
void show_screen()
{
    const bool tty = isatty(STDOUT_FILENO);
    std::string text = screen_text(tty ? TextStyle::colour8 : TextStyle::plain);
    write_all(STDOUT_FILENO, text.data(), text.size());
}

void child_signals()
{
    for (int s : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGCHLD, SIGTERM, SIGHUP, SIGWINCH})
        std::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Waits for the child, relaying and mirroring what it writes to `master` (-1
// for none). True when it was started (the exec did not fail).
bool wait_child(pid_t pid, int status_pipe, int master)
{
    CellWriter cells;
    cells.start();
    bool exited = false;
    int status = 0;
    char buf[4096];
    while (!exited || master >= 0) {
        if (!exited) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) exited = true;
        }
        if (master < 0) {
            if (!exited) {
                pid_t r = waitpid(pid, &status, 0);
                if (r == pid || (r < 0 && errno != EINTR)) exited = true;
            }
            continue;
        }
        struct pollfd p{master, POLLIN, 0};
        // After the child ended, only what is already waiting is taken: a
        // background grandchild may keep the pty open for ever.
        int n = poll(&p, 1, exited ? 0 : 50);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (exited) break;
            continue;
        }
        ssize_t got = read(master, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {   // EIO: every writer has closed the pty
            close(master);
            master = -1;
            continue;
        }
        write_all(STDOUT_FILENO, buf, size_t(got));
        for (ssize_t i = 0; i < got; ++i) cells.feed(static_cast<uint8_t>(buf[i]));
    }
    if (master >= 0) close(master);
    cells.finish();
    int exec_errno = 0;
    ssize_t r;
    do r = read(status_pipe, &exec_errno, sizeof exec_errno);
    while (r < 0 && errno == EINTR);
    close(status_pipe);
    return r != sizeof exec_errno;
}

}  // namespace

int plat_run_program(const char* program, const char* tail)
{
    const std::string shell = interpreter(program);
    std::string t = tail ? tail : "";
    while (!t.empty() && t.back() == '\r') t.pop_back();
    size_t i = 0;
    while (i < t.size() && t[i] == ' ') ++i;
    const bool interactive = i == t.size();
    std::string command;
    if (!interactive) {
        if (t.size() < i + 2 || t[i] != '/' || (t[i + 1] != 'C' && t[i + 1] != 'c')) return 0;
        command = t.substr(i + 2);
        if (!command.empty() && command[0] == ' ') command.erase(0, 1);
    }
    if (access(shell.c_str(), X_OK) != 0) return 0;

    int status_pipe[2];
    if (pipe2(status_pipe, O_CLOEXEC) != 0) return 0;
    // The terminal goes back to its normal modes first: the command's pty takes
    // its settings from it, so the command's line feeds come out as CR LF.
    host_screen_suspend();
    int master = -1, slave = -1;
    if (!interactive) {
        struct winsize ws{};
        ws.ws_row = kScreenRows;
        ws.ws_col = kScreenCols;
        struct termios tio;
        const bool have_tio = tcgetattr(STDIN_FILENO, &tio) == 0;
        if (openpty(&master, &slave, nullptr, have_tio ? &tio : nullptr, &ws) != 0) master = slave = -1;
        if (master >= 0) fcntl(master, F_SETFD, FD_CLOEXEC);
    }

    show_screen();

    // As system() does: the interpreter takes Ctrl-C and Ctrl-\, not we.
    struct sigaction ignore{}, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);

    const pid_t pid = fork();
    if (pid == 0) {
        child_signals();
        close(status_pipe[0]);
        if (slave >= 0) {
            dup2(slave, STDOUT_FILENO);
            dup2(slave, STDERR_FILENO);
            if (slave > STDERR_FILENO) close(slave);
        }
        if (interactive) {
            execl(shell.c_str(), shell.c_str(), static_cast<char*>(nullptr));
        } else {
            execl(shell.c_str(), shell.c_str(), "-c", command.c_str(), static_cast<char*>(nullptr));
        }
        int e = errno;
        ssize_t ignored = write(status_pipe[1], &e, sizeof e);
        (void)ignored;
        _exit(127);
    }
    close(status_pipe[1]);
    if (slave >= 0) close(slave);
    bool started = false;
    if (pid > 0) {
        started = wait_child(pid, status_pipe[0], master);
    } else {
        close(status_pipe[0]);
        if (master >= 0) close(master);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    host_screen_resume();
    return started ? -1 : 0;
}
