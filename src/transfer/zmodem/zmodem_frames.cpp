// ZMODEM frame layer: headers, subpackets, escaping, the readers.
#include "transfer/zmodem/zmodem_frames.h"

#include "platform/platform.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "transfer/block_check.h"
#include "transfer/session.h"

ZmodemLink zm_link;

const char* const zm_result_text[kZmFrameTypes + 3] = {
    "Carrier Lost", "Timeout",  "Bad Packet", "ZRQINIT", "ZRINIT",     "ZSINIT", "ZACK",     "ZFILE",
    "ZSKIP",        "ZNAK",     "ZABORT",     "ZFIN",    "ZRPOS",      "ZDATA",  "ZEOF",     "ZFERR",
    "ZCRC",         "ZCHALLENGE", "ZCOMPL",   "ZCAN",    "ZFREECNT",   "ZCOMMAND", "ZSTDERR",
};

namespace {

constexpr char     kHexDigits[] = "0123456789abcdef";
constexpr uint32_t kCrc32Residue = 0xDEBB20E3;
constexpr uint16_t kHexTrailerTimeout = 0x0102;   // 2 ticks for the CR LF after a hex header
constexpr int      kCanCount = 5;
constexpr int      kGarbageBase = 1400;

// What the escaping rules say of each byte value, as bits.
constexpr uint8_t kAlways = 1;    // ZDLE, DLE, XON, XOFF (bit 7 either way)
constexpr uint8_t kControl = 2;   // bits 5 and 6 clear: 0x00-0x1F, 0x80-0x9F
constexpr uint8_t kCr = 4;        // CR (bit 7 either way): escaped after '@'

constexpr auto kEscapeClass = [] {
    struct Table { uint8_t v[256]; } t{};
    for (int b = 0; b < 256; ++b) {
        const int low = b & 0x7F;
        uint8_t c = 0;
        if (b == ZDLE || low == 0x10 || low == 0x11 || low == 0x13) c |= kAlways;
        if ((b & 0x60) == 0) c |= kControl;
        if (low == 0x0D) c |= kCr;
        t.v[b] = c;
    }
    return t;
}();

// Line noise on input: DLE, XON and XOFF with or without bit 7.
bool is_flow_byte(uint8_t b)
{
    const uint8_t low = b & 0x7F;
    return low == 0x10 || low == 0x11 || low == 0x13;
}

// Waits for room in the transmit ring; false when the carrier went or ESC was
// pressed meanwhile (tx_failed says which), and from then on every write is
// dropped. A full ring happens only when the line is slower than we write.
bool wait_for_room()
{
    if (zm_link.tx_failed != 0) return false;
    while (serial_tx_count() >= kTxRingSize) {
        if (!serial_carrier()) {
            zm_link.tx_failed = kZmTxCarrierLost;
            return false;
        }
        if ((read_key(0) >> 8) == kScanEscape) {
            zm_link.tx_failed = kZmTxEscape;
            return false;
        }
        plat_idle();
    }
    return true;
}

inline void put_byte(uint8_t b)
{
    if (serial_put(b) != 0) return;
    if (wait_for_room()) serial_put(b);
}

void put_bytes(const uint8_t* p, int n)
{
    for (int i = 0; i < n; ++i) put_byte(p[i]);
}

// put_byte for a run of bytes, the ring filled a piece at a time: byte for
// byte the same services and waits as put_byte, a byte dropped where it drops
// one, without a call into the driver per byte.
void put_run(const uint8_t* p, int n)
{
    while (n > 0) {
        const int took = serial_put_block(p, n);   // stops at a byte the ring had no room for
        p += took;
        n -= took;
        if (n == 0) return;
        if (!wait_for_room()) {
            ++p;   // as put_byte: this byte is dropped, the next one tried
            --n;
        }
    }
}

// Escaped subpacket bytes gathered before they go to the ring: a piece of
// input escapes to at most twice its length.
constexpr int kEscapePiece = 512;
uint8_t escaped_out[2 * kEscapePiece];

// zm_put_escaped over data, the CRC-32 or CRC-16 of the data carried along.
template <bool kCrc32, typename Crc>
Crc put_escaped_data(const uint8_t* data, int length, Crc crc)
{
    ZmodemLink& z = zm_link;
    uint8_t last = z.last_sent;
    const bool controls = z.escape_controls != 0;
    while (length > 0) {
        const int piece = length < kEscapePiece ? length : kEscapePiece;
        int out = 0;
        for (int i = 0; i < piece; ++i) {
            uint8_t b = data[i];
            if constexpr (kCrc32) crc = crc32_update(crc, b);
            else crc = crc16_update(crc, b);
            const uint8_t c = kEscapeClass.v[b];
            if (c != 0 && ((c & kAlways) != 0 || ((c & kCr) != 0 && (last & 0x7F) == 0x40) ||
                           (controls && (c & kControl) != 0))) {
                escaped_out[out++] = ZDLE;
                b ^= 0x40;
            }
            escaped_out[out++] = b;
            last = b;
        }
        put_run(escaped_out, out);
        data += piece;
        length -= piece;
    }
    z.last_sent = last;
    return crc;
}

}  // namespace

const char* zm_result_name(int16_t result)
{
    if (result < kZmCarrierLost || result >= kZmFrameTypes) return nullptr;
    return zm_result_text[result - kZmCarrierLost];
}

void zm_set_position(uint8_t* header, uint32_t position)
{
    for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(position >> (8 * i));
}

uint32_t zm_get_position(const uint8_t* header)
{
    return static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
           static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
}

// ---- output -------------------------------------------------------------------------

void zm_put_escaped(uint8_t b)
{
    ZmodemLink& z = zm_link;
    const uint8_t c = kEscapeClass.v[b];
    const bool escape = (c & kAlways) != 0 || ((c & kCr) != 0 && (z.last_sent & 0x7F) == 0x40) ||
                        (z.escape_controls != 0 && (c & kControl) != 0);
    if (escape) {
        put_byte(ZDLE);
        b ^= 0x40;
    }
    put_byte(b);
    z.last_sent = b;
}

void zm_put_hex(uint8_t b)
{
    put_byte(static_cast<uint8_t>(kHexDigits[b >> 4]));
    put_byte(static_cast<uint8_t>(kHexDigits[b & 0x0F]));
}

void zm_send_hex_header(uint8_t type, const uint8_t* data, bool keep_rx)
{
    static constexpr uint8_t kStart[4] = {ZPAD, ZPAD, ZDLE, ZHEX};
    put_bytes(kStart, 4);
    zm_link.data_crc32 = 0;
    uint16_t crc = crc16_update(0, type);
    zm_put_hex(type);
    for (int i = 0; i < 4; ++i) {
        crc = crc16_update(crc, data[i]);
        zm_put_hex(data[i]);
    }
    crc = crc16_update(crc16_update(crc, 0), 0);
    zm_put_hex(static_cast<uint8_t>(crc >> 8));
    zm_put_hex(static_cast<uint8_t>(crc));
    put_byte(0x0D);
    put_byte(0x0A);
    if (type != ZACK && type != ZFIN) put_byte(0x11);
    if (!keep_rx) serial_flush_rx();
}

void zm_send_bin_header(uint8_t type, const uint8_t* data)
{
    ZmodemLink& z = zm_link;
    z.data_crc32 = z.use_crc32;
    put_byte(ZPAD);
    put_byte(ZDLE);
    if (z.use_crc32) {
        put_byte(ZBIN32);
        uint32_t crc = crc32_update(0xFFFFFFFF, type);
        zm_put_escaped(type);
        for (int i = 0; i < 4; ++i) {
            crc = crc32_update(crc, data[i]);
            zm_put_escaped(data[i]);
        }
        crc = ~crc;
        for (int i = 0; i < 4; ++i) zm_put_escaped(static_cast<uint8_t>(crc >> (8 * i)));
    } else {
        put_byte(ZBIN);
        uint16_t crc = crc16_update(0, type);
        zm_put_escaped(type);
        for (int i = 0; i < 4; ++i) {
            crc = crc16_update(crc, data[i]);
            zm_put_escaped(data[i]);
        }
        crc = crc16_update(crc16_update(crc, 0), 0);
        zm_put_escaped(static_cast<uint8_t>(crc >> 8));
        zm_put_escaped(static_cast<uint8_t>(crc));
    }
    if (type == ZDATA) serial_flush_rx();
}

void zm_send_data(const uint8_t* data, int length, uint8_t frame_end)
{
    ZmodemLink& z = zm_link;
    if (z.data_crc32) {
        uint32_t crc = put_escaped_data<true>(data, length, uint32_t{0xFFFFFFFF});
        put_byte(ZDLE);
        put_byte(frame_end);
        crc = ~crc32_update(crc, frame_end);
        for (int i = 0; i < 4; ++i) zm_put_escaped(static_cast<uint8_t>(crc >> (8 * i)));
    } else {
        uint16_t crc = put_escaped_data<false>(data, length, uint16_t{0});
        put_byte(ZDLE);
        put_byte(frame_end);
        crc = crc16_update(crc16_update(crc16_update(crc, frame_end), 0), 0);
        zm_put_escaped(static_cast<uint8_t>(crc >> 8));
        zm_put_escaped(static_cast<uint8_t>(crc));
    }
    if (frame_end == ZCRCW) {
        put_byte(0x11);
        serial_flush_rx();
    }
}

// ---- input --------------------------------------------------------------------------

namespace {
uint8_t key_asked_cycle = 0xFF;   // cycle_count when the keyboard was last asked
}

bool zm_escape_due()
{
    if (timer_counts.cycle_count == key_asked_cycle) return false;
    key_asked_cycle = timer_counts.cycle_count;
    return (read_key(0) >> 8) == kScanEscape;
}

int16_t zm_wait_byte(uint16_t timeout)
{
    if (rx_count != 0) return serial_get_timed(0);
    // serial_get_timed's wait, service for service, with the keyboard looked
    // at on each tick.
    countdown_start(static_cast<uint8_t>(timeout >> 8), static_cast<uint8_t>(timeout));
    for (;;) {
        if (rx_count != 0) return serial_get_timed(0);   // takes it, stops the countdown
        int16_t failure = 0;
        if ((modem_status & 0x80) == 0) failure = kZmCarrierLost;
        else if (timer_counts.countdown_periods == 0) failure = kZmTimeout;
        else if (zm_escape_due()) failure = kZmEscape;
        if (failure != 0) {
            countdown_start(0, 0);
            return failure;
        }
        plat_idle();
    }
}

int16_t zm_get_byte()
{
    // A byte already in the ring is taken without starting the countdown, which
    // would cost a service point (and a clock read) for every byte.
    if (rx_count != 0) return serial_get_timed(0);
    return zm_wait_byte(zm_link.rx_timeout);
}

int16_t zm_get_7bit()
{
    for (;;) {
        const int16_t r = zm_get_byte();
        if (r < 0) return r;
        const uint8_t c = static_cast<uint8_t>(r & 0x7F);
        if (c == 0x11 || c == 0x13) continue;
        if (c == ZDLE || c == 0x0D || c == 0x0A) return c;
        if (zm_link.escape_controls != 0 && (c & 0x60) == 0) continue;
        return c;
    }
}

int16_t zm_get_escaped()
{
    const bool controls = zm_link.escape_controls != 0;
    for (;;) {
        int16_t r = zm_get_byte();
        if (r < 0) return r;
        auto b = static_cast<uint8_t>(r);
        if (b != ZDLE) {
            if (is_flow_byte(b) || (controls && (b & 0x60) == 0)) continue;
            return b;
        }
        int cans = 1;   // the ZDLE itself
        for (;;) {
            r = zm_get_byte();
            if (r < 0) return r;
            b = static_cast<uint8_t>(r);
            if (b == ZDLE) {
                if (++cans == kCanCount) return kZmCanRun;
                continue;
            }
            if (b == ZCRCE || b == ZCRCG || b == ZCRCQ || b == ZCRCW) return static_cast<int16_t>(0x100 + b);
            if (b == ZRUB0) return 0x7F;
            if (b == ZRUB1) return 0xFF;
            if (is_flow_byte(b) || (controls && (b & 0x60) == 0)) {
                cans = 1;   // noise between ZDLE and what it escapes
                continue;
            }
            if ((b & 0x60) == 0x40) return static_cast<int16_t>(b ^ 0x40);
            return kZmBadPacket;
        }
    }
}

int16_t zm_get_hex()
{
    int value = 0;
    for (int i = 0; i < 2; ++i) {
        const int16_t c = zm_get_7bit();
        if (c < 0) return c;
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return kZmBadPacket;
        value = value << 4 | digit;
    }
    return static_cast<int16_t>(value);
}

namespace {

// The header after "* ZDLE kind": the type, or what ended it.
int16_t read_header_rest(uint8_t kind, uint8_t* type, uint8_t* data)
{
    uint8_t bytes[9];
    if (kind == ZHEX) {
        uint16_t crc = 0;
        for (int i = 0; i < 7; ++i) {
            const int16_t h = zm_get_hex();
            if (h < 0) return h;
            bytes[i] = static_cast<uint8_t>(h);
            crc = crc16_update(crc, bytes[i]);
        }
        if (crc != 0) return kZmBadPacket;
        // CR LF (lrzsz sets bit 7 of the LF): dropped whatever they are.
        if (serial_get_timed(kHexTrailerTimeout) == 0x0D) serial_get_timed(kHexTrailerTimeout);
    } else {
        const int count = kind == ZBIN32 ? 9 : 7;
        for (int i = 0; i < count; ++i) {
            const int16_t e = zm_get_escaped();
            if (e == kZmCanRun) return ZCAN;
            if (e < 0 || e > 0xFF) return e;
            bytes[i] = static_cast<uint8_t>(e);
        }
        if (kind == ZBIN32) {
            uint32_t crc = 0xFFFFFFFF;
            for (int i = 0; i < 9; ++i) crc = crc32_update(crc, bytes[i]);
            if (crc != kCrc32Residue) return kZmBadPacket;
        } else {
            uint16_t crc = 0;
            for (int i = 0; i < 7; ++i) crc = crc16_update(crc, bytes[i]);
            if (crc != 0) return kZmBadPacket;
        }
    }
    *type = bytes[0];
    for (int i = 0; i < 4; ++i) data[i] = bytes[1 + i];
    return 0;
}

// The start of a subpacket's data already waiting in the receive ring, taken
// in place: the data bytes, plain escapes and the noise dropped, each as
// zm_get_escaped gives or drops it. It stops where that reader has more to do
// (a ZDLE before a frame end, ZRUB, noise or the end of the ring's piece, or a
// bad escape), which zm_read_data then reads a byte at a time. Stores into
// buffer at data_length with the CRC carried along; the bytes taken, or -1
// when a data byte found the buffer full (taken, as the reader takes it).
template <bool kCrc32>
int take_data_run(uint8_t* buffer, int max, uint32_t& crc)
{
    ZmodemLink& z = zm_link;
    const uint8_t* p;
    const int n = serial_rx_peek(&p);
    const bool controls = z.escape_controls != 0;
    int length = z.data_length;
    uint32_t c = crc;
    int i = 0;
    bool full = false;
    while (i < n) {
        uint8_t b = p[i];
        if (b == ZDLE) {
            if (i + 1 == n || (p[i + 1] & 0x60) != 0x40) break;
            b = static_cast<uint8_t>(p[i + 1] ^ 0x40);
            i += 2;
        } else {
            ++i;
            if (is_flow_byte(b) || (controls && (b & 0x60) == 0)) continue;
        }
        if (length == max) {
            full = true;
            break;
        }
        buffer[length++] = b;
        if constexpr (kCrc32) c = crc32_update(c, b);
        else c = crc16_update(static_cast<uint16_t>(c), b);
    }
    z.data_length = static_cast<uint16_t>(length);
    crc = c;
    serial_rx_take(i);
    return full ? -1 : i;
}

}  // namespace

int16_t zm_read_header(uint8_t* data)
{
    ZmodemLink& z = zm_link;
    uint32_t garbage = kGarbageBase + transfer_session.line_rate;
    int cans = kCanCount;
    enum { kSearch, kPad, kDle } step = kSearch;
    for (;;) {
        if (step == kSearch) z.rx_kind = 0;
        const int16_t c = zm_get_7bit();
        if (c < 0) return c;
        if (step == kSearch && c == ZPAD) {
            step = kPad;
            cans = kCanCount;
            continue;
        }
        if (step == kPad) {
            if (c == ZPAD) continue;
            if (c == ZDLE) {
                step = kDle;
                continue;
            }
        } else if (step == kDle && c != ZDLE && (c == ZBIN || c == ZHEX || c == ZBIN32)) {
            z.rx_kind = static_cast<uint8_t>(c);
            transfer_session.crc_mode = c == ZBIN32 ? 1 : 0;
            uint8_t type = 0;
            uint8_t bytes[4];
            const int16_t r = read_header_rest(static_cast<uint8_t>(c), &type, bytes);
            if (r != 0) return r;
            for (int i = 0; i < 4; ++i) {
                data[i] = bytes[i];
                z.rx_header[i] = bytes[i];
            }
            z.rx_position = zm_get_position(bytes);
            return type;
        } else if (step == kDle && c != ZDLE) {
            z.rx_kind = static_cast<uint8_t>(c);
            transfer_session.crc_mode = 0;
        }
        // A CAN here counts towards the five; anything else starts the count again.
        if (c == ZDLE) {
            if (--cans == 0) return ZCAN;
        } else {
            cans = kCanCount;
        }
        step = kSearch;
        if (--garbage == 0) return kZmBadPacket;
    }
}

int16_t zm_read_data(uint8_t* buffer, int max)
{
    ZmodemLink& z = zm_link;
    z.data_length = 0;
    const bool crc32 = z.rx_kind == ZBIN32;
    uint32_t crc = crc32 ? 0xFFFFFFFF : 0;
    for (;;) {
        // Whole runs of what already waits, then the reader for what ends them.
        int took = 1;
        while (took > 0 && rx_count != 0) {
            took = crc32 ? take_data_run<true>(buffer, max, crc) : take_data_run<false>(buffer, max, crc);
            if (took < 0) return kZmBadPacket;
        }
        const int16_t e = zm_get_escaped();
        if (e >= 0 && e <= 0xFF) {
            if (z.data_length == max) return kZmBadPacket;
            buffer[z.data_length++] = static_cast<uint8_t>(e);
            crc = crc32 ? crc32_update(crc, static_cast<uint8_t>(e))
                        : crc16_update(static_cast<uint16_t>(crc), static_cast<uint8_t>(e));
            continue;
        }
        if (e == kZmCanRun) return ZCAN;
        if (e < 0) return e;
        // A frame end: it and the CRC bytes complete the check.
        const auto end = static_cast<uint8_t>(e - 0x100);
        crc = crc32 ? crc32_update(crc, end) : crc16_update(static_cast<uint16_t>(crc), end);
        for (int i = 0; i < (crc32 ? 4 : 2); ++i) {
            const int16_t b = zm_get_escaped();
            if (b == kZmCanRun) return ZCAN;
            if (b < 0) return b;
            if (b > 0xFF) return kZmBadPacket;
            crc = crc32 ? crc32_update(crc, static_cast<uint8_t>(b))
                        : crc16_update(static_cast<uint16_t>(crc), static_cast<uint8_t>(b));
        }
        const bool good = crc32 ? crc == kCrc32Residue : crc == 0;
        return good ? e : kZmBadPacket;
    }
}
