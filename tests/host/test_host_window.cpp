// The window display on SDL's dummy video driver: the console font reader,
// the pixels a frame puts in the window's surface (glyphs, colours, blink,
// cursor, scale, the monochrome look), key events as key words, and the
// choice of display.
#include <gtest/gtest.h>

#include <SDL.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/host_screen_internal.h"
#include "platform/host/host_window.h"
#include "platform/host/psf.h"
#include "platform/platform.h"
#include "platform/video.h"

namespace {

// ---- fonts made here ------------------------------------------------------------

// Every glyph different from every other, and no scan line the same as the next.
uint8_t test_bits(int glyph, int line) { return uint8_t(glyph * 7 + line * 29 + 1); }

// Builds a PSF version 2 file: 32 header bytes, then the glyphs. bytes_each is given apart from
// height and width, so that a test can make a header whose sizes contradict each other.
std::vector<uint8_t> psf2(uint32_t count, uint32_t height, uint32_t width, uint32_t bytes_each) {
    std::vector<uint8_t> f(32);
    const uint32_t fields[8] = {0x864AB572u, 0, 32, 0, count, bytes_each, height, width};
    // Eight 32-bit fields, low byte first: 0x864AB572 is stored as 72 B5 4A 86. Field i starts at
    // byte 4 * i, which is how the tests below find the header size at byte 8 and the bytes a
    // glyph at byte 20.
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b) f[size_t(i * 4 + b)] = uint8_t(fields[i] >> (8 * b));
    // Scan line l of glyph g lands at 32 + g * bytes_each + l.
    for (uint32_t g = 0; g < count; ++g)
        for (uint32_t l = 0; l < bytes_each; ++l) f.push_back(test_bits(int(g), int(l)));
    return f;
}

// Builds a PSF version 1 file, whose header is four bytes and has no glyph count. Bit 0 of mode
// tells it instead: 0x02 gives 256 glyphs and 0x03 gives 512.
std::vector<uint8_t> psf1(uint8_t mode, uint8_t height) {
    std::vector<uint8_t> f = {0x36, 0x04, mode, height};
    const int count = (mode & 1) ? 512 : 256;
    for (int g = 0; g < count; ++g)
        for (int l = 0; l < height; ++l) f.push_back(test_bits(g, l));
    return f;
}

std::vector<uint8_t> gzip(const std::vector<uint8_t>& in) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
    deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // A single deflate call with Z_FINISH must find room for the whole result, since nothing here
    // loops for more. The spare 1024 bytes cover the gzip wrapping and the little that data which
    // does not compress would grow.
    std::vector<uint8_t> out(in.size() + 1024);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    // avail_out is by now the unused room, so the difference is the compressed length.
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// Puts the bytes in a new file and returns its path. The caller removes the file.
std::string write_temp(const std::vector<uint8_t>& bytes) {
    std::string path = std::filesystem::temp_directory_path() / "palvero-font-XXXXXX";
    // mkstemp writes the real name over the six X's in place, so path itself names the file
    // afterwards.
    const int fd = mkstemp(path.data());
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
    return path;
}

PsfStatus load(const std::vector<uint8_t>& bytes, PsfFont* font) {
    // One buffer serves every call, which keeps it off the stack. A load therefore finds it as the
    // load before left it, and must not depend on its contents.
    static PsfBuffer scratch;
    return psf_load(bytes.data(), bytes.size(), font, &scratch);
}

TEST(PsfFont, ReadsVersionOneAndTwoPlainOrCompressed) {
    struct Case { const char* name; std::vector<uint8_t> bytes; };
    const Case cases[] = {
        {"psf1", psf1(0x02, 16)},
        {"psf1 512 glyphs", psf1(0x03, 16)},
        {"psf2", psf2(256, 16, 8, 16)},
        {"psf2 512 glyphs", psf2(512, 16, 8, 16)},
        {"psf1 gzip", gzip(psf1(0x02, 16))},
        {"psf2 gzip", gzip(psf2(256, 16, 8, 16))},
    };
    for (const Case& c : cases) {
        PsfFont font{};
        EXPECT_EQ(load(c.bytes, &font), PsfStatus::loaded) << c.name;
        for (int g : {0, 1, 0x41, 0xC9, 0xFF})
            for (int l = 0; l < 16; ++l) ASSERT_EQ(font.glyph[g][l], test_bits(g, l)) << c.name << " glyph " << g;
    }
}

TEST(PsfFont, RefusesWhatItCannotDrawWithAReason) {
    std::vector<uint8_t> cut = psf2(256, 16, 8, 16);
    // The whole file is 32 + 256 * 16 = 4128 bytes, so at 4127 only the last scan line of the last
    // glyph is missing.
    cut.resize(cut.size() - 1);
    std::vector<uint8_t> bad_header = psf2(256, 16, 8, 16);
    // The size field was 32 (20 00 00 00). With its two low bytes set it reads 65535, far beyond
    // the 4128 bytes there are.
    bad_header[8] = 0xFF;   // header size past the end of the file
    bad_header[9] = 0xFF;
    std::vector<uint8_t> broken_gzip = gzip(psf2(256, 16, 8, 16));
    broken_gzip.resize(broken_gzip.size() / 2);
    std::vector<uint8_t> odd_glyph_size = psf2(256, 16, 8, 16);
    odd_glyph_size[20] = 32;   // 32 bytes a glyph for 8 x 16 pixels
    using S = PsfStatus;
    struct Case { const char* name; std::vector<uint8_t> bytes; PsfStatus status; const char* why; };
    // Each file breaks one rule, so that the status names that rule. The 9 x 16 font has a glyph
    // size that fits its width (two bytes a line, 32 in all) and is refused for the width alone.
    // The last entry is all zeros and packs into very few bytes, so the limit has to hold for the
    // inflated size too.
    const Case cases[] = {
        {"empty", {}, S::not_psf, "not a PSF font"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, S::not_psf, "not a PSF font"},
        {"psf1 8 x 14", psf1(0x02, 14), S::not_16_lines_high, "glyphs are not 16 scan lines high"},
        {"psf2 9 x 16", psf2(256, 16, 9, 32), S::not_8_by_16, "glyphs are not 8 x 16"},
        {"psf2 8 x 8", psf2(256, 8, 8, 8), S::not_8_by_16, "glyphs are not 8 x 16"},
        {"psf2 bytes a glyph", odd_glyph_size, S::glyph_size_wrong, "the glyph size does not match 8 x 16"},
        {"psf2 128 glyphs", psf2(128, 16, 8, 16), S::too_few_glyphs, "fewer than 256 glyphs"},
        {"glyphs cut short", cut, S::glyphs_cut_short, "the file ends inside its glyphs"},
        {"header size", bad_header, S::header_damaged, "the header is damaged"},
        {"gzip cut short", broken_gzip, S::inflate_damaged, "the gzip data is damaged"},
        {"gzip past the limit", gzip(std::vector<uint8_t>(kPsfMaxFile + 1)), S::too_large, "the font is too large"},
    };
    for (const Case& c : cases) {
        PsfFont font{};
        const PsfStatus got = load(c.bytes, &font);
        EXPECT_EQ(got, c.status) << c.name;
        EXPECT_STREQ(psf_status_text(got), c.why) << c.name;
    }
}

TEST(PsfFont, RefusesAFileItCannotTakeWithAReason) {
    // One byte over the limit, the smallest file that must be refused for its size.
    const std::string big = write_temp(std::vector<uint8_t>(kPsfMaxFile + 1));
    const std::string dir = std::filesystem::temp_directory_path();
    // path only points into the strings big and dir above, which have to outlive the table.
    struct Case { const char* path; PsfStatus status; const char* why; };
    const Case cases[] = {
        {"/nonexistent/font.psf", PsfStatus::cannot_be_opened, "cannot be opened"},
        {dir.c_str(), PsfStatus::not_regular_file, "is not a regular file"},
        {"/dev/zero", PsfStatus::not_regular_file, "is not a regular file"},
        {big.c_str(), PsfStatus::too_large, "the font is too large"},
    };
    for (const Case& c : cases) {
        PsfFont font{};
        const PsfStatus got = psf_load_file(c.path, &font);
        EXPECT_EQ(got, c.status) << c.path;
        EXPECT_STREQ(psf_status_text(got), c.why) << c.path;
    }
    std::remove(big.c_str());
}

TEST(PsfFont, TheInstalledConsoleFontIsTheVgaOne) {
    const char* path = nullptr;
    PsfFont font{};
    // The list ends with a null pointer. A font that is absent or refused passes the turn to the
    // next path, and the first one that loads ends the search.
    for (int i = 0; kPsfDefaultPaths[i] && !path; ++i)
        if (psf_load_file(kPsfDefaultPaths[i], &font) == PsfStatus::loaded) path = kPsfDefaultPaths[i];
    if (!path) GTEST_SKIP() << "no console font installed (console-data)";
    // Code page 437 order: the full block, and the double-line corner's two vertical strokes.
    for (int l = 0; l < 16; ++l) EXPECT_EQ(font.glyph[0xDB][l], 0xFF);
    // 0x36 is 00110110: two strokes, each two pixels wide, running down to the cell's last line.
    EXPECT_EQ(font.glyph[0xC9][15], 0x36);
    EXPECT_EQ(font.glyph[0x20][8], 0x00);
}

// ---- frames ------------------------------------------------------------------

class Window : public ::testing::Test {
protected:
    std::string font_path;
    // The environment comes first: SDL picks its video driver when it initialises, and
    // window_prepare takes the font from PALVERO_FONT. The cursor shape comes after the mode
    // reset, so that the reset has no say in it.
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        font_path = write_temp(psf2(256, 16, 8, 16));
        setenv("PALVERO_FONT", font_path.c_str(), 1);
        host_screen_reset_for_test();
        host_display_set(HostDisplay::window);
        char why[200] = "";
        ASSERT_TRUE(window_prepare(why, sizeof why)) << why;
        video_reset(3);
        video_set_cursor_shape(0x2000);   // no cursor unless a test shows one
    }
    // GoogleTest runs this even when an ASSERT in SetUp failed, so it also has to cope with a
    // window that never opened. The display goes back to the terminal for tests outside this
    // fixture.
    void TearDown() override {
        window_shutdown();
        host_display_set(HostDisplay::terminal);
        host_screen_reset_for_test();
        unsetenv("PALVERO_FONT");
        std::remove(font_path.c_str());
    }
    // Writes a cell straight into the video memory, row by row: row 24, column 79 is cell 24 * 80
    // + 79 = 1999. The window shows nothing of it until the next window_draw_at. row and col are
    // not checked.
    static void put(int row, int col, uint8_t ch, uint8_t attr) { plat_video[row * kScreenCols + col] = {ch, attr}; }
    // Returns a pixel as 0xRRGGBB, whatever order the surface keeps its channels in. x and y must
    // lie inside the surface.
    static uint32_t rgb_at(int x, int y) {
        SDL_Surface* s = window_surface();
        // pitch counts bytes and may be more than the width needs, so rows are stepped by it. The
        // factor 4 holds only for a surface of 32-bit pixels.
        const uint32_t v = *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4);
        uint8_t r, g, b;
        SDL_GetRGB(v, s->format, &r, &g, &b);
        return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    }
    // Each pixel of the cell at row, col: fg where the scan line's bits say, else bg.
    static void expect_cell(int row, int col, const uint8_t bits[16], uint32_t fg, uint32_t bg, const char* what) {
        const int k = window_scale();
        for (int line = 0; line < 16; ++line)
            for (int px = 0; px < 8; ++px)
                for (int d = 0; d < k * k; ++d) {
                    // A font pixel is a block of k x k window pixels, and d walks that block row
                    // by row. At k = 3, d = 5 is 2 to the right (5 % 3) and 1 down (5 / 3).
                    const int x = window_left() + (col * 8 + px) * k + d % k;
                    const int y = window_top() + (row * 16 + line) * k + d / k;
                    // The top bit of a scan line is its leftmost pixel.
                    const uint32_t want = (bits[line] & (0x80 >> px)) ? fg : bg;
                    // A failed ASSERT leaves this helper only, so a wrong cell reports its first
                    // bad pixel and the calling test goes on to its other cells.
                    ASSERT_EQ(rgb_at(x, y), want) << what << ": line " << line << " pixel " << px;
                }
    }
    // Expected shapes come from the font the window holds, so these tests check the drawing and
    // leave the font reading to the tests above.
    static const uint8_t* glyph(int ch) { return window_font().glyph[ch]; }
};

SDL_Window* the_window() {
    // The dummy driver numbers windows from 1; the window display has the only one.
    for (Uint32 id = 1; id < 16; ++id)
        if (SDL_Window* w = SDL_GetWindowFromID(id)) return w;
    // Reached when no window is open under the ids 1 to 15.
    return nullptr;
}

void resize(int w, int h) {
    SDL_SetWindowSize(the_window(), w, h);
    SDL_Event e;
    // Takes and drops the events the new size caused, so that a later window_pump in the same test
    // meets only what the test pushed.
    while (SDL_PollEvent(&e) == 1) {}
}

TEST_F(Window, DrawsEachGlyphFromTheFontInItsColours) {
    resize(kPictureWidth, kPictureHeight);
    struct Case { int row, col; uint8_t ch, attr; uint32_t fg, bg; };
    // The low four bits of attr are the foreground and the next three the background: 0x1E is
    // colour 14 on colour 1. Together with the green cell drawn at the end, the table goes through
    // all eight backgrounds.
    const Case cases[] = {
        {0, 0, 'A', 0x1E, 0xFFFF55, 0x0000AA},    // yellow on blue
        {3, 5, 0xC9, 0x4F, 0xFFFFFF, 0xAA0000},   // bright white on red
        {12, 40, 0xDB, 0x06, 0xAA5500, 0x000000}, // brown on black
        {24, 79, 0x01, 0x78, 0x555555, 0xAAAAAA}, // dark grey on light grey, the last cell
        {7, 9, 'z', 0x3D, 0xFF55FF, 0x00AAAA},    // light magenta on cyan
        {7, 10, 'q', 0x52, 0x00AA00, 0xAA00AA},   // green on magenta
        {7, 11, 'r', 0x69, 0x5555FF, 0xAA5500},   // light blue on brown
        {7, 12, 's', 0x0B, 0x55FFFF, 0x000000},
        {7, 13, 't', 0x0C, 0xFF5555, 0x000000},
        {7, 14, 'u', 0x0A, 0x55FF55, 0x000000},
        {7, 15, 'v', 0x03, 0x00AAAA, 0x000000},
        {7, 16, 'w', 0x01, 0x0000AA, 0x000000},
        {7, 17, 'x', 0x05, 0xAA00AA, 0x000000},
    };
    for (const Case& c : cases) put(c.row, c.col, c.ch, c.attr);
    window_draw_at(0);
    EXPECT_EQ(window_scale(), 1);
    for (const Case& c : cases)
        expect_cell(c.row, c.col, glyph(c.ch), c.fg, c.bg, "cell");
    // A blank cell is its background, and only changed cells are drawn again.
    put(3, 5, ' ', 0x20);
    // The made-up font's space is not empty: its first line is 32 * 7 + 1 = 225. That is why the
    // cell is compared with glyph(' ') in colour 0 on green, and not with plain green.
    window_draw_at(1000);
    expect_cell(3, 5, glyph(' '), kVgaPalette[0], 0x00AA00, "blank");
    expect_cell(0, 0, glyph('A'), 0xFFFF55, 0x0000AA, "kept");
}

TEST_F(Window, ScalesByWholeFactorsCentredOnBlack) {
    struct Case { int w, h, scale, left, top; };
    // The scale is the largest whole factor at which the 640 x 400 picture fits both ways, and
    // what is left over is halved. For 2000 x 1300 that is 3, a picture of 1920 x 1200, so left is
    // 80 / 2 = 40 and top is 100 / 2 = 50.
    const Case cases[] = {
        {1280, 800, 2, 0, 0},
        {1300, 900, 2, 10, 50},
        {1920, 1200, 3, 0, 0},
        {2000, 1300, 3, 40, 50},
        {1000, 600, 1, 180, 100},
    };
    for (const Case& c : cases) {
        resize(c.w, c.h);
        // The same character and attribute each time round, so after the first size it is the
        // resize, not a changed cell, that must bring the redraw.
        put(10, 20, 0xB1, 0x2E);
        window_draw_at(0);
        ASSERT_EQ(window_scale(), c.scale) << c.w << "x" << c.h;
        EXPECT_EQ(window_left(), c.left);
        EXPECT_EQ(window_top(), c.top);
        expect_cell(10, 20, glyph(0xB1), 0xFFFF55, 0x00AA00, "scaled");
        // Outside the picture: black.
        if (c.left > 0) {
            EXPECT_EQ(rgb_at(c.left - 1, c.h / 2), 0u);
        }
        if (c.top > 0) {
            EXPECT_EQ(rgb_at(c.w / 2, c.top - 1), 0u);
        }
    }
}

TEST_F(Window, BlinkingTextShowsOnlyItsBackgroundInTheOffPhase) {
    resize(kPictureWidth, kPictureHeight);
    put(5, 5, 'B', 0x9E);   // blinking yellow on blue
    put(5, 6, 'C', 0x1E);   // the same, steady
    // Find a moment of each phase rather than trusting a formula here.
    uint64_t on = 0, off = 0;
    // Steps of a millisecond for up to two seconds. off stays 0 if the phase never turns, and the
    // ASSERT below catches that. Time 0 is taken to be in the on phase.
    for (uint64_t t = 0; t < 2000000 && !off; t += 1000)
        if (!window_text_phase(t)) off = t;
    ASSERT_GT(off, 0u);
    // About 1.9 changes a second, as VGA's 16-frame blink at 70 Hz.
    EXPECT_GT(off, 200000u);
    // 16 frames at 70 Hz last about 228571 microseconds, in the middle of these bounds.
    EXPECT_LT(off, 260000u);
    window_draw_at(on);
    expect_cell(5, 5, glyph('B'), 0xFFFF55, 0x0000AA, "on");
    window_draw_at(off);
    const uint8_t none[16] = {};
    expect_cell(5, 5, none, 0xFFFF55, 0x0000AA, "off");
    expect_cell(5, 6, glyph('C'), 0xFFFF55, 0x0000AA, "steady");
    // off is less than a step past the first turn, so twice off is just past the second: with a
    // turn at 228571, off is 229000, and 458000 lies after 457142.
    window_draw_at(2 * off);
    expect_cell(5, 5, glyph('B'), 0xFFFF55, 0x0000AA, "on again");
}

TEST_F(Window, CursorFollowsTheBiosShapeAndBlinks) {
    struct Case { uint16_t shape; int first, last; };
    // The high byte of shape is the start line and the low byte the end line. 0x0607 and 0x0007
    // describe an 8-line cell and come out stretched to 16 lines, while 0x0B0C and 0x000F are used
    // unchanged. first and last of -1 stand for no cursor.
    const Case cases[] = {
        {0x0607, 14, 15},   // the colour modes' underline, as the VGA BIOS stretches it
        {0x0007, 1, 15},    // the insert block
        {0x0B0C, 11, 12},   // a shape for 14- or 16-line cells, taken as it is
        {0x000F, 0, 15},
        {0x2607, -1, -1},   // bit 13: hidden
        {0x0706, -1, -1},   // start after end: none
    };
    resize(kPictureWidth, kPictureHeight);
    uint64_t cursor_off = 0;
    for (uint64_t t = 0; t < 1000000 && !cursor_off; t += 1000)
        if (!window_cursor_phase(t)) cursor_off = t;
    EXPECT_GT(cursor_off, 100000u);   // about 114 ms: 8 frames at 70 Hz
    EXPECT_LT(cursor_off, 130000u);
    for (const Case& c : cases) {
        put(8, 30, 'x', 0x1F);
        video_set_cursor_pos(8, 30);
        video_set_cursor_shape(c.shape);
        window_draw_at(0);
        uint8_t bits[16];
        // Cursor lines are solid in the character's own foreground and the others keep the glyph.
        // With first and last at -1 no line qualifies, and the plain glyph is expected.
        for (int l = 0; l < 16; ++l) bits[l] = l >= c.first && l <= c.last ? 0xFF : glyph('x')[l];
        expect_cell(8, 30, bits, 0xFFFFFF, 0x0000AA, "cursor on");
        // Only the time differs from the frame before, so the cursor's cell must be redrawn
        // although its contents did not change.
        window_draw_at(cursor_off);
        expect_cell(8, 30, glyph('x'), 0xFFFFFF, 0x0000AA, "cursor off");
    }
}

// The idle wait sleeps until the picture changes by itself: the cursor's turn
// while it shows, a blinking character's only where its blink can be seen,
// and never while nothing blinks.
TEST_F(Window, TheNextChangeIsTheNextBlinkThatShows) {
    // A font whose space has no pixels, as real ones.
    std::vector<uint8_t> font = psf2(256, 16, 8, 16);
    // The space's 16 bytes begin at 32 + 32 * 16 = 544, after the header and the 32 glyphs before
    // it.
    for (int l = 0; l < 16; ++l) font[size_t(32 + ' ' * 16 + l)] = 0;
    const std::string blank_space = write_temp(font);
    // The font is read in window_prepare, so the window has to close and open again to take the
    // new one.
    window_shutdown();
    setenv("PALVERO_FONT", blank_space.c_str(), 1);
    char why[200] = "";
    ASSERT_TRUE(window_prepare(why, sizeof why)) << why;
    // The font is loaded by now and the file no longer needed. It goes here because TearDown
    // removes only font_path.
    std::remove(blank_space.c_str());
    resize(kPictureWidth, kPictureHeight);
    enum Turn { none, cursor, text };
    struct Case { const char* what; uint16_t shape; uint8_t ch, attr; Turn turn; };
    // 0x91 is blinking colour 1 on colour 1, where both phases look alike. In the last entry both
    // blink, and the cursor is expected because it turns after about 114 ms, the text only after
    // about 229 ms.
    const Case cases[] = {
        {"nothing blinks", 0x2000, 'B', 0x1E, none},
        {"a blinking space", 0x2000, ' ', 0x9E, none},
        {"blinking in its own background", 0x2000, 'B', 0x91, none},
        {"a blinking character", 0x2000, 'B', 0x9E, text},
        {"the cursor", 0x0607, 'B', 0x1E, cursor},
        {"the cursor and a blinking character", 0x0607, 'B', 0x9E, cursor},
    };
    const uint64_t drawn = 1000;
    for (const Case& c : cases) {
        video_set_cursor_shape(c.shape);
        video_set_cursor_pos(3, 3);
        put(12, 40, c.ch, c.attr);
        // window_next_change_us takes no time and answers for the frame last drawn, so the drawing
        // has to come first.
        window_draw_at(drawn);
        const uint64_t next = window_next_change_us();
        if (c.turn == none) {
            EXPECT_EQ(next, UINT64_MAX) << c.what;
            continue;
        }
        // The first moment after the frame at which the phase that matters turns.
        bool (*phase)(uint64_t) = c.turn == cursor ? window_cursor_phase : window_text_phase;
        // Stepped a microsecond at a time, so next must be exactly the first moment of the new
        // phase. Waking any earlier would draw the same picture again.
        uint64_t turn = drawn;
        while (phase(turn) == phase(drawn)) ++turn;
        EXPECT_EQ(next, turn) << c.what;
    }
}

TEST_F(Window, MonochromeModeShowsTheMdaLook) {
    resize(kPictureWidth, kPictureHeight);
    video_reset(7);
    // Set again because the mode was reset after SetUp hid the cursor.
    video_set_cursor_shape(0x2000);
    put(1, 0, 'n', 0x07);
    put(1, 1, 'i', 0x0F);
    put(1, 2, 'u', 0x01);
    put(1, 3, 'r', 0x70);
    put(1, 4, 'h', 0x00);
    put(1, 5, 'c', 0x1E);   // a colour attribute: normal, bright
    window_draw_at(0);
    uint8_t under[16];
    std::memcpy(under, glyph('u'), 16);
    // The underline is the cell's last scan line, solid across all eight pixels.
    under[15] = 0xFF;
    // The hidden cell is compared with black for both colours, so every one of its pixels must be
    // black, whatever its glyph.
    const uint8_t none[16] = {};
    expect_cell(1, 0, glyph('n'), 0xAAAAAA, 0, "normal");
    expect_cell(1, 1, glyph('i'), 0xFFFFFF, 0, "intense");
    expect_cell(1, 2, under, 0xAAAAAA, 0, "underline");
    expect_cell(1, 3, glyph('r'), 0, 0xAAAAAA, "inverse");
    expect_cell(1, 4, none, 0, 0, "hidden");
    expect_cell(1, 5, glyph('c'), 0xFFFFFF, 0, "colour attribute");
}

// ---- keys -------------------------------------------------------------------

// A key as the window gets it: the key event, then the text it types (if any).
std::vector<uint16_t> press(SDL_Scancode code, uint16_t mod, const char* text) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = SDL_GetKeyFromScancode(code);
    e.key.keysym.mod = mod;
    e.key.state = SDL_PRESSED;
    // SDL copies the event into its queue, so the local one may go out of scope. The key goes in
    // ahead of its text, and one window_pump then meets both: the word for 'a', 0x1E61, joins the
    // key's scan code 0x1E to the text's character 0x61.
    SDL_PushEvent(&e);
    if (text) {
        SDL_Event t{};
        t.type = SDL_TEXTINPUT;
        std::snprintf(t.text.text, sizeof t.text.text, "%s", text);
        SDL_PushEvent(&t);
    }
    window_pump();
    std::vector<uint16_t> words;
    // A poll of 0 means no key is waiting. Reading on until then also keeps one case's words out
    // of the next.
    for (uint16_t w; (w = plat_key_poll()) != 0;) words.push_back(w);
    return words;
}

TEST_F(Window, KeyEventsBecomeBiosKeyWords) {
    struct Case { SDL_Scancode code; uint16_t mod; const char* text; std::vector<uint16_t> words; };
    // The high byte of a word is the scan code and the low byte the character, or 0 where the key
    // has none. Ctrl with a letter gives the letter's place in the alphabet: Ctrl-Z is 0x1A, 26. A
    // null text pushes no text event. "\xC3" "a" is written in two pieces because 'a' is a hex
    // digit and would otherwise be read as part of the escape.
    const Case cases[] = {
        {SDL_SCANCODE_A, 0, "a", {0x1E61}},
        {SDL_SCANCODE_A, KMOD_LSHIFT, "A", {0x1E41}},
        {SDL_SCANCODE_1, KMOD_LSHIFT, "!", {0x0221}},
        {SDL_SCANCODE_SPACE, 0, " ", {0x3920}},
        {SDL_SCANCODE_X, KMOD_LALT, "x", {0x2D00}},   // Alt-X: the text it also typed is dropped
        {SDL_SCANCODE_D, KMOD_RALT, nullptr, {0x2000}},
        {SDL_SCANCODE_1, KMOD_LALT, "1", {0x7800}},
        {SDL_SCANCODE_EQUALS, KMOD_LALT, "=", {0x8300}},
        {SDL_SCANCODE_C, KMOD_LCTRL, nullptr, {0x2E03}},
        {SDL_SCANCODE_Z, KMOD_RCTRL, nullptr, {0x2C1A}},
        {SDL_SCANCODE_2, KMOD_LCTRL, nullptr, {0x0300}},
        {SDL_SCANCODE_LEFTBRACKET, KMOD_LCTRL, nullptr, {0x1A1B}},
        {SDL_SCANCODE_F1, 0, nullptr, {0x3B00}},
        {SDL_SCANCODE_F10, 0, nullptr, {0x4400}},
        {SDL_SCANCODE_F1, KMOD_LSHIFT, nullptr, {0x5400}},
        {SDL_SCANCODE_F2, KMOD_LCTRL, nullptr, {0x5F00}},
        {SDL_SCANCODE_F3, KMOD_LALT, nullptr, {0x6A00}},
        {SDL_SCANCODE_F12, 0, nullptr, {0x8600}},
        {SDL_SCANCODE_F11, 0, nullptr, {0x8500}},
        {SDL_SCANCODE_F5, 0, nullptr, {0x3F00}},
        {SDL_SCANCODE_H, KMOD_LCTRL, nullptr, {0x2308}},   // Ctrl-H, not Backspace
        {SDL_SCANCODE_UP, 0, nullptr, {0x4800}},
        {SDL_SCANCODE_DOWN, 0, nullptr, {0x5000}},
        {SDL_SCANCODE_LEFT, KMOD_LCTRL, nullptr, {0x7300}},
        {SDL_SCANCODE_RIGHT, KMOD_LALT, nullptr, {0x9D00}},
        {SDL_SCANCODE_PAGEUP, 0, nullptr, {0x4900}},
        {SDL_SCANCODE_PAGEUP, KMOD_LSHIFT, nullptr, {0xC900}},   // the review's key; the BIOS has none
        {SDL_SCANCODE_PAGEDOWN, 0, nullptr, {0x5100}},
        {SDL_SCANCODE_HOME, KMOD_LCTRL, nullptr, {0x7700}},
        {SDL_SCANCODE_END, 0, nullptr, {0x4F00}},
        {SDL_SCANCODE_INSERT, 0, nullptr, {0x5200}},
        {SDL_SCANCODE_DELETE, 0, nullptr, {0x5300}},
        {SDL_SCANCODE_RETURN, 0, nullptr, {0x1C0D}},
        {SDL_SCANCODE_ESCAPE, 0, nullptr, {0x011B}},
        {SDL_SCANCODE_BACKSPACE, 0, nullptr, {0x0E08}},
        {SDL_SCANCODE_TAB, 0, nullptr, {0x0F09}},
        {SDL_SCANCODE_TAB, KMOD_LSHIFT, nullptr, {0x0F00}},
        {SDL_SCANCODE_KP_8, KMOD_NUM, "8", {0x4838}},
        {SDL_SCANCODE_KP_8, 0, nullptr, {0x4800}},
        {SDL_SCANCODE_KP_5, 0, nullptr, {0x4C00}},
        {SDL_SCANCODE_KP_PERIOD, KMOD_NUM, ".", {0x532E}},
        {SDL_SCANCODE_KP_ENTER, 0, nullptr, {0x1C0D}},
        {SDL_SCANCODE_KP_PLUS, KMOD_NUM, "+", {0x4E2B}},
        {SDL_SCANCODE_KP_MINUS, 0, "-", {0x4A2D}},
        // Text beyond ASCII in code page 437: the code, no scan code; none for a character it lacks.
        {SDL_SCANCODE_SEMICOLON, 0, "\xC3\xB6", {0x0094}},
        {SDL_SCANCODE_APOSTROPHE, 0, "\xE2\x82\xAC", {}},
        // Bytes that are no character type nothing: overlong forms of '/' and 'A', a surrogate;
        // a character cut short leaves the byte that cut it to start afresh.
        {SDL_SCANCODE_SLASH, 0, "\xC0\xAF", {}},
        {SDL_SCANCODE_SLASH, 0, "\xE0\x80\xAF", {}},
        {SDL_SCANCODE_A, 0, "\xC1\x81", {}},
        {SDL_SCANCODE_A, 0, "\xED\xA0\x80", {}},
        {SDL_SCANCODE_A, 0, "\xC3" "a", {0x1E61}},
        {SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, nullptr, {}},
    };
    // All cases go through one window in turn, so text dropped or a character left unfinished in
    // one would show up as a wrong word in the next.
    for (const Case& c : cases) {
        EXPECT_EQ(press(c.code, c.mod, c.text), c.words) << SDL_GetScancodeName(c.code) << " mod " << c.mod;
    }
}

TEST_F(Window, AltEnterTogglesFullScreenWithoutAKey) {
    EXPECT_TRUE(press(SDL_SCANCODE_RETURN, KMOD_LALT, nullptr).empty());
    // The constant is made of two bits, so this holds when either is set, while the check after
    // the second press needs both clear.
    EXPECT_TRUE(SDL_GetWindowFlags(the_window()) & SDL_WINDOW_FULLSCREEN_DESKTOP);
    EXPECT_TRUE(press(SDL_SCANCODE_RETURN, KMOD_LALT, nullptr).empty());
    EXPECT_FALSE(SDL_GetWindowFlags(the_window()) & SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// ---- the choice ----------------------------------------------------------------

TEST(Display, ChosenByOptionThenEnvironmentThenSurroundings) {
    using D = HostDisplay;
    struct Case { std::vector<const char*> args; const char* env; bool tty, display; D want; };
    // A null env means the variable is not set. An option beats the environment, and of two
    // options the later wins. Without either, or with a value that is neither name, a terminal on
    // tty decides for the terminal, then a display for the window, and with neither it is the
    // terminal again.
    const Case cases[] = {
        {{"palvero"}, nullptr, true, true, D::terminal},
        {{"palvero"}, nullptr, false, true, D::window},     // a desktop launcher
        {{"palvero"}, nullptr, false, false, D::terminal},  // nowhere to open a window
        {{"palvero", "--window"}, nullptr, true, true, D::window},
        {{"palvero", "--terminal"}, "window", false, true, D::terminal},
        {{"palvero", "--terminal", "--window"}, nullptr, true, true, D::window},
        {{"palvero"}, "window", true, true, D::window},
        {{"palvero"}, "terminal", false, true, D::terminal},
        {{"palvero"}, "bogus", false, true, D::window},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host_display_choose(int(c.args.size()), c.args.data(), c.env, c.tty, c.display), c.want)
            << c.args.back() << " " << (c.env ? c.env : "-") << " tty " << c.tty << " display " << c.display;
}

// Runs outside the Window fixture, so it sets the display and the driver itself and puts the
// display and the font variable back at the end.
TEST(Display, AMissingOrDamagedFontIsAMessage) {
    host_display_set(HostDisplay::window);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    const std::string bad = write_temp({'n', 'o', 'p', 'e'});
    // A FIFO with no writer once held start-up in open() for good.
    const std::string fifo = bad + ".fifo";
    // Opening a FIFO for reading normally blocks until some process opens it for writing, which
    // none does here. The name is built on the unique temporary one, so it is not taken already.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string dir = std::filesystem::temp_directory_path();
    struct Case { const char* path; const char* says; };
    // says need only occur somewhere in the message, which lets the entries with a random
    // temporary name leave the path out.
    const Case cases[] = {
        {"/nonexistent/vga.psf", "the font /nonexistent/vga.psf cannot be opened"},
        {bad.c_str(), "not a PSF font"},
        {fifo.c_str(), " is not a regular file"},
        {dir.c_str(), " is not a regular file"},
        {"/dev/zero", "the font /dev/zero is not a regular file"},
    };
    for (const Case& c : cases) {
        setenv("PALVERO_FONT", c.path, 1);
        char why[300] = "";
        EXPECT_FALSE(window_prepare(why, sizeof why));
        EXPECT_NE(std::strstr(why, c.says), nullptr) << why;
        // A refused font must leave no window behind, and the next case starts from that state.
        EXPECT_FALSE(window_on());
    }
    unsetenv("PALVERO_FONT");
    std::remove(bad.c_str());
    std::remove(fifo.c_str());
    host_display_set(HostDisplay::terminal);
}

}  // namespace
