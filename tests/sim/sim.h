// The simulated platform: the platform of platform.h over virtual time.
//
// The idle wait jumps the clock to the next event, one tick at a time, so a
// 59-second timeout costs microseconds and every run is the same. Around it:
// a scripted line (bytes in at given ticks, every byte out recorded, carrier
// and modem status changes, a peer hook that sees what the program sends and
// answers), a key queue, the cell array to read screens from, and files in a
// temporary directory that is the current directory.
//
// Time. Ticks move only in plat_idle() (one tick, then a service) and in
// sim_run_ticks(). plat_service() runs, in this order: the tick handler once
// for every tick not yet run, the quit handler when sim_quit() asked for it,
// the delivery of scripted line bytes whose tick has come, the peer hook, and
// the serial handler.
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
// modem-status changes with a tick still to come.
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
// Peer hook: called at each service with the bytes sent since the last call;
// whatever it returns arrives on the line at once.
void        sim_peer(std::function<std::string(const std::string& sent)> peer);
void        sim_line_hold(bool hold);                             // keep unread bytes (default: lose them)
uint32_t    sim_line_lost();                                      // bytes lost to overrun so far
bool        sim_dtr();                                            // DTR as the device sees it
std::vector<std::pair<uint32_t, bool>> sim_dtr_log();            // (tick, level) changes
std::vector<std::pair<uint32_t, bool>> sim_break_log();
struct SimLine { unsigned bps; int data_bits; char parity; int stop_bits; };
SimLine     sim_line_settings();                                  // {0,0,0,0} until set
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

// DOS.
void        sim_set_dos_version(int major);
void        sim_set_environment(const std::vector<std::string>& entries);
void        sim_set_program_file(const std::string& dos_path); // default "C:\PALVERO\PALVERO.EXE"
std::string sim_dir();                                 // the host path of the temp directory
// Programs the "DOS" runs: the hook sees program and tail, returns -1 (started) or 0.
void        sim_program_runner(std::function<int(const std::string& program, const std::string& tail)> runner);

// A SIGTERM as the host would see it: the quit handler runs at the next service.
void        sim_quit();
