// Status line (row 0) and the F1 command menu.
#pragma once
#include <cstdint>

void draw_status_line();
// Shows the menu; returns the key the main loop dispatches: the chosen
// command's scan code with character 0, or ESC (0x011B) when nothing was chosen.
uint16_t command_menu();
