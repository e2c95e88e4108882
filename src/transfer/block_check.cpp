// The CRC tables, built at compile time from their polynomials.
#include "transfer/block_check.h"

namespace {

constexpr std::array<uint16_t, 256> make_crc16_table()
{
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        // Bits shifted past bit 15 stay in the wider crc until the cast drops them: for i = 1,
        // seven shifts give 0x8000 and the eighth 0x11021, stored as 0x1021.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        t[i] = static_cast<uint16_t>(crc);
    }
    return t;
}

constexpr std::array<uint32_t, 256> make_crc32_table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        // Reflected, so the low bit leaves first: i = 0x80 reaches 1 after seven shifts, and entry
        // 0x80 is the polynomial itself.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        t[i] = crc;
    }
    return t;
}

}  // namespace

// constinit rules out start-up initialisation, so no other static initialiser can find the tables
// still zero.
constinit const std::array<uint16_t, 256> crc16_table = make_crc16_table();
constinit const std::array<uint32_t, 256> crc32_table = make_crc32_table();

static_assert(make_crc16_table()[1] == 0x1021 && make_crc16_table()[2] == 0x2042 &&
              make_crc16_table()[255] == 0x1EF0);
static_assert(make_crc32_table()[1] == 0x77073096u && make_crc32_table()[255] == 0x2D02EF8Du);
