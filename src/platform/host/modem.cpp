// The built-in Hayes modem (first cut: command mode only).
#include "platform/host/device.h"

#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

class Modem final : public ComDevice {
public:
    Modem() { wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
    ~Modem() override { if (wake_ >= 0) close(wake_); }
    int read(uint8_t* buf, int max) override {
        int n = out_len_ < max ? out_len_ : max;
        std::memcpy(buf, out_, n);
        std::memmove(out_, out_ + n, out_len_ - n);
        out_len_ -= n;
        if (out_len_ == 0) { uint64_t v; (void)!::read(wake_, &v, sizeof v); }
        return n;
    }
    int write(const uint8_t* buf, int n) override {
        int i = 0;
        for (; i < n && out_len_ < (int)sizeof out_ - 8; ++i) {
            uint8_t c = buf[i];
            put(c);
            if (c == '\r') { const char* ok = "\r\nOK\r\n"; for (; *ok; ++ok) put(*ok); }
        }
        uint64_t one = 1; (void)!::write(wake_, &one, sizeof one);
        return i;
    }
    void set_line(unsigned, int, char, int) override {}
    void set_dtr(bool) override {}
    void set_break(bool) override {}
    bool carrier() override { return false; }
    int pending() override { return out_len_; }
    int read_fd() override { return wake_; }
    int write_fd() override { return -1; }
private:
    void put(uint8_t c) { if (out_len_ < (int)sizeof out_) out_[out_len_++] = c; }
    int wake_ = -1;
    uint8_t out_[512];
    int out_len_ = 0;
};

} // namespace

ComDevice* modem_device_create() { return new Modem(); }
