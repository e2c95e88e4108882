// Timer service: the tick handler, the one countdown, elapsed-time text and
// the speaker tune.
#include "serial/timer.h"
#include "platform/platform.h"
#include "serial/music_queue.h"

TimerCounts timer_counts = {};

// Semitones C..B of the lowest octave in 1/256 Hz. A-sharp is 29712, not the
// equal-tempered 29834: the tunes were written against this table.
const uint16_t note_table[12] = {16744, 17736, 18792, 19912, 21096, 22352,
                                 23680, 25088, 26576, 28160, 29712, 31616};

namespace {

constexpr uint8_t  kTicksPerSecond = 18;
constexpr uint8_t  kCycleSkip = 90;          // the tick of the 91-tick cycle that counts no second
constexpr uint8_t  kCountdownPeriod = 18;
constexpr uint32_t kTuneClock = 0x120000;    // taken as the timer's input clock by the tunes
constexpr uint8_t  kHighestNote = 108;       // octave 8, semitone B

constexpr uint32_t kClockStep = 60;         // the online clock shows whole minutes
// The longest a minute can take: 60 seconds of 19 ticks would be more than the
// 1092 of 12 cycles; the forecast gives up beyond this.
constexpr uint32_t kForecastTicks = 60 * 19 + 1;

uint16_t tune_divisor = 0;
bool     tune_playing = false;

// The seconds part of the handler, on any copy of its three counts: the handler
// runs it on the live ones, the forecast of what is due on copies.
struct SecondsClock { uint8_t tick; uint8_t cycle; uint32_t seconds; };

inline void seconds_step(SecondsClock& c) {
    c.tick = static_cast<uint8_t>(c.tick + 1);
    c.cycle = static_cast<uint8_t>(c.cycle + 1);
    if (c.cycle == kCycleSkip) return;       // the tick of the cycle that counts no second
    if (c.cycle > kCycleSkip) c.cycle = 0;
    if (c.tick >= kTicksPerSecond) {
        c.tick = 0;
        c.seconds = c.seconds + 1;
    }
}

// Ticks until seconds_counter next reaches a whole minute.
uint32_t ticks_to_next_minute() {
    SecondsClock c{timer_counts.tick_in_second, timer_counts.cycle_count, timer_counts.seconds_counter};
    for (uint32_t n = 1; n <= kForecastTicks; ++n) {
        const uint32_t before = c.seconds;
        seconds_step(c);
        if (c.seconds != before && c.seconds % kClockStep == 0) return n;
    }
    return 0;
}

void set_tone(uint16_t frequency) {
    tune_divisor = static_cast<uint16_t>(kTuneClock / frequency);
}

void wait_next_tick() {
    plat_service();                          // a tick already due is not the next one
    const uint8_t seen = timer_counts.tick_in_second;
    while (timer_counts.tick_in_second == seen) plat_idle();
}

} // namespace

// 91 ticks make 5 seconds: four of 18 ticks and one of 19 (18.2 ticks a second).
void timer_tick() {
    SecondsClock c{timer_counts.tick_in_second, timer_counts.cycle_count, timer_counts.seconds_counter};
    seconds_step(c);
    timer_counts.tick_in_second = c.tick;
    timer_counts.cycle_count = c.cycle;
    timer_counts.seconds_counter = c.seconds;
    if (timer_counts.countdown_ticks != 0) {
        timer_counts.countdown_ticks = static_cast<uint8_t>(timer_counts.countdown_ticks - 1);
        if (timer_counts.countdown_ticks == 0) {
            timer_counts.countdown_periods = static_cast<uint8_t>(timer_counts.countdown_periods - 1);
            if (timer_counts.countdown_periods != 0) timer_counts.countdown_ticks = kCountdownPeriod;
        }
    }
    if (timer_counts.alarm_ticks != 0) timer_counts.alarm_ticks = static_cast<uint16_t>(timer_counts.alarm_ticks - 1);
    music_queue_tick();
}

// What the handler's next runs change that a waiter looks at: the countdown's
// periods (its end, and the seconds left that the dialer shows), the minute of
// the online clock, and every tick while a tune plays. The tick-in-second count
// and the countdown's ticks change on every tick, but nobody waits on them
// outside a tune, and late ticks catch up before anyone reads them.
uint32_t timer_ticks_until_due() {
    if (tune_playing || music_queue.count != 0) return 1;
    uint32_t due = ticks_to_next_minute();
    const uint32_t countdown = timer_counts.countdown_periods != 0 ? timer_counts.countdown_ticks : 0;
    if (countdown != 0 && (due == 0 || countdown < due)) due = countdown;
    if (timer_counts.alarm_ticks != 0 && (due == 0 || timer_counts.alarm_ticks < due)) due = timer_counts.alarm_ticks;
    return due;
}

void timer_install() {
    plat_set_tick_handler(timer_tick);
    plat_set_tick_due(timer_ticks_until_due);
    clock_reset();
    timer_counts.countdown_periods = 0;
    timer_counts.countdown_ticks = 0;
    timer_counts.alarm_ticks = 0;
}

void timer_remove() {
    plat_set_tick_due(nullptr);
    plat_set_tick_handler(nullptr);
}

void clock_reset() {
    plat_service();                          // ticks already due belong to the old count
    timer_counts.seconds_counter = 0;
    timer_counts.tick_in_second = 0;
    timer_counts.cycle_count = 0;
}

// Ticks that are due run first, so a late service cannot eat into the new wait.
void countdown_start(uint8_t periods, uint8_t ticks) {
    // Overdue ticks must not shorten a new wait; stopping needs no fresh ticks.
    if (periods != 0 || ticks != 0) plat_service();
    // No periods is a stopped countdown. Ticks left beside them would come to
    // life when they ran out: the handler's decrement of the periods wraps to 255.
    timer_counts.countdown_periods = periods;
    timer_counts.countdown_ticks = periods != 0 ? ticks : 0;
}

void alarm_start(uint16_t ticks) {
    if (ticks != 0) plat_service();          // overdue ticks must not shorten it
    timer_counts.alarm_ticks = ticks;
}

bool alarm_running() {
    plat_service();
    return timer_counts.alarm_ticks != 0;
}

bool countdown_running() {
    plat_service();
    return timer_counts.countdown_periods != 0;
}

void wait_ticks(uint8_t ticks) {
    countdown_start(1, ticks);
    while (countdown_running()) plat_idle();
}

uint32_t read_seconds() {
    plat_service();
    return timer_counts.seconds_counter;
}

char* format_elapsed(char* buffer, uint32_t seconds) {
    const uint32_t fields[3] = {(seconds / 3600) % 60, (seconds / 60) % 60, seconds % 60};
    char* p = buffer;
    for (int i = 0; i < 3; ++i) {
        if (i) *p++ = ':';
        *p++ = static_cast<char>('0' + fields[i] / 10);
        *p++ = static_cast<char>('0' + fields[i] % 10);
    }
    *p = 0;
    return buffer;
}

// Codes above 108 would need a negative shift; they hold the tone already
// sounding for their tick, so the tune keeps its length.
// Music still playing in the background gives way: the tune has the speaker.
void play_tune(const uint8_t* notes) {
    music_queue_clear();
    tune_playing = true;                     // every tick is due while the notes change
    set_tone(static_cast<uint16_t>(note_table[0] >> 8));
    plat_speaker(tune_divisor, false);
    wait_next_tick();                        // the first note starts on a tick boundary
    plat_speaker(tune_divisor, true);
    for (const uint8_t* c = notes; *c != 0; ++c) {
        if (*c <= kHighestNote) {
            const unsigned n = *c - 1u;
            set_tone(static_cast<uint16_t>(note_table[n % 12] >> (8 - n / 12)));
            plat_speaker(tune_divisor, true);
        }
        wait_next_tick();
    }
    plat_speaker(tune_divisor, false);
    tune_playing = false;
}
