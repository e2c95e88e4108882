// Compares a screenshot of the window display with the picture its cells make
// in the console font, pixel for pixel. The cells come from the same screen as
// the terminal display shows it (a tmux pane captured with its colours, 80 x
// 25), the screenshot is an X window dump (xwd). Optionally writes the
// screenshot as a PNG.
//   window_picture FONT PANE XWD [PNG]
// Exit status 0 when every pixel matches, 1 when any differs, 2 on bad input.
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/host/host_screen_internal.h"
#include "platform/host/host_window.h"
#include "platform/host/psf.h"

namespace {

// The attr byte is a PC attribute: bits 0-3 foreground, bits 4-6 background, bit 7 blink. Cells
// the pane never fills stay blanks in light grey on black.
struct Cell { uint8_t ch = ' ', attr = 0x07; };
Cell cells[25][80];

// ANSI counts red as 1 and blue as 4, the PC the other way round, so bits 0 and 2 swap: ANSI 1
// (red) gives 4, ANSI 3 (yellow) gives 6.
constexpr int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// SGR colours (ECMA-48) as tmux gives them back, into PC attributes.
void apply_sgr(const std::vector<int>& p, int* fg, int* bg, bool* blink) {
    // Parameters apply from left to right, so a 0 undoes only what came before it. Codes not
    // listed here change nothing.
    for (size_t i = 0; i < p.size(); ++i) {
        const int n = p[i];
        if (n == 0) *fg = 7, *bg = 0, *blink = false;
        else if (n == 5) *blink = true;
        else if (n == 25) *blink = false;
        else if (n >= 30 && n <= 37) *fg = kPcOfAnsi[n - 30];
        else if (n >= 90 && n <= 97) *fg = kPcOfAnsi[n - 90] + 8;
        else if (n >= 40 && n <= 47) *bg = kPcOfAnsi[n - 40];
        else if (n == 39) *fg = 7;
        else if (n == 49) *bg = 0;
        else if ((n == 38 || n == 48) && i + 2 < p.size() && p[i + 1] == 5) {
            int c = p[i + 2];
            // Indexes 0-7 are the plain colours and 8-15 the bright ones; higher ones fall back to
            // 7. 38;5;9 gives kPcOfAnsi[1] + 8 = 12, bright red. A background keeps only the low
            // three bits, as bit 7 of the attribute is blink.
            c = c < 8 ? kPcOfAnsi[c] : c < 16 ? kPcOfAnsi[c - 8] + 8 : 7;
            if (n == 38) *fg = c;
            else *bg = c & 7;
            // Steps over the 5 and the index, or the 5 would next be read as "blink on".
            i += 2;
        }
    }
}

// Walks the capture once, keeping the colours in force across line ends until another sequence
// changes them. Rows past the 25th are not read.
bool parse_pane(const std::string& text) {
    int row = 0, col = 0, fg = 7, bg = 0;
    bool blink = false;
    for (size_t i = 0; i < text.size() && row < 25;) {
        const uint8_t b = uint8_t(text[i]);
        if (b == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
            size_t j = i + 2;
            // Starting with one 0 makes an empty "ESC [ m" a reset, and an empty parameter between
            // semicolons counts as 0 too.
            std::vector<int> params{0};
            for (; j < text.size() && (std::isdigit(uint8_t(text[j])) || text[j] == ';'); ++j) {
                if (text[j] == ';') params.push_back(0);
                else params.back() = params.back() * 10 + (text[j] - '0');
            }
            // A sequence with another final byte is skipped without effect; j + 1 steps past that
            // final byte.
            if (j < text.size() && text[j] == 'm') apply_sgr(params, &fg, &bg, &blink);
            i = j + 1;
            continue;
        }
        if (b == '\n') {
            ++row;
            col = 0;
            ++i;
            continue;
        }
        char32_t ch = b;
        int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        // Strips the length bits from the lead byte. For E2 96 91, more is 2 and the mask 0x0F,
        // leaving 2; the loop adds six bits from each following byte and gives U+2591.
        if (more) ch &= 0x3F >> more;
        ++i;
        for (; more > 0 && i < text.size(); --more, ++i) ch = ch << 6 | (uint8_t(text[i]) & 0x3F);
        const int code = ch == ' ' ? ' ' : cp437_from_unicode(ch);
        // Characters past column 80 are dropped, not wrapped. One without a CP437 code becomes
        // '?'. Foreground 15 on background 1 without blink packs to 0x1F.
        if (col < 80) cells[row][col++] = Cell{uint8_t(code < 0 ? '?' : code), uint8_t((blink ? 0x80 : 0) | bg << 4 | fg)};
    }
    // The 25th row needs no line end of its own, so 24 newlines are enough.
    return row >= 24;
}

// The bytes go through uint8_t because a signed char of 0x80 or more would spread its sign over
// the higher bits. The caller must ensure that at + 3 is inside d.
uint32_t be32(const std::string& d, size_t at) {
    return uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16 | uint32_t(uint8_t(d[at + 2])) << 8 |
           uint8_t(d[at + 3]);
}

// Position of the mask's lowest set bit: 0x00FF0000 gives 16. An empty mask gives 0 instead of
// looping forever.
int shift_of(uint32_t mask) {
    int s = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++s;
    return s;
}

void write_png(const char* path, int w, int h, const std::vector<uint32_t>& rgb) {
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; ++y) {
        // PNG puts a filter type before every row; 0 means the samples are stored unfiltered.
        raw.push_back(0);
        for (int x = 0; x < w; ++x) {
            const uint32_t v = rgb[size_t(y) * size_t(w) + size_t(x)];
            raw.push_back(uint8_t(v >> 16));
            raw.push_back(uint8_t(v >> 8));
            raw.push_back(uint8_t(v));
        }
    }
    // zsize goes in as the room available and comes back as the compressed length, to which z is
    // then cut.
    uLongf zsize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(zsize);
    compress2(z.data(), &zsize, raw.data(), uLong(raw.size()), 9);
    z.resize(zsize);
    FILE* f = std::fopen(path, "wb");
    // The PNG is an extra: if it cannot be created, the comparison still runs and decides the exit
    // status.
    if (!f) return;
    auto put32 = [&](uint32_t v) { uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; std::fwrite(b, 1, 4, f); };
    // The length counts the body alone, but the CRC covers type and body, so the two are joined
    // first.
    auto chunk = [&](const char* type, const std::vector<uint8_t>& body) {
        put32(uint32_t(body.size()));
        std::vector<uint8_t> all(type, type + 4);
        all.insert(all.end(), body.begin(), body.end());
        std::fwrite(all.data(), 1, all.size(), f);
        put32(uint32_t(crc32(0, all.data(), uInt(all.size()))));
    };
    std::fwrite("\x89PNG\r\n\x1a\n", 1, 8, f);
    // Width and height are big-endian, then 8 bits a sample and colour type 2, which is RGB
    // without alpha or palette.
    std::vector<uint8_t> ihdr = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                                 uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), 8, 2, 0, 0, 0};
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: window_picture FONT PANE XWD [PNG]\n");
        return 2;
    }
    PsfFont font{};
    if (const PsfStatus got = psf_load_file(argv[1], &font); got != PsfStatus::loaded) {
        std::fprintf(stderr, "window_picture: the font %s\n", psf_status_text(got));
        return 2;
    }
    if (!parse_pane(read_all(argv[2]))) {
        std::fprintf(stderr, "window_picture: the pane has fewer than 25 rows\n");
        return 2;
    }
    // X Window Dump: a big-endian header, the window's name, the colour map, then the pixels.
    const std::string d = read_all(argv[3]);
    // The header fields read below end at byte 79, so this check must come before the first be32.
    if (d.size() < 100) return std::fprintf(stderr, "window_picture: not a window dump\n"), 2;
    const uint32_t header = be32(d, 0), w = be32(d, 16), h = be32(d, 20), byte_order = be32(d, 28);
    const uint32_t bits = be32(d, 44), line = be32(d, 48), rmask = be32(d, 56), gmask = be32(d, 60),
                   bmask = be32(d, 64), colours = be32(d, 76);
    // A colour map entry takes 12 bytes in the file, and the header size already includes the
    // window's name.
    const size_t pixels_at = size_t(header) + size_t(colours) * 12;
    if ((bits != 24 && bits != 32) || pixels_at + size_t(line) * h > d.size())
        return std::fprintf(stderr, "window_picture: a dump of %u bits a pixel is not read here\n", bits), 2;
    std::vector<uint32_t> shot(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Rows are line bytes apart, which can be more than the pixels need when rows are
            // padded.
            const size_t at = pixels_at + size_t(y) * line + size_t(x) * (bits / 8);
            uint32_t v = 0;
            // Byte order 0 is least significant first: 30 20 10 00 (hex) becomes 0x00102030.
            // Otherwise the first byte is the highest.
            for (uint32_t k = 0; k < bits / 8; ++k)
                v |= uint32_t(uint8_t(d[at + k])) << (byte_order == 0 ? 8 * k : 8 * (bits / 8 - 1 - k));
            shot[size_t(y) * w + x] = ((v & rmask) >> shift_of(rmask)) << 16 | ((v & gmask) >> shift_of(gmask)) << 8 |
                                      ((v & bmask) >> shift_of(bmask));
        }
    // Written before the comparison, so the picture is there to look at when pixels differ.
    if (argc > 4) write_png(argv[4], int(w), int(h), shot);

    // The largest whole scale at which the picture fits both ways; 0 means the window is smaller
    // than the picture.
    const int scale = int(std::min(w / kPictureWidth, h / kPictureHeight));
    if (scale < 1) return std::fprintf(stderr, "window_picture: the window is %ux%u\n", w, h), 2;
    // The picture is centred; an odd spare pixel falls to the right or bottom, so 5 spare columns
    // split into 2 and 3.
    const int left = (int(w) - kPictureWidth * scale) / 2, top = (int(h) - kPictureHeight * scale) / 2;
    long wrong = 0;
    int first_x = -1, first_y = -1;
    for (int y = 0; y < int(h); ++y)
        for (int x = 0; x < int(w); ++x) {
            // Pixels in the border around the picture have to be black.
            uint32_t want = 0;
            // Division rounds towards zero, so a pixel just left of the picture also gets px 0;
            // that is why x and y are tested against left and top as well.
            const int px = (x - left) / scale, py = (y - top) / scale;
            if (x >= left && y >= top && px < kPictureWidth && py < kPictureHeight) {
                const Cell c = cells[py / 16][px / 8];
                const bool on = font.glyph[c.ch][py % 16] & (0x80 >> (px % 8));
                // The blink bit is masked out of the background, and a blinking cell is expected
                // with its glyph showing.
                want = kVgaPalette[on ? c.attr & 15 : (c.attr >> 4) & 7];
            }
            if (shot[size_t(y) * w + size_t(x)] != want) {
                if (wrong++ == 0) first_x = x, first_y = y;
            }
        }
    if (wrong) {
        std::printf("%ld of %u pixels differ; the first at %d,%d (cell %d,%d)\n", wrong, w * h, first_x, first_y,
                    (first_y - top) / scale / 16, (first_x - left) / scale / 8);
        return 1;
    }
    std::printf("all %u pixels match the cells at scale %d\n", w * h, scale);
    return 0;
}
