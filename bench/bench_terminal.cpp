// Terminal output throughput on the simulator: a BBS-style stream through
// term_put_char, bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "base/config.h"
#include "base/dos.h"
#include "screen/screen.h"
#include "sim/sim.h"

namespace {

constexpr size_t kStreamBytes = 10u << 20;   // 10 MiB

// Colour changes, cursor moves, line ends and the odd tab or erase every few
// bytes, as an ANSI menu screen or message reader sends them.
std::string bbs_stream(bool with_sequences) {
    std::string s;
    s.reserve(kStreamBytes + 64);
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    static const char* const words[] = {"Welcome", "to", "the", "board", "message", "files", "[Q]uit",
                                        "sysop", "online", "caller", "#1234", "new", "mail:"};
    while (s.size() < kStreamBytes) {
        if (with_sequences) {
            switch (next(10)) {
            case 0: s += "\x1b[" + std::to_string(next(2)) + ";3" + std::to_string(next(8)) + ";4" +
                         std::to_string(next(8)) + "m"; break;
            case 1: s += "\x1b[" + std::to_string(1 + next(24)) + ";" + std::to_string(1 + next(80)) + "H"; break;
            case 2: s += "\x1b[3" + std::to_string(next(8)) + "m"; break;
            case 3: s += "\x1b[" + std::to_string(1 + next(5)) + "CDAB"[next(4)]; break;
            case 4: s += "\x1b[K"; break;
            case 5: s += "\r\n"; break;
            case 6: s += '\t'; break;
            default: break;
            }
        } else if (next(8) == 0) {
            s += "\r\n";
        }
        s += words[next(13)];
        s += ' ';
    }
    s.resize(kStreamBytes);
    return s;
}

void feed(benchmark::State& state, const std::string& stream) {
    for (auto _ : state) {
        for (char c : stream) term_put_char(static_cast<uint8_t>(c));
        benchmark::DoNotOptimize(plat_video);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}

void set_up() {
    sim_reset();
    config_defaults();
    screen_init();
    capture.capture_on = 0;
}

void BM_TerminalBbsStream(benchmark::State& state) {
    set_up();
    static const std::string stream = bbs_stream(true);
    feed(state, stream);
}
BENCHMARK(BM_TerminalBbsStream)->Unit(benchmark::kMillisecond);

void BM_TerminalPlainText(benchmark::State& state) {
    set_up();
    static const std::string stream = bbs_stream(false);
    feed(state, stream);
}
BENCHMARK(BM_TerminalPlainText)->Unit(benchmark::kMillisecond);

// With capture on: every displayed byte also goes to the buffer and out to
// the file in 10240-byte writes.
void BM_TerminalBbsStreamCaptured(benchmark::State& state) {
    set_up();
    static const std::string stream = bbs_stream(true);
    const int handle = file_create("BENCH.CAP", 0);
    if (handle <= 0) {
        state.SkipWithError("cannot create the capture file");
        return;
    }
    capture.capture_handle = handle;
    capture.capture_pos = 0;
    capture.capture_on = 1;
    for (auto _ : state) {
        file_seek(handle, 0, 0);
        for (char c : stream) term_put_char(static_cast<uint8_t>(c));
        benchmark::DoNotOptimize(transfer_buffer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    if (!capture.capture_on) state.SkipWithError("capture write failed");
    capture.capture_on = 0;
    capture.capture_handle = 0;
    file_close(handle);
}
BENCHMARK(BM_TerminalBbsStreamCaptured)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
