// Start-up, the main loop, shutdown and fatal errors.
//
// The program directory comes from the program's own path (DOS 3), PALVERO=,
// or the current directory; the data files are named by writing "CFG", "PHN"
// or "CAP" over the last three characters of program_path. Each pass of the
// main loop takes at most one received byte (to the terminal, watched for the
// ZMODEM start) and at most one key (to the line, or a command from the key
// table); a pass in which neither came waits once in plat_idle().
#pragma once
#include <cstdint>

constexpr int kProgramPathMax = 80;    // longer paths are refused at start-up

extern char     program_path[kProgramPathMax + 1];
extern int      path_extension;        // position of the three extension letters
extern char     comspec[128];          // a COMSPEC= value longer than 127 characters counts as none
extern bool     first_run;
extern bool     port_open;
extern bool     quit_requested;
extern char     line_settings_text[5]; // 0x07, data digit, parity letter, stop digit
extern uint16_t last_key;

// ZMODEM auto-start: progress of the match of '*' 0x18 'B' '0' '0' over received bytes.
extern const uint8_t zmodem_start_pattern[5];
extern bool    zmodem_match;
extern uint8_t zmodem_match_pos;

// Commands that live elsewhere and are called through these until they land:
// null means the step is skipped. The transfer runner takes run_transfer's
// request: 'r' the download menu (Page Down), 's' the upload menu (Page Up),
// 4 a ZMODEM receive without a menu (the auto-start).
using TransferRunner = void (*)(uint8_t request);
extern TransferRunner transfer_runner;
extern void (*first_run_menu)();
extern void (*dialing_runner)();        // Alt-D: the dialing directory screen
extern void (*dial_tags_clear)();       // start-up: no entry tagged, tag count 0

void set_path_extension(const char* ext);   // "CFG", "PHN", "CAP"
void locate_program_directory();
void build_line_settings_text();
[[noreturn]] void fatal_error(const char* message, int code);
bool confirm_exit();
void main_loop();
bool main_loop_pass();                  // one pass (tests drive it); false when nothing came
void zmodem_watch(uint8_t byte);        // the auto-start matcher, one received byte
int  palvero_main();                    // start-up, loop, shutdown; returns the exit status
void startup();                         // everything before the main loop
void shutdown_program();
