// The simulated screen: the cell array, the cursor and the BIOS video services.
#include "sim/sim.h"
#include "sim/sim_internal.h"

#include "platform/video.h"

namespace {

// What the simulator keeps beside the shared video state: for tests to read.
struct Screen {
    int beeps = 0;
    std::string console;
};

Screen V;

// Cells lie row by row, so row 10, column 5 is index 10 * 80 + 5 = 805. There is no range check
// here; callers must pass a position on the screen.
PlatCell& cell(int row, int col) { return plat_video[row * kScreenCols + col]; }

} // namespace

void sim_screen_reset() {
    // The beep count and console text start over with the screen.
    V = Screen{};
    video_reset(3);
}

// ---- BIOS services ------------------------------------------------------------
int plat_video_mode() { return video_mode(); }
void plat_set_video_mode(int mode) { video_set_mode(mode); }
uint16_t plat_cursor_shape() { return video_cursor_shape(); }
void plat_set_cursor_shape(uint16_t shape) { video_set_cursor_shape(shape); }
void plat_set_cursor_pos(int row, int col) { video_set_cursor_pos(row, col); }
void plat_cursor_pos(int* row, int* col) { video_cursor_pos(row, col); }

void plat_scroll_up(int lines, int top, int left, int bottom, int right, uint8_t blank_attr) {
    video_scroll_up(lines, top, left, bottom, right, blank_attr);
}

void plat_write_char_n(uint8_t ch, uint8_t attr, int count) { video_write_char_n(ch, attr, count); }

void plat_beep() { ++V.beeps; }

void plat_console_write(const char* text, int length) {
    // The length test also protects the cast below, which would turn a negative length into a huge
    // size.
    if (!text || length <= 0) return;
    V.console.append(text, static_cast<size_t>(length));
    // Beeps reported for console text join those of plat_beep() in one count.
    V.beeps += video_console_write(text, length);
}

// Nothing to repaint: tests read the cells directly.
void plat_screen_changed() {}

// ---- the test API ----------------------------------------------------------------
std::string sim_row(int row) {
    // A row off the screen reads as 80 blanks instead of reaching outside the array.
    std::string text(kScreenCols, ' ');
    if (row < 0 || row >= kScreenRows) return text;
    for (int c = 0; c < kScreenCols; ++c) text[static_cast<size_t>(c)] = static_cast<char>(cell(row, c).ch);
    return text;
}

uint8_t sim_attr(int row, int col) { return cell(row, col).attr; }
uint8_t sim_char(int row, int col) { return cell(row, col).ch; }
void sim_cursor(int* row, int* col) { plat_cursor_pos(row, col); }
uint16_t sim_cursor_shape() { return video_cursor_shape(); }

// Call this after sim_reset(), which puts mode 3 back.
void sim_set_video_mode(int mode) { video_found_mode(mode); }

int sim_beeps() { return V.beeps; }
std::string sim_console() { return V.console; }
