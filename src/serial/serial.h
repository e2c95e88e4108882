// Serial port driver: one UART behind the open COM port, a receive ring, a
// transmit ring and a copy of the modem status register.
//
// The UART "interrupt handler" is registered with the platform by serial_open
// and runs at service points (plat_service): it moves what the device has into
// the receive ring (at most the free space; a full ring leaves the rest to the
// device, and on a UART they are lost), hands the transmit ring to the device
// in contiguous pieces as far as it takes them (tx_active goes to 0 when the
// ring is empty), and replaces modem_status whole on every modem-status change.
// No flow control: CTS, DSR and XON/XOFF are never looked at.
//
// Results are 16-bit: a byte 0-255, or -1 (0xFFFF) nothing within the wait,
// -2 (0xFFFE) timeout, -3 (0xFFFD) no carrier, so the high byte tells a byte
// from a failure. Every wait is the one countdown of the timer service, so a
// timed read replaces any wait that was running and stops it on return.
//
// Cost. A read that finds a byte in the ring takes it without a service point:
// the answer is the same whatever the device holds, and ticks that are due run
// at the next service. The device is asked again when the ring runs dry, so a
// stream costs one service a ring's worth, not one a byte.
//
// Waiting for the transmitter. Whoever waits for queued bytes to leave loops
//     while (serial_tx_busy()) plat_idle();       (or on serial_tx_count())
// never a bare spin: each call services, and plat_idle sleeps until the device
// takes bytes or a tick is due. Bytes such a service brings into the receive
// ring are told to the platform (plat_com_arrived): the wait after it comes
// back for them at once, as the loop's own test of the ring came before them.
#pragma once
#include <cstdint>

// Failures of the reads below, by name.
constexpr int16_t kSerialNoByte = -1;       // serial_get: nothing within the wait
constexpr int16_t kSerialTimeout = -2;      // serial_get_timed: the countdown ran out
constexpr int16_t kSerialNoCarrier = -3;    // serial_get_timed: ring empty, carrier absent

constexpr int kRxRingSize = 5120;
constexpr int kTxRingSize = 3072;

extern volatile uint16_t rx_count;       // bytes waiting in the receive ring
extern volatile uint16_t tx_count;       // bytes waiting in the transmit ring
extern volatile uint8_t  tx_active;      // nonzero while the transmitter runs
extern volatile uint8_t  modem_status;   // bit 7 DCD, bit 3 DCD changed
// Set by start-up once the port is open and its line set, cleared at shutdown:
// the setup screens apply new line settings to the port only while it is open.
extern bool port_open;

// Port index: only the two low bits count (0-3 COM1-COM4). Opens at 300 8N1
// with DTR and RTS up; the caller then sets the configured line. The opening
// counts as a carrier change (bit 3 set), so the status line shows the new
// line's carrier and its clock starts again.
void     serial_open(int port_index);
void     serial_close();                       // drops DTR, RTS and OUT2; handler removed
void     serial_rearm();                       // DTR/RTS up again, transmitter idle (after a shell)
// Rate 0-15 (rate_bps: 300 .. 3000000), data 0-1 (7, 8 bits), parity 0-4
// (N O E M S), stop 0-1. Queued bytes are kept. An index outside its table
// leaves the line as it is. False when the device refused the rate: the line
// then stays as it was.
bool     serial_set_line(int rate_index, int data_index, int parity_index, int stop_index);
// Queues a byte: 0xFFFF, or 0 when the ring is full (the byte is not sent).
// The bytes leave at the next service point.
uint16_t serial_put(uint8_t byte);
int      serial_put_string(const char* text);  // bytes queued before the first refusal
// A byte, or -1 when none came within `ticks`; 0 ticks polls, but waits out a
// countdown the caller left running. Ignores the carrier.
int16_t  serial_get(uint8_t ticks);
// A byte, -2 when the countdown value `timeout` (periods high, ticks low) ran
// out, -3 as soon as the ring is empty and the carrier is absent.
int16_t  serial_get_timed(uint16_t timeout);
// Runs of bytes, for the transfers. The single-byte operations above keep
// their exact results; these are the same work done for many bytes at once.
// serial_get_block: up to `max` bytes already waiting, in order, into
// `buffer` (one service first when the ring is empty); the count taken, 0 when
// none waits. No wait, no countdown started or stopped, carrier not looked at.
// serial_put_block: queues `count` bytes in order as serial_put would, one by
// one, and stops at the first the full ring refuses (it and those after it are
// not sent); the count queued.
int      serial_get_block(uint8_t* buffer, int max);
// The main loop works through the ring in place: serial_rx_peek points at the
// next waiting byte and returns how many follow it without a wrap (0: none;
// no service); serial_rx_drop takes that many of them (at most rx_count) as
// the same number of serial_get calls would, countdown apart.
int      serial_rx_peek(const uint8_t** bytes);
void     serial_rx_drop(int count);
// serial_rx_drop for a reader that would take each byte with
// serial_get_timed(0): the countdown is stopped too, as those reads stop it
// (count 0 leaves it alone).
void     serial_rx_take(int count);
int      serial_put_block(const uint8_t* bytes, int count);
void     serial_set_dtr(int on);               // 0 drops DTR and RTS, OUT2 stays
void     serial_send_break();                  // 5 ticks; wait for tx_active 0 first
// Flow control per port (0-3): kept by the driver for the life of the run,
// given to the device whenever that port opens, and at once when it is the
// open one. Only a device does it; the program never looks at CTS or XON.
constexpr int kFlowNone = 0, kFlowRtsCts = 1, kFlowXonXoff = 2;
void     serial_set_flow(int port_index, int flow);
int      serial_flow();                        // the open port's
// Waits until every queued byte is on the line: the ring handed to the device
// and the device's own queue sent (looked at once a tick). Gives up (false)
// after the time the bytes need at the line's rate and a second more.
bool     serial_drain();
void     serial_flush_rx();                    // empties the receive ring
uint16_t serial_rx_count();
uint16_t serial_tx_count();
uint8_t  serial_tx_busy();                     // 0: every queued byte went to the device
void     serial_tx_discard();                  // drops what is queued, transmitter idle
bool     serial_carrier();
bool     serial_carrier_changed();             // returns and clears bit 3

// Line-rate pacing of the built-in modem (plat_com_set_pacing): the user's
// choice, and a hold that a transfer puts on it. The device is paced while
// the choice is on and no hold is on; a port that opens is told again.
void     serial_set_pacing(bool on);
void     serial_hold_pacing(bool held);
bool     serial_pacing();                      // the user's choice

// What the driver last programmed (divisor, line control and modem control
// values) and the base address of the open port. Rates above 115200 have no
// 8250 divisor: 0, and serial_rate() is the rate the device was given.
uint16_t serial_divisor();
uint32_t serial_rate();
uint8_t  serial_lcr();
uint8_t  serial_mcr();
uint16_t serial_base();
