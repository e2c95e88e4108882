// Serial port driver: one UART, a receive and a transmit ring, the modem
// status copy. The "interrupt handler" runs at the platform's service points.
#include "serial/serial.h"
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

// 1.8432 MHz UART clock: the rate is 115200 / divisor.
constexpr uint16_t kDivisors[6] = {0x0180, 0x0060, 0x0030, 0x0018, 0x000C, 0x0006};
constexpr uint32_t kUartRate = 115200;
constexpr uint8_t  kParityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};
constexpr char     kParityLetter[8] = {'N', 'O', 'N', 'E', 'N', 'M', 'N', 'S'}; // by LCR bits 3-5

constexpr uint8_t kLcrDivisorLatch = 0x80;
constexpr uint8_t kLcrBreak = 0x40;
constexpr uint8_t kMcrNormal = 0x0B;       // DTR, RTS, OUT2
constexpr uint8_t kMcrDtrDropped = 0x08;   // OUT2 only, so interrupts still arrive
constexpr uint8_t kIerAll = 0x0F;
constexpr uint8_t kMsrCarrier = 0x80;
constexpr uint8_t kMsrCarrierChanged = 0x08;

struct Driver {
    uint16_t base = 0x3F8;
    uint8_t  vector = 0x0C;
    uint8_t  irq_mask = 0xEF;
    uint16_t divisor = 0;
    uint8_t  lcr = 0;
    uint8_t  mcr = 0;
    uint8_t  ier = 0;
    uint8_t  rx_ring[kRxRingSize];
    uint16_t rx_write = 0, rx_read = 0;
    uint8_t  tx_ring[kTxRingSize];
    uint16_t tx_write = 0, tx_read = 0;
};

Driver D;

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

void receive() {
    if (!will_read()) return;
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

void program_line(uint16_t divisor, uint8_t lcr) {
    D.divisor = divisor;
    D.lcr = static_cast<uint8_t>(lcr & ~kLcrDivisorLatch);
    const int data_bits = 5 + (D.lcr & 0x03);
    const char parity = (D.lcr & 0x08) ? kParityLetter[(D.lcr >> 3) & 0x07] : 'N';
    const int stop_bits = (D.lcr & 0x04) ? 2 : 1;
    plat_com_set_line(kUartRate / divisor, data_bits, parity, stop_bits);
}

uint8_t take_byte() {
    const uint8_t b = D.rx_ring[D.rx_read];
    D.rx_read = wrap<kRxRingSize>(D.rx_read + 1u);
    rx_count = static_cast<uint16_t>(rx_count - 1);
    // What the idle wait should wake for changes only when the ring empties
    // or stops being full.
    if (rx_count == 0 || rx_count == kRxRingSize - 1) tell_platform();
    return b;
}

} // namespace

void serial_open(int port_index) {
    const PortEntry& p = kPorts[port_index & 0x03];
    D.base = p.base;
    D.vector = p.vector;
    D.irq_mask = p.irq_mask;
    plat_com_open(port_index & 0x03);
    plat_set_serial_handler(serial_interrupt);
    program_line(0x0180, 0x03);              // 300 8N1 until the caller sets the line
    serial_rearm();
    modem_status = plat_com_msr_now();
    serial_flush_rx();
}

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
void serial_set_line(int rate_index, int data_index, int parity_index, int stop_index) {
    if (rate_index < 0 || rate_index > 5 || data_index < 0 || data_index > 1 ||
        parity_index < 0 || parity_index > 4 || stop_index < 0 || stop_index > 1)
        return;
    const uint8_t lcr = static_cast<uint8_t>(kParityBits[parity_index] | data_index | 0x02 |
                                             (stop_index << 2));
    program_line(kDivisors[rate_index], lcr);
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

int16_t serial_get(uint8_t ticks) {
    if (ticks != 0) countdown_start(1, ticks);
    // A byte already in the ring is the answer whatever the device holds; the
    // service (and its clock read) waits until the ring runs dry.
    if (rx_count == 0) plat_service();
    while (rx_count == 0) {
        if (!countdown_running()) return -1;
        plat_idle();
    }
    const uint8_t b = take_byte();
    countdown_start(0, 0);
    return b;
}

int16_t serial_get_timed(uint16_t timeout) {
    if (timeout != 0) countdown_start(static_cast<uint8_t>(timeout >> 8), static_cast<uint8_t>(timeout));
    if (rx_count == 0) plat_service();
    int16_t result;
    for (;;) {
        if (rx_count != 0) {
            result = take_byte();
            break;
        }
        if ((modem_status & kMsrCarrier) == 0) {
            result = -3;
            break;
        }
        if (!countdown_running()) {
            result = -2;
            break;
        }
        plat_idle();
    }
    countdown_start(0, 0);
    return result;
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
uint8_t  serial_lcr() { return D.lcr; }
uint8_t  serial_mcr() { return D.mcr; }
uint16_t serial_base() { return D.base; }
