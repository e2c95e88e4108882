// ANSI music on the host, heard through the WAV sink: each music string of a
// table is played in real time through the terminal output and the timer
// tick into its own WAV file, which is then read back: every note at its
// pitch within 1%, every sound and every start within one tick.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/host_line.h"
#include "platform/platform.h"
#include "screen/music.h"
#include "screen/screen.h"
#include "serial/music_queue.h"
#include "serial/timer.h"

namespace {

constexpr uint32_t kRate = 22050;
constexpr double   kTickSamples = kRate * 65536.0 / 1193182.0;   // 1211.07

// A stretch of sound in the file, in samples.
struct Sound { size_t start, end; double hz; };

// Frequency of a square wave from its zero crossings: the span from the
// first to the last crossing over the half periods between them.
double measured_hz(const int16_t* s, size_t count) {
    long first = -1, last = -1, crossings = 0;
    for (size_t i = 1; i < count; ++i) {
        if ((s[i - 1] < 0) != (s[i] < 0)) {
            if (first < 0) first = long(i);
            last = long(i);
            ++crossings;
        }
    }
    if (crossings < 3) return 0;
    return double(kRate) * double(crossings - 1) / (2.0 * double(last - first));
}

// The file's samples (after its 44-byte header) as stretches of one tone.
// The speaker changes only at ticks, and the file's grid starts on one, so
// the file is read tick by tick: a silent tick or a new pitch (more than 3%
// away: a semitone is 6%) ends a stretch.
std::vector<Sound> sounds_in(const std::string& path) {
    std::vector<Sound> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    std::vector<uint8_t> wav(8 << 20);
    wav.resize(fread(wav.data(), 1, wav.size(), f));
    fclose(f);
    if (wav.size() < 44) return out;
    const int16_t* s = reinterpret_cast<const int16_t*>(&wav[44]);
    const size_t n = (wav.size() - 44) / 2;
    auto tick_start = [](uint64_t k) { return size_t(k * kRate * 65536 / 1193182); };
    bool open = false;
    for (uint64_t k = 0; tick_start(k) < n; ++k) {
        const size_t a = tick_start(k), b = std::min(n, tick_start(k + 1));
        bool silent = true;
        for (size_t i = a; i < b && silent; ++i) silent = s[i] == 0;
        const double hz = silent ? 0 : measured_hz(s + a, b - a);
        if (open && (silent || std::fabs(hz - out.back().hz) > out.back().hz * 0.03)) {
            Sound& last = out.back();
            last.hz = measured_hz(s + last.start, last.end - last.start);
            open = false;
        }
        if (silent) continue;
        if (!open) out.push_back(Sound{a, b, hz});
        out.back().end = b;
        open = true;
    }
    if (open) out.back().hz = measured_hz(s + out.back().start, out.back().end - out.back().start);
    return out;
}

// pitch (0 a rest), sounding and whole length in seconds
struct Note { double hz; double sound; double length; };

double pitch(int octave, int semitone) { return 440.0 * std::pow(2.0, (octave * 12 + semitone - 33) / 12.0); }
Note normal(double hz, double quarters) { return Note{hz, quarters * 0.5 * 7 / 8, quarters * 0.5}; }

TEST(MusicWav, EachCommandSoundsAtItsPitchAndLength) {
    const double C4 = pitch(4, 0), D4 = pitch(4, 2), E4 = pitch(4, 4), A4 = pitch(4, 9);
    struct Case { const char* music; std::vector<Note> notes; };
    const Case cases[] = {
        {"T120L4O4A", {normal(A4, 1)}},
        {"O5C", {normal(pitch(5, 0), 1)}},
        {"L8CDE", {normal(C4, 0.5), normal(D4, 0.5), normal(E4, 0.5)}},
        {"C.D", {normal(C4, 1.5), normal(D4, 1)}},
        {"CP4D", {normal(C4, 1), Note{0, 0, 0.5}, normal(D4, 1)}},
        {"N37N34", {normal(pitch(3, 0), 1), normal(pitch(2, 9), 1)}},
        {"MSCD", {Note{C4, 0.375, 0.5}, Note{D4, 0.375, 0.5}}},
        {"MLCD", {Note{C4, 0.5, 0.5}, Note{D4, 0.5, 0.5}}},
        {"A<A>>A", {normal(A4, 1), normal(pitch(3, 9), 1), normal(pitch(5, 9), 1)}},
        {"T240C#8O6B-8", {Note{pitch(4, 1), 0.125 * 7 / 8, 0.125}, Note{pitch(6, 10), 0.125 * 7 / 8, 0.125}}},
    };
    const std::string dir = std::filesystem::temp_directory_path().string() + "/palvero-music-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    double worst_pitch = 0, worst_length = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.music);
        const std::string path = dir + "/tune.wav";
        host_speaker_select(("wav:" + path).c_str());
        timer_install();
        music_reset();
        for (const char* p = "\x1b[M"; *p; ++p) term_put_char(uint8_t(*p));
        for (const char* p = c.music; *p; ++p) term_put_char(uint8_t(*p));
        term_put_char(0x0E);
        // About a tick past the end: the last tone's tick is written when it has passed.
        while (music_hold() || music_queue_busy()) plat_idle();
        // With nothing due the idle wait would sleep to the next minute: nap instead.
        const uint64_t end = host_ticks_serviced() + 2;
        while (host_ticks_serviced() < end) {
            usleep(10000);
            plat_service();
        }
        timer_remove();
        host_speaker_shutdown();

        const std::vector<Sound> got = sounds_in(path);
        std::vector<Note> want;
        for (const Note& n : c.notes)
            if (n.hz != 0) want.push_back(n);
        ASSERT_EQ(got.size(), want.size());
        std::vector<double> starts;
        double at = 0;
        for (const Note& n : c.notes) {
            if (n.hz != 0) starts.push_back(at);
            at += n.length;
        }
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("note " + std::to_string(i));
            worst_pitch = std::max(worst_pitch, std::fabs(got[i].hz / want[i].hz - 1));
            worst_length = std::max(worst_length, std::fabs(double(got[i].end - got[i].start) / kRate - want[i].sound));
            EXPECT_NEAR(got[i].hz, want[i].hz, want[i].hz * 0.01);
            EXPECT_NEAR(double(got[i].end - got[i].start), want[i].sound * kRate, kTickSamples);
            EXPECT_NEAR(double(got[i].start - got[0].start), (starts[i] - starts[0]) * kRate, kTickSamples);
        }
        unlink(path.c_str());
    }
    std::filesystem::remove_all(dir);
    std::printf("worst pitch error %.3f%%, worst sound length error %.1f ms (a tick is 54.9 ms)\n",
                worst_pitch * 100, worst_length * 1000);
}

}  // namespace
