// PC Screen Font reader. Version 1: magic 36 04, mode, height (glyphs 8 wide,
// 256 or 512 of them). Version 2: magic 72 B5 4A 86 and a little-endian header
// of version, header size, flags, glyph count, bytes a glyph, height, width.
// A Unicode table may follow the glyphs; the window takes glyphs by position,
// so it is not read.
#include "platform/host/psf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

const char* const kPsfDefaultPaths[] = {
    "/usr/share/consolefonts/default8x16.psfu.gz",
    "/usr/share/consolefonts/default8x16.psf.gz",
    "/usr/share/kbd/consolefonts/default8x16.psfu.gz",
    "/usr/share/kbd/consolefonts/default8x16.psf.gz",
    nullptr,
};

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

PsfStatus take_glyphs(const uint8_t* glyphs, uint64_t available, uint32_t count, uint32_t bytes_each,
                      PsfFont* font) {
    if (count < kPsfGlyphs) return PsfStatus::too_few_glyphs;
    // 64-bit: a header's count times size must not wrap round to something small.
    if (uint64_t(kPsfGlyphs) * bytes_each > available) return PsfStatus::glyphs_cut_short;
    for (int g = 0; g < kPsfGlyphs; ++g) std::memcpy(font->glyph[g], glyphs + size_t(g) * bytes_each, kPsfRows);
    return PsfStatus::loaded;
}

}  // namespace

PsfStatus psf_parse(const uint8_t* data, size_t size, PsfFont* font) {
    if (size >= 4 && data[0] == 0x36 && data[1] == 0x04) {
        const uint8_t mode = data[2], height = data[3];
        if (height != kPsfRows) return PsfStatus::not_16_lines_high;
        const uint32_t count = (mode & 0x01) ? 512 : 256;
        return take_glyphs(data + 4, size - 4, count, height, font);
    }
    if (size >= 32 && le32(data) == 0x864AB572u) {
        const uint32_t header = le32(data + 8), count = le32(data + 16), bytes_each = le32(data + 20);
        const uint32_t height = le32(data + 24), width = le32(data + 28);
        if (header < 32 || header > size) return PsfStatus::header_damaged;
        if (width != 8 || height != kPsfRows) return PsfStatus::not_8_by_16;
        if (bytes_each != kPsfRows) return PsfStatus::glyph_size_wrong;
        return take_glyphs(data + header, size - header, count, bytes_each, font);
    }
    return PsfStatus::not_psf;
}

PsfStatus psf_inflate(const uint8_t* data, size_t size, PsfBuffer* out) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return PsfStatus::inflate_unavailable;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out->data;
    z.avail_out = sizeof out->data;
    const int r = inflate(&z, Z_FINISH);
    out->size = sizeof out->data - z.avail_out;
    inflateEnd(&z);
    if (r == Z_STREAM_END) return PsfStatus::loaded;
    if (r == Z_BUF_ERROR && z.avail_out == 0) return PsfStatus::too_large;
    return PsfStatus::inflate_damaged;
}

PsfStatus psf_load(const uint8_t* data, size_t size, PsfFont* font, PsfBuffer* scratch) {
    if (size >= 2 && data[0] == 0x1F && data[1] == 0x8B) {
        if (const PsfStatus got = psf_inflate(data, size, scratch); got != PsfStatus::loaded) return got;
        return psf_parse(scratch->data, scratch->size, font);
    }
    return psf_parse(data, size, font);
}

PsfStatus psf_load_file(const char* path, PsfFont* font) {
    // Start-up only: the two buffers live here for the one call.
    static PsfBuffer raw, inflated;
    // Without O_NONBLOCK a FIFO would hold start-up in open() until a writer
    // came; only a regular file is read at all (a device could stream forever).
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return PsfStatus::cannot_be_opened;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return PsfStatus::not_regular_file;
    }
    raw.size = 0;
    for (;;) {
        if (raw.size == sizeof raw.data) {
            ::close(fd);
            return PsfStatus::too_large;
        }
        const ssize_t n = ::read(fd, raw.data + raw.size, sizeof raw.data - raw.size);
        if (n < 0) {
            ::close(fd);
            return PsfStatus::cannot_be_read;
        }
        if (n == 0) break;
        raw.size += size_t(n);
    }
    ::close(fd);
    return psf_load(raw.data, raw.size, font, &inflated);
}

// The words shown after "the font PATH " when the window cannot start.
const char* psf_status_text(PsfStatus status) {
    switch (status) {
    case PsfStatus::loaded: return "loaded";
    case PsfStatus::cannot_be_opened: return "cannot be opened";
    case PsfStatus::not_regular_file: return "is not a regular file";
    case PsfStatus::cannot_be_read: return "cannot be read";
    case PsfStatus::too_large: return "the font is too large";
    case PsfStatus::inflate_unavailable: return "cannot start the gzip reader";
    case PsfStatus::inflate_damaged: return "the gzip data is damaged";
    case PsfStatus::not_psf: return "not a PSF font";
    case PsfStatus::not_16_lines_high: return "glyphs are not 16 scan lines high";
    case PsfStatus::not_8_by_16: return "glyphs are not 8 x 16";
    case PsfStatus::glyph_size_wrong: return "the glyph size does not match 8 x 16";
    case PsfStatus::header_damaged: return "the header is damaged";
    case PsfStatus::too_few_glyphs: return "fewer than 256 glyphs";
    case PsfStatus::glyphs_cut_short: return "the file ends inside its glyphs";
    }
    return "cannot be read";
}
