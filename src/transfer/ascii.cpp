// ASCII send with its pacing and receive until Ctrl-Z or ESC.
#include "transfer/ascii.h"

#include "base/config.h"
#include "base/dos.h"
#include "base/transfer_buffer.h"
#include "platform/platform.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "transfer/session.h"
#include "transfer/transfer_files.h"

namespace {

constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kMessageTicks = 18;
constexpr uint8_t kQuietTicks = 3;
constexpr uint16_t kPaceAbove = 79;     // bytes waiting in the transmit ring
constexpr int kStatusWidth = 36;

void blank_status_text()
{
    const uint8_t attr = terminal.current_attr;
    terminal.current_attr = video.active_colours[kStatusNormal];
    fill_at(0, 0, ' ', kStatusWidth);
    terminal.current_attr = attr;
}

int16_t receive()
{
    TransferSession& s = transfer_session;
    if (prompt_transfer_file('r') == -1) return kNothingAttempted;
    const int handle = file_create(s.path, 0);
    if (handle == -1) {
        message_box("Can't Create File", kMessageTicks);
        return kNothingAttempted;
    }
    status_text(0, " ASCII Receive - Press ESC to Abort ", kStatusHighlight);
    bool ended = false;
    bool write_failed = false;
    while (!ended) {
        s.buffer_pos = 0;
        s.buffer_fill = 0;
        for (;;) {
            const int16_t b = serial_get(kQuietTicks);
            if (b >= 0) {
                transfer_buffer[s.buffer_pos++] = static_cast<uint8_t>(b);
                term_put_char(static_cast<uint8_t>(b));
            }
            const bool escape = escape_pressed();
            if (escape || b == kCtrlZ) ended = true;
            if (ended || s.buffer_pos == kTransferBufferSize) break;
        }
        if (s.buffer_pos > 0 && file_write(handle, s.buffer_pos, transfer_buffer) != s.buffer_pos) {
            write_failed = true;
            break;
        }
    }
    file_close(handle);
    blank_status_text();
    // What was written stays in the file; the user is told it is not all there.
    if (write_failed) message_box(kWriteFailedText, kMessageTicks);
    return 0;
}

// Lets the transmit ring run empty, showing what the remote echoes, then
// waits until the remote has been quiet for 3 ticks.
void pace()
{
    while (serial_tx_count() != 0) {
        if (serial_rx_count() != 0) term_put_char(static_cast<uint8_t>(serial_get(0)));
        else plat_idle();
    }
    for (int16_t b; (b = serial_get(kQuietTicks)) != -1;) term_put_char(static_cast<uint8_t>(b));
}

int16_t send()
{
    TransferSession& s = transfer_session;
    if (prompt_transfer_file('s') == -1) return kNothingAttempted;
    const int handle = file_open(s.path, 0);
    if (handle == -1) {
        message_box("Can't Open File", kMessageTicks);
        return kNothingAttempted;
    }
    status_text(0, " ASCII Send - Press ESC to Abort ", kStatusHighlight);
    s.file_position = 0;
    bool escape = false;
    while (s.file_position < s.send_file_info.size && !escape) {
        const int got = file_read(handle, kTransferBufferSize, transfer_buffer);
        if (got <= 0) break;   // a failed read ends the send like the end of the file
        s.buffer_fill = static_cast<uint16_t>(got);
        s.file_position += static_cast<uint32_t>(got);
        for (s.buffer_pos = 0; s.buffer_pos < s.buffer_fill && !escape; ++s.buffer_pos) {
            const uint8_t b = transfer_buffer[s.buffer_pos];
            serial_put(b);
            if (config.local_echo) term_put_char(b);
            if (b == kCr || serial_tx_count() > kPaceAbove) pace();
            else if (serial_rx_count() != 0) term_put_char(static_cast<uint8_t>(serial_get(0)));
            escape = escape_pressed();
        }
    }
    file_close(handle);
    blank_status_text();
    return 0;
}

}  // namespace

int16_t ascii_handler(char direction) { return direction == 'r' ? receive() : send(); }
