// The modem's telnet option machine and framing on their own: bytes in,
// data and replies out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/telnet.h"

namespace {

using Bytes = std::string;
using namespace std::string_literals;

// What one side of the connection yields: the bytes meant for its user, and the bytes to be sent
// back to the peer. They are kept apart so that a test can require one to be empty while the other
// is not.
struct Out {
    Bytes data, reply;
};

// Feeds the bytes in pieces of `step` and checks the reply bound on each call.
Out feed(TelnetState* t, const Bytes& in, size_t step = 0)
{
    Out out;
    // Step 0 stands for the whole input in one call. An empty input makes no call and returns both
    // strings empty.
    if (step == 0) step = in.size() ? in.size() : 1;
    for (size_t at = 0; at < in.size(); at += step) {
        const int n = static_cast<int>(std::min(step, in.size() - at));
        std::vector<uint8_t> data(static_cast<size_t>(n));
        // A reply can be far longer than the piece that sets it off, so the room needs a fixed
        // part besides the part per byte. Fed one byte at a time, the final SE of a TTYPE SEND
        // alone brings out 14 bytes: 4 of opening, 8 of ANSI.SYS, 2 of closing.
        std::vector<uint8_t> reply(static_cast<size_t>(n) * kTelnetReplyPerByte + kTelnetReplySlack);
        int reply_len = 0;
        const int got = telnet_receive(t, reinterpret_cast<const uint8_t*>(in.data()) + at, n,
                                       data.data(), reply.data(), &reply_len);
        EXPECT_LE(got, n);
        EXPECT_LE(reply_len, static_cast<int>(reply.size()));
        out.data.append(reinterpret_cast<char*>(data.data()), static_cast<size_t>(got));
        out.reply.append(reinterpret_cast<char*>(reply.data()), static_cast<size_t>(reply_len));
    }
    return out;
}

// One negotiation command: IAC, verb, option. The braces build the string from three characters,
// so an option of value 0 would be kept as well.
Bytes c3(uint8_t verb, uint8_t opt) { return Bytes{'\xff', char(verb), char(opt)}; }

struct StreamCase {
    const char* name;
    Bytes in;
    Bytes data;
    Bytes reply;
};
// Parameters print as what they are, not as raw bytes, in test listings and failures.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.in); }

// Literals holding a NUL carry the s suffix, or they would end at it. They are broken after an
// escape where the next letter is a hex digit, since "\xffb" would read as one escape. In the
// window size answer, 00 50 is 80 columns and 00 18 is 24 rows.
const StreamCase kStreams[] = {
    {"plain_data", "hello", "hello", ""},
    {"doubled_iac_is_one_byte", "a\xff\xff" "b", "a\xff" "b", ""},
    {"cr_nul_is_cr_while_not_binary", "a\r\0b\r\nc"s, "a\rb\r\nc", ""},
    {"accepts_ours", c3(kTelDo, kTelOptTtype) + c3(kTelDo, kTelOptSga), "",
     c3(kTelWill, kTelOptTtype) + c3(kTelWill, kTelOptSga)},
    {"naws_reports_the_size", c3(kTelDo, kTelOptNaws), "",
     c3(kTelWill, kTelOptNaws) + "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s},
    {"accepts_his_echo", c3(kTelWill, kTelOptEcho), "", c3(kTelDo, kTelOptEcho)},
    {"refuses_the_rest", c3(kTelDo, kTelOptEcho) + c3(kTelDo, 39) + c3(kTelWill, 24), "",
     c3(kTelWont, kTelOptEcho) + c3(kTelWont, 39) + c3(kTelDont, 24)},
    {"refusal_of_refused_is_silent", c3(kTelDont, 39) + c3(kTelWont, 200), "", ""},
    {"ttype_send", c3(kTelDo, kTelOptTtype) + "\xff\xfa\x18\x01\xff\xf0"s, "",
     c3(kTelWill, kTelOptTtype) + "\xff\xfa\x18\x00" "ANSI.SYS\xff\xf0"s},
    {"ttype_send_before_agreed_is_ignored", "\xff\xfa\x18\x01\xff\xf0x"s, "x", ""},
    {"commands_without_options_skipped", "a\xff\xf1" "b\xff\xf9" "c", "abc", ""},
    {"iac_inside_subnegotiation_ends_it", "\xff\xfa\x18\x01\xff" "\xfb\x01" "z"s, "z",
     c3(kTelDo, kTelOptEcho)},
};

class TelnetStream : public ::testing::TestWithParam<StreamCase> {};

// Every stream gives the same result whole and split at every byte.
TEST_P(TelnetStream, DecodesWholeOrSplit)
{
    const StreamCase& c = GetParam();
    // Step 1 cuts between all bytes; step 2 also leaves a three-byte command straddling two calls,
    // with its cut after the verb or after the IAC depending on where it starts.
    for (size_t step : {size_t(0), size_t(1), size_t(2)}) {
        SCOPED_TRACE(step);
        TelnetState t;
        // Each split needs a fresh state: an option agreed in the previous pass would not be
        // answered again, and the reply would come out shorter.
        telnet_init(&t);
        Out out = feed(&t, c.in, step);
        EXPECT_EQ(out.data, c.data);
        EXPECT_EQ(out.reply, c.reply);
    }
}

// The row's name becomes part of the test's name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Telnet, TelnetStream, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

// The answer names the type set last, in upper case (RFC 1091 writes types
// so); one too long for the reply room is refused and the old one kept.
TEST(Telnet, TtypeIsAnswersWithTheTypeSetLast)
{
    struct Case { const char* set; bool taken; const char* answer; };
    const Case cases[] = {
        {"vt102", true, "VT102"},
        {"ansi.sys", true, "ANSI.SYS"},
        {"xterm-256color", false, "ANSI.SYS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        TelnetState t;
        // The state is new for each row, so the ANSI.SYS expected after the refused name is the
        // default from telnet_init, not what the row before it set.
        telnet_init(&t);
        EXPECT_EQ(telnet_set_terminal_type(&t, c.set), c.taken);
        Out out = feed(&t, c3(kTelDo, kTelOptTtype) + "\xff\xfa\x18\x01\xff\xf0"s);
        EXPECT_EQ(out.reply, c3(kTelWill, kTelOptTtype) + "\xff\xfa\x18\x00"s + c.answer + "\xff\xf0"s);
    }
}

TEST(Telnet, AnswersOurOwnRequestsWithoutReplying)
{
    TelnetState t;
    telnet_init(&t);
    uint8_t start[kTelnetStartMax];
    const int n = telnet_start(&t, start);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(start), static_cast<size_t>(n)),
              c3(kTelDo, kTelOptBinary) + c3(kTelWill, kTelOptBinary) + c3(kTelDo, kTelOptSga));
    // Asking is not enough: binary input counts as on only once the peer's WILL has arrived.
    EXPECT_FALSE(telnet_binary_in(&t));
    Out out = feed(&t, c3(kTelWill, kTelOptBinary) + c3(kTelDo, kTelOptBinary) +
                           c3(kTelWill, kTelOptSga) + "\r\0"s);
    // The peer's three commands are answers to our requests. Replying to them would make the peer
    // answer in turn, and the exchange might never end.
    EXPECT_EQ(out.reply, "");
    EXPECT_TRUE(telnet_binary_in(&t));
    EXPECT_TRUE(telnet_binary_out(&t));
    EXPECT_EQ(out.data, "\r\0"s);      // binary: the NUL is data
}

// Two of our clients face to face: the Q method settles and stays quiet.
TEST(Telnet, FaceToFaceNegotiationSettles)
{
    TelnetState a, b;
    telnet_init(&a);
    telnet_init(&b);
    uint8_t buf[kTelnetStartMax];
    // The bytes are copied out of buf at once, because the next telnet_start writes over it.
    Bytes to_b(reinterpret_cast<char*>(buf), static_cast<size_t>(telnet_start(&a, buf)));
    Bytes to_a(reinterpret_cast<char*>(buf), static_cast<size_t>(telnet_start(&b, buf)));
    int rounds = 0;
    // The cap ends the loop if the two never fall silent, and the check below then fails. Here two
    // rounds do: in the first each side answers DO SGA with WILL SGA, in the second it takes that
    // WILL as its answer.
    while ((!to_a.empty() || !to_b.empty()) && rounds < 100) {
        // Both sides read before either string is replaced, so the messages cross as they would on
        // a line.
        Out at_b = feed(&b, to_b), at_a = feed(&a, to_a);
        to_a = at_b.reply;
        to_b = at_a.reply;
        ++rounds;
    }
    EXPECT_LT(rounds, 5);
    EXPECT_TRUE(telnet_binary_in(&a) && telnet_binary_out(&a));
    EXPECT_TRUE(telnet_binary_in(&b) && telnet_binary_out(&b));
}

TEST(Telnet, NegotiationStormIsAnsweredOnceEachAndStaysBounded)
{
    TelnetState t;
    telnet_init(&t);
    Bytes storm;
    for (int i = 0; i < 10000; ++i)
        storm += c3(kTelDo, kTelOptSga) + c3(kTelDont, kTelOptSga) + c3(kTelWill, 77) +
                 c3(kTelDo, kTelOptSga);
    // 4093 is not a multiple of 3, so pieces end in the middle of commands.
    Out out = feed(&t, storm, 4093);
    EXPECT_EQ(out.data, "");
    // The first round is answered in full; after it the first DO of a round
    // finds SGA already on and is not answered again.
    Bytes first = c3(kTelWill, kTelOptSga) + c3(kTelWont, kTelOptSga) + c3(kTelDont, 77) +
                  c3(kTelWill, kTelOptSga);
    Bytes later = first.substr(3);
    // 12 bytes for the first round and 9 for each later one make 90003. This must stop the test on
    // failure, as substr throws when its start lies past the end.
    ASSERT_EQ(out.reply.size(), first.size() + later.size() * 9999);
    EXPECT_EQ(out.reply.substr(0, first.size()), first);
    EXPECT_EQ(out.reply.substr(first.size(), later.size()), later);
    EXPECT_EQ(out.reply.substr(out.reply.size() - later.size()), later);
}

TEST(Telnet, EndlessSubnegotiationHoldsNothingAndEnds)
{
    TelnetState t;
    telnet_init(&t);
    Bytes open = "\xff\xfa\x18\x01"s + Bytes(1 << 20, 'x');
    Out out = feed(&t, open, 65536);
    EXPECT_EQ(out.data, "");
    EXPECT_EQ(out.reply, "");
    EXPECT_LE(t.sb_len, kTelnetSbMax);
    // An overlong TTYPE SEND is dropped, not answered; data flows after IAC SE.
    t.us[kTelOptTtype] = kQYes;
    // TTYPE has just been marked as agreed by hand, so the silence comes from the length: a SEND
    // for an option not agreed would be ignored anyway.
    out = feed(&t, "\xff\xf0" "after"s);
    EXPECT_EQ(out.data, "after");
    EXPECT_EQ(out.reply, "");
}

// cap is the room for output, and taken is how many input bytes were used up, which differs from
// the output length wherever a byte is doubled or a NUL added.
struct EncodeCase {
    const char* name;
    bool binary;
    Bytes in;
    int cap;
    Bytes out;
    int taken;
};
void PrintTo(const EncodeCase& c, std::ostream* os)
{
    *os << (c.binary ? "binary " : "") << ::testing::PrintToString(c.in) << " into " << c.cap;
}

// A sequence that does not fit whole is left for a later call. With room for 3, "ab" leaves one
// byte, too little for the doubled IAC, so taken is 2. With room for 2, "a" leaves one byte and CR
// LF stays behind together. A CR that ends the input is framed as a lone one.
const EncodeCase kEncodes[] = {
    {"cr_alone_gets_nul", false, "a\rb", 64, "a\r\0b"s, 3},
    {"cr_lf_stays", false, "a\r\nb", 64, "a\r\nb", 4},
    {"cr_at_end_gets_nul", false, "a\r", 64, "a\r\0"s, 2},
    {"iac_doubled", false, "\xff" "a\xff", 64, "\xff\xff" "a\xff\xff", 3},
    {"binary_cr_untouched", true, "a\r\0\r"s, 64, "a\r\0\r"s, 4},
    {"binary_iac_still_doubled", true, "\xff", 64, "\xff\xff", 1},
    {"stops_before_the_room_ends", true, "ab\xff" "c", 3, "ab", 2},
    {"pair_not_split", false, "a\r\n", 2, "a", 1},
};

class TelnetEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(TelnetEncode, Frames)
{
    const EncodeCase& c = GetParam();
    TelnetState t;
    telnet_init(&t);
    // Framing follows our own side of the option, so setting that alone is enough, with no
    // negotiation.
    if (c.binary) t.us[kTelOptBinary] = kQYes;
    std::vector<uint8_t> out(static_cast<size_t>(c.cap));
    // No row expects -1, so a call that left taken unset would fail the check.
    int taken = -1;
    const int n = telnet_encode(&t, reinterpret_cast<const uint8_t*>(c.in.data()),
                                static_cast<int>(c.in.size()), out.data(), c.cap, &taken);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n)), c.out);
    EXPECT_EQ(taken, c.taken);
}

INSTANTIATE_TEST_SUITE_P(Telnet, TelnetEncode, ::testing::ValuesIn(kEncodes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
