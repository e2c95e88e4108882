// Scrollback: the lines that scrolled off the top of the terminal area, kept
// with their colours, and the viewer that pages and searches through them.
//
// The history is one static ring of kScrollbackLines rows of 80 cells (5 MiB,
// in the program's image, so nothing is allocated): scroll_terminal hands it
// every line that leaves the top of the terminal area, and before a clear of
// the whole area (FF, ESC[2J, Alt-C) the rows it showed, down to the last
// non-blank one. When the ring is full the oldest line makes room for the
// newest, so memory stays the same whatever arrives.
//
// Lines are numbered from the oldest one held (0). The viewer sees the history
// followed by the 24 rows of the live terminal area as one list of lines, and
// shows 24 of them in rows 1-24 with its position on the status row; it reads
// its own keys (a modal screen like every window: received bytes wait in the
// receive ring and in the device meanwhile) and gives the screen back exactly
// as it was when it closes.
//
//   scrollback_keep_rows(top,n)   rows top..top+n-1 of the screen into the history
//   scrollback_keep_area()        rows 1..last non-blank one into the history
//   scrollback_clear()            forget every line and the last search (start-up)
//   scrollback_keeping(on)        lines leaving the area are kept (the start) or not
//   scrollback_count()            lines held, 0..kScrollbackLines
//   scrollback_kept()             lines ever kept, dropped ones included
//   scrollback_line(i)            the 80 cells of history line i (0 the oldest)
//   scrollback_find(...)          case-blind search backwards through history
//                                 and a copy of the screen (see below)
//   scrollback_view()             the viewer; returns when the user leaves it
#pragma once
#include <cstdint>

#include "platform/platform.h"

// A power of two, so a slot is a mask away. 32768 lines: a long boot log or a
// BBS session many times over; at the limit the oldest line goes.
constexpr uint32_t kScrollbackLines = 32768;
constexpr int kScrollbackSearchMax = 40;       // characters of a search text

void scrollback_keep_rows(int top, int count);
void scrollback_keep_area();
void scrollback_clear();
void scrollback_keeping(bool on);
uint32_t scrollback_count();
uint64_t scrollback_kept();
const PlatCell* scrollback_line(uint32_t index);

// Where a search found its text: line (in the viewer's numbering: history
// lines, then the screen rows 1-24 of `screen`) and column.
struct ScrollbackMatch { int32_t line; int16_t col; };
// The last occurrence of `text` (case-blind for ASCII letters) that starts
// before (line, col): on that line left of col, then on every earlier line,
// rightmost first. `screen` is a whole-screen save (window.h layout) whose
// rows 1-24 follow the history; nullptr: the history alone. line -1: none.
ScrollbackMatch scrollback_find(const char* text, int32_t line, int col, const uint8_t* screen);

void scrollback_view();
