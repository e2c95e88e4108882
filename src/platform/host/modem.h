// The built-in Hayes modem: a ComDevice that answers AT commands and "dials"
// telnet and TCP hosts (modem_device_create() in device.h makes one).
//
// Command mode: a line starts with AT (any case), spaces are ignored, S5
// deletes, S3 ends it; A/ repeats the last line at once. Commands: E V Q X Z
// &F &C &D Sn=v Sn? H O I D. Results go out as S3 S4 text S3 S4 (V1) or as
// the number and S3 (V0), nothing with Q1; X0-X4 choose which call-progress
// results are told apart, as Hayes defined them:
//   X0 CONNECT only, the rest NO CARRIER      X1 + CONNECT with the line rate
//   X2 X1 + NO DIALTONE (name not found)      X3 X1 + BUSY (refused), NO ANSWER
//   X4 all of them
// Dial: ATD[T|P] then host, host:port, [v6addr]:port, telnet://host[:port]
// (the default; port 23) or raw://host[:port] (plain TCP). Name lookup runs
// on a helper thread and connect is non-blocking, so the program keeps
// running; any byte from the terminal aborts the call (NO CARRIER), and S7
// seconds without a connection end it.
// On line: bytes pass through (telnet framing undone and redone); "+++" with
// S12 fiftieths of a second of silence before and after returns to command
// mode with the call kept (ATO resumes, ATH hangs up); the far end closing or
// DTR dropping (&D2) hangs up with NO CARRIER. Carrier (DCD) follows the call.
//
// Limits: the command line holds kModemLineMax characters (longer: ERROR);
// results wait in a kModemToDte buffer (commands stop being taken while it is
// nearly full); bytes for the socket wait in a kModemToNet ring, and write()
// takes only what fits, which is the program's flow control.
// Nothing blocks: read(), write() and service() return at once; the idle
// wait learns from read_fd() (an epoll set of everything the modem waits
// for), write_fd() and next_deadline_ms() when to call back.
#pragma once
#include <cstdint>

constexpr int kModemLineMax = 128;
constexpr int kModemToDte = 4096;
constexpr int kModemToNet = 65536;

// The clock the modem's timers (guard time, S7) read, in milliseconds.
// nullptr restores the monotonic clock. Tests set their own to step time.
using ModemClock = uint64_t (*)();
void modem_set_clock(ModemClock clock);
