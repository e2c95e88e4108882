// The simulated platform: the platform of platform.h over virtual time.
//
// The idle wait jumps the clock to the next event, one tick at a time, so a
// 59-second timeout costs microseconds and every run is the same. Around it:
// a scripted line (bytes in at given ticks, every byte out recorded, carrier
// and modem status changes, hooks that see what the program sends and answer
// it, a line rate and a line filter for noise), a key queue, the cell array to
// read screens from, and files in a temporary directory that is the current
// directory. Faults of the DOS file services (a full disk, failed reads,
// closes and creates) are injected at the shared DOS view's seam (sim_dosfs.h).
//
// Time. Ticks move only in plat_idle() (one tick, then a service) and in
// sim_run_ticks(). plat_service() runs, in this order: the tick handler once
// for every tick not yet run (each tick also gives the line its time), the
// delivery of scripted line bytes whose tick has come, the hooks, the bytes
// the line carries to the device, the serial handler, and the quit handler
// when sim_quit() asked for it.
//
// Hooks. Test code called at every service with the bytes that reached the
// remote end since its own last call; what it returns goes onto the line
// towards the program. Several run at once, in this order: the peer
// (sim_peer, one slot: the remote system a test plays) and then the
// observers (sim_hook_add; e.g. reading the screen at a given tick), in the
// order added. A hook may add or remove hooks, itself included, while it
// runs; a hook added then is called from that same pass on.
//
// Line rate. Unlimited after sim_reset: whatever the program writes is taken
// (up to sim_device_take_limit) and reaches the hooks at once, and what the
// hooks or the script send arrives at once (a hook's answer at the service
// that called it). sim_line_rate(bps,
// bits) makes the line carry characters of `bits` bits (10 for 8N1) at
// `bps` bits per second, each direction on its own: the device takes no more
// from plat_com_write than the line has carried since, and incoming bytes
// wait on the line and reach the device no faster (a scripted piece starts
// at its tick and goes on after it). Each tick, 65536 / 1193182 s, gives each
// direction bps * 65536 / 1193182 bits: 19200 bit/s 8N1 is 1920 bytes a
// second, about 105.5 bytes a tick, 300 bit/s about 1.65. The fraction is
// carried exactly from tick to tick; an idle line stores up at most one tick
// and one character. sim_line_rate_follow() takes the rate and framing the
// program sets (plat_com_set_line: start bit, data bits, parity bit, stop
// bits), whenever it sets them. Setting a rate starts both directions with
// no stored time.
//
// Line filter. Every byte that enters the line in one direction has an
// offset, counted from sim_reset: SimIn, the remote's bytes (script and
// hooks) towards the program; SimOut, the program's bytes towards the hooks.
// sim_line_edit drops, duplicates or corrupts (XOR with a mask) the byte at
// an offset; sim_line_filter replaces the edits of a direction with a
// function that gives, for each byte, what goes on instead (empty: dropped).
// sim_line_sent() records what the program wrote, before the filter; the
// hooks see what came through it. Filtering happens as bytes enter the line,
// so a duplicate costs line time as any byte does.
//
// The line behaves like a UART without flow control: bytes that arrived at a
// service and were not read by the serial handler at that same service are
// lost (an overrun; counted by sim_line_lost()), unless sim_line_hold(true)
// makes the device keep them as a host device would. A peer that answers in
// one piece with more than the receive ring holds should therefore either
// send in pieces or turn holding on. Incoming bytes wait while no COM port is
// open (they are delivered once one is), so a test may script them before it
// starts the program.
//
// Modem status. The carrier is present from sim_reset on (a direct cable or a
// modem already online); the MSR starts as 0xB0 (DCD, DSR, CTS). Every
// scripted change is one modem-status "interrupt" that plat_com_msr() reports
// once, even when the level does not change: sim_carrier_at() sets or clears
// DCD and reports it with the DCD-changed bit 3; sim_msr_at() reports a raw
// value (its bits 4-7 become the line levels).
//
// Keys: sim_keys() maps characters to US-layout key words: letters, digits and
// punctuation with their scan codes (a = 0x1E61, A = 0x1E41), '\r' Enter
// 0x1C0D, '\n' Ctrl-Enter 0x1C0A, '\b' 0x0E08, '\t' 0x0F09, ESC 0x011B,
// control characters 1-26 as Ctrl-letters; bytes 128-255 with scan code 0.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "platform/platform.h"

// Thrown out of plat_idle() when the program waits with nothing scripted left
// and the virtual clock has passed sim_limit ticks: a test that forgot a key
// fails instead of hanging. "Nothing scripted" means no line bytes, keys or
// modem-status changes with a tick still to come, and no bytes still on the
// line towards an open port.
struct SimStop { uint32_t tick; };
// Thrown by plat_exit(): the program ended with this status.
struct SimExit { int status; };

void     sim_reset();                       // fresh state, new empty temp directory as cwd
uint32_t sim_now();                          // ticks since sim_reset
void     sim_set_limit(uint32_t ticks);      // idle past this throws SimStop (default 1,000,000)
void     sim_run_ticks(uint32_t ticks);      // advance virtual time, servicing each tick

// Line: what the remote sends, and what the program sent.
void        sim_line_at(uint32_t tick, const std::string& bytes); // bytes arrive at that tick
void        sim_line_now(const std::string& bytes);               // arrive at the next service
std::string sim_line_sent();                                      // everything sent so far
void        sim_line_clear_sent();
void        sim_carrier_at(uint32_t tick, bool present);          // DCD change with delta bit
void        sim_msr_at(uint32_t tick, uint8_t msr);               // any modem-status "interrupt"
int         sim_device_take_limit(int bytes_per_service);         // how much a write takes (-1 all); returns the old limit
// Hooks (see above): sim_peer takes the peer slot (nullptr empties it);
// sim_hook_add adds an observer and returns its id (> 0) for sim_hook_remove.
using SimHook = std::function<std::string(const std::string& sent)>;
void        sim_peer(SimHook peer);
int         sim_hook_add(SimHook hook);
void        sim_hook_remove(int id);
// Line rate (see above): 0 bit/s is no limit, the state after sim_reset.
void        sim_line_rate(unsigned bits_per_second, unsigned bits_per_char = 10);
void        sim_line_rate_follow();
// Line filter (see above).
enum SimDir { SimIn = 0, SimOut = 1 };
enum class SimEdit { drop, duplicate, corrupt };
using SimFilter = std::function<std::string(uint64_t offset, uint8_t byte)>;
void        sim_line_edit(SimDir dir, uint64_t offset, SimEdit edit, uint8_t xor_mask = 0x20);
void        sim_line_filter(SimDir dir, SimFilter filter);            // nullptr: the edits again
uint64_t    sim_line_offset(SimDir dir);                              // offset of the next byte
void        sim_line_hold(bool hold);                             // keep unread bytes (default: lose them)
uint32_t    sim_line_lost();                                      // bytes lost to overrun so far
bool        sim_dtr();                                            // DTR as the device sees it
bool        sim_com_pacing();                                     // what plat_com_set_pacing last said
std::vector<std::pair<uint32_t, bool>> sim_dtr_log();            // (tick, level) changes
std::vector<std::pair<uint32_t, bool>> sim_break_log();
struct SimLine { unsigned bps; int data_bits; char parity; int stop_bits; };
SimLine     sim_line_settings();                                  // {0,0,0,0} until set
int         sim_flow();                                           // flow control the device was given
void        sim_refuse_rates_above(unsigned bps);                 // a device that takes no faster rate (0: any)
int         sim_com_port();                                       // port opened, -1 none
void        sim_com_interest(bool* want_read, bool* want_write);  // as last told by the driver

// Keys: PC key words, taken by the program in order once their tick has come.
void sim_key(uint16_t key_word);                       // available now
void sim_key_at(uint32_t tick, uint16_t key_word);
void sim_keys(const std::string& text);                // plain characters with their scan codes
uint16_t sim_key_word(char c);                         // the key word of a plain character
bool sim_keys_pending();

// Screen.
std::string sim_row(int row);                          // 80 characters as bytes (cp437 codes)
uint8_t     sim_attr(int row, int col);
uint8_t     sim_char(int row, int col);
void        sim_cursor(int* row, int* col);
uint16_t    sim_cursor_shape();
void        sim_set_video_mode(int mode);              // what the "BIOS" reports at start-up (after sim_reset: 3)
int         sim_beeps();
std::string sim_console();                             // everything written to the console

// Speaker: (tick, divisor, on) at every call of plat_speaker.
struct SimTone { uint32_t tick; uint16_t divisor; bool on; };
std::vector<SimTone> sim_tones();

// Pauses shorter than a tick (plat_pause_us): when, after how many bytes sent
// (sim_line_sent's length then), how long. They take no virtual time.
struct SimPause { uint32_t tick; size_t sent; uint32_t microseconds; };
std::vector<SimPause> sim_pauses();
// What plat_com_direct answers (after sim_reset: false, a line like a UART's).
void sim_set_com_direct(bool direct);
// What plat_com_kind answers for every port (after sim_reset: kComModem, the
// built-in modem), and the terminal types the program last told the line.
void sim_set_com_kind(int kind);
std::string sim_terminal_type();
std::string sim_ssh_terminal_type();

// DOS.
void        sim_set_dos_version(int major);
void        sim_set_environment(const std::vector<std::string>& entries);
// The run's own settings ("name=value"), as the host's command line gives them.
void        sim_set_run_settings(const std::vector<std::string>& lines);
// The run's own line (plat_run_port, plat_run_bps): -1 and 0 are "not given".
void        sim_set_run_line(int port, uint32_t bps);
// plat_line_log: whether an open succeeds, and what was asked last.
void        sim_set_line_log_opens(bool opens);
const std::string& sim_line_log_path();
bool        sim_line_log_timestamps();
void        sim_set_program_file(const std::string& dos_path); // default "C:\PALVERO\PALVERO.EXE"
std::string sim_dir();                                 // the host path of the temp directory
// Programs the "DOS" runs: the hook sees program and tail, returns -1 (started) or 0.
void        sim_program_runner(std::function<int(const std::string& program, const std::string& tail)> runner);

// A SIGTERM as the host would see it: the quit handler runs at the next service.
void        sim_quit();
