// Terminal output throughput on the simulator: a BBS-style stream through
// term_put_char, bytes per second, in the ANSI and the VT emulation; and the
// same streams taken as the main loop takes them (printable runs through
// term_put_printable). After the run the VT / ANSI ratio of each pair is
// printed (1.00: as fast; the VT emulation is meant to stay above 0.90).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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

// As the main loop feeds the terminal: printable runs on the fast path.
void feed_runs(benchmark::State& state, const std::string& stream) {
    const auto* data = reinterpret_cast<const uint8_t*>(stream.data());
    const int size = static_cast<int>(stream.size());
    for (auto _ : state) {
        for (int i = 0; i < size;) {
            const int shown = term_put_printable(data + i, size - i, -1);
            if (shown != 0) {
                i += shown;
                continue;
            }
            term_put_char(data[i++]);
        }
        benchmark::DoNotOptimize(plat_video);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}

void set_up(uint8_t emulation = kEmulationAnsi) {
    sim_reset();
    config_defaults();
    screen_init();
    term_set_emulation(emulation);
    capture.capture_on = 0;
}

// A Unix host's output for the VT pair: coloured listings and UTF-8 box lines.
std::string unix_stream() {
    std::string s;
    s.reserve(kStreamBytes + 256);
    uint32_t n = 0;
    while (s.size() < kStreamBytes) {
        ++n;
        s += "drwxr-xr-x  2 user user  4096 \x1b[01;34mdirectory" + std::to_string(n % 97) + "\x1b[0m\r\n";
        s += "-rw-r--r--  1 user user 12345 notes-" + std::to_string(n) + ".txt\r\n";
        if (n % 8 == 0) s += "\xe2\x94\x9c\xe2\x94\x80\xe2\x94\x80 caf\xc3\xa9\r\n";
        if (n % 24 == 0) s += "\x1b[H\x1b[2J";
    }
    s.resize(kStreamBytes);
    return s;
}

void BM_TerminalBbsStream(benchmark::State& state) {
    set_up(static_cast<uint8_t>(state.range(0)));
    static const std::string stream = bbs_stream(true);
    feed(state, stream);
}
BENCHMARK(BM_TerminalBbsStream)->Arg(kEmulationAnsi)->Arg(kEmulationVt)->Unit(benchmark::kMillisecond);

void BM_TerminalPlainText(benchmark::State& state) {
    set_up(static_cast<uint8_t>(state.range(0)));
    static const std::string stream = bbs_stream(false);
    feed(state, stream);
}
BENCHMARK(BM_TerminalPlainText)->Arg(kEmulationAnsi)->Arg(kEmulationVt)->Unit(benchmark::kMillisecond);

void BM_TerminalBbsStreamRuns(benchmark::State& state) {
    set_up(static_cast<uint8_t>(state.range(0)));
    static const std::string stream = bbs_stream(true);
    feed_runs(state, stream);
}
BENCHMARK(BM_TerminalBbsStreamRuns)->Arg(kEmulationAnsi)->Arg(kEmulationVt)->Unit(benchmark::kMillisecond);

void BM_TerminalPlainTextRuns(benchmark::State& state) {
    set_up(static_cast<uint8_t>(state.range(0)));
    static const std::string stream = bbs_stream(false);
    feed_runs(state, stream);
}
BENCHMARK(BM_TerminalPlainTextRuns)->Arg(kEmulationAnsi)->Arg(kEmulationVt)->Unit(benchmark::kMillisecond);

// VT only: what it does that ANSI does not (UTF-8, the whole SGR).
void BM_TerminalUnixStreamRuns(benchmark::State& state) {
    set_up(kEmulationVt);
    static const std::string stream = unix_stream();
    feed_runs(state, stream);
}
BENCHMARK(BM_TerminalUnixStreamRuns)->Unit(benchmark::kMillisecond);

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

// The console report, and the bytes per second of each run kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rate;
    void ReportRuns(const std::vector<Run>& runs) override {
        // With --benchmark_repetitions the median stands for the runs (it is reported last).
        for (const Run& r : runs) {
            const auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end()) continue;
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median") rate[r.run_name.str()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"BM_TerminalBbsStream", "BM_TerminalPlainText", "BM_TerminalBbsStreamRuns",
                             "BM_TerminalPlainTextRuns"}) {
        const std::string base = name;
        const auto ansi = reporter.rate.find(base + "/" + std::to_string(kEmulationAnsi));
        const auto vt = reporter.rate.find(base + "/" + std::to_string(kEmulationVt));
        if (ansi == reporter.rate.end() || vt == reporter.rate.end() || ansi->second <= 0) continue;
        std::printf("%-26s VT / ANSI speed: %.2f\n", name, vt->second / ansi->second);
    }
    benchmark::Shutdown();
    return 0;
}
