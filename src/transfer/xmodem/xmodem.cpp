// XMODEM and 1k-XMODEM: the block sender and the block receiver.
#include "transfer/xmodem/xmodem.h"

#include "base/dos.h"
#include "base/text.h"
#include "base/transfer_buffer.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "transfer/block_check.h"
#include "transfer/session.h"
#include "transfer/transfer_files.h"

namespace {

constexpr uint8_t  kCrcRequest = 'C';
constexpr uint8_t  kPadding = 0x1A;
constexpr uint16_t kStartTimeout = 0x3C13;    // 1081 ticks, about 59 seconds
constexpr uint16_t kAnswerTimeout = 0x01B6;   // 182 ticks, about 10 seconds
constexpr uint16_t kRequestTimeout = 0x0412;  // 72 ticks, about 4 seconds
constexpr uint16_t kByteTimeout = 0x0201;     // 19 ticks, about 1 second
constexpr uint8_t  kDrainTicks = 9;
constexpr uint8_t  kEotSettleTicks = 5;
constexpr uint8_t  kCanFollowTicks = 19;     // a cancel's second CAN, about a second
constexpr uint8_t  kResendPauseTicks = 2;    // at least one whole tick
constexpr int      kMaxErrors = 10;
constexpr int      kMaxTries = 10;
constexpr int      kMaxEots = 5;
constexpr int16_t  kNone = -100;              // no previous byte
constexpr int16_t  kNoAnswer = -1;            // the receiver has answered no block yet
constexpr uint32_t kBitsPerChar = 10;         // start, 8 data, stop
constexpr uint32_t kTurnaroundChars = 2;    // at 19200 bit/s one was not always enough

constexpr uint32_t kFirstPauseUs = 250;      // after the first block seen lost
constexpr uint8_t  kLateByteTicks = 5;       // quiet that ends a finished protocol's late answers
constexpr int      kMaxLateBytes = 16;       // more is no longer the protocol's leftover

// receive_block passes the line's results on as its own.
static_assert(kSerialTimeout == kXmodemTimeout && kSerialNoCarrier == kXmodemCarrierLost);

// After the receiver's answer (its start request or an ACK) the next block may
// wait. A receiver that empties its input just after answering (lrzsz's rx and
// rb do) throws away the start of a block that comes at once, where nothing on
// the line spaces the two; most receivers do not, and there a wait after every
// answer is the main cost of a block on a fast line. So there is none until a
// block sent right after an answer is missed (a NAK, or no answer at all):
// then a quarter of a millisecond, doubled at each further miss up to two
// character times at the line rate (a UART's turnaround: the answer and the
// next byte each take one), for the rest of the upload, batch included.
uint32_t answer_pause_us = 0;

uint32_t turnaround_us()
{
    const uint32_t bps = serial_rate();
    if (bps == 0) return 0;
    return static_cast<uint32_t>(uint64_t{kTurnaroundChars} * kBitsPerChar * 1000000u / bps);
}

}  // namespace

void answer_pause_reset() { answer_pause_us = 0; }

// A finished transfer leaves the other end's late bytes behind: U-Boot answers
// the EOT with two ACKs, a sender that missed our ACK sends its EOT again.
// They are taken off the line (a repeated EOT acknowledged) until it has been
// quiet a moment, so none shows on the terminal. Anything else stays for it.
void drop_late_bytes(bool receiving)
{
    int dropped = 0;
    countdown_start(1, kLateByteTicks);
    while (countdown_running() && dropped < kMaxLateBytes) {
        const uint8_t* next;
        if (serial_rx_peek(&next) == 0) {
            plat_idle();
            continue;
        }
        const uint8_t b = *next;
        if (receiving ? b != kEot : b != kAck && b != kNak) break;
        serial_rx_drop(1);
        ++dropped;
        if (receiving) serial_put(kAck);
        countdown_start(1, kLateByteTicks);
    }
    countdown_start(0, 0);
}

void pause_after_answer()
{
    if (answer_pause_us != 0) plat_pause_us(answer_pause_us);
}

void answer_pause_grow()
{
    const uint32_t longest = turnaround_us();
    const uint32_t next = answer_pause_us == 0 ? kFirstPauseUs : answer_pause_us * 2;
    answer_pause_us = next < longest ? next : longest;
}

namespace {

// Reads until the line has been quiet for 9 ticks, then empties the ring.
void drain_line()
{
    while (serial_get(kDrainTicks) != kSerialNoByte) {
    }
    serial_flush_rx();
}

// The file name on row 0, its directory on row 1.
void show_file_and_directory()
{
    TransferSession& s = transfer_session;
    print_at(0, 1, s.path + s.name_part, kValueColour);
    const char kept = s.path[s.name_part];
    s.path[s.name_part] = 0;
    print_at(1, 1, s.path, kValueColour);
    s.path[s.name_part] = kept;
}

int16_t send_file(const char* title)
{
    TransferSession& s = transfer_session;
    if (prompt_transfer_file('s') == -1) return kNothingAttempted;
    window_title(1, title);
    char number[11];
    format_u32_right(number, s.send_file_info.size);
    print_at(3, 17, number, kValueColour);
    const int handle = file_open(s.path, 0);
    if (handle == -1) {
        show_transfer_status("Can't Open File.");
        send_cancel_sequence();
        return kXmodemNoFile;
    }
    s.file_handle = handle;
    show_file_and_directory();
    answer_pause_reset();
    const int16_t r = send_file_blocks();
    if (r == kXmodemFailed) send_cancel_sequence();
    if (r == kXmodemDone) {
        drop_late_bytes(false);
        show_transfer_status("Transfer Complete");
    }
    file_close(s.file_handle);
    s.file_handle = 0;
    return r;
}

int16_t receive_file(const char* title)
{
    TransferSession& s = transfer_session;
    if (prompt_transfer_file('r') == -1) return kNothingAttempted;
    window_title(1, title);
    print_at(3, 17, "   Unknown", kValueColour);
    const int handle = file_create(s.path, 0);
    if (handle == -1) {
        show_transfer_status("Can't Create File.");
        send_cancel_sequence();
        return kXmodemNoFile;
    }
    s.file_handle = handle;
    show_file_and_directory();
    int16_t r = receive_file_blocks();
    if (r == kXmodemFailed) send_cancel_sequence();
    // The padding of the last block stays in the file: XMODEM carries no length.
    if (close_received_file() == -2 && r == kXmodemDone) {
        show_transfer_status(kWriteFailedText);
        r = kXmodemFailed;
    }
    if (r == kXmodemDone) {
        drop_late_bytes(true);
        show_transfer_status("Transfer Complete");
    }
    return r;
}

int16_t xmodem_family(char direction, uint16_t size, const char* upload, const char* download)
{
    TransferSession& s = transfer_session;
    s.crc_mode = 0;
    s.resume_allowed = 0;
    s.file_date = 0;
    s.file_time = 0;
    s.block_size = size;
    return direction == 'r' ? receive_file(download) : send_file(upload);
}

}  // namespace

int16_t xmodem_handler(char direction)
{
    return xmodem_family(direction, 128, "Xmodem Upload", "Xmodem Download");
}

int16_t xmodem_1k_handler(char direction)
{
    return xmodem_family(direction, 1024, "1k-Xmodem Upload", "1k-Xmodem Download");
}

// ---- sender --------------------------------------------------------------------------

int16_t wait_receiver_start()
{
    int16_t previous = kNone;
    for (int tries = 0; tries < kMaxTries;) {
        if (escape_pressed()) {
            show_transfer_status("Aborting Transfer");
            return kXmodemFailed;
        }
        const int16_t b = serial_get_timed(kStartTimeout);
        if (b == kSerialNoCarrier) {
            show_transfer_status("Carrier Lost");
            return kXmodemCarrierLost;
        }
        if (b == kSerialTimeout) {
            show_transfer_status("Timeout");
            return kXmodemTimeout;
        }
        if (b == kNak) {
            pause_after_answer();
            return kXmodemStarted;
        }
        if (b == kCrcRequest) {
            transfer_session.crc_mode = 1;
            pause_after_answer();
            return kXmodemStarted;
        }
        if (b == kCan && previous == kCan) {
            show_transfer_status("Receiver Aborted");
            return kXmodemFailed;
        }
        previous = b;
        ++tries;
    }
    return kXmodemFailed;
}

void send_block(const uint8_t* data, int size, uint8_t number)
{
    serial_put(size == 128 ? kSoh : kStx);
    serial_put(number);
    serial_put(static_cast<uint8_t>(255 - number));
    uint8_t sum = 0;
    uint16_t crc = 0;
    for (int i = 0; i < size; ++i) {
        sum = static_cast<uint8_t>(sum + data[i]);
        crc = crc16_update(crc, data[i]);
        serial_put(data[i]);
    }
    if (transfer_session.crc_mode == 0) {
        serial_put(sum);
    } else {
        crc = crc16_update(crc16_update(crc, 0), 0);
        serial_put(static_cast<uint8_t>(crc >> 8));
        serial_put(static_cast<uint8_t>(crc));
    }
}

namespace {

}  // namespace

// A receiver that has just answered may still empty its input: lrzsz's rx and rb
// purge the line right after every NAK, and on a pty a resend that follows the NAK
// at once is thrown away with it, which costs a further round of the receiver's
// timeout. Waiting out a tick puts the resend after the purge.
void pause_before_resend()
{
    countdown_start(1, kResendPauseTicks);
    while (countdown_running()) plat_idle();
}

namespace {

// Waits until the block has left; a lost carrier drops what is still queued.
void wait_block_sent()
{
    while (serial_tx_count() != 0) {
        if (!serial_carrier()) {
            serial_tx_discard();
            return;
        }
        plat_idle();
    }
}

int16_t send_end_of_file(int16_t previous)
{
    TransferSession& s = transfer_session;
    s.byte_count = s.file_position;
    refresh_transfer_counters();
    serial_flush_rx();
    if (previous == kAck) pause_after_answer();
    for (int i = 0; i < kMaxEots; ++i) {
        serial_put(kEot);
        const int16_t answer = serial_get_timed(kAnswerTimeout);
        if (answer == kAck) return kXmodemDone;
        if (answer == kCan && previous == kCan) {
            show_transfer_status("Receiver Aborted");
            return kXmodemFailed;
        }
        // A dead line answers nothing more: say so rather than "No ACK on EOT".
        if (answer == kSerialNoCarrier) {
            show_transfer_status("Carrier Lost");
            return kXmodemCarrierLost;
        }
        previous = answer;
    }
    show_transfer_status("No ACK on EOT");
    return kXmodemFailed;
}

}  // namespace

int16_t send_file_blocks()
{
    TransferSession& s = transfer_session;
    int errors = 0;
    uint8_t number = 1;
    bool end_of_file = false;
    int16_t previous = kNone;
    s.buffer_pos = 0;
    s.file_position = 0;
    s.buffer_file_offset = 1;   // forces the first read
    s.start_time = timer_counts.seconds_counter;
    if (wait_receiver_start() < 0) return kXmodemFailed;
    show_check_mode();
    show_transfer_status("Sending File");
    bool after_answer = true;   // the first block follows the start request

    while (errors < kMaxErrors) {
        s.byte_count = s.file_position;
        refresh_transfer_counters();
        const int n = fill_send_buffer();
        // The file ended on a block boundary (or is empty): the EOT alone.
        if (n == 0) return send_end_of_file(previous);
        uint8_t* block = transfer_buffer + s.buffer_pos;
        if (n < s.block_size) {
            s.file_position += static_cast<uint32_t>(n);
            end_of_file = true;
            for (int i = n; i < s.block_size; ++i) block[i] = kPadding;
        } else {
            s.file_position += s.block_size;
        }
        if (previous == kAck) {
            pause_after_answer();
            after_answer = true;
        }
        for (;;) {
            send_block(block, s.block_size, number);
            wait_block_sent();
            serial_flush_rx();   // only an answer to this block counts
            const int16_t answer = serial_get_timed(kAnswerTimeout);
            // A receiver cancels with a burst of CANs: the second is looked for
            // now, before the ring is emptied for the answer to the next sending.
            const bool cancelled =
                answer == kCan && (previous == kCan || serial_get(kCanFollowTicks) == kCan);
            if (answer == kAck) {
                show_transfer_status("Sending");
            } else if (cancelled) {
                show_transfer_status("Receiver Aborted");
                return kXmodemFailed;
            } else {
                ++errors;
                if (answer == kSerialNoCarrier) {
                    show_transfer_status("Carrier Lost");
                    return kXmodemCarrierLost;
                }
                show_transfer_count(answer == kSerialTimeout ? "Timeout:" : "NAK:", static_cast<uint16_t>(errors));
            }
            if (after_answer && (answer == kNak || answer == kSerialTimeout)) answer_pause_grow();
            after_answer = false;
            previous = answer;
            if (escape_pressed()) {
                show_transfer_status("Aborting Transfer");
                return kXmodemFailed;
            }
            if (answer == kAck) break;
            if (errors >= kMaxErrors) return kXmodemFailed;
            if (answer >= 0) pause_before_resend();
        }
        if (end_of_file) return send_end_of_file(previous);
        ++number;
    }
    return kXmodemFailed;
}

// ---- receiver ------------------------------------------------------------------------

int16_t await_first_block()
{
    TransferSession& s = transfer_session;
    int16_t previous = kNone;
    for (int tries = 0; tries < kMaxTries;) {
        if (escape_pressed()) {
            show_transfer_status("Aborting Transfer");
            return kXmodemFailed;
        }
        if (tries < 3) {
            serial_put(kCrcRequest);
            s.crc_mode = 1;
        } else {
            serial_put(kNak);
            s.crc_mode = 0;
        }
        const int16_t b = serial_get_timed(kRequestTimeout);
        if (b == kSerialNoCarrier) {
            show_transfer_status("Carrier Lost");
            return kXmodemCarrierLost;
        }
        if (b == kSoh || b == kStx) {
            s.block_size = b == kSoh ? 128 : 1024;
            return kXmodemStarted;
        }
        // An empty file: some senders (lrzsz's sx) answer the start with EOT.
        if (b == kEot) return kXmodemEmptyFile;
        if (b == kCan) {
            if (previous == kCan) {
                show_transfer_status("Sender Aborted");
                return kXmodemFailed;
            }
        } else {
            drain_line();
        }
        previous = b;
        ++tries;
    }
    return kXmodemFailed;
}

int16_t receive_block(uint8_t* destination, int size)
{
    const int16_t number = serial_get_timed(kByteTimeout);
    if (number < 0) return number;
    const int16_t complement = serial_get_timed(kByteTimeout);
    if (complement < 0) return complement;
    if (complement != 255 - number) return kXmodemBadBlock;
    uint8_t sum = 0;
    uint16_t crc = 0;
    for (int i = 0; i < size; ++i) {
        const int16_t b = serial_get_timed(kByteTimeout);
        if (b < 0) return b;
        destination[i] = static_cast<uint8_t>(b);
        sum = static_cast<uint8_t>(sum + b);
        crc = crc16_update(crc, static_cast<uint8_t>(b));
    }
    if (transfer_session.crc_mode == 0) {
        const int16_t check = serial_get_timed(kByteTimeout);
        if (check < 0) return check;
        return check == sum ? number : kXmodemBadBlock;
    }
    for (int i = 0; i < 2; ++i) {
        const int16_t b = serial_get_timed(kByteTimeout);
        if (b < 0) return b;
        crc = crc16_update(crc, static_cast<uint8_t>(b));
    }
    return crc == 0 ? number : kXmodemBadBlock;
}

int16_t receive_file_blocks()
{
    TransferSession& s = transfer_session;
    uint8_t expected = 1;
    int errors = 0;
    int16_t last_answer = kNoAnswer;
    s.buffer_pos = 0;
    s.byte_count = 0;
    s.start_time = timer_counts.seconds_counter;
    const int16_t started = await_first_block();
    if (started < 0) return kXmodemFailed;
    if (started == kXmodemEmptyFile) {
        serial_put(kAck);
        refresh_transfer_counters();
        return kXmodemDone;
    }
    refresh_transfer_counters();
    show_check_mode();
    show_transfer_status("Receiving File");

    while (errors < kMaxErrors) {
        const int16_t r = receive_block(transfer_buffer + s.buffer_pos, s.block_size);
        if (r == expected) {
            s.byte_count += s.block_size;
            // Stored before the answer, so a block the disk refused is never acknowledged.
            if (store_received_block(s.block_size) != 0) {
                show_transfer_status(kWriteFailedText);
                return kXmodemFailed;
            }
            last_answer = kAck;
            serial_put(kAck);
            show_transfer_status("Receiving");
            ++expected;
            errors = 0;
        } else if (r == static_cast<uint8_t>(expected - 1)) {
            last_answer = kAck;
            serial_put(kAck);
            refresh_transfer_counters();
            ++errors;
        } else if (r == kXmodemCarrierLost) {
            show_transfer_status("Carrier Lost");
            return kXmodemCarrierLost;
        } else {
            const char* text = "Sync Error:";
            if (r == kXmodemBadBlock || r == kXmodemTimeout) {
                text = r == kXmodemBadBlock ? "Error:" : "Timeout:";
                while (serial_get(kDrainTicks) != kSerialNoByte) {
                }
            }
            last_answer = kNak;
            serial_put(kNak);
            ++errors;
            show_transfer_count(text, static_cast<uint16_t>(errors));
            refresh_transfer_counters();
        }

        // The next block's header byte.
        int retry = 1;
        int16_t previous = kNone;
        int16_t header = kNone;
        while (retry <= kMaxTries) {
            if (escape_pressed()) {
                show_transfer_status("Aborting Transfer");
                return kXmodemFailed;
            }
            const int16_t b = serial_get_timed(kAnswerTimeout);
            if (b == kSoh || b == kStx) {
                header = b;
                break;
            }
            if (b == kSerialNoCarrier) {
                show_transfer_status("Carrier Lost");
                return kXmodemCarrierLost;
            }
            if (b == kSerialTimeout) {
                if (last_answer != kNoAnswer) serial_put(static_cast<uint8_t>(last_answer));
            } else if (b == kEot) {
                if (serial_get(kEotSettleTicks) == kSerialNoByte) {
                    if (flush_received_buffer() != 0) {
                        show_transfer_status(kWriteFailedText);
                        return kXmodemFailed;
                    }
                    serial_put(kAck);
                    return kXmodemDone;
                }
                // A byte right behind it: the EOT was noise.
            } else if (b == kCan) {
                if (previous == kCan) {
                    show_transfer_status("Sender Aborted");
                    return kXmodemFailed;
                }
            } else {
                drain_line();
                last_answer = kNak;
                serial_put(kNak);
            }
            previous = b;
            show_transfer_count("Packet Retry:", static_cast<uint16_t>(retry));
            ++retry;
        }
        if (header == kNone) {
            show_transfer_status("No Responce. Aborting.");
            return kXmodemFailed;
        }
        s.block_size = header == kSoh ? 128 : 1024;
    }
    show_transfer_status("Too Many Errors. Aborting.");
    return kXmodemFailed;
}
