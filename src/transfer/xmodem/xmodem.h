// XMODEM (128-byte blocks) and 1k-XMODEM (1024-byte blocks), both directions,
// checksum or CRC-16 as the receiver asks, following the published XMODEM
// protocol. The pieces below the handlers are shared with YMODEM batch.
//
// Block on the line: SOH (128) or STX (1024), number, 255 - number, data,
// then the checksum byte or the CRC-16 high byte first. Blocks number from 1
// and wrap from 255 to 0; the last is padded with 0x1A, and a file that ends
// on a block boundary (an empty one too) goes on with the EOT, no block of
// padding alone, which a receiver would keep.
//
// Sender:   10 errors per file (not reset by a good block), 10 seconds per
//           answer, the start waited for up to 59 seconds, 5 EOTs.
// Receiver: 'C' three times then NAK, 4 seconds each; 1 second per byte in a
//           block; 10 errors without a good block between; 10 waits of 10
//           seconds for a block header. A repeated block is acknowledged and
//           not stored again.
#pragma once
#include <cstdint>

// Results of the handlers and of the steps below them. A handler whose prompt
// was left returns kNothingAttempted (transfer/session.h) instead; otherwise
// kXmodemDone, kXmodemNoFile, kXmodemFailed or kXmodemCarrierLost.
constexpr int16_t kXmodemDone = 0;        // the file went (or came) whole
constexpr int16_t kXmodemStarted = 0;     // the start handshake: the other end is there
constexpr int16_t kXmodemNoFile = 0;      // the file would not open (or be created): the cancel went
constexpr int16_t kXmodemEmptyFile = 1;   // the sender answered the start with EOT
constexpr int16_t kXmodemFailed = -1;     // failure, or a cancel by either end or ESC
constexpr int16_t kXmodemBadBlock = -1;   // a block's complement or check did not match
constexpr int16_t kXmodemTimeout = -2;    // no answer in time
constexpr int16_t kXmodemCarrierLost = -3;

int16_t xmodem_handler(char direction);      // 128-byte blocks
int16_t xmodem_1k_handler(char direction);   // 1024-byte blocks

// Sender side. kXmodemStarted when the receiver asked to start (crc_mode set
// for 'C'), kXmodemTimeout, kXmodemCarrierLost, kXmodemFailed cancelled, ESC
// or 10 stray bytes.
int16_t wait_receiver_start();
void    send_block(const uint8_t* data, int size, uint8_t number);
// Before a block goes again after a NAK or a stray answer: two ticks, so the
// resend never meets the purge that some receivers make right after answering.
void    pause_before_resend();
// The pause between the receiver's answer and the next block: none until a
// block sent right after an answer is seen lost (answer_pause_grow), then
// growing at each further loss up to two character times. An upload starts
// it at none (answer_pause_reset); wait_receiver_start and every ACK take it.
void    answer_pause_reset();
void    answer_pause_grow();
void    pause_after_answer();
// The open file from offset 0 through the EOT handshake: kXmodemDone,
// kXmodemFailed or kXmodemCarrierLost.
int16_t send_file_blocks();
// After a complete transfer: the other end's late protocol bytes (a sender's
// repeated EOT, acknowledged, or a receiver's further ACKs and NAKs) taken off
// the line until it is quiet for 5 ticks, 16 at most; the first other byte
// stays.
void    drop_late_bytes(bool receiving);

// Receiver side. kXmodemStarted when a block header came (block_size set by
// it), kXmodemEmptyFile when the sender answered with EOT, kXmodemCarrierLost,
// kXmodemFailed cancelled, ESC or 10 tries.
int16_t await_first_block();
// The rest of a block after its header byte: its number when intact,
// kXmodemBadBlock, kXmodemTimeout or kXmodemCarrierLost.
int16_t receive_block(uint8_t* destination, int size);
// One file into file_handle: kXmodemDone after the EOT, kXmodemFailed failure
// or cancel, kXmodemCarrierLost. Everything received is written out before
// the EOT is acknowledged, so a write failure cancels instead.
int16_t receive_file_blocks();
