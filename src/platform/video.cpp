// The BIOS video services over the cell array, for both platforms.
#include "platform/video.h"

#include <cstring>

PlatCell plat_video[kScreenRows * kScreenCols];

namespace {

constexpr int kCells = kScreenRows * kScreenCols;

struct VideoState {
    int      mode = 3;
    uint16_t shape = kVideoColourCursor;
    int      row = 0, col = 0;
    bool     wrap_held = false;   // the cursor is on the last column, its glyph written
};
VideoState V;

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

PlatCell& cell(int row, int col) { return plat_video[row * kScreenCols + col]; }

void fill(PlatCell* from, int count, PlatCell blank) {
    for (int i = 0; i < count; ++i) from[i] = blank;
}

// The teletype's line feed: at the bottom the whole screen scrolls, the new
// line blank in the attribute of the cell under the cursor, as the BIOS does.
void teletype_line_feed() {
    if (V.row < kScreenRows - 1) {
        ++V.row;
        return;
    }
    video_scroll_up(1, 0, 0, kScreenRows - 1, kScreenCols - 1, cell(V.row, V.col).attr);
}

void teletype_glyph(uint8_t c) {
    cell(V.row, V.col).ch = c;   // the teletype keeps the attribute already in the cell
    if (++V.col == kScreenCols) {
        V.col = 0;
        teletype_line_feed();
    }
}

// Where a held wrap goes: the start of the next line.
void take_held_wrap() {
    if (!V.wrap_held) return;
    V.wrap_held = false;
    V.col = 0;
    teletype_line_feed();
}

void child_glyph(uint8_t c) {
    take_held_wrap();
    cell(V.row, V.col).ch = c;   // as the teletype, the cell keeps its attribute
    if (V.col < kScreenCols - 1) ++V.col;
    else V.wrap_held = true;
}

}  // namespace

void video_reset(int mode) {
    V = VideoState{};
    video_set_mode(mode);
}

void video_set_mode(int mode) {
    video_found_mode(mode);
    V.row = V.col = 0;
    V.wrap_held = false;
    fill(plat_video, kCells, PlatCell{0x20, 0x07});
}

void video_found_mode(int mode) {
    V.mode = mode;
    V.shape = mode == 7 ? kVideoMonoCursor : kVideoColourCursor;
}

int video_mode() { return V.mode; }
uint16_t video_cursor_shape() { return V.shape; }
void video_set_cursor_shape(uint16_t shape) { V.shape = shape; }

void video_set_cursor_pos(int row, int col) {
    V.wrap_held = false;
    V.row = clamp(row, 0, kScreenRows - 1);
    V.col = clamp(col, 0, kScreenCols - 1);
}

void video_cursor_pos(int* row, int* col) {
    if (row) *row = V.row;
    if (col) *col = V.col;
}

void video_scroll_up(int lines, int top, int left, int bottom, int right, uint8_t blank_attr) {
    top = clamp(top, 0, kScreenRows - 1);
    bottom = clamp(bottom, 0, kScreenRows - 1);
    left = clamp(left, 0, kScreenCols - 1);
    right = clamp(right, 0, kScreenCols - 1);
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1, width = right - left + 1;
    if (lines <= 0 || lines > height) lines = height;   // 0 clears the rectangle
    const PlatCell blank{0x20, blank_attr};
    const int kept = height - lines;
    if (width == kScreenCols) {
        // Whole rows are contiguous: one move of the kept rows, one fill of the new ones.
        PlatCell* first = &cell(top, 0);
        std::memmove(first, first + lines * kScreenCols, sizeof(PlatCell) * static_cast<size_t>(kept * kScreenCols));
        fill(first + kept * kScreenCols, lines * kScreenCols, blank);
        return;
    }
    for (int r = top; r < top + kept; ++r)
        std::memcpy(&cell(r, left), &cell(r + lines, left), sizeof(PlatCell) * static_cast<size_t>(width));
    for (int r = top + kept; r <= bottom; ++r) fill(&cell(r, left), width, blank);
}

void video_write_char_n(uint8_t ch, uint8_t attr, int count) {
    const int at = V.row * kScreenCols + V.col;
    if (count > kCells - at) count = kCells - at;
    if (count > 0) fill(plat_video + at, count, PlatCell{ch, attr});
}

int video_console_write(const char* text, int length) {
    int bells = 0;
    if (length > 0) take_held_wrap();
    for (int i = 0; i < length; ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        switch (c) {
        case 0x07: ++bells; break;
        case 0x08: if (V.col > 0) --V.col; break;   // the teletype moves back without erasing
        // DOS expands TAB on the console to the next multiple of 8 before the
        // BIOS sees it; the teletype itself would show glyph 9.
        case 0x09: do teletype_glyph(' '); while (V.col % 8 != 0); break;
        case 0x0A: teletype_line_feed(); break;
        case 0x0D: V.col = 0; break;
        default: teletype_glyph(c); break;
        }
    }
    return bells;
}

int video_child_write(const char* text, int length) {
    int bells = 0;
    for (int i = 0; i < length; ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        switch (c) {
        case 0x07: ++bells; break;
        // Back from a held wrap is the last column itself, whose glyph the
        // next one replaces.
        case 0x08:
            if (V.wrap_held) V.wrap_held = false;
            else if (V.col > 0) --V.col;
            break;
        // Spaces to the next multiple of 8, as DOS expands it; a TAB stops at
        // the last column, as a terminal's tab stops do, and never wraps.
        case 0x09:
            if (!V.wrap_held) do child_glyph(' '); while (!V.wrap_held && V.col % 8 != 0);
            break;
        case 0x0A: teletype_line_feed(); break;   // the column, and a held wrap, stay
        case 0x0D: V.wrap_held = false; V.col = 0; break;
        default: child_glyph(c); break;
        }
    }
    return bells;
}

void video_child_glyph(uint8_t ch) { child_glyph(ch); }

void video_child_done() { take_held_wrap(); }
