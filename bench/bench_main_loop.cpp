// What one pass of the main loop costs: received text through the terminal
// with the ZMODEM matcher watching, and an idle pass (status line check and
// keyboard poll). At 19200 bits per second a byte comes every 0.52 ms. The
// received text runs in both emulations (argument 0 ANSI, 1 VT) in one run.
#include <benchmark/benchmark.h>

#include <string>

#include "base/config.h"
#include "core/program.h"
#include "platform/dosfs.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "sim/sim.h"

namespace {

void start()
{
    sim_reset();
    dosfs_reset();
    serial_tx_discard();
    config_defaults();
    first_run_menu = nullptr;   // the defaults are taken as they are
    startup();
    sim_run_ticks(2);
}

void BM_MainLoopReceivedText(benchmark::State& state)
{
    start();
    term_set_emulation(static_cast<uint8_t>(state.range(0)));
    std::string text;
    while (text.size() < 4000) text += "The quick brown fox * jumps over the lazy dog.\r\n";
    for (auto _ : state) {
        sim_line_now(text);
        plat_service();
        while (main_loop_pass()) {
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    shutdown_program();
}
BENCHMARK(BM_MainLoopReceivedText)->Arg(kEmulationAnsi)->Arg(kEmulationVt);

void BM_MainLoopIdlePass(benchmark::State& state)
{
    start();
    for (auto _ : state) benchmark::DoNotOptimize(main_loop_pass());
    shutdown_program();
}
BENCHMARK(BM_MainLoopIdlePass);

}  // namespace

BENCHMARK_MAIN();
