// ANSI music strings through the terminal output on the simulator: bytes per
// second of a long tune read by the PLAY parser, with music off (read and
// dropped) and on (each full queue emptied at once, so no virtual time runs).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "base/config.h"
#include "screen/music.h"
#include "screen/screen.h"
#include "serial/music_queue.h"
#include "serial/timer.h"
#include "sim/sim.h"

namespace {

constexpr size_t kTuneBytes = 4u << 20;   // 4 MiB

// Notes with accidentals, lengths and dots between tempo, octave and
// articulation changes, as a board's tunes mix them.
std::string long_tune() {
    static const char* const pieces[] = {"C", "D#8", "E-16.", "F", "G4", "A.", "B", "P8", "N37", ">C", "<B",
                                         "O4", "L8", "T150", "MS", "ML", "MN", " "};
    std::string s = "\x1b[MB";
    uint32_t seed = 4321;
    while (s.size() < kTuneBytes) {
        seed = seed * 1103515245u + 12345u;
        s += pieces[(seed >> 16) % (sizeof pieces / sizeof pieces[0])];
    }
    s += '\x0e';
    return s;
}

void play(benchmark::State& state, bool enabled) {
    sim_reset();
    config_defaults();
    screen_init();
    timer_install();
    music_reset();
    music_set_enabled(enabled);
    static const std::string tune = long_tune();
    for (auto _ : state) {
        for (char c : tune) {
            term_put_char(static_cast<uint8_t>(c));
            if (music.note_waiting) {
                music_queue_clear();
                music_hold();
            }
        }
        benchmark::DoNotOptimize(music_queue);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(tune.size()));
    music_reset();
    music_set_enabled(true);
    timer_remove();
}

void BM_MusicStringOff(benchmark::State& state) { play(state, false); }
BENCHMARK(BM_MusicStringOff)->Unit(benchmark::kMillisecond);

void BM_MusicStringQueued(benchmark::State& state) { play(state, true); }
BENCHMARK(BM_MusicStringQueued)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
