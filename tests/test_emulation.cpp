// The emulation in force: the default by the kind of line, the settings over
// it, an ssh:// call's own, the Alt-T switch, the terminal type told to the
// line, the init string at start-up, and how keys reach the line under it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/keys.h"
#include "core/emulation.h"
#include "core/program.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "setup/settings.h"
#include "sim/fixture.h"
#include "sim/sim.h"

namespace {

using namespace simtest;

constexpr uint16_t kAltT = alt_key('T'), kAltI = alt_key('I'), kAltE = alt_key('E');

class Emulation : public ::testing::Test {
protected:
    void start(int kind, const std::vector<std::string>& run_settings = {})
    {
        fresh_platform();
        serial_tx_discard();
        config_defaults();
        no_capture();
        first_run_menu = nullptr;
        sim_set_com_kind(kind);
        sim_set_run_settings(run_settings);
        startup();
        started = true;
    }
    void TearDown() override
    {
        if (started) shutdown_program();
    }

    static void run_until(const std::function<bool()>& done, uint32_t max_ticks = 2000)
    {
        const uint32_t end = sim_now() + max_ticks;
        while (!done() && sim_now() < end)
            if (!main_loop_pass()) plat_idle();
    }
    static void run_ticks(uint32_t ticks) { run_until([] { return false; }, ticks); }
    // The keys, then what they put on the line.
    static std::string sent_for(const std::vector<uint16_t>& keys)
    {
        run_ticks(2);
        sim_line_clear_sent();
        queue(keys);
        run_until([] { return !sim_keys_pending(); });
        run_ticks(2);
        return sim_line_sent();
    }

    bool started = false;
};

const std::string kInit = "AT S0=0 S7=30 E1 V1 Q0 X1\r";

TEST_F(Emulation, FollowsTheLineUnlessTheSettingsChoose)
{
    struct Case {
        const char* name;
        int kind;
        std::vector<std::string> settings;
        uint8_t emulation;
        const char* type;
        const char* ssh_type;
        std::string backspace;
        bool init;
    };
    const Case cases[] = {
        {"built-in modem: ANSI, BS, init", kComModem, {}, kEmulationAnsi, "ansi.sys", "vt102", "\x08", true},
        {"serial device: VT, DEL, no init", kComDevice, {}, kEmulationVt, "vt102", "vt102", "\x7f", false},
        {"exec: line: VT, DEL, no init", kComExec, {}, kEmulationVt, "vt102", "vt102", "\x7f", false},
        {"emulation=vt on the modem", kComModem, {"emulation=vt"}, kEmulationVt, "vt102", "vt102", "\x7f", true},
        {"emulation=ansi on a device", kComDevice, {"emulation=ansi"}, kEmulationAnsi, "ansi.sys", "ansi.sys", "\x08",
         false},
        {"backspace=bs on a device", kComDevice, {"backspace=bs"}, kEmulationVt, "vt102", "vt102", "\x08", false},
        {"backspace=del on the modem", kComModem, {"backspace=del"}, kEmulationAnsi, "ansi.sys", "vt102", "\x7f", true},
        {"init=always: a real modem on a serial port", kComDevice, {"init=always"}, kEmulationVt, "vt102", "vt102",
         "\x7f", true},
        {"init=never on the built-in modem", kComModem, {"init=never"}, kEmulationAnsi, "ansi.sys", "vt102", "\x08",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.kind, c.settings);
        run_ticks(2);
        EXPECT_EQ(sim_line_sent(), c.init ? kInit : "") << "the init string at start-up";
        EXPECT_EQ(terminal.emulation, c.emulation);
        EXPECT_EQ(sim_terminal_type(), c.type);
        EXPECT_EQ(sim_ssh_terminal_type(), c.ssh_type);
        EXPECT_EQ(sent_for({kBackspace, kCtrlH}), c.backspace + "\x08") << "Ctrl-H is BS always";
        shutdown_program();
        started = false;
    }
}

TEST_F(Emulation, AltISendsTheInitStringOnAnyLine)
{
    start(kComExec);
    EXPECT_EQ(sent_for({kAltI}), kInit);
}

TEST_F(Emulation, AnSshCallIsVtUntilItEndsUnlessTheUserChose)
{
    for (bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "emulation=ansi" : "auto");
        start(kComModem, chosen ? std::vector<std::string>{"emulation=ansi"} : std::vector<std::string>{});
        sim_set_com_kind(kComSshCall);
        EXPECT_EQ(sent_for({kUp, kBackspace}), chosen ? "\x1b[A\x08" : "\x1b[A\x7f");
        EXPECT_EQ(terminal.emulation, chosen ? kEmulationAnsi : kEmulationVt);
        EXPECT_EQ(sim_terminal_type(), chosen ? "ansi.sys" : "vt102");
        sim_set_com_kind(kComModem);   // hung up
        EXPECT_EQ(sent_for({kEnd, kBackspace}), "\x1b[K\x08");
        EXPECT_EQ(terminal.emulation, kEmulationAnsi);
        shutdown_program();
        started = false;
    }
}

TEST_F(Emulation, ApplicationCursorKeysAreTheHostsChoiceInVt)
{
    start(kComExec);
    terminal.cursor_keys_application = 1;   // DECCKM set by the host
    EXPECT_EQ(sent_for({kUp, kHome, kDel}), "\x1bOA\x1bOH\x1b[3~");
    terminal.cursor_keys_application = 0;
    EXPECT_EQ(sent_for({kUp, kHome, kDel}), "\x1b[A\x1b[H\x1b[3~");
}

TEST_F(Emulation, TypedCharactersBeyondAsciiGoAsUtf8OnlyInVt)
{
    start(kComModem);
    EXPECT_EQ(sent_for({0x0082}), "\x82");
    start(kComDevice);
    EXPECT_EQ(sent_for({0x0082}), "\xc3\xa9");
}

// The window lists the four choices, the one in force selected; Enter on
// another applies it, Esc leaves everything as it was.
TEST_F(Emulation, AltTSwitchesThePortsEmulationAndBackspace)
{
    start(kComDevice);
    std::string shown;
    at_tick(sim_now() + 5, [&] {
        for (int r = 8; r < 16; ++r) shown += trimmed(sim_row(r)) + "\n";
    });
    sim_key_at(sim_now() + 3, kAltT);
    sim_key_at(sim_now() + 10, kEsc);
    run_until([] { return !sim_keys_pending(); });
    EXPECT_NE(shown.find("For this port:"), std::string::npos) << shown;
    EXPECT_NE(shown.find("ANSI   Backspace BS"), std::string::npos) << shown;
    EXPECT_NE(shown.find("VT102  Backspace DEL"), std::string::npos) << shown;
    EXPECT_EQ(terminal.emulation, kEmulationVt) << "Esc chose nothing";

    // VT102 DEL is selected; Up twice is ANSI BS, Down once from there ANSI DEL.
    EXPECT_EQ(sent_for({kAltT, kUp, kUp, kEnter, kBackspace, kEnd}), "\x08\x1b[K");
    EXPECT_EQ(terminal.emulation, kEmulationAnsi);
    EXPECT_EQ(sim_terminal_type(), "ansi.sys");
    EXPECT_EQ(sent_for({kAltT, kDown, kEnter, kBackspace}), "\x7f");
    EXPECT_EQ(terminal.emulation, kEmulationAnsi);
}

TEST_F(Emulation, ASwitchDuringACallEndsWithTheCall)
{
    start(kComModem);   // the carrier is up: a call is on line
    EXPECT_EQ(sent_for({kAltT, kDown, kDown, kEnter, kEnd}), "\x1b[F");
    EXPECT_EQ(terminal.emulation, kEmulationVt);
    sim_carrier_at(sim_now() + 1, false);
    EXPECT_EQ(sent_for({kEnd}), "\x1b[K");
    EXPECT_EQ(terminal.emulation, kEmulationAnsi) << "back to the port's own";
}

// Alt-O's port change: the old port's choice is forgotten, the new line's
// default holds.
TEST_F(Emulation, APortChangeForgetsThePortsChoice)
{
    start(kComModem);
    sim_carrier_at(sim_now() + 1, false);   // no call: the choice is the port's
    EXPECT_EQ(sent_for({kAltT, kDown, kDown, kEnter, kBackspace}), "\x7f");
    EXPECT_EQ(terminal.emulation, kEmulationVt);
    sim_set_com_kind(kComModem);
    config.port_index = 1;
    EXPECT_EQ(sent_for({kBackspace}), "\x08");
    EXPECT_EQ(terminal.emulation, kEmulationAnsi);
}

// A sequence is queued whole or not at all: half of one would reach the
// host as other keys.
TEST_F(Emulation, ASequenceThatDoesNotFitTheTransmitRingIsDroppedWhole)
{
    start(kComExec);
    run_ticks(2);
    sim_device_take_limit(0);   // the device takes nothing: the ring fills
    int queued = 0;
    while (serial_put('x') != 0) ++queued;
    serial_tx_discard();
    for (int i = 0; i < kTxRingSize - 3; ++i) serial_put('x');
    sim_line_clear_sent();
    queue({kF5, kUp, kBackspace});   // 5 bytes: no room; 3: fits; then 1: no room
    run_until([] { return !sim_keys_pending(); });
    sim_device_take_limit(-1);
    run_ticks(5);
    EXPECT_EQ(queued, kTxRingSize);
    EXPECT_EQ(sim_line_sent(), std::string(kTxRingSize - 3, 'x') + "\x1b[A");
}

TEST_F(Emulation, LocalEchoShowsTypedCharactersNotSequences)
{
    start(kComExec);
    config.local_echo = 1;
    term_put_string("\x1b[2J\x1b[H");   // a clear and home in either emulation (FF is a line feed in VT)
    sent_for({ch('o'), kUp, ch('k'), kLeft, ch('x'), kBackspace});   // Backspace sends DEL here
    EXPECT_EQ(trimmed(sim_row(1)), "ok");
}

}  // namespace
