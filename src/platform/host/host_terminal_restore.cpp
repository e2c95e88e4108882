// The user's terminal given back when a signal kills the program: the terminal
// modes it had before the screen started, the normal screen, a visible cursor
// and plain colours. The ordered ways out (exit, SIGTERM, SIGHUP) end curses
// themselves; this is for the rest (SIGQUIT, SIGUSR1, SIGSEGV, SIGABRT, ...),
// which would otherwise leave the terminal raw, silent and on the alternate
// screen.
//
// A handler may only make async-signal-safe calls, so everything it needs is
// taken when the screen starts: the termios to put back and the bytes to write.
// A signal the program already ignores stays ignored; one that already has a
// handler (a sanitizer's) still reaches it, after the terminal is restored.
#include <curses.h>
#include <term.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <termios.h>
#include <unistd.h>

#include "platform/host/host.h"

namespace {

constexpr int kFatalSignals[] = {SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
                                 SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM,   SIGXCPU, SIGXFSZ,
                                 SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSYS, SIGSTKFLT};

char restore_bytes[256];             // sgr0, cnorm, rmkx, rmcup as this terminal spells them
size_t restore_length = 0;
termios saved_modes;
bool have_modes = false;
volatile sig_atomic_t restored = 0;
struct sigaction previous[NSIG];
// A fault from a stack overflow needs a stack of its own to run the handler on.
alignas(16) char handler_stack[64 * 1024];

// A terminfo string without its padding ("$<5>"), which only putp would honour.
void add_capability(const char* name) {
    const char* s = tigetstr(name);
    if (!s || s == reinterpret_cast<const char*>(-1)) return;
    for (size_t i = 0; s[i]; ++i) {
        if (s[i] == '$' && s[i + 1] == '<') {
            const char* end = std::strchr(s + i, '>');
            if (end) {
                i = size_t(end - s);
                continue;
            }
        }
        if (restore_length < sizeof restore_bytes) restore_bytes[restore_length++] = s[i];
    }
}

void restore_terminal() {
    if (restored) return;
    restored = 1;
    size_t done = 0;
    while (done < restore_length) {
        ssize_t n = write(STDOUT_FILENO, restore_bytes + done, restore_length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    if (have_modes) tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
}

extern "C" void on_fatal_signal(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    host_log_emergency();   // the raw log's tail, before anything else can fail
    restore_terminal();
    const struct sigaction& before = previous[sig];
    if (before.sa_flags & SA_SIGINFO) {
        before.sa_sigaction(sig, info, context);
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        before.sa_handler(sig);
    } else {
        // The signal's own action: it is held while this handler runs and
        // takes effect as it returns (for a fault, before the instruction
        // runs again).
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(sig, &dfl, nullptr);
        raise(sig);
    }
    errno = saved_errno;
}

}  // namespace

void host_terminal_restore_arm() {
    // curses saved the modes it found at newterm as its "shell mode": read
    // them back by putting them on for a moment.
    have_modes = reset_shell_mode() == OK && tcgetattr(STDIN_FILENO, &saved_modes) == 0;
    reset_prog_mode();
    restore_length = 0;
    add_capability("sgr0");
    add_capability("cnorm");
    add_capability("rmkx");
    add_capability("rmcup");
    restored = 0;

    stack_t stack{};
    stack.ss_sp = handler_stack;
    stack.ss_size = sizeof handler_stack;
    sigaltstack(&stack, nullptr);

    struct sigaction sa{};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&sa.sa_mask);   // nothing else runs in the middle of a restore
    for (int sig : kFatalSignals) {
        struct sigaction now{};
        if (sigaction(sig, nullptr, &now) != 0) continue;
        if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) continue;
        if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == on_fatal_signal) continue;  // armed already
        previous[sig] = now;
        sigaction(sig, &sa, nullptr);
    }
}
