// The program in terminal mode with the built-in modem's interpreter behind
// its COM port: dial commands typed at the terminal, the results on the
// screen, the carrier on the status line, data both ways once connected,
// the +++ escape and the ways a call ends.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/config.h"
#include "core/program.h"
#include "serial/serial.h"
#include "sim/fixture.h"
#include "sim/sim.h"
#include "sim/sim_modem.h"

namespace {

using namespace simtest;

constexpr uint16_t kAltH = 0x2300;
constexpr uint32_t kGuardTicks = 20;     // a little over S12's 1 s

std::string screen()
{
    std::string all;
    for (int r = 1; r < 25; ++r) all += trimmed(sim_row(r)) + "\n";
    return all;
}

bool shows(const std::string& text) { return screen().find(text) != std::string::npos; }
std::string dump() { std::string s; for (char c : screen()) { if (c == 10) s += "\\n"; else if (c < 32 || c > 126) s += "<" + std::to_string((unsigned char)c) + ">"; else s += c; } return s; }

std::string status_carrier() { return sim_row(0).substr(67, 7); }

class ModemDial : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_platform();
        serial_tx_discard();
        config_defaults();
        no_capture();
        first_run_menu = nullptr;
        sim_modem_attach([this](const HayesAddress& to) {
            dialled.push_back(std::string(to.scheme == HayesScheme::kRaw ? "raw://" : "telnet://") +
                              to.host + ":" + std::to_string(to.port));
            return answer;
        });
        startup();
        run_until([] { return shows("OK"); });   // the init string's answer
        ASSERT_TRUE(shows("AT S0=0 S7=30 E1 V1 Q0 X1\nOK\n")) << dump();
        clear_screen();
    }
    void TearDown() override
    {
        shutdown_program();
        sim_modem_detach();
    }

    static void run_until(const std::function<bool()>& done, uint32_t max_ticks = 2000)
    {
        const uint32_t end = sim_now() + max_ticks;
        while (!done() && sim_now() < end)
            if (!main_loop_pass()) plat_idle();
    }
    static void run_ticks(uint32_t ticks) { run_until([] { return false; }, ticks); }
    static void keys(const std::string& text)
    {
        type(text);
        run_until([] { return !sim_keys_pending(); });
        run_ticks(3);
    }
    static void clear_screen() { put("\x1b[2J\x1b[H"); }

    HayesDial answer = HayesDial::kConnected;
    std::vector<std::string> dialled;
};

TEST_F(ModemDial, ConnectsCarriesDataBothWaysAndEscapesToHangUp)
{
    EXPECT_EQ(status_carrier(), "Offline");
    keys("ATDT raw://127.0.0.1:5000\r");
    EXPECT_EQ(dialled, std::vector<std::string>{"raw://127.0.0.1:5000"});
    EXPECT_TRUE(shows("ATDT raw://127.0.0.1:5000\nCONNECT 2400\n")) << dump();
    EXPECT_EQ(status_carrier(), "Online ");

    sim_modem_remote_send("Welcome to the board\r\n");
    run_ticks(3);
    EXPECT_TRUE(shows("Welcome to the board")) << dump();
    keys("hello+");
    EXPECT_EQ(sim_modem_remote_received(), "hello+");

    // +++ with the guard time on both sides: command mode, call kept.
    run_ticks(kGuardTicks);
    keys("+++");
    EXPECT_EQ(sim_modem_call(), HayesCall::kOnline);          // the guard time after is still running
    run_ticks(kGuardTicks);
    EXPECT_EQ(sim_modem_call(), HayesCall::kOnlineCommand);
    EXPECT_TRUE(shows("Welcome to the board\n\nOK\n")) << dump();
    EXPECT_EQ(sim_modem_remote_received(), "hello++++");      // the escape went out too, as on a modem
    EXPECT_EQ(status_carrier(), "Online ");

    sim_modem_remote_send("held");                             // waits while in command mode
    keys("ATH\r");
    EXPECT_TRUE(shows("ATH\nOK\n")) << dump();
    EXPECT_FALSE(shows("held"));
    run_ticks(2);
    EXPECT_EQ(status_carrier(), "Offline");
    EXPECT_EQ(sim_modem_hang_ups(), 1);
}

TEST_F(ModemDial, ResultsOfACallThatDoesNotConnect)
{
    struct Case { HayesDial answer; const char* line; const char* result; uint32_t ticks; };
    const Case cases[] = {
        {HayesDial::kBusy, "ATX4DT bbs.example\r", "BUSY", 3},
        {HayesDial::kBusy, "ATX1DT bbs.example\r", "NO CARRIER", 3},       // X1 does not say BUSY
        {HayesDial::kNoDialtone, "ATX4D bbs.example\r", "NO DIALTONE", 3},
        {HayesDial::kNoCarrier, "ATDP bbs.example\r", "NO CARRIER", 3},
        {HayesDial::kNoAnswer, "ATX3DT bbs.example\r", "NO ANSWER", 3},
        {HayesDial::kPending, "ATX4DT bbs.example\r", "NO ANSWER", 30 * 19},  // S7=30 runs out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        answer = c.answer;
        dialled.clear();
        clear_screen();
        keys(c.line);
        run_ticks(c.ticks);
        EXPECT_EQ(dialled, std::vector<std::string>{"telnet://bbs.example:23"});
        EXPECT_TRUE(shows(std::string(c.line, std::string(c.line).size() - 1) + "\n" + c.result + "\n"))
            << dump();
        EXPECT_EQ(status_carrier(), "Offline");
        EXPECT_EQ(sim_modem_call(), HayesCall::kIdle);
    }
}

// A call that is still ringing ends when the remote answers; the far end
// leaving and Alt-H (DTR dropped, &D2) each end a call with NO CARRIER.
TEST_F(ModemDial, ARingingCallAnswersAndEveryHangUpDropsCarrier)
{
    answer = HayesDial::kPending;
    keys("ATDT bbs.example\r");
    run_ticks(100);
    EXPECT_EQ(sim_modem_call(), HayesCall::kDialing);
    sim_modem_answer(HayesDial::kConnected);
    run_ticks(3);
    EXPECT_TRUE(shows("CONNECT 2400")) << dump();
    EXPECT_EQ(status_carrier(), "Online ");
    sim_modem_remote_hang_up();
    run_ticks(3);
    EXPECT_TRUE(shows("CONNECT 2400\n\nNO CARRIER\n")) << dump();
    EXPECT_EQ(status_carrier(), "Offline");

    answer = HayesDial::kConnected;
    clear_screen();
    keys("ATDT bbs.example\r");
    EXPECT_EQ(status_carrier(), "Online ");
    sim_key(kAltH);
    run_ticks(40);
    EXPECT_TRUE(shows("CONNECT 2400\n\nNO CARRIER\n")) << dump();
    EXPECT_EQ(status_carrier(), "Offline");
    EXPECT_EQ(sim_modem_hang_ups(), 2);
}

}  // namespace
