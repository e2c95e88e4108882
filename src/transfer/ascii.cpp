// ASCII send with its pacing and receive until Ctrl-Z or ESC.
//
// The pacing is a setting (ascii_pacing): "quiet", the line's own, waits
// after each CR (and whenever 80 bytes are queued) until the ring is empty and
// the remote has been quiet for 3 ticks; "delay" waits a fixed number of
// milliseconds after each line and each other character once it has left, as
// minicom does; "none" keeps the transmit ring full, so the file goes at the
// line's speed (a boot loader taking S-records at 115200 bit/s, where the
// quiet wait makes each line cost at least 3 ticks).
#include "transfer/ascii.h"

#include "base/config.h"
#include "base/dos.h"
#include "base/transfer_buffer.h"
#include "platform/platform.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "setup/settings.h"
#include "transfer/session.h"
#include "transfer/transfer_files.h"

namespace {

constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kMessageTicks = 18;
constexpr uint8_t kQuietTicks = 3;
constexpr uint16_t kPaceAbove = 79;     // bytes waiting in the transmit ring
constexpr int kStatusWidth = 36;
constexpr uint32_t kTickUs = 54925;     // 65536 / 1193182 s
constexpr uint8_t kLongestCountdown = 255;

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

void show_one_echoed() { term_put_char(static_cast<uint8_t>(serial_get(0))); }

// Lets the transmit ring run empty, showing what the remote echoes.
void drain()
{
    while (serial_tx_count() != 0) {
        if (serial_rx_count() != 0) show_one_echoed();
        else plat_idle();
    }
}

// The line's own pacing: drained, then until the remote has been quiet for 3 ticks.
void pace()
{
    drain();
    for (int16_t b; (b = serial_get(kQuietTicks)) != -1;) term_put_char(static_cast<uint8_t>(b));
}

// At least `ms` once what was queued has left, the echo shown meanwhile: the
// whole ticks on the countdown, one more for the part of a tick it starts in
// (so up to a tick longer), the part of a tick that is left as a pause.
void delay_ms(int32_t ms)
{
    if (ms <= 0) return;
    drain();
    const uint32_t us = static_cast<uint32_t>(ms) * 1000u;
    const uint32_t whole = us / kTickUs;
    for (uint32_t ticks = whole == 0 ? 0 : whole + 1; ticks > 0;) {
        const uint8_t n = static_cast<uint8_t>(ticks < kLongestCountdown ? ticks : kLongestCountdown);
        countdown_start(1, n);
        while (countdown_running()) {
            if (serial_rx_count() != 0) show_one_echoed();
            else plat_idle();
        }
        ticks -= n;
    }
    if (us % kTickUs != 0) plat_pause_us(us % kTickUs);
}

// Without pacing the transmit ring is kept full: a byte waits only for room.
void wait_for_room()
{
    while (serial_tx_count() >= kTxRingSize) {
        if (serial_rx_count() != 0) show_one_echoed();
        else plat_idle();
    }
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
    const uint8_t pacing = settings.ascii_pacing;
    uint8_t previous = 0;
    while (s.file_position < s.send_file_info.size && !escape) {
        const int got = file_read(handle, kTransferBufferSize, transfer_buffer);
        if (got <= 0) break;   // a failed read ends the send like the end of the file
        s.buffer_fill = static_cast<uint16_t>(got);
        s.file_position += static_cast<uint32_t>(got);
        for (s.buffer_pos = 0; s.buffer_pos < s.buffer_fill && !escape; ++s.buffer_pos) {
            const uint8_t b = transfer_buffer[s.buffer_pos];
            if (pacing != kAsciiPacingQuiet) wait_for_room();
            serial_put(b);
            if (config.local_echo) term_put_char(b);
            // The delays count a Unix file's lone LF as a line end too.
            const bool line_end = b == kCr || (b == kLf && previous != kCr);
            previous = b;
            const int32_t delay = line_end ? settings.ascii_line_delay : settings.ascii_char_delay;
            if (pacing == kAsciiPacingQuiet && (b == kCr || serial_tx_count() > kPaceAbove)) pace();
            else if (pacing == kAsciiPacingDelay && delay > 0) delay_ms(delay);
            else if (serial_rx_count() != 0) show_one_echoed();
            escape = escape_pressed();
        }
    }
    // Unpaced or on delays the ring may still be full: the send is done once it has gone.
    if (!escape && pacing != kAsciiPacingQuiet) drain();
    file_close(handle);
    blank_status_text();
    return 0;
}

}  // namespace

int16_t ascii_handler(char direction) { return direction == 'r' ? receive() : send(); }
