// Arbitrary terminal bytes and network events into the Hayes interpreter.
// Each step of the input chooses an event: terminal bytes, time passing, a
// dial's answer, the far end leaving, DTR, a break, the line rate, the
// terminal reading results. The interpreter must stay inside its buffers and
// keep its side of the network contract: dial only with no call up and a
// well-formed address, send only on line, hang_up once for each call that
// ends, and carrier exactly while a call is up (or always with &C0).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/hayes.h"

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

struct FuzzNet final : HayesNet {
    HayesModem* m = nullptr;
    bool in_call = false;
    HayesDial next = HayesDial::kPending;

    HayesDial dial(const HayesAddress& to) override
    {
        check(!in_call);
        check(hayes_call(m) == HayesCall::kDialing);
        check(to.port != 0);
        const size_t len = strnlen(to.host, sizeof to.host);
        check(len > 0 && len < sizeof to.host);
        for (size_t i = 0; i < len; ++i)
            check(static_cast<uint8_t>(to.host[i]) > ' ' && static_cast<uint8_t>(to.host[i]) < 0x7F);
        in_call = true;
        return next;
    }
    void hang_up() override
    {
        check(in_call);
        check(hayes_call(m) == HayesCall::kIdle);
        in_call = false;
    }
    int send(const uint8_t*, int n) override
    {
        check(in_call && hayes_data_mode(m));
        check(n > 0);
        return n / 2 + 1;          // a network that takes only part, but always some
    }
    void send_break() override { check(in_call); }
};

void check_state(const HayesModem& m, const FuzzNet& net)
{
    check(m.dte_len >= 0 && m.dte_len <= kHayesToDte);
    check(m.line_len >= 0 && m.line_len <= kHayesLineMax);
    check(net.in_call == (hayes_call(&m) != HayesCall::kIdle));
    const bool up = hayes_call(&m) == HayesCall::kOnline || hayes_call(&m) == HayesCall::kOnlineCommand;
    check(hayes_carrier(&m) == (up || m.amp_c == 0));
    check(hayes_next_deadline(&m, m.now) >= -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size)
{
    static HayesModem m;
    FuzzNet net;
    net.m = &m;
    uint64_t now = 1000000;
    hayes_init(&m, &net, now);
    size_t at = 0;
    auto take = [&]() -> uint8_t { return at < size ? in[at++] : 0; };
    while (at < size) {
        const uint8_t op = take();
        switch (op % 10) {
        case 0:
        case 1:
        case 2: {          // terminal bytes; the rest of this step's length
            size_t n = 1 + op / 10;
            if (n > size - at) n = size - at;
            const int taken = hayes_from_dte(&m, in + at, static_cast<int>(n), now);
            check(taken >= 0 && taken <= static_cast<int>(n));
            at += n;
            break;
        }
        case 3: {          // time passes: up to ~65 s in steps the input picks
            const uint64_t ms = static_cast<uint64_t>(take()) << (op / 10 % 9);
            const int64_t due = hayes_next_deadline(&m, now);
            now += ms;
            hayes_poll(&m, now);
            // Past its deadline nothing is left waiting on a timer.
            if (due >= 0 && static_cast<int64_t>(ms) >= due)
                check(hayes_call(&m) != HayesCall::kDialing);
            break;
        }
        case 4:            // what the next dial comes to
            net.next = static_cast<HayesDial>(op / 10 % 6);
            break;
        case 5:            // a pending dial ends
            hayes_dial_result(&m, static_cast<HayesDial>(1 + op / 10 % 5), now);
            break;
        case 6:
            hayes_lost(&m, now);
            break;
        case 7:
            hayes_set_dtr(&m, op / 10 % 2 == 1, now);
            break;
        case 8:
            if (op / 10 % 2) hayes_break(&m);
            else hayes_set_rate(&m, static_cast<unsigned>(take()) * 300u);
            break;
        case 9: {          // the terminal reads results
            uint8_t buf[kHayesToDte];
            const int max = 1 + take() * 16;
            const int before = hayes_pending(&m);
            const int got = hayes_to_dte(&m, buf, max);
            check(got >= 0 && got <= max && got <= before);
            check(hayes_pending(&m) == before - got);
            break;
        }
        }
        check_state(m, net);
    }
    return 0;
}
