// The BIOS video services over the cell array (plat_video), shared by both
// platforms: each platform's plat_* video calls do their own bookkeeping (the
// host starts its renderer and marks the frame changed, the simulator counts
// beeps and records the console) and leave the cells, the cursor and the mode
// to these.
//
// State: the video mode, the cursor shape and the cursor position, in one
// static record; the cells are plat_video itself.
//
//   video_reset(mode)          cells blank (space, 0x07), cursor home, mode and its cursor shape
//   video_set_mode(mode)       as the BIOS sets a mode: clears the screen, homes the cursor
//   video_found_mode(mode)     the mode the machine was found in: mode and its cursor shape, cells untouched
//   video_mode() / video_cursor_shape() / video_set_cursor_shape(shape)
//   video_set_cursor_pos(r, c) clamped to the screen; video_cursor_pos(&r, &c)
//   video_scroll_up(...)       scroll a rectangle up, new lines blank in an attribute; 0 lines clears
//   video_write_char_n(...)    a character and attribute n times from the cursor, cursor unmoved,
//                              on through the following rows, never past the last cell
//   video_console_write(...)   DOS console output: each byte through the BIOS teletype, with
//                              DOS's own expansion of TAB; returns how many BELs rang
//   video_child_write(...)     a child program's console output, laid out as the user's terminal
//                              showed it: that console, but a glyph put into the last column holds
//                              the wrap until the next glyph comes; returns how many BELs rang
//   video_child_glyph(ch)      one glyph of any code (CP437 1-31 too) the same way
//   video_child_done()         the child has ended: a held wrap is taken, so the cursor stands
//                              where the next output goes
//
// The held wrap is how a VT-style terminal ends a full line: 80 characters and
// CR LF take one row, not two, and CR or BS after the 80th stay on its row. A
// child's output is shown live on that terminal and kept in the cells, and the
// two must agree when the screen is redrawn from the cells. Setting the cursor
// or the mode drops a held wrap; the teletype takes it before its first byte.
#pragma once
#include <cstdint>

#include "platform/platform.h"

constexpr uint16_t kVideoColourCursor = 0x0607, kVideoMonoCursor = 0x0B0C;

void     video_reset(int mode);
void     video_set_mode(int mode);
void     video_found_mode(int mode);
int      video_mode();
uint16_t video_cursor_shape();
void     video_set_cursor_shape(uint16_t shape);
void     video_set_cursor_pos(int row, int col);
void     video_cursor_pos(int* row, int* col);
void     video_scroll_up(int lines, int top, int left, int bottom, int right, uint8_t blank_attr);
void     video_write_char_n(uint8_t ch, uint8_t attr, int count);
int      video_console_write(const char* text, int length);
int      video_child_write(const char* text, int length);
void     video_child_glyph(uint8_t ch);
void     video_child_done();
