// ANSI music: a tune in the music language of the GW-BASIC PLAY statement,
// sent to the terminal as ANSI music strings are on bulletin boards:
//     ESC [ M  music string  Ctrl-N (0x0E)        (or ESC [ N ...)
// The CSI state (ansi.cpp) hands over at the final M or N with no parameters,
// in the ANSI emulation only (in VT, ESC [ M is delete line). After ESC [ M the
// first letter may complete that M into a music command (ESC[MF, ESC[MB,
// ESC[MN, ESC[ML, ESC[MS), as boards send it; an N or L followed by a number
// is the note or length command instead (ESC[MN37, ESC[ML8). After ESC [ N
// the first letter is always a command of its own.
//
// The language (case does not matter, blanks are skipped):
//   A-G [#|+|-] [n] [.]   a note of the current octave, sharp or flat, of
//                         length n (1-64: 4 a quarter) or the current L
//   N n [.]               note n (1-84, C of octave 0 = 1); 0 a rest
//   P n [.]               a pause of length n
//   L n  O n  T n         length (1-64), octave (0-6), tempo (32-255 quarter
//                         notes a minute)          < >  octave down, up
//   MF MB                 foreground (the display waits until the tune has
//                         played, as a PC's BASIC did) or background
//   MN ML MS              7/8, all, or 3/4 of each note sounding
// Each dot makes the note or pause half as long again (3/2, 9/4, 27/8, as
// GW-BASIC counts them); dots beyond kMusicDotsMax are skipped. Octave 0
// starts at C = 65.4 Hz, so A of octave 2 is 440 Hz; the defaults are O4 L4
// T120 MN MF, and the settings last from one string to the next.
//
// A terminal must not stop on a bad tune: a number out of range is clamped to
// the nearest value its command takes, a command without its number is
// skipped (P alone pauses for the current L), and a character of the
// language in the wrong place (a dot after L, a lone S) is skipped. A byte
// that cannot be in a music string at all (a control other than Ctrl-N, ESC,
// any other letter or sign) ends the string as Ctrl-N would, and then goes to
// the ground state: so a stray ESC [ M followed by text gives the text back.
//
// The string is read as it arrives; each note goes to the music queue
// (serial/music_queue.h) and plays from the timer tick. When the queue is
// full, the note waits here and music_hold() tells the main loop to stop
// taking received bytes until there is room: a long tune plays whole and
// nothing grows. After a foreground tune, music_hold() keeps the received
// bytes waiting until the queue has played. Music off (music_set_enabled):
// strings are read and dropped, nothing plays, nothing holds.
//
// Operations:
//   music_begin(final)     the CSI state saw ESC [ M or ESC [ N: read a string
//   music_state(b)         the output state while a string is read
//   music_hold()           true while received bytes must wait (a foreground
//                          tune playing, a note waiting for room); moves a
//                          waiting note into the queue when it can
//   music_cut()            a key while held: the tune stops, the rest of the
//                          string is read and dropped
//   music_set_enabled(on)  the "music" setting
//   music_reset()          the defaults, the queue emptied (start-up, tests)
#pragma once
#include <cstdint>

#include "serial/music_queue.h"

constexpr uint8_t  kMusicOctaveMax = 6;
constexpr uint8_t  kMusicNoteMax = 84;
constexpr uint8_t  kMusicLengthMax = 64;
constexpr uint8_t  kMusicTempoMin = 32, kMusicTempoMax = 255;
constexpr uint8_t  kMusicDotsMax = 4;
constexpr uint16_t kMusicNumberMax = 9999;   // digits beyond it change nothing

enum MusicArticulation : uint8_t { kMusicNormal, kMusicLegato, kMusicStaccato };

struct MusicPlayer {
    bool     enabled;          // the "music" setting
    bool     foreground;       // MF (true) or MB
    uint8_t  octave;           // 0-6
    uint8_t  length;           // 1-64
    uint8_t  tempo;            // 32-255
    uint8_t  articulation;     // MusicArticulation
    // The command being read: 0 none, 'A'-'G' a note, 'L' 'N' 'O' 'P' 'T',
    // or 'M' waiting for its letter.
    uint8_t  command;
    int8_t   shift;            // -1 flat, +1 sharp
    bool     has_number;
    uint16_t number;           // 0-kMusicNumberMax
    uint8_t  dots;             // 0-kMusicDotsMax
    bool     silenced;         // the rest of this string plays nothing
    bool     note_waiting;     // `waiting` found the queue full
    MusicNote waiting;
    bool     holding;          // a foreground tune holds the received bytes
    bool     introducer_m;     // the M being read is the one of ESC [ M
    bool     mode_unless_number; // an N or L after ESC [ M: MN or ML unless a number follows
};
extern MusicPlayer music;

// The timer divisor of note index 0-83 (octave × 12 + semitone), 1193182 Hz
// over the equal-tempered frequency.
uint16_t music_divisor(int note);

void music_begin(uint8_t final_letter);
void music_state(uint8_t b);
bool music_hold();
void music_cut();
void music_set_enabled(bool on);
void music_reset();
