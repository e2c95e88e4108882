// The scrollback's cost and its memory: a 1 GB stream of numbered, partly
// coloured 79-column lines (generated block by block, never stored whole)
// goes through the terminal output as the main loop feeds it, with the
// history on. Printed: the peak resident set (getrusage) at the start, after
// 100 MB and after 1 GB, which stops growing once the ring is full; then the
// throughput with the history and without it, measured in alternating
// 32 MiB rounds of the same run so that the machine's load falls on both.
//   bench_scrollback [MB=1000]
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/config.h"
#include "screen/scrollback.h"
#include "screen/screen.h"
#include "sim/sim.h"

namespace {

constexpr size_t kBlock = 1u << 20;
constexpr uint64_t kMB = 1000000;

long peak_kib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// One block of lines, numbered from *line on: every eighth line in colour.
void make_block(std::vector<uint8_t>& block, uint64_t* line)
{
    block.clear();
    char text[128];
    while (block.size() + sizeof text < kBlock) {
        const uint64_t n = (*line)++;
        int len;
        if (n % 8 == 0)
            len = std::snprintf(text, sizeof text, "\x1b[1;3%dm%012llu the quick brown fox jumps over the lazy dog 0123456789 ABCDEFG\x1b[0m\r\n",
                                static_cast<int>(1 + n % 7), static_cast<unsigned long long>(n));
        else
            len = std::snprintf(text, sizeof text, "%012llu the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNO\r\n",
                                static_cast<unsigned long long>(n));
        block.insert(block.end(), text, text + len);
    }
}

// As the main loop hands the ring to the terminal: printable runs in one
// piece, every other byte on its own.
void feed(const std::vector<uint8_t>& block)
{
    const uint8_t* p = block.data();
    int left = static_cast<int>(block.size());
    while (left > 0) {
        int n = term_put_printable(p, left, -1);
        if (n == 0) {
            term_put_char(*p);
            n = 1;
        }
        p += n;
        left -= n;
    }
}

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const uint64_t total_mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
    sim_reset();
    config_defaults();
    screen_init();
    capture.capture_on = 0;
    std::vector<uint8_t> block;
    block.reserve(kBlock);
    uint64_t line = 0;

    std::printf("peak RSS at the start: %ld KiB\n", peak_kib());
    uint64_t fed = 0;
    double with_s = 0;
    uint64_t with_bytes = 0;
    bool told_100 = false;
    while (fed < total_mb * kMB) {
        make_block(block, &line);
        const auto t = std::chrono::steady_clock::now();
        feed(block);
        with_s += seconds_since(t);
        with_bytes += block.size();
        fed += block.size();
        if (!told_100 && fed >= 100 * kMB) {
            std::printf("peak RSS after %llu MB: %ld KiB (%u lines held)\n",
                        static_cast<unsigned long long>(fed / kMB), peak_kib(), scrollback_count());
            told_100 = true;
        }
    }
    std::printf("peak RSS after %llu MB: %ld KiB (%u lines held of %llu kept)\n",
                static_cast<unsigned long long>(fed / kMB), peak_kib(), scrollback_count(),
                static_cast<unsigned long long>(scrollback_kept()));
    std::printf("the whole stream with the history: %.0f MB/s\n", static_cast<double>(with_bytes) / kMB / with_s);

    // The same stream in alternating rounds, history on and off.
    double on_s = 0, off_s = 0;
    uint64_t on_bytes = 0, off_bytes = 0;
    for (int round = 0; round < 8; ++round) {
        const bool on = round % 2 == 0;
        scrollback_keeping(on);
        for (int b = 0; b < 32; ++b) {
            make_block(block, &line);
            const auto t = std::chrono::steady_clock::now();
            feed(block);
            (on ? on_s : off_s) += seconds_since(t);
            (on ? on_bytes : off_bytes) += block.size();
        }
    }
    scrollback_keeping(true);
    const double on_rate = static_cast<double>(on_bytes) / kMB / on_s;
    const double off_rate = static_cast<double>(off_bytes) / kMB / off_s;
    std::printf("alternating rounds: with the history %.0f MB/s, without %.0f MB/s, ratio %.3f\n", on_rate,
                off_rate, on_rate / off_rate);
    return 0;
}
