// Receive throughput of the serial driver on the host, against the raw pty in
// the same run. The line is `exec:head -c 200M /dev/zero`; each run drains it
// to the end (carrier gone, ring empty) one way:
//   raw pty            read() on the pty master, poll() when it is empty
//   serial_get(0)      the main loop's poll, plat_idle() when nothing waits
//   serial_get(9)      a read with a 9-tick wait
//   serial_get_timed   a timed read (10 s), as the transfers make per byte
//   serial_get_block   runs of bytes taken from the ring at once
// Each is run three times (the machine is shared: a run that lost the processor
// says little) and the best rate of each is printed with its ratio to the raw pty.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "serial/serial.h"
#include "serial/timer.h"

namespace {

constexpr const char* kCommand = "head -c 200M /dev/zero";
constexpr double kStreamBytes = 200.0 * 1024 * 1024;

enum Slot { kRaw, kPoll, kGetTicks, kTimed, kBlock, kSlots };
const char* const kNames[kSlots] = {"raw pty", "serial_get(0)", "serial_get(9)", "serial_get_timed",
                                    "serial_get_block"};
double g_rate[kSlots];

// Runs one drain of the stream, timing it; `drain` returns the bytes it took.
template <typename Drain>
void timed_run(benchmark::State& state, Slot slot, Drain drain)
{
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double got = static_cast<double>(drain());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (got != kStreamBytes) {
            state.SkipWithError("the stream did not arrive whole");
            return;
        }
        state.SetIterationTime(s);
        state.SetBytesProcessed(static_cast<int64_t>(got));
        if (got / s > g_rate[slot]) g_rate[slot] = got / s;
    }
}

long raw_pty()
{
    int master, slave;
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(slave, 1);
        close(master);
        close(slave);
        execl("/bin/sh", "sh", "-c", kCommand, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    long total = 0;
    uint8_t buf[kRxRingSize];
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            total += n;
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd p{master, POLLIN, 0};
            poll(&p, 1, 100);
            continue;
        }
        break;   // EIO: the far side is gone and everything was read
    }
    close(master);
    waitpid(pid, nullptr, 0);
    return total;
}

// Opens COM1 on the stream with the driver and the timer service installed.
void line_open()
{
    setenv("PALVERO_COM1", (std::string("exec:") + kCommand).c_str(), 1);
    timer_install();
    serial_open(0);
    serial_set_line(5, 1, 0, 0);
}

void line_close()
{
    serial_close();
    timer_remove();
}

bool line_ended() { return !serial_carrier() && serial_rx_count() == 0; }

template <typename Take>
long drain_line(Take take)
{
    line_open();
    long total = 0;
    for (;;) {
        const long got = take();
        if (got > 0) {
            total += got;
            continue;
        }
        if (got < 0 || line_ended()) break;
    }
    line_close();
    return total;
}

void BM_RawPty(benchmark::State& state) { timed_run(state, kRaw, raw_pty); }

void BM_SerialGetPoll(benchmark::State& state)
{
    timed_run(state, kPoll, [] {
        return drain_line([] {
            if (serial_get(0) >= 0) return 1L;
            plat_idle();
            return 0L;
        });
    });
}

void BM_SerialGetTicks(benchmark::State& state)
{
    timed_run(state, kGetTicks, [] { return drain_line([] { return serial_get(9) >= 0 ? 1L : 0L; }); });
}

void BM_SerialGetTimed(benchmark::State& state)
{
    timed_run(state, kTimed, [] {
        return drain_line([] {
            const int16_t b = serial_get_timed(0x0A12);
            return b >= 0 ? 1L : b == -3 ? -1L : 0L;
        });
    });
}

void BM_SerialGetBlock(benchmark::State& state)
{
    timed_run(state, kBlock, [] {
        return drain_line([] {
            uint8_t buf[kRxRingSize];
            const int n = serial_get_block(buf, kRxRingSize);
            if (n > 0) return long{n};
            plat_idle();
            return 0L;
        });
    });
}

BENCHMARK(BM_RawPty)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialGetPoll)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialGetTicks)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialGetTimed)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialGetBlock)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_rate[kRaw] <= 0) return 0;
    for (int i = 0; i < kSlots; ++i)
        if (g_rate[i] > 0)
            std::printf("%-18s %7.1f MB/s  raw pty / this %.2f\n", kNames[i], g_rate[i] / 1e6,
                        g_rate[kRaw] / g_rate[i]);
    return 0;
}
