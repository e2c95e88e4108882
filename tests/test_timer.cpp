// Timer service in virtual time: seconds, the countdown, elapsed text, tunes.
#include <gtest/gtest.h>

#include <tuple>

#include <cstring>

#include "serial/timer.h"
#include "sim/sim.h"

namespace {

class Timer : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        timer_install();
    }
    void TearDown() override { timer_remove(); }
};

// Ticks needed for a countdown to stop, counted tick by tick.
uint32_t ticks_until_stopped(uint8_t periods, uint8_t ticks, uint32_t give_up) {
    countdown_start(periods, ticks);
    uint32_t n = 0;
    while (countdown_running() && n < give_up) {
        sim_run_ticks(1);
        ++n;
    }
    return n;
}

TEST_F(Timer, SecondsFollowTheNinetyOneTickCycle) {
    struct Case { uint32_t ticks; uint32_t seconds; };
    const Case cases[] = {{17, 0}, {18, 1}, {35, 1}, {36, 2}, {54, 3}, {72, 4}, {89, 4},
                          {90, 4}, {91, 5}, {108, 5}, {109, 6}, {182, 10}, {910, 50}};
    uint32_t at = 0;
    for (const Case& c : cases) {
        sim_run_ticks(c.ticks - at);
        at = c.ticks;
        EXPECT_EQ(read_seconds(), c.seconds) << "after " << c.ticks << " ticks";
    }
}

TEST_F(Timer, ClockResetRestartsTheSecondAndTheCycle) {
    sim_run_ticks(50);
    clock_reset();
    sim_run_ticks(17);
    EXPECT_EQ(read_seconds(), 0u);
    sim_run_ticks(1);
    EXPECT_EQ(read_seconds(), 1u);
    sim_run_ticks(91 - 18);
    EXPECT_EQ(read_seconds(), 5u);
}

TEST_F(Timer, CountdownRunsLowPlusEighteenTimesHighMinusOneTicks) {
    struct Case { uint8_t periods, ticks; uint32_t expected; };
    const Case cases[] = {{1, 5, 5}, {2, 1, 19}, {1, 0xB6, 182}, {0x3C, 0x13, 1081}, {1, 1, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ticks_until_stopped(c.periods, c.ticks, 5000), c.expected)
            << int(c.periods) << " periods, " << int(c.ticks) << " ticks";
}

TEST_F(Timer, CountdownWithZeroTicksNeverExpires) {
    EXPECT_EQ(ticks_until_stopped(3, 0, 1000), 1000u);
    countdown_start(0, 0);
    EXPECT_FALSE(countdown_running());
}

// Started without periods it is stopped, and its ticks running out must not
// wrap the periods into a countdown of 255 more.
TEST_F(Timer, CountdownWithZeroPeriodsStaysStopped) {
    countdown_start(0, 5);
    EXPECT_FALSE(countdown_running());
    sim_run_ticks(6);
    EXPECT_FALSE(countdown_running());
    EXPECT_EQ(timer_counts.countdown_periods, 0);
}

TEST_F(Timer, ANewCountdownReplacesTheRunningOne) {
    countdown_start(1, 100);
    sim_run_ticks(10);
    const uint32_t start = sim_now();
    wait_ticks(5);
    EXPECT_EQ(sim_now() - start, 5u);
    EXPECT_FALSE(countdown_running());
}

TEST_F(Timer, FormatElapsedWritesHoursMinutesSecondsWrappingHoursAtSixty) {
    struct Case { uint32_t seconds; const char* text; };
    const Case cases[] = {{0, "00:00:00"}, {59, "00:00:59"}, {3599, "00:59:59"}, {3725, "01:02:05"},
                          {215999, "59:59:59"}, {216000, "00:00:00"}, {0xFFFFFFFFu, "06:28:15"}};
    for (const Case& c : cases) {
        char buffer[10];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(format_elapsed(buffer, c.seconds), buffer);
        EXPECT_STREQ(buffer, c.text) << c.seconds << " seconds";
        EXPECT_EQ(buffer[9], 'x') << "wrote past the terminator";
    }
}

// What the idle wait may sleep through: before the tick the forecast names,
// neither the countdown's periods, the alarm's end nor the minute of the clock
// changes; on that tick one of them does. Walked over two minutes with a
// countdown that ends, a long one, one that never runs out (0 ticks), and
// alarms inside and across them.
TEST_F(Timer, TheTickDueIsTheFirstOnWhichAWaiterSeesAChange) {
    EXPECT_EQ(timer_ticks_until_due(), 12u * 91u);   // a minute after clock_reset
    struct Start { uint32_t at; uint8_t periods, ticks; uint16_t alarm; };
    const Start starts[] = {{0, 3, 7, 0}, {60, 0, 0, 18}, {500, 0x3C, 0x13, 0}, {900, 0, 0, 700},
                            {1600, 2, 0, 0}, {1700, 0, 0, 18}};
    auto seen = [] {
        return std::tuple<uint8_t, uint32_t, bool>(timer_counts.countdown_periods, timer_counts.seconds_counter / 60, timer_counts.alarm_ticks != 0);
    };
    size_t next_start = 0;
    while (sim_now() < 2400) {
        if (next_start < std::size(starts) && sim_now() >= starts[next_start].at) {
            const Start& s = starts[next_start];
            if (s.alarm != 0) alarm_start(s.alarm);
            else countdown_start(s.periods, s.ticks);
            ++next_start;
        }
        const uint32_t due = timer_ticks_until_due();
        ASSERT_GT(due, 0u) << "at tick " << sim_now();
        const auto before = seen();
        for (uint32_t i = 1; i < due; ++i) {
            sim_run_ticks(1);
            ASSERT_EQ(seen(), before) << "tick " << sim_now() << ", " << due << " were forecast";
        }
        sim_run_ticks(1);
        EXPECT_NE(seen(), before) << "tick " << sim_now() << " was forecast and changed nothing";
    }
    EXPECT_EQ(next_start, std::size(starts));
    EXPECT_FALSE(alarm_running());
}

TEST_F(Timer, EveryTickIsDueWhileATunePlays) {
    std::vector<uint32_t> dues;
    sim_peer([&](const std::string&) {
        dues.push_back(timer_ticks_until_due());
        return std::string();
    });
    const uint8_t tune[] = {44, 46, 20, 22, 0};
    play_tune(tune);
    sim_peer(nullptr);
    ASSERT_GE(dues.size(), 5u);
    for (uint32_t due : dues) EXPECT_EQ(due, 1u);
    EXPECT_GT(timer_ticks_until_due(), 1u);          // and no longer once it has ended
}

// The tone log of a tune started at tick t0: the 65 Hz set-up with the
// speaker off, a wait for the next tick, then one note a tick.
TEST_F(Timer, TuneNotesLastOneTickEachAndStartOnATickBoundary) {
    sim_run_ticks(3);
    const uint32_t t0 = sim_now();
    const uint8_t tune[] = {44, 46, 20, 22, 0};
    play_tune(tune);
    const std::vector<SimTone> expected = {
        {t0, 18148, false}, {t0 + 1, 18148, true}, {t0 + 1, 1504, true}, {t0 + 2, 1340, true},
        {t0 + 3, 6018, true}, {t0 + 4, 5362, true}, {t0 + 5, 5362, false}};
    const std::vector<SimTone> tones = sim_tones();
    ASSERT_EQ(tones.size(), expected.size());
    for (size_t i = 0; i < tones.size(); ++i) {
        EXPECT_EQ(tones[i].tick, expected[i].tick) << "step " << i;
        EXPECT_EQ(tones[i].divisor, expected[i].divisor) << "step " << i;
        EXPECT_EQ(tones[i].on, expected[i].on) << "step " << i;
    }
}

TEST_F(Timer, NoteCodesGiveTheirDivisors) {
    struct Case { uint8_t code; uint16_t divisor; };
    const Case cases[] = {{1, 18148}, {12, 9590}, {13, 9074}, {20, 6018}, {22, 5362},
                          {44, 1504}, {46, 1340}, {107, 39}, {108, 37}};
    for (const Case& c : cases) {
        sim_reset();
        timer_install();
        const uint8_t tune[] = {c.code, 0};
        play_tune(tune);
        const std::vector<SimTone> tones = sim_tones();
        ASSERT_EQ(tones.size(), 4u);
        EXPECT_EQ(tones[2].divisor, c.divisor) << "code " << int(c.code);
        EXPECT_TRUE(tones[2].on);
    }
}

TEST_F(Timer, EmptyTuneWaitsOneTickThenSwitchesTheSpeakerOnAndOff) {
    const uint8_t tune[] = {0};
    play_tune(tune);
    const std::vector<SimTone> tones = sim_tones();
    ASSERT_EQ(tones.size(), 3u);
    EXPECT_FALSE(tones[0].on);
    EXPECT_EQ(tones[0].tick, 0u);
    EXPECT_TRUE(tones[1].on);
    EXPECT_FALSE(tones[2].on);
    EXPECT_EQ(tones[1].tick, 1u);
    EXPECT_EQ(tones[2].tick, 1u);
}

TEST_F(Timer, CodesBeyondTheEighthOctaveHoldThePreviousToneForTheirTick) {
    const uint8_t tune[] = {44, 200, 46, 0};
    play_tune(tune);
    const std::vector<SimTone> tones = sim_tones();
    ASSERT_EQ(tones.size(), 5u);
    EXPECT_EQ(tones[2].divisor, 1504);
    EXPECT_EQ(tones[3].divisor, 1340);
    EXPECT_EQ(tones[3].tick - tones[2].tick, 2u);
    EXPECT_EQ(tones[4].tick - tones[3].tick, 1u);
}

} // namespace
