// YMODEM batch both ways, over the XMODEM block machinery.
#include "transfer/xmodem/ymodem.h"

#include "base/dos.h"
#include "base/text.h"
#include "base/transfer_buffer.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "transfer/session.h"
#include "transfer/transfer_files.h"
#include "transfer/xmodem/xmodem.h"

namespace {

constexpr int      kBlockZeroSize = 128;
constexpr int      kMaxBlockZeroErrors = 10;
constexpr int      kBlockZeroSendings = 11;
constexpr int      kEndSendings = 5;
constexpr uint16_t kBlockZeroTimeout = 0x0A12;   // 180 ticks, about 10 seconds
constexpr uint16_t kAnswerTimeout = 0x01B6;      // 182 ticks

// The file's end as the header announced it: the padding of the last block
// cut off. A file that came up short (a failed data phase) keeps exactly what
// arrived: filling it out to the announced length would make it look whole.
void cut_to_length(uint32_t expected)
{
    const int handle = transfer_session.file_handle;
    const int32_t length = file_seek(handle, 0, 2);
    if (length >= 0 && static_cast<uint32_t>(length) > expected) {
        file_seek(handle, static_cast<int32_t>(expected), 0);
        file_write(handle, 0, transfer_buffer);
    }
}

int16_t receive_batch()
{
    TransferSession& s = transfer_session;
    s.crc_mode = 0;
    s.resume_allowed = 0;
    window_title(1, "Ymodem Download");
    print_at(1, 1, s.path, kValueColour);
    int block_zero_errors = 0;
    int16_t r;
    for (;;) {
        reset_transfer_counters();
        show_transfer_status("Awaiting Pathname Block");
        s.buffer_pos = 0;
        r = await_first_block();
        if (r < 0) break;
        if (r == kXmodemEmptyFile) {
            // The last file's EOT again: its ACK was lost on the way.
            serial_put(kAck);
            if (block_zero_errors++ < kMaxBlockZeroErrors) continue;
            r = kXmodemFailed;
            break;
        }
        show_check_mode();
        const int size = s.block_size;
        const int16_t number = receive_block(transfer_buffer, size);
        if (number != 0) {
            // The whole start handshake again; a lost carrier ends it there.
            if (block_zero_errors++ < kMaxBlockZeroErrors) continue;
            r = kXmodemFailed;
            break;
        }
        serial_put(kAck);
        block_zero_errors = 0;
        if (transfer_buffer[0] == 0) {
            show_transfer_status("Transfer Complete");
            r = kYmodemBatchReceived;
            break;
        }
        const int16_t opened = open_received_file(transfer_buffer, size);
        if (opened != 0) {
            show_transfer_status("Can't Create File.");
            r = kXmodemFailed;
            break;
        }
        const uint32_t expected = s.byte_count;
        r = receive_file_blocks();
        // The last block's padding is what the announced length cuts; a file
        // that ended before its length, padding and all, did not come whole.
        const bool short_file = r == kXmodemDone && expected != 0 && s.byte_count < expected;
        if (expected != 0 && !short_file) s.byte_count = expected;
        refresh_transfer_counters();
        if (short_file) {
            show_transfer_status("File Ended Short of Its Length");
            r = kXmodemFailed;
        }
        if (flush_received_buffer() != 0 && r != kXmodemCarrierLost) {
            show_transfer_status(kWriteFailedText);
            r = kXmodemFailed;
        }
        if (expected != 0) cut_to_length(expected);
        if (s.file_date != 0 || s.file_time != 0) file_set_time(s.file_handle, s.file_date, s.file_time);
        file_close(s.file_handle);
        s.file_handle = 0;
        if (r != kXmodemDone) break;
    }
    if (r == kXmodemFailed) send_cancel_sequence();
    if (s.file_handle != 0) close_received_file();
    return r;
}

int16_t send_files()
{
    TransferSession& s = transfer_session;
    s.crc_mode = 0;
    s.resume_allowed = 0;
    window_title(1, "Ymodem Upload");
    if (prompt_transfer_file('s') == -1) return kNothingAttempted;
    const char kept = s.path[s.name_part];
    s.path[s.name_part] = 0;
    print_at(1, 1, s.path, kValueColour);
    s.path[s.name_part] = kept;
    answer_pause_reset();
    const int16_t r = send_batch();
    if (r == kYmodemBatchSent) drop_late_bytes(false);
    if (r == kXmodemFailed) send_cancel_sequence();
    if (s.file_handle != 0) {
        file_close(s.file_handle);
        s.file_handle = 0;
    }
    return r;
}

// Block 0 until it is acknowledged: kXmodemDone, kXmodemFailed after eleven
// sendings, kXmodemCarrierLost.
int16_t send_block_zero()
{
    for (int i = 0; i < kBlockZeroSendings; ++i) {
        send_block(transfer_buffer, kBlockZeroSize, 0);
        while (serial_tx_count() != 0) {
            if (!serial_carrier()) {
                serial_tx_discard();
                break;
            }
            plat_idle();
        }
        serial_flush_rx();
        const int16_t answer = serial_get_timed(kBlockZeroTimeout);
        if (answer == kSerialNoCarrier) {
            show_transfer_status("Carrier Lost");
            return kXmodemCarrierLost;
        }
        if (answer == kAck) return kXmodemDone;
        // The first sending follows the start request: perhaps its start was purged.
        if (i == 0 && (answer == kNak || answer == kSerialTimeout)) answer_pause_grow();
        if (answer >= 0 && i + 1 < kBlockZeroSendings) pause_before_resend();
    }
    show_transfer_status("No Pathname ACK");
    return kXmodemFailed;
}

}  // namespace

int16_t ymodem_handler(char direction) { return direction == 'r' ? receive_batch() : send_files(); }

int16_t send_batch()
{
    TransferSession& s = transfer_session;
    // Nothing waiting is thrown away here: the receiver's request for the next
    // file may come in the same write as its ACK of the last EOT (python's
    // ymodem does so), and would otherwise cost a round of its timeout.
    for (;;) {
        reset_transfer_counters();
        const int handle = open_batch_send_file();
        if (handle == -1) {
            show_transfer_status("Can't open file. Skipping.");
        } else {
            s.file_handle = handle;
            show_transfer_status("Awaiting Pathname NAK.");
            const int length = build_file_header(transfer_buffer);
            for (int i = length; i < kBlockZeroSize; ++i) transfer_buffer[i] = 0;
            int16_t r = wait_receiver_start();
            if (r < 0) return r;
            show_check_mode();
            show_transfer_status("Sending Pathname Block.");
            r = send_block_zero();
            if (r < 0) return r;
            s.block_size = (s.crc_mode != 0 && s.line_rate != 300) ? 1024 : 128;
            r = send_file_blocks();
            file_close(s.file_handle);
            s.file_handle = 0;
            if (r < 0) return r;
        }
        if (escape_pressed()) {
            show_transfer_status("Aborting Transfer");
            return kXmodemFailed;
        }
        if (!find_next(&s.send_file_info)) break;
    }

    show_transfer_status("Ending Transfer");
    for (int i = 0; i < kBlockZeroSize; ++i) transfer_buffer[i] = 0;
    const int16_t r = wait_receiver_start();
    if (r < 0) return r;
    for (int i = 0; i < kEndSendings; ++i) {
        send_block(transfer_buffer, kBlockZeroSize, 0);
        const int16_t answer = serial_get_timed(kAnswerTimeout);
        if (answer == kSerialNoCarrier) {
            // Not "Ending Transfer" left standing: the batch end went unanswered.
            show_transfer_status("Carrier Lost");
            return kXmodemCarrierLost;
        }
        if (answer == kAck) {
            show_transfer_status("Transfer Complete");
            return kYmodemBatchSent;
        }
        if (i == 0 && (answer == kNak || answer == kSerialTimeout)) answer_pause_grow();
    }
    // The files went, but the receiver never said it saw the batch end.
    show_transfer_status("No ACK on End of Batch");
    return kXmodemFailed;
}
