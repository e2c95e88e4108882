// Arbitrary bytes as a received file header (YMODEM block 0 or the ZMODEM
// file subpacket). The first byte chooses the block size (odd: 1024, even:
// 128); the rest fills the block, zero-padded. Whatever the remote sends, a
// name that is accepted is one component of at most 255 bytes: no separator,
// no drive, no dot-file, no control byte, no wildcard; the DOS view takes it
// as it stands in the directory it is given (here the current one); and a
// stamp is a valid DOS date and time, or none.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dosfs.h"
#include "platform/platform.h"
#include "transfer/transfer_files.h"

namespace {

[[noreturn]] void fail(const char* what, const ReceivedHeader& h)
{
    std::fprintf(stderr, "file header invariant broken: %s (name \"%s\" date %04x time %04x)\n", what, h.name,
                 h.date, h.time);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const int block = (data[0] & 1) ? 1024 : 128;
    uint8_t header[1024] = {};
    const size_t n = size - 1 < static_cast<size_t>(block) ? size - 1 : static_cast<size_t>(block);
    std::memcpy(header, data + 1, n);

    ReceivedHeader h;
    if (!parse_file_header(header, block, &h)) return 0;
    if (h.name[0] == 0) fail("an empty name", h);
    if (h.name[0] == '.') fail("a dot-name", h);
    if (std::strlen(h.name) > 255) fail("longer than a host name", h);
    for (const char* p = h.name; *p != 0; ++p)
        if (std::strchr("/\\:*?\x7F", *p) != nullptr || static_cast<uint8_t>(*p) < 0x20)
            fail("a path, wildcard or control byte", h);
    char stored[256], dos_name[13];
    if (plat_received_name(h.name, true, stored, dos_name) != 0) fail("refused by the DOS view", h);
    if (std::strchr(stored, '/') != nullptr || stored[0] == '.') fail("stored outside the directory", h);
    if (h.date == 0 && h.time != 0) fail("a time without a date", h);
    if (h.date != 0) {
        const int month = (h.date >> 5) & 0x0F, day = h.date & 0x1F;
        if (month < 1 || month > 12 || day < 1 || day > 31) fail("an impossible date", h);
        if ((h.time >> 11) > 23 || ((h.time >> 5) & 0x3F) > 59 || (h.time & 0x1F) > 29) fail("an impossible time", h);
        // The stamp goes back to the octal seconds it came from (to the even second).
        char octal[12];
        format_unix_time(h.date, h.time, octal);
        uint16_t d, t;
        parse_unix_time(reinterpret_cast<const uint8_t*>(octal), reinterpret_cast<const uint8_t*>(octal) + 11, &d, &t);
        if (d != h.date || t != h.time) fail("the stamp does not convert back", h);
    }
    return 0;
}
