// Internal seams of the host platform, between its files.
#pragma once
#include <cstdint>

// host_screen.cpp: the ncursesw renderer of the cell array, and the keyboard.
void host_screen_start();            // curses on, raw keys; before that console writes go to stdout
void host_screen_end();              // curses off; leaves the last screen visible in the terminal
bool host_screen_active();
void host_screen_flush(bool now);    // draw changed cells: now, or only when ~20 ms have passed
int  host_keyboard_fd();             // descriptor the idle wait polls for keys (-1 before start)
void host_keyboard_input();          // the descriptor is readable: decode what is there into key words

// host_clock.cpp: ticks from the monotonic clock.
uint64_t host_now_us();
uint64_t host_tick_count();          // ticks since start
uint64_t host_next_tick_us();        // monotonic time of the next tick

// host_com.cpp: the COM port's device.
void host_com_shutdown();            // close the device (DTR dropped) at exit
// The command line's DEVICE (behind COM1 for this run, over PALVERO_COM1; false
// when too long) and -b RATE in bit/s (plat_run_port, plat_run_bps).
bool host_run_device_set(const char* device);
void host_run_bps_set(uint32_t bps);
// What stands behind the port: the run's device for COM1, else PALVERO_COMn (nullptr: unset).
const char* host_com_setting(int port);

// host_screen.cpp: hand the user's terminal to a child program and take it back.
void host_screen_suspend();          // curses off, terminal in its normal modes, screen cleared
void host_screen_resume();           // raw keys again, whole screen redrawn

// host_terminal_restore.cpp: once curses has the terminal, a signal that kills
// the program (SIGQUIT, SIGUSR1, SIGSEGV, SIGABRT, ...) first gives it back:
// modes, normal screen, cursor.
void host_terminal_restore_arm();

// host_display.cpp: where the screen is shown, the user's terminal or a window
// of our own (host_window.h). Chosen once, before the screen starts.
enum class HostDisplay { terminal, window };
void host_display_set(HostDisplay display);
HostDisplay host_display();
// --window or --terminal (the last one given) over PALVERO_DISPLAY ("window",
// "terminal"); with neither, the terminal when the program runs in one
// (standard input and output both terminals), else the window when there is
// a display to open it on, else the terminal (which then says it is missing).
HostDisplay host_display_choose(int argc, const char* const* argv, const char* env, bool in_terminal,
                                bool have_display);
// How long the idle wait may sleep for the screen's sake: the window's events,
// its next frame or blink (UINT64_MAX: no limit).
uint64_t host_screen_wait_ns();

// host_dos.cpp: the run's own settings, from the command line (plat_run_setting).
// False when there is no room left for it or it is too long.
bool host_run_setting_add(const char* name, const char* value);

// host_log.cpp: the raw log (plat_line_log). Times are host_coarse_elapsed_ns's.
void     host_log_bytes(const uint8_t* bytes, int n);  // what the device handed over
void     host_log_service(uint64_t now_ns);   // writes the buffer out once it is due
uint64_t host_log_wait_ns(uint64_t now_ns);   // until it is due (UINT64_MAX: nothing held)
void     host_log_close();                    // all of it out, the file closed (at exit)
void     host_log_emergency();                // from a fatal signal's handler: write() only
