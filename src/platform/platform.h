// The platform: what the program uses in place of DOS, the BIOS and the PC hardware.
//
// The logic above this seam never knows where it runs. Two platforms implement it:
// the host (Linux; src/platform/host) and the simulator (tests/sim; virtual time).
// The DOS view of the file system (src/platform/dosfs.cpp) is shared by both.
//
// Interrupts become service points. The program's two "interrupt handlers" (the
// timer tick and the UART) are registered here and run from plat_service(): every
// tick that has passed runs the tick handler once (late service catches up and
// never loses a tick), then the serial handler moves bytes between the device and
// the rings. Every busy wait of the program is
//     while (condition) plat_idle();
// and plat_idle() sleeps until something a handler could change might have
// changed (the next tick that is due, device bytes, device room, a key, a
// signal), then services. Ticks it slept through run at that service.
#pragma once
#include <cstdint>

// ---- time and service points ---------------------------------------------
// PC timer tick: 1193182 / 65536 Hz, about 54.9 ms.
using PlatHandler = void (*)();
void plat_set_tick_handler(PlatHandler handler);   // nullptr removes it
void plat_set_serial_handler(PlatHandler handler); // nullptr removes it
// Asked by the idle wait before it sleeps: ticks from now until the tick handler
// next needs to run for a waiter to see it (0 = none due). Without one the
// idle wait wakes on every tick.
using PlatTickDue = uint32_t (*)();
void plat_set_tick_due(PlatTickDue due);           // nullptr removes it
void plat_service();            // run due ticks and the serial handler; cheap when nothing is due
void plat_idle();               // wait for the next event, then plat_service()
// A pause shorter than a tick (a character time on the line); no service runs.
// The host sleeps; the simulator notes it and leaves virtual time unmoved.
void plat_pause_us(uint32_t microseconds);
// SIGTERM / SIGHUP on the host: at the next service point the platform calls
// this handler (the program's ordered shutdown, which ends in plat_exit).
void plat_set_quit_handler(PlatHandler handler);
// End the program: the terminal is given back with the last screen left
// visible in it, the device closed. Never returns (the simulator throws SimExit).
[[noreturn]] void plat_exit(int status);

// ---- serial device behind the open COM port --------------------------------
// Chosen by the platform per port (host: PALVERO_COM1..4), not by the program.
// parity: 'N','O','E','M','S'.
void plat_com_open(int port);                // 0-3; a port that cannot open acts as a dead line
void plat_com_close();                       // drops DTR
// False when the device refused the rate; it then keeps the line it had.
bool plat_com_set_line(unsigned bps, int data_bits, char parity, int stop_bits);
int  plat_com_read(uint8_t* buf, int max);   // never blocks; bytes read (0 = none)
int  plat_com_write(const uint8_t* buf, int n); // never blocks; bytes taken (0..n)
int  plat_com_pending();                     // bytes waiting in the device (0 = none known)
// True when the far program reads what is written the moment it is written,
// with nothing between to space an answer from what follows it (host: the pty
// of an exec: command). A UART, a socket, or a pty whose far side another
// program carries, spaces them by itself.
bool plat_com_direct();
// Line-rate pacing (the built-in modem; other devices pace themselves or have
// no rate): while on, received bytes come at the rate the port is set to, ten
// bits a byte, as a modem's line would deliver them. The rest waits in the
// network, not in the program. Off when a port opens.
void plat_com_set_pacing(bool on);
void plat_com_set_dtr(bool on);
// What kind of line stands behind COM port `port` (0-3), known before it
// opens: the built-in modem, a serial device, or an exec: command's pty. For
// the open port's modem, kComSshCall while an ssh:// call dials or is on line.
// A port whose device cannot open is the kind its setting names.
constexpr int kComModem = 0, kComSshCall = 1, kComDevice = 2, kComExec = 3;
int  plat_com_kind(int port);
// The terminal type the line announces (telnet's TTYPE, TERM of an exec:
// command started from now on) and the one an ssh:// call dialled from now on
// asks for its pty: names of the emulations in force there. Copied.
void plat_com_set_terminal_type(const char* line, const char* ssh_call);
void plat_com_set_break(bool on);
// Flow control of the device: 0 none, 1 RTS/CTS, 2 XON/XOFF (done by the
// device, not by the program); lines that have none ignore it.
void plat_com_set_flow(int flow);
// Bytes the device took but has not yet put on the line (a tty's output queue).
int  plat_com_unsent();
// Modem status register: true when a modem-status change has happened since the
// last call ("an interrupt"); *msr then holds the register (bit 7 DCD, bit 3 DCD
// changed since the previous read, bits 0-2 other deltas, bits 4-6 CTS DSR RI).
bool plat_com_msr(uint8_t* msr);
uint8_t plat_com_msr_now();                  // the register as it stands, deltas cleared
// What the serial handler wants from the idle wait: bytes (the ring has room),
// room (the transmit ring holds bytes).
void plat_com_interest(bool want_read, bool want_write);
// Bytes came into the receive ring at this service point. Whoever waits may
// have looked at the ring just before it (a status read in the loop's test
// services too), so the next idle wait comes straight back for them, once; the
// device does not wake it, since those bytes have left the device already.
void plat_com_arrived();

// ---- video: the 80 x 25 cell array (video memory) and the BIOS services -----
struct PlatCell { uint8_t ch; uint8_t attr; };
constexpr int kScreenRows = 25, kScreenCols = 80;
extern PlatCell plat_video[kScreenRows * kScreenCols]; // written directly, as 0xB800
int      plat_video_mode();                  // 3 colour, 7 monochrome (host: NO_COLOR or no colours)
void     plat_set_video_mode(int mode);
uint16_t plat_cursor_shape();                // start line high byte, end line low byte
void     plat_set_cursor_shape(uint16_t shape); // bit 13 set: no cursor
void     plat_set_cursor_pos(int row, int col);
void     plat_cursor_pos(int* row, int* col);
// BIOS scroll up: rectangle top..bottom, left..right; lines 0 clears it.
void     plat_scroll_up(int lines, int top, int left, int bottom, int right, uint8_t blank_attr);
void     plat_write_char_n(uint8_t ch, uint8_t attr, int count); // at the cursor, cursor unmoved
void     plat_beep();                        // teletype BEL
void     plat_console_write(const char* text, int length); // DOS write to the console handle
void     plat_screen_changed();              // cells were written directly: redraw when due

// ---- keyboard: PC BIOS key words (scan code high byte, character low byte) ---
uint16_t plat_key_poll();                    // 0 when none waiting, else removes and returns it

// ---- speaker: timer channel 2 and the gate of port 0x61 ---------------------
void plat_speaker(uint16_t divisor, bool on); // divisor of 1193182 Hz (input clock taken as 0x120000 by tunes)

// ---- DOS: version, environment, program directory --------------------------
int         plat_dos_version();              // major number
const char* plat_environment(int index);     // "NAME=value" entries in order, nullptr past the end
const char* plat_program_file();             // the executable's path as DOS would pass it
// Settings given for this run only (host: the command line), "name=value" in
// order, nullptr past the end; they stand over the settings file's own.
const char* plat_run_setting(int index);
// The line this run was started on (host: the command line's DEVICE and
// -b RATE), over the configuration for this run only: the port to open
// (-1: the configuration's), the rate in bit/s (0: the configuration's).
int      plat_run_port();
uint32_t plat_run_bps();
// The raw log: every byte read from the COM port's device, as it came, appended
// to the file `path` names (a host path); with timestamps each line begins with
// the time its first byte came. Written through a buffer: out within about a
// second, and all of it when the program ends. False when the file cannot be
// opened (there is then no log). An empty path closes it.
bool plat_line_log(const char* path, bool timestamps);

// DOS file services over the DOS view of the file system (dosfs.cpp).
// Handles are small positive numbers; -1 is a failed call.
// A last component is created under the name given, long or not (see dosfs.h).
int  plat_file_create(const char* path, int attribute);
int  plat_file_open(const char* path, int mode);       // 0 read, 1 write, 2 read/write
int  plat_file_close(int handle);
int  plat_file_read(int handle, int count, void* buffer);
int  plat_file_write(int handle, int count, const void* buffer); // count 0 truncates here
int32_t plat_file_seek(int handle, int32_t offset, int origin); // 0 start, 1 current, 2 end
int  plat_file_set_time(int handle, uint16_t dos_date, uint16_t dos_time);
// Where a received file named `path` is stored (see dosfs.h): 0 free, 1 an
// entry has it, -1 refused. stored: 256 bytes, dos_name: 13 bytes.
int  plat_received_name(const char* path, bool fresh, char* stored, char* dos_name);
// The host's own (long) name of the existing file `path` names; 0, or -1.
int  plat_host_name(const char* path, char* name, int size);
char plat_current_drive();                              // 'C'
void plat_select_drive(char letter);
// "\" + directory in DOS form, 64 characters + 0; -1 (and "") when even
// the aliases do not fit: a cut text could name another directory.
int  plat_current_directory(char* buffer);
int  plat_change_directory(const char* path);           // 0, or DOS error (3 path not found)
// 64 bits: a DOS count tops out at 4 GiB, the host's disks do not.
uint64_t plat_disk_free_bytes(int drive);               // 0 = default, 1 = A, 3 = C
// One search at a time, as with one disk transfer area. Names come back in
// upper case 8.3 form (stable aliases for long names), dot-files never.
struct PlatFindData { uint8_t attribute; uint16_t time, date; uint32_t size; char name[13]; };
int  plat_find_first(const char* pattern, int attributes, PlatFindData* found); // 0, or 18 / 3
bool plat_find_next(PlatFindData* found);
// Load and execute: program path and command tail (" /C cmd", or "" for an
// interactive shell). -1 when started, 0 when refused.
int  plat_run_program(const char* program, const char* tail);
