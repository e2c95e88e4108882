// Serial port driver.
//
// The "interrupt handler" runs at the platform's service points: received bytes
// move from the device into the 5120-byte receive ring (dropped when it is full),
// the 3072-byte transmit ring feeds the device, modem-status changes replace
// modem_status. The program sees only the operations below; results are 16-bit,
// a byte 0-255 or -1 (0xFFFF) nothing within the wait, -2 timeout, -3 no carrier.
#pragma once
#include <cstdint>

constexpr int kRxRingSize = 5120;
constexpr int kTxRingSize = 3072;

extern volatile uint16_t rx_count;
extern volatile uint16_t tx_count;
extern volatile uint8_t  tx_active;
extern volatile uint8_t  modem_status;   // bit 7 DCD, bit 3 DCD changed

void     serial_open(int port_index);          // only the two low bits count
void     serial_close();                       // drops DTR, RTS and OUT2
void     serial_rearm();
void     serial_set_line(int rate_index, int data_index, int parity_index, int stop_index);
uint16_t serial_put(uint8_t byte);             // 0xFFFF queued, 0 ring full
int      serial_put_string(const char* text);  // bytes queued
int16_t  serial_get(uint8_t ticks);            // byte, or -1
int16_t  serial_get_timed(uint16_t timeout);   // byte, -2 timeout, -3 no carrier
void     serial_set_dtr(int on);
void     serial_send_break();
void     serial_flush_rx();
uint16_t serial_rx_count();
uint16_t serial_tx_count();
uint8_t  serial_tx_busy();
void     serial_tx_discard();
bool     serial_carrier();
bool     serial_carrier_changed();             // returns and clears bit 3

// What the driver last programmed (divisor, line control and modem control
// values) and the base address of the open port.
uint16_t serial_divisor();
uint8_t  serial_lcr();
uint8_t  serial_mcr();
uint16_t serial_base();
