// Costs of the serial driver and the timer service over the simulator: a
// 59-second timed read that runs out (1081 virtual ticks), a full receive
// ring taken byte by byte, and a full transmit ring queued and sent.
#include <benchmark/benchmark.h>

#include <string>

#include "serial/serial.h"
#include "serial/timer.h"
#include "sim/sim.h"

namespace {

void start()
{
    sim_reset();
    sim_set_limit(0xFFFFFFFFu);
    timer_install();
    serial_open(0);
    serial_tx_discard();
}

void stop()
{
    serial_close();
    timer_remove();
}

void BM_TimedReadRunsOutAfter59Seconds(benchmark::State& state)
{
    start();
    for (auto _ : state) benchmark::DoNotOptimize(serial_get_timed(0x3C13));
    state.counters["virtual_ticks"] = benchmark::Counter(1081.0 * static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
    stop();
}
BENCHMARK(BM_TimedReadRunsOutAfter59Seconds);

void BM_ReceiveRingTakenByteByByte(benchmark::State& state)
{
    start();
    const std::string block(kRxRingSize, 'x');
    for (auto _ : state) {
        sim_line_now(block);
        int16_t b;
        while ((b = serial_get(0)) >= 0) benchmark::DoNotOptimize(b);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRxRingSize);
    stop();
}
BENCHMARK(BM_ReceiveRingTakenByteByByte);

void BM_TransmitRingQueuedAndSent(benchmark::State& state)
{
    start();
    for (auto _ : state) {
        for (int i = 0; i < kTxRingSize; ++i) serial_put(static_cast<uint8_t>(i));
        while (serial_tx_busy()) plat_idle();
        sim_line_clear_sent();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTxRingSize);
    stop();
}
BENCHMARK(BM_TransmitRingQueuedAndSent);

} // namespace

BENCHMARK_MAIN();
