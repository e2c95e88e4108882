// Seams between the host's line-side files (clock, service points, COM
// devices, speaker) and the hooks their tests use.
#pragma once
#include <cstddef>
#include <cstdint>

class ComDevice;

// host_clock.cpp. The PC tick is 1193182 / 65536 Hz. Tick n falls at
// n * 65536 / 1193182 s after the clock started; both conversions are exact
// integer arithmetic on nanoseconds, so the tick grid never drifts.
constexpr uint64_t kPitHz = 1193182;
constexpr uint64_t kPitTickDivisor = 65536;
uint64_t host_ticks_in(uint64_t elapsed_ns);   // whole ticks that have passed after elapsed_ns
uint64_t host_tick_time_ns(uint64_t tick);     // first nanosecond at which the tick has passed
uint64_t host_elapsed_ns();                    // monotonic nanoseconds since the clock started
// The kernel's coarse monotonic clock: a few nanoseconds to read, never ahead
// of the fine one and behind it by at most host_coarse_lag_ns() while we run.
uint64_t host_coarse_elapsed_ns();
uint64_t host_coarse_lag_ns();

// host_service.cpp.
void     host_line_start();                    // signal dispositions; once, from main
uint64_t host_ticks_serviced();                // ticks run through the service point so far
bool     host_quit_pending();                  // SIGTERM or SIGHUP came and awaits its service point

// host_com.cpp: the open COM port's device and what the serial handler asked for.
ComDevice* host_com_device();                  // nullptr while no port is open
bool       host_com_wants_read();
bool       host_com_wants_write();
ComDevice* dead_line_device_create();          // no carrier, nothing arrives, writes vanish

// device_tty.cpp, device_exec.cpp: nullptr when the device cannot be opened.
ComDevice* tty_device_open(const char* path);
struct termios;
// Raw mode, no flow control, and the line settings (parity 'N','O','E','M','S').
// A rate without a Bnnn constant is left to tty_set_speed.
void tty_line_termios(termios* t, unsigned bps, int data_bits, char parity, int stop_bits);
// Flow control on top: 0 none, 1 RTS/CTS (CRTSCTS), 2 XON/XOFF (IXON, IXOFF).
void tty_flow_termios(termios* t, int flow);
// device_tty_speed.cpp: a rate without a Bnnn constant through termios2
// (BOTHER). False when the device refused it or set a rate more than 2 % away
// (the old rate is then put back). tty_speed reads the output rate back, 0
// when it cannot; tty_speed_is: the device runs at bps, within those 2 %.
bool     tty_set_speed(int fd, unsigned bps);
unsigned tty_speed(int fd);
bool     tty_speed_is(int fd, unsigned bps);
ComDevice* exec_device_open(const char* command);
// The reason the last tty_device_open failed, when errno alone does not say
// it ("Port held by PID 1234 (minicom)"); "" otherwise.
const char* tty_open_refusal();

// port_lock.cpp: opens a serial device for this program alone: flock(2),
// a UUCP lock file in $PALVERO_LOCK_DIR or /var/lock (when writable; its path
// in lock_path, "" without one) and TIOCEXCL. -1 with errno (EBUSY: held, and
// `why` says by whom; ENOTTY: no terminal device). port_lock_close undoes it.
int  port_lock_open(const char* path, char* lock_path, size_t lock_size, char* why, size_t why_size);
void port_lock_close(int fd, const char* lock_path);

// host_speaker.cpp.
void host_speaker_select(const char* setting); // a PALVERO_SPEAKER value; nullptr = unset
void host_speaker_tick();                      // one tick passed: sound it (called per serviced tick)
void host_speaker_shutdown();                  // complete the WAV file, close the sound device
