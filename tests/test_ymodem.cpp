// YMODEM batch against a simulated remote: block 0 both ways, names the
// remote chooses, lengths, dates, wildcards, and the batch's failure paths.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "transfer/xmodem/ymodem.h"
#include "transfer_fixture.h"
#include "transfer_peers.h"

namespace {

using namespace transfertest;
using peers::ACK;
using peers::CAN;

class YmodemReceive : public TransferTest {
protected:
    void SetUp() override
    {
        TransferTest::SetUp();
        std::filesystem::create_directory(temp_path("DL"));
    }
    int16_t receive(const std::vector<peers::Sender::File>& files, std::shared_ptr<peers::Sender>* keep = nullptr)
    {
        auto tx = std::make_shared<peers::Sender>();
        tx->files = files;
        tx->batch = true;
        if (keep) *keep = tx;
        peers::attach(tx);
        return run(ymodem_handler, 'r', "", "DL\\");
    }
    // The names in the download directory, sorted.
    static std::vector<std::string> stored()
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(temp_path("DL")))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string dl(const std::string& name) { return read_file(("DL/" + name).c_str()); }
    static long mtime(const std::string& name)
    {
        struct stat st {};
        stat(temp_path(("DL/" + name).c_str()).c_str(), &st);
        return static_cast<long>(st.st_mtime);
    }
};

class YmodemSend : public TransferTest {};

TEST_F(YmodemReceive, ABatchIsStoredCutToItsLengthsAndDated)
{
    // 645451200 s is 1990-06-15 12:00:00; octal 4636146700.
    const int16_t r = receive({
        {peers::block_zero("report.txt", "1000 4636146700 100644 0 2 1100"), pattern(1000)},
        {peers::block_zero("NOLEN.BIN", ""), pattern(100, 3)},
    });
    EXPECT_EQ(r, kYmodemBatchReceived);
    EXPECT_EQ(status, "Transfer Complete");
    EXPECT_EQ(stored(), (std::vector<std::string>{"NOLEN.BIN", "report.txt"}));
    EXPECT_TRUE(same_bytes(dl("report.txt"), pattern(1000)));
    EXPECT_EQ(mtime("report.txt"), 645451200L);
    std::string padded = pattern(100, 3);
    padded.resize(128, 0x1A);
    EXPECT_TRUE(same_bytes(dl("NOLEN.BIN"), padded));   // no length: the padding stays
    EXPECT_EQ(dosfs_open_handles(), 0);
}

// The announced length cuts the last block's padding; a file that ended
// before it, padding and all, is not called complete.
struct LengthCase {
    const char* name;
    const char* length;
    size_t sent;        // data bytes the sender has (padded to 1024 on the line)
    bool whole;
    size_t stored;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class YmodemReceiveLength : public YmodemReceive, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(YmodemReceiveLength, AFileShortOfItsLengthFailsAndSaysSo)
{
    const LengthCase& c = GetParam();
    std::shared_ptr<peers::Sender> tx;
    auto t = std::make_shared<peers::Sender>();
    t->files = {{peers::block_zero("huge.bin", c.length), pattern(c.sent)}};
    t->batch = true;
    t->block_size = 1024;
    peers::attach(t);
    const int16_t r = run(ymodem_handler, 'r', "", "DL\\");
    EXPECT_TRUE(same_bytes(dl("huge.bin"), pattern(c.stored)));
    if (c.whole) {
        EXPECT_EQ(r, kYmodemBatchReceived);
        EXPECT_EQ(status, "Transfer Complete");
        EXPECT_FALSE(cancel_sent());
    } else {
        EXPECT_EQ(r, kXmodemFailed);
        EXPECT_EQ(status, "File Ended Short of Its Length");
        EXPECT_EQ(transfer_session.byte_count, 1024u);   // what came, not what was announced
        EXPECT_TRUE(cancel_sent());
    }
    EXPECT_EQ(dosfs_open_handles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, YmodemReceiveLength,
    ::testing::Values(LengthCase{"FourGigabytesAnnounced1024Sent", "4294967295", 1024, false, 1024},
                      LengthCase{"OneByteShort", "1025", 1024, false, 1024},
                      LengthCase{"ExactlyItsLength", "1024", 1024, true, 1024},
                      LengthCase{"PaddingCutOff", "1000", 1000, true, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(YmodemReceive, LongNamesArriveWholeAndNeverReplaceEachOther)
{
    const std::string longest(255, 'n');
    const int16_t r = receive({
        {peers::block_zero("My Long Report.final.txt", "5"), "one.."},
        {peers::block_zero("my long report.final.txt", "5"), "two.."},
        {peers::block_zero("r\xC3\xA9sum\xC3\xA9.doc", "5"), "three"},
        {peers::block_zero("archive.tar.gz", "5"), "four."},
        {peers::block_zero("ARCHIVE.TAR.GZ", "5"), "five."},
        {peers::block_zero(longest + "x", "3"), "six"},   // 256 bytes: cut to the host's 255
    });
    EXPECT_EQ(r, kYmodemBatchReceived);
    EXPECT_EQ(stored(), (std::vector<std::string>{"ARCHIVE.TAR~1.GZ", "My Long Report.final.txt", "archive.tar.gz",
                                                  "my long report.final~1.txt", longest,
                                                  "r\xC3\xA9sum\xC3\xA9.doc"}));
    EXPECT_EQ(dl("My Long Report.final.txt"), "one..");
    EXPECT_EQ(dl("my long report.final~1.txt"), "two..");
    EXPECT_EQ(dl("r\xC3\xA9sum\xC3\xA9.doc"), "three");
    EXPECT_EQ(dl("archive.tar.gz"), "four.");
    EXPECT_EQ(dl("ARCHIVE.TAR~1.GZ"), "five.");
    EXPECT_EQ(dl(longest), "six");
}

// YMODEM cannot skip a file: a name that cannot be used as it stands is made
// safe, and the batch goes on.
TEST_F(YmodemReceive, PathsAreDroppedAndUnsafeNamesMadeSafe)
{
    struct Case { const char* name; const char* fields; const char* stored; };
    const Case cases[] = {
        {"../../evil", "4", "evil"},
        {"/etc/passwd", "4", "passwd"},
        {"C:\\AUTOEXEC.BAT", "4", "C__AUTOEXEC.BAT"},
        {"dir/sub/File.Txt", "4", "File.Txt"},
        {"dir/sub/File.Txt", "", "File.Txt"},
        {"README.", "", "README"},
        {"..", "4", "_"},
        {"a/..", "4", "_"},
        {".profile", "4", "profile"},
        {"x/.ssh", "4", "ssh"},
        {"bad\x01name", "4", "bad_name"},
        {"tab\tname", "4", "tab_name"},
        {"what?*.txt", "4", "what__.txt"},
        {"dir/", "4", "_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(temp_path("DL"));
        std::filesystem::create_directory(temp_path("DL"));
        sim_line_clear_sent();
        const int16_t r = receive({{peers::block_zero(c.name, c.fields), "data"}});
        EXPECT_EQ(r, kYmodemBatchReceived);
        EXPECT_EQ(stored(), std::vector<std::string>{c.stored});
        EXPECT_FALSE(cancel_sent());
        // Nothing beside the download directory either (its parent is the temp directory).
        for (const auto& e : std::filesystem::directory_iterator(sim_dir()))
            EXPECT_EQ(e.path().filename().string(), "DL");
    }
    // A dot-name in the middle of a batch: the files after it arrive too.
    std::filesystem::remove_all(temp_path("DL"));
    std::filesystem::create_directory(temp_path("DL"));
    const int16_t r = receive({{peers::block_zero("a.txt", "1"), "a"},
                               {peers::block_zero(".profile", "1"), "p"},
                               {peers::block_zero("b.txt", "1"), "b"}});
    EXPECT_EQ(r, kYmodemBatchReceived);
    EXPECT_EQ(status, "Transfer Complete");
    EXPECT_EQ(stored(), (std::vector<std::string>{"a.txt", "b.txt", "profile"}));
    EXPECT_EQ(dl("b.txt"), "b");
}

TEST_F(YmodemReceive, ADamagedBlockZeroRepeatsTheStartAndTheEleventhEndsTheBatch)
{
    for (int damaged : {3, 11}) {
        SCOPED_TRACE(damaged);
        sim_line_clear_sent();
        auto fault = [damaged](int step, int attempt, std::string& bytes) {
            if (step == 0 && attempt < damaged) bytes[10] ^= 0x20;
        };
        auto p = std::make_shared<peers::Sender>();
        p->files = {{peers::block_zero("a.txt", "3"), "abc"}};
        p->batch = true;
        p->fault = fault;
        peers::attach(p);
        const int16_t r = run(ymodem_handler, 'r', "", "DL\\");
        if (damaged == 3) {
            EXPECT_EQ(r, kYmodemBatchReceived);
            EXPECT_EQ(dl("a.txt"), "abc");
        } else {
            EXPECT_EQ(r, kXmodemFailed);
            EXPECT_EQ(p->step_sendings[0], 11);
            EXPECT_TRUE(cancel_sent());
        }
    }
}

TEST_F(YmodemReceive, AFailedDataPhaseKeepsWhatCameDatedButNotFilledOut)
{
    std::shared_ptr<peers::Sender> tx = std::make_shared<peers::Sender>();
    tx->files = {{peers::block_zero("part.bin", "5000 4636146700"), pattern(5000)}};
    tx->batch = true;
    tx->block_size = 1024;
    tx->fault = [](int step, int, std::string& bytes) {
        if (step == 3) bytes = std::string(2, CAN);   // after two 1024-byte blocks
    };
    peers::attach(tx);
    EXPECT_EQ(run(ymodem_handler, 'r', "", "DL\\"), kXmodemFailed);
    EXPECT_EQ(status, "Sender Aborted");
    EXPECT_TRUE(same_bytes(dl("part.bin"), pattern(2048)));
    EXPECT_EQ(mtime("part.bin"), 645451200L);
    EXPECT_TRUE(cancel_sent());
}

TEST_F(YmodemReceive, AFullDiskEndsTheBatchWithWhatWasWritten)
{
    dosfs_fail_after(3000);
    const int16_t r = receive({
        {peers::block_zero("big.bin", "20000"), pattern(20000)},
        {peers::block_zero("next.bin", "10"), "0123456789"},
    });
    EXPECT_EQ(r, kXmodemFailed);
    EXPECT_EQ(status, "Can't Write File.");
    EXPECT_TRUE(cancel_sent());
    EXPECT_EQ(stored(), std::vector<std::string>{"big.bin"});
    EXPECT_TRUE(same_bytes(dl("big.bin"), pattern(3000)));
    EXPECT_EQ(dosfs_open_handles(), 0);
}

// A name the remote chose never replaces nor extends a file that was there:
// YMODEM has no resume, the new file takes a fresh name.
TEST_F(YmodemReceive, AnExistingFileIsKeptAndTheNewOneStoredBeside)
{
    std::ofstream(temp_path("DL/OLD.TXT"), std::ios::binary) << "0123456789";
    std::ofstream(temp_path("DL/numbers-list.txt"), std::ios::binary) << "mine";
    const int16_t r = receive({{peers::block_zero("old.txt", "20"), "abcdefghijklmnopqrst"},
                               {peers::block_zero("numbers-list.txt", "6"), "theirs"}});
    EXPECT_EQ(r, kYmodemBatchReceived);
    EXPECT_EQ(dl("OLD.TXT"), "0123456789");
    EXPECT_EQ(dl("OLD~1.TXT"), "abcdefghijklmnopqrst");
    EXPECT_EQ(dl("numbers-list.txt"), "mine");
    EXPECT_EQ(dl("numbers-list~1.txt"), "theirs");
}

// A file that cannot be created ends the batch: YMODEM cannot skip it.
TEST_F(YmodemReceive, ACreateFailureEndsTheBatchWithTheCancelSequence)
{
    ASSERT_TRUE(dosfs_make_unwritable("DL"));
    const int16_t r = receive({{peers::block_zero("a.txt", "1"), "a"}});
    EXPECT_EQ(r, kXmodemFailed);
    EXPECT_EQ(status, "Can't Create File.");
    EXPECT_TRUE(cancel_sent());
    EXPECT_TRUE(stored().empty());
}

// ---- sending ----------------------------------------------------------------------

TEST_F(YmodemSend, AWildcardSendsEveryMatchThenAnEmptyBlockZero)
{
    write_file("A.TXT", pattern(3000, 1));
    write_file("B.TXT", pattern(100, 2));
    write_file("C.TXT", "");
    write_file("D.BIN", "not sent");
    // 1990-06-15 12:00:00 on every file, so the header's time is known.
    for (const char* n : {"A.TXT", "B.TXT", "C.TXT"}) {
        struct timespec ts[2] = {{645451200, 0}, {645451200, 0}};
        utimensat(AT_FDCWD, temp_path(n).c_str(), ts, 0);
    }
    auto rx = std::make_shared<peers::Receiver>();
    rx->batch = true;
    peers::attach(rx);
    EXPECT_EQ(run(ymodem_handler, 's', "*.TXT\r"), kYmodemBatchSent);
    EXPECT_EQ(status, "Transfer Complete");
    ASSERT_EQ(rx->headers.size(), 3u);
    EXPECT_TRUE(rx->finished);
    const std::string a = rx->headers[0];
    EXPECT_EQ(a.substr(0, 28), std::string("a.txt\0003000 4636146700\0\0", 24) + std::string(4, '\0'));
    EXPECT_EQ(rx->headers[1].substr(0, 24), std::string("b.txt\000100 4636146700\0\0", 23) + '\0');
    ASSERT_EQ(rx->files.size(), 3u);
    EXPECT_TRUE(same_bytes(rx->files[0].substr(0, 3000), pattern(3000, 1)));
    EXPECT_EQ(rx->files[0].size(), 3072u);            // 1024-byte blocks at 2400 with CRC
    EXPECT_EQ(rx->files[2], "");   // an empty file: EOT alone, no padding block for the receiver to keep
    for (const auto& b : rx->blocks)
        EXPECT_EQ(b.header, b.number == 0 ? peers::SOH : peers::STX);
}

// python's ymodem receiver asks for the next file in the same write as its
// ACK of the EOT, and only once; the request must not be thrown away.
TEST_F(YmodemSend, ARequestThatCameWithTheEotsAckStartsTheNextFile)
{
    write_file("A.TXT", pattern(3000, 1));
    write_file("B.TXT", pattern(100, 2));
    write_file("C.TXT", pattern(1024, 3));
    auto rx = std::make_shared<peers::Receiver>();
    rx->batch = true;
    rx->request_every = 100000;   // never asks twice
    peers::attach(rx);
    EXPECT_EQ(run(ymodem_handler, 's', "*.TXT\r"), kYmodemBatchSent);
    EXPECT_EQ(status, "Transfer Complete");
    EXPECT_TRUE(rx->finished);
    ASSERT_EQ(rx->files.size(), 3u);
    EXPECT_TRUE(same_bytes(rx->files[1].substr(0, 100), pattern(100, 2)));
    // A whole number of blocks goes without a block of padding alone.
    EXPECT_TRUE(same_bytes(rx->files[2], pattern(1024, 3)));
}

TEST_F(YmodemSend, AnUnacknowledgedBatchEndFails)
{
    write_file("A.TXT", pattern(10));
    auto rx = std::make_shared<peers::Receiver>();
    rx->batch = true;
    rx->answer = [](int n, const peers::Block& b) {
        return n != 0 && b.number == 0 ? std::string() : std::string(1, ACK);
    };
    peers::attach(rx);
    EXPECT_EQ(run(ymodem_handler, 's', "A.TXT\r"), kXmodemFailed);
    EXPECT_EQ(status, "No ACK on End of Batch");
    EXPECT_EQ(std::count_if(rx->blocks.begin(), rx->blocks.end(),
                            [](const peers::Block& b) { return b.number == 0 && b.data[0] == 0; }),
              5);
    EXPECT_TRUE(cancel_sent());
}

TEST_F(YmodemSend, ALateAckOfTheBatchEndNeverReachesTheTerminal)
{
    write_file("A.TXT", pattern(10));
    auto rx = std::make_shared<peers::Receiver>();
    rx->batch = true;
    rx->answer = [](int n, const peers::Block& b) {
        return std::string(n != 0 && b.number == 0 ? 2 : 1, ACK);
    };
    peers::attach(rx);
    EXPECT_EQ(run(ymodem_handler, 's', "A.TXT\r"), kYmodemBatchSent);
    EXPECT_EQ(status, "Transfer Complete");
    sim_run_ticks(20);
    EXPECT_EQ(serial_rx_count(), 0);
}

// A block lost after the first start request makes the pause after answers
// grow, and it stays for the files after it.
TEST_F(YmodemSend, ThePauseLearnedOnTheFirstFileStaysForTheBatch)
{
    sim_set_com_direct(true);
    write_file("A.TXT", pattern(10, 1));
    write_file("B.TXT", pattern(10, 2));
    auto rx = std::make_shared<peers::Receiver>();
    rx->batch = true;
    rx->answer = [](int n, const peers::Block&) { return std::string(1, n == 0 ? peers::NAK : ACK); };
    peers::attach(rx);
    EXPECT_EQ(run(ymodem_handler, 's', "*.TXT\r"), kYmodemBatchSent);
    ASSERT_EQ(rx->files.size(), 2u);
    // Block 0 of A NAKed: from then on every start request and ACK is followed
    // by a quarter of a millisecond: A's data block, its EOT, B's block 0, its
    // data block and EOT, the end of the batch.
    std::vector<uint32_t> pauses;
    for (const SimPause& p : sim_pauses()) pauses.push_back(p.microseconds);
    EXPECT_EQ(pauses, std::vector<uint32_t>(6, 250));
}

TEST_F(YmodemSend, CarrierLostAtTheBatchEndSaysSo)
{
    // lrzsz's rb ends as soon as it has the empty block 0; its ACK may never come.
    write_file("A.TXT", pattern(10));
    auto rx = std::make_shared<peers::Receiver>();
    rx->batch = true;
    rx->answer = [](int n, const peers::Block& b) {
        if (n == 0 || b.number != 0) return std::string(1, ACK);
        sim_carrier_at(sim_now() + 2, false);
        return std::string();
    };
    peers::attach(rx);
    EXPECT_EQ(run(ymodem_handler, 's', "A.TXT\r"), kXmodemCarrierLost);
    EXPECT_EQ(status, "Carrier Lost");
    ASSERT_EQ(rx->files.size(), 1u);
    EXPECT_TRUE(same_bytes(rx->files[0].substr(0, 10), pattern(10)));
    EXPECT_FALSE(cancel_sent());
}

TEST_F(YmodemSend, ChecksumOrThreeHundredBitsGiveSmallBlocks)
{
    write_file("A.TXT", pattern(300));
    for (bool at_300 : {false, true}) {
        auto rx = std::make_shared<peers::Receiver>();
        rx->batch = true;
        rx->ask_crc = at_300;   // at 2400 the receiver asks for checksum; at 300 for CRC
        peers::attach(rx);
        TransferSession& s = transfer_session;
        open_transfer_window('s');
        s.path[0] = 0;
        s.name_part = 0;
        s.line_rate = at_300 ? 300 : 2400;
        type("A.TXT\r");
        EXPECT_EQ(ymodem_handler('s'), kYmodemBatchSent);
        window_close();
        ASSERT_EQ(rx->files.size(), 1u);
        EXPECT_EQ(rx->files[0].size(), 384u) << at_300;
    }
}

TEST_F(YmodemSend, BlockZeroGoesElevenTimesBeforeNoPathnameAck)
{
    write_file("A.TXT", "abc");
    auto rx = std::make_shared<peers::Receiver>();
    rx->batch = true;
    rx->answer = [](int, const peers::Block&) { return std::string(1, peers::NAK); };
    peers::attach(rx);
    EXPECT_EQ(run(ymodem_handler, 's', "A.TXT\r"), kXmodemFailed);
    EXPECT_EQ(status, "No Pathname ACK");
    EXPECT_EQ(rx->blocks.size(), 11u);
    EXPECT_TRUE(cancel_sent());
}

TEST_F(YmodemSend, APromptLeftAttemptsNothing)
{
    EXPECT_EQ(run(ymodem_handler, 's', "\x1b"), kNothingAttempted);
    EXPECT_TRUE(sim_line_sent().empty());
}

}  // namespace
