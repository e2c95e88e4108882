// ANSI music on the simulator: the PLAY language into notes on the speaker
// record, foreground and background against the text that follows, the
// bounds of long and unterminated strings, and the setting.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/program.h"
#include "screen/music.h"
#include "screen/screen.h"
#include "screen/vt.h"
#include "serial/music_queue.h"
#include "serial/serial.h"
#include "setup/settings.h"
#include "sim/fixture.h"

using namespace simtest;

namespace {

constexpr double kTicksPerSecond = 1193182.0 / 65536.0;

// A sounding stretch of the speaker: from the tick it took the tone to the
// tick it left it.
struct Segment { uint16_t divisor; uint32_t on; uint32_t off; };

std::vector<Segment> segments(const std::vector<SimTone>& tones) {
    std::vector<Segment> out;
    bool sounding = false;
    for (const SimTone& t : tones) {
        if (sounding && (!t.on || t.divisor != out.back().divisor)) {
            out.back().off = t.tick;
            sounding = false;
        }
        if (t.on && !sounding) {
            out.push_back(Segment{t.divisor, t.tick, 0});
            sounding = true;
        }
    }
    return out;
}

// What a note should be: its pitch (0 a rest), how long it sounds and how
// long it lasts, in seconds.
struct Note { double hz; double sound; double length; };

// Equal temperament, A of octave 2 at 440 Hz.
double pitch(int octave, int semitone) { return 440.0 * std::pow(2.0, (octave * 12 + semitone - 33) / 12.0); }
Note normal(double hz, double quarters, int tempo = 120) {
    const double s = quarters * 60.0 / tempo;
    return Note{hz, s * 7 / 8, s};
}
Note rest(double quarters, int tempo = 120) { return Note{0, 0, quarters * 60.0 / tempo}; }

// Every sounding note starts on the tick nearest its exact start (t0 is the
// tick the first note took), sounds within a tick of its length, at its
// pitch within 1%.
void expect_notes(const std::vector<Segment>& got, uint32_t t0, const std::vector<Note>& want, const std::string& what) {
    SCOPED_TRACE(what);
    double at = 0;
    size_t i = 0;
    for (const Note& n : want) {
        if (n.hz != 0) {
            ASSERT_LT(i, got.size()) << "missing note " << i;
            const Segment& s = got[i];
            const double start = t0 + at * kTicksPerSecond, ticks = n.sound * kTicksPerSecond;
            EXPECT_NEAR(1193182.0 / s.divisor, n.hz, n.hz * 0.01) << "note " << i;
            EXPECT_NEAR(double(s.on), start, 0.5) << "note " << i;
            EXPECT_NEAR(double(s.off - s.on), ticks, 1.0) << "note " << i;
            ++i;
        }
        at += n.length;
    }
    EXPECT_EQ(i, got.size()) << "notes beyond those expected";
}

class Music : public ::testing::Test {
protected:
    void SetUp() override {
        start_session();
        no_capture();
        music_reset();
        music_set_enabled(true);
    }
    void TearDown() override {
        music_reset();
        end_session();
    }

    // Bytes through the terminal output, then time until the queue has played;
    // the segments played and the tick the first note took.
    static std::vector<Segment> play(const std::string& bytes, uint32_t* t0) {
        *t0 = sim_now() + 1;
        put(bytes);
        for (int i = 0; i < 20000 && music_queue_busy(); ++i) sim_run_ticks(1);
        return segments(sim_tones());
    }
};

TEST_F(Music, EachCommandGivesItsNotes) {
    const double C4 = pitch(4, 0), D4 = pitch(4, 2), E4 = pitch(4, 4), A4 = pitch(4, 9);
    struct Case { const char* music; std::vector<Note> notes; };
    const Case cases[] = {
        {"T120L4O4A", {normal(A4, 1)}},
        {"O5C", {normal(pitch(5, 0), 1)}},
        {"L8CDE", {normal(C4, 0.5), normal(D4, 0.5), normal(E4, 0.5)}},
        {"C2D16E1", {normal(C4, 2), normal(D4, 0.25), normal(E4, 4)}},
        {"C.D..", {normal(C4, 1.5), normal(D4, 2.25)}},           // each dot half as long again
        {"L2.C", {normal(C4, 2)}},                                 // a dot after L is skipped
        {"P4CP8.D", {rest(1), normal(C4, 1), rest(0.75), normal(D4, 1)}},
        {"PC", {rest(1), normal(C4, 1)}},                          // P alone: the current length
        {"N37N0N34", {normal(pitch(3, 0), 1), rest(1), normal(pitch(2, 9), 1)}},
        {"N34.", {normal(pitch(2, 9), 1.5)}},
        {"MSCML D E", {Note{C4, 0.375, 0.5}, Note{D4, 0.5, 0.5}, Note{E4, 0.5, 0.5}}},
        {"MLCMND", {Note{C4, 0.5, 0.5}, normal(D4, 1)}},
        {"A<A>>A", {normal(A4, 1), normal(pitch(3, 9), 1), normal(pitch(5, 9), 1)}},
        {"C#D-E+C-F-", {normal(pitch(4, 1), 1), normal(pitch(4, 1), 1), normal(pitch(4, 5), 1),
                        normal(pitch(3, 11), 1), normal(E4, 1)}},
        {"T60CT240D", {normal(C4, 1, 60), normal(D4, 1, 240)}},
        {"c d\te", {normal(C4, 1), normal(D4, 1), normal(E4, 1)}},
        // Out of range: clamped to the nearest value the command takes.
        {"T20C", {normal(C4, 1, 32)}},
        {"T999C", {normal(C4, 1, 255)}},
        {"O9C<<<<<<<<C", {normal(pitch(6, 0), 1), normal(pitch(0, 0), 1)}},
        {"L0C", {normal(C4, 4)}},
        {"T60C99", {normal(C4, 4.0 / 64, 60)}},
        {"N99", {normal(pitch(6, 11), 1)}},
        {"O0C-O6B+", {normal(pitch(0, 0), 1), normal(pitch(6, 11), 1)}},
        // Out of place: skipped.
        {"#.3SC", {normal(C4, 1)}},
        {"OTLC", {normal(C4, 1)}},
        {"MGC", {normal(pitch(4, 7), 1), normal(C4, 1)}},         // M before a letter not its own
    };
    for (const Case& c : cases) {
        SetUp();
        uint32_t t0;
        const std::vector<Segment> got = play(std::string("\x1b[M") + c.music + "\x0e", &t0);
        expect_notes(got, t0, c.notes, c.music);
        EXPECT_EQ(trimmed(sim_row(1)), "") << c.music;       // nothing of it on the screen
        TearDown();
    }
}

// After ESC [ M a first F, B, N, L or S completes the M; after ESC [ N it is a
// note. The settings a string leaves stand for the next string.
TEST_F(Music, IntroducersAndSettingsAcrossStrings) {
    const double C4 = pitch(4, 0), F4 = pitch(4, 5);
    struct Case { const char* bytes; std::vector<Note> notes; };
    const Case cases[] = {
        {"\x1b[MFC\x0e", {normal(C4, 1)}},
        {"\x1b[NFC\x0e", {normal(F4, 1), normal(C4, 1)}},
        {"\x1b[MLC\x0e", {Note{C4, 0.5, 0.5}}},
        {"\x1b[ML2C\x0e", {normal(C4, 2)}},
        {"\x1b[MNC\x0e\x1b[MN37\x0e", {normal(C4, 1), normal(pitch(3, 0), 1)}},
        {"\x1b[MT60L2O5\x0e\x1b[NC\x0e", {normal(pitch(5, 0), 2, 60)}},
        {"\x1b[MSC\x0e\x1b[MC\x0e", {Note{C4, 0.375, 0.5}, Note{C4, 0.375, 0.5}}},
    };
    for (const Case& c : cases) {
        SetUp();
        uint32_t t0 = 0;
        const std::vector<Segment> got = play(c.bytes, &t0);
        expect_notes(got, t0, c.notes, c.bytes);
        TearDown();
    }
}

// Only ESC [ M and ESC [ N alone, in the ANSI emulation, start music; the
// string ends at Ctrl-N or at the first byte that has no place in it.
TEST_F(Music, WhatStartsAndEndsAString) {
    struct Case { const char* name; uint8_t emulation; const char* bytes; const char* row1; size_t notes; };
    const Case cases[] = {
        {"parameters", kEmulationAnsi, "\x1b[2MC\x0e", "\x1b[2MC\x0e", 0},
        {"separator", kEmulationAnsi, "\x1b[;NC\x0e", "\x1b[;NC\x0e", 0},
        {"VT", kEmulationVt, "\x1b[MC\x0e", nullptr, 0},
        {"text after", kEmulationAnsi, "\x1b[MCD\x0eok", "ok", 2},
        {"a letter outside", kEmulationAnsi, "\x1b[MCDhello", "hello", 2},
        {"CR", kEmulationAnsi, "\x1b[MCD\r\nhi", "", 2},
        {"ESC", kEmulationAnsi, "\x1b[MC\x1b[1mx", "x", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        term_set_emulation(c.emulation);
        uint32_t t0;
        const std::vector<Segment> got = play(c.bytes, &t0);
        EXPECT_EQ(got.size(), c.notes);
        if (c.row1) {
            EXPECT_EQ(trimmed(sim_row(1)), c.row1);
        }
        // Back in the emulation's own ground state: VT took ESC [ M as delete line.
        if (c.emulation == kEmulationVt) {
            EXPECT_EQ(terminal.output_state, vt_input);
            EXPECT_EQ(vt_parser_state(), kVtGround);
        } else {
            EXPECT_EQ(terminal.output_state, ground_state);
        }
        term_set_emulation(kEmulationAnsi);
        TearDown();
    }
    SetUp();
    put("\x1b[MCD\r\nhi");
    EXPECT_EQ(trimmed(sim_row(2)), "hi");
    EXPECT_EQ(sim_char(1, 0), ' ');
    put("\x1b[MCD\x1b[1mbold");
    EXPECT_EQ(terminal.current_attr & 0x08, 0x08);          // the ESC began its own sequence
}

// A long tune is never cut short by the queue: the note that finds it full
// waits and the terminal holds the bytes behind it.
TEST_F(Music, AFullQueueMakesTheNoteWaitAndHoldsTheTerminal) {
    std::string tune = "\x1b[MBL16";
    for (int i = 0; i < kMusicQueueSize + 2; ++i) tune += (i % 2) ? "C" : "D";
    put(tune);                                // the last letter is still being read
    EXPECT_EQ(music_queue.count, kMusicQueueSize);
    EXPECT_TRUE(music.note_waiting);
    EXPECT_TRUE(music_hold());
    sim_run_ticks(4);                         // a sixteenth at T120 is 2.3 ticks
    EXPECT_FALSE(music_hold());
    EXPECT_EQ(music_queue.count, kMusicQueueSize);
    put("\x0e");
    EXPECT_TRUE(music_hold());
    for (int i = 0; i < 2000 && (music_hold() || music_queue_busy()); ++i) sim_run_ticks(1);
    EXPECT_EQ(segments(sim_tones()).size(), size_t(kMusicQueueSize + 2));
}

// The end tune has the speaker: music playing in the background stops, and
// does not come back after it.
TEST_F(Music, TheEndTuneStopsBackgroundMusic) {
    put("\x1b[MBL1CDEFG\x0e");
    sim_run_ticks(5);
    EXPECT_TRUE(music_queue_busy());
    const size_t before = sim_tones().size();
    const uint8_t tune[] = {44, 46, 0};
    play_tune(tune);
    EXPECT_FALSE(music_queue_busy());
    std::vector<SimTone> tones = sim_tones();
    ASSERT_GT(tones.size(), before);
    EXPECT_FALSE(tones[before].on);           // the music's C off before the tune begins
    EXPECT_EQ(tones[before].divisor, music_divisor(4 * 12));
    EXPECT_EQ(tones[before + 1].divisor, 18148);
    const size_t after_tune = tones.size();
    sim_run_ticks(200);
    EXPECT_EQ(sim_tones().size(), after_tune);
}

// ---- the program: what the main loop shows while music plays ------------------------

class MusicLoop : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_platform();
        serial_tx_discard();
        config_defaults();
        no_capture();
        first_run_menu = nullptr;
        music_reset();
    }
    void TearDown() override {
        shutdown_program();
        music_reset();
        music_set_enabled(true);
    }

    // The program started, the modem's init string gone out and forgotten.
    static void start_program() {
        startup();
        run_until([] { return false; }, sim_now() + 2);
        sim_line_clear_sent();
    }

    // The main loop as main_loop runs it, until done() or the tick.
    static void run_until(const std::function<bool()>& done, uint32_t end) {
        while (!done() && sim_now() < end)
            if (!main_loop_run() && (rx_count == 0 || music_hold())) plat_idle();
    }

    // The tick at which `text` first shows on the screen (0: not by `end`).
    static uint32_t tick_shown(const std::string& text, uint32_t end) {
        uint32_t shown = 0;
        run_until([&] {
            for (int row = 1; row < 25 && !shown; ++row)
                if (sim_row(row).find(text) != std::string::npos) shown = sim_now();
            return shown != 0;
        }, end);
        return shown;
    }
};

// C D E at T120 L4: 1.5 s, the last note sounding until about tick 26.
TEST_F(MusicLoop, BackgroundLetsTextOnForegroundHoldsIt) {
    struct Case { const char* mode; bool before_last_note; };
    for (const Case& c : {Case{"B", true}, Case{"F", false}}) {
        SCOPED_TRACE(c.mode);
        SetUp();
        start_program();
        sim_line_now(std::string("\x1b[M") + c.mode + "T120L4CDE\x0enext line");
        const uint32_t shown = tick_shown("next line", sim_now() + 200);
        ASSERT_NE(shown, 0u);
        run_until([] { return false; }, sim_now() + 60);
        const std::vector<Segment> notes = segments(sim_tones());
        ASSERT_EQ(notes.size(), 3u);
        if (c.before_last_note) EXPECT_LT(shown, notes.back().on);
        else EXPECT_GE(shown, notes.back().off);
        TearDown();
    }
}

// A key while a foreground tune holds the terminal ends the tune and goes out
// as usual; the text waiting behind the tune follows at once.
TEST_F(MusicLoop, AKeyEndsAHeldTune) {
    start_program();
    const uint32_t start = sim_now();
    sim_line_now("\x1b[MFL1CDEFGAB\x0e" "after");
    sim_key_at(start + 40, sim_key_word('x'));
    const uint32_t shown = tick_shown("after", start + 400);
    ASSERT_NE(shown, 0u);
    run_until([] { return false; }, sim_now() + 2);
    EXPECT_EQ(sim_line_sent(), "x");
    const std::vector<SimTone> tones = sim_tones();
    ASSERT_FALSE(tones.empty());
    EXPECT_FALSE(tones.back().on);
    EXPECT_LE(tones.back().tick, shown);
    EXPECT_LE(shown, start + 41);                 // not the 14 s the tune would take
}

// A million notes, or a string that never meets its Ctrl-N, keep the program
// answering keys; the queue holds at most its size, and once a key has ended
// the tune the rest of the string is read without sound.
TEST_F(MusicLoop, AMillionNotesOrNoEndLeaveTheProgramResponsive) {
    struct Case { const char* name; std::string end; };
    const Case cases[] = {{"ended", "\x0e\r\nREADY"}, {"never ended", "\r\nREADY"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        start_program();
        sim_line_hold(true);
        const uint32_t start = sim_now();
        sim_line_now("\x1b[MB" + std::string(1000000, 'C') + c.end);
        int most = 0;
        const int watch = sim_hook_add([&](const std::string&) {
            if (music_queue.count > most) most = music_queue.count;
            return std::string();
        });
        sim_key_at(start + 100, sim_key_word('x'));
        const uint32_t shown = tick_shown("READY", start + 2000);
        sim_hook_remove(watch);
        EXPECT_NE(shown, 0u);
        EXPECT_LE(most, kMusicQueueSize);
        EXPECT_EQ(sim_line_sent(), "x");
        // Notes played until the key, none after it.
        const std::vector<SimTone> tones = sim_tones();
        ASSERT_GT(tones.size(), 10u);
        EXPECT_FALSE(tones.back().on);
        EXPECT_LE(tones.back().tick, start + 101);
        TearDown();
    }
}

// Music off: the string is still taken from the text, and nothing plays.
TEST_F(MusicLoop, MusicOffPlaysNothingAndShowsNothing) {
    write_file("PALVERO.INI", "music = off\n");
    start_program();
    EXPECT_EQ(settings.music, kMusicSettingOff);
    sim_line_now("\x1b[MFCDEFGAB\x0e" "after");
    const uint32_t start = sim_now();
    const uint32_t shown = tick_shown("after", start + 100);
    ASSERT_NE(shown, 0u);
    EXPECT_LE(shown, start + 2);
    EXPECT_EQ(trimmed(sim_row(1)), "after");
    run_until([] { return false; }, sim_now() + 100);
    EXPECT_TRUE(sim_tones().empty());
}

}  // namespace
