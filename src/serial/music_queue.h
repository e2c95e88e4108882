// The music queue: notes that play on the speaker in the background, driven
// by the timer tick, while the program goes on (ANSI music, screen/music.h).
//
// Each note is a tone (a divisor of the 1193182 Hz timer clock, 0 for a rest)
// that sounds for the first sound_counts of its length_counts, both in clock
// counts; a tick is 65536 of them. The first note after an empty queue starts
// on the next tick. From then on the notes follow each other in exact time,
// and the speaker changes at the tick nearest each boundary, so every change
// is within half a tick of its time, every sound and silence within one tick
// of its length, and a long tune does not drift. A tone shorter than half a
// tick may fall between two ticks and not sound at all.
//
// Limits: kMusicQueueSize notes. music_queue_put refuses a note when the queue
// is full; the caller waits for room (the terminal stops reading the line
// meanwhile) rather than queue without bound.
//
// Operations:
//   music_queue_put(note)     append; false when full
//   music_queue_room()        free places
//   music_queue_busy()        notes still to play (the one sounding counts)
//   music_queue_clear()       drop every note, speaker off
//   music_queue_tick()        the tick handler's part: advance, switch the speaker
#pragma once
#include <cstdint>

constexpr int      kMusicQueueSize = 256;     // a PC's BASIC held 32 in its background buffer
constexpr uint32_t kMusicClockHz = 1193182;
constexpr uint32_t kMusicTickCounts = 65536;  // clock counts in one timer tick

struct MusicNote {
    uint16_t divisor;        // 0: a rest
    uint32_t sound_counts;   // the tone sounds for this long from the note's start
    uint32_t length_counts;  // the whole note, its silence included; at least 1
};

struct MusicQueue {
    MusicNote notes[kMusicQueueSize];
    uint16_t  head;           // index of the note playing (or next to play)
    uint16_t  count;          // 0-kMusicQueueSize
    bool      started;        // the note at head has begun
    uint64_t  position;       // clock counts since the note at head began
    uint16_t  sounding;       // the divisor the speaker plays now; 0 silent
};
extern MusicQueue music_queue;

bool music_queue_put(const MusicNote& note);
int  music_queue_room();
bool music_queue_busy();
void music_queue_clear();
void music_queue_tick();
