// The transfer screen (protocol menu, capture suspension, window, counters,
// tune and pause) and the ASCII transfer both ways.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "base/dos.h"
#include "base/transfer_buffer.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "setup/settings.h"
#include "transfer/ascii.h"
#include "transfer/zmodem/zmodem.h"
#include "transfer_fixture.h"
#include "transfer_peers.h"
#include "zmodem_peers.h"

namespace {

using namespace transfertest;

class RunTransfer : public TransferTest {
protected:
    // The menu's keys follow its remembered entry across tests in this process.
    void pick(int item)
    {
        int at = selected_transfer_protocol();
        while (at != item) {
            sim_key(kDown);
            at = (at + 1) % kProtocolCount;
        }
        sim_key(kEnter);
    }
};

TEST_F(RunTransfer, TheMenuOpensOnTheLastChoiceAndEscapeTouchesNothing)
{
    select_transfer_protocol(1);
    capture.capture_handle = file_create("PALVERO.CAP", 0);
    capture.capture_on = 1;
    std::memcpy(transfer_buffer, "kept", 4);
    capture.capture_pos = 4;
    std::string title, highlighted;
    at_tick(sim_now() + 1, [&] {
        title = sim_row(9).substr(32, 10);
        highlighted = sim_row(11).substr(31, 16);
        sim_key(kEsc);
    });
    run_transfer('r');
    EXPECT_EQ(title, "\xAF" "Download\xAE");
    EXPECT_EQ(highlighted, " Xmodem         ");
    EXPECT_EQ(capture.capture_pos, 4);            // not flushed, no message
    EXPECT_EQ(read_file("PALVERO.CAP"), "");
    EXPECT_EQ(capture.capture_on, 1);
    EXPECT_TRUE(sim_tones().empty());
    file_close(capture.capture_handle);
    capture.capture_handle = 0;
}

TEST_F(RunTransfer, TheCaptureIsFlushedAroundATransferAndResumesEmpty)
{
    capture.capture_handle = file_create("PALVERO.CAP", 0);
    capture.capture_on = 0;   // paused stays paused
    std::memcpy(transfer_buffer, "before", 6);
    capture.capture_pos = 6;
    std::string box;
    at_tick(sim_now() + 2, [&] { box = trimmed(sim_row(11)); });
    pick(3);          // YMODEM, then leave its prompt
    sim_key(kEsc);
    run_transfer('s');
    EXPECT_NE(box.find("Flushed File Buffer"), std::string::npos);
    EXPECT_EQ(read_file("PALVERO.CAP"), "before");
    EXPECT_EQ(capture.capture_pos, 0);
    EXPECT_EQ(capture.capture_on, 0);
    EXPECT_EQ(selected_transfer_protocol(), 3);
    EXPECT_TRUE(sim_tones().empty());     // nothing attempted: no tune
    file_close(capture.capture_handle);
    capture.capture_handle = 0;
}

TEST_F(RunTransfer, AFailedTransferPlaysTheTuneAndPausesASecond)
{
    write_file("UP.BIN", "abc");
    type("UP.BIN\r");
    const uint32_t start = sim_now();
    run_transfer(0x11);   // XMODEM send, no menu; nobody answers
    EXPECT_FALSE(sim_tones().empty());
    const uint32_t tune_end = sim_tones().back().tick;
    EXPECT_GE(sim_now() - tune_end, 19u);
    EXPECT_GE(tune_end - start, 1081u);
}

// A paced call (line-rate pacing, Alt-A) runs its transfers at full speed
// unless pacing_transfers asks for them to be paced too; either way the call
// is paced again afterwards.
TEST_F(RunTransfer, APacedCallsTransferRunsUnpacedUnlessTransfersArePaced)
{
    for (const uint8_t paced_transfers : {0, 1}) {
        SCOPED_TRACE(int(paced_transfers));
        settings.pacing_transfers = paced_transfers;
        serial_set_pacing(true);
        bool paced_during = !paced_transfers;
        at_tick(sim_now() + 2, [&] {
            paced_during = sim_com_pacing();
            sim_key(kEsc);   // leaves the XMODEM file prompt
        });
        run_transfer(0x01);  // XMODEM receive, no menu
        EXPECT_EQ(paced_during, paced_transfers == 1);
        EXPECT_TRUE(sim_com_pacing());
    }
    serial_set_pacing(false);
    settings.pacing_transfers = 0;
    EXPECT_FALSE(sim_com_pacing());
}

TEST_F(RunTransfer, CountersShowBytesElapsedTimeAndAverageSpeed)
{
    open_transfer_window('r');
    TransferSession& s = transfer_session;
    reset_transfer_counters();
    EXPECT_EQ(sim_row(11).substr(47, 10), "         0");   // no time yet: speed 0
    sim_run_ticks(4 * 19);                                  // a little over 4 seconds
    s.byte_count = 4096;
    refresh_transfer_counters();
    EXPECT_EQ(sim_row(12).substr(22, 10), "      4096");
    EXPECT_EQ(sim_row(11).substr(47, 10), "       981");   // 4096 bytes over 76 ticks
    EXPECT_EQ(sim_row(12).substr(49, 8), "00:00:04");
    EXPECT_EQ(sim_row(12).substr(6, 15), "Bytes Received:");
    EXPECT_EQ(sim_row(14).substr(6, 13), "Status/Error:");
    window_close();
}

// The speed is this transfer's bytes over its own time, in timer ticks
// (1193182 / 65536 a second): a resumed file's bytes already on disk do not
// count, and a transfer under a second has a speed too.
struct SpeedCase {
    const char* name;
    uint32_t at_start;      // byte_count when counting starts (a resumed file's length)
    uint32_t first_look;    // ticks before the first refresh (a handshake between)
    uint32_t ticks;         // then this long to the last refresh
    uint32_t at_end;
    const char* speed;
};

void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }

class TransferSpeed : public TransferTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(TransferSpeed, CountsOnlyThisTransfersBytesOverItsTime)
{
    const SpeedCase& c = GetParam();
    open_transfer_window('r');
    TransferSession& s = transfer_session;
    reset_transfer_counters();
    sim_run_ticks(19);                           // the next counting starts in a later second
    while (timer_counts.cycle_count != 0) sim_run_ticks(1);   // as a second begins
    s.start_time = timer_counts.seconds_counter;              // as a handler starts counting
    s.byte_count = c.at_start;
    sim_run_ticks(c.first_look);
    refresh_transfer_counters();
    sim_run_ticks(c.ticks);
    s.byte_count = c.at_end;
    refresh_transfer_counters();
    const std::string speed = c.speed;
    EXPECT_EQ(sim_row(11).substr(47, 10), std::string(10 - speed.size(), ' ') + speed);
    window_close();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferSpeed,
    ::testing::Values(SpeedCase{"FiveSeconds", 0, 0, 91, 4096, "819"},
                      SpeedCase{"ResumedAfter57344", 57344, 0, 91, 57344 + 102400, "20487"},
                      SpeedCase{"HalfASecond", 0, 0, 9, 4096, "8285"},
                      SpeedCase{"WithinATick", 0, 0, 0, 128, "2330"},
                      SpeedCase{"FirstLookedAtSecondsLater", 0, 91, 91, 4096, "409"},
                      SpeedCase{"NothingMovedYet", 57344, 0, 91, 57344, "0"}),
    [](const auto& info) { return std::string(info.param.name); });

// A resumed ZMODEM download at 2400 bit/s (240 bytes a second): 16000 bytes
// already on disk, 4000 to come. Its speed is the line's, not the file's
// length over the time the rest took.
TEST_F(RunTransfer, AResumedDownloadShowsTheSpeedOfWhatCame)
{
    sim_line_rate(2400);
    const std::string a = pattern(20000);
    write_file("PART.BIN", a.substr(0, 16000));
    auto tx = std::make_shared<zpeer::Sender>();
    tx->files = {{"part.bin", std::to_string(a.size()) + " 4636146700 100644", a}};
    zpeer::attach(tx);
    static std::string speed;
    EXPECT_EQ(run([](char d) {
        const int16_t r = zmodem_handler(d);
        speed = sim_row(11).substr(47, 10);
        return r;
    }, 'r'), 0);
    ASSERT_EQ(tx->rpos, (std::vector<uint32_t>{16000}));
    EXPECT_TRUE(same_bytes(read_file("PART.BIN"), a));
    const int cps = std::stoi(speed);
    EXPECT_LE(cps, 240) << speed;
    EXPECT_GE(cps, 180) << speed;   // the whole rest over its own time, handshakes included
}

TEST_F(RunTransfer, TheCancelSequenceIsTenCansAndTenBackspaces)
{
    sim_line_now("stale");
    sim_run_ticks(1);
    send_cancel_sequence();
    EXPECT_EQ(sim_line_sent(), kCancel);
    EXPECT_EQ(serial_rx_count(), 0);
}

// ---- ASCII -----------------------------------------------------------------------

class Ascii : public TransferTest {};

TEST_F(Ascii, ReceiveStoresEverythingThroughTheCtrlZ)
{
    const std::string big = std::string(12000, 'x') + "\r\nend";
    for (const std::string& text : {std::string("ABC\x1A"), big + "\x1A"}) {
        sim_line_at(sim_now() + 5, text.substr(0, 5000));
        if (text.size() > 5000) {
            sim_line_at(sim_now() + 8, text.substr(5000, 5000));
            sim_line_at(sim_now() + 11, text.substr(10000));
        }
        std::string shown;
        at_tick(sim_now() + 2, [&] { shown = sim_row(0).substr(0, 36); });
        EXPECT_EQ(run(ascii_handler, 'r', "CAP.TXT\r", "", false), 0);
        EXPECT_EQ(shown, " ASCII Receive - Press ESC to Abort ");
        EXPECT_TRUE(same_bytes(read_file("CAP.TXT"), text));
        EXPECT_EQ(dosfs_open_handles(), 0);
    }
}

TEST_F(Ascii, ReceiveEndsOnEscapeWithWhatCame)
{
    sim_line_at(sim_now() + 3, "partial");
    sim_key_at(sim_now() + 200, kEsc);
    EXPECT_EQ(run(ascii_handler, 'r', "ESC.TXT\r", "", false), 0);
    EXPECT_EQ(read_file("ESC.TXT"), "partial");
}

TEST_F(Ascii, SendWaitsForQuietAfterEveryLineEnd)
{
    // A remote that echoes. A byte to the line is handed to the device at once
    // here, so the transmit ring never fills and only the line ends pace.
    const std::string text = "one\r\ntwo\r\nthree";
    write_file("OUT.TXT", text);
    auto log = std::make_shared<std::vector<std::pair<uint32_t, char>>>();
    sim_peer([log](const std::string& sent) {
        for (char c : sent) log->push_back({sim_now(), c});
        return sent;
    });
    EXPECT_EQ(run(ascii_handler, 's', "OUT.TXT\r", "", false), 0);
    std::string all;
    for (size_t i = 0; i < log->size(); ++i) {
        all += (*log)[i].second;
        if (i == 0) continue;
        const uint32_t gap = (*log)[i].first - (*log)[i - 1].first;
        if ((*log)[i - 1].second == '\r') EXPECT_GE(gap, 3u) << i;   // 3 quiet ticks after the echo
        else EXPECT_LT(gap, 3u) << i;
    }
    EXPECT_EQ(all, text);
    std::string screen;
    for (const std::string& row : all_rows()) screen += trimmed(row) + "|";
    EXPECT_NE(screen.find("one|two|three"), std::string::npos) << screen;   // the echo is shown
}

// The other pacings (a setting): "none" keeps the ring full and the file
// goes at the line's rate, CRs or not; "delay" waits a fixed time after each
// line end (a CR, or a lone LF) and after each other byte. Bytes out carry
// their ticks; pauses shorter than a tick are recorded with the count sent.
struct SentByte { uint32_t tick; char c; };

std::shared_ptr<std::vector<SentByte>> record_line()
{
    auto log = std::make_shared<std::vector<SentByte>>();
    sim_peer([log](const std::string& sent) {
        for (char c : sent) log->push_back({sim_now(), c});
        return std::string();
    });
    return log;
}

class AsciiPacing : public TransferTest {
protected:
    void TearDown() override
    {
        settings_defaults();
        sim_line_rate(0);
        TransferTest::TearDown();
    }
};

TEST_F(AsciiPacing, NoneSendsAtTheLinesRate)
{
    // 200 lines of S-record length: quiet pacing would take 3 ticks a line.
    std::string text;
    for (int i = 0; i < 200; ++i) text += "S3150000" + std::string(36, char('A' + i % 26)) + "\r\n";
    write_file("IMAGE.SREC", text);
    settings.ascii_pacing = kAsciiPacingNone;
    sim_line_rate(19200);   // 1920 bytes a second
    auto log = record_line();
    const uint32_t start = sim_now();
    EXPECT_EQ(run(ascii_handler, 's', "IMAGE.SREC\r", "", false), 0);
    std::string all;
    for (const SentByte& b : *log) all += b.c;
    EXPECT_EQ(all, text);   // every byte, though the file is bigger than the ring
    const double at_rate = text.size() / 1920.0 * 1193182.0 / 65536.0;
    EXPECT_NEAR(double(log->back().tick - start), at_rate, 2.0);
    EXPECT_EQ(serial_tx_count(), 0) << "the send ends once the ring has gone";
}

TEST_F(AsciiPacing, DelayWaitsAfterEachLineAndEachCharacter)
{
    struct Case {
        const char* name;
        const char* text;
        int32_t line_ms, char_ms;
        // After each byte: the smallest and largest tick gap to the next, and
        // the pause that follows it (0: none).
        std::vector<std::array<uint32_t, 3>> after;
    };
    const std::vector<Case> cases = {
        // 200 ms: 3 whole ticks (plus one for the tick it starts in) and 35225 us.
        {"line delay after CR, not after the LF that follows", "ab\r\nc", 200, 0,
         {{0, 0, 0}, {0, 0, 0}, {3, 4, 35225}, {0, 0, 0}}},
        {"a lone LF ends a line too", "a\nb\n", 200, 0, {{0, 0, 0}, {3, 4, 35225}, {0, 0, 0}}},
        {"character delay below a tick is a pause", "abc\r", 0, 5, {{0, 0, 5000}, {0, 0, 5000}, {0, 0, 5000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("TEXT.TXT", c.text);
        settings.ascii_pacing = kAsciiPacingDelay;
        settings.ascii_line_delay = c.line_ms;
        settings.ascii_char_delay = c.char_ms;
        auto log = record_line();
        sim_line_clear_sent();
        const size_t pauses_before = sim_pauses().size();
        EXPECT_EQ(run(ascii_handler, 's', "TEXT.TXT\r", "", false), 0);
        ASSERT_EQ(log->size(), std::strlen(c.text));
        const std::vector<SimPause> all_pauses = sim_pauses();
        const std::vector<SimPause> pauses(all_pauses.begin() + long(pauses_before), all_pauses.end());
        for (size_t i = 0; i < c.after.size(); ++i) {
            SCOPED_TRACE(i);
            const uint32_t gap = (*log)[i + 1].tick - (*log)[i].tick;
            EXPECT_GE(gap, c.after[i][0]);
            EXPECT_LE(gap, c.after[i][1]);
            uint32_t paused = 0;
            for (const SimPause& p : pauses)
                if (p.sent == i + 1) paused += p.microseconds;
            EXPECT_EQ(paused, c.after[i][2]);
        }
    }
}

TEST_F(Ascii, AnEmptyFileReturnsAtOnceAndAMissingOneAttemptsNothing)
{
    write_file("EMPTY.TXT", "");
    EXPECT_EQ(run(ascii_handler, 's', "EMPTY.TXT\r", "", false), 0);
    EXPECT_TRUE(sim_line_sent().empty());
    sim_key_at(sim_now() + 60, kEsc);
    EXPECT_EQ(run(ascii_handler, 's', "NONE.TXT\r", "", false), kNothingAttempted);
}

TEST_F(Ascii, AFullDiskIsSaid)
{
    dosfs_fail_after(3);
    sim_line_at(sim_now() + 3, "ABCDEF\x1A");
    std::string box;
    at_tick(sim_now() + 10, [&] { box = trimmed(sim_row(11)); });
    EXPECT_EQ(run(ascii_handler, 'r', "FULL.TXT\r", "", false), 0);
    EXPECT_NE(box.find("Can't Write File."), std::string::npos);
    EXPECT_EQ(read_file("FULL.TXT"), "ABC");
    dosfs_fail_after(-1);
}

}  // namespace
