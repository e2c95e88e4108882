// The window display: the cell array drawn as a VGA card draws text mode, in a
// window of the program's own (SDL2), and the keyboard read from that window.
//
// The picture is 80 x 25 cells of 8 x 16 pixels (640 x 400) in the font of
// psf.h and the 16 colours of the VGA palette, scaled by the largest whole
// factor that fits the window and centred on black. Attribute bit 7 blinks the
// character; the cursor is drawn from the BIOS cursor shape, blinking. Mode 7
// shows the monochrome adapter's look. Frames go out only for cells that
// changed, at most at the display's refresh rate, and the blink wakes the idle
// wait only when it changes the picture: each turn of a cursor that shows
// (every 8 frames), else each turn of a blinking character that can be seen
// (every 16). On X a small change costs one wake-up: it is not waited for.
//
//   window_prepare(why)     font and SDL video up, the window open; false with a reason
//   window_shutdown()       window closed, SDL video down
//   window_on()             the window is open
//   window_flush(now)       draw what changed: now, or when a frame is due
//   window_pump()           take SDL's events: keys into the key queue, resize, close
//   window_event_fd()       descriptor that becomes readable when events come (-1: none)
//   window_wait_ns()        how long the idle wait may sleep for the window's sake
//
// Tests draw at a chosen moment and read the pixels back:
//   window_draw_at(us)      a frame at that monotonic time, changed cells only
//   window_surface()        what the window shows; window_scale/left/top: where the picture sits
//   window_key_words(e, out) the key words of one SDL event (a text event may type several)
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/host/host_screen_internal.h"
#include "platform/host/psf.h"

union SDL_Event;
struct SDL_Surface;

constexpr int kCellWidth = 8, kCellHeight = 16;
constexpr int kPictureWidth = 80 * kCellWidth, kPictureHeight = 25 * kCellHeight;

// The VGA palette as 0xRRGGBB: the DAC levels 0x00, 0x55, 0xAA, 0xFF, with
// colour 6 brown (0xAA5500) rather than dark yellow.
constexpr uint32_t kVgaPalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

bool window_prepare(char* why, size_t why_size);
void window_shutdown();
bool window_on();
void window_flush(bool now);
void window_changed();        // cells, cursor or mode changed: a frame is due
void window_pump();
bool window_render_open();    // the screen starts: the window prepared if it is not yet
TextStyle window_exit_style();
void window_bell();           // the window flashes; the terminal we came from rings
int  window_event_fd();
uint64_t window_wait_ns();

void window_draw_at(uint64_t now_us);
// When the picture next changes by itself after the last frame: the cursor's
// next turn while it shows, else a shown blinking character's; UINT64_MAX
// while nothing on it blinks.
uint64_t window_next_change_us();
SDL_Surface* window_surface();
int  window_scale();
int  window_left();
int  window_top();
const PsfFont& window_font();
constexpr int kWindowKeyMax = 8;
int  window_key_words(const SDL_Event& e, uint16_t out[kWindowKeyMax]);
// The next text event is (or, with false, is no longer) the text of a key
// already taken, such as Alt-Enter's.
void window_keys_drop_text(bool drop = true);

// The blink of VGA text mode, from a 70 Hz frame count: the cursor turns every
// 8 frames, blinking characters every 16. Visible in the first half.
bool window_cursor_phase(uint64_t now_us);
bool window_text_phase(uint64_t now_us);

// The scan lines the VGA BIOS draws for a cursor shape in 16-line cells (it
// stretches shapes meant for the 8-line CGA cell); false: no cursor shows.
bool window_cursor_lines(uint16_t shape, int* first, int* last);
