// Arbitrary socket bytes into the telnet option machine, cut into pieces the
// input itself chooses. It must stay inside its buffers, keep each reply
// within the bound the modem sizes for, and give back no more data than it got.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/host/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size)
{
    if (size < 1) return 0;
    const size_t step = 1 + in[0] % 64;
    ++in;
    --size;
    TelnetState t;
    telnet_init(&t);
    uint8_t start[kTelnetStartMax];
    if (telnet_start(&t, start) > kTelnetStartMax) std::abort();

    constexpr int kMax = 64;
    uint8_t data[kMax];
    uint8_t reply[kMax * kTelnetReplyPerByte + kTelnetReplySlack];
    uint8_t wire[2 * kMax];
    for (size_t at = 0; at < size; at += step) {
        const int n = static_cast<int>(size - at < step ? size - at : step);
        int reply_len = 0;
        const int got = telnet_receive(&t, in + at, n, data, reply, &reply_len);
        if (got < 0 || got > n) std::abort();
        if (reply_len < 0 || reply_len > n * kTelnetReplyPerByte + kTelnetReplySlack) std::abort();
        if (t.sb_len > kTelnetSbMax) std::abort();
        // What came in goes back out encoded: every byte taken, at most two each.
        int taken = 0;
        const int len = telnet_encode(&t, data, got, wire, sizeof wire, &taken);
        if (taken != got || len > 2 * got) std::abort();
    }
    return 0;
}
