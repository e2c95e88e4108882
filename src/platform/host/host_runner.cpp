// Load and execute on the host: the DOS shell's command interpreter.
//
// The program is COMSPEC as the logic read it; when that is empty the host's
// interpreter stands in ($SHELL, then /bin/sh), as DOS always has one. A tail
// " /C cmd" runs `shell -c cmd`; an empty tail an interactive shell. The user's
// terminal is handed to the child and taken back afterwards.
//
// The child runs in a process group of its own, the terminal's foreground
// group while it runs, so the keyboard's signals reach it and not us. A
// SIGTERM or SIGHUP for us while it runs hangs it up (SIGHUP to its group,
// SIGKILL if it lingers) so that the ordered shutdown follows at once rather
// than whenever the child chooses to end. There is no job control here: a
// child stopped by Ctrl-Z is continued.
//
// A DOS child writes into the same video memory the program shows, so its output
// is still on the screen when "Press any key" appears. Here a command's output
// goes through a pty: it is shown on the terminal as it comes and also written
// into the cell array (video_child_write, laid out as the terminal showed it),
// where the redraw after the child finds it.
//
// A window session started without a terminal (a desktop launcher) has no
// terminal to hand over: the command or the shell opens in a terminal
// emulator of its own, the first of $TERMINAL, x-terminal-emulator (Debian's
// alternative) and xterm found on PATH, started as `TERM -e PROGRAM ARGS...`
// with the command one argument of its own, never spliced into a script. A
// command's terminal stays open after it until Enter, or its output would
// vanish with the terminal. While any child runs the window stays live
// (redrawn, closable); keys typed into it meanwhile are dropped.
#include <algorithm>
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/host/host.h"
#include "platform/host/host_line.h"
#include "platform/host/host_screen_internal.h"
#include "platform/host/host_window.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "platform/video.h"

namespace {

constexpr int kKillGraceMs = 1000;   // after SIGHUP, how long before SIGKILL

// What a command's own terminal runs: the command through the interpreter,
// then a wait for Enter. The interpreter and the command come as $1 and $2.
constexpr const char* kHoldScript =
    "\"$1\" -c \"$2\"; printf '\\n%s' 'Press Enter to close this terminal.'; read -r _";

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

// What of the child's output the cells can hold, for the video services'
// child console (video_child_write): UTF-8 turned into code page 437 glyphs
// ('?' where there is none), CR, LF, BS, TAB and BEL passed on, other control
// characters and escape sequences (colours, titles, charset choices) left out.
// The terminal has shown them already; the cells keep the text.
struct ChildOutput {
    enum { text, esc, csi, osc } state = text;
    Utf8Decoder utf8;

    void feed(uint8_t b)
    {
        switch (state) {
        case esc:
            // ESC, intermediates 0x20-0x2F (ESC ( B), a final byte (ECMA-35).
            if (b >= 0x20 && b <= 0x2F) return;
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
        for (;;) {
            const Utf8Result r = utf8_feed(utf8, b);
            if (r == kUtf8More) return;
            if (r == kUtf8Cut) {
                video_child_glyph('?');
                continue;   // the byte starts afresh
            }
            if (r == kUtf8Stray) {
                video_child_glyph('?');
                return;
            }
            break;
        }
        if (utf8.value >= 0x80) {
            const int c = cp437_from_unicode(utf8.value);
            video_child_glyph(uint8_t(c > 0 ? c : '?'));
            return;
        }
        switch (b) {
        case 0x1B: state = esc; return;
        case '\r': case '\n': case '\b': case '\t': case '\a': {
            const char c = char(b);
            video_child_write(&c, 1);   // its BELs the terminal has rung already
            return;
        }
        default:
            if (b >= 0x20 && b < 0x7F) video_child_glyph(b);
        }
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

extern "C" void on_child_signal(int) {}   // only to end the wait in ppoll

// The terminal's foreground group, with SIGTTOU held off: a background group
// may hand the terminal on too.
void give_terminal(pid_t group)
{
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetpgrp(STDIN_FILENO, group);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Waits for the child, relaying and mirroring what it writes to `master` (-1
// for none), and hangs it up when a quit signal comes for us. True when it was
// started (the exec did not fail; else its errno in *exec_errno_out).
bool wait_child(pid_t pid, int status_pipe, int master, int* exec_errno_out = nullptr)
{
    // SIGCHLD, SIGTERM and SIGHUP are let in only inside ppoll, so none can
    // slip in between the look at the state and the sleep.
    sigset_t held, outside;
    sigemptyset(&held);
    for (int s : {SIGCHLD, SIGTERM, SIGHUP}) sigaddset(&held, s);
    sigprocmask(SIG_BLOCK, &held, &outside);
    struct sigaction on_child{}, old_child{};
    on_child.sa_handler = on_child_signal;
    sigemptyset(&on_child.sa_mask);
    sigaction(SIGCHLD, &on_child, &old_child);

    ChildOutput cells;
    bool exited = false, killed = false;
    uint64_t hangup_at_us = 0;
    int status = 0;
    char buf[4096];
    while (!exited || master >= 0) {
        while (!exited) {
            pid_t r = waitpid(pid, &status, WNOHANG | WUNTRACED);
            if (r == pid && WIFSTOPPED(status)) {
                kill(-pid, SIGCONT);
                continue;
            }
            if (r == pid || (r < 0 && errno != EINTR)) exited = true;
            if (r >= 0) break;
        }
        int timeout_ms = -1;
        if (!exited) {
            if (!hangup_at_us && host_quit_pending()) {
                kill(-pid, SIGHUP);
                kill(-pid, SIGCONT);   // a stopped child would not see the hang-up
                hangup_at_us = host_now_us();
            }
            if (hangup_at_us && !killed) {
                const uint64_t waited_ms = (host_now_us() - hangup_at_us) / 1000;
                if (waited_ms >= uint64_t(kKillGraceMs)) {
                    kill(-pid, SIGKILL);
                    killed = true;
                } else {
                    timeout_ms = kKillGraceMs - int(waited_ms);
                }
            }
        } else {
            // After the child ended, only what is already waiting is taken: a
            // background grandchild may keep the pty open for ever.
            timeout_ms = 0;
        }
        // The window's events and frames wake the wait too.
        struct pollfd p[2];
        int nfds = 0;
        if (master >= 0) p[nfds++] = pollfd{master, POLLIN, 0};
        const int window_fd = window_on() ? window_event_fd() : -1;
        if (window_fd >= 0) p[nfds++] = pollfd{window_fd, POLLIN, 0};
        uint64_t wait_ns = timeout_ms < 0 ? UINT64_MAX : uint64_t(timeout_ms) * 1000000u;
        if (window_on()) wait_ns = std::min(wait_ns, window_wait_ns());
        timespec ts{time_t(wait_ns / 1000000000u), long(wait_ns % 1000000000u)};
        int n = ppoll(nfds ? p : nullptr, nfds, wait_ns == UINT64_MAX ? nullptr : &ts, &outside);
        if (window_on()) {
            window_pump();   // a close raises SIGHUP, taken at the next look above
            window_flush(true);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || master < 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (exited && n <= 0) break;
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
        if (window_on()) window_changed();
    }
    if (master >= 0) close(master);
    sigaction(SIGCHLD, &old_child, nullptr);
    sigprocmask(SIG_SETMASK, &outside, nullptr);   // a quit signal held here is taken now
    video_child_done();
    plat_screen_changed();
    if (window_on()) host_keys_reset();   // keys typed into the window meanwhile were for no one
    int exec_errno = 0;
    ssize_t r;
    do r = read(status_pipe, &exec_errno, sizeof exec_errno);
    while (r < 0 && errno == EINTR);
    close(status_pipe);
    if (exec_errno_out) *exec_errno_out = exec_errno;
    return r != sizeof exec_errno;
}

// A window session whose program has no terminal to hand over.
bool needs_own_terminal()
{
    return host_display() == HostDisplay::window && !(isatty(STDIN_FILENO) && isatty(STDOUT_FILENO));
}

// A name as execvp would find it on PATH (a name with a slash as it is);
// empty when there is none to run.
std::string on_path(const char* name)
{
    if (std::strchr(name, '/')) return access(name, X_OK) == 0 ? name : "";
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string full = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st;
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
        start = end + 1;
    }
    return "";
}

// The terminal emulator for a command: $TERMINAL, x-terminal-emulator, xterm,
// the first that is there. Empty, with the reason in *why, when none is.
std::string find_terminal(std::string* why)
{
    const char* chosen = std::getenv("TERMINAL");
    const bool have_chosen = chosen && *chosen;
    if (have_chosen) {
        std::string found = on_path(chosen);
        if (!found.empty()) return found;
    }
    for (const char* name : {"x-terminal-emulator", "xterm"}) {
        std::string found = on_path(name);
        if (!found.empty()) return found;
    }
    *why = have_chosen ? std::string("no ") + chosen + ", x-terminal-emulator or xterm found"
                       : "no x-terminal-emulator or xterm found, and $TERMINAL is unset";
    return "";
}

// A line of ours in the cells (the window shows them), on a line of its own.
void say(const std::string& text)
{
    int row = 0, col = 0;
    video_cursor_pos(&row, &col);
    if (col != 0) video_child_write("\r\n", 2);
    video_child_write(text.data(), int(text.size()));
    video_child_done();
    plat_screen_changed();
}

// Why nothing runs, on the screen. After a command the logic waits for a key
// anyway; after a shell it restores the screen at once, so here it waits.
void refuse(const std::string& why, bool interactive)
{
    say("No terminal to run the command in: " + why + ".");
    if (!interactive) return;
    say("Press any key to return to Palvero.");
    while (!plat_key_poll()) plat_idle();
}

// The command, or the interactive shell, in a terminal emulator of its own,
// waited for as a command is. -1 when it ran, 0 (and why on the screen) when
// no terminal could be started.
int run_in_own_terminal(const std::string& shell, bool interactive, const std::string& command)
{
    std::string why;
    const std::string terminal = find_terminal(&why);
    if (terminal.empty()) {
        refuse(why, interactive);
        return 0;
    }
    say((interactive ? "The shell runs in a terminal of its own: " : "The command runs in a terminal of its own: ") +
        terminal);

    int status_pipe[2];
    if (pipe2(status_pipe, O_CLOEXEC) != 0) return 0;
    const char* argv_shell[] = {terminal.c_str(), "-e", shell.c_str(), nullptr};
    const char* argv_command[] = {terminal.c_str(), "-e", "/bin/sh", "-c", kHoldScript, "palvero",
                                  shell.c_str(), command.c_str(), nullptr};
    const char* const* argv = interactive ? argv_shell : argv_command;

    struct sigaction ignore{}, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        child_signals();
        close(status_pipe[0]);
        execv(argv[0], const_cast<char* const*>(argv));
        int e = errno;
        ssize_t ignored = write(status_pipe[1], &e, sizeof e);
        (void)ignored;
        _exit(127);
    }
    close(status_pipe[1]);
    bool started = false;
    int exec_errno = errno;
    if (pid > 0) {
        setpgid(pid, pid);
        started = wait_child(pid, status_pipe[0], -1, &exec_errno);
    } else {
        close(status_pipe[0]);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    if (!started) {
        refuse(terminal + " cannot be started (" + std::strerror(exec_errno) + ")", interactive);
        return 0;
    }
    if (!host_quit_pending()) host_screen_resume();
    return -1;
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
    if (needs_own_terminal()) return run_in_own_terminal(shell, interactive, command);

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

    // Only a foreground program hands the terminal on (it may itself run in
    // the background with the terminal elsewhere).
    const bool own_terminal = isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp();
    const pid_t pid = fork();
    if (pid == 0) {
        // Both sides set the group and hand over the terminal: whichever runs
        // first, the child never reads the terminal from the background.
        setpgid(0, 0);
        if (own_terminal) give_terminal(getpid());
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
        setpgid(pid, pid);
        if (own_terminal) give_terminal(pid);
        started = wait_child(pid, status_pipe[0], master);
        if (own_terminal) give_terminal(getpgrp());
    } else {
        close(status_pipe[0]);
        if (master >= 0) close(master);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    // With a quit signal waiting, the shutdown that follows ends the screen:
    // no redraw first.
    if (!host_quit_pending()) host_screen_resume();
    return started ? -1 : 0;
}
