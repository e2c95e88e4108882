// Block checks of the block protocols: the 8-bit arithmetic checksum (no
// operation of its own: callers add the bytes into a uint8_t), CRC-16 and
// CRC-32. Callers own the running values.
//
// CRC-16 is the CCITT polynomial 0x1021, most significant bit first, in its
// augmented form: the byte enters at the low end of the running value.
//   sending:  start at 0, feed the data, then two zero bytes; the result is
//             CRC-16/XMODEM of the data ("123456789" gives 0x31C3), sent high
//             byte first;
//   checking: start at 0, feed the data and the two received CRC bytes in the
//             order received; the block is intact exactly when the result is 0.
// CRC-32 is the reflected step of polynomial 0xEDB88320 (ISO-HDLC, as ZMODEM
// uses it); the caller starts at 0xFFFFFFFF and inverts at the end.
#pragma once
#include <array>
#include <cstdint>

extern const std::array<uint16_t, 256> crc16_table;
extern const std::array<uint32_t, 256> crc32_table;

inline uint16_t crc16_update(uint16_t crc, uint8_t byte)
{
    return static_cast<uint16_t>(((crc << 8) | byte) ^ crc16_table[crc >> 8]);
}

inline uint32_t crc32_update(uint32_t crc, uint8_t byte)
{
    return (crc >> 8) ^ crc32_table[(crc ^ byte) & 0xFF];
}
