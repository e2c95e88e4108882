// ZMODEM frames, following the published ZMODEM protocol: headers in the
// three forms, data subpackets with their four frame ends, ZDLE escaping out
// and in, and the readers with their timeouts, garbage limit and CAN count.
// The receiver and the sender (zmodem.h) share it; the state of the transfer
// in progress is the one record zm_link.
//
// On the line:
//   hex header     '*' '*' ZDLE 'B', type, 4 data bytes and CRC-16 (high byte
//                  first) as 14 lowercase hex digits, CR LF, XON (not after
//                  ZACK or ZFIN); never escaped;
//   binary header  '*' ZDLE 'A' (CRC-16, high byte first) or '*' ZDLE 'C'
//                  (CRC-32, low byte first), type, data and CRC escaped;
//   data subpacket the data escaped, ZDLE and the frame end plainly, the CRC
//                  over data and frame end escaped; XON after ZCRCW.
// A position is the four data bytes with byte 0 least significant; flags
// count from the other end (flag 0 is byte 3).
//
// Escaped on output: ZDLE, DLE, XON and XOFF with or without bit 7, CR after
// '@' (the Telenet escape), and with escape_controls every control character.
// On input unescaped XON, XOFF and DLE (and with escape_controls any control
// character) are line noise and dropped.
//
// Writes never lose a byte: when the transmit ring is full the writer waits
// for room (reading nothing). A carrier lost or ESC pressed while it waits
// sets zm_link.tx_failed and drops the rest of what is written; callers check
// it after each subpacket.
//
// Reading never uses a service point for a byte already in the receive ring.
// A read that has to wait looks at the keyboard once a tick meanwhile: ESC
// ends it with kZmEscape, which every reader passes on like a read error.
#pragma once
#include <cstdint>

#include "serial/serial.h"

// Frame types.
enum : uint8_t {
    ZRQINIT = 0, ZRINIT = 1, ZSINIT = 2, ZACK = 3, ZFILE = 4, ZSKIP = 5, ZNAK = 6, ZABORT = 7,
    ZFIN = 8, ZRPOS = 9, ZDATA = 10, ZEOF = 11, ZFERR = 12, ZCRC = 13, ZCHALLENGE = 14,
    ZCOMPL = 15, ZCAN = 16, ZFREECNT = 17, ZCOMMAND = 18, ZSTDERR = 19,
};
constexpr int kZmFrameTypes = 20;

constexpr uint8_t ZPAD = '*', ZDLE = 0x18, ZBIN = 'A', ZHEX = 'B', ZBIN32 = 'C';
constexpr uint8_t ZCRCE = 'h', ZCRCG = 'i', ZCRCQ = 'j', ZCRCW = 'k', ZRUB0 = 'l', ZRUB1 = 'm';
// Frame-end results of the readers: 0x100 + the frame-end byte.
constexpr int16_t kZmEndE = 0x100 + ZCRCE, kZmEndG = 0x100 + ZCRCG, kZmEndQ = 0x100 + ZCRCQ,
                  kZmEndW = 0x100 + ZCRCW;
// zm_get_escaped: a ZDLE and four more CANs in a row (the remote cancelled).
constexpr int16_t kZmCanRun = 0x200;

// ZRINIT flag 0 bits.
constexpr uint8_t CANFDX = 0x01, CANOVIO = 0x02, CANBRK = 0x04, CANFC32 = 0x20, ESCCTL = 0x40;

// Failures of zm_wait_byte and the readers, below every byte and frame type.
// The first three are serial_get_timed's own.
constexpr int16_t kZmBadPacket = -1;                  // bad header, CRC or escape, too long
constexpr int16_t kZmTimeout = kSerialTimeout;        // -2
constexpr int16_t kZmCarrierLost = kSerialNoCarrier;  // -3
constexpr int16_t kZmEscape = -4;                     // ESC was pressed while they waited

// zm_link.tx_failed: why a write gave up waiting for room.
constexpr uint8_t kZmTxCarrierLost = 1, kZmTxEscape = 2;

constexpr int kZmAttnSize = 32;
constexpr int kZmMaxData = 1024;      // data bytes in one subpacket sent
// Data bytes taken in one subpacket: ZMODEM-8k, which lrzsz's sz -8 and
// zmodem.js send and lrzsz's rz accepts.
constexpr int kZmMaxReceive = 8192;

struct ZmodemLink {
    uint16_t rx_timeout;        // countdown value for every byte read
    uint8_t  escape_controls;   // escape all controls out, drop bare ones in
    uint8_t  use_crc32;         // the sender's binary headers and data use CRC-32
    uint8_t  data_crc32;        // CRC kind of subpackets after the last header sent
    uint8_t  last_sent;         // last byte written by zm_put_escaped
    uint8_t  rx_kind;           // 'A', 'B', 'C' of the last header read, 0 while searching
    uint8_t  rx_header[4];      // data bytes of the last header read
    uint32_t rx_position;       // the same as a position
    uint8_t  tx_header[4];      // data bytes of the next header sent
    uint16_t data_length;       // bytes stored by the last zm_read_data
    uint8_t  attn[kZmAttnSize + 1];   // the sender's Attn sequence (receiver); the last byte stays 0
    uint16_t next_header_type;  // what each offer attempt sends (receiver)
    uint16_t rx_buffer_length;  // the receiver's buffer, 0 no limit (sender)
    uint8_t  tx_failed;         // a write could not wait for room: kZmTxCarrierLost or kZmTxEscape
};
extern ZmodemLink zm_link;

// Status texts by header result + 3: "Carrier Lost", "Timeout", "Bad Packet",
// then the frame names.
extern const char* const zm_result_text[kZmFrameTypes + 3];
// The text for a header result, or nullptr outside kZmCarrierLost..ZSTDERR.
const char* zm_result_name(int16_t result);

// Position <-> four header bytes (byte 0 least significant).
void     zm_set_position(uint8_t* header, uint32_t position);
uint32_t zm_get_position(const uint8_t* header);

// ---- output ----
void zm_put_escaped(uint8_t byte);
void zm_put_hex(uint8_t byte);
// Writes the hex header and empties the receive ring (unless `keep_rx`: the
// stream goes on behind this header, as after a ZCRCQ).
void zm_send_hex_header(uint8_t type, const uint8_t* data, bool keep_rx = false);
// Kind 'C' when use_crc32, else 'A'; a ZDATA header empties the receive ring.
void zm_send_bin_header(uint8_t type, const uint8_t* data);
// Data subpacket with the CRC kind of data_crc32; ZCRCW adds XON and empties
// the receive ring.
void zm_send_data(const uint8_t* data, int length, uint8_t frame_end);

// ---- input ----
// True when ESC was pressed; the keyboard is asked at most once a tick (other
// keys are dropped, as in every transfer).
bool    zm_escape_due();
// serial_get_timed(timeout) that also ends on ESC (kZmEscape).
int16_t zm_wait_byte(uint16_t timeout);
int16_t zm_get_byte();      // zm_wait_byte with rx_timeout; a waiting byte costs no service
int16_t zm_get_7bit();
int16_t zm_get_escaped();
int16_t zm_get_hex();
// One header: its type; kZmBadPacket, kZmTimeout, kZmCarrierLost, ZCAN after
// five CANs, a frame-end value when one turned up inside a binary header.
int16_t zm_read_header(uint8_t* data);
// One subpacket into buffer (at most max bytes): a frame-end value with
// data_length bytes stored; kZmBadPacket (bad CRC, bad escape or too long),
// kZmTimeout, kZmCarrierLost, ZCAN.
int16_t zm_read_data(uint8_t* buffer, int max);
