// Scrollback: the history ring and its viewer.
#include "screen/scrollback.h"

#include <cstdio>
#include <cstring>

#include "base/colours.h"
#include "base/keys.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "screen/window.h"

namespace {

constexpr uint32_t kSlotMask = kScrollbackLines - 1;
static_assert((kScrollbackLines & kSlotMask) == 0, "the ring's size must be a power of two");
constexpr int kAreaTop = 1, kAreaRows = 24;
constexpr int kPage = kAreaRows - 1;          // a page keeps one line of the last in view

struct History {
    PlatCell line[kScrollbackLines][kScreenCols];
    uint32_t next;                            // slot the next line goes into
    uint32_t count;                           // lines held
    uint64_t kept;                            // lines ever kept
    bool     off;                             // nothing is kept (scrollback_keeping)
};
History history;

struct Viewer {
    uint8_t         live[kWholeScreenSize];   // the screen as the viewer found it
    int32_t         top;                      // first line shown in row 1
    ScrollbackMatch match;                    // highlighted; line -1: none
    int16_t         match_length;
    char            text[kScrollbackSearchMax + 1];   // the last text searched for
    bool            not_found;                // the last search found nothing
};
Viewer viewer;

void keep_line(const PlatCell* cells)
{
    std::memcpy(history.line[history.next], cells, sizeof history.line[0]);
    history.next = (history.next + 1) & kSlotMask;
    if (history.count < kScrollbackLines) ++history.count;
    ++history.kept;
}

// A blank as a clear leaves it: the character shows nothing and the background
// is the one the area is cleared in.
bool blank_cell(PlatCell c)
{
    const bool empty = c.ch == ' ' || c.ch == 0x00 || c.ch == 0xFF;
    return empty && (c.attr & 0x70) == (terminal.current_attr & 0x70);
}

int32_t total_lines() { return static_cast<int32_t>(history.count) + kAreaRows; }
int32_t bottom_top() { return static_cast<int32_t>(history.count); }

// The cells of line `index`: history first, then rows 1-24 of the screen save.
const PlatCell* line_cells(int32_t index, const uint8_t* screen, PlatCell* scratch)
{
    if (index < static_cast<int32_t>(history.count)) return scrollback_line(static_cast<uint32_t>(index));
    const int row = kAreaTop + (index - static_cast<int32_t>(history.count));
    std::memcpy(scratch, screen + row * kScreenCols * 2, kScreenCols * 2);
    return scratch;
}

uint8_t fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

void draw_position()
{
    char row[kScreenCols + 1];
    std::memset(row, ' ', kScreenCols);
    row[kScreenCols] = 0;
    char where[32];
    const int n = std::snprintf(where, sizeof where, " Review %d-%d of %d", viewer.top + 1,
                                viewer.top + kAreaRows, total_lines());
    std::memcpy(row, where, static_cast<size_t>(n));
    status_text(0, row, kStatusNormal);
    // The position takes up to 28 columns ("Review 32769-32792 of 32792");
    // the note after it is cut to the row's end.
    constexpr int kNoteCol = 30;
    char note[kScreenCols - kNoteCol + 1];
    int length = 0;
    auto add = [&](const char* text) {
        for (; *text != 0 && length < kScreenCols - kNoteCol; ++text) note[length++] = *text;
    };
    if (viewer.not_found) {
        add("Not found: ");
        add(viewer.text);
    } else {
        add("PgUp PgDn \x18\x19 Home End  / Find  N Next  Other: back");
    }
    note[length] = 0;
    status_text(kNoteCol, note, kStatusHighlight);
}

void draw_view()
{
    const uint8_t bar = video.active_colours[kMenuSelectBar];
    for (int r = 0; r < kAreaRows; ++r) {
        PlatCell scratch[kScreenCols];
        const int32_t index = viewer.top + r;
        const PlatCell* cells = line_cells(index, viewer.live, scratch);
        PlatCell* out = &plat_video[(kAreaTop + r) * kScreenCols];
        std::memcpy(out, cells, sizeof scratch);
        if (index == viewer.match.line)
            for (int c = viewer.match.col; c < viewer.match.col + viewer.match_length; ++c) out[c].attr = bar;
    }
    plat_screen_changed();
    draw_position();
}

void move_to(int32_t top)
{
    if (top > bottom_top()) top = bottom_top();
    if (top < 0) top = 0;
    viewer.top = top;
}

// A text typed in a small window over the view; false when left with Esc or empty.
bool ask_text()
{
    general_window_open(14, 11, 52, 1);
    print_at(0, 1, "Find:", kMenuHighlight);
    char typed[kScrollbackSearchMax + 1];
    std::memcpy(typed, viewer.text, sizeof typed);
    const uint8_t upper = upper_case_input;
    upper_case_input = 0;
    const int16_t length = edit_line(0, 8, typed, kScrollbackSearchMax);
    upper_case_input = upper;
    window_close();
    if (length <= 0) return false;
    std::memcpy(viewer.text, typed, sizeof typed);
    return true;
}

// Backwards from (line, col); a match is shown on the middle row where the
// history allows.
void search_from(int32_t line, int col)
{
    const ScrollbackMatch m = scrollback_find(viewer.text, line, col, viewer.live);
    viewer.not_found = m.line < 0;
    if (viewer.not_found) return;
    viewer.match = m;
    viewer.match_length = static_cast<int16_t>(std::strlen(viewer.text));
    move_to(m.line - kAreaRows / 2 + 1);
}

void search_next()
{
    if (viewer.text[0] == 0 && !ask_text()) return;
    if (viewer.match.line < 0) search_from(viewer.top + kAreaRows, 0);
    else search_from(viewer.match.line, viewer.match.col);
}

void search_new()
{
    if (!ask_text()) return;
    viewer.match.line = -1;
    search_from(viewer.top + kAreaRows, 0);
}

// The keys that move the view; false for any other key.
bool move_key(uint16_t key)
{
    switch (key) {
    case kPgUp:
    case kShiftPgUp: move_to(viewer.top - kPage); return true;
    case kPgDn: move_to(viewer.top + kPage); return true;
    case kUp: move_to(viewer.top - 1); return true;
    case kDown: move_to(viewer.top + 1); return true;
    case kHome: move_to(0); return true;
    case kEnd: move_to(bottom_top()); return true;
    default: return false;
    }
}

}  // namespace

void scrollback_keep_rows(int top, int count)
{
    if (history.off) return;
    for (int r = top; r < top + count && r < kScreenRows; ++r) keep_line(&plat_video[r * kScreenCols]);
}

void scrollback_keep_area()
{
    int last = kAreaTop + kAreaRows - 1;
    for (; last >= kAreaTop; --last) {
        bool blank = true;
        for (int c = 0; c < kScreenCols && blank; ++c) blank = blank_cell(plat_video[last * kScreenCols + c]);
        if (!blank) break;
    }
    scrollback_keep_rows(kAreaTop, last - kAreaTop + 1);
}

void scrollback_clear()
{
    history.next = 0;
    history.count = 0;
    history.kept = 0;
    viewer.text[0] = 0;
}

void scrollback_keeping(bool on) { history.off = !on; }

uint32_t scrollback_count() { return history.count; }
uint64_t scrollback_kept() { return history.kept; }

const PlatCell* scrollback_line(uint32_t index)
{
    return history.line[(history.next - history.count + index) & kSlotMask];
}

ScrollbackMatch scrollback_find(const char* text, int32_t line, int col, const uint8_t* screen)
{
    uint8_t want[kScreenCols];
    int length = 0;
    for (; text[length] != 0; ++length) {
        if (length == kScreenCols) return {-1, 0};
        want[length] = fold(static_cast<uint8_t>(text[length]));
    }
    const int32_t total = static_cast<int32_t>(history.count) + (screen ? kAreaRows : 0);
    if (length == 0) return {-1, 0};
    if (line >= total) {
        line = total - 1;
        col = kScreenCols;
    }
    for (int32_t l = line; l >= 0; --l) {
        PlatCell scratch[kScreenCols];
        const PlatCell* cells = line_cells(l, screen, scratch);
        int start = l == line ? col - 1 : kScreenCols - length;
        if (start > kScreenCols - length) start = kScreenCols - length;
        for (int c = start; c >= 0; --c) {
            if (fold(cells[c].ch) != want[0]) continue;
            int i = 1;
            while (i < length && fold(cells[c + i].ch) == want[i]) ++i;
            if (i == length) return {l, static_cast<int16_t>(c)};
        }
    }
    return {-1, 0};
}

void scrollback_view()
{
    save_whole_screen(viewer.live);
    const uint8_t cursor_was = terminal.cursor_visible;
    show_cursor(0);
    viewer.match.line = -1;
    viewer.not_found = false;
    move_to(bottom_top() - kPage);   // opens a page up, as Shift-Page Up does in a terminal
    for (;;) {
        draw_view();
        const uint16_t key = read_key(1);
        viewer.not_found = false;
        if (move_key(key)) continue;
        const uint8_t ch = key_char(key);
        if (ch == '/') search_new();
        else if (ch == 'n' || ch == 'N') search_next();
        else break;
    }
    restore_whole_screen(viewer.live);
    show_cursor(cursor_was);
}
