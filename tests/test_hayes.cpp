// The Hayes command interpreter alone, over a scripted network side: which
// address a dial command reaches, and what the interpreter asks of the
// network as calls begin and end. Time is whatever the test passes in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hayes.h"

namespace {

struct ScriptNet final : HayesNet {
    HayesDial answer = HayesDial::kConnected;
    std::vector<std::string> dialled;     // "telnet host port", "raw host port", "ssh [user] host port"
    int hang_ups = 0;
    std::string sent;
    int breaks = 0;

    HayesDial dial(const HayesAddress& to) override
    {
        const char* scheme = to.scheme == HayesScheme::kRaw ? "raw " : to.scheme == HayesScheme::kSsh ? "ssh " : "telnet ";
        dialled.push_back(scheme + (to.user[0] ? std::string(to.user) + " " : "") + to.host + " " +
                          std::to_string(to.port));
        return answer;
    }
    void hang_up() override { ++hang_ups; }
    int send(const uint8_t* p, int n) override
    {
        sent.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
        return n;
    }
    void send_break() override { ++breaks; }
};

class Hayes : public ::testing::Test {
protected:
    void SetUp() override { hayes_init(&m, &net, now); }

    std::string type(const std::string& s)
    {
        hayes_from_dte(&m, reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()), now);
        std::string out;
        uint8_t buf[256];
        for (int n; (n = hayes_to_dte(&m, buf, sizeof buf)) > 0;) out.append(reinterpret_cast<char*>(buf), n);
        return out;
    }

    ScriptNet net;
    HayesModem m{};
    uint64_t now = 5000;
};

// A T or P is the tone or pulse letter only directly after the D; after a
// space the address is as written, whatever letter it starts with.
TEST_F(Hayes, DialReachesTheAddressAsWritten)
{
    struct Case { const char* line; const char* dialled; };
    const Case cases[] = {
        {"ATD towel.blinkenlights.nl\r", "telnet towel.blinkenlights.nl 23"},
        {"ATD pine.example.org:2323\r", "telnet pine.example.org 2323"},
        {"ATDT towel.example\r", "telnet towel.example 23"},
        {"ATDTpine.example\r", "telnet pine.example 23"},
        {"ATDPpine.example\r", "telnet pine.example 23"},
        {"atdp host.example\r", "telnet host.example 23"},
        {"AT DTtowel.example\r", "telnet towel.example 23"},      // the default dial prefix
        {"ATDThost\r", "telnet host 23"},
        {"ATD host\r", "telnet host 23"},
        {"ATDtelnet://tv.example:24\r", "telnet tv.example 24"},
        {"ATDT telnet://tv.example\r", "telnet tv.example 23"},
        {"ATD raw://127.0.0.1:5000/\r", "raw 127.0.0.1 5000"},
        {"ATD RAW://pc.example\r", "raw pc.example 23"},
        {"ATDT[::1]:2323\r", "telnet ::1 2323"},
        {"ATS7=30D pc.example\r", "telnet pc.example 23"},
        {"ATE1 D p.example\r", "telnet p.example 23"},
        {"ATDTssh://bbs.example\r", "ssh bbs.example 22"},
        {"ATD SSH://New@bbs.example:2222\r", "ssh New bbs.example 2222"},   // the name keeps its case
        {"ATDssh://me@corp@[::1]:22/\r", "ssh me@corp ::1 22"},
    };
    net.answer = HayesDial::kBusy;          // each dial ends at once, back in command mode
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        net.dialled.clear();
        type(c.line);
        ASSERT_EQ(net.dialled.size(), 1u);
        EXPECT_EQ(net.dialled[0], c.dialled);
    }
    // A/ repeats the line with its spaces where they were.
    net.dialled.clear();
    type("ATD towel.example\rA/");
    EXPECT_EQ(net.dialled, (std::vector<std::string>{"telnet towel.example 23", "telnet towel.example 23"}));
}

TEST_F(Hayes, SshAddressWithAnEmptyUserIsAnError)
{
    type("ATE0\r");
    EXPECT_EQ(type("ATDTssh://@bbs.example\r"), "\r\nERROR\r\n");
    EXPECT_TRUE(net.dialled.empty());
}

// While the far end waits for the user (a password, a host key to accept),
// keys are the answer rather than an abandon, S7 waits, and the call's own
// text reaches the terminal before its result.
TEST_F(Hayes, AnsweringDuringADialPassesKeysAndHoldsS7)
{
    type("ATE0\r");
    net.answer = HayesDial::kPending;
    type("ATDssh://h\r");
    const uint8_t ask[] = "Password: ";
    EXPECT_EQ(hayes_dial_show(&m, ask, 10), 10);
    hayes_dial_answering(&m, true, now);
    EXPECT_EQ(type("pw\r"), "Password: ");
    EXPECT_EQ(net.sent, "pw\r");
    EXPECT_EQ(hayes_next_deadline(&m, now), -1);
    now += 600000;
    hayes_poll(&m, now);
    EXPECT_EQ(hayes_call(&m), HayesCall::kDialing);
    hayes_dial_answering(&m, false, now);
    EXPECT_EQ(hayes_next_deadline(&m, now), 50000);            // S7 again, in full
    EXPECT_EQ(type("x"), "\r\nNO CARRIER\r\n");               // a key abandons again
    EXPECT_EQ(net.hang_ups, 1);
    EXPECT_EQ(hayes_dial_show(&m, ask, 10), 0);                // no call: nothing shown
}

// Every way a call ends tells the network once, and a dial's late answer
// after the call was given up changes nothing.
TEST_F(Hayes, EveryEndOfACallHangsTheNetworkUp)
{
    type("ATE0\r");
    net.answer = HayesDial::kPending;
    EXPECT_EQ(type("ATD a\r"), "");
    EXPECT_FALSE(hayes_carrier(&m));
    EXPECT_EQ(type("x"), "\r\nNO CARRIER\r\n");                 // a key abandons the dial
    EXPECT_EQ(net.hang_ups, 1);
    hayes_dial_result(&m, HayesDial::kConnected, now);         // too late
    EXPECT_EQ(hayes_call(&m), HayesCall::kIdle);

    type("ATD a\r");
    now += 49999;
    hayes_poll(&m, now);
    EXPECT_EQ(type(""), "");
    now += 1;
    hayes_poll(&m, now);                                       // S7 = 50 s
    EXPECT_EQ(type(""), "\r\nNO ANSWER\r\n");
    EXPECT_EQ(net.hang_ups, 2);

    type("ATD a\r");
    hayes_dial_result(&m, HayesDial::kConnected, now);
    EXPECT_EQ(type(""), "\r\nCONNECT 2400\r\n");
    EXPECT_TRUE(hayes_carrier(&m));
    EXPECT_EQ(type("data"), "");
    EXPECT_EQ(net.sent, "data");
    hayes_break(&m);
    EXPECT_EQ(net.breaks, 1);
    hayes_lost(&m, now);
    EXPECT_EQ(type(""), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(net.hang_ups, 3);
    EXPECT_FALSE(hayes_carrier(&m));
    hayes_lost(&m, now);                                       // nothing left to lose
    EXPECT_EQ(type(""), "");
    EXPECT_EQ(net.hang_ups, 3);

    net.answer = HayesDial::kBusy;
    EXPECT_EQ(type("ATD a\r"), "\r\nBUSY\r\n");
    EXPECT_EQ(net.hang_ups, 4);
    EXPECT_EQ(type("ATH\r"), "\r\nOK\r\n");                     // no call: nothing to hang up
    EXPECT_EQ(net.hang_ups, 4);
}

// CONNECT reports the port's rate, the fast ones too; a break in command
// state goes nowhere.
TEST_F(Hayes, ConnectNamesTheFastRatesAndABreakOffLineDoesNothing)
{
    for (unsigned bps : {115200u, 921600u, 3000000u}) {
        SCOPED_TRACE(bps);
        hayes_set_rate(&m, bps);
        EXPECT_EQ(type("ATD a\r"), "ATD a\r\r\nCONNECT " + std::to_string(bps) + "\r\n");   // echo, then the result
        hayes_lost(&m, now);
        type("");
    }
    hayes_break(&m);
    EXPECT_EQ(net.breaks, 0);
}

}  // namespace
