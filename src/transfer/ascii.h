// ASCII transfer: no protocol. Receiving stores every byte until Ctrl-Z or
// ESC; sending types the file out, letting the transmit ring run empty and the
// remote fall quiet for 3 ticks after every line end and every 80 bytes. Both
// show the traffic on the terminal and a text on the status line; no window.
#pragma once
#include <cstdint>

// 0x00FF when the prompt was left or the file could not be created or opened.
int16_t ascii_handler(char direction);
