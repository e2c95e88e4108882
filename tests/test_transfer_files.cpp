// The disk side of transfers: names (typed and received), the file header
// both ways, DOS dates against Unix seconds, the send and receive buffers,
// resuming, and the prompt.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/dos.h"
#include "base/transfer_buffer.h"
#include "screen/screen.h"
#include "transfer_fixture.h"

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
    // Opens the file a header names in DL\ as a receiver does, shows it in the
    // window and closes it again: the name stored, or "" when refused.
    static std::string receive_name(const std::string& name, const std::string& fields, const char* data = "")
    {
        TransferSession& s = transfer_session;
        char* end = text_copy(s.path, "DL\\");
        s.name_part = static_cast<int>(end - s.path);
        std::string header = name + std::string(1, '\0') + fields;
        header.resize(128, '\0');
        open_transfer_window('r');
        const int16_t r = open_received_file(reinterpret_cast<const uint8_t*>(header.data()), 128);
        std::string shown = trimmed(sim_row(8).substr(6, 68));
        if (r == 0) {
            const size_t n = std::strlen(data);
            std::memcpy(transfer_buffer + s.buffer_pos, data, n);
            store_received_block(static_cast<int>(n));
            EXPECT_EQ(close_received_file(), 0);
            EXPECT_EQ(shown, s.path + s.name_part);
        }
        window_close();
        return r == 0 ? shown : std::string();
    }
};

TEST_F(TransferFiles, AReceivedNameIsItsLastComponentStoredUnderTheDosViewsName)
{
    ASSERT_EQ(mkdir(temp_path("DL").c_str(), 0777), 0);
    struct Case { const char* name; const char* fields; const char* stored; };
    const Case cases[] = {
        {"report.txt", "4", "REPORT.TXT"},
        {"dir/sub/File.Txt", "4", "FILE.TXT"},
        {"dir/sub/File.Txt", "", "FILE.TXT"},     // with or without fields, a path is dropped
        {"C:\\DOS\\AUTOEXEC.BAT", "4", "AUTOEXEC.BAT"},
        {"A:x.y", "", "X.Y"},
        {"README.", "", "README"},
        {"linux-6.1.tar.xz", "4", "LINUX-61.XZ"},
        {"A Long Name.text", "4", "ALONGNAM.TEX"},
        {"r\xC3\xA9sum\xC3\xA9.doc", "4", "R_SUM_.DOC"},
        {"..", "4", ""},
        {"dir/..", "4", ""},
        {".profile", "4", ""},
        {"x/.ssh", "", ""},
        {"dir/", "4", ""},
        {"bad\x01name", "4", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transfer_names_reset();
        EXPECT_EQ(receive_name(c.name, c.fields), c.stored);
    }
}

TEST_F(TransferFiles, TheFirstFileOfANameMayResumeALaterOneOfTheBatchNeverReplacesIt)
{
    ASSERT_EQ(mkdir(temp_path("DL").c_str(), 0777), 0);
    write_file("DL/REPORT.TXT", "abc");   // left by an earlier, broken transfer
    TransferSession& s = transfer_session;
    s.resume_allowed = 1;
    transfer_names_reset();
    EXPECT_EQ(receive_name("report.txt", "6", "def"), "REPORT.TXT");
    EXPECT_EQ(read_file("DL/REPORT.TXT"), "abcdef");                // continued
    EXPECT_EQ(receive_name("Report.TXT", "6", "xyz"), "REPORT~1.TXT");   // the same DOS name again
    EXPECT_EQ(receive_name("rep ort.txt", "6", "uvw"), "REPORT~2.TXT");
    EXPECT_EQ(read_file("DL/REPORT.TXT"), "abcdef");
    EXPECT_EQ(read_file("DL/REPORT~1.TXT"), "xyz");
    EXPECT_EQ(read_file("DL/REPORT~2.TXT"), "uvw");
    // A new batch may resume the first again.
    transfer_names_reset();
    EXPECT_EQ(receive_name("REPORT.TXT", "9", "ghi"), "REPORT.TXT");
    EXPECT_EQ(read_file("DL/REPORT.TXT"), "abcdefghi");
    s.resume_allowed = 0;
}

TEST_F(TransferFiles, TheHeaderOfASentFile)
{
    TransferSession& s = transfer_session;
    text_copy(s.path, "C:\\UP\\REPORT.TXT");
    s.name_part = 6;
    s.send_file_info.size = 1234;
    s.send_file_info.date = 0x14CF;
    s.send_file_info.time = 0x6000;
    uint8_t out[64];
    const int n = build_file_header(out);
    EXPECT_EQ(n, 28);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)),
              std::string("report.txt\0" "1234 4636146700\0\0", 28));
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

TEST_F(TransferFiles, ResumeContinuesOnlyAShorterFile)
{
    struct Case { size_t existing; uint32_t expected; bool resumed; };
    for (const Case c : {Case{1000, 5000, true}, Case{5000, 5000, false}, Case{1000, 0, false}}) {
        write_file("R.BIN", pattern(c.existing));
        TransferSession& s = transfer_session;
        s.path[0] = 0;
        s.name_part = 0;
        s.resume_allowed = 1;
        transfer_names_reset();
        open_transfer_window('r');
        std::string header = std::string("r.bin\0", 6) + std::to_string(c.expected);
        header.resize(128, '\0');
        ASSERT_EQ(open_received_file(reinterpret_cast<const uint8_t*>(header.data()), 128), 0);
        const bool shows = sim_row(7).find("RESUMED") != std::string::npos;
        EXPECT_EQ(shows, c.resumed) << c.existing << " " << c.expected;
        EXPECT_EQ(file_seek(s.file_handle, 0, 1), c.resumed ? static_cast<int32_t>(c.existing) : 0);
        EXPECT_EQ(close_received_file(), 0);
        window_close();
        EXPECT_EQ(read_file("R.BIN").size(), c.resumed ? c.existing : 0u);
    }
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
