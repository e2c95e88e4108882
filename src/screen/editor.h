// The interactive pieces of every dialogue: the one-line field editor, pick
// lists, the timed message box and the colour grid. All of them work inside the
// current window (window.h) and wait for keys with read_key(1); the message box
// reads no key at all.
//
//   edit_line(r,c,buf,w)  edit buf (w + 1 bytes) in a w-cell field at (r,c) of the
//                         current interior; -1 on Esc, else the text's length. The
//                         text is edited in place either way; the cursor is hidden
//                         at the end. upper_case_input turns typed a-z into A-Z.
//   pick_list(list)       move the "Menu Select Bar" highlight over the labels with
//                         the arrows (wrapping); Enter: selected = that item, returns
//                         it; Esc: returns selected unchanged. last_key = ending key.
//   message_box(t,ticks)  t (at most 75 characters) in general_window, centred on
//                         row 11, for exactly `ticks` timer ticks (1-255).
//   colour_pick(index)    the 128-attribute grid in the current window (at least
//                         33 x 17); Enter stores the choice in active_colours[index]
//                         and in the stored set in use; Esc stores nothing.
#pragma once
#include <cstdint>

struct PickItem {
    uint8_t     col;   // from the current interior's left column
    uint8_t     row;   // from the interior's top row
    const char* text;  // the highlight covers exactly its characters
};

struct PickList {
    uint8_t         selected;  // in: first highlighted; out: chosen with Enter
    uint8_t         count;     // at least 1
    const PickItem* items;
};

extern uint8_t upper_case_input;
// The key word that ended the last pick_list; the main loop and the F1 menu
// also write it. Callers test it to learn that the user pressed Esc.
extern uint16_t last_key;

int16_t edit_line(uint8_t row, uint8_t col, char* buffer, uint8_t width);
// edit_line with the editing position starting at `start` (at most where End
// would put it): a text handed back after an error is edited from its end.
int16_t edit_line_from(uint8_t row, uint8_t col, char* buffer, uint8_t width, uint8_t start);
uint8_t pick_list(PickList* list);
void    message_box(const char* text, uint8_t ticks);
void    colour_pick(uint8_t index);
