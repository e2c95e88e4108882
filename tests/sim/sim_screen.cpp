// The simulated screen: the cell array, the cursor and the BIOS video services.
#include "sim/sim.h"
#include "sim/sim_internal.h"

#include <algorithm>

PlatCell plat_video[kScreenRows * kScreenCols];

namespace {

struct Screen {
    int mode = 3;
    uint16_t shape = 0x0607;
    int row = 0, col = 0;
    int beeps = 0;
    std::string console;
};

Screen V;

uint16_t default_shape(int mode) { return mode == 7 ? 0x0B0C : 0x0607; }

void clear_cells() {
    for (PlatCell& c : plat_video) c = PlatCell{0x20, 0x07};
}

PlatCell& cell(int row, int col) { return plat_video[row * kScreenCols + col]; }

// Teletype line feed: whole-screen scroll at the bottom, the new line blank in
// the attribute of the cell under the cursor, as the BIOS does.
void teletype_line_feed() {
    if (V.row < kScreenRows - 1) {
        ++V.row;
        return;
    }
    uint8_t attr = cell(V.row, V.col).attr;
    plat_scroll_up(1, 0, 0, kScreenRows - 1, kScreenCols - 1, attr);
}

void teletype(uint8_t c) {
    switch (c) {
    case 0x07: ++V.beeps; return;
    case 0x08: if (V.col > 0) --V.col; return;
    case 0x0A: teletype_line_feed(); return;
    case 0x0D: V.col = 0; return;
    default: break;
    }
    cell(V.row, V.col).ch = c;              // teletype keeps the cell's attribute
    if (++V.col == kScreenCols) {
        V.col = 0;
        teletype_line_feed();
    }
}

} // namespace

void sim_screen_reset() {
    V = Screen{};
    clear_cells();
}

// ---- BIOS services ------------------------------------------------------------
int plat_video_mode() { return V.mode; }

void plat_set_video_mode(int mode) {
    V.mode = mode;
    V.shape = default_shape(mode);
    V.row = V.col = 0;
    clear_cells();
}

uint16_t plat_cursor_shape() { return V.shape; }
void plat_set_cursor_shape(uint16_t shape) { V.shape = shape; }

void plat_set_cursor_pos(int row, int col) {
    V.row = std::clamp(row, 0, kScreenRows - 1);
    V.col = std::clamp(col, 0, kScreenCols - 1);
}

void plat_cursor_pos(int* row, int* col) {
    if (row) *row = V.row;
    if (col) *col = V.col;
}

void plat_scroll_up(int lines, int top, int left, int bottom, int right, uint8_t blank_attr) {
    top = std::clamp(top, 0, kScreenRows - 1);
    bottom = std::clamp(bottom, 0, kScreenRows - 1);
    left = std::clamp(left, 0, kScreenCols - 1);
    right = std::clamp(right, 0, kScreenCols - 1);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines <= 0 || lines >= height) lines = height;   // 0 clears the rectangle
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c) {
            int from = r + lines;
            cell(r, c) = from <= bottom ? cell(from, c) : PlatCell{0x20, blank_attr};
        }
    }
}

void plat_write_char_n(uint8_t ch, uint8_t attr, int count) {
    int at = V.row * kScreenCols + V.col;
    int end = std::min(at + std::max(count, 0), kScreenRows * kScreenCols);
    for (int i = at; i < end; ++i) plat_video[i] = PlatCell{ch, attr};
}

void plat_beep() { ++V.beeps; }

void plat_console_write(const char* text, int length) {
    if (!text || length <= 0) return;
    V.console.append(text, static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) teletype(static_cast<uint8_t>(text[i]));
}

void plat_screen_changed() {}

// ---- the test API ----------------------------------------------------------------
std::string sim_row(int row) {
    std::string text(kScreenCols, ' ');
    if (row < 0 || row >= kScreenRows) return text;
    for (int c = 0; c < kScreenCols; ++c) text[static_cast<size_t>(c)] = static_cast<char>(cell(row, c).ch);
    return text;
}

uint8_t sim_attr(int row, int col) { return cell(row, col).attr; }
uint8_t sim_char(int row, int col) { return cell(row, col).ch; }
void sim_cursor(int* row, int* col) { plat_cursor_pos(row, col); }
uint16_t sim_cursor_shape() { return V.shape; }

void sim_set_video_mode(int mode) {
    V.mode = mode;
    V.shape = default_shape(mode);
}

int sim_beeps() { return V.beeps; }
std::string sim_console() { return V.console; }
