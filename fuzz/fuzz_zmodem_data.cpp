// Arbitrary bytes through the ZMODEM data subpacket reader, on the simulator.
//
// The first byte chooses the set-up: bit 0 CRC-32 (else CRC-16), bit 1
// escaped controls, bits 2-7 the maximum length in units of 32 (0 allowed).
// The rest arrives on the line and zm_read_data runs until the line has
// nothing left. Guard bytes around the buffer show any write past the
// maximum; the checks catch results it must never give.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "serial/serial.h"
#include "serial/timer.h"
#include "sim/sim.h"
#include "transfer/zmodem/zmodem_frames.h"

namespace {

[[noreturn]] void fail(const char* what, int result)
{
    std::fprintf(stderr, "data reader: %s (result %d, length %u)\n", what, result, zm_link.data_length);
    std::abort();
}

constexpr int kGuard = 64;
uint8_t area[kGuard + kZmMaxData + kGuard];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static uint32_t inputs = 0;
    if (inputs++ % 20000 == 0) {   // fresh virtual time now and then
        sim_reset();
        sim_set_limit(0xFFFFFFFFu);
        sim_line_hold(true);
        timer_install();
        serial_open(0);
    }
    if (size == 0) return 0;
    zm_link = ZmodemLink{};
    zm_link.rx_timeout = 0x0101;
    zm_link.rx_kind = (data[0] & 1) ? 'C' : 'A';
    zm_link.escape_controls = (data[0] >> 1) & 1;
    int max = (data[0] >> 2) * 32;
    if (max > kZmMaxData) max = kZmMaxData;
    serial_flush_rx();
    sim_line_now(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    for (int reads = 0; reads < 10000; ++reads) {
        std::memset(area, 0xA5, sizeof area);
        const int16_t r = zm_read_data(area + kGuard, max);
        for (int i = 0; i < kGuard; ++i)
            if (area[i] != 0xA5) fail("write before the buffer", r);
        for (int i = kGuard + max; i < static_cast<int>(sizeof area); ++i)
            if (area[i] != 0xA5) fail("write past the maximum", r);
        if (zm_link.data_length > max) fail("data_length past the maximum", r);
        const bool frame_end = r >= 0x168 && r <= 0x16B;
        if (!frame_end && r != -1 && r != -2 && r != ZCAN) fail("result outside its range", r);
        if (r == -2) break;
    }
    return 0;
}
