// The status line on screen row 0. Each field has its one column, and one
// setter writes it from the state it shows; draw_status_line writes the whole
// line (start-up, and after a dialogue that changed several fields).
//
//   col  1  "Help Menu <F1>"          col 57  line rate
//   col 18  the field labels          col 62  line_settings_text
//   col 25  capture state             col 67  "Online " / "Offline     "
//   col 37  local echo                col 74  online time, HH:MM
//   col 52  added linefeeds
#pragma once
#include <cstdint>

// 0x07, the data-bits digit, the parity letter and the stop-bits digit;
// build_line_settings_text makes it from the configuration.
extern char line_settings_text[5];
void build_line_settings_text();

// "OFF  ", "ON   " or "PAUSE" for the present capture state.
const char* capture_state_text();

void draw_status_line();
void status_show_capture();
void status_show_echo();
void status_show_linefeeds();
void status_show_rate();
void status_show_line_settings();      // line_settings_text as it stands
void status_show_carrier(bool online);
void status_show_clock(const char* hours_minutes);   // "HH:MM"
