// Start-up, the main loop, shutdown and fatal errors.
#pragma once
#include <cstdint>

extern char     program_path[81];
extern int      path_extension;        // position of the three extension letters
extern char     comspec[128];
extern bool     first_run;
extern bool     port_open;
extern bool     quit_requested;
extern char     line_settings_text[5]; // 0x07, data digit, parity letter, stop digit
extern uint16_t last_key;

void set_path_extension(const char* ext);   // "CFG", "PHN", "CAP"
void locate_program_directory();
void build_line_settings_text();
[[noreturn]] void fatal_error(const char* message, int code);
bool confirm_exit();
void main_loop();
void main_loop_pass();                  // one pass (tests drive it)
int  palvero_main();                    // start-up, loop, shutdown; returns the exit status
void shutdown_program();
