// Checksum, CRC-16 and CRC-32 against their published check values, and the
// receiver's rule that a block followed by its own CRC checks to zero.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "transfer/block_check.h"

namespace {

// The update shifts each byte in at the low end of the register, so two zero bytes must follow the
// data to push its last 16 bits through; without them the result is not the published value.
uint16_t crc16_of(const std::string& data)
{
    uint16_t crc = 0;
    for (char c : data) crc = crc16_update(crc, static_cast<uint8_t>(c));
    return crc16_update(crc16_update(crc, 0), 0);
}

TEST(BlockCheck, PublishedCheckValues)
{
    EXPECT_EQ(crc16_of("123456789"), 0x31C3);   // CRC-16/XMODEM
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : std::string("123456789")) crc = crc32_update(crc, static_cast<uint8_t>(c));
    // The caller supplies both the all-ones start and this final inversion; crc32_update does
    // neither.
    EXPECT_EQ(~crc, 0xCBF43926u);               // CRC-32 (ISO-HDLC)
    EXPECT_EQ(crc16_table[1], 0x1021);
    EXPECT_EQ(crc16_table[255], 0x1EF0);
    EXPECT_EQ(crc32_table[1], 0x77073096u);
    EXPECT_EQ(crc32_table[255], 0x2D02EF8Du);
}

TEST(BlockCheck, ABlockWithItsOwnCrcChecksToZeroAndAnyFlippedBitDoesNot)
{
    std::string block;
    for (int i = 0; i < 128; ++i) block += static_cast<char>(i * 7 + 3);
    const uint16_t crc = crc16_of(block);
    std::string framed = block;
    // High byte first: the CRC takes the place of the two zero bytes and cancels the remainder
    // only in this order.
    framed += static_cast<char>(crc >> 8);
    framed += static_cast<char>(crc & 0xFF);
    // Unlike crc16_of, this adds no zero bytes, since the frame already ends in its CRC.
    auto check = [](const std::string& bytes) {
        uint16_t c = 0;
        for (char b : bytes) c = crc16_update(c, static_cast<uint8_t>(b));
        return c;
    };
    EXPECT_EQ(check(framed), 0);
    // Covers all 130 bytes, the two CRC bytes included, so 1040 single-bit errors.
    for (size_t byte = 0; byte < framed.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string damaged = framed;
            damaged[byte] = static_cast<char>(damaged[byte] ^ (1 << bit));
            ASSERT_NE(check(damaged), 0) << "byte " << byte << " bit " << bit;
        }
    }
}

TEST(BlockCheck, ChecksumOfAPaddingBlockIsZero)
{
    uint8_t sum = 0;
    // 128 * 26 = 3328 = 13 * 256, so the 8-bit sum wraps to exactly zero.
    for (int i = 0; i < 128; ++i) sum = static_cast<uint8_t>(sum + 0x1A);
    EXPECT_EQ(sum, 0);
}

}  // namespace
