// Timer service: the tick handler (seconds in a 91-tick cycle, the one
// countdown), the elapsed-time text and the speaker tune.
#pragma once
#include <cstdint>

extern volatile uint32_t seconds_counter;
extern volatile uint8_t  tick_in_second;
extern volatile uint8_t  cycle_count;
extern volatile uint8_t  countdown_periods;
extern volatile uint8_t  countdown_ticks;
extern const uint16_t    note_table[12];

void  timer_install();
void  timer_remove();
void  timer_tick();                           // the handler itself
void  clock_reset();
void  countdown_start(uint8_t periods, uint8_t ticks);
bool  countdown_running();
void  wait_ticks(uint8_t ticks);              // countdown of 1 period, waited out
uint32_t read_seconds();                      // both halves from the same tick
char* format_elapsed(char* buffer, uint32_t seconds);
void  play_tune(const uint8_t* notes);
