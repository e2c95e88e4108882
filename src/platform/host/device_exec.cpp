// exec:COMMAND — the command run by /bin/sh -c on a new pty, as the far end of
// the line. Carrier is present while it runs; when it ends the carrier drops
// and stays down (the line is dead until the port is opened again). Dropping
// DTR hangs it up: SIGHUP to its process group, SIGKILL if it lingers.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host/device_fd.h"
#include "platform/host/host.h"
#include "platform/host/host_line.h"

extern char** environ;

namespace {

constexpr uint64_t kKillGraceUs = 1000000;   // after SIGHUP, how long before SIGKILL

class ExecDevice final : public FdDevice {
public:
    ExecDevice(int master, pid_t pid) : pid_(pid) { fd_ = master; }
    ~ExecDevice() override {
        close_fd();
        if (!reaped()) {
            // At close nobody waits for a polite exit; SIGKILL cannot be ignored,
            // so the blocking wait returns at once.
            kill(-pid_, SIGHUP);
            kill(-pid_, SIGKILL);
            int status;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        }
    }

    int write(const uint8_t* buf, int n) override {
        if (fd_ < 0) return n;   // nobody listens any more
        ssize_t w = ::write(fd_, buf, size_t(n));
        if (w >= 0) return int(w);
        if (errno == EAGAIN || errno == EINTR) return 0;
        lost();
        return n;
    }

    void set_line(unsigned, int, char, int) override {}

    void set_dtr(bool on) override {
        if (on || fd_ < 0 || hangup_at_us_) return;
        kill(-pid_, SIGHUP);
        kill(-pid_, SIGCONT);   // a stopped job would not see the hang-up
        hangup_at_us_ = host_now_us();
        // Like a modem that hangs up: the carrier goes at once, whatever the command does.
        close_fd();
        reap();
    }

    void set_break(bool) override {}

    bool carrier() override { return fd_ >= 0; }

    // A hung-up command that lingers is killed when its grace is over, even
    // while the program sleeps.
    int next_deadline_ms() override {
        if (reaped() || !hangup_at_us_ || killed_) return -1;
        uint64_t now = host_now_us(), end = hangup_at_us_ + kKillGraceUs;
        return now >= end ? 0 : int((end - now + 999) / 1000);
    }

    // Reaps the command, and kills it once the grace is over.
    void service() override {
        read_ahead();
        reap();
    }

private:
    void reap() {
        if (reaped()) return;
        int status;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            pid_ = 0;
            return;
        }
        if (hangup_at_us_ && !killed_ && host_now_us() >= hangup_at_us_ + kKillGraceUs) {
            kill(-pid_, SIGKILL);
            killed_ = true;
        }
    }

    bool reaped() const { return pid_ == 0; }

    // EIO: every holder of the pty's other side is gone, and all it wrote has been read.
    void lost() override {
        close_fd();
        reap();
    }

    pid_t    pid_;              // 0 once reaped
    uint64_t hangup_at_us_ = 0;
    bool     killed_ = false;
};

// The child's environment: ours with TERM=ansi, built before fork so the child
// only makes async-signal-safe calls.
std::vector<char*> child_environment() {
    static char term[] = "TERM=ansi";
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TERM=", 5) != 0) env.push_back(*e);
    env.push_back(term);
    env.push_back(nullptr);
    return env;
}

}  // namespace

ComDevice* exec_device_open(const char* command) {
    termios raw{};
    cfmakeraw(&raw);   // bytes pass untouched both ways
    raw.c_cflag |= CREAD | CLOCAL;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    cfsetispeed(&raw, B38400);
    cfsetospeed(&raw, B38400);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    int master, slave;
    if (openpty(&master, &slave, nullptr, &raw, &size) != 0) return nullptr;

    std::vector<char*> env = child_environment();
    char sh[] = "sh", dash_c[] = "-c";
    char* argv[] = {sh, dash_c, const_cast<char*>(command), nullptr};

    pid_t pid = fork();
    if (pid < 0) {
        close(master);
        close(slave);
        return nullptr;
    }
    if (pid == 0) {
        // The pty becomes the command's controlling terminal and its standard files.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close_range(3, ~0u, 0);
        // Dispositions we changed would otherwise carry across exec.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD})
            sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve("/bin/sh", argv, env.data());
        _exit(127);
    }
    close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    return new ExecDevice(master, pid);
}
