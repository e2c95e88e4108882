// Timer service: the tick handler (seconds in a 91-tick cycle, the one
// countdown), the elapsed-time text and the speaker tune.
//
// timer_tick runs once for every PC timer tick (about 18.2 a second) at the
// platform's service points. 91 ticks make 5 seconds: seconds end after ticks
// 18, 36, 54, 72 and 91 of each cycle. There is one countdown: high byte P
// periods, low byte T ticks of the first, running T + 18 × (P − 1) ticks;
// whoever starts it replaces the one running. Every wait of the program is
//     countdown_start(1, n); while (countdown_running()) plat_idle();
#pragma once
#include <cstdint>

// The counts the tick handler keeps. Only the handler and the operations
// below write them, and only at the platform's service points, so they need
// no volatile: whoever reads them has been through a service (a wait, a
// countdown_running) since the last change.
struct TimerCounts {
    uint32_t seconds_counter;    // whole seconds since clock_reset
    uint8_t  tick_in_second;     // 0-18
    uint8_t  cycle_count;        // 0-90
    uint8_t  countdown_periods;  // running while nonzero
    uint8_t  countdown_ticks;    // 0: the handler leaves the countdown alone
    uint16_t alarm_ticks;        // ticks until the alarm is up; 0: none
};
extern TimerCounts timer_counts;
extern const uint16_t    note_table[12];     // C..B of the lowest octave, 1/256 Hz

void  timer_install();                        // hooks the tick, clock_reset, countdown stopped
void  timer_remove();
void  timer_tick();                           // the handler itself
// Ticks from now until the first handler run whose effect a waiter can see:
// the countdown's next period or its end, seconds_counter's next whole minute
// (the online clock), the end of the alarm, the next tick while a tune or
// background music plays;
// 0 when none is due.
// The platform's idle wait need not wake for the ticks before it.
uint32_t timer_ticks_until_due();
void  clock_reset();
// (0, 0) stops it, and so does (0, T); (P, 0) with P nonzero never runs out.
void  countdown_start(uint8_t periods, uint8_t ticks);
bool  countdown_running();
// The alarm: a second, quiet timer beside the countdown for work that waits
// on nothing (the capture file's write once the line goes quiet). Nobody
// loops on it; it only makes the idle wait come back when it is up, so the
// main loop, which must not start the countdown (serial_get(0) would wait it
// out), can look again. Starting it replaces the one running; 0 stops it.
void  alarm_start(uint16_t ticks);
bool  alarm_running();
void  wait_ticks(uint8_t ticks);              // countdown of 1 period, waited out
uint32_t read_seconds();                      // both halves from the same tick
char* format_elapsed(char* buffer, uint32_t seconds); // "HH:MM:SS", hours wrap at 60; 9 bytes
// Note codes 1-108 (octaves 0-8), one tick each, the first on a tick
// boundary; a code above 108 holds the tone before it for its tick. Music
// playing in the background (serial/music_queue.h) is stopped first.
void  play_tune(const uint8_t* notes);
