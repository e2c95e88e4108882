// The capture file around capture_char: opening for append, pause, flush, close.
#include "session/capture.h"

#include "base/config.h"
#include "base/dos.h"
#include "base/keys.h"
#include "base/transfer_buffer.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "screen/status.h"
#include "screen/window.h"
#include "serial/timer.h"

// pick_list ends on the Esc key's scan code, Alt-Esc (no character) included.
constexpr uint8_t kScanEsc = key_scan(kEsc);

namespace {

// What reaches the file once the line has been quiet this long: about a second.
constexpr uint16_t kQuietTicks = 18;

// The buffer as the main loop last saw it, and as the file last got it. The
// last byte stands for the content: a backspace and a new byte leave the
// count alone.
struct CaptureSeen { int pos; uint8_t last; };
CaptureSeen seen{0, 0};
CaptureSeen synced{0, 0};

CaptureSeen buffer_now()
{
    return CaptureSeen{capture.capture_pos, capture.capture_pos > 0 ? transfer_buffer[capture.capture_pos - 1] : uint8_t(0)};
}

bool same(const CaptureSeen& a, const CaptureSeen& b) { return a.pos == b.pos && a.last == b.last; }

}  // namespace

void capture_restart(int handle)
{
    capture.capture_handle = handle;
    capture.capture_pos = 0;
    seen = synced = buffer_now();
}

// The file stands at the offset of the buffer's first byte between writes (the
// 10240-byte pieces and the final flush write from there), so the buffer goes
// out from there, the file is cut after it (a backspace may have taken back a
// byte written before) and the position goes back.
void capture_line_quiet()
{
    if (capture.capture_handle == 0) return;
    const CaptureSeen now = buffer_now();
    if (!same(now, seen)) {
        seen = now;
        alarm_start(kQuietTicks);
        return;
    }
    if (same(now, synced) || alarm_running()) return;
    const int32_t base = file_seek(capture.capture_handle, 0, 1);
    if (base < 0) return;
    if (capture.capture_pos > 0) file_write(capture.capture_handle, capture.capture_pos, transfer_buffer);
    file_write(capture.capture_handle, 0, transfer_buffer);
    file_seek(capture.capture_handle, base, 0);
    synced = now;
}

int capture_flush()
{
    if (capture.capture_handle == 0) return -1;
    // DOS cuts a file at the current position on a count of 0; with nothing
    // buffered there is nothing to write.
    if (capture.capture_pos <= 0) return 0;
    return file_write(capture.capture_handle, capture.capture_pos, transfer_buffer);
}

namespace {

void close_capture_file()
{
    capture_flush();
    file_close(capture.capture_handle);
    capture.capture_handle = 0;
    capture.capture_on = 0;
}

void open_capture_file()
{
    capture.capture_on = 1;
    set_path_extension("CAP");
    int handle = file_open(program_path, 2);
    if (handle != -1) {
        file_seek(handle, 0, 2);   // new text goes after what the file holds
    } else {
        handle = file_create(program_path, 0);
    }
    if (handle == -1) {
        window_clear();
        print_at(0, 3, "Unable to Open", kMenuNormal);
        print_at(1, 4, "Capture File", kMenuNormal);
        wait_ticks(27);
        capture.capture_handle = 0;
        capture.capture_on = 0;
        return;
    }
    capture_restart(handle);
}

}  // namespace

void capture_menu()
{
    general_window_open(29, 11, 20, 2);
    window_title(2, "Capture Buffer");

    if (capture.capture_handle != 0) {
        print_at(0, 1, "Close Capture File", kMenuNormal);
        const PickItem items[3] = {
            {3, 1, "Yes"}, {7, 1, "No"}, {10, 1, capture.capture_on ? "Pause" : "UnPause"}};
        PickList list{2, 3, items};
        const uint8_t choice = pick_list(&list);
        if ((last_key >> 8) != kScanEsc) {
            if (choice == 0) close_capture_file();
            else if (choice == 2) capture.capture_on = !capture.capture_on;
        }
    } else {
        print_at(0, 1, "Open Capture File", kMenuNormal);
        const PickItem items[2] = {{6, 1, "Yes"}, {10, 1, "No"}};
        PickList list{0, 2, items};
        const uint8_t choice = pick_list(&list);
        if ((last_key >> 8) != kScanEsc && choice == 0) open_capture_file();
    }

    window_close();
    status_show_capture();
}
