// The Hayes interpreter as the simulator's modem. See sim_modem.h.
#include "sim/sim_modem.h"

#include "sim/sim.h"

namespace {

// The product is formed in 64 bits, so a large tick count cannot overflow it. Converting the
// absolute tick keeps rounding from adding up: tick 1 gives 54 ms and tick 2 gives 109, not 108.
uint64_t tick_ms(uint32_t tick) { return static_cast<uint64_t>(tick) * 65536u * 1000u / 1193182u; }

struct SimNet final : HayesNet {
    SimModemDial on_dial;
    std::string to_remote, from_remote;
    bool in_call = false;
    int hang_ups = 0;

    // A call counts as begun as soon as it is dialled, whatever the outcome. With no hook set the
    // dial stays pending until sim_modem_answer() or the interpreter ends it.
    HayesDial dial(const HayesAddress& to) override
    {
        in_call = true;
        return on_dial ? on_dial(to) : HayesDial::kPending;
    }
    // Only the first hang-up after a dial is counted. Remote bytes not yet delivered are dropped,
    // so they cannot turn up in the next call; to_remote is kept across calls.
    void hang_up() override
    {
        if (in_call) ++hang_ups;
        in_call = false;
        from_remote.clear();
    }
    int send(const uint8_t* p, int n) override
    {
        to_remote.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
        return n;
    }
    void send_break() override {}
};

struct SimModem {
    SimNet net;
    HayesModem at{};
    std::string backlog;       // program bytes the interpreter has not taken yet
    bool carrier = false;
    bool dtr = false;
    unsigned bps = 0;
    std::function<void()> watch;
};

SimModem* g_modem = nullptr;

// Passes on changes only, because sim_carrier_at() raises a modem-status event even when the level
// stays the same.
void report_carrier()
{
    const bool now = hayes_carrier(&g_modem->at);
    if (now == g_modem->carrier) return;
    g_modem->carrier = now;
    sim_carrier_at(sim_now(), now);
}

// DTR and rate go in before the program's bytes, so a command arriving at this same service
// already runs under the new settings.
std::string service(const std::string& sent)
{
    SimModem& s = *g_modem;
    const uint64_t now = tick_ms(sim_now());
    if (sim_dtr() != s.dtr) {
        s.dtr = sim_dtr();
        hayes_set_dtr(&s.at, s.dtr, now);
    }
    const unsigned bps = sim_line_settings().bps;
    // A rate of 0 means the program has not set the line yet.
    if (bps != 0 && bps != s.bps) hayes_set_rate(&s.at, s.bps = bps);
    s.backlog += sent;
    // The interpreter may take fewer bytes than offered; the rest stay in the backlog, in order,
    // for the next service.
    const int taken = hayes_from_dte(&s.at, reinterpret_cast<const uint8_t*>(s.backlog.data()),
                                     static_cast<int>(s.backlog.size()), now);
    s.backlog.erase(0, static_cast<size_t>(taken));
    hayes_poll(&s.at, now);

    std::string out;
    uint8_t buf[1024];
    for (int n; (n = hayes_to_dte(&s.at, buf, sizeof buf)) > 0;) out.append(reinterpret_cast<char*>(buf), n);
    // Remote bytes follow the interpreter's own output, so a result it has just produced comes
    // ahead of them. Outside data mode they wait in from_remote.
    if (hayes_data_mode(&s.at)) {
        out += s.net.from_remote;
        s.net.from_remote.clear();
    }
    report_carrier();
    if (s.watch) s.watch();
    return out;
}

} // namespace

void sim_modem_attach(SimModemDial on_dial)
{
    sim_modem_detach();
    g_modem = new SimModem();
    g_modem->net.on_dial = std::move(on_dial);
    // Starting from the present DTR level keeps the first service from seeing a change that did
    // not happen.
    g_modem->dtr = sim_dtr();
    hayes_init(&g_modem->at, &g_modem->net, tick_ms(sim_now()));
    // A cable carries DCD from sim_reset on; this modem has none until a call.
    sim_carrier_at(sim_now(), false);
    sim_line_hold(true);
    sim_peer(service);
}

void sim_modem_detach()
{
    if (!g_modem) return;
    // The hook goes before the modem is deleted, since service() uses g_modem without a check.
    sim_peer(nullptr);
    delete g_modem;
    g_modem = nullptr;
}

void sim_modem_answer(HayesDial outcome)
{
    if (!g_modem) return;
    hayes_dial_result(&g_modem->at, outcome, tick_ms(sim_now()));
    report_carrier();
}

// Bytes are accepted from the dial on, so a test may queue them while the call still rings;
// without a call they are dropped.
void sim_modem_remote_send(const std::string& bytes)
{
    if (g_modem && g_modem->net.in_call) g_modem->net.from_remote += bytes;
}

std::string sim_modem_remote_received() { return g_modem ? g_modem->net.to_remote : std::string(); }

void sim_modem_remote_hang_up()
{
    if (!g_modem) return;
    hayes_lost(&g_modem->at, tick_ms(sim_now()));
    report_carrier();
}

HayesCall sim_modem_call() { return g_modem ? hayes_call(&g_modem->at) : HayesCall::kIdle; }

int sim_modem_hang_ups() { return g_modem ? g_modem->net.hang_ups : 0; }

void sim_modem_watch(std::function<void()> each_service)
{
    if (g_modem) g_modem->watch = std::move(each_service);
}
