// The dialing directory screen (Alt-D, and "Dial" in the F1 menu): the 45
// entries of PALVERO.PHN on three pages of 15, a highlight, tags, the entry
// editor, and ENTER to dial (dial/dialer.h).
//
// The page, the highlighted row and the tags live on between visits; start-up
// clears the tags. Only the editor changes the entries, and only leaving the
// screen after an edit writes them back: the existing PALVERO.PHN is opened
// (never created) and all 2880 bytes go over it from the start. When it
// cannot be opened the edits stay in memory for the rest of the run.
//
//   dialing_directory()          the whole screen; returns when the user
//                                leaves (ESC) or a call connected.
//   draw_directory_page(start)   the 15 display lines of the page that begins
//                                at entry `start` (0, 15 or 30).
//   format_directory_line(l, e)  the 66 characters of one display line: name
//                                from 0, number ending at 55, rate text at
//                                57-61, 0x07 data parity stop at 62-65.
//   edit_dial_entry(e)           the edit form; changes e in place.
//   dial_tags_clear()            no entry tagged, tag count 0 (start-up).
#pragma once
#include <cstdint>

#include "base/config.h"

constexpr int kDirectoryPageSize = 15;
constexpr int kDirectoryLineWidth = 66;

// Rows of the directory window's interior the dialer writes on.
constexpr uint8_t kDialingRow = 17, kLastStatusRow = 18, kProgressRow = 19;

// What the screen keeps between visits, and whether the entries need writing.
struct DialDirectoryState {
    uint8_t dial_page_start;              // 0, 15 or 30
    uint8_t dial_row;                     // 0-14 on the page
    bool    dial_tags[kDialEntries];      // the entries SPACE tagged, for the dialer's circle
    uint8_t dial_tag_count;               // how many of dial_tags are set
    bool    directory_edited;             // set by E; cleared when written back
};
extern DialDirectoryState dial_state;

// The highlighted entry: page start + row.
int  dial_current_entry();

void dialing_directory();
void draw_directory_page(uint8_t page_start);
void format_directory_line(char* line, const DialEntry& entry);   // line: 67 bytes
void edit_dial_entry(DialEntry& entry);
void dial_tags_clear();
