// ANSI music: the PLAY language read byte by byte into the music queue.
#include "screen/music.h"

#include "screen/screen.h"

// Parses music strings one byte at a time and turns them into timed notes for the queue.
// music_begin makes music_state the terminal's output handler; each command waits in this record
// until the next command or the end of the string, because its number, sign and dots come after
// its letter, and finish_command then carries it out. The feeder must ask music_hold before
// passing more bytes, as a note that finds the queue full is parked here. Octave, length, tempo
// and modes last from one string to the next until music_reset.
MusicPlayer music = {
    .enabled = true,
    .foreground = true,
    .octave = 4,
    .length = 4,
    .tempo = 120,
    .articulation = kMusicNormal,
    .command = 0,
    .shift = 0,
    .has_number = false,
    .number = 0,
    .dots = 0,
    .silenced = false,
    .note_waiting = false,
    .waiting = {},
    .holding = false,
    .introducer_m = false,
    .mode_unless_number = false,
};

namespace {

constexpr uint8_t kCtrlN = 0x0E;

// C of octave 0 and the semitones above it in millihertz, equal-tempered with
// A of octave 2 at 440 Hz.
constexpr uint32_t kOctave0MilliHz[12] = {65406, 69296, 73416, 77782, 82407, 87307,
                                          92499, 97999, 103826, 110000, 116541, 123471};

// A struct because a function cannot return a bare array, and the table is built by a constexpr
// function.
struct DivisorTable { uint16_t divisor[kMusicNoteMax]; };

constexpr DivisorTable make_divisors() {
    DivisorTable t{};
    for (int n = 0; n < kMusicNoteMax; ++n) {
        // Each octave doubles the frequency. Index 33 is semitone 9 of octave 2: 110000 << 2 is
        // 440000 millihertz.
        const uint64_t millihertz = uint64_t(kOctave0MilliHz[n % 12]) << (n / 12);
        // Computes twice the divisor, adds one and halves, which rounds to the nearest integer.
        // The lowest note needs the largest divisor, about 18240, which fits 16 bits.
        t.divisor[n] = static_cast<uint16_t>((uint64_t(kMusicClockHz) * 2000 / millihertz + 1) / 2);
    }
    return t;
}
constexpr DivisorTable kDivisors = make_divisors();
static_assert(kDivisors.divisor[33] == 2712);            // 440 Hz
static_assert(kDivisors.divisor[kMusicNoteMax - 1] == 151);

// Semitone of the letters A to G within their octave.
constexpr uint8_t kLetterSemitone[7] = {9, 11, 0, 2, 4, 5, 7};

uint8_t upper(uint8_t b) { return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 'a' + 'A') : b; }
bool    is_note_letter(uint8_t c) { return c >= 'A' && c <= 'G'; }

// The bytes a music string may hold; any other ends it.
bool in_language(uint8_t c) {
    if (c >= '0' && c <= '9') return true;
    switch (c) {
    case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G':
    case 'L': case 'M': case 'N': case 'O': case 'P': case 'S': case 'T':
    case '#': case '+': case '-': case '.': case '<': case '>': case ' ': case '\t':
        return true;
    default:
        return false;
    }
}

// Both limits are bytes, so the result fits one however large the number read was.
uint8_t clamp(uint16_t v, uint8_t low, uint8_t high) {
    return static_cast<uint8_t>(v < low ? low : v > high ? high : v);
}

// Clock counts of a note or pause of length n (4 a quarter) with its dots.
uint32_t length_counts(uint8_t n, uint8_t dots) {
    // A whole note lasts four quarters, 240 / tempo seconds: at tempo 120 a length of 4 gives half
    // a second. Each dot multiplies that by 3/2, so two dots give 9/4. Tempo and n must not be 0.
    uint64_t numerator = uint64_t(kMusicClockHz) * 240, denominator = uint64_t(music.tempo) * n;
    for (uint8_t i = 0; i < dots; ++i) {
        numerator *= 3;
        denominator *= 2;
    }
    // Dividing once at the end keeps the dots from adding rounding errors.
    return static_cast<uint32_t>(numerator / denominator);
}

void queue(const MusicNote& note) {
    if (music.silenced) return;
    if (music.note_waiting) return;           // only a feeder that ignores music_hold gets here
    if (!music_queue_put(note)) {
        // The queue is full: the note is kept here and music_hold offers it again.
        music.waiting = note;
        music.note_waiting = true;
    }
}

// Articulation shortens only the sounding part; the full length is queued unchanged, so the rhythm
// stays the same. A half-second note sounds for 7/16 of a second in normal mode and 3/8 in
// staccato.
void play(int index, uint8_t n, uint8_t dots) {
    const uint32_t whole = length_counts(n, dots);
    uint32_t sound = whole;
    if (music.articulation == kMusicNormal) sound = whole / 8 * 7;
    else if (music.articulation == kMusicStaccato) sound = whole / 4 * 3;
    // A flat on C in octave 0 gives index -1, which plays as the lowest note.
    if (index < 0) index = 0;
    if (index >= kMusicNoteMax) index = kMusicNoteMax - 1;
    queue(MusicNote{music_divisor(index), sound, whole});
}

void rest(uint8_t n, uint8_t dots) { queue(MusicNote{0, 0, length_counts(n, dots)}); }

// The letter after M: true when it was one.
bool music_mode(uint8_t c) {
    switch (c) {
    case 'F': music.foreground = true; return true;
    case 'B': music.foreground = false; return true;
    case 'N': music.articulation = kMusicNormal; return true;
    case 'L': music.articulation = kMusicLegato; return true;
    case 'S': music.articulation = kMusicStaccato; return true;
    default: return false;
    }
}

// The command read so far takes effect: a note or pause is queued, a setting set.
void finish_command() {
    const uint8_t c = music.command;
    const uint8_t n = music.has_number ? clamp(music.number, 1, kMusicLengthMax) : music.length;
    // Has to come before the branches below, where N and L without a number do nothing. With a
    // number they fall through and act as a note or a length.
    if (music.mode_unless_number && !music.has_number) {
        music_mode(c);                       // ESC [ M N, ESC [ M L: MN, ML
    } else if (is_note_letter(c)) {
        // A in octave 2 is 2 * 12 + 9 = 33, the 440 Hz entry.
        play(music.octave * 12 + kLetterSemitone[c - 'A'] + music.shift, n, music.dots);
    } else if (c == 'N' && music.has_number) {
        // Numbered notes start at 1 and 0 is a pause, so N34 is table index 33.
        const uint8_t note = clamp(music.number, 0, kMusicNoteMax);
        if (note == 0) rest(music.length, music.dots);
        else play(note - 1, music.length, music.dots);
    } else if (c == 'P') {
        rest(n, music.dots);
    } else if (c == 'L' && music.has_number) {
        music.length = n;
    } else if (c == 'O' && music.has_number) {
        music.octave = clamp(music.number, 0, kMusicOctaveMax);
    } else if (c == 'T' && music.has_number) {
        music.tempo = clamp(music.number, kMusicTempoMin, kMusicTempoMax);
    }
    music.command = 0;
    music.mode_unless_number = false;
    music.shift = 0;
    music.has_number = false;
    music.number = 0;
    music.dots = 0;
}

// The last command is carried out first because it may queue a note, and the hold decision must
// see that note. Only a foreground string with something left to play holds the output.
void end_string() {
    finish_command();
    terminal.output_state = ground_state;
    if (!music.silenced && music.foreground && (music.note_waiting || music_queue.count != 0)) music.holding = true;
}

}  // namespace

// Does not check its index; play limits it beforehand.
uint16_t music_divisor(int note) { return kDivisors.divisor[note]; }

void music_begin(uint8_t final_letter) {
    // After ESC [ M the M counts as a command already read, so a mode letter may follow at once.
    // After ESC [ N nothing is pending.
    music.command = final_letter == 'M' ? 'M' : 0;
    music.introducer_m = final_letter == 'M';
    music.mode_unless_number = false;
    music.shift = 0;
    music.has_number = false;
    music.number = 0;
    music.dots = 0;
    // A silenced string is still parsed to its end, so its bytes never reach the screen and its
    // settings still take effect.
    music.silenced = !music.enabled;
    terminal.output_state = music_state;
}

void music_state(uint8_t b) {
    if (b == kCtrlN) {
        end_string();
        return;
    }
    const uint8_t c = upper(b);
    if (!in_language(c)) {
        end_string();
        // Gets the original byte, not the upper-case one, and runs after end_string has restored
        // the ground state, so an ESC here can begin a new sequence.
        ground_state(b);
        return;
    }
    // Blanks are skipped even inside a number: "L1 6" sets length 16.
    if (c == ' ' || c == '\t') return;
    if (music.command == 'M') {
        music.command = 0;
        // ESC [ M N 3 7 is note 37 and ESC [ M L 8 length 8: an N or L
        // completes the introducer's M only when no number follows.
        if (music.introducer_m && (c == 'N' || c == 'L')) {
            music.command = c;
            music.introducer_m = false;
            music.mode_unless_number = true;
            return;
        }
        music.introducer_m = false;
        // Any other character falls through and is handled as if no M had come: in ESC [ M T120
        // the T starts a tempo command.
        if (music_mode(c)) return;
    }
    const bool takes_dots = is_note_letter(music.command) || music.command == 'N' || music.command == 'P';
    if (c >= '0' && c <= '9') {
        // Digits with no command pending or after a dot are dropped. The cap keeps a long run of
        // digits from wrapping round.
        if (music.command != 0 && music.dots == 0) {
            const uint32_t v = music.number * 10u + (c - '0');
            music.number = static_cast<uint16_t>(v > kMusicNumberMax ? kMusicNumberMax : v);
            music.has_number = true;
        }
        return;
    }
    if (c == '#' || c == '+' || c == '-') {
        // A sign counts only between the letter and its number: C#8 is sharp, while in C8# the
        // sign is ignored. Of several signs the last one wins.
        if (is_note_letter(music.command) && !music.has_number && music.dots == 0) music.shift = c == '-' ? -1 : 1;
        return;
    }
    if (c == '.') {
        if (takes_dots && music.dots < kMusicDotsMax) ++music.dots;
        return;
    }
    // The pending note must be queued before the octave moves: in O4C>C the first C is index 48
    // and the second 60.
    finish_command();
    if (c == '<') {
        if (music.octave > 0) --music.octave;
    } else if (c == '>') {
        if (music.octave < kMusicOctaveMax) ++music.octave;
    } else if (c != 'S') {
        music.command = c;                   // a lone S is skipped
    }
}

// Returns true while the feeder must wait, and does work on the way, so it has to be called
// repeatedly. The parked note goes in first; otherwise the queue could look idle with a note still
// to come.
bool music_hold() {
    if (music.note_waiting) {
        if (!music_queue_put(music.waiting)) return true;
        music.note_waiting = false;
    }
    if (music.holding) {
        if (music_queue_busy()) return true;
        music.holding = false;
    }
    return false;
}

void music_cut() {
    music_queue_clear();
    music.note_waiting = false;
    music.holding = false;
    // Drops the remaining notes of a string being read; the next music_begin sets the flag afresh.
    if (terminal.output_state == music_state) music.silenced = true;
}

// Switching on again in the middle of a silenced string does not revive it; sound returns with the
// next string.
void music_set_enabled(bool on) {
    music.enabled = on;
    if (!on) music_cut();
}

void music_reset() {
    // Comes first because it may set silenced, which is cleared below. The enabled setting is
    // kept.
    music_cut();
    music.foreground = true;
    music.octave = 4;
    music.length = 4;
    music.tempo = 120;
    music.articulation = kMusicNormal;
    music.command = 0;
    music.silenced = false;
}
