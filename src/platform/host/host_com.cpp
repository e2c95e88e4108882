// The COM port on the host: plat_com_* over the device that PALVERO_COMn names
// (COM1: the command line's device, when one was given).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/device.h"
#include "platform/host/host.h"
#include "platform/host/host_line.h"
#include "platform/platform.h"

namespace {

// A port whose device could not be opened: an unplugged cable. Nothing
// arrives, there is never a carrier, and what is sent goes nowhere, so the
// program's waits end by their timeouts and a full transmit ring drains.
// Once, as the line opens, it says on the terminal which device it is and why
// it is dead, as a modem reports a result: a typo would otherwise look like a
// silent remote.
class DeadLine final : public ComDevice {
public:
    explicit DeadLine(const char* notice = "") {
        std::snprintf(notice_, sizeof notice_, "%s", notice);
        left_ = int(std::strlen(notice_));
    }
    int  read(uint8_t* buf, int max) override {
        const int n = left_ < max ? left_ : max;
        std::memcpy(buf, notice_ + taken_, size_t(n));
        taken_ += n;
        left_ -= n;
        return n;
    }
    int  write(const uint8_t*, int n) override { return n; }
    bool set_line(unsigned, int, char, int) override { return true; }
    void set_dtr(bool) override {}
    void set_break(bool) override {}
    bool carrier() override { return false; }
    int  pending() override { return left_; }
    int  read_fd() override { return -1; }
    int  write_fd() override { return -1; }

private:
    char notice_[320];
    int  taken_ = 0;   // bytes of the notice read so far
    int  left_ = 0;
};

// "COM2 is a dead line: PALVERO_COM2=/dev/ttyUSB9 (No such file or directory)",
// between line breaks ("COM1 is a dead line: /dev/ttyUSB9 (...)" for the
// command line's device). The setting is shown with its control characters as
// '?': it must not move the cursor or start an escape sequence.
void dead_line_notice(char* out, size_t size, int port, const char* setting, bool from_command_line,
                      int error) {
    char shown[200];
    size_t n = 0;
    for (const char* c = setting; *c && n + 1 < sizeof shown; ++c) {
        const auto b = static_cast<unsigned char>(*c);
        shown[n++] = b < 0x20 || b == 0x7F ? '?' : char(b);
    }
    shown[n] = 0;
    const char* refusal = tty_open_refusal();
    const char* why = error == ENOTTY                 ? "not a serial device"
                      : error == EBUSY && *refusal    ? refusal
                      : error                         ? std::strerror(error)
                                                      : "cannot be opened";
    if (from_command_line)
        std::snprintf(out, size, "\r\nCOM%d is a dead line: %s (%s)\r\n", port + 1, shown, why);
    else
        std::snprintf(out, size, "\r\nCOM%d is a dead line: PALVERO_COM%d=%s (%s)\r\n", port + 1, port + 1, shown,
                      why);
}

// The command line's line: its device stands behind COM1 for this run, over
// PALVERO_COM1; its rate is the program's to apply (plat_run_bps).
struct RunLine {
    char     device[4096];    // empty: none given
    uint32_t bps;
};
RunLine run_line;

struct ComState {
    ComDevice* device;
    bool       dead;           // what it reads is our own notice, not the line's: not logged
    bool       want_read;
    bool       want_write;
    uint8_t    lines;          // MSR bits 4-7 as last reported
    uint64_t   lines_tick;     // tick of the last look at the device's lines
    bool       lines_valid;
    int        port;           // 0-3, the port the device stands behind
    int        kind;           // what its setting named (kComModem, kComDevice, kComExec)
};
ComState com;

// TIOCMGET and friends are system calls: a serial port's lines are looked at
// once a tick at most. Other devices know their carrier without one, and
// change it with no descriptor event of its own, so they are asked every time.
void refresh_lines(uint8_t* delta) {
    uint64_t tick = host_ticks_serviced();
    if (com.lines_valid && tick == com.lines_tick && com.device->lines_polled()) return;
    com.lines_tick = tick;
    com.lines_valid = true;
    uint8_t now = com.device->msr_lines() & 0xF0;
    uint8_t changed = now ^ com.lines;
    if (changed & 0x10) *delta |= 0x01;                    // delta CTS
    if (changed & 0x20) *delta |= 0x02;                    // delta DSR
    if ((changed & 0x40) && !(now & 0x40)) *delta |= 0x04; // trailing edge of RI
    if (changed & 0x80) *delta |= 0x08;                    // delta DCD
    com.lines = now;
}

// Long enough for any terminfo name a user would give; a longer one is cut.
constexpr int kTerminalTypeMax = 31;
struct TerminalTypes {
    char line[kTerminalTypeMax + 1] = "ansi.sys";
    char ssh_call[kTerminalTypeMax + 1] = "vt102";
};
TerminalTypes terminal_types;

}  // namespace

const char* host_terminal_type() { return terminal_types.line; }
const char* host_ssh_terminal_type() { return terminal_types.ssh_call; }

int com_setting_kind(const char* setting) {
    if (setting == nullptr || *setting == 0 || std::strcmp(setting, "modem") == 0) return kComModem;
    if (std::strncmp(setting, "exec:", 5) == 0) return kComExec;
    return kComDevice;
}

// Asked once a main-loop pass: the open port's kind is kept, not looked up.
int plat_com_kind(int port) {
    if (!com.device || com.port != (port & 3)) return com_setting_kind(host_com_setting(port));
    return com.kind == kComModem && com.device->ssh_call() ? kComSshCall : com.kind;
}

void plat_com_set_terminal_type(const char* line, const char* ssh_call) {
    std::snprintf(terminal_types.line, sizeof terminal_types.line, "%s", line ? line : "");
    std::snprintf(terminal_types.ssh_call, sizeof terminal_types.ssh_call, "%s", ssh_call ? ssh_call : "");
    if (com.device) com.device->terminal_type_changed();
}

ComDevice* dead_line_device_create() { return new DeadLine; }

ComDevice* com_device_create(const char* setting) {
    if (setting == nullptr || *setting == 0 || std::strcmp(setting, "modem") == 0)
        return modem_device_create();
    if (std::strncmp(setting, "exec:", 5) == 0) return exec_device_open(setting + 5);
    return tty_device_open(setting);
}

ComDevice* host_com_device() { return com.device; }
bool host_com_wants_read() { return com.want_read; }
bool host_com_wants_write() { return com.want_write; }

bool host_run_device_set(const char* device) {
    const int n = std::snprintf(run_line.device, sizeof run_line.device, "%s", device);
    return n > 0 && n < int(sizeof run_line.device);
}

void host_run_bps_set(uint32_t bps) { run_line.bps = bps; }

int plat_run_port() { return run_line.device[0] != 0 ? 0 : -1; }

uint32_t plat_run_bps() { return run_line.bps; }

const char* host_com_setting(int port) {
    if ((port & 3) == 0 && run_line.device[0] != 0) return run_line.device;
    char name[] = "PALVERO_COM1";
    name[11] = char('1' + (port & 3));
    return std::getenv(name);
}

void plat_com_open(int port) {
    plat_com_close();
    const char* setting = host_com_setting(port);
    errno = 0;
    ComDevice* device = com_device_create(setting);
    const bool dead = device == nullptr;
    if (dead) {
        char notice[320];
        const bool from_command_line = (port & 3) == 0 && run_line.device[0] != 0;
        dead_line_notice(notice, sizeof notice, port & 3, setting ? setting : "", from_command_line, errno);
        device = new DeadLine(notice);
    }
    com = ComState{};
    com.device = device;
    com.port = port & 3;
    com.kind = com_setting_kind(setting);
    com.dead = dead;
    com.lines = com.device->msr_lines() & 0xF0;
}

void plat_com_close() {
    if (!com.device) return;
    com.device->set_dtr(false);
    delete com.device;
    com = ComState{};
}

void host_com_shutdown() { plat_com_close(); }

bool plat_com_set_line(unsigned bps, int data_bits, char parity, int stop_bits) {
    return !com.device || com.device->set_line(bps, data_bits, parity, stop_bits);
}

int plat_com_read(uint8_t* buf, int max) {
    if (!com.device || max <= 0) return 0;
    int n = com.device->read(buf, max);
    if (n <= 0) return 0;
    if (!com.dead) host_log_bytes(buf, n);
    return n;
}

int plat_com_write(const uint8_t* buf, int n) {
    if (!com.device || n <= 0) return 0;
    int taken = com.device->write(buf, n);
    return taken > 0 ? taken : 0;
}

int plat_com_pending() { return com.device ? com.device->pending() : 0; }

bool plat_com_direct() { return com.device && com.device->direct(); }

void plat_com_set_pacing(bool on) {
    if (com.device) com.device->set_pacing(on);
}

void plat_com_set_dtr(bool on) {
    if (com.device) com.device->set_dtr(on);
}

void plat_com_set_break(bool on) {
    if (com.device) com.device->set_break(on);
}

void plat_com_set_flow(int flow) {
    if (com.device) com.device->set_flow(flow);
}

int plat_com_unsent() { return com.device ? com.device->unsent() : 0; }

bool plat_com_msr(uint8_t* msr) {
    if (!com.device) return false;
    uint8_t delta = 0;
    refresh_lines(&delta);
    if (delta == 0) return false;
    *msr = uint8_t(com.lines | delta);
    return true;
}

uint8_t plat_com_msr_now() {
    if (!com.device) return 0;
    // Reading the register clears its deltas: a change seen here is not reported again.
    com.lines = com.device->msr_lines() & 0xF0;
    com.lines_tick = host_ticks_serviced();
    com.lines_valid = true;
    return com.lines;
}

void plat_com_interest(bool want_read, bool want_write) {
    com.want_read = want_read;
    com.want_write = want_write;
}
