// The dialer: attempts, pauses and the round of tagged entries.
#include "dial/dialer.h"

#include "base/keys.h"
#include "base/text.h"
#include "dial/directory.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "screen/status.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "setup/config_menu.h"
#include "transfer/session.h"

char dial_last_status[81];

namespace {

constexpr uint8_t kScanEsc = key_scan(kEsc), kScanSpace = 0x39;
constexpr uint8_t kFirstPeriodTicks = 19;
constexpr uint8_t kEchoQuietTicks = 3, kAnswerQuietTicks = 2;
constexpr int kAnswerMax = 80;
// The last status is shown in the 30 cells that each new status blanks, so a
// long modem answer never leaves its tail behind a shorter one or runs over
// the window's frame.
constexpr int kStatusCells = 30;
constexpr uint8_t kStatusCol = 13, kNameCol = 9;
constexpr uint8_t kWaitCountCol = 24, kPauseCountCol = 11;

void show_periods(uint8_t col)
{
    char number[6];
    format_u16_right(number, timer_counts.countdown_periods);
    print_at(kProgressRow, col, number + 2, kMenuHighlight);   // the last three of five
}

void set_status(const char* text) { text_copy(dial_last_status, text); }

void show_status()
{
    char shown[kStatusCells + 1];
    int n = 0;
    for (; n < kStatusCells && dial_last_status[n] != 0; ++n) shown[n] = dial_last_status[n];
    shown[n] = 0;
    fill_at(kLastStatusRow, kStatusCol, ' ', kStatusCells);
    print_at(kLastStatusRow, kStatusCol, shown, kMenuHighlight);
}

// The modem's answer: its printable bytes (CR, LF and other controls
// dropped, at most kAnswerMax kept), up to `quiet` ticks without a byte or
// the end of the answer's line. Reading stops there and once the carrier is
// up, so what the remote sends right behind a CONNECT stays for the terminal;
// after a line end the carrier still has `quiet` ticks to come up.
//
// With echo_first, what comes before is the modem's echo of the dial command
// and goes: the echo ends at a CR right after the command's last character
// (the lone CR sent before the first command is echoed too). A modem that
// knows the outcome at once (a refused or unknown host) has its result right
// behind the echo. True when an answer came.
bool read_answer(uint8_t quiet, bool echo_first, char command_end)
{
    bool in_echo = echo_first;
    char previous = 0;
    int n = 0;
    bool line_ended = false;
    int16_t b;
    while (!serial_carrier() && (b = serial_get(quiet)) != -1) {
        if (in_echo) {
            in_echo = !(b == '\r' && previous == command_end);
            previous = static_cast<char>(b);
        } else if (b > 31) {
            if (n < kAnswerMax) dial_last_status[n++] = static_cast<char>(b);
        } else if (n != 0 && (b == '\r' || b == '\n')) {
            line_ended = true;
            break;
        }
    }
    dial_last_status[n] = 0;
    if (line_ended) {
        countdown_start(1, quiet);
        while (countdown_running() && !serial_carrier()) plat_idle();
        countdown_start(0, 0);
    }
    return n != 0;
}

void apply_line_settings(const DialEntry& e)
{
    const uint8_t rate_before = config.rate_index;
    config.rate_index = e.rate_index;
    config.data_index = e.data_index;
    config.parity_index = e.parity_index;
    config.stop_index = e.stop_index;
    if (!serial_set_line(e.rate_index, e.data_index, e.parity_index, e.stop_index)) {
        config.rate_index = rate_before;   // the line kept it
        show_rate_refused(e.rate_index);
    }
    build_line_settings_text();
    status_show_rate();
    status_show_line_settings();
}

void show_dialing(const DialEntry& e)
{
    fill_at(kDialingRow, kNameCol, ' ', 57);
    const uint8_t after_name = static_cast<uint8_t>(kNameCol + print_at(kDialingRow, kNameCol, e.name, kMenuHighlight));
    print_at(kDialingRow, after_name, ",", kMenuHighlight);
    print_at(kDialingRow, static_cast<uint8_t>(after_name + 2), e.number, kMenuHighlight);
}

// With tags: the next tagged entry after `last` (the lowest for last = -1),
// wrapping from 44 to 0. Without: the highlighted entry.
int next_entry(int last)
{
    if (dial_state.dial_tag_count != 0) {
        for (int step = 1; step <= kDialEntries; ++step) {
            const int i = (last + step + kDialEntries) % kDialEntries;
            if (dial_state.dial_tags[i]) return i;
        }
    }
    return dial_current_entry();
}

// The pause after a failed attempt: SPACE skips it (kDialNoConnection: dial
// on), ESC stops dialing.
DialOutcome pause_between_attempts()
{
    DialOutcome result = kDialNoConnection;
    print_at(kProgressRow, 1, "Pausing...", kMenuNormal);
    countdown_start(config.dial_pause, kFirstPeriodTicks);
    while (countdown_running()) {
        show_periods(kPauseCountCol);
        const uint16_t key = read_key(0);
        if (key == 0) {
            plat_idle();
            continue;
        }
        if (key_scan(key) == kScanEsc) {
            countdown_start(0, 0);
            result = kDialStopped;
        } else if (key_scan(key) == kScanSpace) {
            countdown_start(0, 0);
        }
    }
    fill_at(kProgressRow, 1, ' ', 13);
    return result;
}

// The dial wait: the carrier, the modem's answer, or SPACE / ESC, while the
// seconds left count down.
DialOutcome wait_for_answer()
{
    DialOutcome result = kDialNoConnection;
    bool ended = false;   // by an answer or the user, not by the time
    set_status("Time Elapsed");
    countdown_start(config.dial_wait, kFirstPeriodTicks);
    while (countdown_running()) {
        show_periods(kWaitCountCol);
        if (serial_carrier()) {
            set_status("Connected");
            result = kDialConnected;
            countdown_start(0, 0);
        } else if (serial_rx_count() != 0) {
            read_answer(kAnswerQuietTicks, false, 0);
            countdown_start(0, 0);   // its timed reads have ended it already
            ended = true;
        } else if (const uint16_t key = read_key(0); key != 0) {
            const uint8_t scan = key_scan(key);
            if (scan == kScanEsc || scan == kScanSpace) {
                set_status("User Cancelled");
                countdown_start(0, 0);
                serial_put_string(config.dial_cancel);
                ended = true;
                if (scan == kScanEsc) result = kDialStopped;
            }
        } else {
            plat_idle();
        }
    }
    // A modem whose own wait is longer than ours is still dialing; without the
    // cancel string the first byte of the next dial command would end that
    // call and the rest of the command would be lost.
    if (result == kDialNoConnection && !ended && !serial_carrier()) serial_put_string(config.dial_cancel);
    return result;
}

}  // namespace

DialOutcome dial_entry(const DialEntry& entry)
{
    print_at(kProgressRow, 1, "Waiting for connection:", kMenuNormal);
    apply_line_settings(entry);
    show_dialing(entry);

    serial_flush_rx();
    serial_put_string(config.dial_prefix);
    serial_put_string(entry.number);
    serial_put('\r');
    // No flush once the command is out: a modem that knows the outcome at
    // once has its result right behind the echo, and read_answer keeps it.
    while (serial_tx_busy()) plat_idle();

    const char* command = entry.number[0] != 0 ? entry.number : config.dial_prefix;
    const int length = text_length(command);
    DialOutcome result = kDialNoConnection;
    if (!read_answer(kEchoQuietTicks, true, length != 0 ? command[length - 1] : 0)) result = wait_for_answer();

    if (serial_carrier()) {
        result = kDialConnected;
        set_status("Connected");
    }
    show_status();
    fill_at(kProgressRow, 1, ' ', 26);
    return result;
}

DialOutcome run_dialer()
{
    serial_tx_discard();
    serial_put('\r');
    int last = -1;
    for (;;) {
        const int index = next_entry(last);
        last = index;
        const DialEntry& entry = dial_directory[index];
        DialOutcome result = dial_entry(entry);
        if (result == kDialNoConnection) result = pause_between_attempts();
        if (result == kDialNoConnection) continue;
        if (result == kDialStopped) return kDialStopped;

        config.local_echo = entry.local_echo;
        config.add_linefeeds = entry.add_linefeeds;
        status_show_echo();
        status_show_linefeeds();
        select_transfer_protocol(entry.protocol_index);
        if (dial_state.dial_tag_count != 0 && dial_state.dial_tags[index]) {
            dial_state.dial_tags[index] = false;
            --dial_state.dial_tag_count;
        }
        play_tune(transfer_end_tune);
        return kDialConnected;
    }
}
