// The part of the tty and exec devices that reads one descriptor. Bytes are
// read ahead into a small buffer whenever the device is serviced, so that
// pending() can say "bytes are here" without a system call: the serial
// handler skips asking a device that knows of none while its ring holds
// bytes, and the idle wait must not sleep on a descriptor that stays readable.
#pragma once
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/device.h"

class FdDevice : public ComDevice {
public:
    int read(uint8_t* buf, int max) override {
        int n = ahead_count_ < max ? ahead_count_ : max;
        if (n > 0) {
            std::memcpy(buf, ahead_ + ahead_start_, size_t(n));
            ahead_start_ += n;
            ahead_count_ -= n;
        }
        if (n < max && fd_ >= 0) {
            int got = read_fd_bytes(buf + n, max - n);
            if (got > 0) n += got;
        }
        return n;
    }

    int pending() override { return ahead_count_; }
    int read_fd() override { return fd_; }
    int write_fd() override { return fd_; }
    void service() override { read_ahead(); }

protected:
    // EOF or EIO: the far side is gone. Called once; the descriptor is then -1.
    virtual void lost() = 0;

    void read_ahead() {
        if (fd_ < 0 || ahead_count_ != 0) return;
        ahead_start_ = 0;
        int got = read_fd_bytes(ahead_, int(sizeof ahead_));
        if (got > 0) ahead_count_ = got;
    }

    void close_fd() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;

private:
    int read_fd_bytes(uint8_t* buf, int max) {
        ssize_t got = ::read(fd_, buf, size_t(max));
        if (got > 0) return int(got);
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) lost();
        return 0;
    }

    uint8_t ahead_[4096];
    int     ahead_start_ = 0;
    int     ahead_count_ = 0;
};
