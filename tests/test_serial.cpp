// Serial driver in virtual time over the simulated line.
#include <gtest/gtest.h>

#include <string>

#include "serial/serial.h"
#include "serial/timer.h"
#include "sim/sim.h"

namespace {

class Serial : public ::testing::Test {
protected:
    // sim_reset() comes first, as it puts the clock back to 0 and the tests below compare
    // sim_now() with absolute ticks.
    void SetUp() override {
        sim_reset();
        timer_install();
        serial_open(0);
        serial_tx_discard();                 // the rings outlive a test; the platform does not
    }
    void TearDown() override {
        serial_close();
        timer_remove();
    }
};

std::string pattern(size_t n, int seed = 0) {
    std::string s(n, '\0');
    // 7 is odd, so the bytes run through all 256 values before they repeat, zero and those above
    // 0x7F included. Different seeds keep two blocks apart, so bytes from the wrong block show up.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xFF);
    return s;
}

// Large byte strings compare by length and first differing position, so a
// failure stays readable.
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    // If one string is the start of the other, this ends at the shorter length, which is then the
    // reported position.
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << "lengths " << got.size() << " and " << want.size()
                                         << ", first difference at byte " << i;
}

// Reads until serial_get(0) reports an empty line with -1. The result is 16 bits wide, so a byte
// 0xFF arrives as 255 and does not end the loop. A running countdown would make the last read wait
// for it.
std::string take_all() {
    std::string got;
    int16_t b;
    while ((b = serial_get(0)) >= 0) got.push_back(static_cast<char>(b));
    return got;
}

// ---- opening and line settings ---------------------------------------------

TEST_F(Serial, OpenUsesTheTwoLowBitsOfThePortIndex) {
    struct Case { int index; int port; uint16_t base; };
    // Index 5 is binary 101 and its low bits give port 1; 6 is 110 and gives port 2. A larger
    // index wraps round instead of being refused.
    const Case cases[] = {{0, 0, 0x3F8}, {1, 1, 0x2F8}, {2, 2, 0x3E8}, {3, 3, 0x2E8}, {5, 1, 0x2F8}, {6, 2, 0x3E8}};
    for (const Case& c : cases) {
        serial_close();
        serial_open(c.index);
        EXPECT_EQ(sim_com_port(), c.port) << "index " << c.index;
        EXPECT_EQ(serial_base(), c.base) << "index " << c.index;
    }
}

TEST_F(Serial, OpenRaisesDtrAndProgramsThreeHundredEightNoneOne) {
    EXPECT_TRUE(sim_dtr());
    // 0x0B is DTR, RTS and OUT2 together, and the divisor 0x0180 is 384, or 115200 / 300.
    EXPECT_EQ(serial_mcr(), 0x0B);
    EXPECT_EQ(serial_divisor(), 0x0180);
    EXPECT_EQ(serial_lcr(), 0x03);
    const SimLine line = sim_line_settings();
    EXPECT_EQ(line.bps, 300u);
    EXPECT_EQ(line.data_bits, 8);
    EXPECT_EQ(line.parity, 'N');
    EXPECT_EQ(line.stop_bits, 1);
    EXPECT_TRUE(serial_carrier());
}

TEST_F(Serial, SetLineProgramsDivisorAndLineControlAndTheDeviceSeesTheSettings) {
    struct Case { int rate, data, parity, stop; uint16_t divisor; uint8_t lcr; unsigned bps; int bits; char par; int stops; };
    // The first four numbers are indices into the driver's tables, not values: data 0 is 7 bits,
    // parity 2 is even, stop 1 is two bits. The divisor is 115200 / rate, 12 for 9600. In 0x1E,
    // 0x02 stands for 7 bits, 0x04 for two stop bits and 0x18 for even parity.
    const Case cases[] = {
        {4, 0, 2, 1, 12, 0x1E, 9600, 7, 'E', 2},
        {0, 1, 0, 0, 384, 0x03, 300, 8, 'N', 1},
        {1, 1, 1, 0, 96, 0x0B, 1200, 8, 'O', 1},
        {2, 0, 3, 0, 48, 0x2A, 2400, 7, 'M', 1},
        {3, 1, 4, 1, 24, 0x3F, 4800, 8, 'S', 2},
        {5, 1, 0, 0, 6, 0x03, 19200, 8, 'N', 1},
        {6, 1, 0, 0, 3, 0x03, 38400, 8, 'N', 1},
        {7, 1, 0, 0, 2, 0x03, 57600, 8, 'N', 1},
        {8, 1, 0, 0, 1, 0x03, 115200, 8, 'N', 1},
        // Beyond the 8250's divisors the device is given the rate itself.
        {9, 1, 0, 0, 0, 0x03, 230400, 8, 'N', 1},
        {11, 0, 2, 1, 0, 0x1E, 921600, 7, 'E', 2},
        {13, 1, 0, 0, 0, 0x03, 1500000, 8, 'N', 1},
        {15, 1, 0, 0, 0, 0x03, 3000000, 8, 'N', 1},
    };
    for (const Case& c : cases) {
        serial_set_line(c.rate, c.data, c.parity, c.stop);
        const SimLine line = sim_line_settings();
        // From index 9 on the divisor reads 0, so the rate has to be taken from serial_rate(),
        // which is right for the whole table.
        EXPECT_EQ(serial_divisor(), c.divisor) << "rate " << c.rate;
        EXPECT_EQ(serial_lcr(), c.lcr) << "rate " << c.rate;
        EXPECT_EQ(line.bps, c.bps);
        EXPECT_EQ(serial_rate(), c.bps);
        EXPECT_EQ(line.data_bits, c.bits);
        EXPECT_EQ(line.parity, c.par);
        EXPECT_EQ(line.stop_bits, c.stops);
    }
}

TEST_F(Serial, SetLineWithAnIndexOutsideItsTableLeavesTheLineAsItIs) {
    // Sets a line unlike the 300 8N1 of the fixture, so that a refused call that still changed
    // something would be seen.
    serial_set_line(4, 0, 2, 1);
    // Each of these four calls has one index outside its table: rate, parity, data, stop. The
    // other indices are valid, so the checks show that the whole call is dropped and not just the
    // bad part.
    serial_set_line(16, 1, 0, 0);
    serial_set_line(0, 1, 5, 0);
    serial_set_line(0, 2, 0, 0);
    serial_set_line(0, 1, 0, -1);
    EXPECT_EQ(serial_divisor(), 12);
    EXPECT_EQ(serial_lcr(), 0x1E);
    EXPECT_EQ(sim_line_settings().bps, 9600u);
}

TEST_F(Serial, ARateTheDeviceRefusesLeavesTheLineAsItWas) {
    sim_refuse_rates_above(115200);
    EXPECT_TRUE(serial_set_line(8, 1, 0, 0));
    // Asks for a new rate and a new framing at once. The refusal of the rate must hold back the
    // framing too, or the two ends would disagree on 7E2 and 8N1.
    EXPECT_FALSE(serial_set_line(12, 0, 2, 1));   // 1 Mbit/s
    EXPECT_EQ(serial_rate(), 115200u);
    EXPECT_EQ(serial_lcr(), 0x03);
    EXPECT_EQ(sim_line_settings().bps, 115200u);
    EXPECT_EQ(sim_line_settings().data_bits, 8);
}

// Each port keeps its own; the open one takes a change at once.
TEST_F(Serial, FlowControlFollowsThePortThatIsOpen) {
    port_open = true;
    serial_set_flow(1, kFlowXonXoff);
    EXPECT_EQ(sim_flow(), kFlowNone);            // COM1 is open, COM2's is kept for it
    serial_set_flow(0, kFlowRtsCts);
    EXPECT_EQ(sim_flow(), kFlowRtsCts);
    serial_close();
    serial_open(1);
    EXPECT_EQ(sim_flow(), kFlowXonXoff);
    EXPECT_EQ(serial_flow(), kFlowXonXoff);
    serial_close();
    serial_open(0);
    EXPECT_EQ(sim_flow(), kFlowRtsCts);
    // An unknown kind leaves the earlier setting in force; it does not fall back to none.
    serial_set_flow(0, 3);                       // no such kind: nothing changes
    EXPECT_EQ(sim_flow(), kFlowRtsCts);
    // The settings survive closing and reopening, as the checks above show, so both ports are put
    // back for the tests that follow.
    serial_set_flow(0, kFlowNone);
    serial_set_flow(1, kFlowNone);
    port_open = false;
}

TEST_F(Serial, SetLineKeepsQueuedBytes) {
    // A limit of 0 makes the device take nothing, which keeps the bytes queued while the line is
    // set again; -1 lifts the limit.
    sim_device_take_limit(0);
    serial_put_string("abc");
    serial_set_line(5, 1, 0, 0);
    sim_device_take_limit(-1);
    // Asking for the count also serves the line. This call is what sends the three bytes, so it
    // has to come before the look at what was sent.
    EXPECT_EQ(serial_tx_count(), 0);
    EXPECT_EQ(sim_line_sent(), "abc");
}

TEST_F(Serial, CloseDropsDtrAndStopsServingTheLine) {
    serial_close();
    EXPECT_FALSE(sim_dtr());
    EXPECT_EQ(serial_mcr(), 0x00);
    EXPECT_EQ(sim_com_port(), -1);
    sim_line_now("late");
    sim_run_ticks(2);
    // Reads the variable itself: with the port closed, two ticks of service must not have moved
    // the bytes into the ring. They stay with the device until the port opens again.
    EXPECT_EQ(rx_count, 0);
    serial_open(0);                          // reopened: the held bytes come in
    EXPECT_EQ(take_all(), "late");
}

TEST_F(Serial, DtrDropKeepsOut2AndRaiseRestoresTheNormalState) {
    serial_set_dtr(0);
    EXPECT_FALSE(sim_dtr());
    // Of the 0x0B set at opening, 0x08 is OUT2 alone, so RTS goes down together with DTR.
    EXPECT_EQ(serial_mcr(), 0x08);
    sim_run_ticks(27);
    serial_set_dtr(1);
    EXPECT_EQ(serial_mcr(), 0x0B);
    using Log = std::vector<std::pair<uint32_t, bool>>;
    // The first entry is the opening in SetUp. The drop comes in the same tick, and the raise 27
    // ticks later.
    EXPECT_EQ(sim_dtr_log(), (Log{{0, true}, {0, false}, {27, true}}));
}

// ---- transmit -----------------------------------------------------------------

TEST_F(Serial, QueuedBytesLeaveAtTheNextServiceInOnePiece) {
    EXPECT_EQ(serial_put_string("ATZ\r"), 4);
    EXPECT_EQ(sim_line_sent(), "");          // the kick only marks the transmitter active
    EXPECT_EQ(tx_active, 1);
    // Both start as false, so a true below must have been written by the call.
    bool want_read = false, want_write = false;
    sim_com_interest(&want_read, &want_write);
    EXPECT_TRUE(want_write);
    EXPECT_TRUE(want_read);
    // serial_tx_busy() serves the line before it answers: the four bytes leave within this call,
    // and the 0 already counts them as gone.
    EXPECT_EQ(serial_tx_busy(), 0);
    EXPECT_EQ(sim_line_sent(), "ATZ\r");
    sim_com_interest(&want_read, &want_write);
    EXPECT_FALSE(want_write);
}

TEST_F(Serial, FullTransmitRingRefusesTheByteAndItNeverReachesTheLine) {
    sim_device_take_limit(0);
    const std::string fill = pattern(kTxRingSize);
    // 0xFFFF means the byte was queued and 0 that it was refused. No room may appear in between,
    // hence the device that takes nothing.
    for (char c : fill) ASSERT_EQ(serial_put(static_cast<uint8_t>(c)), 0xFFFF);
    EXPECT_EQ(serial_tx_count(), kTxRingSize);
    EXPECT_EQ(serial_put('!'), 0);
    EXPECT_EQ(serial_put_string("xyz"), 0);
    sim_device_take_limit(-1);
    EXPECT_EQ(serial_tx_count(), 0);
    EXPECT_TRUE(same_bytes(sim_line_sent(), fill));
}

TEST_F(Serial, PutStringReportsHowManyBytesFitted) {
    sim_device_take_limit(0);
    // Leaves two free places, so "ab" goes in and "cde" is refused. The string is cut where the
    // ring is full, not rejected as a whole.
    for (int i = 0; i < kTxRingSize - 2; ++i) serial_put('.');
    EXPECT_EQ(serial_put_string("abcde"), 2);
    sim_device_take_limit(-1);
    // The comma runs serial_tx_count() for its effect, sending what is queued, and then takes the
    // text from the line.
    const std::string sent = (serial_tx_count(), sim_line_sent());
    EXPECT_EQ(sent.size(), static_cast<size_t>(kTxRingSize));
    EXPECT_EQ(sent.substr(sent.size() - 3), ".ab");
}

TEST_F(Serial, ASlowDeviceGetsTheRingInOrderAcrossTheWrap) {
    // The device now takes at most 1000 bytes at each service, so the ring empties in parts while
    // new bytes go in behind.
    sim_device_take_limit(1000);
    const std::string first = pattern(kTxRingSize, 1);
    const std::string second = pattern(2500, 2);
    for (char c : first) serial_put(static_cast<uint8_t>(c));
    plat_service();                          // 1000 leave, 1000 free at the start of the ring
    plat_service();                          // 2000 gone
    for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(serial_put(static_cast<uint8_t>(second[i])), 0xFFFF);
    // serial_put() on a full ring may serve the device to make room, as the rearm test below
    // shows. With the limit at 0 it cannot, and the refusal proves that the ring is full.
    sim_device_take_limit(0);
    EXPECT_EQ(serial_put('!'), 0);           // full again, the write position wrapped
    sim_device_take_limit(1000);
    while (serial_tx_busy()) plat_idle();
    for (size_t i = 2000; i < second.size(); ++i) serial_put(static_cast<uint8_t>(second[i]));
    while (serial_tx_busy()) plat_idle();
    EXPECT_TRUE(same_bytes(sim_line_sent(), first + second));
}

TEST_F(Serial, DiscardDropsQueuedBytesAndTheNextPutStartsAfresh) {
    sim_device_take_limit(0);
    serial_put_string("lost bytes");
    // Besides emptying the ring this must mark the transmitter idle. If it stayed marked as
    // active, the next put would have no reason to start it.
    serial_tx_discard();
    EXPECT_EQ(tx_active, 0);
    EXPECT_EQ(serial_tx_count(), 0);
    sim_device_take_limit(-1);
    serial_put_string("ok");
    while (serial_tx_busy()) plat_idle();
    EXPECT_EQ(sim_line_sent(), "ok");
}

// After the DOS shell the transmitter is rearmed idle; bytes still queued
// must go out ahead of the next one, not be overwritten by it.
TEST_F(Serial, BytesQueuedAcrossARearmGoOutBeforeTheNextByte) {
    sim_device_take_limit(0);
    serial_put_string("before");
    // The transmitter is idle from here, but the six bytes stay in the ring.
    serial_rearm();
    sim_device_take_limit(-1);
    plat_service();
    EXPECT_EQ(sim_line_sent(), "");          // an idle transmitter sends nothing by itself
    // This put starts the transmitter again, and "!" is queued behind the old bytes, so the text
    // leaves as "before!".
    serial_put('!');
    while (serial_tx_busy()) plat_idle();
    EXPECT_EQ(sim_line_sent(), "before!");
}

// A ring that was full when the shell ran must not refuse bytes for ever.
TEST_F(Serial, AFullRingAcrossARearmDrainsAtTheNextPut) {
    sim_device_take_limit(0);
    const std::string fill = pattern(kTxRingSize);
    for (char c : fill) serial_put(static_cast<uint8_t>(c));
    serial_rearm();
    sim_device_take_limit(-1);
    // The ring is full and the transmitter idle, so refusing at once would leave it full at each
    // later put as well. The call has to start the transmitter and drain the ring before it
    // decides, and then accepts the byte.
    EXPECT_EQ(serial_put('!'), 0xFFFF);
    while (serial_tx_busy()) plat_idle();
    EXPECT_TRUE(same_bytes(sim_line_sent(), fill + "!"));
}

// ---- receive ------------------------------------------------------------------

TEST_F(Serial, BytesBeyondAFullReceiveRingAreLostAndEarlierOnesArriveInOrder) {
    // One byte more than the ring holds: it is lost when the bytes are brought in, and the four of
    // "more" at the next service, which makes the 5 expected below.
    const std::string data = pattern(kRxRingSize + 1);
    sim_line_now(data);
    EXPECT_EQ(serial_rx_count(), kRxRingSize);
    sim_line_now("more");                    // still full at the next service
    sim_run_ticks(1);
    EXPECT_EQ(sim_line_lost(), 5u);
    EXPECT_TRUE(same_bytes(take_all(), data.substr(0, kRxRingSize)));
    sim_line_now("after");
    EXPECT_EQ(take_all(), "after");
}

TEST_F(Serial, ReceiveRingWrapsWithoutLosingOrder) {
    const std::string a = pattern(3000, 3), b = pattern(4000, 4);
    // Puts both ring positions at 3000, so the next block has to wrap.
    sim_line_now(a);
    EXPECT_TRUE(same_bytes(take_all(), a));
    sim_line_now(b);                         // 2120 bytes to the end, 1880 from the start
    EXPECT_EQ(serial_rx_count(), 4000);
    EXPECT_TRUE(same_bytes(take_all(), b));
    EXPECT_EQ(sim_line_lost(), 0u);
}

TEST_F(Serial, TheIdleWaitIsAskedForDeviceBytesOnlyWhenTheyWillBeRead) {
    // want_write starts as true, so that the false below must come from the call.
    bool want_read = false, want_write = true;
    sim_com_interest(&want_read, &want_write);
    EXPECT_TRUE(want_read);
    EXPECT_FALSE(want_write);
    sim_line_now("xy");
    EXPECT_EQ(serial_rx_count(), 2);
    // A null pointer leaves out the answer that is not wanted.
    sim_com_interest(&want_read, nullptr);
    EXPECT_FALSE(want_read);                 // the program has bytes to work through
    take_all();
    sim_com_interest(&want_read, nullptr);
    EXPECT_TRUE(want_read);
}

TEST_F(Serial, FlushDiscardsTheReceiveRing) {
    sim_line_now("stale");
    // The count brings the bytes from the device into the ring; without it the flush would meet an
    // empty ring.
    EXPECT_EQ(serial_rx_count(), 5);
    serial_flush_rx();
    EXPECT_EQ(serial_get(0), -1);
    sim_line_now("new");
    EXPECT_EQ(take_all(), "new");
}

TEST_F(Serial, GetWithZeroTicksOnAnEmptyRingReturnsAtOnce) {
    sim_run_ticks(7);
    EXPECT_EQ(serial_get(0), -1);
    // The clock still stands at 7, so the empty read did not take a tick.
    EXPECT_EQ(sim_now(), 7u);
}

TEST_F(Serial, GetWaitsItsTicksOrForAByte) {
    EXPECT_EQ(serial_get(5), -1);
    EXPECT_EQ(sim_now(), 5u);
    // Arrives 3 ticks into the 10-tick wait that begins at tick 5, so the read must return at 8
    // and stop the countdown with time left on it.
    sim_line_at(8, "\xC8");
    EXPECT_EQ(serial_get(10), 0xC8);         // a byte, not a failure, though its high bit is set
    EXPECT_EQ(sim_now(), 8u);
    EXPECT_FALSE(countdown_running());
}

TEST_F(Serial, GetWithZeroTicksWaitsOutTheCallersCountdown) {
    countdown_start(1, 7);
    // With 0 ticks the read starts no countdown of its own, but it does wait for one that is
    // already running. A caller that wants an immediate answer must have none running.
    EXPECT_EQ(serial_get(0), -1);
    EXPECT_EQ(sim_now(), 7u);
}

TEST_F(Serial, GetIgnoresTheCarrier) {
    sim_carrier_at(1, false);
    EXPECT_EQ(serial_get(4), -1);
    // The carrier went at tick 1 and the read still waits its full 4 ticks; serial_get_timed() is
    // the one that reports the loss.
    EXPECT_EQ(sim_now(), 4u);
}

TEST_F(Serial, TimedGetTimesOutAfterItsCountdownAndStopsIt) {
    struct Case { uint16_t timeout; uint32_t ticks; };
    // The high byte is a number of rounds and the low byte the ticks of the first one; further
    // rounds last 18 ticks. 0x0201 gives 1 + 18 = 19, 0x0412 gives 18 + 3 * 18 = 72, and 0x3C13
    // gives 19 + 59 * 18 = 1081.
    const Case cases[] = {{0x0102, 2}, {0x0201, 19}, {0x015B, 91}, {0x01B6, 182}, {0x0412, 72}, {0x3C13, 1081}};
    for (const Case& c : cases) {
        const uint32_t start = sim_now();
        EXPECT_EQ(serial_get_timed(c.timeout), -2) << std::hex << c.timeout;
        EXPECT_EQ(sim_now() - start, c.ticks) << std::hex << c.timeout;
        EXPECT_FALSE(countdown_running());
    }
}

TEST_F(Serial, TimedGetDeliversWhatArrivedBeforeTheCarrierWentThenReportsItsLoss) {
    sim_line_at(3, "ab");
    sim_carrier_at(4, false);
    // When the reads begin, both the bytes and the loss are in the past. Waiting bytes come first,
    // and -3 is returned once the ring is empty, so the last words of a lost call are not thrown
    // away.
    sim_run_ticks(5);
    EXPECT_EQ(serial_get_timed(0x015B), 'a');
    EXPECT_EQ(serial_get_timed(0x015B), 'b');
    EXPECT_EQ(serial_get_timed(0x015B), -3);
    EXPECT_EQ(sim_now(), 5u);                // at once, no wait
    EXPECT_FALSE(countdown_running());
}

TEST_F(Serial, TimedGetEndsItsWaitWhenTheCarrierDrops) {
    sim_carrier_at(40, false);
    // The timeout would run for 1081 ticks; the drop at tick 40 cuts it short.
    EXPECT_EQ(serial_get_timed(0x3C13), -3);
    EXPECT_EQ(sim_now(), 40u);
    EXPECT_FALSE(countdown_running());
}

TEST_F(Serial, AByteAlreadyWaitingIsTakenAtOnceAndStopsTheCountdown) {
    sim_line_now("pq");
    // Brings both bytes into the ring, so the reads below find them waiting.
    EXPECT_EQ(serial_rx_count(), 2);
    countdown_start(1, 7);                   // a caller's wait, which any read replaces
    EXPECT_EQ(serial_get_timed(0x3C13), 'p');
    EXPECT_FALSE(countdown_running());
    countdown_start(1, 7);
    EXPECT_EQ(serial_get(9), 'q');
    EXPECT_FALSE(countdown_running());
    EXPECT_EQ(sim_now(), 0u);
}

TEST_F(Serial, GetBlockTakesWaitingBytesInOrderAcrossTheWrap) {
    const std::string a = pattern(3000, 5), b = pattern(4000, 6);
    sim_line_now(a);
    EXPECT_TRUE(same_bytes(take_all(), a));
    sim_line_now(b);                         // 2120 bytes to the ring's end, then its start
    EXPECT_EQ(serial_rx_count(), 4000);
    countdown_start(1, 7);
    uint8_t buf[kRxRingSize];
    // Takes 2120 bytes up to the ring's end and 380 from its start in a single call.
    ASSERT_EQ(serial_get_block(buf, 2500), 2500);
    EXPECT_TRUE(countdown_running());        // no wait of its own, so none stopped
    EXPECT_TRUE(same_bytes(std::string(reinterpret_cast<char*>(buf), 2500), b.substr(0, 2500)));
    EXPECT_EQ(serial_get(0), static_cast<uint8_t>(b[2500]));
    // 4000 less the 2500 of the block and the one read singly leaves 1499. A request for more
    // returns what is there and does not wait for the rest.
    ASSERT_EQ(serial_get_block(buf, kRxRingSize), 1499);
    EXPECT_TRUE(same_bytes(std::string(reinterpret_cast<char*>(buf), 1499), b.substr(2501)));
    EXPECT_EQ(serial_get_block(buf, kRxRingSize), 0);
    sim_line_now("new");                     // an empty ring asks the device
    ASSERT_EQ(serial_get_block(buf, kRxRingSize), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "new");
}

TEST_F(Serial, PutBlockQueuesWhatFitsAndTheRestNeverReachesTheLine) {
    sim_device_take_limit(0);                // the device takes nothing for now
    // One byte ahead of the block, so that the free room is one less than the ring and the block
    // cannot simply start on an empty one.
    serial_put('<');
    const std::string data = pattern(kTxRingSize + 10, 7);
    // Of kTxRingSize + 10 bytes the first kTxRingSize - 1 go in and 11 are left over. The result
    // tells the caller where to go on.
    EXPECT_EQ(serial_put_block(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size())),
              kTxRingSize - 1);
    EXPECT_EQ(serial_tx_count(), kTxRingSize);
    sim_device_take_limit(-1);
    while (serial_tx_busy()) plat_idle();
    EXPECT_TRUE(same_bytes(sim_line_sent(), "<" + data.substr(0, kTxRingSize - 1)));
    sim_line_clear_sent();
    EXPECT_EQ(serial_put_block(reinterpret_cast<const uint8_t*>("after"), 5), 5);
    while (serial_tx_busy()) plat_idle();
    EXPECT_EQ(sim_line_sent(), "after");
}

TEST_F(Serial, ResultsAreSixteenBitWithTheFailuresInTheHighByte) {
    // Here -1 is no byte, -2 a timeout and -3 a lost carrier. A received byte leaves the high byte
    // 0, so a caller can test that half first and then use the low one.
    EXPECT_EQ(static_cast<uint16_t>(serial_get(0)), 0xFFFF);
    EXPECT_EQ(static_cast<uint16_t>(serial_get_timed(0x0102)), 0xFFFE);
    sim_carrier_at(sim_now(), false);
    EXPECT_EQ(static_cast<uint16_t>(serial_get_timed(0x0102)), 0xFFFD);
}

// ---- modem status ---------------------------------------------------------------

TEST_F(Serial, CarrierChangedIsReportedOnceThenCleared) {
    sim_carrier_at(2, false);
    sim_run_ticks(2);
    EXPECT_FALSE(serial_carrier());
    EXPECT_TRUE(serial_carrier_changed());
    // The first call cleared the mark, so code that needs the answer twice has to keep it.
    EXPECT_FALSE(serial_carrier_changed());
    sim_carrier_at(5, true);
    sim_run_ticks(3);
    EXPECT_TRUE(serial_carrier());
    EXPECT_TRUE(serial_carrier_changed());
}

TEST_F(Serial, ALaterModemStatusInterruptReplacesAnUnreadCarrierChange) {
    sim_carrier_at(2, false);
    // The change mark lives in the last modem status. 0x31 has neither the carrier bit 0x80 nor
    // its change bit 0x08, so it wipes out the change from tick 2 although the carrier is still
    // down.
    sim_msr_at(3, 0x31);                     // delta-CTS with DSR and CTS; no carrier
    sim_run_ticks(3);
    EXPECT_FALSE(serial_carrier());
    EXPECT_FALSE(serial_carrier_changed());
    EXPECT_EQ(modem_status, 0x31);
}

// A device that takes nothing (flow control holding it) keeps the drain
// only as long as the bytes would need and a second more.
TEST_F(Serial, DrainWaitsForTheBytesAndGivesUpOnALineHeldShut) {
    serial_set_line(0, 1, 0, 0);                 // 300 bit/s: 30 characters are 1.0 s, 18 ticks
    // The call returns the limit it replaces, which is put back below.
    const int old_limit = sim_device_take_limit(0);
    serial_put_string(std::string(30, 'x').c_str());
    const uint32_t start = sim_now();
    EXPECT_FALSE(serial_drain());
    // 18 ticks for the bytes themselves and 19 for the second on top: the drain gives up after 37.
    EXPECT_EQ(sim_now() - start, 18u + 19u);
    sim_device_take_limit(old_limit);
    // The failed drain left the bytes in the ring, so once the device takes them again a second
    // call sends all 30.
    EXPECT_TRUE(serial_drain());
    EXPECT_EQ(sim_line_sent(), std::string(30, 'x'));
}

TEST_F(Serial, BreakLastsFiveTicksAndLeavesTheLineControlAsItWas) {
    serial_set_line(4, 0, 2, 1);
    sim_run_ticks(3);
    // Returns after the break is over, 5 ticks later, at tick 8. The line control register also
    // holds the break bit, 0x40, which must be clear again for the 0x1E below.
    serial_send_break();
    using Log = std::vector<std::pair<uint32_t, bool>>;
    EXPECT_EQ(sim_break_log(), (Log{{3, true}, {8, false}}));
    EXPECT_EQ(serial_lcr(), 0x1E);
    EXPECT_FALSE(countdown_running());
}

} // namespace
