// Start-up, the main loop and shutdown: the top of the program.
//
// The program directory comes from the program's own path (DOS 3), PALVERO=,
// or the current directory (program_path, base/config.h). Each pass of the
// main loop takes at most one received byte (to the terminal, watched for the
// ZMODEM start) and at most one key (to the line, or a command of the command
// table, core/commands.h); a pass in which neither came waits once in plat_idle().
#pragma once
#include <cstdint>

extern bool     first_run;
extern bool     quit_requested;

// ZMODEM auto-start: progress of the match of '*' 0x18 'B' '0' '0' over received bytes.
extern const uint8_t zmodem_start_pattern[5];
extern bool    zmodem_match;
extern uint8_t zmodem_match_pos;

// Commands that live elsewhere and are called through these until they land:
// null means the step is skipped.
extern void (*first_run_menu)();

void locate_program_directory();
bool confirm_exit();
void main_loop();
bool main_loop_pass();                  // one pass (tests drive it); false when nothing came
// What main_loop runs: a pass, or with bytes waiting a run of up to 512 of
// them with the same effects as that many passes, then one key.
bool main_loop_run();
void zmodem_watch(uint8_t byte);        // the auto-start matcher, one received byte
int  palvero_main();                    // start-up, loop, shutdown; returns the exit status
void startup();                         // everything before the main loop
void shutdown_program();
