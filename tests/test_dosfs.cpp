// The DOS view of the file system: handles, names as DOS shows them, wildcards,
// directories, dates, and the faults tests inject at that seam.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/dosfs.h"
#include "setup/config_file.h"
#include "platform/platform.h"
#include "sim/fixture.h"
#include "sim/sim.h"
#include "sim/sim_dosfs.h"

namespace {

using namespace simtest;

class DosFs : public ::testing::Test {
protected:
    void SetUp() override { fresh_platform(); }
    void TearDown() override { dosfs_reset(); }

    // A host file with the given contents in the temp directory (the cwd).
    static void host_file(const std::string& name, const std::string& bytes = "")
    {
        std::ofstream(name, std::ios::binary) << bytes;
    }
    // Every name find returns for the pattern, in order.
    static std::vector<std::string> find_all(const char* pattern, int attributes = 0)
    {
        std::vector<std::string> names;
        PlatFindData f{};
        if (plat_find_first(pattern, attributes, &f) != 0) return names;
        do names.push_back(f.name);
        while (plat_find_next(&f));
        return names;
    }
};

TEST_F(DosFs, CreateWriteSeekReadAndCut)
{
    const int h = plat_file_create("DATA.BIN", 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(plat_file_write(h, 10, "0123456789"), 10);
    EXPECT_EQ(plat_file_seek(h, 4, 0), 4);
    EXPECT_EQ(plat_file_write(h, 0, ""), 0);   // a count of 0 cuts the file here
    EXPECT_EQ(plat_file_seek(h, 0, 2), 4);
    EXPECT_EQ(plat_file_close(h), 0);
    EXPECT_EQ(plat_file_close(h), -1);         // a closed handle is gone
    EXPECT_EQ(host_read("DATA.BIN"), "0123");

    const int r = plat_file_open("data.bin", 0);   // any case
    ASSERT_GT(r, 0);
    char buf[8] = {};
    EXPECT_EQ(plat_file_read(r, 8, buf), 4);
    EXPECT_EQ(std::string(buf), "0123");
    EXPECT_EQ(plat_file_read(r, 8, buf), 0);
    EXPECT_EQ(plat_file_write(r, 1, "x"), -1);     // opened for reading
    plat_file_close(r);

    // Create truncates an existing file and keeps its host name.
    const int t = plat_file_create("Data.Bin", 0);
    ASSERT_GT(t, 0);
    plat_file_close(t);
    EXPECT_EQ(host_read("DATA.BIN"), "");
    EXPECT_EQ(plat_file_open("MISSING.TXT", 0), -1);
    EXPECT_EQ(dosfs_open_handles(), 0);
}

TEST_F(DosFs, HandlesAreSmallPositiveAndRunOutCleanly)
{
    host_file("A.TXT");
    std::vector<int> open;
    for (;;) {
        const int h = plat_file_open("A.TXT", 0);
        if (h == -1) break;
        EXPECT_GT(h, 0);
        EXPECT_LT(h, 20);
        open.push_back(h);
        ASSERT_LT(open.size(), 100u);
    }
    EXPECT_GE(open.size(), 8u);
    plat_file_close(open.back());
    EXPECT_EQ(plat_file_open("A.TXT", 0), open.back());   // a freed handle is used again
}

// Host names and the names find shows for them.
TEST_F(DosFs, NamesComeBackAsUpperCase83WithStableAliases)
{
    for (const char* n : {"readme.txt", "README.TXT", "longname1.txt", "longname2.txt", "LONGNA~1.TXT",
                          "my file.c", "archive.tar.gz", "noext", "caf\xc3\xa9.txt", ".profile"})
        host_file(n, n);
    const std::vector<std::string> expected = {
        "ARCHIV~1.GZ", "CAF_~1.TXT", "LONGNA~1.TXT", "LONGNA~2.TXT", "LONGNA~3.TXT",
        "MYFILE~1.C", "NOEXT", "README.TXT", "README~1.TXT"};
    EXPECT_EQ(find_all("*.*"), expected);
    EXPECT_EQ(find_all("*.*"), expected);   // the same every time

    // Each alias opens the file it stands for. README.TXT sorts before
    // readme.txt, so the exact upper-case name keeps it.
    const std::vector<std::pair<const char*, const char*>> opens = {
        {"LONGNA~1.TXT", "LONGNA~1.TXT"}, {"LONGNA~2.TXT", "longname1.txt"},
        {"longna~3.txt", "longname2.txt"}, {"README~1.TXT", "readme.txt"},
        {"README.TXT", "README.TXT"}, {"MYFILE~1.C", "my file.c"},
        {"archive.tar.gz", "archive.tar.gz"}};   // the host's own name opens too
    for (const auto& [dos, host] : opens) {
        SCOPED_TRACE(dos);
        const int h = plat_file_open(dos, 0);
        ASSERT_GT(h, 0);
        char buf[32] = {};
        plat_file_read(h, 31, buf);
        EXPECT_EQ(std::string(buf), host);
        plat_file_close(h);
    }
}

TEST_F(DosFs, DotFilesAreNeitherListedOpenedNorCreated)
{
    host_file(".secret", "x");
    mkdir(".ssh", 0755);
    EXPECT_EQ(find_all("*.*", 0x10), (std::vector<std::string>{".", ".."}));
    EXPECT_EQ(find_all(".*", 0x10), std::vector<std::string>{});
    EXPECT_EQ(plat_file_open(".secret", 0), -1);
    EXPECT_EQ(plat_file_open("SECRET~1", 0), -1);    // nor by its alias
    EXPECT_EQ(plat_file_create(".secret", 0), -1);
    EXPECT_EQ(plat_file_open(".secret", 2), -1);
    EXPECT_EQ(plat_file_create(".NEW", 0), -1);
    EXPECT_EQ(host_read(".secret"), "x");
    EXPECT_EQ(access(".NEW", F_OK), -1);
}

// DOS wildcard rules: name and extension match separately, "*" fills the rest
// of its part (what follows it there is ignored), "?" matches one character or
// the blank after a shorter part.
TEST_F(DosFs, WildcardsMatchAsDosMatchesThem)
{
    for (const char* n : {"FOO.TXT", "FOOBAR.TXT", "FOOD.TAT", "FOO.TEXT", "F.C", "AB", "ABC.D", "FOX.TXT"})
        host_file(n);
    struct Case { const char* pattern; std::vector<std::string> names; };
    const std::vector<Case> cases = {
        {"*.*", {"AB", "ABC.D", "F.C", "FOO.TXT", "FOOBAR.TXT", "FOOD.TAT", "FOO~1.TEX", "FOX.TXT"}},
        {"*", {"AB"}},                              // no extension
        {"??", {"AB"}},
        {"???", {"AB"}},                            // "?" also matches the blank
        {"?.*", {"F.C"}},
        {"FOO*.T?T", {"FOO.TXT", "FOOBAR.TXT", "FOOD.TAT"}},
        {"F*X.TXT", {"FOO.TXT", "FOOBAR.TXT", "FOX.TXT"}},   // "*X" is "*"
        {"*.T*", {"FOO.TXT", "FOOBAR.TXT", "FOOD.TAT", "FOO~1.TEX", "FOX.TXT"}},
        {"foo.txt", {"FOO.TXT"}},
        {"foo.text", {"FOO~1.TEX"}},                // the host name found by its own name
        {"*.", {"AB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(find_all(c.pattern, 0), c.names);
    }
}

TEST_F(DosFs, FindAttributesDirectoriesAndErrors)
{
    host_file("FILE.TXT", "12345");
    host_file("LOCKED.TXT", "1");
    chmod("LOCKED.TXT", 0444);
    mkdir("Sub Dir", 0755);
    mkdir("SUB", 0755);

    EXPECT_EQ(find_all("*.*", 0), (std::vector<std::string>{"FILE.TXT", "LOCKED.TXT"}));
    EXPECT_EQ(find_all("*.*", 0x11),
              (std::vector<std::string>{".", "..", "FILE.TXT", "LOCKED.TXT", "SUB", "SUBDIR~1"}));

    PlatFindData f{};
    ASSERT_EQ(plat_find_first("FILE.TXT", 0, &f), 0);
    EXPECT_EQ(f.size, 5u);
    EXPECT_EQ(f.attribute & 0x11, 0);
    ASSERT_EQ(plat_find_first("LOCKED.TXT", 0, &f), 0);
    EXPECT_EQ(f.attribute & 0x01, 0x01);
    ASSERT_EQ(plat_find_first("SUB", 0x10, &f), 0);
    EXPECT_EQ(f.attribute, 0x10);

    EXPECT_EQ(plat_find_first("NONE.*", 0x11, &f), 18);
    EXPECT_EQ(plat_find_first("NOWHERE\\*.*", 0x11, &f), 3);
    EXPECT_EQ(plat_find_first("FILE.TXT\\*.*", 0x11, &f), 3);   // a file is no directory
    EXPECT_EQ(plat_find_first("A:\\*.*", 0x11, &f), 3);         // only drive C exists
    EXPECT_FALSE(plat_find_next(&f));
    // The root has no "." and "..".
    std::vector<std::string> root = find_all("C:\\*.*", 0x10);
    EXPECT_TRUE(std::find(root.begin(), root.end(), "..") == root.end());
    EXPECT_FALSE(root.empty());
}

// A received file name reaches create and write-opens after the directory it
// is put in: it is stored under the name given, long or not, and never leaves
// that directory nor makes a dot-file.
TEST_F(DosFs, CreateKeepsTheNameGivenAndStaysInTheDirectoryGiven)
{
    mkdir("Incoming", 0755);
    struct Case { const char* path; const char* stored; const char* listed; };   // stored: host path, nullptr refused
    const std::vector<Case> cases = {
        {"NEW.TXT", "NEW.TXT", "NEW.TXT"},
        {"new2.txt", "new2.txt", "NEW2.TXT"},
        {"INCOMING\\A.TXT", "Incoming/A.TXT", "A.TXT"},
        {"./incoming/B", "Incoming/B", "B"},
        {"INCOMING\\random_1M.bin", "Incoming/random_1M.bin", "RANDOM~1.BIN"},
        {"INCOMING\\linux-6.1.tar.xz", "Incoming/linux-6.1.tar.xz", "LINUX-~1.XZ"},
        {"my long file name with spaces.data", "my long file name with spaces.data", "MYLONG~1.DAT"},
        {"caf\xc3\xa9 cr\xc3\xa8me.txt", "caf\xc3\xa9 cr\xc3\xa8me.txt", "CAF_CR~1.TXT"},
        {"..\\UP.TXT", nullptr, nullptr},
        {"INCOMING\\..\\X.TXT", nullptr, nullptr},
        {"../../x", nullptr, nullptr},
        {"..", nullptr, nullptr},
        {".profile", nullptr, nullptr},
        {"INCOMING\\.hidden.txt", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"INCOMING\\", nullptr, nullptr},
        {"MISSING\\A.TXT", nullptr, nullptr},
        {"A:\\X.TXT", nullptr, nullptr},
        {"INCOMING\\C:\\X", nullptr, nullptr},    // "C:" is no directory in Incoming
        {"*.TXT", nullptr, nullptr},              // a wildcard is no name
        {"bell\x07.txt", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const int h = plat_file_create(c.path, 0);
        EXPECT_EQ(h > 0, c.stored != nullptr);
        if (h <= 0) continue;
        EXPECT_EQ(plat_file_write(h, 3, "new"), 3);
        plat_file_close(h);
        EXPECT_EQ(host_read(c.stored), "new");
        // The DOS view lists it under its alias, which opens it.
        const std::string dir = std::string(c.stored).find('/') == std::string::npos ? "" : "INCOMING\\";
        const std::vector<std::string> listed = find_all((dir + c.listed).c_str());
        EXPECT_EQ(listed, std::vector<std::string>{c.listed});
    }
    const std::string too_long(256, 'n');
    EXPECT_EQ(plat_file_create(too_long.c_str(), 0), -1);
    const int longest = plat_file_create(too_long.substr(1).c_str(), 0);   // 255 bytes: the host's limit
    EXPECT_GT(longest, 0);
    plat_file_close(longest);
    EXPECT_EQ(access("../UP.TXT", F_OK), -1);
    EXPECT_EQ(access("../X", F_OK), -1);
    EXPECT_EQ(access(".profile", F_OK), -1);
    EXPECT_EQ(access("Incoming/.hidden.txt", F_OK), -1);
    EXPECT_EQ(plat_file_create("INCOMING", 0), -1);   // a directory is not replaced
}

// Where a received file lands: an entry that has the name (by its own name or
// its DOS name, in any case) is reported with both, and a fresh name is the
// first free variant, so a received file never replaces one that is there.
TEST_F(DosFs, ReceivedNamesTellWhereAFileLandsAndGiveFreeVariants)
{
    mkdir("dl", 0755);
    host_file("dl/random_1M_old.bin", "old");   // listed as RANDOM~1.BIN
    host_file("dl/NOTES.TXT", "notes");
    host_file("dl/numbers-list.txt", "list");
    host_file("dl/numbers-list~1.txt", "list 1");
    char stored[256], dos[13];
    struct Case { const char* path; bool fresh; int result; const char* stored; const char* dos; };
    const Case cases[] = {
        {"DL\\new file.txt", false, 0, "new file.txt", ""},
        {"DL\\random_1M_OLD.bin", false, 1, "random_1M_old.bin", "RANDOM~1.BIN"},
        {"DL\\RANDOM~1.BIN", false, 1, "random_1M_old.bin", "RANDOM~1.BIN"},
        {"DL\\notes.txt", false, 1, "NOTES.TXT", "NOTES.TXT"},
        {"DL\\notes.txt", true, 0, "NOTES~1.TXT", ""},
        {"DL\\Numbers-List.txt", true, 0, "Numbers-List~2.txt", ""},
        {"DL\\random_1M_old.bin", true, 0, "random_1M_old~1.bin", ""},
        {"DL\\..", true, -1, "", ""},
        {"DL\\.profile", true, -1, "", ""},
        {"NOWHERE\\A.TXT", true, -1, "", ""},
        {"DL\\..\\X", true, -1, "", ""},
        {"DL\\", true, -1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(plat_received_name(c.path, c.fresh, stored, dos), c.result);
        EXPECT_STREQ(stored, c.stored);
        EXPECT_STREQ(dos, c.dos);
    }
    // A variant that is created takes no alias away from the names there.
    const int h = plat_file_create("DL\\NOTES~1.TXT", 0);
    ASSERT_GT(h, 0);
    plat_file_close(h);
    EXPECT_EQ(find_all("DL\\*.*"), (std::vector<std::string>{"NOTES.TXT", "NOTES~1.TXT", "NUMBER~1.TXT",
                                                             "NUMBER~2.TXT", "RANDOM~1.BIN"}));
    EXPECT_EQ(host_read("dl/NOTES.TXT"), "notes");
}

// An existing long-named file is reached for writing by its long name and by
// its alias alike: create replaces that file rather than making a second one.
TEST_F(DosFs, LongHostNamesAreWrittenByTheirOwnNameOrAlias)
{
    host_file("verylongname.txt", "precious");
    host_file("my file.c", "precious");
    const int w = plat_file_open("VERYLONGNAME.TXT", 2);   // any case
    ASSERT_GT(w, 0);
    EXPECT_EQ(plat_file_seek(w, 0, 2), 8);
    plat_file_close(w);
    const int a = plat_file_open("MYFILE~1.C", 2);
    ASSERT_GT(a, 0);
    plat_file_close(a);
    const int c = plat_file_create("Verylongname.TXT", 0);
    ASSERT_GT(c, 0);
    plat_file_write(c, 5, "short");
    plat_file_close(c);
    EXPECT_EQ(host_read("verylongname.txt"), "short");
    EXPECT_EQ(find_all("*.TXT"), std::vector<std::string>{"VERYLO~1.TXT"});
    char name[256];
    EXPECT_EQ(plat_host_name("VERYLO~1.TXT", name, sizeof name), 0);
    EXPECT_STREQ(name, "verylongname.txt");
    EXPECT_EQ(plat_host_name("VERYLO~1.TXT", name, 16), -1);   // no room: nothing cut
    EXPECT_EQ(plat_host_name("MISSING.TXT", name, sizeof name), -1);
    EXPECT_EQ(host_read("my file.c"), "precious");
    EXPECT_EQ(dosfs_open_handles(), 0);
}

TEST_F(DosFs, UpDirectoryOnlyForChangingFindingAndReading)
{
    mkdir("inner", 0755);
    host_file("TOP.TXT", "top");
    ASSERT_EQ(plat_change_directory("INNER"), 0);
    const int r = plat_file_open("..\\TOP.TXT", 0);
    EXPECT_GT(r, 0);
    plat_file_close(r);
    EXPECT_EQ(plat_file_open("..\\TOP.TXT", 1), -1);
    EXPECT_EQ(plat_file_open("../TOP.TXT", 2), -1);
    EXPECT_EQ(find_all("..\\*.TXT", 0), std::vector<std::string>{"TOP.TXT"});
    EXPECT_EQ(plat_change_directory(".."), 0);
    EXPECT_EQ(host_read("TOP.TXT"), "top");
}

TEST_F(DosFs, CurrentDirectoryInDosFormAndChanges)
{
    mkdir("Long Directory Name", 0755);
    mkdir("Long Directory Name/sub", 0755);
    char start[80];
    plat_current_directory(start);
    ASSERT_EQ(start[0], '\\');
    for (const char* c = start; *c; ++c) EXPECT_FALSE(*c >= 'a' && *c <= 'z') << start;

    ASSERT_EQ(plat_change_directory("LONGDI~1\\SUB"), 0);
    char here[80];
    plat_current_directory(here);
    EXPECT_EQ(std::string(here), std::string(start) + "\\LONGDI~1\\SUB");

    // The text read back changes to the same place, as Alt-P offers it.
    ASSERT_EQ(plat_change_directory("\\"), 0);
    char root[80];
    plat_current_directory(root);
    EXPECT_EQ(std::string(root), "\\");
    EXPECT_EQ(plat_change_directory((std::string("C:") + here).c_str()), 0);
    plat_current_directory(root);
    EXPECT_EQ(std::string(root), here);

    EXPECT_EQ(plat_change_directory("NOWHERE"), 3);
    EXPECT_EQ(plat_change_directory("A:\\"), 3);
    EXPECT_EQ(plat_current_drive(), 'C');
}

TEST_F(DosFs, DosDatesAreTheModificationTimeInUtc)
{
    // 2024-02-29 13:45:58 UTC.
    const uint16_t date = uint16_t(((2024 - 1980) << 9) | (2 << 5) | 29);
    const uint16_t time = uint16_t((13 << 11) | (45 << 5) | (58 / 2));
    EXPECT_EQ(dosfs_from_dos_time(date, time), 1709214358);

    const int h = plat_file_create("STAMP.TXT", 0);
    ASSERT_GT(h, 0);
    plat_file_write(h, 3, "abc");
    EXPECT_EQ(plat_file_set_time(h, date, time), 0);
    plat_file_write(h, 3, "def");   // written after the stamp: the stamp still wins at close
    plat_file_close(h);
    struct stat st;
    ASSERT_EQ(stat("STAMP.TXT", &st), 0);
    EXPECT_EQ(st.st_mtime, 1709214358);

    PlatFindData f{};
    ASSERT_EQ(plat_find_first("STAMP.TXT", 0, &f), 0);
    EXPECT_EQ(f.date, date);
    EXPECT_EQ(f.time, time);
    const int r = plat_file_open("STAMP.TXT", 0);
    uint16_t d2 = 0, t2 = 0;
    EXPECT_EQ(dosfs_file_time(r, &d2, &t2), 0);
    EXPECT_EQ(d2, date);
    EXPECT_EQ(t2, time);
    plat_file_close(r);

    uint16_t d = 0, t = 0;
    dosfs_to_dos_time(0, &d, &t);   // before 1980: the first DOS date
    EXPECT_EQ(d, (0 << 9) | (1 << 5) | 1);
    EXPECT_EQ(t, 0);
}

TEST_F(DosFs, DiskFullMakesWritesShort)
{
    const int h = plat_file_create("FULL.TXT", 0);
    dosfs_fail_after(5);
    EXPECT_EQ(plat_file_write(h, 3, "abc"), 3);
    EXPECT_EQ(plat_file_write(h, 4, "defg"), 2);
    EXPECT_EQ(plat_file_write(h, 4, "hijk"), 0);
    dosfs_fail_after(-1);
    EXPECT_EQ(plat_file_write(h, 1, "z"), 1);
    plat_file_close(h);
    EXPECT_EQ(host_read("FULL.TXT"), "abcdez");
}

// Reads, closes and creates fail by count: the calls before go through, then
// the given number fail, then the service works again (or never, with -1).
TEST_F(DosFs, ReadCloseAndCreateFailByCount)
{
    host_file("SEND.TXT", "abcdef");
    const int h = plat_file_open("SEND.TXT", 0);
    char buf[4] = {};
    dosfs_fail_read_after(1);
    EXPECT_EQ(plat_file_read(h, 2, buf), 2);
    EXPECT_EQ(plat_file_read(h, 2, buf), -1);
    EXPECT_EQ(plat_file_read(h, 2, buf), 2);              // the failed read moved nothing
    EXPECT_EQ(std::string(buf, 2), "cd");

    dosfs_fail_close_after(0);
    EXPECT_EQ(plat_file_close(h), -1);
    EXPECT_EQ(dosfs_open_handles(), 0);                   // refused, yet the handle is free

    dosfs_fail_create_after(1, -1);
    const int first = plat_file_create("ONE.TXT", 0);
    EXPECT_GT(first, 0);
    EXPECT_EQ(plat_file_create("TWO.TXT", 0), -1);
    EXPECT_EQ(plat_file_create("TWO.TXT", 0), -1);
    EXPECT_FALSE(file_exists("TWO.TXT"));
    dosfs_fail_create_after(-1);
    EXPECT_GT(plat_file_create("TWO.TXT", 0), 0);

    dosfs_fail_read_after(0, -1);
    dosfs_reset();                                        // clears every fault
    const int again = plat_file_open("SEND.TXT", 0);
    EXPECT_EQ(plat_file_read(again, 4, buf), 4);
    EXPECT_EQ(plat_file_close(again), 0);
}

TEST_F(DosFs, ReadOnlyFilesAndDirectoriesRefuseWriting)
{
    host_file("KEEP.TXT", "kept");
    mkdir("shut", 0755);
    ASSERT_TRUE(dosfs_make_unwritable("KEEP.TXT"));
    ASSERT_TRUE(dosfs_make_unwritable("SHUT"));
    EXPECT_FALSE(dosfs_make_unwritable("NONE.TXT"));
    EXPECT_EQ(plat_file_open("KEEP.TXT", 1), -1);
    EXPECT_EQ(plat_file_open("KEEP.TXT", 2), -1);
    EXPECT_EQ(plat_file_create("KEEP.TXT", 0), -1);
    EXPECT_EQ(plat_file_create("SHUT\\NEW.TXT", 0), -1);
    const int r = plat_file_open("KEEP.TXT", 0);
    EXPECT_GT(r, 0);
    plat_file_close(r);
    EXPECT_EQ(host_read("KEEP.TXT"), "kept");
}

TEST_F(DosFs, FreeSpaceForTheDefaultDriveAndC)
{
    dosfs_set_free_bytes(123456);
    EXPECT_EQ(plat_disk_free_bytes(0), 123456u);
    EXPECT_EQ(plat_disk_free_bytes(3), 123456u);
    EXPECT_EQ(plat_disk_free_bytes(1), 0u);
    dosfs_set_free_bytes(int64_t(81) * 1000000000);
    EXPECT_EQ(plat_disk_free_bytes(0), 81000000000u);   // past 32 bits, not clamped
    dosfs_set_free_bytes(-1);
    EXPECT_GT(plat_disk_free_bytes(0), 0u);
}

TEST_F(DosFs, OnlyRegularFilesAndDirectoriesAreVisible)
{
    ASSERT_EQ(mkfifo("PIPE", 0644), 0);
    ASSERT_EQ(symlink("TARGET.TXT", "LINK.TXT"), 0);
    EXPECT_TRUE(find_all("*.*").empty());   // a fifo, and a link to nothing
    EXPECT_EQ(plat_file_open("PIPE", 0), -1);   // would block the program
    host_file("TARGET.TXT", "t");
    EXPECT_EQ(find_all("*.*"), (std::vector<std::string>{"LINK.TXT", "TARGET.TXT"}));
}

// Many long names that share a prefix: aliases run ~1 to ~9, then the stem
// gives up a character for ~10 to ~99, and so on, passing over a real 8.3
// name that has the form of an alias; each opens its own file.
TEST_F(DosFs, ManyLongNamesWithOnePrefixGetDistinctAliasesInOrder)
{
    constexpr int kFiles = 1200;
    for (int k = 0; k < kFiles; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_20230101_%06d.jpg", k);
        host_file(name, std::to_string(k));
    }
    host_file("IMG_20~3.JPG", "real");
    const std::vector<std::string> listed = find_all("*.*");
    EXPECT_EQ(listed.size(), size_t(kFiles + 1));
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());

    auto alias_of = [](int k) {   // k-th host name in sorted order
        const int n = k < 2 ? k + 1 : k + 2;   // ~3 is taken by the real name
        const std::string tail = "~" + std::to_string(n);
        return std::string("IMG_2023").substr(0, 8 - tail.size()) + tail + ".JPG";
    };
    for (int k : {0, 1, 2, 7, 8, 97, 98, 997, 998, kFiles - 1}) {
        SCOPED_TRACE(alias_of(k));
        const int h = plat_file_open(alias_of(k).c_str(), 0);
        ASSERT_GT(h, 0);
        char buf[16] = {};
        plat_file_read(h, 15, buf);
        plat_file_close(h);
        EXPECT_EQ(std::string(buf), std::to_string(k));
    }
    EXPECT_EQ(find_all("*.*"), listed);   // the same every time
}

// A readable directory that cannot be searched (no x permission) is no path to
// list: its names are there, nothing about them is.
TEST_F(DosFs, ADirectoryThatCannotBeSearchedIsAnInvalidPath)
{
    mkdir("locked", 0755);
    host_file("locked/A.TXT", "a");
    ASSERT_TRUE(dosfs_make_unsearchable("LOCKED"));
    EXPECT_FALSE(dosfs_make_unsearchable("NONE"));
    ASSERT_TRUE(dosfs_make_unsearchable("LOCKED"));
    PlatFindData f{};
    EXPECT_EQ(plat_find_first("LOCKED\\*.*", 0x11, &f), 3);
    EXPECT_EQ(plat_find_first("C:LOCKED\\A.TXT", 0, &f), 3);
    EXPECT_EQ(plat_file_open("LOCKED\\A.TXT", 0), -1);
    EXPECT_EQ(plat_change_directory("LOCKED"), 3);
    ASSERT_TRUE(dosfs_make_unsearchable(nullptr));
    EXPECT_EQ(find_all("LOCKED\\*.*"), std::vector<std::string>{"A.TXT"});
}

// ---- the program directory in the DOS view -------------------------------------------

// Starts the program's data files from here: true when load_config_file made
// the configuration file, false when the program ended (console: what it said).
bool config_file_from_here(std::string* console = nullptr)
{
    const int status = exit_status([] {
        locate_program_directory();
        set_path_extension("CFG");
        load_config_file(program_path);
    });
    if (console) *console = sim_console();
    return status == -1;
}

std::string real_path(const std::string& path)
{
    char buf[4096];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Dot-directories the user names hold the data files: PALVERO= naming one,
// or the current directory below one.
TEST_F(DosFs, DataFilesLiveInDotDirectoriesTheUserNames)
{
    struct Case { const char* palvero; const char* cwd; const char* cfg; };   // host paths below the temp dir
    const std::vector<Case> cases = {
        {".palvero", nullptr, ".palvero/PALVERO.CFG"},
        {".config/palvero", nullptr, ".config/palvero/PALVERO.CFG"},
        {nullptr, ".cache/term", ".cache/term/PALVERO.CFG"},
        {nullptr, ".a/.b/c", ".a/.b/c/PALVERO.CFG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cfg);
        fresh_platform();
        const std::string dir = std::string(c.cfg).substr(0, std::string(c.cfg).rfind('/'));
        for (size_t i = 0; i <= dir.size(); ++i)
            if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
        if (c.palvero) sim_set_environment({"PALVERO=" + sim_dir() + "/" + c.palvero});
        else ASSERT_EQ(chdir(c.cwd), 0);
        EXPECT_TRUE(config_file_from_here());
        EXPECT_EQ(read_file(c.cfg).size(), 232u);
        if (!c.palvero) {
            // The directory text Alt-P offers leads back here.
            char here[80];
            ASSERT_EQ(plat_current_directory(here), 0);
            ASSERT_EQ(plat_change_directory("\\"), 0);
            EXPECT_EQ(plat_change_directory(here), 0) << here;
            EXPECT_EQ(real_path("."), real_path(temp_path(dir.c_str())));
        }
    }
    // A typed dot-directory, in capitals as Alt-P types it.
    fresh_platform();
    mkdir(".config", 0755);
    mkdir(".config/palvero", 0755);
    EXPECT_EQ(plat_change_directory(".CONFIG\\PALVERO"), 0);
    EXPECT_EQ(real_path("."), real_path(temp_path(".config/palvero")));
}

// The current directory is given with aliases; when even that passes 64
// characters it is refused, never cut: the cut text can name another
// directory, here the sibling F of FFFFFF~1, where the data files would go.
TEST_F(DosFs, ALongCurrentDirectoryIsGivenInAliasFormOrNotAtAll)
{
    char start[80];
    ASSERT_EQ(plat_current_directory(start), 0);
    const std::string long_name(40, 'l');
    mkdir(long_name.c_str(), 0755);
    mkdir((long_name + "/" + long_name).c_str(), 0755);
    ASSERT_EQ(chdir((long_name + "/" + long_name).c_str()), 0);
    EXPECT_TRUE(config_file_from_here());
    EXPECT_EQ(read_file((long_name + "/" + long_name + "/PALVERO.CFG").c_str()).size(), 232u);
    char here[80];
    ASSERT_EQ(plat_current_directory(here), 0);
    EXPECT_EQ(std::string(here), std::string(start) + "\\LLLLLL~1\\LLLLLL~1");

    fresh_platform();
    // Fill to 53 characters, so that "\EEEEEE~1\" ends at 63 and a cut at
    // 64 would leave "\F".
    int rest = 53 - int(std::strlen(start));
    ASSERT_GE(rest, 2);
    ASSERT_NE(rest, 10);
    std::string host = ".";
    auto descend = [&](int length) {
        host += "/" + std::string(size_t(length), 'd');
        ASSERT_EQ(mkdir(host.c_str(), 0755), 0);
        rest -= length + 1;
    };
    while (rest > 10) descend(8);
    if (rest == 10) descend(4);
    descend(rest - 1);
    ASSERT_EQ(rest, 0);
    for (const char* sub : {"/eeeeeeeeee", "/eeeeeeeeee/f", "/eeeeeeeeee/ffffffffff"})
        ASSERT_EQ(mkdir((host + sub).c_str(), 0755), 0);
    ASSERT_EQ(chdir((host + "/eeeeeeeeee/ffffffffff").c_str()), 0);
    EXPECT_EQ(plat_current_directory(here), -1);
    EXPECT_STREQ(here, "");
    std::string console;
    EXPECT_FALSE(config_file_from_here(&console));
    EXPECT_NE(console.find("FATAL ERROR: Current Directory Too Long."), std::string::npos) << console;
    EXPECT_EQ(access("../f/PALVERO.CFG", F_OK), -1);
    EXPECT_EQ(access("PALVERO.CFG", F_OK), -1);
}

}  // namespace
