// The host screen's costs: the BIOS services the terminal output calls for
// every byte (no terminal drawn), and ncursesw drawing frames into a pty with a
// reader draining the other side.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <pty.h>
#include <thread>
#include <unistd.h>

#include "platform/host/host.h"
#include "platform/host/host_screen_internal.h"
#include "platform/platform.h"

namespace {

// One printable byte as the terminal output handles it: a cell write, the
// change notice and the cursor move.
void BM_ByteThroughBiosServices(benchmark::State& state) {
    host_screen_reset_for_test();
    host_screen_start_headless();
    int col = 0;
    for (auto _ : state) {
        plat_video[kScreenCols + col] = {'x', 0x07};
        plat_screen_changed();
        col = (col + 1) % kScreenCols;
        plat_set_cursor_pos(1, col);
    }
    state.SetItemsProcessed(state.iterations());
    host_screen_reset_for_test();
}
BENCHMARK(BM_ByteThroughBiosServices);

void BM_ConsoleTeletypeLine(benchmark::State& state) {
    host_screen_reset_for_test();
    host_screen_start_headless();
    const char line[] = "The quick brown fox jumps over the lazy dog 0123456789\r\n";
    for (auto _ : state) plat_console_write(line, sizeof line - 1);
    state.SetBytesProcessed(state.iterations() * int64_t(sizeof line - 1));
    host_screen_reset_for_test();
}
BENCHMARK(BM_ConsoleTeletypeLine);

// A frame after the whole screen changed (every cell, colours varying), drawn
// into an 80 x 25 pty: what one frame costs while a full screen of text streams.
void BM_FullFrameIntoPty(benchmark::State& state) {
    winsize ws{};
    ws.ws_row = kScreenRows;
    ws.ws_col = kScreenCols;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
        state.SkipWithError("no pty");
        return;
    }
    std::atomic<bool> stop{false};
    std::atomic<long> drained{0};
    std::thread reader([&] {
        char buf[65536];
        for (ssize_t n; !stop && (n = read(master, buf, sizeof buf)) > 0;) drained += n;
    });
    int saved_in = dup(0), saved_out = dup(1);
    dup2(slave, 0);
    dup2(slave, 1);
    setenv("TERM", "xterm-256color", 1);
    host_screen_reset_for_test();
    host_screen_start();
    uint8_t round = 0;
    for (auto _ : state) {
        ++round;
        for (int i = 0; i < kScreenRows * kScreenCols; ++i)
            plat_video[i] = {uint8_t('A' + (i + round) % 26), uint8_t(((i / 7 + round) & 0x7F) | 0x01)};
        plat_screen_changed();
        host_screen_flush(true);
    }
    host_screen_end();
    std::fflush(stdout);
    dup2(saved_out, 1);
    dup2(saved_in, 0);
    close(saved_out);
    close(saved_in);
    stop = true;
    close(slave);
    reader.join();
    close(master);
    state.counters["terminal_bytes_per_frame"] =
        benchmark::Counter(double(drained), benchmark::Counter::kAvgIterations);
    host_screen_reset_for_test();
}
BENCHMARK(BM_FullFrameIntoPty)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
