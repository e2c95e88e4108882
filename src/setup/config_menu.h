// The configuration menu (Alt-O, the F1 menu's "Options", and once on a first
// run). Every change takes effect in memory at once and on the open port at
// once; only "S" writes PALVERO.CFG.
#pragma once
#include <cstdint>

void config_menu();
// The menu opens on its first item again, as at start-up (the item is otherwise kept).
void config_menu_reset();
// The pop-up of one list (0 rate, 1 data bits, 2 parity, 3 stop bits,
// 4 protocol) with its interior's top-left cell at the screen row and column;
// returns the chosen index, or `current` on ESC.
uint8_t pick_line_setting(uint8_t row, uint8_t col, uint8_t list, uint8_t current);
// "The device refuses 1M5 bit/s." in a message box: the port kept its rate.
void show_rate_refused(uint8_t rate_index);
// Edits a modem string in ^ notation at (row, col) of the menu window, at most
// `max` characters of notation.
void edit_control_string(uint8_t row, uint8_t col, char* field, int max);
