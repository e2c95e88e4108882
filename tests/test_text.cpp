// Text helpers: lengths, chained copies, prefixes, right-aligned numbers and
// lenient decimal parsing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text.h"

// Checks the text helpers on plain C strings, mostly through tables of inputs and results. Besides
// the text written, the tests pin down the returned pointers, which callers can use to append to a
// copy or to skip a number's leading blanks.
TEST(Text, LengthCountsBytesBeforeTheTerminator)
{
    EXPECT_EQ(text_length(""), 0);
    EXPECT_EQ(text_length("AT DT"), 5);
    EXPECT_EQ(text_length("\x01\xff\r"), 3);   // control and high bytes are ordinary bytes
}

TEST(Text, CopiesChainThroughTheReturnedTerminator)
{
    char buffer[32];
    // The fill makes a missing terminator show, as the string would run on into the x characters.
    std::memset(buffer, 'x', sizeof buffer);
    char* end = text_copy(buffer, "C:\\COMM");
    EXPECT_EQ(end, buffer + 7);
    EXPECT_EQ(*end, 0);
    // Starts on the first copy's terminator and overwrites it: 7 characters and 12 more put the
    // new end at 19.
    end = text_copy(end, "\\PALVERO.EXE");
    EXPECT_EQ(end, buffer + 19);
    EXPECT_STREQ(buffer, "C:\\COMM\\PALVERO.EXE");
}

TEST(Text, StartsWith)
{
    struct Case { const char* text; const char* start; bool expected; };
    const Case cases[] = {
        {"COMSPEC=C:\\COMMAND.COM", "COMSPEC=", true},
        {"COMSPEC", "COMSPEC=", false},       // text ends first
        {"COMSPEX=1", "COMSPEC=", false},
        {"anything", "", true},               // an empty start always matches
        {"", "", true},
        {"", "A", false},
        {"comspec=x", "COMSPEC=", false},     // case counts
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_starts_with(c.text, c.start), c.expected) << c.text << " / " << c.start;
}

TEST(Text, FormatsRightAlignedAndReturnsTheFirstDigit)
{
    // The first16 and first32 fields are the index of the first digit: 42 has three blanks before
    // it in the 5-wide field and eight in the 10-wide one.
    struct Case { uint32_t value; const char* text16; int first16; const char* text32; int first32; };
    const Case cases[] = {
        {0, "    0", 4, "         0", 9},
        {42, "   42", 3, "        42", 8},
        {65535, "65535", 0, "     65535", 5},
    };
    for (const Case& c : cases) {
        char b16[6], b32[11];
        std::memset(b16, '#', sizeof b16);
        std::memset(b32, '#', sizeof b32);
        EXPECT_EQ(format_u16_right(b16, static_cast<uint16_t>(c.value)) - b16, c.first16) << c.value;
        EXPECT_STREQ(b16, c.text16);
        EXPECT_EQ(format_u32_right(b32, c.value) - b32, c.first32) << c.value;
        EXPECT_STREQ(b32, c.text32);
    }
    char b32[11];
    // The largest value fills all ten places, while 1000000 is returned from index 3, past its
    // blanks.
    EXPECT_STREQ(format_u32_right(b32, 4294967295u), "4294967295");
    EXPECT_STREQ(format_u32_right(b32, 1000000u), "1000000");
}

TEST(Text, ParseDecimalSkipsLeadingNonDigitsAndStopsAtTheFirstNonDigit)
{
    struct Case { const char* text; uint16_t expected; };
    // A minus sign is skipped like any other leading non-digit. Values wrap at 16 bits: 70000 -
    // 65536 = 4464.
    const Case cases[] = {
        {"30", 30}, {"  12X", 12}, {"12X3", 12}, {"x7y8", 7}, {"-5", 5},
        {"", 0}, {"abc", 0}, {"007", 7}, {"65535", 65535},
        {"65536", 0}, {"70000", 4464},   // 16-bit result
    };
    for (const Case& c : cases) EXPECT_EQ(parse_decimal(c.text), c.expected) << '"' << c.text << '"';
}
