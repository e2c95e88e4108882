// exec:COMMAND — the command run by /bin/sh -c on a new pty, as the far end of
// the line. Carrier is present while it runs; when it ends the carrier drops
// and stays down (the line is dead until the port is opened again). Dropping
// DTR hangs it up: SIGHUP to its process group, SIGKILL if it lingers.
//
// A read of the master fails (EIO, and poll says POLLHUP) whenever no process
// holds the pty's other side, which happens for a moment while the command
// lives: it closes its terminal as it exits while its parent still runs, or
// it reopens its tty. The line ends only when that failure comes after the
// command was seen to exit, so every byte it wrote before exiting is read.
// Until then the line is "unheld": the master is not polled (it would poll
// ready without end); the command's exit (a pidfd) and a re-check on a timer
// that backs off wake the device instead.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host/device_fd.h"
#include "platform/host/host.h"
#include "platform/host/host_line.h"

extern char** environ;

namespace {

constexpr uint64_t kKillGraceUs = 1000000;   // after SIGHUP, how long before SIGKILL
// An unheld pty is looked at again after this, the gap doubling up to the
// longest: a command that reopens its tty at once is heard from soon, one
// that lives on without it costs a few wake-ups a second.
constexpr uint64_t kRecheckFirstUs = 10000;
constexpr uint64_t kRecheckLongestUs = 200000;

class ExecDevice final : public FdDevice {
public:
    // The syscall itself: glibc's declaration of pidfd_open lacks C linkage in some releases.
    ExecDevice(int master, pid_t pid) : pid_(pid), exit_fd_(int(syscall(SYS_pidfd_open, pid, 0))) {
        fd_ = master;   // the pidfd is close-on-exec already
    }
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
        if (exit_fd_ >= 0) close(exit_fd_);
    }

    // While the pty is unheld only the command's exit wakes the idle wait;
    // the re-check comes by the deadline.
    int read_fd() override { return unheld_ ? (reaped() ? -1 : exit_fd_) : fd_; }
    int write_fd() override { return unheld_ ? -1 : fd_; }

    int write(const uint8_t* buf, int n) override {
        if (fd_ < 0) return n;   // nobody listens any more
        ssize_t w = ::write(fd_, buf, size_t(n));
        if (w >= 0) return int(w);
        if (errno == EAGAIN || errno == EINTR) return 0;
        // Not the end of the line: whether the command is gone is the reads'
        // to tell, after everything it wrote.
        return n;   // the bytes go nowhere
    }

    // An unheld pty is read only at its re-checks (all that was in it had
    // been read when it failed).
    int read(uint8_t* buf, int max) override { return unheld_ ? 0 : FdDevice::read(buf, max); }

    bool set_line(unsigned, int, char, int) override { return true; }
    bool direct() override { return true; }

    void set_dtr(bool on) override {
        if (on || fd_ < 0 || hangup_at_us_) return;
        kill(-pid_, SIGHUP);
        kill(-pid_, SIGCONT);   // a stopped job would not see the hang-up
        hangup_at_us_ = host_now_us();
        // Like a modem that hangs up: the carrier goes at once, whatever the command does.
        close_fd();
        unheld_ = false;
        reap();
    }

    void set_break(bool) override {}

    bool carrier() override { return fd_ >= 0; }

    // A hung-up command that lingers is killed when its grace is over, even
    // while the program sleeps; an unheld pty is looked at again when due.
    int next_deadline_ms() override {
        if (unheld_) return ms_until(recheck_at_us_);
        if (reaped() || !hangup_at_us_ || killed_) return -1;
        return ms_until(hangup_at_us_ + kKillGraceUs);
    }

    // Reads ahead, reaps the command, and kills it once the grace is over.
    void service() override {
        if (!unheld_) {
            read_ahead();
            reap();
            return;
        }
        reap();
        if (reaped() || host_now_us() >= recheck_at_us_) recheck();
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

    static int ms_until(uint64_t at_us) {
        uint64_t now = host_now_us();
        return now >= at_us ? 0 : int((at_us - now + 999) / 1000);
    }

    // EIO: nobody holds the pty's other side now, and all that was written to
    // it has been read. The end of the line only when the command had already
    // been reaped before this read: it can write no more.
    void lost() override {
        ++failures_;
        if (reaped()) {
            close_fd();
            unheld_ = false;
            return;
        }
        reap();
        if (!unheld_) recheck_gap_us_ = kRecheckFirstUs;
        unheld_ = true;
        // Exited just now: the read that decides comes at once.
        recheck_at_us_ = reaped() ? 0 : host_now_us() + recheck_gap_us_;
    }

    // One read on an unheld pty: bytes or EAGAIN mean it is held again;
    // another failure keeps it unheld and looks again later.
    void recheck() {
        const uint64_t failures = failures_;
        read_ahead();
        if (failures_ == failures) {
            unheld_ = false;
            return;
        }
        if (!unheld_ || reaped()) return;   // ended, or the decisive read is due at once
        recheck_gap_us_ = recheck_gap_us_ * 2 < kRecheckLongestUs ? recheck_gap_us_ * 2 : kRecheckLongestUs;
        recheck_at_us_ = host_now_us() + recheck_gap_us_;
    }

    pid_t    pid_;              // 0 once reaped
    int      exit_fd_;          // pidfd: readable once the command has exited; -1 without one
    uint64_t hangup_at_us_ = 0;
    bool     killed_ = false;
    bool     unheld_ = false;   // the last read failed while the command lived
    uint64_t failures_ = 0;     // reads that failed, to tell a re-check's outcome
    uint64_t recheck_at_us_ = 0;
    uint64_t recheck_gap_us_ = kRecheckFirstUs;
};

// The child's environment: ours with TERM naming the emulation in force, built
// before fork so the child only makes async-signal-safe calls.
std::vector<char*> child_environment() {
    static char term[48];
    std::snprintf(term, sizeof term, "TERM=%s", host_terminal_type());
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
