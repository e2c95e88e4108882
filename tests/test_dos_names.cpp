// DOS names on their own: which names are 8.3, what an alias is made of and
// how its number counts, which names may be created, and how patterns match.
// The DOS view's suite (test_dosfs.cpp) sees the same rules at work on files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos_names.h"

namespace {

TEST(DosNames, EightDotThreeFromTheDosSetInAnyCase)
{
    struct Case { const char* name; bool valid; };
    const std::vector<Case> cases = {
        {"README.TXT", true},
        {"readme.txt", true},          // case does not count
        {"A", true},
        {"ABCDEFGH.IJK", true},
        {"LONGNA~1.TXT", true},        // an alias has the form of a name
        {"!#$%&'().-@^", true},        // the punctuation DOS allows
        {"_`{}~", true},
        {"", false},
        {"ABCDEFGHI", false},          // base past 8
        {"A.ABCD", false},             // extension past 3
        {"A.", false},
        {".A", false},
        {"A.B.C", false},
        {"MY FILE", false},
        {"A+B", false},
        {"A,B", false},
        {"A[1]", false},
        {"CAF\xc3\xa9", false},        // nothing above ASCII
        {"A\x01", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dos_valid_83(c.name), c.valid);
    }
}

TEST(DosNames, AliasesKeepWhatDosAcceptsAndCountPerStem)
{
    DosAliasMaker m;
    m.taken = {"LONGNA~3.TXT", "README.TXT"};   // names the directory already gives
    struct Case { const char* host; const char* alias; };
    const std::vector<Case> cases = {
        {"longname1.txt", "LONGNA~1.TXT"},
        {"longname2.txt", "LONGNA~2.TXT"},
        {"longname3.txt", "LONGNA~4.TXT"},      // ~3 is taken
        {"longname.jpg", "LONGNA~1.JPG"},       // another extension counts on its own
        {"readme.txt", "README~1.TXT"},
        {"my file.c", "MYFILE~1.C"},            // spaces dropped
        {"archive.tar.gz", "ARCHIV~1.GZ"},      // the last dot starts the extension
        {"photo.jpeg", "PHOTO~1.JPE"},
        {"a+b,c", "A_B_C~1"},                   // refused characters as "_"
        {"caf\xc3\xa9 cr\xc3\xa8me.txt", "CAF_CR~1.TXT"},   // one "_" a character
        {".config", "CONFIG~1"},                // a dot-name is all base
        {"...", "_~1"},                         // nothing survives: "_"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(m.make(c.host), c.alias);
    }
    for (const Case& c : cases) EXPECT_EQ(m.taken.count(c.alias), 1u) << c.alias;
}

// The stem gives up a character each time N needs one more digit, so an
// alias is never longer than 8.3.
TEST(DosNames, AliasStemsShortenAsTheNumberGrows)
{
    DosAliasMaker m;
    std::vector<std::string> made;
    for (int k = 0; k < 1000; ++k) made.push_back(m.make("IMG_20230101_" + std::to_string(k) + ".jpg"));
    struct Case { int k; const char* alias; };
    for (const Case& c : std::vector<Case>{{0, "IMG_20~1.JPG"}, {8, "IMG_20~9.JPG"}, {9, "IMG_2~10.JPG"},
                                           {98, "IMG_2~99.JPG"}, {99, "IMG_~100.JPG"}, {999, "IMG~1000.JPG"}})
        EXPECT_EQ(made[size_t(c.k)], c.alias);
    EXPECT_EQ(m.taken.size(), made.size());   // every one distinct

    // A received name's variant: base and extension as they are, first free N.
    m.taken.insert("NOTES~1.TXT");
    EXPECT_EQ(m.make("NOTES", "TXT"), "NOTES~2.TXT");
    EXPECT_EQ(m.make("NOTES", ""), "NOTES~1");
}

TEST(DosNames, CreatableNamesAreTheLastComponentAsGiven)
{
    struct Case { std::string name; bool creatable; };
    const std::vector<Case> cases = {
        {"NEW.TXT", true},
        {"my long file name with spaces.data", true},
        {"caf\xc3\xa9.txt", true},
        {"linux-6.1.tar.xz", true},
        {std::string(kHostNameMax, 'n'), true},
        {std::string(kHostNameMax + 1, 'n'), false},
        {"", false},
        {".", false},
        {"..", false},
        {".profile", false},
        {"bell\x07.txt", false},
        {"rub\x7f", false},
        {"*.TXT", false},
        {"A?.TXT", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        EXPECT_EQ(dos_creatable_name(c.name), c.creatable);
    }
}

// Patterns in FCB form: name and extension apart, "*" fills its part, "?"
// matches one character or the blank after a shorter part.
TEST(DosNames, PatternsMatchByNameAndExtensionApart)
{
    struct Case { const char* pattern; const char* name; bool match; };
    const std::vector<Case> cases = {
        {"*.*", "AB", true},
        {"*.*", "FOO.TXT", true},
        {"*", "AB", true},
        {"*", "ABC.D", false},             // no extension
        {"*.", "AB", true},
        {"??", "AB", true},
        {"???", "AB", true},               // "?" matches the blank
        {"?", "AB", false},
        {"F*X.TXT", "FOOBAR.TXT", true},   // "*X" is "*"
        {"FOO*.T?T", "FOOD.TAT", true},
        {"*.T*", "FOO~1.TEX", true},
        {"foo.txt", "FOO.TXT", true},      // any case
        {"FOO.TXT", "FOO.TX", false},
        {"ABCDEFGHIJ.TXTX", "ABCDEFGH.TXT", true},   // past 8 and 3: ignored
        {"*.*", ".", true},
        {"*.*", "..", true},
        {".", ".", true},
        {".", "..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
        char fcb[11];
        dos_to_fcb(c.pattern, fcb);
        EXPECT_EQ(dos_fcb_match(fcb, c.name), c.match);
    }
    char fcb[11];
    dos_to_fcb("read*.t", fcb);
    EXPECT_EQ(std::string(fcb, 11), "READ????T  ");
    EXPECT_TRUE(dos_has_wildcards("A?"));
    EXPECT_TRUE(dos_has_wildcards("*"));
    EXPECT_FALSE(dos_has_wildcards("README.TXT"));
}

}  // namespace
