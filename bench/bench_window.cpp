// Cost of the pop-up machinery that every dialogue pays: saving, framing and
// restoring the largest window, drawing the F1 menu, and editing a long field.
#include <benchmark/benchmark.h>

#include "base/config.h"
#include "core/commands.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "screen/status.h"
#include "screen/window.h"
#include "sim/sim.h"

namespace {

// Run at the head of each benchmark here, so none starts from the keys or screen state another
// left behind.
void start()
{
    sim_reset();
    config_defaults();
    screen_init();
}

void BM_WindowOpenClose78x23(benchmark::State& state)
{
    start();
    static uint8_t save[window_save_size(78, 23)];
    // Column 1 plus 78 columns leaves columns 0 and 79 of an 80-column screen for the frame.
    Window w{1, 1, 78, 23, nullptr, save, {0, 0}, 0, 0};
    for (auto _ : state) {
        window_open(&w);
        window_close();
    }
    benchmark::DoNotOptimize(plat_video[0]);
}
BENCHMARK(BM_WindowOpenClose78x23);

void BM_CommandMenuOpenAndEsc(benchmark::State& state)
{
    start();
    for (auto _ : state) {
        // The key is queued before the call, so the menu finds its Esc (ASCII 0x1B in the low
        // byte) already waiting.
        sim_key(0x011B);
        benchmark::DoNotOptimize(command_menu());
    }
}
BENCHMARK(BM_CommandMenuOpenAndEsc);

void BM_EditLineType78(benchmark::State& state)
{
    start();
    static uint8_t save[window_save_size(78, 1)];
    Window w{1, 11, 78, 1, nullptr, save, {0, 0}, 0, 0};
    window_open(&w);
    char buffer[79];
    for (auto _ : state) {
        // Emptied on each pass, or the text typed in the previous one would still be there.
        buffer[0] = 0;
        for (int i = 0; i < 78; ++i) sim_key(sim_key_word('a'));
        sim_key(0x1C0D);
        benchmark::DoNotOptimize(edit_line(0, 0, buffer, 78));
    }
    window_close();
    // 78 letters and the closing Enter make 79 keys a pass.
    state.SetItemsProcessed(state.iterations() * 79);
}
BENCHMARK(BM_EditLineType78);

}  // namespace

BENCHMARK_MAIN();
