// The field editor, pick lists, the timed message box and the colour grid.
#include "screen/editor.h"

#include "base/config.h"
#include "base/keys.h"
#include "base/text.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "serial/timer.h"

// Runs the modal input loops of the dialogues. The editor, pick list and colour grid draw into
// current_window, block in read_key(1), change a local position or the caller's data, and show the
// result before the next key. edit_line passes on to edit_line_from, which keeps its state in a
// Field; the other two move a highlight by restoring the old place before marking the new one.
// message_box instead opens and closes a window of its own and waits on a countdown. The caller of
// edit_line sets terminal.current_attr first, since the field is drawn in it.
uint8_t  upper_case_input = 0;
// pick_list overwrites this with every key it reads; edit_line_from and colour_pick keep their
// keys in locals and leave it alone.
uint16_t last_key;

namespace {

// Video offset of a cell of the current window's interior.
uint16_t interior_offset(int row, int col)
{
    // Two bytes per cell, on an 80-column row: interior cell (2, 3) of a window at row 5, column
    // 10 is (7 * 80 + 13) * 2 = 1146.
    return static_cast<uint16_t>(((current_window->row + row) * kScreenCols + current_window->col + col) * 2);
}

void put_interior(int row, int col, uint8_t ch, uint8_t attr)
{
    uint16_t offset = interior_offset(row, col);
    put_cell(offset, ch, attr);
}

// ---- edit_line ----------------------------------------------------------------

struct Field {
    uint8_t row, col;   // screen position of the first cell
    char*   text;
    uint8_t width;
    // Stays within 0 to width - 1 and never passes the terminator, so the key handlers can index
    // text with it directly.
    uint8_t pos;        // editing position
    int16_t length;     // length at the last redraw
};

void field_cursor(const Field& f) { set_cursor(f.row, static_cast<uint8_t>(f.col + f.pos)); }

// put_cell moves offset on, so the loop has no step of its own. A single trailing blank is enough
// because one key removes at most one character between redraws; Ctrl-Home, which removes more,
// blanks the field itself.
void field_redraw(Field& f)
{
    uint16_t offset = static_cast<uint16_t>((f.row * kScreenCols + f.col) * 2);
    int n = 0;
    for (; f.text[n]; ++n) put_cell(offset, static_cast<uint8_t>(f.text[n]), terminal.current_attr);
    // One blank after a shorter text erases the cell a deletion vacated.
    if (n < f.width) put_cell(offset, ' ', terminal.current_attr);
    f.length = static_cast<int16_t>(n);
}

// Removes the character at i; the rest of the text (and its terminator) moves left.
void delete_at(char* text, int i)
{
    // The terminator is copied like any character and then ends the loop: deleting at 1 in "ABC"
    // gives "AC". At the terminator itself nothing happens.
    for (; text[i]; ++i) text[i] = text[i + 1];
}

}  // namespace

int16_t edit_line(uint8_t row, uint8_t col, char* buffer, uint8_t width)
{
    return edit_line_from(row, col, buffer, width, 0);
}

int16_t edit_line_from(uint8_t row, uint8_t col, char* buffer, uint8_t width, uint8_t start)
{
    // The position End would give is as far as a start may lie.
    uint8_t last = 0;
    while (last < width - 1 && buffer[last] != 0) ++last;
    // Row and column become screen coordinates here, once. A start beyond the text is pulled back:
    // 20 with a five-character text in a wide field gives 5.
    Field f{static_cast<uint8_t>(current_window->row + row), static_cast<uint8_t>(current_window->col + col),
            buffer, width, start < last ? start : last, 0};
    bool insert = false;
    show_cursor(1);
    field_redraw(f);
    field_cursor(f);

    for (;;) {
        const uint16_t key = read_key(1);
        const uint8_t ascii = key_char(key);
        bool redraw = true;

        if (ascii >= 0x20) {
            char c = static_cast<char>(ascii);
            // Only a-z is folded; character codes from 0x80 up are stored as typed.
            if (upper_case_input && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (insert) {
                // The byte at width - 1 falls off: a full text loses its last character.
                for (int i = width - 1; i > f.pos; --i) buffer[i] = buffer[i - 1];
                buffer[f.pos] = c;
            } else {
                // Must be read before the character is stored, which overwrites the terminator. In
                // the last cell the new terminator lands at buffer[width], hence the buffer of
                // width + 1 bytes.
                const bool at_end = buffer[f.pos] == 0;
                buffer[f.pos] = c;
                if (at_end) buffer[f.pos + 1] = 0;
            }
            // In the last cell the position stays put, so further typing replaces the last
            // character.
            if (f.pos < width - 1) ++f.pos;
        } else if (ascii == key_char(kEnter)) {
            show_cursor(0);
            set_cursor(terminal.cursor_row, terminal.cursor_col);
            // Still correct after keys that skip the redraw, because those leave the text as it
            // was or, for Ctrl-Home, set the length themselves.
            return f.length;
        } else if (ascii == key_char(kEsc)) {
            show_cursor(0);
            set_cursor(terminal.cursor_row, terminal.cursor_col);
            return -1;
        } else if (ascii == key_char(kBackspace)) {
            if (f.pos == 0) {
                redraw = false;
            } else {
                --f.pos;
                delete_at(buffer, f.pos);
            }
        } else {
            // Keys without a usable character are told apart by scan code.
            switch (key_scan(key)) {
            case key_scan(kLeft):
                if (f.pos > 0) --f.pos;
                break;
            case key_scan(kRight):
                if (buffer[f.pos] != 0 && f.pos < width - 1) ++f.pos;
                break;
            case key_scan(kIns):
                insert = !insert;
                // The high byte of a cursor shape is its first scan line, so clearing it makes a
                // tall block: 0x0607 becomes 0x0007. video.cursor_shape itself is not changed,
                // which lets the next Ins bring the normal shape back.
                plat_set_cursor_shape(insert ? static_cast<uint16_t>(video.cursor_shape & 0x00FF) : video.cursor_shape);
                break;
            case key_scan(kDel):
                if (buffer[f.pos] != 0) delete_at(buffer, f.pos);
                break;
            case key_scan(kHome):
                f.pos = 0;
                redraw = false;
                break;
            case key_scan(kEnd): {
                const int n = text_length(buffer);
                // In a field of width 8, a text of 5 puts the cursor after it at 5, while a full
                // text of 8 puts it on the last character at 7.
                f.pos = static_cast<uint8_t>(n < width ? n : width - 1);
                redraw = false;
                break;
            }
            case key_scan(kCtrlHome): {
                buffer[0] = 0;
                uint16_t offset = static_cast<uint16_t>((f.row * kScreenCols + f.col) * 2);
                // Covers the whole width, since field_redraw would erase only one cell after the
                // emptied text.
                for (int i = 0; i < width; ++i) put_cell(offset, ' ', terminal.current_attr);
                f.pos = 0;
                // The blanked field is what a redraw of the empty text would show,
                // so Enter right after it reports 0, not the length before.
                f.length = 0;
                redraw = false;
                break;
            }
            default:
                redraw = false;
                break;
            }
        }
        if (redraw) field_redraw(f);
        field_cursor(f);
    }
}

// ---- pick_list ------------------------------------------------------------------

uint8_t pick_list(PickList* list)
{
    for (int i = 0; i < list->count; ++i)
        print_at(list->items[i].row, list->items[i].col, list->items[i].text, kMenuNormal);

    uint8_t current = list->selected;
    uint8_t previous = current;
    for (;;) {
        // The old item is drawn before the new one. After a key that moves nothing both are the
        // same item, and the highlight must be the one left showing.
        const PickItem& was = list->items[previous];
        print_at(was.row, was.col, was.text, kMenuNormal);
        const PickItem& now = list->items[current];
        print_at(now.row, now.col, now.text, kMenuSelectBar);

        last_key = read_key(1);
        previous = current;
        switch (key_scan(last_key)) {
        case key_scan(kEsc):
            // list->selected is written only on Enter, so this is still the caller's value however
            // far the bar has moved.
            return list->selected;
        case key_scan(kUp):
        case key_scan(kLeft):
            // Wraps from the first item to the last; with a count of 1 it stays at 0. A count of 0
            // would index outside the items.
            current = current == 0 ? static_cast<uint8_t>(list->count - 1) : static_cast<uint8_t>(current - 1);
            break;
        case key_scan(kDown):
        case key_scan(kRight):
            current = current + 1 == list->count ? 0 : static_cast<uint8_t>(current + 1);
            break;
        default:
            break;
        }
        // Tested after the switch, where Enter moves nothing, so the item chosen is the one
        // highlighted.
        if (key_char(last_key) == key_char(kEnter)) {
            list->selected = current;
            return current;
        }
    }
}

// ---- message_box ----------------------------------------------------------------

void message_box(const char* text, uint8_t ticks)
{
    // One blank on each side of the text. Ten characters give width 12 and left column 39 - 6 =
    // 33; the longest text, 75, gives width 77 and column 1.
    const uint8_t width = static_cast<uint8_t>(text_length(text) + 2);
    general_window_open(static_cast<uint8_t>(39 - width / 2), 11, width, 1);
    print_at(0, 1, text, kMenuNormal);
    // Keys pressed meanwhile stay queued for whoever reads next.
    countdown_start(1, ticks);
    while (countdown_running()) plat_idle();
    window_close();
}

// ---- colour_pick ----------------------------------------------------------------

namespace {

constexpr uint8_t kGridAttr = 0x0F;

void selection_frame(int r, int c, bool visible)
{
    // The frame is a 3 x 3 ring around the sample at (2r + 1, 2c + 1). Neighbouring rings share an
    // edge, so 16 columns need 33 cells and 8 rows need 17.
    const int top = 2 * r, left = 2 * c;
    auto ch = [visible](uint8_t glyph) { return visible ? glyph : static_cast<uint8_t>(' '); };
    put_interior(top, left, ch(0xDA), kGridAttr);
    put_interior(top, left + 1, ch(0xC4), kGridAttr);
    put_interior(top, left + 2, ch(0xBF), kGridAttr);
    put_interior(top + 1, left, ch(0xB3), kGridAttr);
    put_interior(top + 1, left + 2, ch(0xB3), kGridAttr);
    put_interior(top + 2, left, ch(0xC0), kGridAttr);
    put_interior(top + 2, left + 1, ch(0xC4), kGridAttr);
    put_interior(top + 2, left + 2, ch(0xD9), kGridAttr);
}

}  // namespace

// Keeps the choice as a row r and column c and combines them into an attribute only on Enter.
// terminal.current_attr is replaced by kGridAttr and stays so after either exit.
void colour_pick(uint8_t index)
{
    terminal.current_attr = kGridAttr;
    window_clear();
    // Background down (bits 4-6), foreground with intensity across (bits 0-3);
    // blink is never offered.
    for (int a = 0; a < 0x80; ++a) {
        // Attribute 0x1E gives r = 1 and c = 14, so its sample stands at interior row 3, column
        // 29.
        const int r = a / 16, c = a % 16;
        put_interior(2 * r + 1, 2 * c + 1, 0x04, static_cast<uint8_t>(a));
        put_interior(2 * r + 1, 2 * c + 2, ' ', kGridAttr);
    }

    // The mask drops the blink bit: a stored 0x9F starts on the sample for 0x1F.
    int r = (video.active_colours[index] >> 4) & 0x07;
    int c = video.active_colours[index] & 0x0F;
    selection_frame(r, c, true);

    for (;;) {
        const uint16_t key = read_key(1);
        const uint8_t ascii = key_char(key);
        if (ascii == key_char(kEnter)) {
            const uint8_t attr = static_cast<uint8_t>(r * 16 + c);
            video.active_colours[index] = attr;
            (video.colour_adapter == 1 ? colour_set : mono_set).colour[index] = attr;
            return;
        }
        if (ascii == key_char(kEsc)) return;
        // A key that carries a character is ignored, even if its scan code is that of an arrow.
        if (ascii != 0) continue;

        int nr = r, nc = c;
        switch (key_scan(key)) {
        // Adding 7 modulo 8 steps back one without going negative: row 0 goes to 7. Left does the
        // same with 15 modulo 16 and stays in its row.
        case key_scan(kUp): nr = (r + 7) % 8; break;
        case key_scan(kDown): nr = (r + 1) % 8; break;
        case key_scan(kLeft): nc = (c + 15) % 16; break;
        case key_scan(kRight): nc = (c + 1) % 16; break;
        // Continues the outer loop, so other keys leave the frame undrawn.
        default: continue;
        }
        // Erase before drawing: the two frames share cells when neighbours, and the other order
        // would cut a side out of the new one.
        selection_frame(r, c, false);
        r = nr;
        c = nc;
        selection_frame(r, c, true);
    }
}
