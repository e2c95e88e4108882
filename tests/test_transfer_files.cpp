// The disk side of transfers: names (typed and received), the file header
// both ways, DOS dates against Unix seconds, the send and receive buffers,
// resuming, and the prompt.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/dos.h"
#include "base/transfer_buffer.h"
#include "screen/screen.h"
#include "transfer/block_check.h"
#include "transfer/xmodem/xmodem.h"
#include "transfer_fixture.h"
#include "transfer_peers.h"

namespace {

using namespace transfertest;

TEST(TransferNames, BaseNameDropsAnyPathOrDrive)
{
    EXPECT_EQ(base_name("FOO.TXT"), 0);
    EXPECT_EQ(base_name("A:FOO.TXT"), 2);
    EXPECT_EQ(base_name("C:\\DL\\FOO.TXT"), 6);
    EXPECT_EQ(base_name("dir/sub/f"), 8);
    EXPECT_EQ(base_name("DIR\\"), 4);
}

TEST(TransferHeader, FieldsAreReadAsTheHeaderGivesThem)
{
    struct Case { std::string header; const char* name; uint32_t length; uint16_t date, time; bool has_fields; };
    const Case cases[] = {
        {std::string("report.txt\0" "1234 4636146700 100644 0 1 1234", 42), "report.txt", 1234, 0x14CF, 0x6000, true},
        {std::string("f\0\0\0\0", 5), "f", 0, 0, 0, false},
        {std::string("f\0" "77", 4), "f", 77, 0, 0, true},            // no time: no date change
        {std::string("f\0" "9 0", 5), "f", 9, 0, 0, true},            // octal 0: none
        {std::string("f\0" "9 1", 5), "f", 9, 0, 0, true},            // 1970: before DOS dates
        {std::string("f\0" "4294967296 7", 14), "f", 0, 0, 0, true},   // length wraps modulo 2^32
    };
    for (const Case& c : cases) {
        std::string block = c.header;
        block.resize(128, '\0');
        ReceivedHeader h;
        ASSERT_TRUE(parse_file_header(reinterpret_cast<const uint8_t*>(block.data()), 128, &h)) << c.name;
        EXPECT_STREQ(h.name, c.name);
        EXPECT_EQ(h.length, c.length) << c.header;
        EXPECT_EQ(h.date, c.date) << c.header;
        EXPECT_EQ(h.time, c.time) << c.header;
        EXPECT_EQ(h.has_fields, c.has_fields) << c.header;
    }
    // A name that never ends within the block names nothing.
    const std::string unterminated(128, 'a');
    ReceivedHeader h;
    EXPECT_FALSE(parse_file_header(reinterpret_cast<const uint8_t*>(unterminated.data()), 128, &h));
}

TEST(TransferTime, DosDatesAndUnixSecondsConvertBothWays)
{
    struct Case { int y, mo, d, h, mi, s; const char* octal; };
    auto oct = [](uint32_t v) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%o", v);
        return std::string(buf);
    };
    const Case cases[] = {
        {1984, 1, 1, 0, 0, 0, nullptr},       // 441763200
        {2000, 2, 29, 23, 59, 58, nullptr},   // 951868798
        {1990, 6, 15, 12, 0, 0, "4636146700"},
        {1980, 1, 1, 0, 0, 0, nullptr},
        {1980, 3, 1, 0, 0, 2, nullptr},
        {2099, 12, 31, 23, 59, 58, nullptr},
    };
    const uint32_t seconds[] = {441763200u, 951868798u, 645451200u, 315532800u, 320716802u, 4102444798u};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const auto date = static_cast<uint16_t>((c.y - 1980) * 512 + c.mo * 32 + c.d);
        const auto time = static_cast<uint16_t>(c.h * 2048 + c.mi * 32 + c.s / 2);
        char out[12];
        format_unix_time(date, time, out);
        EXPECT_EQ(std::string(out), oct(seconds[i])) << c.y << "-" << c.mo << "-" << c.d;
        if (c.octal) {
            EXPECT_STREQ(out, c.octal);
        }
        uint16_t back_date = 1, back_time = 1;
        parse_unix_time(reinterpret_cast<const uint8_t*>(out), reinterpret_cast<const uint8_t*>(out) + 11,
                        &back_date, &back_time);
        EXPECT_EQ(back_date, date) << out;
        EXPECT_EQ(back_time, time) << out;
    }
    // Every day from 1980 to the end of 32-bit seconds (2106) goes there and back.
    for (uint32_t day = 0; day < 46058; ++day) {
        char text[12];
        const int n = std::snprintf(text, sizeof text, "%o", 315532800u + day * 86400u + 3662u);
        uint16_t d, t;
        parse_unix_time(reinterpret_cast<const uint8_t*>(text), reinterpret_cast<const uint8_t*>(text) + n, &d, &t);
        char again[12];
        format_unix_time(d, t, again);
        ASSERT_STREQ(again, text) << "day " << day;
    }
}

class TransferFiles : public TransferTest {
protected:
    // Opens the file a header names in DL\ as a receiver does, writes `data`
    // and closes it: the result, with the name the window shows and the DOS
    // name path holds.
    struct Opened { int16_t result; std::string shown, dos; };
    static Opened receive_name(const std::string& name, const std::string& fields, const char* data = "",
                               bool replace = false)
    {
        TransferSession& s = transfer_session;
        char* end = text_copy(s.path, "DL\\");
        s.name_part = static_cast<int>(end - s.path);
        std::string header = name + std::string(1, '\0') + fields;
        header.resize(1024, '\0');   // a ZMODEM subpacket's room
        open_transfer_window('r');
        const int16_t r = open_received_file(reinterpret_cast<const uint8_t*>(header.data()), 1024, replace);
        Opened o{r, trimmed(sim_row(8).substr(6, 68)), s.path + s.name_part};
        if (r == 0) {
            const size_t n = std::strlen(data);
            std::memcpy(transfer_buffer + s.buffer_pos, data, n);
            store_received_block(static_cast<int>(n));
            EXPECT_EQ(close_received_file(), 0);
        }
        window_close();
        return o;
    }
    static void fresh_dl()
    {
        std::filesystem::remove_all(temp_path("DL"));
        ASSERT_EQ(mkdir(temp_path("DL").c_str(), 0777), 0);
    }
};

// A received name is the sender's own, made safe: its last component, no
// leading dots, no controls or DOS separators and wildcards, 255 bytes at
// most. The window shows it; path holds the DOS name it is listed under.
TEST_F(TransferFiles, AReceivedNameIsTheSendersOwnMadeSafe)
{
    struct Case { const char* name; const char* fields; const char* stored; const char* dos; };
    const Case cases[] = {
        {"report.txt", "4", "report.txt", "REPORT.TXT"},
        {"dir/sub/File.Txt", "4", "File.Txt", "FILE.TXT"},
        {"dir/sub/File.Txt", "", "File.Txt", "FILE.TXT"},     // with or without fields, a path is dropped
        {"C:\\DOS\\AUTOEXEC.BAT", "4", "C__DOS_AUTOEXEC.BAT", "C__DOS~1.BAT"},
        {"README.", "", "README", "README"},
        {"numbers-list.txt", "4", "numbers-list.txt", "NUMBER~1.TXT"},
        {"my long file name with spaces.data", "4", "my long file name with spaces.data", "MYLONG~1.DAT"},
        {"r\xC3\xA9sum\xC3\xA9.doc", "4", "r\xC3\xA9sum\xC3\xA9.doc", "R_SUM_~1.DOC"},
        {".profile", "4", "profile", "PROFILE"},
        {"x/..hidden", "", "hidden", "HIDDEN"},
        {"bad\x01name\x7F", "4", "bad_name_", "BAD_NA~1"},
        {"12:30 *?.log", "4", "12_30 __.log", "12_30_~1.LOG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_dl();
        transfer_names_reset();
        const Opened o = receive_name(c.name, c.fields, "data");
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(read_file((std::string("DL/") + c.stored).c_str()), "data");
        EXPECT_EQ(o.dos, c.dos);
        // The window shows the stored name, a non-ASCII character as "_".
        std::string shown = c.stored;
        if (shown[1] == '\xC3') shown = "r_sum_.doc";
        EXPECT_EQ(o.shown, shown);
    }
    // Nothing usable left: refused where the protocol can skip (ZMODEM),
    // nothing created; YMODEM, which cannot, stores it as "_".
    fresh_dl();
    transfer_session.resume_allowed = 1;
    for (const char* refused : {"..", "dir/..", "dir/", "...", "/"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(receive_name(refused, "4").result, -2);
    }
    EXPECT_TRUE(std::filesystem::is_empty(temp_path("DL")));
    transfer_session.resume_allowed = 0;
    EXPECT_EQ(receive_name("..", "4", "dots").result, 0);
    EXPECT_EQ(read_file("DL/_"), "dots");
    // Longer than the host allows: cut to 255 bytes, never inside a character.
    std::string name(254, 'n');
    name += "\xC3\xA9xyz";
    EXPECT_EQ(receive_name(name, "4", "long").result, 0);
    EXPECT_EQ(read_file(("DL/" + std::string(254, 'n')).c_str()), "long");
}

// A name the remote chose never replaces nor extends a file that was there
// (YMODEM, no resume): the new file takes a fresh name; within a batch a
// later file of the same name never replaces an earlier one.
TEST_F(TransferFiles, AnExistingFileStaysAndTheNewOneTakesAFreshName)
{
    fresh_dl();
    write_file("DL/REPORT.TXT", "abc");
    write_file("DL/numbers-list.txt", "mine");
    transfer_session.resume_allowed = 0;
    transfer_names_reset();
    EXPECT_EQ(receive_name("report.txt", "3", "def").dos, "REPORT~1.TXT");
    EXPECT_EQ(receive_name("Report.TXT", "3", "ghi").dos, "REPORT~2.TXT");
    const Opened o = receive_name("numbers-list.txt", "3", "new");
    EXPECT_EQ(o.shown, "numbers-list~1.txt");
    EXPECT_EQ(read_file("DL/REPORT.TXT"), "abc");
    EXPECT_EQ(read_file("DL/REPORT~1.TXT"), "def");
    EXPECT_EQ(read_file("DL/REPORT~2.TXT"), "ghi");
    EXPECT_EQ(read_file("DL/numbers-list.txt"), "mine");
    EXPECT_EQ(read_file("DL/numbers-list~1.txt"), "new");
}

// With resume_allowed (ZMODEM) an existing file no longer than the offer is a
// candidate: the caller compares CRCs and settles it. Replace (ZMCLOB)
// replaces; a longer file, an unknown length or a file of this batch go to a
// fresh name.
TEST_F(TransferFiles, AnExistingFileIsContinuedOnlyAfterTheCallerHasCheckedIt)
{
    TransferSession& s = transfer_session;
    s.resume_allowed = 1;
    struct Case { size_t existing; const char* fields; bool replace; int16_t result; };
    const Case cases[] = {
        {1000, "5000", false, kReceivedCheck},
        {5000, "5000", false, kReceivedCheck},
        {5001, "5000", false, 0},   // longer here: a fresh name
        {1000, "", false, 0},       // no length: a fresh name
        {0, "5000", false, 0},      // nothing to check: a fresh name
        {5001, "5000", true, 0},    // replaced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.existing) + " " + c.fields);
        fresh_dl();
        transfer_names_reset();
        write_file("DL/R.BIN", pattern(c.existing));
        const Opened o = receive_name("r.bin", c.fields, "new", c.replace);
        EXPECT_EQ(o.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(read_file("DL/R.BIN"), c.replace ? "new" : pattern(c.existing));
            EXPECT_EQ(o.dos, c.replace ? "R.BIN" : "R~1.BIN");
        }
    }
    // Settling: the same start continues (RESUMED), the whole offer is not
    // received again, another start goes to a fresh name.
    struct Settle { size_t existing; bool same; int16_t result; const char* to; };
    for (const Settle c : {Settle{1000, true, 0, "R.BIN"}, Settle{5000, true, kReceivedWhole, nullptr},
                           Settle{1000, false, 0, "R~1.BIN"}}) {
        SCOPED_TRACE(c.existing);
        fresh_dl();
        transfer_names_reset();
        write_file("DL/R.BIN", pattern(c.existing));
        char* end = text_copy(s.path, "DL\\");
        s.name_part = static_cast<int>(end - s.path);
        std::string header = std::string("r.bin\0", 6) + "5000";
        header.resize(128, '\0');
        open_transfer_window('r');
        ASSERT_EQ(open_received_file(reinterpret_cast<const uint8_t*>(header.data()), 128), kReceivedCheck);
        EXPECT_EQ(existing_received_length(), c.existing);
        uint32_t crc = 0;
        ASSERT_EQ(existing_received_crc(&crc), 0);
        uint32_t want = 0xFFFFFFFF;
        for (char b : pattern(c.existing)) want = crc32_update(want, static_cast<uint8_t>(b));
        EXPECT_EQ(crc, ~want);
        EXPECT_EQ(settle_received_file(c.same), c.result);
        EXPECT_EQ(sim_row(7).find("RESUMED") != std::string::npos, c.same && c.result == 0);
        if (c.to != nullptr) {
            EXPECT_EQ(s.path + s.name_part, std::string(c.to));
            EXPECT_EQ(file_seek(s.file_handle, 0, 1), c.same ? static_cast<int32_t>(c.existing) : 0);
            EXPECT_EQ(close_received_file(), 0);
        }
        window_close();
        EXPECT_EQ(read_file("DL/R.BIN"), pattern(c.existing));
        EXPECT_EQ(dosfs_open_handles(), 0);
    }
    s.resume_allowed = 0;
}

// A sent file announces its own long name; a DOS name in upper case goes in
// lower case; a name too long for the room falls back to the DOS name.
TEST_F(TransferFiles, TheHeaderOfASentFile)
{
    TransferSession& s = transfer_session;
    ASSERT_EQ(mkdir(temp_path("UP").c_str(), 0777), 0);
    write_file("UP/REPORT.TXT", "");
    write_file("UP/hello-world.txt", "");
    write_file("UP/Makefile", "");
    write_file(("UP/" + std::string(110, 'v') + ".bin").c_str(), "");
    s.send_file_info.size = 1234;
    s.send_file_info.date = 0x14CF;
    s.send_file_info.time = 0x6000;
    struct Case { const char* dos; int capacity; std::string name; };
    const Case cases[] = {
        {"REPORT.TXT", 128, "report.txt"},
        {"HELLO-~1.TXT", 128, "hello-world.txt"},
        {"MAKEFILE", 128, "Makefile"},
        {"VVVVVV~1.BIN", 128, "vvvvvv~1.bin"},
        {"VVVVVV~1.BIN", 1024, std::string(110, 'v') + ".bin"},
        {"GONE.TXT", 128, "gone.txt"},   // not (or no longer) there: the DOS name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dos);
        text_copy(text_copy(s.path, "UP\\"), c.dos);
        s.name_part = 3;
        uint8_t out[1024];
        const int n = build_file_header(out, c.capacity);
        EXPECT_LE(n, c.capacity);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)),
                  c.name + std::string("\0" "1234 4636146700\0\0", 18));
    }
}

// A name the user types is created as typed, a name that is no DOS name
// included, and replaces a file that is there: the user asked for it.
TEST_F(TransferFiles, ATypedNameIsCreatedAsTypedAndReplacesWhatIsThere)
{
    write_file("KEEP.BIN", pattern(1000, 3));
    for (const char* typed : {"KEEP.BIN", "LINUX-6.1.XZ"}) {
        SCOPED_TRACE(typed);
        auto tx = std::make_shared<peers::Sender>();
        tx->files = {{"", pattern(128)}};
        peers::attach(tx);
        EXPECT_EQ(run(xmodem_handler, 'r', std::string(typed) + "\r"), kXmodemDone);
        EXPECT_EQ(status, "Transfer Complete");
        EXPECT_TRUE(same_bytes(read_file(typed), pattern(128)));
        sim_peer(nullptr);
    }
}

TEST_F(TransferFiles, TheSendBufferReadsElevenKilobytesAtATime)
{
    write_file("EXACT.BIN", pattern(11264));
    TransferSession& s = transfer_session;
    s.file_handle = file_open("EXACT.BIN", 0);
    ASSERT_GT(s.file_handle, 0);
    s.block_size = 1024;
    s.buffer_file_offset = 1;
    s.file_position = 0;
    for (int block = 0; block < 11; ++block) {
        EXPECT_EQ(fill_send_buffer(), 1024);
        EXPECT_EQ(s.buffer_pos, block * 1024);
        s.file_position += 1024;
    }
    EXPECT_EQ(s.buffer_file_offset, 0u);
    EXPECT_EQ(fill_send_buffer(), 0);   // reads again at 11264 and finds nothing
    EXPECT_EQ(s.buffer_file_offset, 11264u);
    file_close(s.file_handle);
    s.file_handle = 0;
}

TEST_F(TransferFiles, PromptJoinsTheDirectoryAndReportsItsErrors)
{
    ASSERT_EQ(mkdir(temp_path("DL").c_str(), 0777), 0);
    write_file("DL/FOO.TXT", "x");
    ASSERT_EQ(mkdir(temp_path("uploads").c_str(), 0777), 0);
    write_file("uploads/hello-world.txt", "hello");
    sim_set_environment({"HOME=" + sim_dir()});
    const std::string absolute = sim_dir() + "/uploads/hello-world.txt";
    TransferSession& s = transfer_session;
    struct Case { char dir; const char* dir_text; std::string keys; std::string path; const char* message; };
    const Case cases[] = {
        {'r', "DL\\", "foo.txt\r", "DL\\FOO.TXT", nullptr},            // a DOS name in any case
        {'r', "DL\\", "DL\\NEW.TXT\r", "DL\\NEW.TXT", nullptr},       // a path: used as typed
        {'r', "DL", "X.TXT\r", "DLX.TXT", nullptr},                      // the prefix is used verbatim
        {'r', "", "ABCDEFGHI.TXTX\r", "ABCDEFGHI.TXTX", nullptr},        // a long name
        {'r', "DL\\", "new-long-name.txt\r", "DL\\new-long-name.txt", nullptr},
        {'r', "", "NODIR\\X.TXT\r", "", "Invalid Path"},
        {'s', "DL\\", "MISSING.TXT\r", "", "File Not Found"},
        {'s', "DL\\", "*.TXT\r", "DL\\*.TXT", nullptr},
        {'s', "DL\\", "~/uploads/hello-world.txt\r", absolute, nullptr},  // "~" is the home directory
        {'s', "DL\\", absolute + "\r", absolute, nullptr},                  // absolute, as typed
        {'s', "DL\\", "uploads/hello-world.txt\r", "uploads/hello-world.txt", nullptr},   // relative
        {'s', "DL\\", "~/uploads/missing.txt\r", "", "File Not Found"},
        {'r', "", "~/" + std::string(90, 'n') + "\r", "", "Filename Too Long"},  // longer than the path holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        char* end = text_copy(s.path, c.dir_text);
        s.name_part = static_cast<int>(end - s.path);
        type(c.keys);
        std::string seen;
        if (c.message) {
            at_tick(sim_now() + 5, [&seen] { seen = trimmed(sim_row(11).substr(1, 78)); });
            sim_key_at(sim_now() + 40, kEsc);
        }
        int16_t r = -99;
        try {
            r = prompt_transfer_file(c.dir);
        } catch (const SimStop&) {
            ADD_FAILURE() << "the prompt still waits: " << trimmed(sim_row(11));
        }
        if (c.message) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(seen, c.message);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(s.path, c.path);
            EXPECT_EQ(s.name_part, base_name(c.path.c_str()));
        }
        sim_peer(nullptr);
    }
}

// After an error the entry comes back as typed, with the cursor after its
// last character, so Backspace mends it at once.
TEST_F(TransferFiles, PromptKeepsTheEntryForEditingAfterAnError)
{
    write_file("HELLO", "x");
    TransferSession& s = transfer_session;
    s.path[0] = 0;
    s.name_part = 0;
    type("hellox\r");
    std::string shown;
    int row = -1, col = -1;
    at_tick(sim_now() + 30, [&] {
        shown = trimmed(sim_row(11).substr(1, 78));
        sim_cursor(&row, &col);
    });
    sim_key_at(sim_now() + 31, kBackspace);
    sim_key_at(sim_now() + 32, kEnter);
    ASSERT_EQ(prompt_transfer_file('s'), 0);
    EXPECT_EQ(shown, "hellox");
    EXPECT_EQ(row, 11);
    EXPECT_EQ(col, 1 + 6);   // after the sixth character
    EXPECT_STREQ(s.path, "HELLO");
    sim_peer(nullptr);
}

TEST_F(TransferFiles, AWriteThatComesUpShortIsAFailure)
{
    TransferSession& s = transfer_session;
    s.file_handle = file_create("W.BIN", 0);
    ASSERT_GT(s.file_handle, 0);
    open_transfer_window('r');
    s.buffer_pos = 0;
    dosfs_fail_after(100);
    std::memset(transfer_buffer, 'w', kTransferBufferSize);
    EXPECT_EQ(store_received_block(10240), 0);    // not written yet
    EXPECT_EQ(store_received_block(128), -1);     // 10368 bytes go out; 100 fit
    s.buffer_pos = 50;
    EXPECT_EQ(close_received_file(), -2);          // the last write fails too; the file is closed
    EXPECT_EQ(s.file_handle, 0);
    window_close();
    EXPECT_EQ(read_file("W.BIN").size(), 100u);
    dosfs_fail_after(-1);
}

}  // namespace
