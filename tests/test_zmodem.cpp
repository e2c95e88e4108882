// ZMODEM batches against a simulated remote: the program's receiver fed by a
// remote sender, the program's sender drained by a remote receiver; names,
// resume, recovery, skips, cancels, ESC, carrier loss, a full disk and a
// ZCOMMAND that must never run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "base/dos.h"
#include "transfer/zmodem/zmodem.h"
#include "transfer/zmodem/zmodem_frames.h"
#include "transfer_fixture.h"
#include "zmodem_peers.h"

namespace {

using namespace transfertest;
using zpeer::pos_bytes;

// Common base of the receive and send tests. Most table-driven tests here run their cases in a
// loop inside one TEST_F, so the per-test setup runs once for the whole table; fresh_files()
// supplies the missing reset between cases.
class ZmodemTest : public TransferTest {
protected:
    // A new simulator and temp directory, for the next case of a table.
    void fresh_files()
    {
        // TearDown() must come first, since SetUp() has already run for this test. Anything a case
        // arranges, such as files, scheduled keys, the peer or sim_now() as a base, has to be set
        // up after this call, not before it.
        TearDown();
        SetUp();
    }
};
// Empty subclasses: they only divide the tests by direction, so that a gtest filter can pick the
// receiving or the sending half.
class ZmodemReceive : public ZmodemTest {};
class ZmodemSend : public ZmodemTest {};

// 1990-06-15 12:00:00 (DOS date 0x14CF, time 0x6000) in octal seconds.
const std::string kStamp = "4636146700";

// Builds a remote sender and attaches it at once. Tests that need a fault, an Attn string, a
// command or another block size fill in a zpeer::Sender themselves and attach it afterwards, so
// that the settings are there from the first byte.
std::shared_ptr<zpeer::Sender> sender(std::vector<zpeer::Sender::File> files, bool crc32 = true)
{
    auto tx = std::make_shared<zpeer::Sender>();
    tx->files = std::move(files);
    tx->crc32 = crc32;
    return zpeer::attach(tx);
}

// The text that follows the name in a ZFILE: decimal length, octal time, octal mode. fields(700)
// gives "700 4636146700 100644". The length is whatever the caller passes, and may differ from the
// data on purpose, as in the test that announces 10000 bytes and sends 6000.
std::string fields(size_t length) { return std::to_string(length) + " " + kStamp + " 100644"; }

size_t count_of(const std::string& haystack, const std::string& needle)
{
    size_t n = 0;
    // The search resumes one byte after each hit, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// The first 18 bytes of a hex header: its type, data and CRC.
std::string hex_start(uint8_t type, const std::string& data4 = std::string(4, '\0'))
{
    // Four bytes of lead-in (two pads, ZDLE and 'B') and 14 hex digits (2 type, 8 data, 4 CRC)
    // make 18. The line ending behind them is left out, so a search does not depend on how the
    // header is terminated.
    return zpeer::hex_header(type, data4).substr(0, 18);
}

// Records the tick at which the program has sent `needle` (0 until then).
std::shared_ptr<uint32_t> tick_when_sent(const std::string& needle)
{
    // The tick is shared between the hook and the caller, who reads it after the run. Only the
    // first sighting is kept. The whole of the sent bytes is searched, so the needle must be
    // something that has not gone out earlier for another reason.
    auto tick = std::make_shared<uint32_t>(0);
    sim_hook_add([tick, needle](const std::string&) {
        if (*tick == 0 && sim_line_sent().find(needle) != std::string::npos) *tick = sim_now();
        return std::string();
    });
    return tick;
}

// ---- receiving --------------------------------------------------------------------

TEST_F(ZmodemReceive, ABatchArrivesWithNamesLengthsAndDates)
{
    // The whole exchange runs once with 32-bit and once with 16-bit CRCs; the expected files,
    // flags and positions are the same for both.
    for (bool crc32 : {true, false}) {
        fresh_files();
        const std::string a = pattern(30000, 1), b = pattern(700, 2);
        auto tx = sender({{"dir/Report.Txt", fields(a.size()), a}, {"b.bin", fields(b.size()), b}}, crc32);
        EXPECT_EQ(run(zmodem_handler, 'r'), 0);
        EXPECT_EQ(status, "Transfer Complete");
        EXPECT_TRUE(same_bytes(read_file("Report.Txt"), a));   // the sender's own name
        EXPECT_TRUE(same_bytes(read_file("b.bin"), b));   // exactly its own data
        ASSERT_FALSE(tx->zrinit_flags.empty());
        EXPECT_EQ(tx->zrinit_flags[0], std::string("\0\0\0\x27", 4));
        // One ZRPOS at 0 for each of the two files: nothing was asked for a second time. A retry
        // would add an entry here even if the files came out right.
        EXPECT_EQ(tx->rpos, (std::vector<uint32_t>{0, 0}));
        EXPECT_TRUE(tx->got_oo);
        // Opened by an upper-case name although it is stored as Report.Txt, so this also relies on
        // the DOS layer matching names without regard to case. The handle is closed before the
        // check that none is left open.
        const int h = file_open("REPORT.TXT", 0);
        uint16_t date = 0, time = 0;
        dosfs_file_time(h, &date, &time);
        file_close(h);
        // DOS packs the date as years since 1980, month and day: 10 * 512 + 6 * 32 + 15 = 0x14CF.
        // The time is hours * 2048 + minutes * 32 + seconds / 2, so 12:00:00 is 0x6000.
        EXPECT_EQ(date, 0x14CF);
        EXPECT_EQ(time, 0x6000);
        EXPECT_EQ(dosfs_open_handles(), 0);
    }
}

TEST_F(ZmodemReceive, TheAutoStartRequestNeedsNoMenuOrKey)
{
    // This test goes through run_transfer() instead of calling the handler through run(), and
    // queues no key. A menu or prompt that waited for an answer would find none.
    const std::string a = pattern(5000);
    sender({{"auto.dat", fields(a.size()), a}});
    TransferSession& s = transfer_session;
    s.path[0] = 0;
    run_transfer(0x04);
    EXPECT_TRUE(same_bytes(read_file("auto.dat"), a));
    EXPECT_FALSE(sim_tones().empty());   // the end tune
    EXPECT_FALSE(sim_keys_pending());
}

TEST_F(ZmodemReceive, ABadSubpacketIsAskedForAgainAfterTheAttnSequence)
{
    const std::string a = pattern(5000);
    auto tx = std::make_shared<zpeer::Sender>();
    tx->files = {{"x.bin", fields(a.size()), a}};
    tx->sinit = true;
    tx->attn = "ATTN";
    // The index counts from 0, so 2 is the third subpacket. Two good ones of 1024 bytes precede
    // it, which is why the receiver must ask for 2048. Flipping a single bit leaves the length and
    // framing alone and breaks only the CRC.
    tx->fault = [](size_t n, std::string& bytes) {
        if (n == 2) bytes[10] ^= 0x01;
    };
    zpeer::attach(tx);
    EXPECT_EQ(run(zmodem_handler, 'r'), 0);
    EXPECT_TRUE(same_bytes(read_file("x.bin"), a));
    // ZSINIT answered with the ZRINIT's data; the bad third subpacket with
    // Attn and a ZRPOS at the last good byte.
    ASSERT_FALSE(tx->acks.empty());
    // The four data bytes 00 00 00 27 of the ZRINIT, read as a position with the low byte first,
    // give 0x27000000.
    EXPECT_EQ(tx->acks[0], 0x27000000u);
    // (a ZEOF of the stream still in flight behind the bad subpacket may be
    // answered with the same ZRPOS once more)
    ASSERT_GE(tx->rpos.size(), 2u);
    EXPECT_EQ(tx->rpos[0], 0u);
    // Entry 0 is the ordinary ZRPOS that starts the file. Those after it must all name the same
    // place, however many there are.
    for (size_t i = 1; i < tx->rpos.size(); ++i) EXPECT_EQ(tx->rpos[i], 2048u);
    const std::string sent = sim_line_sent();
    const size_t attn = sent.find("ATTN");
    ASSERT_NE(attn, std::string::npos);
    // The ZRPOS has to begin right behind the four letters of "ATTN": the interrupt goes first,
    // and nothing may come between it and the request.
    EXPECT_EQ(sent.find(zpeer::hex_header(zpeer::ZRPOS, pos_bytes(2048)).substr(0, 18)), attn + 4);
}

// Ten errors end a file only when no good subpacket came between them.
TEST_F(ZmodemReceive, AGoodSubpacketRenewsTheErrorBudget)
{
    const std::string a = pattern(20 * 1024);
    auto tx = std::make_shared<zpeer::Sender>();
    tx->files = {{"noisy.bin", fields(a.size()), a}};
    // Every second subpacket damaged: fifteen errors, each after a good one.
    tx->fault = [](size_t n, std::string& bytes) {
        if (n % 2 == 1 && n < 30) bytes[3] ^= 0x01;
    };
    zpeer::attach(tx);
    EXPECT_EQ(run(zmodem_handler, 'r'), 0);
    EXPECT_EQ(status, "Transfer Complete");
    EXPECT_TRUE(same_bytes(read_file("noisy.bin"), a));
    // The first ZRPOS starts the file and is no error, so more than 11 entries mean more than ten
    // requests to send again.
    EXPECT_GT(tx->rpos.size(), 11u);   // more errors than one budget holds
}

// A ZDATA for a position other than the next byte wanted is never stored:
// the data is asked for again from where the file stands.
TEST_F(ZmodemReceive, AZdataAtTheWrongPositionIsAskedForAgain)
{
    const std::string a = pattern(6000);
    auto tx = std::make_shared<zpeer::Sender>();
    tx->files = {{"jump.bin", fields(a.size()), a}};
    // The second subpacket ends the stream, and a ZDATA for 4096 follows it.
    tx->fault = [a](size_t n, std::string& bytes) {
        if (n != 1) return;
        bytes = zpeer::subpacket(a.substr(1024, 1024), zpeer::ZCRCE, true) +
                zpeer::bin_header(zpeer::ZDATA, pos_bytes(4096), true) +
                zpeer::subpacket(a.substr(4096, 1024), zpeer::ZCRCG, true);
    };
    zpeer::attach(tx);
    EXPECT_EQ(run(zmodem_handler, 'r'), 0);
    EXPECT_TRUE(same_bytes(read_file("jump.bin"), a));
    ASSERT_GE(tx->rpos.size(), 2u);
    // The request names 2048, the end of the data already taken, and not the 4096 the sender
    // offered.
    EXPECT_EQ(tx->rpos[1], 2048u);
}

// A sender whose ZSINIT asks for escaped controls finds ESCCTL in every
// ZRINIT after it.
TEST_F(ZmodemReceive, EscapedControlsAskedForAreConfirmedInTheZrinit)
{
    auto tx = std::make_shared<zpeer::Sender>();
    tx->sinit = true;
    tx->escape_all = true;   // and no file: the next ZRINIT is answered with ZFIN
    zpeer::attach(tx);
    // A session that closes without a file returns ZCOMPL, where the batches that delivered files
    // return 0.
    EXPECT_EQ(run(zmodem_handler, 'r'), ZCOMPL);
    ASSERT_FALSE(tx->acks.empty());   // the ZSINIT was taken
    ASSERT_GE(tx->zrinit_flags.size(), 2u);
    EXPECT_EQ(tx->zrinit_flags[0], std::string("\0\0\0\x27", 4));
    // 0x67 is the first ZRINIT's 0x27 with the ESCCTL bit 0x40 added; the other capabilities must
    // stay as they were.
    EXPECT_EQ(tx->zrinit_flags[1], std::string("\0\0\0\x67", 4));
}

TEST_F(ZmodemReceive, ZcrcqAndZcrcwAreAcknowledgedZcrcgIsNot)
{
    const std::string a = pattern(6000);
    auto tx = std::make_shared<zpeer::Sender>();
    tx->files = {{"q.bin", fields(a.size()), a}};
    // ZCRCQ asks for a ZACK while the stream runs on; ZCRCW ends the frame and the sender waits
    // for the ZACK. ZCRCG asks for nothing.
    tx->end_of = [](size_t n) { return n == 1 ? zpeer::ZCRCQ : n == 3 ? zpeer::ZCRCW : zpeer::ZCRCG; };
    zpeer::attach(tx);
    EXPECT_EQ(run(zmodem_handler, 'r'), 0);
    EXPECT_TRUE(same_bytes(read_file("q.bin"), a));
    // A ZACK carries the position reached, so the acknowledged subpackets 1 and 3 give 2 * 1024 =
    // 2048 and 4 * 1024 = 4096.
    EXPECT_EQ(tx->acks, (std::vector<uint32_t>{2048, 4096}));
    EXPECT_EQ(tx->rpos, (std::vector<uint32_t>{0}));   // the stream behind the ZCRCQ was kept
}

// A file of the offered name that was there before: continued only when the
// sender's CRC shows it to be the start of the offer, skipped when it is the
// whole offer, replaced only at the sender's ZMCLOB; otherwise it stays and
// the offer is stored beside it.
TEST_F(ZmodemReceive, AnExistingFileIsContinuedOnlyWhenItIsTheStartOfTheOffer)
{
    const std::string a = pattern(1000);
    // The third of the four flag bytes of the ZFILE is ZF1, where ZMODEM puts the sender's
    // management option; ZMCLOB is 4 there.
    const std::string clobber("\0\0\x04\0", 4);
    // crc_asks holds the lengths the receiver is expected to ask a CRC for, and beside the fresh
    // name the offer takes, or null when the file ends up under its old name. crc_answer picks how
    // the sender replies to ZCRC: 0 in the ordinary cases, 1 to offer the file again, 2 to stay
    // silent.
    struct Case {
        const char* what; const char* here; std::string existing; const char* offered; std::string flags;
        int crc_answer; std::vector<uint32_t> crc_asks; const char* beside; bool resumed; bool skipped;
    };
    // The lengths show when a CRC is asked for. A local file of 400 bytes could be the start of an
    // offer of 1000, so 400 is asked. One of 5000 cannot be, so nothing is asked. A silent sender
    // is asked twice for 400 before the offer is stored beside.
    const std::vector<Case> cases = {
        {"a true partial", "PART.BIN", a.substr(0, 400), "part.bin", "", 0, {400}, nullptr, true, false},
        {"other bytes, shorter", "PART.BIN", std::string(500, 'X'), "part.bin", "", 0, {500}, "PART~1.BIN", false, false},
        {"a user's notes", "NOTES.TXT", "my own notes: 24 bytes.\n", "notes.txt", "", 0, {24}, "NOTES~1.TXT", false, false},
        {"whole and equal", "PART.BIN", a, "part.bin", "", 0, {1000}, nullptr, false, true},
        {"a sender that offers again", "PART.BIN", a.substr(0, 400), "part.bin", "", 1, {400}, "PART~1.BIN", false, false},
        {"a sender that says nothing", "PART.BIN", a.substr(0, 400), "part.bin", "", 2, {400, 400}, "PART~1.BIN", false, false},
        {"longer here", "PART.BIN", pattern(5000, 3), "part.bin", "", 0, {}, "PART~1.BIN", false, false},
        {"a long name", "numbers-list.txt", "mine", "numbers-list.txt", "", 0, {4}, "numbers-list~1.txt", false, false},
        {"ZMCLOB", "PART.BIN", pattern(5000, 3), "part.bin", clobber, 0, {}, nullptr, false, false},
    };
    // Static because the lambda given to run() has no captures and so can reach only variables of
    // static duration.
    static std::string title_row;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_files();
        write_file(c.here, c.existing);
        auto tx = std::make_shared<zpeer::Sender>();
        tx->files = {{c.offered, fields(a.size()), a, c.flags.empty() ? std::string(4, '\0') : c.flags}};
        tx->crc_answer = c.crc_answer;
        std::string skip_status;
        // The status has to be caught when the ZSKIP reaches the sender: the end of the batch then
        // overwrites it with "Transfer Complete", which is what the status check after the run
        // sees.
        tx->on_header = [&skip_status](uint8_t type) {
            if (type == zpeer::ZSKIP) skip_status = status_field();
        };
        zpeer::attach(tx);
        EXPECT_EQ(run([](char d) {
            const int16_t r = zmodem_handler(d);
            // The title is read from the screen while the handler has just returned, before run()
            // gets control back and can change the window.
            title_row = sim_row(7);
            return r;
        }, 'r'), 0);
        EXPECT_EQ(status, "Transfer Complete");
        EXPECT_FALSE(cancel_sent());
        EXPECT_EQ(tx->crc_asks, c.crc_asks);
        EXPECT_EQ(title_row.find("RESUMED") != std::string::npos, c.resumed);
        EXPECT_EQ(tx->skips, c.skipped ? 1 : 0);
        // A skipped file gets no ZRPOS, so its reason is checked instead. Otherwise there must be
        // exactly one: at 400, the length of the partial file, when it is continued, and at 0 in
        // the rest.
        if (c.skipped) EXPECT_EQ(skip_status, "Already Received. Skipping.");
        else EXPECT_EQ(tx->rpos, (std::vector<uint32_t>{c.resumed ? 400u : 0u}));
        if (c.beside != nullptr) {
            EXPECT_TRUE(same_bytes(read_file(c.here), c.existing));   // untouched
            EXPECT_TRUE(same_bytes(read_file(c.beside), a));
        } else {
            // Continued, already whole or replaced at the sender's wish: in each of these the old
            // name must now hold exactly the offered 1000 bytes.
            EXPECT_TRUE(same_bytes(read_file(c.here), a));
        }
        EXPECT_EQ(dosfs_open_handles(), 0);
    }
}

// ZMODEM can skip: a name with nothing usable left is skipped and nothing is
// written for it. A dot-name loses its dots and arrives.
TEST_F(ZmodemReceive, NamesWithNothingLeftAreSkippedDotNamesMadeSafe)
{
    const std::string a = pattern(300);
    // "..", and "dir/..." once its directory is dropped, consist of dots alone, so nothing is left
    // of them: these are the two skips expected below. ".profile" still has letters and is stored
    // as "profile". The good file comes last to show that the batch survives the skips.
    auto tx = sender({{".profile", fields(3), "dot"}, {"..", fields(3), "bad"}, {"dir/...", fields(3), "bad"},
                      {"ok.txt", fields(a.size()), a}});
    EXPECT_EQ(run(zmodem_handler, 'r'), 0);
    EXPECT_EQ(tx->skips, 2);
    EXPECT_TRUE(same_bytes(read_file("ok.txt"), a));
    EXPECT_EQ(read_file("profile"), "dot");
    EXPECT_FALSE(file_exists(".profile"));
    EXPECT_FALSE(cancel_sent());
}

// Only a refused name is skipped: a file that cannot be created is a failure
// of the transfer, never "Transfer Complete".
TEST_F(ZmodemReceive, AFileThatCannotBeCreatedEndsTheTransferWithTheCancelSequence)
{
    for (const char* directory : {"", "NODIR\\"}) {   // read-only; not there at all
        SCOPED_TRACE(directory);
        fresh_files();
        if (directory[0] == 0) {
            ASSERT_TRUE(dosfs_make_unwritable("."));
        }
        auto tx = sender({{"new.bin", fields(10), "0123456789"}, {"next.bin", fields(3), "abc"}});
        EXPECT_EQ(run(zmodem_handler, 'r', "", directory), kZmFailed);
        EXPECT_EQ(status, "Can't Create File.");
        EXPECT_TRUE(cancel_sent());
        // The remote must not see a ZSKIP here: it would take that as a refusal of this one file
        // and go on with next.bin.
        EXPECT_EQ(tx->skips, 0);
        EXPECT_FALSE(file_exists("new.bin"));
        // Removing entries from a directory needs write permission on it, so the mode is put back
        // before the next case or the end of the test clears the files away.
        chmod(sim_dir().c_str(), 0755);
    }
}

TEST_F(ZmodemReceive, ACommandIsAnsweredAndNeverRun)
{
    auto ran = std::make_shared<int>(0);
    // Stands in for the running of programs and only counts. The captured counter is shared with
    // the test, which expects it still to be 0 afterwards.
    sim_program_runner([ran](const std::string&, const std::string&) {
        ++*ran;
        return -1;
    });
    auto tx = std::make_shared<zpeer::Sender>();
    tx->command = "touch PWNED";
    zpeer::attach(tx);
    EXPECT_EQ(run(zmodem_handler, 'r'), ZCOMPL);
    EXPECT_EQ(*ran, 0);
    EXPECT_FALSE(file_exists("PWNED"));
    // ZCOMPL says it was not done (status 1), and so does the window.
    const std::string sent = sim_line_sent();
    // The status travels with its low byte first, so 1 is the bytes 01 00 00 00. The next check
    // makes sure that no ZCOMPL with status 0, which would claim success, was sent as well.
    EXPECT_NE(sent.find(hex_start(zpeer::ZCOMPL, std::string("\1\0\0\0", 4))), std::string::npos);
    EXPECT_EQ(sent.find(hex_start(zpeer::ZCOMPL)), std::string::npos);
    EXPECT_EQ(status, "Remote command refused");
    EXPECT_TRUE(tx->got_oo);
    EXPECT_FALSE(cancel_sent());
}

TEST_F(ZmodemReceive, AFileEndingShortOfItsAnnouncedLengthFails)
{
    // ZFILE announces 10000 bytes; ZEOF comes at 6000.
    const std::string a = pattern(6000);
    // The length comes from fields() and the data from a, and only here do the two disagree. Every
    // subpacket is intact, so the ZEOF's position against the announced length is all that gives
    // the shortage away.
    auto tx = sender({{"short.bin", fields(10000), a}});
    EXPECT_EQ(run(zmodem_handler, 'r'), kZmFailed);
    EXPECT_EQ(status, "File ended short");
    EXPECT_TRUE(cancel_sent());
    EXPECT_FALSE(tx->got_oo);
    EXPECT_TRUE(same_bytes(read_file("short.bin"), a));   // kept, to be continued
    EXPECT_EQ(dosfs_open_handles(), 0);
}

TEST_F(ZmodemReceive, SubpacketsOfUpTo8kAreTakenWhereverTheBufferStands)
{
    struct Case { const char* name; std::function<size_t(size_t)> block; };
    // Mixed sizes move the place where a large subpacket begins. In the second case the starts are
    // 0, 1000, 9192, 17383 and so on. In the third, ten of 1024 bytes fill 10240 before the first
    // of 8192, which then ends at 18432.
    const std::vector<Case> cases = {
        {"8192 each", [](size_t) { return size_t{8192}; }},
        {"1000, 8192, 8191 in turn", [](size_t n) { return n % 3 == 0 ? size_t{1000} : n % 3 == 1 ? size_t{8192} : size_t{8191}; }},
        {"1024 up to 10240 buffered, then 8192", [](size_t n) { return n < 10 ? size_t{1024} : size_t{8192}; }},
    };
    for (const Case& c : cases) {
        for (bool crc32 : {true, false}) {
            fresh_files();
            const std::string a = pattern(100000);
            auto tx = std::make_shared<zpeer::Sender>();
            tx->files = {{"big.bin", fields(a.size()), a}};
            tx->crc32 = crc32;
            tx->block_of = c.block;
            zpeer::attach(tx);
            EXPECT_EQ(run(zmodem_handler, 'r'), 0) << c.name;
            EXPECT_EQ(status, "Transfer Complete") << c.name;
            EXPECT_EQ(tx->rpos, (std::vector<uint32_t>{0})) << c.name;   // never asked again
            EXPECT_TRUE(same_bytes(read_file("big.bin"), a)) << c.name;
        }
    }
}

TEST_F(ZmodemReceive, ASubpacketLongerThan8kIsRefused)
{
    const std::string a = pattern(20000);
    auto tx = std::make_shared<zpeer::Sender>();
    tx->files = {{"long.bin", fields(a.size()), a}};
    // One byte over the limit of 8192. The sender repeats the same size on each request, so
    // retries cannot help and the transfer has to fail, with nothing of the data in the file.
    tx->block = 8193;
    zpeer::attach(tx);
    EXPECT_EQ(run(zmodem_handler, 'r'), kZmFailed);
    EXPECT_GE(tx->rpos.size(), 2u);
    EXPECT_EQ(read_file("long.bin"), "");
}

TEST_F(ZmodemReceive, NothingFollowsTheClosingExchange)
{
    // The sender's ZFIN arrives at tick 5 without its LF; then what it does.
    struct Case { const char* name; std::vector<std::pair<uint32_t, std::string>> after; size_t fins; bool complete; };
    const std::string zfin = zpeer::hex_header(zpeer::ZFIN, std::string(4, '\0'));
    const std::vector<Case> cases = {
        {"its OO is lost as it ends", {}, 1, false},
        {"the rest of its ZFIN comes late, then OO", {{12, "\x8a"}, {14, "OO"}}, 1, true},
        {"it missed our ZFIN and sends its own again", {{40, zfin}, {50, "OO"}}, 2, true},
    };
    for (const Case& c : cases) {
        fresh_files();
        const uint32_t t = sim_now();
        // The last byte of the header is held back. The CRC is complete without it, so the ZFIN is
        // valid and must be answered before the line ending is whole; the second case delivers the
        // missing byte at tick 12, after the answer may have gone.
        sim_line_at(t + 5, zfin.substr(0, zfin.size() - 1));
        for (const auto& [tick, bytes] : c.after) sim_line_at(t + tick, bytes);
        EXPECT_EQ(run(zmodem_handler, 'r'), ZCOMPL) << c.name;
        EXPECT_EQ(count_of(sim_line_sent(), hex_start(zpeer::ZFIN)), c.fins) << c.name;
        EXPECT_EQ(status == "Transfer Complete", c.complete) << c.name;
        EXPECT_FALSE(cancel_sent()) << c.name;
    }
}

TEST_F(ZmodemReceive, TheAttnSequencePausesTwoSecondsAtMost)
{
    const std::string a = pattern(5000);
    auto tx = std::make_shared<zpeer::Sender>();
    tx->files = {{"x.bin", fields(a.size()), a}};
    tx->sinit = true;
    tx->attn = std::string(31, '\xDE');   // 31 pauses of a second (and its NUL: 32 bytes)
    auto damaged = std::make_shared<uint32_t>(0);
    tx->fault = [damaged](size_t n, std::string& bytes) {
        if (n != 2) return;
        bytes[10] ^= 0x01;
        *damaged = sim_now();
    };
    zpeer::attach(tx);
    auto asked = tick_when_sent(hex_start(zpeer::ZRPOS, pos_bytes(2048)));
    EXPECT_EQ(run(zmodem_handler, 'r'), 0);
    EXPECT_TRUE(same_bytes(read_file("x.bin"), a));
    ASSERT_NE(*asked, 0u);
    // At about 18.2 ticks a second, two seconds are some 36 ticks. All 31 pauses would take more
    // than 560, so the limit clearly tells a capped sequence from a full one.
    EXPECT_LE(*asked - *damaged, 37u);   // two of the pauses, and the tick the bytes took
}

TEST_F(ZmodemReceive, EscapeActsInEveryWaitAndCancelsOnce)
{
    // ESC `delay` ticks after the moment `setup` arranges; the line is silent
    // from then on unless the case says otherwise.
    struct Case { const char* name; std::function<void(zpeer::Sender&, std::shared_ptr<uint32_t>)> setup; };
    const std::vector<Case> cases = {
        {"waiting for the first file", [](zpeer::Sender& t, std::shared_ptr<uint32_t> esc) {
             t.files.clear();
             t.silent = true;
             *esc = sim_now() + 20;
             sim_key_at(*esc, kEsc); }},
        {"waiting for a header after a ZCRCW", [](zpeer::Sender& t, std::shared_ptr<uint32_t> esc) {
             t.end_of = [](size_t) { return zpeer::ZCRCW; };
             // The sender is captured by reference because the lambda is stored inside it: a
             // shared_ptr to its own owner would form a cycle and keep it alive. The object
             // outlives the run, as the loop below holds it.
             t.fault = [&t, esc](size_t n, std::string&) {
                 if (n != 1) return;
                 t.silent = true;
                 *esc = sim_now() + 30;
                 sim_key_at(*esc, kEsc);
             }; }},
        {"waiting inside a subpacket", [](zpeer::Sender& t, std::shared_ptr<uint32_t> esc) {
             t.chunk = 2500;
             t.fault = [&t, esc](size_t n, std::string&) {
                 if (n != 0) return;
                 t.silent = true;
                 *esc = sim_now() + 30;
                 sim_key_at(*esc, kEsc);
             }; }},
        {"in the pause of the Attn sequence", [](zpeer::Sender& t, std::shared_ptr<uint32_t> esc) {
             t.sinit = true;
             t.attn = std::string(31, '\xDE');
             t.fault = [esc](size_t n, std::string& bytes) {
                 if (n != 2) return;
                 bytes[10] ^= 0x01;
                 *esc = sim_now() + 10;
                 sim_key_at(*esc, kEsc);
             }; }},
    };
    const std::string a = pattern(20000);
    for (const Case& c : cases) {
        fresh_files();
        auto esc = std::make_shared<uint32_t>(0);
        auto tx = std::make_shared<zpeer::Sender>();
        tx->files = {{"f.bin", fields(a.size()), a}};
        c.setup(*tx, esc);
        zpeer::attach(tx);
        EXPECT_EQ(run(zmodem_handler, 'r'), kZmFailed) << c.name;
        EXPECT_EQ(status, "Aborting Transfer") << c.name;
        ASSERT_NE(*esc, 0u) << c.name;
        EXPECT_LE(sim_now() - *esc, 1u) << c.name;   // the cancel has gone by then
        // The cancel once, and nothing else after ESC.
        const std::string sent = sim_line_sent();
        EXPECT_EQ(count_of(sent, kCancel), 1u) << c.name;
        // The literal is split after \x18 because a hex escape takes in all the hex digits that
        // follow, and B, 0 and 7 are such digits.
        EXPECT_EQ(sent.find("**\x18" "B07"), std::string::npos) << c.name;   // no ZABORT
        EXPECT_EQ(sent.substr(sent.size() - kCancel.size()), kCancel) << c.name;
        const std::string got = read_file("f.bin");
        // Only a prefix is asked for, since how much was stored before ESC differs from case to
        // case; an empty file passes too. What must not appear is damaged or misplaced data.
        EXPECT_EQ(got, a.substr(0, got.size())) << c.name;
        EXPECT_EQ(dosfs_open_handles(), 0) << c.name;
    }
}

TEST_F(ZmodemReceive, ZfreecntIsAnsweredWithAllOnes)
{
    sim_line_now(zpeer::hex_header(zpeer::ZFREECNT, std::string(4, '\0')));
    // A ZFIN later on ends the session. Without it the receiver would go on offering until its
    // timeouts ran out.
    sim_line_at(400, zpeer::hex_header(zpeer::ZFIN, std::string(4, '\0')));
    EXPECT_EQ(run(zmodem_handler, 'r'), ZCOMPL);
    EXPECT_NE(sim_line_sent().find(zpeer::hex_header(zpeer::ZACK, std::string(4, '\xFF')).substr(0, 18)),
              std::string::npos);
}

TEST_F(ZmodemReceive, ASilentLineGivesUpAfterTenOffers)
{
    const uint32_t start = sim_now();
    EXPECT_EQ(run(zmodem_handler, 'r'), 0);
    EXPECT_EQ(status, "Timeout");
    const std::string sent = sim_line_sent();
    const std::string zrinit = zpeer::hex_header(zpeer::ZRINIT, std::string("\0\0\0\x27", 4)).substr(0, 18);
    size_t count = 0;
    for (size_t at = sent.find(zrinit); at != std::string::npos; at = sent.find(zrinit, at + 1)) ++count;
    EXPECT_EQ(count, 10u);
    // 182 ticks are ten seconds at 18.2 a second, so ten unanswered offers take at least 1820
    // ticks. The test sets only a lower limit, which shows that each wait was given its time.
    EXPECT_GE(sim_now() - start, 10u * 182u);
    EXPECT_FALSE(cancel_sent());
}

TEST_F(ZmodemReceive, FailuresEndWithTheCancelSequence)
{
    struct Case { const char* name; std::function<void(zpeer::Sender&)> setup; std::string status; bool kept; };
    const std::string a = pattern(20000);
    // Each fault leaves at least subpacket 0 intact, so the cases marked kept must hold 1024 bytes
    // or more. The CAN case with no file stores nothing, and its file is not looked at.
    const std::vector<Case> cases = {
        {"five CANs in place of a file", [](zpeer::Sender& t) { t.files.clear(); t.command.clear(); t.silent = true;
                                                               sim_line_now(std::string(5, '\x18')); },
         "ZCAN", false},
        {"five CANs inside a subpacket", [](zpeer::Sender& t) {
             t.fault = [](size_t n, std::string& b) { if (n == 3) b = "ab" + std::string(5, '\x18'); }; },
         "Sender Aborted", true},
        {"every subpacket damaged", [](zpeer::Sender& t) {
             t.fault = [](size_t n, std::string& b) { if (n >= 1) b[3] ^= 0x01; }; },
         "Bad CRC", true},
        {"carrier lost in the data", [](zpeer::Sender& t) {
             t.fault = [&t](size_t n, std::string& b) {
                 if (n != 4) return;
                 // The subpacket is cut to ten bytes, so the receiver is waiting in the middle of
                 // it when the carrier drops three ticks later.
                 b.resize(10);
                 t.silent = true;   // the line is dead from here on
                 sim_carrier_at(sim_now() + 3, false);
             }; },
         "Carrier Lost", true},
    };
    for (const Case& c : cases) {
        fresh_files();
        auto tx = std::make_shared<zpeer::Sender>();
        tx->files = {{"f.bin", fields(a.size()), a}};
        c.setup(*tx);
        zpeer::attach(tx);
        EXPECT_EQ(run(zmodem_handler, 'r'), kZmFailed) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_TRUE(cancel_sent()) << c.name;
        if (c.kept) {
            // what arrived intact stays, to be continued
            const std::string got = read_file("f.bin");
            EXPECT_EQ(got, a.substr(0, got.size())) << c.name;
            EXPECT_GE(got.size(), 1024u) << c.name;
        }
        EXPECT_EQ(dosfs_open_handles(), 0) << c.name;
    }
}

TEST_F(ZmodemReceive, AFullDiskEndsTheTransferAndIsNeverCalledComplete)
{
    const std::string a = pattern(40000);
    sender({{"full.bin", fields(a.size()), a}});
    // Writes succeed for 15000 of the 40000 bytes and then fail. The -1 at the end turns the limit
    // off again.
    dosfs_fail_after(15000);
    EXPECT_EQ(run(zmodem_handler, 'r'), kZmFailed);
    EXPECT_EQ(status, kWriteFailedText);
    EXPECT_TRUE(cancel_sent());
    dosfs_fail_after(-1);
}

// ---- sending ----------------------------------------------------------------------

std::shared_ptr<zpeer::Receiver> receiver(uint8_t flags = 0x23, uint16_t buffer = 0)
{
    // The defaults offer 32-bit CRC, the bit 0x20 that tells 0x23 from 0x03, and a buffer length
    // of 0, which means no limit. Callers may still set hooks such as skip or on_data on the
    // returned object before they call run(), because the attached peer is this same object.
    auto rx = std::make_shared<zpeer::Receiver>();
    rx->flags = flags;
    rx->buffer_length = buffer;
    return zpeer::attach(rx);
}

std::vector<char> ends_of(const zpeer::Receiver& rx)
{
    // The end letters in the order received: 'i' (ZCRCG) goes straight on, 'k' (ZCRCW) waits for a
    // ZACK, and 'h' (ZCRCE) ends the data frame.
    std::vector<char> e;
    for (const auto& f : rx.data_frames) e.push_back(f.end);
    return e;
}

TEST_F(ZmodemSend, AWildcardSendsEveryMatchingFile)
{
    for (uint8_t flags : {0x23, 0x03}) {
        fresh_files();
        write_file("A.TXT", pattern(3000, 1));
        write_file("B.TXT", pattern(10, 2));
        write_file("C.BIN", pattern(10, 3));
        auto rx = receiver(flags);
        EXPECT_EQ(run(zmodem_handler, 's', "*.TXT\r"), 0);
        EXPECT_EQ(status, "Transfer Complete");
        EXPECT_EQ(check_field, flags == 0x23 ? "32-bit CRC" : "16-bit CRC");
        // The opening is 24 bytes: "rz" and a CR are 3, the lead-in of the hex ZRQINIT 4, its
        // digits 14, and CR, LF and XON 3.
        const std::string first = sim_line_sent().substr(0, 24);
        EXPECT_EQ(first, std::string("rz\r**\x18" "B00000000000000\r\n\x11"));
        ASSERT_EQ(rx->files.size(), 2u);
        EXPECT_EQ(rx->headers[0].substr(0, 6), std::string("a.txt\0", 6));
        EXPECT_EQ(rx->headers[0].substr(6, 5), "3000 ");
        EXPECT_TRUE(same_bytes(rx->files[0], pattern(3000, 1)));
        EXPECT_TRUE(same_bytes(rx->files[1], pattern(10, 2)));
        // 'C' marks a binary header with a 32-bit CRC and 'A' one with 16 bits. The sender must
        // choose by what the receiver's ZRINIT offers.
        for (char k : rx->data_kinds) EXPECT_EQ(k, flags == 0x23 ? 'C' : 'A');
        EXPECT_EQ(rx->bad, 0);
        EXPECT_TRUE(rx->finished);
        EXPECT_NE(sim_line_sent().find("OO"), std::string::npos);
        EXPECT_EQ(dosfs_open_handles(), 0);
    }
}

TEST_F(ZmodemSend, FrameEndsFollowTheReceiversBuffer)
{
    struct Case { const char* name; uint16_t buffer; size_t size; uint16_t rate; std::vector<char> ends; size_t block; };
    // Worked through for 4096: four subpackets of 1024 fill the buffer, so the fourth waits; the
    // 1904 bytes left go as 1024 and 880. With a buffer of 3000, the third subpacket brings the
    // count to 3072 and has to wait, though 3000 is no multiple of 1024.
    const std::vector<Case> cases = {
        {"no limit", 0, 3000, 2400, {'i', 'i', 'h'}, 1024},
        {"4096: every fourth waits", 4096, 6000, 2400, {'i', 'i', 'i', 'k', 'i', 'h'}, 1024},
        {"3000: the third waits", 3000, 3500, 2400, {'i', 'i', 'k', 'h'}, 1024},
        {"a whole number of subpackets ends empty", 0, 2048, 2400, {'i', 'i', 'h'}, 1024},
        {"300 bits per second", 0, 600, 300, {'i', 'i', 'h'}, 256},
        {"1200 bits per second", 0, 600, 1200, {'i', 'h'}, 512},
    };
    for (const Case& c : cases) {
        fresh_files();
        write_file("F.BIN", pattern(c.size));
        auto rx = receiver(0x23, c.buffer);
        line_rate = c.rate;
        EXPECT_EQ(run(zmodem_handler, 's', "F.BIN\r"), 0) << c.name;
        EXPECT_EQ(ends_of(*rx), c.ends) << c.name;
        EXPECT_EQ(rx->data_frames[0].data.size(), c.block) << c.name;
        // The remainder is also right for a whole number of subpackets: 2048 % 1024 is 0, and the
        // frame then closes with an empty subpacket.
        EXPECT_EQ(rx->data_frames.back().data.size(), c.size % c.block) << c.name;
        ASSERT_EQ(rx->files.size(), 1u) << c.name;
        EXPECT_TRUE(same_bytes(rx->files[0], pattern(c.size))) << c.name;
    }
}

TEST_F(ZmodemSend, AZrposInTheStreamRestartsThereAndWaitsOnce)
{
    write_file("F.BIN", pattern(8000));
    auto rx = receiver();
    auto asked = std::make_shared<bool>(false);
    rx->on_data = [asked](uint32_t offset, const zpeer::Frame&) {
        // The flag makes the request go out once. After the restart at 1024 the data passes 3072
        // again, and without the flag the receiver would send it back for ever.
        if (offset != 3072 || *asked) return std::string();
        *asked = true;
        return zpeer::hex_header(zpeer::ZRPOS, pos_bytes(1024));
    };
    // The device takes a little at a time, so the ZRPOS meets queued data.
    sim_device_take_limit(300);
    EXPECT_EQ(run(zmodem_handler, 's', "F.BIN\r"), 0);
    ASSERT_EQ(rx->files.size(), 1u);
    EXPECT_EQ(rx->expected, 8000u);
    // After the ZRPOS: an empty ZCRCE, then ZDATA at 1024 whose first subpacket waits.
    const std::string sent = sim_line_sent();
    const size_t at = sent.find(zpeer::bin_header(zpeer::ZDATA, pos_bytes(1024), true));
    ASSERT_NE(at, std::string::npos);
    // A fresh decoder reads from the restart on: frame 0 is the ZDATA header and frame 1 its first
    // subpacket. That one must wait for a ZACK, so that the sender knows the receiver is in step
    // before it streams again.
    zpeer::Decoder d;
    d.feed(sent.substr(at));
    ASSERT_GE(d.frames.size(), 2u);
    EXPECT_EQ(d.frames[1].end, zpeer::ZCRCW);
    EXPECT_EQ(d.frames[1].data, pattern(8000).substr(1024, 1024));
}

TEST_F(ZmodemSend, ASkippedFileMovesOnToTheNext)
{
    write_file("A.TXT", pattern(3000, 1));
    write_file("B.TXT", pattern(40, 2));
    auto rx = receiver();
    // rfind() with position 0 can match only at the start, so this tests whether the header begins
    // with the file's name, which goes out in lower case.
    rx->skip = [](const std::string& header) { return header.rfind("a.txt", 0) == 0; };
    EXPECT_EQ(run(zmodem_handler, 's', "*.TXT\r"), 0);
    ASSERT_EQ(rx->files.size(), 1u);
    EXPECT_TRUE(same_bytes(rx->files[0], pattern(40, 2)));
}

// A receiver may still refuse a file at its ZEOF: the upload says so.
TEST_F(ZmodemSend, AFileSkippedAtItsEndIsReportedSkipped)
{
    write_file("F.BIN", pattern(3000));
    auto rx = receiver();
    rx->skip_at_eof = true;
    // The result is ZSKIP and not 0, although the session itself closes in the normal way with
    // ZFIN and OO.
    EXPECT_EQ(run(zmodem_handler, 's', "F.BIN\r"), ZSKIP);
    EXPECT_TRUE(rx->finished);
    EXPECT_NE(sim_line_sent().find("OO"), std::string::npos);
}

TEST_F(ZmodemSend, HeavilyEscapedDataIsNeverLostToAFullRing)
{
    // All ZDLE bytes double on the line; a receiver buffer of 2048 makes every
    // second subpacket ZCRCW, queued at once behind a draining one.
    write_file("ESC.BIN", std::string(10000, '\x18'));
    // Each 0x18 goes out as two bytes, so 1024 bytes of data take 2048 on the line and the whole
    // file about 20000.
    auto rx = receiver(0x23, 2048);
    zpeer::slow_device([rx](const std::string& sent) { return (*rx)(sent); }, 256);
    EXPECT_EQ(run(zmodem_handler, 's', "ESC.BIN\r"), 0);
    ASSERT_EQ(rx->files.size(), 1u);
    EXPECT_TRUE(same_bytes(rx->files[0], std::string(10000, '\x18')));
    // Matching files alone would not prove this, as a retry could repair a loss. With no bad frame
    // counted, nothing was dropped on the way at all.
    EXPECT_EQ(rx->bad, 0);
}

// A receiver that has part of a file by this name asks whether it is the
// start of this one: the answer is the CRC-32 of that many bytes (all of them
// for 0 or more than the file holds), and the file goes on as asked.
TEST_F(ZmodemSend, ZcrcIsAnsweredWithTheCrcOfTheFilesStart)
{
    const std::string a = pattern(20000);
    struct Case { uint32_t asked; uint32_t covered; uint32_t resume_at; };
    // The 30000 asked for is cut to the file's 20000. The receiver then resumes at 20000, the very
    // end, so the data it is sent is empty; substr() allows a start equal to the size, but would
    // throw beyond it.
    const Case cases[] = {{500, 500, 500}, {0, 20000, 0}, {30000, 20000, 20000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        fresh_files();
        write_file("F.BIN", a);
        auto rx = receiver();
        rx->crc_ask = c.asked;
        rx->resume_at = c.resume_at;
        EXPECT_EQ(run(zmodem_handler, 's', "F.BIN\r"), 0);
        EXPECT_EQ(rx->crc_answers, (std::vector<uint32_t>{zpeer::crc32_of(a.substr(0, c.covered))}));
        ASSERT_EQ(rx->files.size(), 1u);
        EXPECT_EQ(rx->files[0], a.substr(c.resume_at));
    }
}

TEST_F(ZmodemSend, APositionPastTheEndIsRefused)
{
    struct Case { const char* name; uint32_t first; uint32_t later; int16_t result; std::string status; };
    // 20000 is the length of the file and still a valid position with nothing left to send; 20001
    // is the first one that is not. The second case sends its bad position from within the stream,
    // when the data at 4096 arrives.
    const std::vector<Case> cases = {
        {"in answer to ZFILE", 10000000, 0, kZmFailed, "Position past end of file"},
        {"in the stream", 0, 10000000, kZmFailed, "Position past end of file"},
        {"one past the end", 20001, 0, kZmFailed, "Position past end of file"},
        {"the end itself: only ZEOF", 20000, 0, 0, "Transfer Complete"},
    };
    for (const Case& c : cases) {
        fresh_files();
        write_file("F.BIN", pattern(20000));
        auto rx = receiver();
        rx->resume_at = c.first;
        const uint32_t later = c.later;
        rx->on_data = [later](uint32_t offset, const zpeer::Frame&) {
            return later != 0 && offset == 4096 ? zpeer::hex_header(zpeer::ZRPOS, pos_bytes(later)) : std::string();
        };
        static std::string bytes_field;
        EXPECT_EQ(run([](char d) {
            const int16_t r = zmodem_handler(d);
            bytes_field = sim_row(12).substr(22, 10);
            return r;
        }, 's', "F.BIN\r"), c.result) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(cancel_sent(), c.result == kZmFailed) << c.name;
        // The byte count on the screen must not have taken over the refused position. It is read
        // inside the lambda, as the handler returns, and stoul() would throw if the field held no
        // number.
        EXPECT_LE(std::stoul(bytes_field), 20000u) << c.name << ": " << bytes_field;
        EXPECT_EQ(dosfs_open_handles(), 0) << c.name;
    }
}

TEST_F(ZmodemSend, EscapeActsInEveryWait)
{
    // Each case arranges a wait, ESC comes 5 ticks into it; the receiver says
    // nothing more from then on.
    struct Case { const char* name; int what; };
    const std::vector<Case> cases = {
        {"no ZRINIT yet", 0}, {"silent after ZFILE", 1}, {"waiting for ZACK after a ZCRCW", 2},
        {"paused by XOFF", 3},
    };
    for (const Case& c : cases) {
        fresh_files();
        // Large enough that the sender cannot reach the end before the key comes five ticks into
        // the wait.
        write_file("F.BIN", pattern(300000));
        auto rx = std::make_shared<zpeer::Receiver>();
        rx->buffer_length = c.what == 2 ? 2048 : 0;
        auto esc = std::make_shared<uint32_t>(0);
        auto mute = std::make_shared<bool>(false);
        // Silences the receiver and sets the key in one step. It runs once per case, because the
        // peer returns early as soon as mute is set.
        auto press = [esc, mute] {
            *mute = true;
            *esc = sim_now() + 5;
            sim_key_at(*esc, kEsc);
        };
        if (c.what == 0) press();
        const int what = c.what;
        rx->on_data = [what, press](uint32_t offset, const zpeer::Frame&) {
            // With a buffer of 2048 the subpacket at 1024 fills it and so asks for a ZACK.
            // Pressing here holds that answer back.
            if (offset == 1024 && (what == 2 || what == 3)) press();   // the ZCRCW one, with a buffer of 2048
            return std::string();
        };
        sim_peer([rx, mute, press, what](const std::string& sent) {
            if (*mute) return std::string();
            const std::string out = (*rx)(sent);
            if (what == 1 && !rx->headers.empty()) press();   // it took the offer
            // Checked a second time because on_data may have set mute while the receiver handled
            // these bytes. Its reply is then thrown away, so the ZACK or ZRPOS the sender waits
            // for does not arrive.
            if (!*mute) return out;
            return std::string(what == 3 ? "\x13" : "");     // and went quiet (after an XOFF)
        });
        if (c.what == 3) sim_device_take_limit(200);
        EXPECT_EQ(run(zmodem_handler, 's', "F.BIN\r"), kZmFailed) << c.name;
        EXPECT_EQ(status, "Aborting Transfer") << c.name;
        ASSERT_NE(*esc, 0u) << c.name;
        EXPECT_LE(sim_now() - *esc, 1u) << c.name;   // the cancel has gone by then
        EXPECT_TRUE(cancel_sent()) << c.name;
        EXPECT_EQ(count_of(sim_line_sent(), kCancel), 1u) << c.name;
        EXPECT_EQ(dosfs_open_handles(), 0) << c.name;
        sim_device_take_limit(-1);
    }
}

TEST_F(ZmodemSend, FailuresCancel)
{
    struct Case { const char* name; int what; std::string status; int result; };
    for (const Case& c : {Case{"no receiver", 0, "Timeout", kZmFailed},
                          Case{"ESC in the data", 1, "Aborting Transfer", kZmFailed},
                          Case{"carrier lost in the data", 2, "Carrier Lost", kZmFailed}}) {
        fresh_files();
        write_file("F.BIN", pattern(300000));
        auto rx = receiver();
        rx->silent = c.what == 0;
        // The slow device and the file of 300000 bytes keep the sender in the data when the key or
        // the carrier loss comes 40 ticks later.
        sim_device_take_limit(200);
        if (c.what == 1) sim_key_at(sim_now() + 40, kEsc);
        if (c.what == 2) sim_carrier_at(sim_now() + 40, false);
        EXPECT_EQ(run(zmodem_handler, 's', "F.BIN\r"), c.result) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        // For a lost carrier the test leaves open whether the cancel sequence was sent; the other
        // two cases require it.
        if (c.what != 2) {
            EXPECT_TRUE(cancel_sent()) << c.name;
        }
        EXPECT_EQ(dosfs_open_handles(), 0) << c.name;
        sim_device_take_limit(-1);
    }
}

}  // namespace
