// Pop-up windows: the chain of open windows, their frames and save areas, and
// text placement relative to the innermost one.
#include "screen/window.h"

#include "base/config.h"
#include "platform/platform.h"
#include "screen/screen.h"

// Draws windows straight into the screen's cells and undoes them from copies taken beforehand.
// Opening a window saves the state it will change, links it in front of the chain, copies the
// covered cells, then draws the frame and clears the interior; closing unlinks it and plays the
// copies back. Text placement takes its origin from the innermost window, so opening or closing
// one shifts where later calls write. Window state lives in the caller's records, while the shared
// save area and the whole-screen cursor slot are held here.
Window* current_window = nullptr;

namespace {

// general_window is reshaped by every small dialogue; its save area fits the
// largest window the screen can hold, so no caller has to provide one.
uint8_t general_save[kWholeScreenSize];

// The whole-screen save remembers one cursor position for all callers.
WindowCursor whole_screen_cursor{0, 0};

// Byte offset of a cell at two bytes each: row 1, column 2 gives (80 + 2) * 2 = 164.
uint16_t cell_offset(int row, int col) { return static_cast<uint16_t>((row * kScreenCols + col) * 2); }

// Top-left cell that print_at / fill_at positions count from.
void placement_origin(int* row, int* col)
{
    if (current_window) {
        *row = current_window->row;
        *col = current_window->col;
    } else {
        *row = 0;
        *col = 0;
    }
}

// Copies a rectangle of cells into buf, row by row, two bytes a cell.
void copy_out(int top, int left, int rows, int cols, uint8_t* buf)
{
    for (int r = 0; r < rows; ++r) {
        uint16_t offset = cell_offset(top + r, left);
        for (int c = 0; c < cols; ++c) {
            // get_cell moves offset on to the next cell, so it is worked out only once a row. The
            // character is stored first and the attribute second, the order copy_in hands them to
            // put_cell.
            uint16_t cell = get_cell(offset);
            *buf++ = static_cast<uint8_t>(cell & 0xFF);
            *buf++ = static_cast<uint8_t>(cell >> 8);
        }
    }
}

void copy_in(int top, int left, int rows, int cols, const uint8_t* buf)
{
    for (int r = 0; r < rows; ++r) {
        uint16_t offset = cell_offset(top + r, left);
        for (int c = 0; c < cols; ++c) {
            put_cell(offset, buf[0], buf[1]);
            buf += 2;
        }
    }
}

void draw_frame(const Window* w)
{
    const uint8_t attr = video.active_colours[kMenuBorderNormal];
    // These are the frame's own rows and columns, just outside the interior: row 5 with height 3
    // gives top 4 and bottom 8, leaving 5 to 7 inside.
    const int top = w->row - 1, bottom = w->row + w->height;
    const int left = w->col - 1, right = w->col + w->width;

    uint16_t offset = cell_offset(top, left);
    // Each put_cell advances offset, so corner, edge and corner follow one another without
    // recomputing it.
    put_cell(offset, 0xC9, attr);
    for (int i = 0; i < w->width; ++i) put_cell(offset, 0xCD, attr);
    put_cell(offset, 0xBB, attr);

    for (int r = w->row; r < bottom; ++r) {
        offset = cell_offset(r, left);
        put_cell(offset, 0xBA, attr);
        offset = cell_offset(r, right);
        put_cell(offset, 0xBA, attr);
    }

    offset = cell_offset(bottom, left);
    put_cell(offset, 0xC8, attr);
    for (int i = 0; i < w->width; ++i) put_cell(offset, 0xCD, attr);
    put_cell(offset, 0xBC, attr);
}

}  // namespace

Window general_window{1, 1, 1, 1, nullptr, general_save, {0, 0}, 0, 0};

void general_window_open(uint8_t col, uint8_t row, uint8_t width, uint8_t height)
{
    general_window.col = col;
    general_window.row = row;
    general_window.width = width;
    general_window.height = height;
    window_open(&general_window);
}

void window_open(Window* window)
{
    // The attribute and cursor must be saved before window_clear, which uses the new attribute and
    // moves the cursor.
    window->saved_attr = terminal.current_attr;
    terminal.current_attr = video.active_colours[kMenuNormal];
    window->saved_cursor_visible = terminal.cursor_visible;
    window->saved_cursor = {terminal.cursor_col, terminal.cursor_row};
    window->prev = current_window;
    // Must precede window_clear, which works on current_window.
    current_window = window;

    // The copy includes the frame, hence the extra two rows and columns, and has to be taken
    // before draw_frame overwrites those cells. A 10 by 3 interior saves 5 rows of 12 cells, 120
    // bytes.
    copy_out(window->row - 1, window->col - 1, window->height + 2, window->width + 2,
             window->save_area);
    draw_frame(window);
    window_clear();
    show_cursor(0);
}

void window_close()
{
    Window* window = current_window;
    if (!window) return;
    current_window = window->prev;
    terminal.current_attr = window->saved_attr;
    // The rectangle must match the one saved, so a record's position and size stay unchanged while
    // it is open.
    copy_in(window->row - 1, window->col - 1, window->height + 2, window->width + 2,
            window->save_area);
    show_cursor(window->saved_cursor_visible);
    set_cursor(window->saved_cursor.row, window->saved_cursor.col);
}

void window_clear()
{
    const Window* w = current_window;
    // The BIOS scroll on exactly the interior: scroll_terminal would always run
    // to the bottom-right corner of the screen.
    plat_scroll_up(0, w->row, w->col, w->row + w->height - 1, w->col + w->width - 1, terminal.current_attr);
    set_cursor(w->row, w->col);
}

// Positions are zero-based from the interior's corner. Nothing is wrapped or clipped, so the
// caller keeps the text within the width.
int print_at(uint8_t row, uint8_t col, const char* text, uint8_t colour_index)
{
    int top, left;
    placement_origin(&top, &left);
    const uint8_t attr = video.active_colours[colour_index];
    uint16_t offset = cell_offset(top + row, left + col);
    int n = 0;
    for (; text[n]; ++n) put_cell(offset, static_cast<uint8_t>(text[n]), attr);
    return n;
}

void fill_at(uint8_t row, uint8_t col, uint8_t ch, int count)
{
    int top, left;
    placement_origin(&top, &left);
    uint16_t offset = cell_offset(top + row, left + col);
    for (int i = 0; i < count; ++i) put_cell(offset, ch, terminal.current_attr);
}

int window_title(uint8_t col, const char* text)
{
    const Window* w = current_window;
    // Row - 1 is the frame's top edge. The markers add two cells to the text, so the caller allows
    // for its length plus 2.
    uint16_t offset = cell_offset(w->row - 1, w->col + col);
    put_cell(offset, 0xAF, video.active_colours[kMenuBorderNormal]);
    int n = 0;
    for (; text[n]; ++n) put_cell(offset, static_cast<uint8_t>(text[n]), video.active_colours[kMenuBorderHighlight]);
    put_cell(offset, 0xAE, video.active_colours[kMenuBorderNormal]);
    return n;
}

int status_text(uint8_t col, const char* text, uint8_t colour_index)
{
    const uint8_t attr = video.active_colours[colour_index];
    uint16_t offset = cell_offset(0, col);
    int n = 0;
    for (; text[n]; ++n) put_cell(offset, static_cast<uint8_t>(text[n]), attr);
    return n;
}

void save_whole_screen(uint8_t* buffer)
{
    copy_out(0, 0, kScreenRows, kScreenCols, buffer);
    whole_screen_cursor = {terminal.cursor_col, terminal.cursor_row};
}

// Leaves current_attr and the window chain as they are, so the same windows should be open as at
// the save.
void restore_whole_screen(const uint8_t* buffer)
{
    copy_in(0, 0, kScreenRows, kScreenCols, buffer);
    set_cursor(whole_screen_cursor.row, whole_screen_cursor.col);
}
