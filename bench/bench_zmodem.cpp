// The ZMODEM receiver's cost per byte: 1 KiB CRC-32 subpackets read from the
// receive ring by zm_read_data, random bytes and bytes ZMODEM escapes (ZDLE,
// DLE, XON and XOFF with and without bit 7, and 0xFF), as bench/zmodem.sh
// sends them. On the simulator, so the figure is the program's own work and
// not the pty's; "bytes" counts data bytes.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "base/config.h"
#include "core/program.h"
#include "platform/dosfs.h"
#include "serial/serial.h"
#include "sim/sim.h"
#include "transfer/zmodem/zmodem_frames.h"
#include "zmodem_peers.h"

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
    zm_link = ZmodemLink{};
    zm_link.rx_timeout = 0x01B6;
    zm_link.rx_kind = ZBIN32;
}

void BM_ZmodemReadSubpacket(benchmark::State& state)
{
    const bool escapes = state.range(0) != 0;
    static const uint8_t kEscaped[8] = {0x10, 0x11, 0x13, 0x18, 0x90, 0x91, 0x93, 0xFF};
    std::mt19937 random(7);
    std::string data;
    for (int i = 0; i < kZmMaxData; ++i)
        data += static_cast<char>(escapes ? kEscaped[random() % 8] : random() % 256);
    const std::string wire = zpeer::subpacket(data, zpeer::ZCRCG, true);
    start();
    static uint8_t buffer[kZmMaxReceive];
    for (auto _ : state) {
        sim_line_now(wire);
        if (zm_read_data(buffer, kZmMaxReceive) != kZmEndG) state.SkipWithError("the subpacket was not read whole");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kZmMaxData);
    state.SetLabel(escapes ? "escape-heavy" : "random");
    shutdown_program();
}
BENCHMARK(BM_ZmodemReadSubpacket)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
