// Pop-up windows over the terminal, and text placement relative to them.
//
// A Window is a static record owned by the screen that uses it. The owner fills
// col, row, width, height (the interior) and save_area; window_open fills the
// rest. The double-line frame lies one cell outside the interior on every side,
// so a window covers rows row-1 .. row+height and columns col-1 .. col+width:
// row, col >= 1, row + height <= 24, col + width <= 79.
//
// Open windows form a chain through prev; current_window is the innermost one
// (none after screen_init). Windows close in the reverse order of opening, and a
// record is never opened twice at once. Nothing here checks its arguments.
//
// Operations:
//   window_open(w)        save what w covers, draw the frame, clear the interior in
//                         "Menu Normal" (which becomes current_attr), hide the cursor
//                         and put it on the interior's top-left cell; w is current.
//   window_close()        put back cells, current_attr, cursor and its visibility;
//                         nothing when no window is open.
//   window_clear()        blank the current interior in current_attr, cursor to its
//                         top-left cell.
//   print_at(r,c,t,ci)    text in active_colours[ci] at (r,c) of the current interior,
//                         or of the screen when no window is open; cursor unmoved;
//                         returns the characters written.
//   fill_at(r,c,ch,n)     n copies of ch in current_attr, placed as print_at; n < 1
//                         writes nothing.
//   window_title(c,t)     0xAF, t, 0xAE on the top frame row from interior column c;
//                         returns the length of t.
//   status_text(c,t,ci)   text on screen row 0 from column c, whatever window is open.
//   save_whole_screen / restore_whole_screen
//                         all 2000 cells and the cursor position (one slot: these
//                         do not nest).
#pragma once
#include <cstdint>

struct WindowCursor { uint8_t col; uint8_t row; };

struct Window {
    uint8_t      col;        // screen column of the interior's top-left cell
    uint8_t      row;        // screen row of the interior's top-left cell
    uint8_t      width;      // interior width in cells
    uint8_t      height;     // interior height in rows
    Window*      prev;       // set by window_open
    uint8_t*     save_area;  // (height + 2) * (width + 2) cells, 2 bytes each
    WindowCursor saved_cursor;
    uint8_t      saved_cursor_visible;
    uint8_t      saved_attr;
};

// Bytes a save area needs for a window of the given interior size.
constexpr int window_save_size(int width, int height) { return (width + 2) * (height + 2) * 2; }
// Bytes of a whole-screen save (25 x 80 cells).
constexpr int kWholeScreenSize = 25 * 80 * 2;

extern Window* current_window;
// The shared record for small dialogues: reshape col/row/width/height before
// each use. Its save area is this module's own and fits any window.
extern Window general_window;
// Reshapes general_window to the given place and size and opens it.
void general_window_open(uint8_t col, uint8_t row, uint8_t width, uint8_t height);

void window_open(Window* window);
void window_close();
void window_clear();
int  print_at(uint8_t row, uint8_t col, const char* text, uint8_t colour_index);
void fill_at(uint8_t row, uint8_t col, uint8_t ch, int count);
int  window_title(uint8_t col, const char* text);
int  status_text(uint8_t col, const char* text, uint8_t colour_index);
void save_whole_screen(uint8_t* buffer);
void restore_whole_screen(const uint8_t* buffer);
