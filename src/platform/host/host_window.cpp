// The window display (see host_window.h). Cells are drawn straight into the
// window's surface, each pixel scaled to a square of whole pixels, so the
// picture is exact at every size; nothing goes through a GPU renderer, which
// also lets the same code draw into SDL's offscreen and dummy drivers.
#include "platform/host/host_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <dlfcn.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/host/host.h"
#include "platform/host/host_screen_internal.h"
#include "platform/platform.h"
#include "platform/video.h"

namespace {

constexpr int kCells = kScreenRows * kScreenCols;
constexpr uint64_t kVgaFrameMicroHz = 70086000;   // 70.086 Hz, the 400-line text mode's refresh
constexpr uint64_t kNoEventFdPollNs = 16000000;   // drivers without a descriptor: look this often

struct WindowState {
    SDL_Window* window = nullptr;
    PsfFont font{};
    bool open = false;
    bool display_lost = false;    // the X server went away: nothing may be asked of it
    bool dirty = true;
    bool full_redraw = true;
    bool fullscreen = false;
    bool events_waiting = false;  // events came in since the idle wait last looked
    bool cursor_blinks = false;   // the last frame showed a cursor, which turns every 8 frames
    bool text_blinks = false;     // ... or a blinking character that shows, every 16
    int scale = 1, left = 0, top = 0;
    int surface_w = 0, surface_h = 0;
    int event_fd = -1;
    uint64_t frame_gap_us = 16667;
    uint64_t last_draw_us = 0;
    uint32_t shown[kCells];       // each cell's look as last drawn (see cell_look)
    uint32_t pixel[16];           // the palette in the surface's pixel format
    bool blank_glyph[256];        // no pixel set: blinking shows nothing
};
WindowState W;

uint64_t now_us() { return host_now_us(); }

uint64_t vga_frame(uint64_t us) { return us * (kVgaFrameMicroHz / 1000000) / 1000000 +
                                         us * (kVgaFrameMicroHz % 1000000) / 1000000000000; }

// When frame number f begins, in microseconds (the first moment vga_frame gives f).
uint64_t frame_start_us(uint64_t f) {
    uint64_t us = f * 1000000000000 / kVgaFrameMicroHz;
    while (vga_frame(us) < f) ++us;
    return us;
}

bool mono_mode() { return video_mode() == 7; }

// What a cell shows, in one word: character, attribute, the blink phase where
// it matters, and the cursor's lines when the cursor is on it.
uint32_t cell_look(int i, bool text_on, bool cursor_on, int cursor_cell, int first, int last) {
    const PlatCell c = plat_video[i];
    uint32_t look = c.ch | uint32_t(c.attr) << 8;
    if ((c.attr & 0x80) && !text_on) look |= 1u << 16;
    if (i == cursor_cell && cursor_on) look |= 1u << 17 | uint32_t(first) << 18 | uint32_t(last) << 23;
    if (mono_mode()) look |= 1u << 28;
    return look;
}

// The foreground and background palette entries of an attribute, and whether
// the cell is underlined (the monochrome adapter's attribute 0x01).
void colours_of(uint8_t attr, bool mono, int* fg, int* bg, bool* underline) {
    *underline = false;
    if (!mono) {
        *fg = attr & 0x0F;
        *bg = (attr >> 4) & 7;
        return;
    }
    const int f = attr & 7, b = (attr >> 4) & 7;
    if (f == 0 && b == 0) {
        *fg = *bg = 0;
    } else if (f == 0) {
        *fg = 0;
        *bg = 7;
    } else {
        *fg = (attr & 8) ? 15 : 7;
        *bg = 0;
        *underline = f == 1;
    }
}

void put_block(uint8_t* row_start, int x, int bpp, uint32_t value, int count) {
    uint8_t* p = row_start + size_t(x) * size_t(bpp);
    switch (bpp) {
    case 4:
        for (int k = 0; k < count; ++k) reinterpret_cast<uint32_t*>(p)[k] = value;
        break;
    case 2:
        for (int k = 0; k < count; ++k) reinterpret_cast<uint16_t*>(p)[k] = uint16_t(value);
        break;
    case 3:
        for (int k = 0; k < count; ++k) std::memcpy(p + 3 * k, &value, 3);   // little-endian hosts
        break;
    default:
        std::memset(p, int(value & 0xFF), size_t(count));
        break;
    }
}

void draw_cell(SDL_Surface* s, int i, uint32_t look) {
    const uint8_t ch = look & 0xFF, attr = (look >> 8) & 0xFF;
    int fg, bg;
    bool underline;
    colours_of(attr, (look >> 28) & 1, &fg, &bg, &underline);
    const bool hidden = (look >> 16) & 1;
    const bool cursor = (look >> 17) & 1;
    const int first = (look >> 18) & 0x1F, last = (look >> 23) & 0x1F;
    const int bpp = s->format->BytesPerPixel;
    const int x0 = W.left + (i % kScreenCols) * kCellWidth * W.scale;
    const int y0 = W.top + (i / kScreenCols) * kCellHeight * W.scale;
    const uint8_t* glyph = W.font.glyph[ch];
    for (int line = 0; line < kCellHeight; ++line) {
        uint8_t bits = hidden ? 0 : glyph[line];
        if (underline && !hidden && line == kCellHeight - 1) bits = 0xFF;
        if (cursor && line >= first && line <= last) bits = 0xFF;   // drawn in the cell's foreground
        for (int dy = 0; dy < W.scale; ++dy) {
            uint8_t* row = static_cast<uint8_t*>(s->pixels) + size_t(y0 + line * W.scale + dy) * size_t(s->pitch);
            for (int px = 0; px < kCellWidth; ++px) {
                const int colour = (bits & (0x80 >> px)) ? fg : bg;
                put_block(row, x0 + px * W.scale, bpp, W.pixel[colour], W.scale);
            }
        }
    }
}

// The largest whole scale that fits, the picture centred, the palette mapped.
void lay_out(SDL_Surface* s) {
    W.surface_w = s->w;
    W.surface_h = s->h;
    int k = std::min(s->w / kPictureWidth, s->h / kPictureHeight);
    W.scale = k < 1 ? 1 : k;
    W.left = (s->w - kPictureWidth * W.scale) / 2;
    W.top = (s->h - kPictureHeight * W.scale) / 2;
    if (W.left < 0) W.left = 0;
    if (W.top < 0) W.top = 0;
    for (int c = 0; c < 16; ++c)
        W.pixel[c] = SDL_MapRGB(s->format, (kVgaPalette[c] >> 16) & 0xFF, (kVgaPalette[c] >> 8) & 0xFF,
                                kVgaPalette[c] & 0xFF);
}

// Whether a blinking cell looks different in the off phase: it has pixels of
// the foreground to hide.
bool blink_shows(PlatCell c, bool mono) {
    int fg, bg;
    bool underline;
    colours_of(c.attr, mono, &fg, &bg, &underline);
    return W.pixel[fg] != W.pixel[bg] && (underline || !W.blank_glyph[c.ch]);
}

#if defined(SDL_VIDEO_DRIVER_X11)
// A small change goes to the X server as the pixels themselves, flushed but
// not waited for: SDL's own present puts the picture through shared memory
// and then waits for the server's reply (XSync), a second wake-up for every
// blink of the cursor. Big changes still go SDL's way.
constexpr int kDirectPresentPixels = 65536;
struct XDirect {
    Display* display = nullptr;
    ::Window window = 0;
    Visual* visual = nullptr;
    int depth = 0;
    GC gc = nullptr;
    decltype(&XCreateImage) create_image = nullptr;
    decltype(&XPutImage) put_image = nullptr;
    decltype(&XFlush) flush = nullptr;
    decltype(&XFreeGC) free_gc = nullptr;
};
XDirect X;

void direct_open(Display* display, ::Window window) {
    X = XDirect{};
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11) return;
    auto get_attributes = reinterpret_cast<decltype(&XGetWindowAttributes)>(dlsym(x11, "XGetWindowAttributes"));
    auto create_gc = reinterpret_cast<decltype(&XCreateGC)>(dlsym(x11, "XCreateGC"));
    X.create_image = reinterpret_cast<decltype(&XCreateImage)>(dlsym(x11, "XCreateImage"));
    X.put_image = reinterpret_cast<decltype(&XPutImage)>(dlsym(x11, "XPutImage"));
    X.flush = reinterpret_cast<decltype(&XFlush)>(dlsym(x11, "XFlush"));
    X.free_gc = reinterpret_cast<decltype(&XFreeGC)>(dlsym(x11, "XFreeGC"));
    dlclose(x11);   // SDL's own reference keeps it loaded
    XWindowAttributes a;
    if (!get_attributes || !create_gc || !X.create_image || !X.put_image || !X.flush || !X.free_gc ||
        get_attributes(display, window, &a) == 0)
        return;
    XGCValues values{};
    values.graphics_exposures = False;
    X.gc = create_gc(display, window, GCGraphicsExposures, &values);
    X.display = display;
    X.window = window;
    X.visual = a.visual;
    X.depth = a.depth;
}

void direct_close() {
    if (X.gc && !W.display_lost) X.free_gc(X.display, X.gc);
    X = XDirect{};
}

bool direct_present(SDL_Surface* s, const SDL_Rect& box) {
    if (!X.gc || W.display_lost || box.w * box.h > kDirectPresentPixels) return false;
    XImage* image = X.create_image(X.display, X.visual, static_cast<unsigned>(X.depth), ZPixmap, 0,
                                   static_cast<char*>(s->pixels), static_cast<unsigned>(s->w),
                                   static_cast<unsigned>(s->h), 32, s->pitch);
    if (!image) return false;
    image->byte_order = SDL_BYTEORDER == SDL_BIG_ENDIAN ? MSBFirst : LSBFirst;   // as the surface holds them
    const bool same_format = image->bits_per_pixel == s->format->BitsPerPixel;
    if (same_format) {
        X.put_image(X.display, X.window, X.gc, image, box.x, box.y, box.x, box.y, static_cast<unsigned>(box.w),
                    static_cast<unsigned>(box.h));
        X.flush(X.display);
    }
    image->data = nullptr;   // the surface's pixels, not the image's to free
    image->f.destroy_image(image);
    return same_format;
}
#endif

// The changed part of the surface to the screen.
void present(SDL_Surface* s, const SDL_Rect& box) {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (direct_present(s, box)) return;
#endif
    SDL_UpdateWindowSurfaceRects(W.window, &box, 1);
}

void draw_frame(uint64_t at_us) {
    SDL_Surface* s = SDL_GetWindowSurface(W.window);
    if (!s) return;
    // A window smaller than the picture is shown from its top-left corner, cut off.
    const bool fits = s->w >= kPictureWidth && s->h >= kPictureHeight;
    if (s->w != W.surface_w || s->h != W.surface_h) W.full_redraw = true;
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
    if (W.full_redraw) {
        lay_out(s);
        SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
    }
    int row = 0, col = 0;
    video_cursor_pos(&row, &col);
    int first = 0, last = 0;
    const bool cursor_shown = window_cursor_lines(video_cursor_shape(), &first, &last);
    const bool cursor_on = cursor_shown && window_cursor_phase(at_us);
    const bool text_on = window_text_phase(at_us);
    const int cursor_cell = row * kScreenCols + col;
    int low = kCells, high = -1, left = kScreenCols, right = -1;
    const bool mono = mono_mode();
    bool text_blinks = false;
    for (int i = 0; i < kCells; ++i) {
        const PlatCell c = plat_video[i];
        if ((c.attr & 0x80) && !text_blinks) text_blinks = blink_shows(c, mono);
        const uint32_t look = cell_look(i, text_on, cursor_on, cursor_cell, first, last);
        if (!W.full_redraw && look == W.shown[i]) continue;
        const int x = W.left + (i % kScreenCols + 1) * kCellWidth * W.scale;
        const int y = W.top + (i / kScreenCols + 1) * kCellHeight * W.scale;
        if (x <= s->w && y <= s->h) draw_cell(s, i, look);
        W.shown[i] = look;
        if (i < low) low = i;
        high = i;
        left = std::min(left, i % kScreenCols);
        right = std::max(right, i % kScreenCols);
    }
    W.cursor_blinks = cursor_shown;
    W.text_blinks = text_blinks;
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    if (W.full_redraw || !fits) {
        SDL_UpdateWindowSurface(W.window);
    } else if (high >= 0) {
        // The cells that changed, as one rectangle.
        const int cell_w = kCellWidth * W.scale, cell_h = kCellHeight * W.scale;
        const SDL_Rect box{W.left + left * cell_w, W.top + (low / kScreenCols) * cell_h, (right - left + 1) * cell_w,
                           (high / kScreenCols - low / kScreenCols + 1) * cell_h};
        present(s, box);
    }
    W.full_redraw = false;
    W.dirty = false;
    W.last_draw_us = at_us;
}

// When the picture next changes by itself after the frame drawn at at_us: the
// cursor's next turn while one shows, else a blinking character's while one
// shows; never when nothing blinks.
uint64_t next_blink_us(uint64_t at_us) {
    const uint64_t step = W.cursor_blinks ? 8 : W.text_blinks ? 16 : 0;
    if (step == 0) return UINT64_MAX;
    return frame_start_us((vga_frame(at_us) / step + 1) * step);
}

void push_word(uint16_t w) {
    if (w) host_keys_queue_word(w);
}

void toggle_fullscreen() {
    W.fullscreen = !W.fullscreen;
    SDL_SetWindowFullscreen(W.window, W.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    W.full_redraw = W.dirty = true;
}

void take_event(const SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT:
        // Closing the window ends the program in order, as a hang-up does.
        std::raise(SIGHUP);
        break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) std::raise(SIGHUP);
        else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                 e.window.event == SDL_WINDOWEVENT_RESTORED || e.window.event == SDL_WINDOWEVENT_SHOWN)
            W.full_redraw = W.dirty = true;
        break;
    case SDL_KEYDOWN:
        if (e.key.keysym.scancode == SDL_SCANCODE_RETURN && (e.key.keysym.mod & KMOD_ALT)) {
            window_keys_drop_text();
            if (!e.key.repeat) toggle_fullscreen();
            break;
        }
        [[fallthrough]];
    default: {
        uint16_t words[kWindowKeyMax];
        const int n = window_key_words(e, words);
        for (int i = 0; i < n; ++i) push_word(words[i]);
        break;
    }
    }
}

#if defined(SDL_VIDEO_DRIVER_X11)
// Xlib ends the program when the connection to the X server breaks (the
// server went away), once this returns. The exit handlers then restore the
// terminal and close the window: closing it would wait for the dead server's
// answer for ever, at full speed, so the window is taken as gone already.
int display_lost(Display*) {
    W.display_lost = true;
    static const char text[] = "palvero: the window's display is gone\n";
    ssize_t ignored = ::write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
    return 0;
}

// SDL loads Xlib itself, so its handler is set through the library SDL loaded.
void watch_display() {
    using IoErrorHandler = int (*)(Display*);
    using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11) return;
    if (auto set = reinterpret_cast<SetIoErrorHandler>(dlsym(x11, "XSetIOErrorHandler"))) set(display_lost);
    dlclose(x11);   // SDL's own reference keeps it loaded
}
#endif

bool fail(char* why, size_t size, const char* text, const char* detail) {
    std::snprintf(why, size, "%s%s%s", text, detail && *detail ? ": " : "", detail ? detail : "");
    return false;
}

}  // namespace

// ---- the display -----------------------------------------------------------------

bool window_prepare(char* why, size_t why_size) {
    if (W.open) return true;
    // The font first: without it there is nothing to draw with.
    const char* chosen = std::getenv("PALVERO_FONT");
    if (chosen && *chosen) {
        const PsfStatus got = psf_load_file(chosen, &W.font);
        if (got != PsfStatus::loaded) {
            std::snprintf(why, why_size, "the font %s %s", chosen, psf_status_text(got));
            return false;
        }
    } else {
        PsfStatus got = PsfStatus::cannot_be_opened;
        const char* tried = kPsfDefaultPaths[0];
        for (int i = 0; kPsfDefaultPaths[i] && got != PsfStatus::loaded; ++i) {
            const PsfStatus r = psf_load_file(kPsfDefaultPaths[i], &W.font);
            // A damaged file is worth telling about; a missing one is only the next to try.
            if (r == PsfStatus::loaded || got == PsfStatus::cannot_be_opened) {
                got = r;
                tried = kPsfDefaultPaths[i];
            }
        }
        switch (got) {
        case PsfStatus::loaded:
            break;
        case PsfStatus::cannot_be_opened:
            return fail(why, why_size, "no 8 x 16 console font is installed (Debian package console-data)",
                        nullptr);
        default:
            std::snprintf(why, why_size, "the font %s %s", tried, psf_status_text(got));
            return false;
        }
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");   // SIGTERM and SIGHUP stay ours
    // The window's own surface through X shared memory: a GL texture behind it
    // (software GL where there is no GPU) would cost threads and CPU for nothing.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail(why, why_size, "no display", SDL_GetError());
    // Twice the VGA picture where the screen has room, else once.
    int scale = 1;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w >= 2 * kPictureWidth + 40 &&
        usable.h >= 2 * kPictureHeight + 80)
        scale = 2;
    W.window = SDL_CreateWindow("Palvero", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kPictureWidth * scale,
                                kPictureHeight * scale, SDL_WINDOW_RESIZABLE);
    if (!W.window) {
        fail(why, why_size, "the window cannot be opened", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_SetWindowMinimumSize(W.window, kPictureWidth, kPictureHeight);
    SDL_DisplayMode mode{};
    W.frame_gap_us = 16667;
    if (SDL_GetWindowDisplayMode(W.window, &mode) == 0 && mode.refresh_rate > 0)
        W.frame_gap_us = 1000000u / uint64_t(mode.refresh_rate);
    W.event_fd = -1;
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(W.window, &info) && info.subsystem == SDL_SYSWM_X11) {
        W.event_fd = ConnectionNumber(info.info.x11.display);
        watch_display();
        direct_open(info.info.x11.display, info.info.x11.window);
    }
#endif
    for (int ch = 0; ch < 256; ++ch) {
        bool blank = true;
        for (int line = 0; line < kCellHeight; ++line) blank = blank && W.font.glyph[ch][line] == 0;
        W.blank_glyph[ch] = blank;
    }
    SDL_StartTextInput();
    W.open = true;
    W.full_redraw = W.dirty = true;
    W.surface_w = W.surface_h = 0;
    W.fullscreen = false;
    window_keys_drop_text(false);
    W.events_waiting = false;
    return true;
}

void window_shutdown() {
    if (!W.open) return;
#if defined(SDL_VIDEO_DRIVER_X11)
    direct_close();
#endif
    if (W.display_lost) {
        W.window = nullptr;
        W.open = false;
        return;
    }
    SDL_DestroyWindow(W.window);
    W.window = nullptr;
    W.open = false;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool window_on() { return W.open; }

bool window_render_open() {
    char why[160];
    return window_prepare(why, sizeof why);
}

// The last screen goes as text to the terminal the program was started from,
// if any; a desktop launcher's output is no place for it.
TextStyle window_exit_style() {
    if (!isatty(STDOUT_FILENO)) return TextStyle::plain;
    return video_mode() == 7 ? TextStyle::mono : TextStyle::colour16;
}

void window_bell() {
    if (!W.open) return;
    SDL_FlashWindow(W.window, SDL_FLASH_BRIEFLY);
    if (isatty(STDOUT_FILENO)) {
        ssize_t ignored = ::write(STDOUT_FILENO, "\a", 1);
        (void)ignored;
    }
}

void window_flush(bool now) {
    if (!W.open) return;
    // Called for every byte while output streams: the clock is read on every
    // 16th call only, and the coarse one (a few ms) is plenty for frame gaps.
    static unsigned calls = 0;
    if (!now && (++calls & 15) != 0) return;
    const uint64_t t = now ? now_us() : host_screen_clock_us();
    if (!W.dirty && next_blink_us(W.last_draw_us) <= t) W.dirty = true;
    if (!W.dirty) return;
    if (!now && t < W.last_draw_us + W.frame_gap_us) return;   // the coarse clock may lag the fine one
    draw_frame(t);
}

void window_changed() { W.dirty = true; }

void window_pump() {
    if (!W.open) return;
    SDL_Event e;
    SDL_PumpEvents();
    while (SDL_PollEvent(&e) == 1) {
        W.events_waiting = true;
        take_event(e);
    }
}

int window_event_fd() {
    if (!W.open) return -1;
    // Whatever Xlib already read off the connection would not wake a poll on it.
    window_pump();
    return W.event_fd;
}

uint64_t window_wait_ns() {
    if (!W.open) return UINT64_MAX;
    // Keys already queued do not count: whoever waits has seen them.
    if (W.events_waiting) {
        W.events_waiting = false;
        return 0;
    }
    uint64_t wait = W.event_fd < 0 ? kNoEventFdPollNs : UINT64_MAX;
    const uint64_t t = now_us();
    if (W.dirty) {
        const uint64_t due = W.last_draw_us + W.frame_gap_us;
        wait = std::min(wait, due > t ? (due - t) * 1000 : 0);
    } else if (const uint64_t next = next_blink_us(W.last_draw_us); next != UINT64_MAX) {
        wait = std::min(wait, next > t ? (next - t) * 1000 : 0);
    }
    return wait;
}

void window_draw_at(uint64_t at_us) {
    if (W.open) draw_frame(at_us);
}

uint64_t window_next_change_us() { return W.open ? next_blink_us(W.last_draw_us) : UINT64_MAX; }

SDL_Surface* window_surface() { return W.open ? SDL_GetWindowSurface(W.window) : nullptr; }
int window_scale() { return W.scale; }
int window_left() { return W.left; }
int window_top() { return W.top; }
const PsfFont& window_font() { return W.font; }

bool window_cursor_phase(uint64_t us) { return ((vga_frame(us) >> 3) & 1) == 0; }
bool window_text_phase(uint64_t us) { return ((vga_frame(us) >> 4) & 1) == 0; }

bool window_cursor_lines(uint16_t shape, int* first, int* last) {
    if (shape & 0x2000) return false;
    int start = (shape >> 8) & 0x1F, end = shape & 0x1F;
    // The VGA BIOS's cursor emulation: a shape within the CGA's 8 lines is
    // stretched to the 16-line cell, a two-line underline kept two lines.
    if (end < 8 && start < 8) {
        start = end == start + 1 ? (end + 1) * kCellHeight / 8 - 2 : (start + 1) * kCellHeight / 8 - 1;
        end = (end + 1) * kCellHeight / 8 - 1;
    }
    if (start > end || start >= kCellHeight) return false;
    *first = start;
    *last = end < kCellHeight ? end : kCellHeight - 1;
    return true;
}
