// The built-in Hayes modem on the host: a ComDevice (modem_device_create()
// in device.h makes one) that puts the Hayes command interpreter of
// platform/hayes.h in front of TCP and telnet calls. What the commands and
// results are is said there; this side carries the calls.
//
// Dial: the interpreter hands over the address; telnet://host (the default)
// or raw://host. Name lookup runs on a helper thread and connect is
// non-blocking, so the program keeps running. A refused connection is BUSY,
// a name that does not resolve NO DIALTONE; every address a name has is
// tried in turn. On line: bytes pass through (telnet framing undone and
// redone, RFC 854); the far end closing hangs up. A break goes as telnet's
// BRK; a raw stream has nothing to carry it.
//
// Limits: bytes for the socket wait in a kModemToNet ring, and write() takes
// only what fits, which is the program's flow control.
// Nothing blocks: read(), write() and service() return at once; the idle
// wait learns from read_fd() (an epoll set of everything the modem waits
// for), write_fd() and next_deadline_ms() when to call back.
#pragma once
#include <cstdint>

#include "platform/hayes.h"

constexpr int kModemLineMax = kHayesLineMax;
constexpr int kModemToDte = kHayesToDte;
constexpr int kModemToNet = 65536;

// The clock the modem's timers (guard time, S7) read, in milliseconds.
// nullptr restores the monotonic clock. Tests set their own to step time.
using ModemClock = uint64_t (*)();
void modem_set_clock(ModemClock clock);
