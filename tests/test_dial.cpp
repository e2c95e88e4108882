// The dialer against the built-in modem's Hayes interpreter: the bytes it
// sends, the countdown of the dial wait and of the pause, the last status,
// SPACE and ESC, the round of tagged entries, and what a connection sets.
// The dialing directory is reached as the user reaches it, from the main loop.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/text.h"
#include "core/program.h"
#include "dial/dialer.h"
#include "dial/directory.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "sim/fixture.h"
#include "sim/sim.h"
#include "sim/sim_modem.h"
#include "transfer/session.h"

namespace {

using namespace simtest;

constexpr uint16_t kSpace = 0x3920;

// The directory window's interior begins at screen row 2, column 6.
std::string at(int row, int col, int length) { return sim_row(row).substr(col, length); }
std::string dialing_line() { return trimmed(at(19, 15, 57)); }
std::string last_status_cells() { return at(20, 19, 30); }
std::string last_status() { return trimmed(last_status_cells()); }
std::string progress() { return at(21, 7, 26); }
bool waiting() { return progress().substr(0, 23) == "Waiting for connection:"; }
bool pausing() { return progress().substr(0, 10) == "Pausing..."; }
std::string count_at(int col) { return trimmed(at(21, col, 3).substr(at(21, col, 3).find_first_not_of(' ') % 3)); }
bool directory_open() { return at(1, 9, 17) == "Dialing Directory"; }

std::string dump_screen()
{
    std::string s;
    for (int r = 0; r < 25; ++r) s += trimmed(sim_row(r)) + "\n";
    return s;
}

class Dialer : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_platform();
        serial_tx_discard();
        config_defaults();
        no_capture();
        first_run_menu = nullptr;
        sim_modem_attach([this](const HayesAddress& to) {
            dialled.push_back(to.host);
            dial_ticks.push_back(sim_now());
            return on_dial ? on_dial(to) : HayesDial::kPending;
        });
        startup();
        run_until([] { return sim_row(2).find("OK") != std::string::npos; });   // the init string's answer
        for (int i = 0; i < kDialEntries; ++i) {
            text_copy(dial_directory[i].name, ("Board " + std::to_string(i)).c_str());
            text_copy(dial_directory[i].number, ("host" + std::to_string(i)).c_str());
        }
        dial_state.dial_page_start = 0;
        dial_state.dial_row = 0;
        dial_tags_clear();
        dial_state.directory_edited = false;
        select_transfer_protocol(1);
        sim_line_clear_sent();
    }
    void TearDown() override
    {
        sim_modem_watch(nullptr);
        shutdown_program();
        sim_modem_detach();
    }

    static void run_until(const std::function<bool()>& done, uint32_t max_ticks = 5000)
    {
        const uint32_t end = sim_now() + max_ticks;
        while (!done() && sim_now() < end)
            if (!main_loop_pass()) plat_idle();
    }
    // Alt-D from the main loop, then ENTER; returns once the directory has
    // closed (ESC, or a connection).
    void dial(std::vector<uint16_t> before_enter = {})
    {
        sim_key(alt_key('D'));
        queue(before_enter);
        sim_key(kEnter);
        main_loop_pass();
        EXPECT_EQ(current_window, nullptr);
    }
    // Runs fn at every service while the program runs.
    static void watch(std::function<void()> fn) { sim_modem_watch(std::move(fn)); }

    std::function<HayesDial(const HayesAddress&)> on_dial;
    std::vector<std::string> dialled;
    std::vector<uint32_t> dial_ticks;
};

// Each new value a watcher sees, once.
struct Sequence {
    std::vector<std::string> values;
    void see(const std::string& v) { if (!v.empty() && (values.empty() || values.back() != v)) values.push_back(v); }
};

std::vector<std::string> count_down(int from)
{
    std::vector<std::string> v;
    for (int i = from; i >= 1; --i) v.push_back(std::to_string(i));
    return v;
}

TEST_F(Dialer, SendsPrefixAndNumberCountsDownTheWaitPausesAndRedials)
{
    text_copy(dial_directory[0].number, "555-1234");
    Sequence wait_counts, pause_counts, statuses;
    std::string dialing;
    int pauses = 0;
    bool was_pausing = false;
    watch([&] {
        if (!directory_open()) return;
        if (waiting() && dialled.size() == 1) wait_counts.see(count_at(30));
        if (waiting()) dialing = dialing_line();
        if (pausing()) pause_counts.see(count_at(17));
        if (pausing() && !was_pausing) ++pauses;
        was_pausing = pausing();
        statuses.see(last_status());
    });
    on_dial = [&](const HayesAddress&) {
        if (dialled.size() == 2) queue({kEsc, kEsc});   // stops the second attempt, then leaves
        return HayesDial::kPending;                       // rings until S7 (30 s) passes
    };
    dial();

    // A CR first, the prefix and number with a CR for each attempt; the
    // cancel string after the wait ran out and after ESC.
    EXPECT_EQ(sim_line_sent(), "\rAT DT555-1234\r\rAT DT555-1234\r\r");
    EXPECT_EQ(dialled, (std::vector<std::string>{"555-1234", "555-1234"}));
    EXPECT_EQ(dialing, "Board 0, 555-1234");
    EXPECT_EQ(wait_counts.values, count_down(30));
    EXPECT_EQ(pause_counts.values, count_down(5));
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(statuses.values, std::vector<std::string>{"Time Elapsed"});
    EXPECT_EQ(std::string(dial_last_status), "User Cancelled");
    // 30 periods of which the first has 19 ticks, then 5 of the pause.
    ASSERT_EQ(dial_ticks.size(), 2u);
    const uint32_t between = dial_ticks[1] - dial_ticks[0];
    EXPECT_GE(between, 19u + 29 * 18 + 19 + 4 * 18);
    EXPECT_LE(between, 19u + 29 * 18 + 19 + 4 * 18 + 10);
    EXPECT_EQ(sim_modem_hang_ups(), 2);                   // both calls ended by the cancel string
}

TEST_F(Dialer, SpaceCancelsAnAttemptOrSkipsThePauseAndEscInThePauseStops)
{
    bool esc_sent = false;
    watch([&] {
        if (dialled.size() == 2 && pausing() && !esc_sent) {
            esc_sent = true;
            queue({kEsc, kEsc});   // stops dialing, then leaves the directory
        }
    });
    on_dial = [&](const HayesAddress&) {
        if (dialled.size() == 1) queue({kSpace, kSpace});   // cancels, then skips the pause
        if (dialled.size() == 2) queue({kSpace});           // cancels; the pause runs
        return HayesDial::kPending;
    };
    dial();
    EXPECT_EQ(dialled, (std::vector<std::string>{"host0", "host0"}));
    ASSERT_EQ(dial_ticks.size(), 2u);
    EXPECT_LT(dial_ticks[1] - dial_ticks[0], 19u);       // no pause between them
    EXPECT_EQ(sim_line_sent(), "\rAT DThost0\r\rAT DThost0\r\r");
    EXPECT_EQ(std::string(dial_last_status), "User Cancelled");
    EXPECT_TRUE(esc_sent);
    EXPECT_FALSE(sim_keys_pending());
}

TEST_F(Dialer, TheModemsAnswerIsTheLastStatusAndEndsTheAttempt)
{
    struct Case { const char* xlevel; HayesDial outcome; const char* status; };
    const Case cases[] = {
        {"ATX1\r", HayesDial::kNoCarrier, "NO CARRIER"},
        {"ATX1\r", HayesDial::kBusy, "NO CARRIER"},
        {"ATX4\r", HayesDial::kBusy, "BUSY"},
        {"ATX4\r", HayesDial::kNoDialtone, "NO DIALTONE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        serial_put_string(c.xlevel);
        run_until([] { return false; }, 10);
        dialled.clear();
        dial_ticks.clear();
        uint32_t paused_at = 0;
        std::string cells;
        watch([&] {
            if (pausing() && paused_at == 0) {
                paused_at = sim_now();
                cells = last_status_cells();
                queue({kEsc, kEsc});
            }
        });
        on_dial = [&](const HayesAddress&) { return c.outcome; };
        dial();
        // CR LF around the words are not part of it; the rest of the field is blank.
        EXPECT_EQ(cells, c.status + std::string(30 - text_length(c.status), ' '));
        EXPECT_EQ(std::string(dial_last_status), c.status);
        ASSERT_EQ(dial_ticks.size(), 1u);
        EXPECT_LT(paused_at - dial_ticks[0], 10u);        // at once, not after the dial wait
    }
}

TEST_F(Dialer, TaggedEntriesAreDialledInTurnUntilOneConnects)
{
    DialEntry& answering = dial_directory[10];
    answering.rate_index = 4, answering.data_index = 0, answering.parity_index = 2, answering.stop_index = 1;
    answering.local_echo = 1, answering.add_linefeeds = 1, answering.protocol_index = 3;
    dial_directory[3].rate_index = 1;
    int pauses = 0;
    bool was_pausing = false;
    watch([&] {
        if (pausing() && !was_pausing) ++pauses;
        was_pausing = pausing();
    });
    on_dial = [&](const HayesAddress& to) {
        const bool answers = std::string(to.host) == "host10" && dialled.size() == 4;
        return answers ? HayesDial::kConnected : HayesDial::kNoCarrier;
    };
    const size_t tones_before = sim_tones().size();
    // Entries 3 and 10 tagged, the highlight left on entry 0.
    std::vector<uint16_t> tag_keys;
    for (int i = 0; i < 3; ++i) tag_keys.push_back(kDown);
    tag_keys.push_back(kSpace);                                   // 3, highlight to 4
    for (int i = 4; i < 10; ++i) tag_keys.push_back(kDown);
    tag_keys.push_back(kSpace);                                   // 10
    for (int i = 0; i < 11; ++i) tag_keys.push_back(kUp);
    dial(tag_keys);

    EXPECT_EQ(dialled, (std::vector<std::string>{"host3", "host10", "host3", "host10"}));
    EXPECT_EQ(pauses, 3);
    EXPECT_FALSE(directory_open()) << dump_screen();
    EXPECT_EQ(std::string(dial_last_status), "Connected");
    // The connected entry is untagged, the other stays tagged.
    EXPECT_FALSE(dial_state.dial_tags[10]);
    EXPECT_TRUE(dial_state.dial_tags[3]);
    EXPECT_EQ(dial_state.dial_tag_count, 1);
    // Its line settings, echo, linefeeds and protocol are in force.
    EXPECT_EQ(config.rate_index, 4);
    const SimLine line = sim_line_settings();
    EXPECT_EQ(line.bps, 9600u);
    EXPECT_EQ(line.data_bits, 7);
    EXPECT_EQ(line.parity, 'E');
    EXPECT_EQ(line.stop_bits, 2);
    EXPECT_EQ(config.local_echo, 1);
    EXPECT_EQ(config.add_linefeeds, 1);
    EXPECT_EQ(selected_transfer_protocol(), 3);
    EXPECT_EQ(at(0, 57, 5), " 9600");
    EXPECT_EQ(at(0, 62, 4), "\x07" "7E2");
    EXPECT_EQ(at(0, 37, 5), "ON   ");
    EXPECT_EQ(at(0, 52, 5), "ON   ");
    // The end tune: 16 notes.
    int notes = 0;
    const std::vector<SimTone> tones = sim_tones();
    for (size_t i = tones_before; i < tones.size(); ++i) notes += tones[i].on ? 1 : 0;
    EXPECT_GE(notes, 16);

    // On line: the status line follows the carrier and the remote's bytes
    // reach the terminal with the entry's added linefeeds.
    sim_modem_remote_send("Welcome\r");
    run_until([] { return at(0, 67, 7) == "Online "; }, 50);
    run_until([] { return false; }, 5);
    EXPECT_EQ(at(0, 67, 7), "Online ");
    EXPECT_NE(dump_screen().find("Welcome\n"), std::string::npos) << dump_screen();
}

TEST_F(Dialer, TheF1MenusDialOpensTheDirectory)
{
    bool opened = false;
    watch([&] {
        if (!opened && directory_open()) {
            opened = true;
            queue({kEsc});
        }
    });
    queue({kF1, ch('d')});
    run_until([&] { return opened && !sim_keys_pending(); }, 100);
    EXPECT_TRUE(opened);
    EXPECT_EQ(current_window, nullptr);
    EXPECT_TRUE(dialled.empty());
}

// An answer longer than the status field shows its first 30 characters and
// leaves nothing behind in the window.
TEST_F(Dialer, ALongAnswerFitsTheStatusField)
{
    sim_modem_detach();
    sim_carrier_at(sim_now(), false);
    const std::string answer = "RINGING ON THE LINE, PLEASE HOLD FOR THE NEXT FREE PORT";
    bool answered = false;
    std::string row;
    uint8_t frame = 0;
    sim_peer([&](const std::string& sent) {
        if (!answered && sent.find("AT DThost0\r") != std::string::npos) {
            answered = true;
            return sent.substr(sent.find("AT")) + "\r\n" + answer + "\r\n";
        }
        if (answered && pausing() && !sim_keys_pending()) {
            row = at(20, 6, 68);
            frame = sim_char(20, 74);
            queue({kEsc, kEsc});
        }
        return std::string();
    });
    dial();
    EXPECT_EQ(std::string(dial_last_status), answer);
    EXPECT_EQ(row, " Last Status:" + answer.substr(0, 30) + std::string(68 - 13 - 30, ' '));
    EXPECT_EQ(frame, 0xBA);
    sim_peer(nullptr);
}

// Each status blanks the whole field first: a shorter answer after a longer
// one leaves nothing of the longer one behind.
TEST_F(Dialer, EachStatusBlanksTheTailOfTheOneBefore)
{
    serial_put_string("ATX4\r");
    run_until([] { return false; }, 10);
    std::vector<std::string> cells;
    bool was_pausing = false;
    watch([&] {
        if (pausing() && !was_pausing) {
            cells.push_back(last_status_cells());
            if (cells.size() == 2) queue({kEsc, kEsc});
            else queue({kSpace});   // skips the pause
        }
        was_pausing = pausing();
    });
    on_dial = [&](const HayesAddress&) { return dialled.size() == 1 ? HayesDial::kNoDialtone : HayesDial::kBusy; };
    dial();
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0], "NO DIALTONE" + std::string(19, ' '));
    EXPECT_EQ(cells[1], "BUSY" + std::string(26, ' '));
}

// One tagged entry is a round of one: every redial goes to it, never to the
// highlighted entry.
TEST_F(Dialer, ASingleTaggedEntryIsRedialledNotTheHighlightedOne)
{
    watch([&] {
        if (dialled.size() == 3 && pausing() && !sim_keys_pending()) queue({kEsc, kEsc});
    });
    on_dial = [&](const HayesAddress&) { return HayesDial::kNoCarrier; };
    // Entry 3 tagged, the highlight back on entry 0.
    dial({kDown, kDown, kDown, kSpace, kUp, kUp, kUp, kUp});
    EXPECT_EQ(dialled, (std::vector<std::string>{"host3", "host3", "host3"}));
    EXPECT_TRUE(dial_state.dial_tags[3]);
}

// A modem that ends its answer line before raising the carrier still
// connects: after the line the carrier has a moment to come up.
TEST_F(Dialer, TheCarrierMayFollowTheAnswerLine)
{
    sim_modem_detach();
    sim_carrier_at(sim_now(), false);
    bool answered = false;
    sim_peer([&](const std::string& sent) {
        if (!answered && sent.find("AT DThost0\r") != std::string::npos) {
            answered = true;
            sim_carrier_at(sim_now() + 1, true);
            return sent.substr(sent.find("AT")) + "\r\nCONNECT 2400\r\n";
        }
        if (answered && pausing() && !sim_keys_pending()) queue({kEsc, kEsc});
        return std::string();
    });
    dial();
    EXPECT_EQ(std::string(dial_last_status), "Connected");
    EXPECT_FALSE(directory_open()) << dump_screen();
    sim_peer(nullptr);
}

}  // namespace
