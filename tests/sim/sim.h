// The simulated platform: the platform of platform.h over virtual time.
//
// The idle wait jumps the clock to the next event, one tick at a time, so a
// 59-second timeout costs microseconds and every run is the same. Around it:
// a scripted line (bytes in at given ticks, every byte out recorded, carrier
// and modem status changes, a peer hook that sees what the program sends and
// answers), a key queue, the cell array to read screens from, and files in a
// temporary directory that is the current directory.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "platform/platform.h"

// Thrown out of plat_idle() when the program waits with nothing scripted left
// and the virtual clock has passed sim_limit ticks: a test that forgot a key
// fails instead of hanging.
struct SimStop { uint32_t tick; };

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
int         sim_device_take_limit(int bytes_per_service);         // how much a write takes (-1 all)
// Peer hook: called at each service with the bytes sent since the last call;
// whatever it returns arrives on the line at once.
void        sim_peer(std::function<std::string(const std::string& sent)> peer);
bool        sim_dtr();                                            // DTR as the device sees it
std::vector<std::pair<uint32_t, bool>> sim_dtr_log();            // (tick, level) changes
std::vector<std::pair<uint32_t, bool>> sim_break_log();
struct SimLine { unsigned bps; int data_bits; char parity; int stop_bits; };
SimLine     sim_line_settings();
int         sim_com_port();                                       // port opened, -1 none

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
void        sim_set_video_mode(int mode);              // what the "BIOS" reports at start-up
int         sim_beeps();
std::string sim_console();                             // everything written to the console

// Speaker: (tick, divisor, on) at every change.
struct SimTone { uint32_t tick; uint16_t divisor; bool on; };
std::vector<SimTone> sim_tones();

// DOS.
void        sim_set_dos_version(int major);
void        sim_set_environment(const std::vector<std::string>& entries);
void        sim_set_program_file(const std::string& dos_path);
std::string sim_dir();                                 // the host path of the temp directory
// Programs the "DOS" runs: the hook sees program and tail, returns -1 (started) or 0.
void        sim_program_runner(std::function<int(const std::string& program, const std::string& tail)> runner);
