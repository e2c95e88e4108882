// The dialing directory as text: board lists read into free entries (the
// numbers the modem dials, what is refused and why), and the export that
// imports back to the same 45 entries byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/config.h"
#include "dial/phonebook_text.h"
#include "setup/config_file.h"

namespace {

// Feeds board lists to the importer and reads exported sections back, checking the results in the
// global dial_directory. Text goes through import(), which drives the start, line and finish calls
// in that order and returns the counts; notes() then drains the reasons for what was refused.
// export_all() joins the sections of all entries so that they can go through import() again.
// Directory, config and importer are shared by the tests, so fresh_directory() has to run before a
// test sets up entries or changes config.
void fresh_directory()
{
    // Resetting config matters as much as resetting the entries: imported boards take the settings
    // they don't name from it, so a rate or echo set by one test would otherwise show up in the
    // next.
    config_defaults();
    for (DialEntry& e : dial_directory) default_dial_entry(e);
}

// Splits the text as a file reader would: the importer gets each line without its LF and without
// one CR before it. Blank lines are passed on with length 0, so the line numbers in the notes stay
// true.
BookCounts import(const std::string& text)
{
    book_import_start();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline is still delivered; at then becomes size + 1, which ends
        // the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        book_import_line(line.data(), static_cast<int>(line.size()));
        at = end + 1;
    }
    book_import_finish();
    return book_counts();
}

// Taking a note removes it, so a second call returns only what came since. Each case of the board
// table calls this once and so leaves no notes for the next.
std::string notes()
{
    std::string all;
    char note[kBookNoteSize];
    while (book_take_note(note, sizeof note)) all += std::string(note) + "\n";
    return all;
}

std::string export_all()
{
    std::string all;
    char section[kBookSectionMax];
    for (int i = 0; i < kDialEntries; ++i) {
        // The section is appended by its returned length, so nothing here depends on a terminator
        // in the buffer.
        const int n = book_export_entry(i, section, sizeof section);
        EXPECT_GT(n, 0) << "entry " << i;
        all.append(section, static_cast<size_t>(n));
    }
    return all;
}

// Compares entries as stored, including the bytes behind a string's terminator, which a comparison
// of names and numbers as C strings would miss.
std::string bytes_of_directory() { return std::string(reinterpret_cast<const char*>(dial_directory), kDialFileSize); }

// One board, its lines, and the number it must become ("" = could not be read).
struct BoardCase {
    // Names the case in the failure output, through SCOPED_TRACE.
    const char* what;
    const char* lines;
    const char* number;
};

// Each row holds a single board, so exactly one of imported and unreadable is 1. Limits come in
// pairs: 26 letters plus ".org" make 30 characters and fit, one more is refused. In the control
// byte row the text carries a backslash, x, 0 and D as four characters, so the importer has to
// refuse the byte after reading the escape.
constexpr BoardCase kBoards[] = {
    {"telnet, the default port left out", "[B]\nAddress=bbs.example.org\nPort=23\nConnectionType=Telnet\n",
     "bbs.example.org"},
    {"telnet with its port", "[B]\nAddress=bbs.example.org\nPort=2323\n", "bbs.example.org:2323"},
    {"no ConnectionType is telnet", "[B]\nAddress=10.0.0.7\n", "10.0.0.7"},
    {"SSH with a user, port 22 left out", "[B]\nAddress=h.example\nPort=22\nConnectionType=SSH\nUsername=guest\n",
     "ssh://guest@h.example"},
    {"SSH on another port, no user", "[B]\nAddress=h.example\nPort=2222\nConnectionType=SSH\n", "ssh://h.example:2222"},
    {"raw with a port", "[B]\nAddress=h.example\nPort=6400\nConnectionType=Raw\n", "raw://h.example:6400"},
    {"keys and types case-blind, CRLF, blanks", "[B]\r\n  ADDRESS = h.example \r\nconnectiontype=ssh\r\n",
     "ssh://h.example"},
    {"a v6 address gets its brackets", "[B]\nAddress=::1\nPort=2323\n", "[::1]:2323"},
    {"a username on telnet is dropped", "[B]\nAddress=h.example\nUsername=joe\n", "h.example"},
    {"Comment and unknown keys pass", "[B]\nComment=the best\nTerminal=ANSI\nAddress=h.example\n", "h.example"},
    {"exactly 30 characters fit", "[B]\nAddress=abcdefghijklmnopqrstuvwxyz.org\n", "abcdefghijklmnopqrstuvwxyz.org"},
    {"31 characters are refused, not cut", "[B]\nAddress=abcdefghijklmnopqrstuvwxyz.orgx\n", ""},
    {"a shell command is no connection", "[B]\nAddress=rm -rf ~\nConnectionType=Shell\n", ""},
    {"RLogin cannot be dialled", "[B]\nAddress=h.example\nConnectionType=RLogin\n", ""},
    {"no Address", "[B]\nPort=23\n", ""},
    {"port 0", "[B]\nAddress=h.example\nPort=0\n", ""},
    {"port past 65535", "[B]\nAddress=h.example\nPort=65536\n", ""},
    {"a blank inside the address", "[B]\nAddress=h.example ATZ\n", ""},
    {"a modem command after the host", "[B]\nAddress=h.example;ATH\n", ""},
    {"a control byte in a Number", "[B]\nNumber=h.example\\x0DATZ\n", ""},
    {"a shell's ; in a Number", "[B]\nNumber=h.example;reboot\n", ""},
    {"a shell's $( in a user name", "[B]\nAddress=h.example\nConnectionType=SSH\nUsername=$(reboot)\n", ""},
    {"a phone number's characters", "[B]\nNumber=1 (555) 123-4567,,*70#\n", "1 (555) 123-4567,,*70#"},
    {"a name tail past its field", "[Abc]\nAddress=h.example\nNameTail=" "0D41545A0D41545A0D41545A0D41545A0D41545A0D4154\n",
     ""},
    {"a line that is no key", "[B]\nAddress=h.example\njunk\n", ""},
    {"a header without ']'", "[B\nAddress=h.example\n", ""},
    {"plain: name, host", "Board, h.example\n", "h.example"},
    {"plain: host:port", "Board, h.example:2323\n", "h.example:2323"},
    {"plain: the last comma splits", "Joe, Ann and Bob, h.example\n", "h.example"},
    {"plain: ssh with user and port", "Board, ssh://me@h.example:2200\n", "ssh://me@h.example:2200"},
    {"plain: telnet:// written short", "Board, TELNET://h.example:23/\n", "h.example"},
    {"plain: bracketed v6 with port", "Board, [fe80::1]:23\n", "[fe80::1]"},
    {"plain: no comma", "h.example\n", ""},
    {"plain: a bad port", "Board, h.example:99999\n", ""},
};

TEST(PhonebookImport, EachBoardBecomesTheNumberTheModemDials)
{
    for (const BoardCase& c : kBoards) {
        SCOPED_TRACE(c.what);
        // Every entry is free again, so a readable board must land in entry 0.
        fresh_directory();
        const BookCounts got = import(c.lines);
        const bool readable = c.number[0] != 0;
        EXPECT_EQ(got.imported, readable ? 1 : 0);
        EXPECT_EQ(got.unreadable, readable ? 0 : 1);
        EXPECT_EQ(got.did_not_fit, 0);
        // A refused board must leave a reason, and an accepted one must leave none.
        EXPECT_EQ(notes().empty(), readable);
        if (readable) {
            EXPECT_STREQ(dial_directory[0].number, c.number);
            // The rest of the field stays zero: nothing after the text.
            const size_t len = std::strlen(c.number);
            for (size_t i = len; i < sizeof dial_directory[0].number; ++i) EXPECT_EQ(dial_directory[0].number[i], 0);
        } else {
            // A refusal must leave nothing half filled in the entry.
            EXPECT_TRUE(book_entry_free(dial_directory[0]));
        }
    }
}

TEST(PhonebookImport, NamesAreCutAndNewEntriesTakeTheConfiguredSettings)
{
    fresh_directory();
    // Set after fresh_directory(), which would put the defaults back. The first board names no
    // settings and must show these two values.
    config.rate_index = 4;
    config.local_echo = 1;
    import("[A board whose name runs past the field]\nAddress=h.example\n"
           "[Caf\xC3\xA9 \xE2\x96\x91 BBS]\nAddress=h.example\nBPSRate=1200\n"
           "[Set]\nAddress=h.example\nRate=19200\nDataBits=7\nParity=Even\nStopBits=2\nEcho=off\nLinefeeds=on\n"
           "Protocol=Zmodem\n");
    // Cut after 25 characters, whereas a number that is too long is refused outright.
    EXPECT_STREQ(dial_directory[0].name, "A board whose name runs p");
    EXPECT_EQ(dial_directory[0].rate_index, 4);
    EXPECT_EQ(dial_directory[0].local_echo, 1);
    EXPECT_EQ(dial_directory[0].protocol_index, kDefaultProtocol);
    // Each UTF-8 character becomes one '?', however many bytes it has: two for the first, three
    // for the second.
    EXPECT_STREQ(dial_directory[1].name, "Caf? ? BBS");
    EXPECT_EQ(dial_directory[1].rate_index, 1);
    const DialEntry& set = dial_directory[2];
    EXPECT_EQ(set.rate_index, 5);
    EXPECT_EQ(set.data_index, 0);
    EXPECT_EQ(set.parity_index, 2);
    EXPECT_EQ(set.stop_index, 1);
    EXPECT_EQ(set.local_echo, 0);
    EXPECT_EQ(set.add_linefeeds, 1);
    EXPECT_EQ(set.protocol_index, 4);
}

TEST(PhonebookImport, OnlyFreeEntriesAreFilledAndTheRestIsCounted)
{
    fresh_directory();
    // In use: a name, or a number other than the default.
    for (int i = 0; i < kDialEntries; ++i)
        if (i != 3 && i != 40) std::strcpy(dial_directory[i].name, "Mine");
    // Entry 40 has no name, but its number alone puts it in use, which leaves index 3 as the only
    // free entry.
    std::strcpy(dial_directory[40].number, "555-1234");
    const std::string before = bytes_of_directory();

    const BookCounts got = import("[One]\nAddress=one.example\n[Two]\nEntry=10\nAddress=two.example\n"
                                  "[Three]\nAddress=three.example\n[Bad]\nPort=1\n");
    EXPECT_EQ(got.imported, 1);
    // [One] takes index 3. [Two] asks for entry 10, which is in use, and finds no other; [Three]
    // finds none either. [Bad] counts as unreadable although the directory is full by then.
    EXPECT_EQ(got.did_not_fit, 2);
    EXPECT_EQ(got.unreadable, 1);
    EXPECT_STREQ(dial_directory[3].name, "One");
    const std::string after = bytes_of_directory();
    for (int i = 0; i < kDialEntries; ++i) {
        if (i == 3) continue;
        // An entry is 64 bytes, so this compares one whole entry at a time.
        EXPECT_EQ(after.substr(i * 64, 64), before.substr(i * 64, 64)) << "entry " << i;
    }
    EXPECT_EQ(notes(),
              "line 3 [Two]: no free entry left\nline 6 [Three]: no free entry left\nline 8 [Bad]: no Address\n");
}

TEST(PhonebookImport, EntryKeyChoosesAFreeSlotOrTheFirstFreeOne)
{
    fresh_directory();
    std::strcpy(dial_directory[5].name, "Mine");
    import("[Ten]\nEntry=10\nAddress=a.example\n[Six]\nEntry=6\nAddress=b.example\n[Bad slot]\nEntry=46\n"
           "Address=c.example\n");
    // Entry= counts from 1, so entry 10 is index 9.
    EXPECT_STREQ(dial_directory[9].name, "Ten");
    EXPECT_STREQ(dial_directory[0].name, "Six");      // 6 is in use
    EXPECT_STREQ(dial_directory[5].name, "Mine");
    EXPECT_TRUE(book_entry_free(dial_directory[1]));  // Entry=46 made the section unreadable
    EXPECT_EQ(book_counts().unreadable, 1);
}

TEST(PhonebookExport, ImportOfTheExportGivesTheSameDirectory)
{
    fresh_directory();
    // Every kind of content an entry can hold: fields typed in the editor
    // (control and code page 437 bytes, blanks at the edges, ']' and '\'),
    // bytes left after a terminator by a shorter edit, free entries with
    // settings of their own, and numbers that are no host.
    auto set = [](int i, const char* name, const char* number) {
        // Both fields are zeroed first because the copies below bring no terminator, and a short
        // number would otherwise keep the tail of the default one.
        std::memset(dial_directory[i].name, 0, sizeof dial_directory[i].name);
        std::memset(dial_directory[i].number, 0, sizeof dial_directory[i].number);
        std::memcpy(dial_directory[i].name, name, std::strlen(name));
        std::memcpy(dial_directory[i].number, number, std::strlen(number));
    };
    set(0, "Level 29", "bbs.fozztexx.com");
    set(1, " [Odd] name\\ ", "ssh://guest@h.example:2222");
    set(2, "\x01\xB0\xDB\x7F", "555-1234");
    set(4, "Short", "raw://[::1]:6400");
    // "Short" and its zero fill bytes 0 to 5, so the leftover starts at 6. The number below has 16
    // characters and its zero at 16, so its leftover starts at 17.
    std::memcpy(dial_directory[4].name + 6, "erlived", 7);     // "Short\0erlived"
    std::memcpy(dial_directory[4].number + 17, "\xFF\x01", 2);
    set(7, "", "h.example");                                  // no name, still in use
    set(8, "Empty number", "");
    dial_directory[20].rate_index = 0;                         // a free entry's own settings
    dial_directory[20].parity_index = 4;
    dial_directory[21].protocol_index = 3;
    dial_directory[21].add_linefeeds = 1;
    const std::string before = bytes_of_directory();
    const std::string text = export_all();

    // Wipes the directory so that whatever matches afterwards can only have come from the text.
    fresh_directory();
    const BookCounts got = import(text);
    // Indexes 0, 1, 2, 4, 7 and 8 are in use. Entries 20 and 21 get their settings back too, but
    // free entries are not counted as imported.
    EXPECT_EQ(got.imported, 6);
    EXPECT_EQ(got.unreadable, 0);
    EXPECT_EQ(got.did_not_fit, 0);
    EXPECT_EQ(bytes_of_directory(), before) << text;
}

TEST(PhonebookExport, SectionsCarrySyncTermKeysForHosts)
{
    fresh_directory();
    std::strcpy(dial_directory[0].name, "Board");
    std::strcpy(dial_directory[0].number, "ssh://guest@h.example:2222");
    std::strcpy(dial_directory[1].name, "Phone");
    std::strcpy(dial_directory[1].number, "555-1234");
    char section[kBookSectionMax];
    // The buffer is reused for each export, so the text is copied into a string before the next
    // call overwrites it.
    const std::string ssh(section, static_cast<size_t>(book_export_entry(0, section, sizeof section)));
    EXPECT_NE(ssh.find("[Board]\n"), std::string::npos);
    EXPECT_NE(ssh.find("Address=h.example\nPort=2222\nConnectionType=SSH\nUsername=guest\n"), std::string::npos)
        << ssh;
    const std::string phone(section, static_cast<size_t>(book_export_entry(1, section, sizeof section)));
    // A number that is no host goes out under Number= alone, so it isn't offered as an address to
    // connect to.
    EXPECT_EQ(phone.find("Address="), std::string::npos) << phone;
    EXPECT_NE(phone.find("Number=555-1234\n"), std::string::npos);
    const std::string free_entry(section, static_cast<size_t>(book_export_entry(2, section, sizeof section)));
    // Index 2 is written as entry 3. A free entry is exported as well, with its empty name and
    // default number, which is how its settings survive the round trip.
    EXPECT_NE(free_entry.find("[Entry 3]\nEntry=3\nName=\nNumber=000-0000\n"), std::string::npos) << free_entry;
}

}  // namespace
