// The status line's fields.
#include "screen/status.h"

#include "base/config.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"

// Keeps the fields of the status line in step with the configuration, the capture state and the
// modem's carrier bit. Each setter reads its state afresh and writes one field at a fixed column,
// so a single change needs no full redraw. The line settings are the exception: they are shown
// from this buffer, so build_line_settings_text must run after a configuration change and before
// the field is drawn.
char line_settings_text[5];

namespace {

constexpr uint8_t kDcd = 0x80;

constexpr uint8_t kCaptureCol = 25, kEchoCol = 37, kLinefeedsCol = 52, kRateCol = 57,
                  kLineSettingsCol = 62, kCarrierCol = 67, kClockCol = 74;

}  // namespace

void build_line_settings_text()
{
    line_settings_text[0] = 0x07;
    // The indexes count up from the lowest choice: data_index 1 gives '8', and stop_index 0 gives
    // '1'.
    line_settings_text[1] = static_cast<char>('7' + config.data_index);
    line_settings_text[2] = parity_letters[config.parity_index];
    line_settings_text[3] = static_cast<char>('1' + config.stop_index);
    line_settings_text[4] = 0;
}

const char* capture_state_text()
{
    // The handle decides first, so PAUSE means a capture is open but switched off. All three texts
    // are five characters wide, so each fully covers the last.
    if (capture.capture_handle == 0) return "OFF  ";
    return capture.capture_on ? "ON   " : "PAUSE";
}

void status_show_capture() { status_text(kCaptureCol, capture_state_text(), kStatusNormal); }

void status_show_echo() { status_text(kEchoCol, on_off_texts[config.local_echo ? 1 : 0], kStatusNormal); }

void status_show_linefeeds()
{
    status_text(kLinefeedsCol, on_off_texts[config.add_linefeeds ? 1 : 0], kStatusNormal);
}

void status_show_rate()
{
    // An index beyond the table shows entry 0 instead of reading past its end.
    status_text(kRateCol, rate_texts[config.rate_index < kRateCount ? config.rate_index : 0], kStatusNormal);
}

void status_show_line_settings() { status_text(kLineSettingsCol, line_settings_text, kStatusNormal); }

void status_show_carrier(bool online)
{
    // The padding of "Offline" fills columns 67-78 and so wipes the clock at 74; "Online " ends at
    // 73 and leaves it standing.
    status_text(kCarrierCol, online ? "Online " : "Offline     ", kStatusNormal);
}

void status_show_clock(const char* hours_minutes) { status_text(kClockCol, hours_minutes, kStatusNormal); }

void draw_status_line()
{
    status_text(1, "Help Menu <F1>", kStatusNormal);
    // The labels go first, because their gaps blank columns 25-31 and 37-41, where the capture and
    // echo values are then written.
    status_text(18, "Buffer:       Echo:     Linefeeds:", kStatusNormal);
    status_show_capture();
    status_show_echo();
    status_show_linefeeds();
    status_show_rate();
    status_show_line_settings();
    const bool carrier = (modem_status & kDcd) != 0;
    status_show_carrier(carrier);
    if (carrier) {
        // Unlike the main loop's once-a-minute update, the clock is shown
        // whatever the seconds are.
        char clock[12];
        format_elapsed(clock, read_seconds());
        clock[5] = 0;
        status_show_clock(clock);
    }
}
