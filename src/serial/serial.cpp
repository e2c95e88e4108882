// Serial port driver: one UART, a receive and a transmit ring, the modem
// status copy. The "interrupt handler" runs at the platform's service points.
#include "serial/serial.h"
#include "base/config.h"
#include "serial/timer.h"
#include "platform/platform.h"

volatile uint16_t rx_count = 0;
volatile uint16_t tx_count = 0;
volatile uint8_t  tx_active = 0;
volatile uint8_t  modem_status = 0;
bool              port_open = false;

namespace {

struct PortEntry { uint16_t base; uint8_t vector; uint8_t irq_mask; };
constexpr PortEntry kPorts[4] = {
    {0x3F8, 0x0C, 0xEF},   // COM1, IRQ 4
    {0x2F8, 0x0B, 0xF7},   // COM2, IRQ 3
    {0x3E8, 0x0C, 0xEF},   // COM3, IRQ 4
    {0x2E8, 0x0B, 0xF7},   // COM4, IRQ 3
};

// 1.8432 MHz UART clock: the rate is 115200 / divisor. Above 115200 an 8250
// has no divisor (0 here); the device is given the rate itself.
constexpr uint32_t kUartRate = 115200;
constexpr uint16_t divisor_for(uint32_t bps) { return bps <= kUartRate ? static_cast<uint16_t>(kUartRate / bps) : 0; }
static_assert(divisor_for(300) == 0x0180 && divisor_for(19200) == 0x0006 && divisor_for(115200) == 1);
constexpr uint8_t  kParityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};
constexpr char     kParityLetter[8] = {'N', 'O', 'N', 'E', 'N', 'M', 'N', 'S'}; // by LCR bits 3-5

constexpr uint8_t kLcrDivisorLatch = 0x80;
constexpr uint8_t kLcrBreak = 0x40;
constexpr uint8_t kMcrNormal = 0x0B;       // DTR, RTS, OUT2
constexpr uint8_t kMcrDtrDropped = 0x08;   // OUT2 only, so interrupts still arrive
constexpr uint8_t kIerAll = 0x0F;
constexpr uint8_t kMsrCarrier = 0x80;
constexpr uint8_t kMsrCarrierChanged = 0x08;
constexpr uint64_t kTickHz = 1193182, kTickDivisor = 65536;   // the PC timer tick
constexpr uint64_t kDrainGraceTicks = 19;                     // about a second

struct Driver {
    uint16_t base = 0x3F8;
    uint8_t  vector = 0x0C;
    uint8_t  irq_mask = 0xEF;
    uint16_t divisor = 0;
    uint32_t bps = 0;
    uint8_t  lcr = 0;
    uint8_t  mcr = 0;
    uint8_t  ier = 0;
    uint8_t  port = 0;
    uint8_t  flow[4] = {kFlowNone, kFlowNone, kFlowNone, kFlowNone};
    uint8_t  rx_ring[kRxRingSize];
    uint16_t rx_write = 0, rx_read = 0;
    uint8_t  tx_ring[kTxRingSize];
    uint16_t tx_write = 0, tx_read = 0;
};

Driver D;

struct Pacing {
    bool on;        // the user's choice
    bool held;      // a transfer runs unpaced
};
Pacing pacing;

void tell_pacing() { plat_com_set_pacing(pacing.on && !pacing.held); }

template <int N>
uint16_t wrap(uint32_t pos) { return static_cast<uint16_t>(pos % N); }

// Received bytes go in at most two contiguous pieces (the ring wraps). While
// the ring still holds bytes and the device knows of none waiting, the device
// is not asked: the program is still working through what it has, and one read
// a buffer is enough. Bytes not read stay in the device until then.
bool will_read() {
    return rx_count < kRxRingSize && (rx_count == 0 || plat_com_pending() > 0);
}

// The idle wait wakes for device bytes only when the next service will read
// them; otherwise a screen waiting for a key with bytes in the ring would
// find the device readable at every wait and never sleep.
void tell_platform() {
    plat_com_interest(will_read(), tx_active != 0 && tx_count != 0);
}

void receive_into_ring() {
    while (rx_count < kRxRingSize) {
        const int room = kRxRingSize - rx_count;
        const int piece = room < kRxRingSize - D.rx_write ? room : kRxRingSize - D.rx_write;
        const int got = plat_com_read(&D.rx_ring[D.rx_write], piece);
        if (got <= 0) return;
        D.rx_write = wrap<kRxRingSize>(D.rx_write + static_cast<uint32_t>(got));
        rx_count = static_cast<uint16_t>(rx_count + got);   // published after the bytes are stored
        if (got < piece) return;
    }
}

// Bytes that came in are news to whoever waits (plat_com_arrived).
void receive() {
    if (!will_read()) return;
    const uint16_t before = rx_count;
    receive_into_ring();
    if (rx_count != before) plat_com_arrived();
}

// The transmit step, as far as the device takes bytes.
void transmit() {
    if (tx_active == 0) return;
    while (tx_count != 0) {
        const int piece = tx_count < kTxRingSize - D.tx_read ? tx_count : kTxRingSize - D.tx_read;
        const int took = plat_com_write(&D.tx_ring[D.tx_read], piece);
        if (took <= 0) break;
        D.tx_read = wrap<kTxRingSize>(D.tx_read + static_cast<uint32_t>(took));
        tx_count = static_cast<uint16_t>(tx_count - took);
        if (took < piece) break;
    }
    if (tx_count == 0) tx_active = 0;
}

void serial_interrupt() {
    receive();
    transmit();
    uint8_t msr;
    while (plat_com_msr(&msr)) modem_status = msr;   // replaced whole, unread delta included
    tell_platform();
}

// A device that refuses the rate keeps the line it had, and so does the
// record here: what it shows is what is on the line.
bool program_line(uint32_t bps, uint8_t lcr) {
    const uint8_t new_lcr = static_cast<uint8_t>(lcr & ~kLcrDivisorLatch);
    const int data_bits = 5 + (new_lcr & 0x03);
    const char parity = (new_lcr & 0x08) ? kParityLetter[(new_lcr >> 3) & 0x07] : 'N';
    const int stop_bits = (new_lcr & 0x04) ? 2 : 1;
    if (!plat_com_set_line(bps, data_bits, parity, stop_bits)) return false;
    D.bps = bps;
    D.divisor = divisor_for(bps);
    D.lcr = new_lcr;
    return true;
}

// Per received byte on every read: kept to a load, two stores and a test.
inline uint8_t take_byte() {
    uint16_t read = D.rx_read;
    const uint8_t b = D.rx_ring[read];
    D.rx_read = ++read == kRxRingSize ? 0 : read;
    const uint16_t left = static_cast<uint16_t>(rx_count - 1);
    rx_count = left;
    // What the idle wait should wake for changes only when the ring empties
    // or stops being full.
    if (left == 0 || left == kRxRingSize - 1) tell_platform();
    return b;
}

// countdown_start(0, 0) without the call: a stop needs no service.
inline void countdown_stop() {
    timer_counts.countdown_periods = 0;
    timer_counts.countdown_ticks = 0;
}

} // namespace

void serial_open(int port_index) {
    const PortEntry& p = kPorts[port_index & 0x03];
    D.base = p.base;
    D.vector = p.vector;
    D.irq_mask = p.irq_mask;
    D.port = static_cast<uint8_t>(port_index & 0x03);
    plat_com_open(D.port);
    plat_com_set_flow(D.flow[D.port]);
    plat_set_serial_handler(serial_interrupt);
    program_line(300, 0x03);                 // 8N1 until the caller sets the line
    serial_rearm();
    tell_pacing();
    // A newly opened line is a carrier change whatever its level: the status
    // line still shows the line before it (or nothing, at start-up), and the
    // clock is to count from here.
    modem_status = static_cast<uint8_t>(plat_com_msr_now() | kMsrCarrierChanged);
    serial_flush_rx();
}

void serial_set_pacing(bool on) {
    pacing.on = on;
    tell_pacing();
}

void serial_hold_pacing(bool held) {
    pacing.held = held;
    tell_pacing();
}

bool serial_pacing() { return pacing.on; }

void serial_close() {
    D.ier = 0x00;
    D.mcr = 0x00;
    plat_com_close();                        // DTR, RTS and OUT2 low
    plat_set_serial_handler(nullptr);
    plat_com_interest(false, false);
}

void serial_rearm() {
    D.ier = kIerAll;
    D.mcr = kMcrNormal;
    plat_com_set_dtr(true);
    tx_active = 0;
    tell_platform();
}

// Indexes outside the tables would program a divisor or line control value
// read from beyond them; such a call leaves the line as it is.
bool serial_set_line(int rate_index, int data_index, int parity_index, int stop_index) {
    if (rate_index < 0 || rate_index >= kRateCount || data_index < 0 || data_index > 1 ||
        parity_index < 0 || parity_index > 4 || stop_index < 0 || stop_index > 1)
        return true;
    const uint8_t lcr = static_cast<uint8_t>(kParityBits[parity_index] | data_index | 0x02 |
                                             (stop_index << 2));
    return program_line(rate_bps[rate_index], lcr);
}

uint16_t serial_put(uint8_t byte) {
    // A ring that drained restarts at its first byte. Bytes still queued while
    // the transmitter is idle (after serial_rearm) stay in front of this one.
    if (tx_active == 0 && tx_count == 0) {
        D.tx_read = 0;
        D.tx_write = 0;
    } else if (tx_count == kTxRingSize) {
        // A full ring left idle by a rearm would refuse every byte for good:
        // restart the transmitter so the queued bytes drain.
        tx_active = 1;
        plat_service();                      // the device may have taken some meanwhile
        if (tx_count == kTxRingSize) return 0;
    }
    D.tx_ring[D.tx_write] = byte;
    D.tx_write = wrap<kTxRingSize>(D.tx_write + 1u);
    tx_count = static_cast<uint16_t>(tx_count + 1);
    if (tx_active == 0) {                    // kick: the bytes leave at the next service point
        tx_active = 1;
        tell_platform();
    }
    return 0xFFFF;
}

int serial_put_string(const char* text) {
    int queued = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (serial_put(static_cast<uint8_t>(*p)) == 0) break;
        ++queued;
    }
    return queued;
}

// A byte already in the ring is the answer whatever the device holds, so it is
// taken without a service: the countdown the read would start is stopped on
// return anyway, and ticks that are due run at the next service. The device is
// asked again only when the ring runs dry.
//
// Each test in the wait loops sees the state of the service just made (the
// countdown's start makes one, and one ends every idle wait): a further
// service between the tests could bring a byte in after the ring was found
// empty, and the caller would go to sleep with it unread.
int16_t serial_get(uint8_t ticks) {
    if (rx_count == 0) {
        if (ticks != 0) countdown_start(1, ticks);
        else plat_service();
        while (rx_count == 0) {
            if (timer_counts.countdown_periods == 0) return -1;
            plat_idle();
        }
    }
    countdown_stop();
    return take_byte();
}

int16_t serial_get_timed(uint16_t timeout) {
    if (rx_count == 0) {
        if (timeout != 0) countdown_start(static_cast<uint8_t>(timeout >> 8), static_cast<uint8_t>(timeout));
        else plat_service();
        while (rx_count == 0) {
            int16_t failure = 0;
            if ((modem_status & kMsrCarrier) == 0) failure = -3;
            else if (timer_counts.countdown_periods == 0) failure = -2;
            if (failure != 0) {
                countdown_stop();
                return failure;
            }
            plat_idle();
        }
    }
    countdown_stop();
    return take_byte();
}

int serial_get_block(uint8_t* buffer, int max) {
    if (max <= 0) return 0;
    if (rx_count == 0) plat_service();
    int taken = 0;
    while (taken < max && rx_count != 0) {
        // One contiguous piece at a time: the ring wraps at most once per call.
        const int to_end = kRxRingSize - D.rx_read;
        int piece = rx_count < to_end ? rx_count : to_end;
        if (piece > max - taken) piece = max - taken;
        const uint8_t* from = &D.rx_ring[D.rx_read];
        for (int i = 0; i < piece; ++i) buffer[taken + i] = from[i];
        taken += piece;
        D.rx_read = wrap<kRxRingSize>(D.rx_read + static_cast<uint32_t>(piece));
        const uint16_t before = rx_count;
        rx_count = static_cast<uint16_t>(rx_count - piece);
        if (rx_count == 0 || before == kRxRingSize) tell_platform();
    }
    return taken;
}

int serial_rx_peek(const uint8_t** bytes) {
    *bytes = &D.rx_ring[D.rx_read];
    const int to_end = kRxRingSize - D.rx_read;
    return rx_count < to_end ? rx_count : to_end;
}

void serial_rx_drop(int count) {
    if (count <= 0) return;
    if (count > rx_count) count = rx_count;
    const uint16_t before = rx_count;
    D.rx_read = wrap<kRxRingSize>(D.rx_read + static_cast<uint32_t>(count));
    rx_count = static_cast<uint16_t>(rx_count - count);
    if (rx_count == 0 || before == kRxRingSize) tell_platform();
}

void serial_rx_take(int count) {
    if (count <= 0) return;
    serial_rx_drop(count);
    countdown_stop();
}

int serial_put_block(const uint8_t* bytes, int count) {
    int queued = 0;
    while (queued < count) {
        if (tx_active == 0 && tx_count == 0) {
            D.tx_read = 0;
            D.tx_write = 0;
        }
        const int room = kTxRingSize - tx_count;
        if (room == 0) {
            // The refusal, restart and retry of serial_put for the first byte
            // that does not fit.
            if (serial_put(bytes[queued]) == 0) break;
            ++queued;
            continue;
        }
        const int to_end = kTxRingSize - D.tx_write;
        int piece = room < to_end ? room : to_end;
        if (piece > count - queued) piece = count - queued;
        uint8_t* to = &D.tx_ring[D.tx_write];
        for (int i = 0; i < piece; ++i) to[i] = bytes[queued + i];
        D.tx_write = wrap<kTxRingSize>(D.tx_write + static_cast<uint32_t>(piece));
        tx_count = static_cast<uint16_t>(tx_count + piece);   // published after the bytes are stored
        queued += piece;
        if (tx_active == 0) {
            tx_active = 1;
            tell_platform();
        }
    }
    return queued;
}

void serial_set_dtr(int on) {
    D.mcr = on ? kMcrNormal : kMcrDtrDropped;
    plat_com_set_dtr(on != 0);
}

void serial_send_break() {
    const uint8_t lcr = D.lcr;
    D.lcr = static_cast<uint8_t>(lcr | kLcrBreak);
    plat_com_set_break(true);
    wait_ticks(5);
    D.lcr = static_cast<uint8_t>(lcr & ~kLcrBreak);
    plat_com_set_break(false);
}

void serial_set_flow(int port_index, int flow) {
    if (flow < kFlowNone || flow > kFlowXonXoff) return;
    D.flow[port_index & 0x03] = static_cast<uint8_t>(flow);
    if (port_open && (port_index & 0x03) == D.port) plat_com_set_flow(flow);
}

int serial_flow() { return D.flow[D.port]; }

// Bounded by the time the bytes need at the line rate and a second more: a
// line that flow control holds (CTS down, an XOFF) would otherwise keep the
// caller here for good.
bool serial_drain() {
    const uint64_t bytes = uint64_t{serial_tx_count()} + static_cast<uint64_t>(plat_com_unsent());
    const uint64_t bps = D.bps != 0 ? D.bps : 300;
    const uint64_t limit = bytes * 10 * kTickHz / (kTickDivisor * bps) + kDrainGraceTicks;
    for (uint64_t waited = 0; serial_tx_busy() || plat_com_unsent() > 0; ++waited) {
        if (waited >= limit) return false;
        wait_ticks(1);
    }
    return true;
}

void serial_flush_rx() {
    rx_count = 0;
    D.rx_write = 0;
    D.rx_read = 0;
    tell_platform();
}

uint16_t serial_rx_count() {
    plat_service();
    return rx_count;
}

uint16_t serial_tx_count() {
    plat_service();
    return tx_count;
}

uint8_t serial_tx_busy() {
    plat_service();
    return tx_active;
}

void serial_tx_discard() {
    tx_count = 0;
    tx_active = 0;
    tell_platform();
}

bool serial_carrier() {
    plat_service();
    return (modem_status & kMsrCarrier) != 0;
}

bool serial_carrier_changed() {
    plat_service();
    const bool changed = (modem_status & kMsrCarrierChanged) != 0;
    modem_status = static_cast<uint8_t>(modem_status & ~kMsrCarrierChanged);
    return changed;
}

uint16_t serial_divisor() { return D.divisor; }
uint32_t serial_rate() { return D.bps; }
uint8_t  serial_lcr() { return D.lcr; }
uint8_t  serial_mcr() { return D.mcr; }
uint16_t serial_base() { return D.base; }
