// The transfer screen: protocol menu, capture suspension, the transfer window
// with its counters, the end tune.
#include "transfer/session.h"

#include "base/config.h"
#include "screen/status.h"
#include "base/text.h"
#include "platform/platform.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "session/capture.h"
#include "setup/settings.h"
#include "transfer/ascii.h"
#include "transfer/transfer_files.h"
#include "transfer/xmodem/xmodem.h"
#include "transfer/xmodem/ymodem.h"
#include "transfer/zmodem/zmodem.h"

TransferSession transfer_session;
char scratch_text[80];

const ProtocolHandler protocol_handlers[kProtocolCount] = {
    ascii_handler, xmodem_handler, xmodem_1k_handler, ymodem_handler, zmodem_handler,
};

const uint8_t transfer_end_tune[17] = {44, 46, 44, 46, 20, 22, 20, 22, 44, 46, 44, 46, 20, 22, 20, 22, 0};

namespace {

constexpr uint8_t kPauseAfterTransfer = 19;   // ticks, about a second
constexpr uint8_t kFlushMessageTicks = 18;

constexpr PickItem kProtocolItems[kProtocolCount] = {
    {0, 0, " Ascii          "}, {0, 1, " Xmodem         "}, {0, 2, " 1k-Xmodem      "},
    {0, 3, " Ymodem (batch) "}, {0, 4, " Zmodem         "},
};
PickList protocol_menu{1, kProtocolCount, kProtocolItems};

// Where the speed is counted from. A handler starts counting by setting
// start_time (and byte_count, which a resumed file starts at its length on
// disk) or by reset_transfer_counters; the first refresh after that takes the
// tick and the count, so the speed is this transfer's bytes over its own
// time, also under a second. A new start_time within the same second as the
// last one is not told from it, unless the count went below where it started.
struct CountingStart {
    bool     seen;         // false: the next refresh takes a new start
    uint32_t start_time;   // the start_time it was taken for
    uint32_t ticks;        // timer ticks at the start
    uint32_t count;        // byte_count at the start
};
CountingStart counting{};

constexpr uint32_t kTicksPerCycle = 91;      // five seconds: four of 18 ticks, one of 19
constexpr uint32_t kSecondsPerCycle = 5;
constexpr uint8_t  kTicksPerSecond = 18;
constexpr uint64_t kTickRateNum = 1193182;   // ticks a second = 1193182 / 65536
constexpr uint64_t kTickRateDen = 65536;

// The tick at which second `seconds` began, as the timer service counts them.
uint32_t ticks_at_second(uint32_t seconds)
{
    return seconds / kSecondsPerCycle * kTicksPerCycle + seconds % kSecondsPerCycle * kTicksPerSecond;
}

uint32_t ticks_now()
{
    const uint32_t in_cycle = timer_counts.cycle_count / kTicksPerSecond < kSecondsPerCycle - 1
                                  ? timer_counts.cycle_count / kTicksPerSecond
                                  : kSecondsPerCycle - 1;
    return ticks_at_second(timer_counts.seconds_counter - in_cycle) + timer_counts.cycle_count;
}

// Bytes a second since counting started. A start seen only in a later second
// is put at the beginning of its second; a count below the starting one is a
// new file counted from 0 (or its resumed length).
uint32_t transfer_speed()
{
    const TransferSession& s = transfer_session;
    if (!counting.seen || counting.start_time != s.start_time || s.byte_count < counting.count) {
        counting.seen = true;
        counting.start_time = s.start_time;
        counting.count = s.byte_count;
        counting.ticks = timer_counts.seconds_counter == s.start_time ? ticks_now() : ticks_at_second(s.start_time);
    }
    const uint32_t moved = s.byte_count - counting.count;
    if (moved == 0) return 0;
    uint32_t ticks = ticks_now() - counting.ticks;
    if (ticks == 0) ticks = 1;   // within one tick: at least this fast
    return static_cast<uint32_t>(uint64_t{moved} * kTickRateNum / (uint64_t{ticks} * kTickRateDen));
}

Window menu_window{31, 10, 16, 5, nullptr, nullptr, {0, 0}, 0, 0};
uint8_t menu_save[window_save_size(16, 5)];
Window transfer_window{5, 8, 70, 7, nullptr, nullptr, {0, 0}, 0, 0};
uint8_t transfer_save[window_save_size(70, 7)];

// Returns false when the menu was left with ESC.
bool choose_protocol(char request, uint8_t* protocol)
{
    menu_window.save_area = menu_save;
    window_open(&menu_window);
    window_title(1, request == 'r' ? "Download" : "Upload");
    *protocol = pick_list(&protocol_menu);
    window_close();
    return (last_key >> 8) != kScanEscape;
}

}  // namespace

void open_transfer_window(char direction)
{
    counting.seen = false;   // a new transfer counts from its own start
    transfer_window.save_area = transfer_save;
    window_open(&transfer_window);
    terminal.current_attr = video.active_colours[kFrameColour];
    fill_at(2, 1, 0xC4, 68);
    fill_at(5, 1, 0xC4, 68);
    for (uint8_t row = 3; row <= 4; ++row) {
        fill_at(row, 28, 0xB3, 1);
        fill_at(row, 52, 0xB3, 1);
    }
    const bool receiving = direction == 'r';
    print_at(3, 1, receiving ? "Bytes Expected:" : "File Size:", kLabelColour);
    print_at(3, 30, "Aprox. cps:", kLabelColour);
    print_at(3, 54, "Error Checking:", kLabelColour);
    print_at(4, 1, receiving ? "Bytes Received:" : "Bytes Sent:", kLabelColour);
    print_at(4, 30, "Elapsed Time:", kLabelColour);
    print_at(6, 1, "Status/Error:", kLabelColour);
    terminal.current_attr = video.active_colours[kLabelColour];
}

void select_transfer_protocol(uint8_t index)
{
    if (index < kProtocolCount) protocol_menu.selected = index;
}

uint8_t selected_transfer_protocol() { return protocol_menu.selected; }

void run_transfer(char request)
{
    uint8_t protocol;
    char direction;
    const auto req = static_cast<uint8_t>(request);
    if (req >= 0x20) {
        if (!choose_protocol(request, &protocol)) {
            draw_status_line();
            return;
        }
        direction = request == 'r' ? 'r' : 's';
    } else {
        protocol = req & 0x0F;
        direction = static_cast<char>('r' + (req >> 4));
        // Only two directions and five protocols exist; anything else is no request.
        if (protocol >= kProtocolCount || (direction != 'r' && direction != 's')) return;
    }

    // Paced calls pass their transfers at full speed unless asked not to.
    serial_hold_pacing(settings.pacing_transfers == 0);
    const uint8_t was_capturing = capture.capture_on;
    capture.capture_on = 0;
    if (capture.capture_handle != 0) {
        capture_flush();
        message_box("Flushed File Buffer", kFlushMessageTicks);
    }

    TransferSession& s = transfer_session;
    s.line_rate = rate_bps[config.rate_index < kRateCount ? config.rate_index : 0];
    char* end = text_copy(s.path, direction == 'r' ? config.download_dir : config.upload_dir);
    s.name_part = static_cast<int>(end - s.path);
    transfer_names_reset();

    if (protocol == 0) {
        if (protocol_handlers[0](direction) != kNothingAttempted) play_tune(transfer_end_tune);
    } else {
        open_transfer_window(direction);
        if (protocol_handlers[protocol](direction) != kNothingAttempted) {
            play_tune(transfer_end_tune);
            wait_ticks(kPauseAfterTransfer);
        }
        window_close();
    }

    if (capture.capture_handle != 0) capture_restart(capture.capture_handle);
    capture.capture_on = was_capturing;
    serial_hold_pacing(false);
    draw_status_line();
}

void show_transfer_status(const char* text)
{
    terminal.current_attr = video.active_colours[kLabelColour];
    fill_at(6, 15, ' ', 53);
    print_at(6, 15, text, kValueColour);
}

void show_transfer_count(const char* text, uint16_t count)
{
    char* p = text_copy(scratch_text, text);
    format_u16_right(p, count);
    show_transfer_status(scratch_text);
}

void refresh_transfer_counters()
{
    const TransferSession& s = transfer_session;
    char number[11];
    format_u32_right(number, s.byte_count);
    print_at(4, 17, number, kValueColour);
    const uint32_t elapsed = timer_counts.seconds_counter - s.start_time;
    char clock[9];
    print_at(4, 44, format_elapsed(clock, elapsed), kValueColour);
    format_u32_right(number, transfer_speed());
    print_at(3, 42, number, kValueColour);
}

void reset_transfer_counters()
{
    counting.seen = false;   // counting starts now, from 0
    transfer_session.byte_count = 0;
    transfer_session.start_time = timer_counts.seconds_counter;
    refresh_transfer_counters();
    print_at(3, 17, "         0", kValueColour);
    terminal.current_attr = video.active_colours[kLabelColour];
    fill_at(0, 1, ' ', 68);
}

void send_cancel_sequence()
{
    serial_put_string("\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b");
    while (serial_tx_busy()) plat_idle();
    serial_flush_rx();
}

void show_check_mode()
{
    print_at(4, 56, transfer_session.crc_mode ? "16-bit CRC" : " Checksum ", kValueColour);
}

bool escape_pressed() { return (read_key(0) >> 8) == kScanEscape; }
