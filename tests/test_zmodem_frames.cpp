// ZMODEM frames on the line: the wire forms byte for byte, escaping out and
// in, the header search with its CAN count and garbage limit, subpacket
// lengths, CRC kinds and read errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/zmodem/zmodem_frames.h"
#include "transfer_fixture.h"
#include "zmodem_peers.h"

namespace {

using namespace transfertest;

// Each test starts from the fixture's reset plus a fresh zm_link, so settings such as rx_kind,
// escape_controls or use_crc32 left by one test cannot reach the next.
class ZmodemFrames : public TransferTest {
protected:
    void SetUp() override
    {
        TransferTest::SetUp();
        zm_link = ZmodemLink{};
        // The low byte is the wait in ticks: 0xB6 is 182, the figure TimeoutAndCarrierLoss
        // measures.
        zm_link.rx_timeout = 0x01B6;
        // The rate sets how much garbage the header search puts up with, so it must be known
        // before a header is read.
        transfer_session.line_rate = 2400;
    }
    // What the program put on the line for f.
    template <typename F>
    std::string sent_by(F f)
    {
        // Clearing first keeps the result to what f sends. The wait afterwards is needed because f
        // may return with bytes still queued, and those would be missing from the returned string.
        sim_line_clear_sent();
        f();
        while (serial_tx_busy()) plat_idle();
        return sim_line_sent();
    }
};

// Builds a string from numbers so that zero bytes and values above 0x7F survive; a plain literal
// passed as a C string would end at its first zero.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b) s += static_cast<char>(v);
    return s;
}

TEST_F(ZmodemFrames, HexHeadersByteForByte)
{
    // digits holds the 14 hex digits after the prefix: 2 for the type, 8 for the data, 4 for the
    // CRC. So 0100000027fed4 is type 01, data 00000027, CRC fed4. Where it is empty, only the
    // comparison with the peer's encoder checks them.
    struct Case { uint8_t type; std::string data; std::string digits; bool xon; };
    const std::vector<Case> cases = {
        {ZRINIT, bytes({0, 0, 0, 0x27}), "0100000027fed4", true},
        {ZRPOS, bytes({0, 0, 0, 0}), "0900000000a87c", true},
        {ZFIN, bytes({0, 0, 0, 0}), "0800000000022d", false},
        {ZRQINIT, bytes({0, 0, 0, 0}), "00000000000000", true},
        {ZACK, bytes({0x10, 0x20, 0, 0}), "", false},
    };
    for (const Case& c : cases) {
        const std::string got = sent_by([&] { zm_send_hex_header(c.type, reinterpret_cast<const uint8_t*>(c.data.data())); });
        const std::string want = zpeer::hex_header(c.type, c.data);
        if (!c.digits.empty()) {
            EXPECT_EQ(got.substr(4, 14), c.digits) << int(c.type);
        }
        // The literal is split because B is itself a hex digit and would otherwise be taken into
        // the \x18 escape.
        EXPECT_EQ(got.substr(0, 4), "**\x18" "B");
        // The line end starts at 18, after 4 prefix characters and 14 digits. ZFIN and ZACK go
        // without the XON that the other types get.
        EXPECT_EQ(got.substr(18), c.xon ? std::string("\r\n\x11") : std::string("\r\n")) << int(c.type);
        // the same as an independent encoder gives (it ends LF with bit 7, as lrzsz does)
        EXPECT_EQ(got.substr(0, 18), want.substr(0, 18)) << int(c.type);
        // A hex header leaves CRC-16 as the kind for any subpackets that follow it.
        EXPECT_EQ(zm_link.data_crc32, 0);
    }
}

TEST_F(ZmodemFrames, EscapingOnOutput)
{
    // before is the byte sent just ahead of b, which matters only for CR: it is escaped after @,
    // with bit 7 ignored on both. An escaped byte goes out as ZDLE and the byte XOR 0x40, so 0x91
    // becomes 0x18 0xD1.
    struct Case { const char* name; uint8_t before; uint8_t b; bool controls; std::string wire; };
    const std::vector<Case> cases = {
        {"ZDLE", 0x41, 0x18, false, bytes({0x18, 0x58})},
        {"XON with bit 7", 0x41, 0x91, false, bytes({0x18, 0xD1})},
        {"DLE", 0x41, 0x10, false, bytes({0x18, 0x50})},
        {"XOFF", 0x41, 0x13, false, bytes({0x18, 0x53})},
        {"0x98 plain", 0x41, 0x98, false, bytes({0x98})},
        {"CR after A plain", 0x41, 0x0D, false, bytes({0x0D})},
        {"CR after @", 0x40, 0x0D, false, bytes({0x18, 0x4D})},
        {"CR with bit 7 after @ with bit 7", 0xC0, 0x8D, false, bytes({0x18, 0xCD})},
        {"control plain", 0x41, 0x01, false, bytes({0x01})},
        {"control escaped", 0x41, 0x01, true, bytes({0x18, 0x41})},
        {"0x98 with controls", 0x41, 0x98, true, bytes({0x18, 0xD8})},
        {"letter with controls", 0x41, 0x61, true, bytes({0x61})},
    };
    for (const Case& c : cases) {
        zm_link.escape_controls = c.controls;
        // Set for each case, so that a CR result does not hang on what the case before it put on
        // the line.
        zm_link.last_sent = c.before;
        EXPECT_EQ(sent_by([&] { zm_put_escaped(c.b); }), c.wire) << c.name;
    }
}

TEST_F(ZmodemFrames, EscapesAndNoiseOnInput)
{
    // want goes beyond a byte where the input is not data: a frame end comes back as 0x100 plus
    // its letter, so ZDLE k (0x6B) gives 0x16B and cannot be mistaken for a data byte.
    struct Case { const char* name; std::string wire; bool controls; int want; };
    const std::vector<Case> cases = {
        {"ZRUB0", bytes({0x18, 0x6C}), false, 0x7F},
        {"ZRUB1", bytes({0x18, 0x6D}), false, 0xFF},
        {"ZDLE", bytes({0x18, 0x58}), false, 0x18},
        {"XON inside an escape dropped", bytes({0x18, 0x11, 0x58}), false, 0x18},
        {"bare XON dropped", bytes({0x11, 0x41}), false, 0x41},
        {"bare control kept", bytes({0x01}), false, 0x01},
        {"bare control dropped with controls", bytes({0x01, 0x42}), true, 0x42},
        {"frame end", bytes({0x18, 'k'}), false, 0x16B},
        {"bad escape", bytes({0x18, 0x21}), false, kZmBadPacket},
        {"four CANs then an escape", bytes({0x18, 0x18, 0x18, 0x18, 0x58}), false, 0x18},
        {"five CANs", bytes({0x18, 0x18, 0x18, 0x18, 0x18}), false, kZmCanRun},
    };
    for (const Case& c : cases) {
        zm_link.escape_controls = c.controls;
        // Drops whatever the case before left unread, or it would be taken as the start of this
        // one.
        serial_flush_rx();
        sim_line_now(c.wire);
        EXPECT_EQ(zm_get_escaped(), c.want) << c.name;
    }
}

TEST_F(ZmodemFrames, HeadersReadInAllThreeKinds)
{
    // ZDLE, XON and CR are bytes that may need escaping in a binary header, and 0xFF shows that
    // bit 7 is kept.
    const std::string data = bytes({0x18, 0x11, 0x0D, 0xFF});
    for (const std::string& wire : {zpeer::hex_header(ZRPOS, data), zpeer::bin_header(ZRPOS, data, false),
                                    zpeer::bin_header(ZRPOS, data, true)}) {
        serial_flush_rx();
        sim_line_now("garbage\r\n" + wire);
        uint8_t got[4] = {};
        EXPECT_EQ(zm_read_header(got), ZRPOS) << wire[2];
        EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 4), data);
        // The four data bytes form the position lowest byte first: 18 11 0D FF reads as
        // 0xFF0D1118.
        EXPECT_EQ(zm_link.rx_position, 0xFF0D1118u);
        EXPECT_EQ(transfer_session.crc_mode, wire[2] == 'C' ? 1 : 0);
        // A hex header opens with two asterisks, so its kind letter is at index 3; a binary one
        // has a single asterisk and its letter at index 2.
        EXPECT_EQ(zm_link.rx_kind, static_cast<uint8_t>(wire[wire[1] == '*' ? 3 : 2]));
    }
}

TEST_F(ZmodemFrames, OwnBinaryHeadersAndSubpacketsReadBack)
{
    for (uint8_t crc32 : {0, 1}) {
        // use_crc32 picks the binary header's kind, and sending that header sets data_crc32, which
        // the subpacket then follows. The header therefore has to go first.
        zm_link.use_crc32 = crc32;
        std::string payload;
        // Has each byte value once, so both the escaped and the plain ones make the round trip.
        for (int i = 0; i < 256; ++i) payload += static_cast<char>(i);
        const std::string wire = sent_by([&] {
            const uint8_t pos[4] = {1, 2, 3, 4};
            zm_send_bin_header(ZDATA, pos);
            zm_send_data(reinterpret_cast<const uint8_t*>(payload.data()), 256, ZCRCW);
        });
        EXPECT_EQ(zm_link.data_crc32, crc32);
        EXPECT_EQ(wire.substr(0, 3), std::string("*\x18") + (crc32 ? 'C' : 'A'));
        EXPECT_EQ(wire.back(), '\x11');   // XON after ZCRCW
        // An independent decoder agrees on the CRCs.
        zpeer::Decoder d;
        d.feed(wire);
        // One frame is the header, the other the subpacket.
        ASSERT_EQ(d.frames.size(), 2u);
        EXPECT_TRUE(d.frames[0].good);
        EXPECT_TRUE(d.frames[1].good);
        EXPECT_EQ(d.frames[1].data, payload);
        // And the program's own readers.
        serial_flush_rx();
        sim_line_now(wire);
        uint8_t h[4];
        // Reading the header also sets rx_kind from its letter, which tells zm_read_data the CRC
        // kind; tests that read a subpacket alone set rx_kind by hand.
        ASSERT_EQ(zm_read_header(h), ZDATA);
        EXPECT_EQ(zm_link.rx_position, 0x04030201u);
        uint8_t buffer[1024];
        EXPECT_EQ(zm_read_data(buffer, 1024), kZmEndW);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), zm_link.data_length), payload);
    }
}

TEST_F(ZmodemFrames, SubpacketLengthLimitAndFrameEnds)
{
    // The limit is inclusive: 1024 bytes pass and 1025 are bad, under either CRC. An empty
    // subpacket is valid and reports its frame end with data_length 0.
    struct Case { size_t length; char end; bool crc32; int want; };
    const std::vector<Case> cases = {
        {1024, 'k', false, kZmEndW}, {1024, 'h', true, kZmEndE}, {1025, 'i', false, kZmBadPacket},
        {1025, 'j', true, kZmBadPacket},       {0, 'i', true, kZmEndG}, {5, 'j', false, kZmEndQ},
    };
    for (const Case& c : cases) {
        zm_link.rx_kind = c.crc32 ? 'C' : 'A';
        serial_flush_rx();
        sim_line_now(zpeer::subpacket(pattern(c.length), c.end, c.crc32));
        // Larger than the limit passed to the reader, so the 1025-byte cases are refused by the
        // limit and not by the array's size.
        uint8_t buffer[1100];
        EXPECT_EQ(zm_read_data(buffer, 1024), c.want) << c.length << " " << c.end;
        if (c.want > 0) {
            EXPECT_EQ(zm_link.data_length, c.length);
        }
    }
}

// The subpacket reader takes runs of what already waits in the ring at once:
// it must come to the same data and result however the bytes arrive, in
// pieces that end inside an escape or across the ring's end, with noise
// between the data, ZRUB escapes, and the overlong packet taken as bad.
TEST_F(ZmodemFrames, SubpacketsReadTheSameHoweverTheyArrive)
{
    std::string all_bytes;
    for (int i = 0; i < 512; ++i) all_bytes += static_cast<char>(i);
    const std::string rub = bytes({0x7F, 0x7F, 0xFF});
    // data is compared only when want is positive, so the cases that must fail leave it empty.
    struct Case { const char* name; std::string data; std::string wire; bool controls; int want; bool crc32; };
    std::vector<Case> cases;
    for (bool crc32 : {false, true}) {
        const char end = crc32 ? 'h' : 'i';
        // The reader's result for a good subpacket is the frame end value itself, here 0x168 for h
        // and 0x169 for i.
        const int end_value = 0x100 + end;
        cases.push_back({"every byte value", all_bytes, zpeer::subpacket(all_bytes, end, crc32), false, end_value, crc32});
        // Noise: XON and XOFF between data bytes and between a ZDLE and what it
        // escapes, bare controls with escape_controls; and ZRUB0/ZRUB1.
        std::string noisy = zpeer::subpacket(all_bytes, end, crc32);
        // The positions run from high to low, so an insertion does not shift the places still to
        // come.
        for (size_t at : {300u, 200u, 100u, 3u}) noisy.insert(at, "\x11\x93");
        const size_t zdle = noisy.find('\x18', 50);
        // Puts an XOFF between a ZDLE and its second byte; the escape must still be completed by
        // the byte after it.
        noisy.insert(zdle + 1, "\x13");
        cases.push_back({"noise dropped", all_bytes, noisy, false, end_value, crc32});
        // The data contains control values of its own. They have to travel escaped here, because a
        // reader with escape_controls set drops the bare ones.
        std::string bare = zpeer::subpacket(all_bytes, end, crc32, true);
        // bytes() is needed for the zero, at which a literal would stop.
        for (size_t at : {400u, 250u, 7u}) bare.insert(at, bytes({0x01, 0x8D, 0x00}));
        cases.push_back({"bare controls dropped", all_bytes, bare, true, end_value, crc32});
        // The CRC covers the decoded bytes and the frame end letter, not the escapes on the wire:
        // six wire bytes stand for 7F 7F FF.
        cases.push_back({"ZRUB", rub,
                         bytes({0x18, 0x6C, 0x18, 0x6C, 0x18, 0x6D}) + std::string(1, zpeer::ZDLE) + end +
                             zpeer::escaped(zpeer::crc_bytes(rub + end, crc32)),
                         false, end_value, crc32});
        cases.push_back({"too long", "", zpeer::subpacket(pattern(1025), end, crc32), false, kZmBadPacket, crc32});
        // The 1025th byte takes two bytes on the line. The limit counts decoded bytes, so the
        // reader must refuse it after finishing the escape.
        cases.push_back({"too long ending in an escape", "",
                         zpeer::subpacket(pattern(1024) + '\x18', end, crc32), false, kZmBadPacket, crc32});
        std::string bad_escape = zpeer::subpacket(all_bytes, end, crc32);
        bad_escape.insert(500, bytes({0x18, 0x21}));
        cases.push_back({"bad escape", "", bad_escape, false, kZmBadPacket, crc32});
    }
    for (const Case& c : cases) {
        zm_link.rx_kind = c.crc32 ? 'C' : 'A';
        zm_link.escape_controls = c.controls;
        // Whole, in pieces of 1 to 7 bytes a tick, and across the ring's end
        // at offsets around the first escape.
        for (int way = 0; way < 3 + 8; ++way) {
            // Stays at the present tick unless pieces are scheduled, so only the piecewise ways
            // have anything to wait for after the read.
            uint32_t last_piece = sim_now();
            std::string how;
            if (way == 0) {
                how = "whole";
                sim_line_now(c.wire);
            } else if (way < 3) {
                const size_t step = way == 1 ? 1 : 7;
                how = "pieces of " + std::to_string(step);
                const uint32_t t = sim_now() + 1;
                for (size_t at = 0; at < c.wire.size(); at += step)
                    sim_line_at(last_piece = t + static_cast<uint32_t>(at / step), c.wire.substr(at, step));
            } else {
                const size_t first_escape = c.wire.find('\x18');
                const int before_end = static_cast<int>(first_escape) - 3 + (way - 3);
                // A packet that opens with an escape, as in the ZRUB case, gives -3 to 4 here;
                // only 1 to 4 leave a byte before the ring's end.
                if (before_end < 1) continue;
                how = "wrapping " + std::to_string(before_end) + " bytes in";
                // The ring's write position kRxRingSize - before_end bytes on.
                sim_line_now(std::string(static_cast<size_t>(kRxRingSize - before_end), 'x'));
                // The filler only moves the ring's positions. It must be taken out completely, in
                // as many calls as that needs, or its x bytes would be read as packet data.
                static uint8_t drain[kRxRingSize];
                int drained = 0;
                while (drained < kRxRingSize - before_end) drained += serial_get_block(drain, kRxRingSize);
                sim_line_now(c.wire);
            }
            uint8_t buffer[1100];
            EXPECT_EQ(zm_read_data(buffer, 1024), c.want) << c.name << ", " << how;
            if (c.want > 0) {
                EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), zm_link.data_length), c.data)
                    << c.name << ", " << how;
            }
            // A read that failed early leaves pieces to come: none may reach the next one.
            if (sim_now() < last_piece) sim_run_ticks(last_piece - sim_now());
            serial_flush_rx();
        }
    }
}

TEST_F(ZmodemFrames, DamagedFramesAreBad)
{
    // a flipped bit in data, in the CRC, uppercase hex digits, a bad escape
    std::string data_bad = zpeer::subpacket("hello", 'k', false);
    // Turns the e of hello (0x65) into d (0x64) and leaves the CRC as it was.
    data_bad[1] ^= 0x01;
    std::string crc_bad = zpeer::subpacket("hello", 'k', true);
    crc_bad[crc_bad.size() - 2] ^= 0x04;
    zm_link.rx_kind = 'A';
    serial_flush_rx();
    sim_line_now(data_bad);
    uint8_t buffer[1024];
    EXPECT_EQ(zm_read_data(buffer, 1024), kZmBadPacket);
    zm_link.rx_kind = 'C';
    serial_flush_rx();
    sim_line_now(crc_bad);
    EXPECT_EQ(zm_read_data(buffer, 1024), kZmBadPacket);

    std::string upper = zpeer::hex_header(ZRINIT, bytes({0, 0, 0, 0x27}));
    // Only the 14 digits are changed, so fed4 becomes FED4 with the same value. The reader takes
    // lowercase only.
    for (size_t i = 4; i < 18; ++i)
        if (upper[i] >= 'a' && upper[i] <= 'f') upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
    std::string bad_header = zpeer::bin_header(ZRPOS, bytes({1, 2, 3, 4}), false);
    // Index 4 lies past the asterisk, ZDLE, kind and type: the first data byte, 0x01, becomes
    // 0x21.
    bad_header[4] ^= 0x20;
    for (const std::string& wire : {upper, bad_header}) {
        serial_flush_rx();
        sim_line_now(wire);
        uint8_t h[4];
        EXPECT_EQ(zm_read_header(h), kZmBadPacket);
    }
}

TEST_F(ZmodemFrames, FiveCansCancelFourDoNot)
{
    uint8_t h[4];
    const std::string five(5, '\x18'), four(4, '\x18');
    const std::string header = zpeer::hex_header(ZRINIT, bytes({0, 0, 0, 0x27}));
    // An ordinary byte breaks a run of CANs, so four and an x leave the count at nothing before
    // the header's own ZDLE. A frame end met inside a header is passed up as its value, 0x16B.
    struct Case { const char* name; std::string wire; int want; };
    const std::vector<Case> cases = {
        {"in the search", "xx" + five, ZCAN},
        {"four, then a header", four + "x" + header, ZRINIT},
        {"inside a binary header", std::string("*\x18" "A") + "\x09" + five, ZCAN},
        {"frame end inside a binary header", std::string("*\x18" "A\x09\x18k"), 0x16B},
    };
    for (const Case& c : cases) {
        serial_flush_rx();
        sim_line_now(c.wire);
        EXPECT_EQ(zm_read_header(h), c.want) << c.name;
    }
    // In a subpacket too, the run of five is reported as ZCAN, the same result the header search
    // gives.
    zm_link.rx_kind = 'A';
    serial_flush_rx();
    sim_line_now("abc" + five);
    uint8_t buffer[1024];
    EXPECT_EQ(zm_read_data(buffer, 1024), ZCAN);
}

TEST_F(ZmodemFrames, GarbageLimitFollowsTheLineRate)
{
    const std::string header = zpeer::hex_header(ZRINIT, bytes({0, 0, 0, 0x27}));
    uint8_t h[4];
    // Both pairs fit a limit of the line rate plus 1400: 3800 at 2400 and 1700 at 300. One byte
    // less still finds the header; reaching the limit gives up even though a good header follows.
    struct Case { uint16_t rate; size_t garbage; int want; };
    for (const Case& c : {Case{2400, 3799, ZRINIT}, Case{2400, 3800, kZmBadPacket}, Case{300, 1699, ZRINIT},
                          Case{300, 1700, kZmBadPacket}}) {
        transfer_session.line_rate = c.rate;
        serial_flush_rx();
        sim_line_hold(true);
        sim_line_now(std::string(c.garbage, 'g') + header);
        EXPECT_EQ(zm_read_header(h), c.want) << c.rate << " " << c.garbage;
    }
}

TEST_F(ZmodemFrames, TimeoutAndCarrierLoss)
{
    uint8_t h[4];
    const uint32_t start = sim_now();
    // Nothing is on the line, so the read lasts the full 182 ticks of rx_timeout, with two ticks
    // allowed for slack.
    EXPECT_EQ(zm_read_header(h), kZmTimeout);
    EXPECT_GE(sim_now() - start, 182u);
    EXPECT_LE(sim_now() - start, 184u);
    sim_line_now("**\x18" "B01");   // a header that stops half-way
    // Five ticks is well inside the timeout, so the loss of carrier and not the clock must end the
    // read.
    sim_carrier_at(sim_now() + 5, false);
    EXPECT_EQ(zm_read_header(h), kZmCarrierLost);
    EXPECT_STREQ(zm_result_name(kZmCarrierLost), "Carrier Lost");
    EXPECT_STREQ(zm_result_name(kZmTimeout), "Timeout");
    EXPECT_STREQ(zm_result_name(ZCOMMAND), "ZCOMMAND");
    // A value without a name gives a null pointer, which a caller has to check before printing it.
    EXPECT_EQ(zm_result_name(20), nullptr);
}

TEST_F(ZmodemFrames, EscapeEndsAWaitWithinATick)
{
    uint8_t h[4];
    uint8_t buffer[kZmMaxReceive];
    // Half a header, half a subpacket: ESC ends the wait for the rest.
    sim_line_now("**\x18" "B01");
    uint32_t esc = sim_now() + 7;
    sim_key_at(esc, kEsc);
    EXPECT_EQ(zm_read_header(h), kZmEscape);
    // The wait may notice the key one tick late, but must not run on to its timeout.
    EXPECT_LE(sim_now(), esc + 1);
    zm_link.rx_kind = 'C';
    // These bytes hold no frame end and stay below kZmMaxReceive, so the reader takes them all and
    // then waits for more; with a limit of 1024 it would report a bad packet before the key came.
    sim_line_now(std::string(3000, 'x'));
    esc = sim_now() + 30;
    sim_key_at(esc, kEsc);
    EXPECT_EQ(zm_read_data(buffer, kZmMaxReceive), kZmEscape);
    EXPECT_LE(sim_now(), esc + 1);
    // What is already in the ring comes first; the key waits for the next wait.
    sim_line_now(zpeer::hex_header(ZRPOS, bytes({1, 2, 3, 4})));
    // Gives the header time to reach the ring ahead of the key.
    sim_run_ticks(1);
    sim_key(kEsc);
    EXPECT_EQ(zm_read_header(h), ZRPOS);
    // The key was not used up by the read that succeeded; this one finds no header waiting and
    // ends on it.
    EXPECT_EQ(zm_read_header(h), kZmEscape);
    // And no ESC: the whole timeout, as before.
    const uint32_t start = sim_now();
    // The low byte again gives the ticks, here 2.
    EXPECT_EQ(zm_wait_byte(0x0102), kZmTimeout);
    EXPECT_EQ(sim_now() - start, 2u);
}

TEST_F(ZmodemFrames, EightKilobyteSubpacketsAreTheLongestTaken)
{
    static uint8_t buffer[kZmMaxReceive + 16];
    // Each ZDLE doubles on the line, so 8192 of them are 16384 bytes there. The limit still
    // applies to the decoded count.
    for (auto [length, want] : {std::pair{8192, kZmEndG}, std::pair{8193, kZmBadPacket}}) {
        for (bool crc32 : {true, false}) {
            zm_link.rx_kind = crc32 ? 'C' : 'A';
            serial_flush_rx();
            sim_line_now(zpeer::subpacket(std::string(static_cast<size_t>(length), '\x18'), 'i', crc32));
            EXPECT_EQ(zm_read_data(buffer, kZmMaxReceive), want) << length << (crc32 ? " CRC-32" : " CRC-16");
            // Holds for the refused packet as well: the count does not pass the limit when the
            // 8193rd byte arrives.
            EXPECT_LE(zm_link.data_length, kZmMaxReceive);
        }
    }
}

TEST_F(ZmodemFrames, AFullRingIsWaitedOutNotLost)
{
    // The device takes 128 bytes a tick: an all-ZDLE subpacket of 1024 bytes
    // twice (4100 bytes on the line) does not fit the 3072-byte ring at once.
    zpeer::slow_device(nullptr, 128);
    const std::string payload(1024, '\x18');
    const std::string wire = sent_by([&] {
        for (int i = 0; i < 2; ++i)
            zm_send_data(reinterpret_cast<const uint8_t*>(payload.data()), 1024, i == 0 ? ZCRCG : ZCRCE);
    });
    // A full ring must make the sender wait for the device, not give up and mark the link as
    // failed.
    EXPECT_EQ(zm_link.tx_failed, 0);
    zpeer::Decoder d;
    // No header was sent to announce the subpackets, so the decoder is told by hand that data
    // comes next and that it carries CRC-16.
    d.data_crc32 = false;
    d.in_data = true;
    d.feed(wire);
    ASSERT_EQ(d.frames.size(), 2u);
    for (const auto& f : d.frames) {
        EXPECT_TRUE(f.good);
        EXPECT_EQ(f.data, payload);
    }
}

}  // namespace
