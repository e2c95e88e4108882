// A serial device path (/dev/ttyUSB0, or a pty that socat made) through termios.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/host/device_fd.h"
#include "platform/host/host_line.h"

namespace {

speed_t speed_for(unsigned bps) {
    switch (bps) {
    case 50: return B50;       case 75: return B75;       case 110: return B110;
    case 134: return B134;     case 150: return B150;     case 200: return B200;
    case 300: return B300;     case 600: return B600;     case 1200: return B1200;
    case 1800: return B1800;   case 2400: return B2400;   case 4800: return B4800;
    case 9600: return B9600;   case 19200: return B19200; case 38400: return B38400;
    case 57600: return B57600; case 115200: return B115200; case 230400: return B230400;
    case 460800: return B460800; case 921600: return B921600; case 1000000: return B1000000;
    case 1500000: return B1500000; case 2000000: return B2000000; case 3000000: return B3000000;
    default: return B0;   // none: tty_set_speed gives it with BOTHER
    }
}

}  // namespace

void tty_line_termios(termios* t, unsigned bps, int data_bits, char parity, int stop_bits) {
    cfmakeraw(t);
    // No flow control of any kind; CLOCAL so that a carrier drop never hangs
    // up the descriptor (the carrier is read with TIOCMGET instead).
    t->c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK | ISTRIP | PARMRK | IGNPAR);
    t->c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    t->c_cflag |= CREAD | CLOCAL;
    switch (data_bits) {
    case 5: t->c_cflag |= CS5; break;
    case 6: t->c_cflag |= CS6; break;
    case 7: t->c_cflag |= CS7; break;
    default: t->c_cflag |= CS8; break;
    }
    switch (parity) {
    case 'O': t->c_cflag |= PARENB | PARODD; break;
    case 'E': t->c_cflag |= PARENB; break;
    case 'M': t->c_cflag |= PARENB | CMSPAR | PARODD; break;   // parity bit always 1
    case 'S': t->c_cflag |= PARENB | CMSPAR; break;            // parity bit always 0
    default: break;
    }
    if (stop_bits == 2) t->c_cflag |= CSTOPB;
    // VMIN 1: an empty non-blocking read is EAGAIN; 0 would look like end of file.
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
    speed_t speed = speed_for(bps);
    if (speed == B0) return;
    cfsetispeed(t, speed);
    cfsetospeed(t, speed);
}

// The kernel does both kinds: RTS/CTS in the UART's driver, XON/XOFF in the
// line discipline, which then takes DC1 and DC3 out of what arrives and
// holds output on them (ZMODEM escapes both; XMODEM blocks can hold them).
void tty_flow_termios(termios* t, int flow) {
    t->c_cflag &= ~tcflag_t(CRTSCTS);
    t->c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    if (flow == 1) t->c_cflag |= CRTSCTS;
    if (flow == 2) t->c_iflag |= IXON | IXOFF;
}

namespace {

constexpr int kRetryMs = 1000;   // a device that went away is looked for again this often at most

uint64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

char open_refusal[160];

// A device unplugged, or a board that reset its USB serial, is a line that
// lost its carrier, not the end of it: the device is closed (its locks go with
// it) and its path watched. When the path is there again it is opened again
// with the same line settings, flow control and DTR, and the carrier comes
// back. The watch is inotify on the path's directory, in the idle wait's
// poll set, and a retry once a second for what inotify does not see (a
// node that stayed while its device went); never a busy loop.
class TtyDevice final : public FdDevice {
public:
    TtyDevice(int fd, const char* path, const char* lock_path) {
        std::snprintf(path_, sizeof path_, "%s", path);
        std::snprintf(lock_path_, sizeof lock_path_, "%s", lock_path);
        fd_ = fd;
        start();
        set_line(300, 8, 'N', 1);   // what the UART is given at open, until the program sets it
        set_dtr(true);
    }
    ~TtyDevice() override {
        if (fd_ >= 0) set_dtr(false);
        release();
        stop_watch();
    }

    int write(const uint8_t* buf, int n) override {
        if (fd_ < 0) return n;   // a vanished device swallows what is sent
        ssize_t w = ::write(fd_, buf, size_t(n));
        if (w >= 0) return int(w);
        if (errno != EAGAIN && errno != EINTR) {
            lost();
            return n;
        }
        return 0;
    }

    // A rate between the Bnnn constants has none to give tcsetattr: it goes
    // through termios2 after the rest. Drivers take a rate they cannot make
    // without an error and set another, so the rate is read back. A refused
    // rate puts the whole line back as it was.
    bool set_line(unsigned bps, int data_bits, char parity, int stop_bits) override {
        if (fd_ < 0) {   // kept for the reopening
            line_ = Line{bps, data_bits, parity, stop_bits};
            return true;
        }
        termios before;
        if (tcgetattr(fd_, &before) != 0) return true;
        termios t = before;
        tty_line_termios(&t, bps, data_bits, parity, stop_bits);
        tty_flow_termios(&t, flow_);
        tcsetattr(fd_, TCSANOW, &t);   // queued bytes continue at the new rate
        if (speed_for(bps) != B0 ? tty_speed_is(fd_, bps) : tty_set_speed(fd_, bps)) {
            line_ = Line{bps, data_bits, parity, stop_bits};
            return true;
        }
        tcsetattr(fd_, TCSANOW, &before);
        return false;
    }

    void set_dtr(bool on) override {
        dtr_ = on;
        if (fd_ < 0 || !has_lines_) return;
        int bits = TIOCM_DTR | TIOCM_RTS;   // RTS follows DTR
        ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits);
    }

    // TIOCSBRK / TIOCCBRK around a hold the driver times (tcsendbreak(3)'s
    // own hold is the kernel's, not ours); TIOCOUTQ says when the queue is out.
    void set_break(bool on) override {
        if (fd_ >= 0) ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
    }

    void set_flow(int flow) override {
        flow_ = flow;
        termios t;
        if (fd_ < 0 || tcgetattr(fd_, &t) != 0) return;
        tty_flow_termios(&t, flow_);
        tcsetattr(fd_, TCSANOW, &t);
    }

    int unsent() override {
        int queued = 0;
        if (fd_ < 0 || ioctl(fd_, TIOCOUTQ, &queued) != 0) return 0;
        return queued;
    }

    bool carrier() override { return (msr_lines() & 0x80) != 0; }

    bool lines_polled() override { return fd_ >= 0 && has_lines_; }

    uint8_t msr_lines() override {
        if (fd_ < 0) return 0x00;
        int lines = 0;
        if (!has_lines_ || ioctl(fd_, TIOCMGET, &lines) != 0) return 0x80 | 0x30; // DCD, DSR, CTS
        uint8_t msr = 0;
        if (lines & TIOCM_CTS) msr |= 0x10;
        if (lines & TIOCM_DSR) msr |= 0x20;
        if (lines & TIOCM_RNG) msr |= 0x40;
        if (lines & TIOCM_CAR) msr |= 0x80;
        return msr;
    }

    // While the device is away the watch stands in for it in the idle wait.
    int read_fd() override { return fd_ >= 0 ? fd_ : watch_fd_; }

    int next_deadline_ms() override {
        if (fd_ >= 0) return -1;
        const uint64_t now = now_ms();
        return retry_at_ > now ? int(retry_at_ - now) : 0;
    }

    void service() override {
        if (fd_ >= 0) {
            read_ahead();
            return;
        }
        bool seen = false;
        if (watch_fd_ >= 0) {
            alignas(inotify_event) char events[4096];
            while (::read(watch_fd_, events, sizeof events) > 0) seen = true;
        }
        if (seen || now_ms() >= retry_at_) reopen();
    }

private:
    struct Line { unsigned bps; int data_bits; char parity; int stop_bits; };

    void start() {
        int lines = 0;
        has_lines_ = ioctl(fd_, TIOCMGET, &lines) == 0;
    }

    void release() {
        port_lock_close(fd_, lock_path_);
        fd_ = -1;
        lock_path_[0] = 0;
    }

    // Unplugged, or the pty's other end closed: no carrier until it is back.
    void lost() override {
        release();
        start_watch();
        retry_at_ = now_ms() + kRetryMs;
    }

    void start_watch() {
        if (watch_fd_ >= 0) return;
        watch_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch_fd_ < 0) return;   // the retry alone then
        char dir[PATH_MAX];
        std::snprintf(dir, sizeof dir, "%s", path_);
        char* slash = std::strrchr(dir, '/');
        if (!slash) std::snprintf(dir, sizeof dir, ".");
        else if (slash == dir) dir[1] = 0;
        else *slash = 0;
        if (inotify_add_watch(watch_fd_, dir, IN_CREATE | IN_ATTRIB | IN_MOVED_TO) < 0) stop_watch();
    }

    void stop_watch() {
        if (watch_fd_ >= 0) close(watch_fd_);
        watch_fd_ = -1;
    }

    void reopen() {
        retry_at_ = now_ms() + kRetryMs;
        char why[160];
        const int fd = port_lock_open(path_, lock_path_, sizeof lock_path_, why, sizeof why);
        if (fd < 0) return;
        fd_ = fd;
        stop_watch();
        start();
        const int flow = flow_;
        flow_ = 0;
        set_flow(flow);
        set_line(line_.bps, line_.data_bits, line_.parity, line_.stop_bits);
        set_dtr(dtr_);
    }

    char     path_[PATH_MAX];
    char     lock_path_[PATH_MAX];
    Line     line_{300, 8, 'N', 1};
    bool     has_lines_ = false;
    bool     dtr_ = true;
    int      flow_ = 0;
    int      watch_fd_ = -1;
    uint64_t retry_at_ = 0;
};

}  // namespace

const char* tty_open_refusal() { return open_refusal; }

ComDevice* tty_device_open(const char* path) {
    open_refusal[0] = 0;
    char lock_path[PATH_MAX];
    const int fd = port_lock_open(path, lock_path, sizeof lock_path, open_refusal, sizeof open_refusal);
    if (fd < 0) return nullptr;
    return new TtyDevice(fd, path, lock_path);
}
