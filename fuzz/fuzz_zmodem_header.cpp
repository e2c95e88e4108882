// Arbitrary bytes through the ZMODEM header reader, on the simulator.
//
// The first byte chooses the set-up: bit 0 escaped controls, bits 1-3 the
// line rate (the garbage limit follows it). The rest arrives on the line and
// zm_read_header runs until the line has nothing left. ASan and UBSan catch
// any access outside its buffers; the checks below catch results it must
// never give. (Artifacts need an absolute -artifact_prefix: the simulator
// works in a temp directory of its own.)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "serial/serial.h"
#include "serial/timer.h"
#include "sim/sim.h"
#include "transfer/session.h"
#include "transfer/zmodem/zmodem_frames.h"

namespace {

[[noreturn]] void fail(const char* what, int result)
{
    std::fprintf(stderr, "header reader: %s (result %d)\n", what, result);
    std::abort();
}

bool allowed(int r)
{
    return (r >= -3 && r <= 0xFF) || (r >= 0x168 && r <= 0x16B);
}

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
    static constexpr uint16_t kRates[8] = {300, 1200, 2400, 4800, 9600, 19200, 0, 65535};
    zm_link = ZmodemLink{};
    zm_link.rx_timeout = 0x0101;   // one tick: the end of the input is a timeout
    zm_link.escape_controls = data[0] & 1;
    transfer_session.line_rate = kRates[(data[0] >> 1) & 7];
    serial_flush_rx();
    sim_line_now(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    for (int reads = 0; reads < 10000; ++reads) {
        uint8_t header[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        const int16_t r = zm_read_header(header);
        if (!allowed(r)) fail("result outside its range", r);
        if (r == -3) fail("carrier loss on a line with carrier", r);
        if (r == -2) break;
        if (r >= 0 && r <= 0xFF && r != ZCAN) {   // ZCAN may also be five CANs
            if (zm_link.rx_kind != 'A' && zm_link.rx_kind != 'B' && zm_link.rx_kind != 'C')
                fail("a header without its kind", r);
            for (int i = 0; i < 4; ++i)
                if (header[i] != zm_link.rx_header[i]) fail("buffer and rx_header differ", r);
            if (zm_link.rx_position != zm_get_position(header)) fail("rx_position does not match", r);
            if (transfer_session.crc_mode != (zm_link.rx_kind == 'C' ? 1 : 0)) fail("crc_mode wrong", r);
        }
    }
    return 0;
}
