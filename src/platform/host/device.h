// A serial device behind a COM port on the host. One backend a file:
// device_tty.cpp (a serial device path through termios), device_exec.cpp
// (exec:COMMAND on a new pty), modem.cpp (the built-in Hayes modem).
// The idle wait polls the descriptors a device names and gives it a chance to
// run its own timers (service) at the deadline it asks for.
#pragma once
#include <cstdint>

class ComDevice {
public:
    virtual ~ComDevice() = default;
    virtual int  read(uint8_t* buf, int max) = 0;         // never blocks; 0 = nothing
    virtual int  write(const uint8_t* buf, int n) = 0;    // never blocks; bytes taken
    // False when the device refuses the rate (the line stays as it was).
    virtual bool set_line(unsigned bps, int data_bits, char parity, int stop_bits) = 0;
    virtual void set_dtr(bool on) = 0;
    virtual void set_pacing(bool) {}                      // see plat_com_set_pacing
    virtual void set_break(bool on) = 0;
    virtual void set_flow(int) {}                         // 0 none, 1 RTS/CTS, 2 XON/XOFF
    virtual bool carrier() = 0;                           // DCD now
    virtual uint8_t msr_lines() { return carrier() ? 0x80 : 0x00; } // bits 4-7 as the MSR has them
    virtual int  pending() { return 0; }                 // bytes known to be readable
    virtual int  unsent() { return 0; }                  // bytes taken, not yet on the line
    // Descriptors for the idle wait: readable means read() may return bytes,
    // writable means write() may take some. -1 = none.
    virtual int  read_fd() = 0;
    virtual int  write_fd() = 0;
    // Milliseconds until the device wants service() called without any
    // descriptor event (a guard time, a dial timeout); -1 = never.
    virtual int  next_deadline_ms() { return -1; }
    // True when the modem lines change with no descriptor event (a real serial
    // port's DCD): the idle wait then wakes every tick to look at them.
    virtual bool lines_polled() { return false; }
    // True when the far program itself reads what write() puts in (an exec:
    // command's pty): see plat_com_direct.
    virtual bool direct() { return false; }
    // The built-in modem: an ssh:// call dials or is on line (plat_com_kind).
    virtual bool ssh_call() { return false; }
    // The types to announce changed (plat_com_set_terminal_type); the modem
    // answers telnet's TTYPE and asks for an ssh pty with them.
    virtual void terminal_type_changed() {}
    virtual void service() {}
};

// The terminal types last told (plat_com_set_terminal_type): the line's and an
// ssh:// call's. Before the program tells any, "ansi.sys" and "vt102".
const char* host_terminal_type();
const char* host_ssh_terminal_type();
// The kind of line a PALVERO_COMn value names (kComModem, kComDevice, kComExec).
int com_setting_kind(const char* setting);

// Backend factory: setting is the PALVERO_COMn value ("", "modem", a path, "exec:CMD").
ComDevice* com_device_create(const char* setting);
ComDevice* modem_device_create();                        // the built-in modem
