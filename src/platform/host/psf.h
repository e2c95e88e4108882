// The console font the window draws with: a PC Screen Font (PSF) as the Linux
// console keeps them, version 1 or 2, plain or gzip-compressed, read once at
// start-up. The window needs 256 glyphs of 8 x 16 pixels in code page 437
// order, which is how the PC's own 8 x 16 VGA font is laid out; a font of any
// other shape is refused with a reason rather than drawn wrong.
//
//   psf_parse(data, size, font)     one PSF image in memory (uncompressed)
//   psf_inflate(data, size, out)    a gzip image into out (bounded by kPsfMaxFile)
//   psf_load(data, size, font)      either of the two, told apart by the gzip magic
//   psf_load_file(path, font)       read a file and load it
//
//   psf_status_text(status)         the status in words, as the user is shown it
//
// Each returns PsfStatus::loaded on success, else what stopped it; callers
// decide by the status and show its text ("the font F " + text). Nothing is
// allocated: the caller owns the records.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kPsfGlyphs = 256;
constexpr int kPsfRows = 16;                    // scan lines a glyph
constexpr size_t kPsfMaxFile = 256 * 1024;      // larger than any 256- or 512-glyph 8 x 16 font

struct PsfFont {
    uint8_t glyph[kPsfGlyphs][kPsfRows];        // one byte a scan line, bit 7 the leftmost pixel
};

struct PsfBuffer {
    uint8_t data[kPsfMaxFile];
    size_t  size;
};

enum class PsfStatus : uint8_t {
    loaded,
    // the file
    cannot_be_opened,       // a missing default font is only the next one to try
    not_regular_file,
    cannot_be_read,
    too_large,              // the file, or what its gzip data inflates to
    // gzip
    inflate_unavailable,
    inflate_damaged,
    // PSF
    not_psf,
    not_16_lines_high,
    not_8_by_16,
    glyph_size_wrong,
    header_damaged,
    too_few_glyphs,
    glyphs_cut_short,
};

PsfStatus psf_parse(const uint8_t* data, size_t size, PsfFont* font);
PsfStatus psf_inflate(const uint8_t* data, size_t size, PsfBuffer* out);
PsfStatus psf_load(const uint8_t* data, size_t size, PsfFont* font, PsfBuffer* scratch);
PsfStatus psf_load_file(const char* path, PsfFont* font);
const char* psf_status_text(PsfStatus status);

// The fonts Debian installs in code page 437 order (console-data's, kbd's),
// in the order they are tried; a null entry ends the list.
extern const char* const kPsfDefaultPaths[];
