// XMODEM and 1k-XMODEM against a simulated remote: blocks, checks, padding,
// the handshakes, every retry and abort path, and their timings in ticks.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "transfer/xmodem/xmodem.h"
#include "transfer_fixture.h"
#include "transfer_peers.h"

namespace {

using namespace transfertest;
using peers::ACK;
using peers::CAN;
using peers::NAK;

class XmodemSend : public TransferTest {};
class XmodemReceive : public TransferTest {};

// ---- sending ----------------------------------------------------------------------

struct SendCase {
    const char* name;
    ProtocolHandler handler;
    bool ask_crc;
    size_t size;
    char header;
    int blocks;        // data blocks before the EOT
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class XmodemSendShapes : public XmodemSend, public ::testing::WithParamInterface<SendCase> {};

TEST_P(XmodemSendShapes, BlocksCheckAndPaddingFollowTheReceiver)
{
    const SendCase& c = GetParam();
    const std::string data = pattern(c.size);
    write_file("UP.BIN", data);
    auto rx = std::make_shared<peers::Receiver>();
    rx->ask_crc = c.ask_crc;
    peers::attach(rx);

    EXPECT_EQ(run(c.handler, 's', "UP.BIN\r"), kXmodemDone);
    EXPECT_EQ(status, "Transfer Complete");
    EXPECT_EQ(check_field, c.ask_crc ? "16-bit CRC" : " Checksum");
    ASSERT_EQ(rx->files.size(), 1u);
    ASSERT_EQ(static_cast<int>(rx->blocks.size()), c.blocks);
    for (const auto& b : rx->blocks) EXPECT_EQ(b.header, c.header);
    const size_t n = c.header == peers::SOH ? 128 : 1024;
    std::string padded = data;
    padded.resize(static_cast<size_t>(c.blocks) * n, 0x1A);
    EXPECT_TRUE(same_bytes(rx->files[0], padded));
    EXPECT_EQ(rx->bad_blocks, 0);
    EXPECT_EQ(dosfs_open_handles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmodemSendShapes,
    ::testing::Values(SendCase{"Crc300", xmodem_handler, true, 300, peers::SOH, 3},
                      // A whole number of blocks ends with the last data block: no block of padding alone.
                      SendCase{"Checksum256EndsWithItsSecondBlock", xmodem_handler, false, 256, peers::SOH, 2},
                      SendCase{"Crc128IsOneBlock", xmodem_handler, true, 128, peers::SOH, 1},
                      SendCase{"EmptyFileIsTheEotAlone", xmodem_handler, true, 0, peers::SOH, 0},
                      SendCase{"OneKChecksumStaysOneK", xmodem_1k_handler, false, 1500, peers::STX, 2},
                      SendCase{"OneK1024IsOneBlock", xmodem_1k_handler, true, 1024, peers::STX, 1},
                      SendCase{"OneKCrc2048", xmodem_1k_handler, true, 2048, peers::STX, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XmodemSend, BlockNumbersWrapFrom255ToZero)
{
    write_file("BIG.BIN", pattern(128 * 257));
    auto rx = peers::attach(std::make_shared<peers::Receiver>());
    ASSERT_EQ(run(xmodem_handler, 's', "BIG.BIN\r"), kXmodemDone);
    ASSERT_EQ(rx->blocks.size(), 257u);
    EXPECT_EQ(rx->blocks[254].number, 255);
    EXPECT_EQ(rx->blocks[255].number, 0);
    EXPECT_EQ(rx->blocks[256].number, 1);
    EXPECT_TRUE(same_bytes(rx->files[0], pattern(128 * 257)));
}

TEST_F(XmodemSend, ErrorsCountOverTheWholeFileAndTheTenthEndsIt)
{
    // NAK or a lone CAN each count; the count is never reset by a good block.
    write_file("UP.BIN", pattern(128 * 20));
    for (int errors : {9, 10}) {
        sim_line_clear_sent();
        auto rx = std::make_shared<peers::Receiver>();
        auto given = std::make_shared<int>(0);
        rx->answer = [given, errors](int n, const peers::Block&) {
            if (n % 2 == 1 && *given < errors) {
                ++*given;
                return std::string(1, *given % 3 == 0 ? CAN : NAK);
            }
            return std::string(1, ACK);
        };
        peers::attach(rx);
        const int16_t r = run(xmodem_handler, 's', "UP.BIN\r");
        if (errors == 9) {
            EXPECT_EQ(r, kXmodemDone);
            EXPECT_EQ(rx->files.size(), 1u);
            EXPECT_TRUE(same_bytes(rx->files[0], pattern(128 * 20)));
        } else {
            EXPECT_EQ(r, kXmodemFailed);
            EXPECT_EQ(status, "NAK:   10");
            EXPECT_TRUE(cancel_sent());
        }
    }
}

TEST_F(XmodemSend, TwoCansInARowAbort)
{
    write_file("UP.BIN", pattern(1000));
    auto rx = std::make_shared<peers::Receiver>();
    rx->answer = [](int n, const peers::Block&) { return n == 2 ? std::string(2, CAN) : std::string(1, ACK); };
    peers::attach(rx);
    EXPECT_EQ(run(xmodem_handler, 's', "UP.BIN\r"), kXmodemFailed);
    EXPECT_EQ(status, "Receiver Aborted");
    EXPECT_TRUE(cancel_sent());
}

TEST_F(XmodemSend, ANakedEotIsSentAgain)
{
    write_file("UP.BIN", pattern(200));
    auto rx = std::make_shared<peers::Receiver>();
    rx->nak_eots = 1;
    peers::attach(rx);
    EXPECT_EQ(run(xmodem_handler, 's', "UP.BIN\r"), kXmodemDone);
    EXPECT_EQ(rx->eots, 2);
    EXPECT_EQ(status, "Transfer Complete");
}

TEST_F(XmodemSend, FiveUnansweredEotsFail)
{
    write_file("UP.BIN", pattern(100));
    auto rx = std::make_shared<peers::Receiver>();
    rx->nak_eots = 99;
    peers::attach(rx);
    EXPECT_EQ(run(xmodem_handler, 's', "UP.BIN\r"), kXmodemFailed);
    EXPECT_EQ(rx->eots, 5);
    EXPECT_EQ(status, "No ACK on EOT");
    EXPECT_TRUE(cancel_sent());
}

TEST_F(XmodemSend, AReceiverThatNeverStartsTimesOutAfter1081Ticks)
{
    write_file("UP.BIN", pattern(100));
    const uint32_t start = sim_now();
    EXPECT_EQ(run(xmodem_handler, 's', "UP.BIN\r"), kXmodemFailed);
    EXPECT_EQ(status, "Timeout");
    EXPECT_GE(sim_now() - start, 1081u);
    EXPECT_LT(sim_now() - start, 1081u + 30);
    EXPECT_TRUE(cancel_sent());
}

TEST_F(XmodemSend, SilenceAfterABlockIsRetriedEvery182Ticks)
{
    write_file("UP.BIN", pattern(300));
    auto rx = std::make_shared<peers::Receiver>();
    auto ticks = std::make_shared<std::vector<uint32_t>>();
    rx->answer = [ticks](int n, const peers::Block&) {
        ticks->push_back(sim_now());
        return n == 1 || n == 2 ? std::string() : std::string(1, ACK);   // the second block twice unanswered
    };
    peers::attach(rx);
    EXPECT_EQ(run(xmodem_handler, 's', "UP.BIN\r"), kXmodemDone);
    ASSERT_GE(ticks->size(), 4u);
    EXPECT_NEAR(static_cast<double>((*ticks)[2] - (*ticks)[1]), 182.0, 2.0);
    EXPECT_NEAR(static_cast<double>((*ticks)[3] - (*ticks)[2]), 182.0, 2.0);
}

// A receiver that purges its input right after a NAK (lrzsz's rx) must not
// meet the resend: it follows the NAK at least a tick later, while the block
// after an ACK goes at once, as before.
TEST_F(XmodemSend, AResendWaitsATickAfterTheNakButTheNextBlockDoesNot)
{
    write_file("UP.BIN", pattern(128 * 3));
    auto rx = std::make_shared<peers::Receiver>();
    auto ticks = std::make_shared<std::vector<uint32_t>>();
    rx->answer = [ticks](int n, const peers::Block&) {
        ticks->push_back(sim_now());
        return std::string(1, n == 1 ? NAK : ACK);   // the second block NAKed once
    };
    peers::attach(rx);
    EXPECT_EQ(run(xmodem_handler, 's', "UP.BIN\r"), kXmodemDone);
    ASSERT_GE(ticks->size(), 3u);
    const uint32_t after_ack = (*ticks)[1] - (*ticks)[0];
    const uint32_t after_nak = (*ticks)[2] - (*ticks)[1];
    EXPECT_GE(after_nak, after_ack + 1);
    EXPECT_LE(after_nak, after_ack + 3);
    EXPECT_TRUE(same_bytes(rx->files.at(0), pattern(128 * 3)));
}

// A receiver that purges its input right after answering (lrzsz's rx and rb)
// throws away a block that follows the answer at once; most do not, and a
// pause after every answer costs them the line's speed. So on every line,
// direct (an exec: command's pty) or not, nothing follows the start request or
// an ACK until a block sent right after one is missed (a NAK, or no answer):
// then a quarter of a millisecond, doubled at each further miss up to two
// character times. A NAK of a resend changes nothing.
struct TurnaroundCase {
    const char* name;
    bool direct;
    bool miss_is_nak;   // else no answer at all
};

void PrintTo(const TurnaroundCase& c, std::ostream* os) { *os << c.name; }

class XmodemSendTurnaround : public XmodemSend, public ::testing::WithParamInterface<TurnaroundCase> {};

TEST_P(XmodemSendTurnaround, NoPauseUntilABlockAfterAnAnswerIsMissedThenItGrows)
{
    const TurnaroundCase& c = GetParam();
    sim_set_com_direct(c.direct);
    write_file("UP.BIN", pattern(128 * 5));
    auto rx = std::make_shared<peers::Receiver>();
    auto answered_at = std::make_shared<std::vector<size_t>>();
    const std::string miss = c.miss_is_nak ? std::string(1, NAK) : std::string();
    rx->answer = [answered_at, miss](int, const peers::Block&) {
        answered_at->push_back(sim_line_sent().size());
        switch (answered_at->size()) {
        case 1: return miss;                          // block 1, at once after the start
        case 2: return std::string(1, NAK);           // block 1 again, after a NAK: no loss of a start
        case 4: return miss;                          // block 2, a quarter of a millisecond after the ACK
        case 6: return miss;                          // block 3, half a millisecond after it
        default: return std::string(1, ACK);
        }
    };
    peers::attach(rx);
    EXPECT_EQ(run(xmodem_handler, 's', "UP.BIN\r"), kXmodemDone);
    // Block 1 three times, blocks 2 and 3 twice, blocks 4 and 5, then the EOT.
    const std::vector<size_t>& at = *answered_at;
    ASSERT_EQ(at.size(), 9u);
    // Two character times at 2400 bit/s (8333 us) are never reached here.
    const std::vector<std::pair<size_t, uint32_t>> expected{
        {at[2], 250}, {at[4], 500}, {at[6], 1000}, {at[7], 1000}, {at[8], 1000}};
    std::vector<std::pair<size_t, uint32_t>> paused;
    for (const SimPause& p : sim_pauses()) paused.emplace_back(p.sent, p.microseconds);
    EXPECT_EQ(paused, expected);
    EXPECT_TRUE(same_bytes(rx->files.at(0), pattern(128 * 5)));
}

INSTANTIATE_TEST_SUITE_P(Cases, XmodemSendTurnaround,
                         ::testing::Values(TurnaroundCase{"DirectNak", true, true},
                                           TurnaroundCase{"DirectSilence", true, false},
                                           TurnaroundCase{"OtherNak", false, true},
                                           TurnaroundCase{"OtherSilence", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(XmodemSend, OnADirectLineNothingWaitsAfterAnswersThatLoseNothing)
{
    sim_set_com_direct(true);
    write_file("UP.BIN", pattern(128 * 3));
    auto rx = peers::attach(std::make_shared<peers::Receiver>());
    EXPECT_EQ(run(xmodem_handler, 's', "UP.BIN\r"), kXmodemDone);
    EXPECT_TRUE(sim_pauses().empty());
    EXPECT_TRUE(same_bytes(rx->files.at(0), pattern(128 * 3)));
}

// The pause grows to two character times at most: about a millisecond at
// 19200 bit/s, 173 us at 115200, 6 us at 3 Mbit/s.
TEST_F(XmodemSend, ThePauseStopsGrowingAtTwoCharacterTimes)
{
    struct Case { int rate_index; std::vector<uint32_t> pauses; };   // before blocks 2 to 8 and the EOT
    const Case cases[] = {
        {5, {250, 500, 1000, 1041, 1041, 1041, 1041, 1041}},
        {8, {173, 173, 173, 173, 173, 173, 173, 173}},
        {15, {6, 6, 6, 6, 6, 6, 6, 6}},
    };
    sim_set_com_direct(true);
    write_file("UP.BIN", pattern(128 * 8));
    for (const Case& c : cases) {
        SCOPED_TRACE(rate_texts[c.rate_index]);
        const size_t earlier = sim_pauses().size();
        serial_set_line(c.rate_index, 1, 0, 0);
        auto rx = std::make_shared<peers::Receiver>();
        auto n_answer = std::make_shared<int>(0);
        // Every block sent after an ACK is NAKed once, its resend ACKed.
        rx->answer = [n_answer](int, const peers::Block&) { return std::string(1, ++*n_answer % 2 == 1 ? NAK : ACK); };
        peers::attach(rx);
        EXPECT_EQ(run(xmodem_handler, 's', "UP.BIN\r"), kXmodemDone);
        std::vector<uint32_t> pauses;
        const std::vector<SimPause> all = sim_pauses();
        for (size_t i = earlier; i < all.size(); ++i) pauses.push_back(all[i].microseconds);
        EXPECT_EQ(pauses, c.pauses);
    }
}

// U-Boot answers the EOT with two ACKs. What a finished send leaves behind of
// the protocol is taken off the line, so nothing of it reaches the terminal;
// what the remote says after it (its prompt) stays for the terminal.
TEST_F(XmodemSend, LateAnswersAfterTheEotNeverReachTheTerminal)
{
    write_file("UP.BIN", pattern(300));
    for (const std::string& behind : {std::string(), std::string("=> ")}) {
        auto rx = std::make_shared<peers::Receiver>();
        sim_peer([rx, behind](const std::string& sent) {
            std::string out = (*rx)(sent);
            if (sent.find(peers::EOT) != std::string::npos) out += std::string(1, ACK) + behind;   // its second ACK
            return out;
        });
        EXPECT_EQ(run(xmodem_handler, 's', "UP.BIN\r"), kXmodemDone);
        EXPECT_EQ(status, "Transfer Complete");
        sim_run_ticks(20);
        std::string left;
        while (serial_rx_count() != 0) left += static_cast<char>(serial_get(0));
        EXPECT_EQ(left, behind);
    }
}

TEST_F(XmodemSend, CarrierLostAfterABlockEndsWithoutCancelOrComplete)
{
    write_file("UP.BIN", pattern(128 * 40));
    auto rx = std::make_shared<peers::Receiver>();
    rx->answer = [](int n, const peers::Block&) {
        if (n == 3) sim_carrier_at(sim_now(), false);
        return n >= 3 ? std::string() : std::string(1, ACK);
    };
    peers::attach(rx);
    EXPECT_EQ(run(xmodem_handler, 's', "UP.BIN\r"), kXmodemCarrierLost);
    EXPECT_EQ(status, "Carrier Lost");
    EXPECT_FALSE(cancel_sent());
}

TEST_F(XmodemSend, EscapeIsNoticedAfterTheAnswer)
{
    write_file("UP.BIN", pattern(128 * 40));
    auto rx = std::make_shared<peers::Receiver>();
    rx->answer = [](int n, const peers::Block&) {
        if (n == 2) sim_key(kEsc);
        return std::string(1, ACK);
    };
    peers::attach(rx);
    EXPECT_EQ(run(xmodem_handler, 's', "UP.BIN\r"), kXmodemFailed);
    EXPECT_EQ(status, "Aborting Transfer");
    EXPECT_LE(rx->blocks.size(), 4u);
    EXPECT_TRUE(cancel_sent());
}

TEST_F(XmodemSend, AFileThatCannotBeOpenedIsSaid)
{
    // Found by the prompt, but not openable: a wildcard entry names no one file.
    write_file("A.BIN", "x");
    EXPECT_EQ(run(xmodem_handler, 's', "*.BIN\r"), kXmodemDone);
    EXPECT_EQ(status, "Can't Open File.");
    EXPECT_TRUE(cancel_sent());
}

// ---- receiving --------------------------------------------------------------------

TEST_F(XmodemReceive, CrcSenderGivesPaddedBlocksOnDisk)
{
    auto tx = std::make_shared<peers::Sender>();
    tx->files = {{"", pattern(300)}};
    peers::attach(tx);
    EXPECT_EQ(run(xmodem_handler, 'r', "DOWN.BIN\r"), kXmodemDone);
    EXPECT_EQ(status, "Transfer Complete");
    EXPECT_EQ(check_field, "16-bit CRC");
    EXPECT_EQ(name_field, "DOWN.BIN");
    std::string expect = pattern(300);
    expect.resize(384, 0x1A);
    EXPECT_TRUE(same_bytes(read_file("DOWN.BIN"), expect));
    EXPECT_EQ(dosfs_open_handles(), 0);
}

TEST_F(XmodemReceive, AChecksumOnlySenderIsReachedByTheFirstNakAfterThreeCs)
{
    auto tx = std::make_shared<peers::Sender>();
    tx->files = {{"", pattern(200)}};
    tx->answer_crc = false;
    peers::attach(tx);
    const uint32_t start = sim_now();
    EXPECT_EQ(run(xmodem_handler, 'r', "DOWN.BIN\r"), kXmodemDone);
    EXPECT_EQ(check_field, " Checksum");
    // Three waits of 72 ticks, each followed by 9 quiet ticks.
    EXPECT_GE(sim_now() - start, 3u * (72 + 9));
    EXPECT_LT(sim_now() - start, 3u * (72 + 9) + 20);
    const std::string sent = sim_line_sent();
    EXPECT_EQ(sent.substr(0, 4), std::string("CCC") + NAK);
    EXPECT_TRUE(same_bytes(read_file("DOWN.BIN").substr(0, 200), pattern(200)));
}

// A sender that missed the ACK of its EOT sends the EOT again: it is
// acknowledged and taken off the line with the transfer, never shown.
TEST_F(XmodemReceive, ALateEotAfterTheEndIsAcknowledgedAndNeverReachesTheTerminal)
{
    for (const std::string& behind : {std::string(), std::string("login: ")}) {
        auto tx = std::make_shared<peers::Sender>();
        tx->files = {{"", pattern(300)}};
        auto again = std::make_shared<bool>(false);
        sim_peer([tx, again, behind](const std::string& sent) {
            std::string out = (*tx)(sent);
            if (tx->done && !*again) {
                *again = true;
                out += std::string(1, peers::EOT) + behind;
            }
            return out;
        });
        sim_line_clear_sent();
        EXPECT_EQ(run(xmodem_handler, 'r', "DOWN.BIN\r"), kXmodemDone);
        EXPECT_EQ(status, "Transfer Complete");
        sim_run_ticks(20);
        const std::string sent = sim_line_sent();
        EXPECT_EQ(sent.substr(sent.size() - 2), std::string(2, ACK));   // both EOTs acknowledged
        std::string left;
        while (serial_rx_count() != 0) left += static_cast<char>(serial_get(0));
        EXPECT_EQ(left, behind);
    }
}

TEST_F(XmodemReceive, AnEmptyFileSentAsALoneEotIsComplete)
{
    // lrzsz's sx sends an empty file as no blocks at all, only EOT.
    auto tx = std::make_shared<peers::Sender>();
    tx->steps = {{true, 1, 0, ""}};
    tx->step_sendings.assign(1, 0);
    peers::attach(tx);
    const uint32_t start = sim_now();
    EXPECT_EQ(run(xmodem_handler, 'r', "EMPTY.BIN\r"), kXmodemDone);
    EXPECT_EQ(status, "Transfer Complete");
    sim_run_ticks(2);   // the answer leaves the transmit ring
    EXPECT_EQ(sim_line_sent(), std::string("C") + ACK);   // the EOT is acknowledged
    EXPECT_LT(sim_now() - start, 72u);
    EXPECT_EQ(read_file("EMPTY.BIN"), "");
    EXPECT_FALSE(cancel_sent());
}

TEST_F(XmodemReceive, MixedBlockSizesAreFollowed)
{
    auto tx = std::make_shared<peers::Sender>();
    std::string tail = pattern(1024 + 128).substr(1024);
    tx->steps = {{true, 0, 1, pattern(1024)}, {false, 0, 2, tail}, {false, 1, 0, ""}};
    tx->step_sendings.assign(3, 0);
    peers::attach(tx);
    EXPECT_EQ(run(xmodem_handler, 'r', "MIX.BIN\r"), kXmodemDone);
    EXPECT_TRUE(same_bytes(read_file("MIX.BIN"), pattern(1024 + 128)));
}

TEST_F(XmodemReceive, DamagedOrTruncatedBlocksAreNakedAndTakenAgain)
{
    auto tx = std::make_shared<peers::Sender>();
    tx->files = {{"", pattern(128 * 5)}};
    tx->fault = [](int step, int attempt, std::string& bytes) {
        if (attempt != 0) return;
        if (step == 1) bytes[50] ^= 0x04;                  // data bit
        if (step == 2) bytes[2] ^= 0x01;                   // complement
        if (step == 3) bytes.resize(60);                   // stops mid-block
        if (step == 4) bytes[bytes.size() - 1] ^= 0x80;    // CRC low byte
    };
    peers::attach(tx);
    EXPECT_EQ(run(xmodem_handler, 'r', "FIX.BIN\r"), kXmodemDone);
    EXPECT_TRUE(same_bytes(read_file("FIX.BIN"), pattern(128 * 5)));
    for (int step = 1; step <= 4; ++step) EXPECT_EQ(tx->step_sendings[step], 2) << step;
}

TEST_F(XmodemReceive, ARepeatedBlockIsAcknowledgedAndNotStoredTwice)
{
    auto tx = std::make_shared<peers::Sender>();
    tx->files = {{"", pattern(128 * 3)}};
    tx->repeat_after_ack = {1};
    peers::attach(tx);
    EXPECT_EQ(run(xmodem_handler, 'r', "DUP.BIN\r"), kXmodemDone);
    EXPECT_EQ(tx->step_sendings[1], 2);
    EXPECT_TRUE(same_bytes(read_file("DUP.BIN"), pattern(128 * 3)));
}

TEST_F(XmodemReceive, BlockZeroFollowsBlock255)
{
    auto tx = std::make_shared<peers::Sender>();
    tx->files = {{"", pattern(128 * 257)}};
    tx->repeat_after_ack = {254};   // block 255 comes twice
    peers::attach(tx);
    EXPECT_EQ(run(xmodem_handler, 'r', "WRAP.BIN\r"), kXmodemDone);
    EXPECT_TRUE(same_bytes(read_file("WRAP.BIN"), pattern(128 * 257)));
}

TEST_F(XmodemReceive, AnEotWithAByteBehindItIsNoise)
{
    auto tx = std::make_shared<peers::Sender>();
    tx->files = {{"", pattern(128)}};
    tx->resend_after = 40;
    tx->fault = [](int step, int attempt, std::string& bytes) {
        if (step == 1 && attempt == 0) bytes += 'x';
    };
    peers::attach(tx);
    EXPECT_EQ(run(xmodem_handler, 'r', "EOT.BIN\r"), kXmodemDone);
    EXPECT_EQ(tx->step_sendings[1], 2);
    EXPECT_EQ(status, "Transfer Complete");
}

TEST_F(XmodemReceive, TenDuplicatesInARowEndTheFile)
{
    // After block 1 the sender sends block 1 again for every step of its plan.
    auto tx = std::make_shared<peers::Sender>();
    tx->files = {{"", pattern(128 * 12)}};
    tx->fault = [](int step, int, std::string& bytes) {
        if (step >= 1) bytes = peers::block_bytes(1, pattern(128), true);
    };
    peers::attach(tx);
    EXPECT_EQ(run(xmodem_handler, 'r', "DUP10.BIN\r"), kXmodemFailed);
    EXPECT_EQ(status, "Too Many Errors. Aborting.");
    EXPECT_TRUE(cancel_sent());
    EXPECT_TRUE(same_bytes(read_file("DUP10.BIN"), pattern(128)));
}

TEST_F(XmodemReceive, SenderCancelAndSilenceEndTheFile)
{
    struct Case { const char* name; bool cancel; const char* text; };
    for (const Case c : {Case{"cancel", true, "Sender Aborted"}, Case{"silence", false, "No Responce. Aborting."}}) {
        sim_line_clear_sent();
        auto tx = std::make_shared<peers::Sender>();
        tx->files = {{"", pattern(128 * 4)}};
        if (c.cancel) {
            tx->fault = [](int step, int, std::string& bytes) {
                if (step == 2) bytes = std::string(2, CAN);
            };
        } else {
            tx->silent_from = 2;
        }
        peers::attach(tx);
        const uint32_t start = sim_now();
        EXPECT_EQ(run(xmodem_handler, 'r', "CUT.BIN\r"), kXmodemFailed) << c.name;
        EXPECT_EQ(status, c.text) << c.name;
        EXPECT_TRUE(cancel_sent()) << c.name;
        EXPECT_TRUE(same_bytes(read_file("CUT.BIN"), pattern(256))) << c.name;   // what came stays on disk
        if (!c.cancel) {
            EXPECT_GE(sim_now() - start, 10u * 182);
        }
    }
}

TEST_F(XmodemReceive, CarrierLostMidFileKeepsWhatCameWithoutCancel)
{
    auto tx = std::make_shared<peers::Sender>();
    tx->files = {{"", pattern(128 * 10)}};
    tx->fault = [](int step, int, std::string& bytes) {
        if (step == 3) {
            bytes.clear();
            sim_carrier_at(sim_now(), false);
        }
    };
    peers::attach(tx);
    EXPECT_EQ(run(xmodem_handler, 'r', "LOST.BIN\r"), kXmodemCarrierLost);
    EXPECT_EQ(status, "Carrier Lost");
    EXPECT_FALSE(cancel_sent());
    EXPECT_TRUE(same_bytes(read_file("LOST.BIN"), pattern(128 * 3)));
}

TEST_F(XmodemReceive, AFullDiskEndsTheTransferAndIsNeverCalledComplete)
{
    // Once while a block is stored mid-file, once when the last bytes go out at the EOT.
    struct Case { size_t size; int64_t room; };
    for (const Case c : {Case{30000, 5000}, Case{2000, 1000}}) {
        SCOPED_TRACE(c.size);
        dosfs_fail_after(c.room);
        sim_line_clear_sent();
        auto tx = std::make_shared<peers::Sender>();
        tx->files = {{"", pattern(c.size)}};
        peers::attach(tx);
        EXPECT_EQ(run(xmodem_handler, 'r', "FULL.BIN\r"), kXmodemFailed);
        EXPECT_EQ(status, "Can't Write File.");
        EXPECT_TRUE(cancel_sent());
        EXPECT_TRUE(same_bytes(read_file("FULL.BIN"), pattern(c.size).substr(0, static_cast<size_t>(c.room))));
        EXPECT_EQ(dosfs_open_handles(), 0);
        dosfs_fail_after(-1);
    }
}

TEST_F(XmodemReceive, EscapeWhileWaitingForABlock)
{
    auto tx = std::make_shared<peers::Sender>();
    tx->files = {{"", pattern(128 * 4)}};
    tx->silent_from = 2;
    peers::attach(tx);
    sim_key_at(sim_now() + 300, kEsc);
    EXPECT_EQ(run(xmodem_handler, 'r', "ESC.BIN\r"), kXmodemFailed);
    EXPECT_EQ(status, "Aborting Transfer");
    EXPECT_TRUE(cancel_sent());
}

TEST_F(XmodemReceive, AFileThatCannotBeCreatedIsSaid)
{
    ASSERT_TRUE(dosfs_make_unwritable("."));
    EXPECT_EQ(run(xmodem_handler, 'r', "NEW.BIN\r"), kXmodemDone);
    EXPECT_EQ(status, "Can't Create File.");
    EXPECT_TRUE(cancel_sent());
}

}  // namespace
