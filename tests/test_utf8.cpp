// The one UTF-8 decoder: whole characters out, every ill-formed byte named as
// what it is (RFC 3629's table of well-formed sequences).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf8.h"

namespace {

// Bytes through the decoder: each character as U+XXXX, each stray byte as
// "stray XX", each cut-short character as "cut" and its held bytes.
std::string decode(const std::string& bytes)
{
    Utf8Decoder d;
    std::string out;
    char word[32];
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t b = static_cast<uint8_t>(bytes[i]);
        switch (utf8_feed(d, b)) {
        case kUtf8More: ++i; break;
        case kUtf8Char: std::snprintf(word, sizeof word, "U+%04X ", unsigned(d.value)); out += word; ++i; break;
        case kUtf8Stray: std::snprintf(word, sizeof word, "stray %02X ", b); out += word; ++i; break;
        case kUtf8Cut:
            out += "cut";
            for (int k = 0; k < d.have; ++k) {
                std::snprintf(word, sizeof word, " %02X", d.held[k]);
                out += word;
            }
            out += " ";
            break;   // the same byte again
        }
    }
    if (utf8_holding(d)) out += "held";
    return out;
}

TEST(Utf8, WellFormedCharactersAndEveryIllFormedByte)
{
    struct Case { const char* name; std::string bytes; std::string decoded; };
    const std::vector<Case> cases = {
        {"ascii", "A/", "U+0041 U+002F "},
        {"two, three, four bytes", "\xC3\xB6\xE2\x96\x91\xF0\x9F\x98\x80", "U+00F6 U+2591 U+1F600 "},
        {"the edges", "\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "U+0080 U+FFFF U+10FFFF "},
        {"overlong two bytes", "\xC0\xAF\xC1\x81", "stray C0 stray AF stray C1 stray 81 "},
        {"overlong three bytes", "\xE0\x80\xAF", "cut E0 stray 80 stray AF "},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", "cut F0 stray 8F stray BF stray BF "},
        {"surrogate", "\xED\xA0\x80", "cut ED stray A0 stray 80 "},
        {"past U+10FFFF", "\xF4\x90\x80\x80\xF5", "cut F4 stray 90 stray 80 stray 80 stray F5 "},
        {"lone continuation", "\x80" "A", "stray 80 U+0041 "},
        {"cut by ASCII", "\xE2\x96" "A", "cut E2 96 U+0041 "},
        {"cut by a lead", "\xC3\xC3\xB6", "cut C3 U+00F6 "},
        {"ends inside", "A\xE2\x96", "U+0041 held"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.decoded) << c.name;
}

}  // namespace
