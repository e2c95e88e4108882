// Arbitrary bytes through the terminal output, on the simulator.
//
// The first byte chooses the set-up: bit 0 capture on, bit 1 snow checks,
// bit 2 a capture buffer that starts nearly full (second byte: how nearly),
// bit 5 a disk that fills after (third byte × 97) bytes, bits 3-4 the video
// mode. The rest goes to term_put_char one byte at a time. ASan and UBSan
// catch any access outside escape_buffer, params, the cells or the capture
// buffer; the checks below catch state that is in bounds but wrong.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/config.h"
#include "base/dos.h"
#include "platform/dosfs.h"
#include "screen/ansi.h"
#include "screen/music.h"
#include "screen/screen.h"
#include "sim/sim.h"
#include "sim/sim_dosfs.h"

namespace {

int capture_file = 0;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "terminal invariant broken: %s (row %d col %d state %p length %u index %u)\n",
                 what, terminal.cursor_row, terminal.cursor_col, reinterpret_cast<void*>(terminal.output_state), ansi_parser.escape_length,
                 ansi_parser.param_index);
    std::abort();
}

void check_state() {
    if (terminal.cursor_row > 24 || terminal.cursor_col > 79) fail("cursor off the screen");
    if (terminal.cursor_offset != (terminal.cursor_row * 80 + terminal.cursor_col) * 2) fail("terminal.cursor_offset does not match the cursor");
    int hr = -1, hc = -1;
    plat_cursor_pos(&hr, &hc);
    if (hr != terminal.cursor_row || hc != terminal.cursor_col) fail("hardware cursor does not follow");
    if (ansi_parser.escape_length > kEscapeBufferSize) fail("ansi_parser.escape_length past the buffer");
    if (ansi_parser.param_index >= kParamCount) fail("ansi_parser.param_index past params");
    if (terminal.output_state == &ground_state) {
        if (ansi_parser.escape_length != 0 || ansi_parser.param_index != 0) fail("ground state with a sequence collected");
    } else if (terminal.output_state == &escape_state) {
        if (ansi_parser.escape_length != 1 || ansi_parser.escape_buffer[0] != 0x1B) fail("escape state without its ESC");
    } else if (terminal.output_state == &csi_state) {
        if (ansi_parser.escape_length < 2 || ansi_parser.escape_buffer[0] != 0x1B || ansi_parser.escape_buffer[1] != '[') fail("CSI state without ESC [");
    } else if (terminal.output_state == &music_state) {
        // ESC [ M or N handed the rest to the music string: the sequence is done with.
        if (ansi_parser.escape_length != 0 || ansi_parser.param_index != 0) fail("music string with a sequence collected");
    } else {
        fail("unknown output state");
    }
    if (capture.capture_pos < 0 || capture.capture_pos > kTransferBufferSize) fail("capture.capture_pos outside the buffer");
    if (capture.capture_on && capture.capture_pos >= kTransferBufferSize) fail("capture buffer full and not written");
    if (capture.capture_on && capture.capture_handle == 0) fail("capturing with no file");
}

void set_up_once() {
    sim_reset();
    config_defaults();
    sim_set_limit(0xFFFFFFFFu);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        set_up_once();
        ready = true;
    }
    if (size == 0) return 0;
    const uint8_t setup = data[0];
    size_t start = 1;

    static constexpr int kModes[4] = {3, 7, 2, 0};
    sim_set_video_mode(kModes[(setup >> 3) & 3]);
    screen_init();
    ansi_parser.saved_position = {0, 0};
    video.snow_check = (setup & 2) ? 1 : 0;

    dosfs_fail_after(-1);
    capture.capture_on = 0;
    capture.capture_handle = 0;
    capture.capture_pos = 0;
    if (setup & 1) {
        if (capture_file > 0) file_close(capture_file);
        capture_file = file_create("FUZZ.CAP", 0);   // truncated each time: the file stays small
        if (capture_file <= 0) fail("cannot create the capture file");
        capture.capture_handle = capture_file;
        capture.capture_on = 1;
        // Inputs stay short, so start near the 10240-byte write to reach it.
        if ((setup & 4) && size > start) capture.capture_pos = kTransferBufferSize - 1 - data[start++];
        if ((setup & 0x20) && size > start) dosfs_fail_after(static_cast<int64_t>(data[start++]) * 97);
    }

    PlatCell status[kScreenCols];
    std::memcpy(status, plat_video, sizeof status);
    for (size_t i = start; i < size; ++i) {
        const bool on_status_line = terminal.cursor_row == 0;
        term_put_char(data[i]);
        check_state();
        // Only output that starts on row 0 (after ESC[u before any ESC[s) may
        // change it; scrolling and clearing never do.
        if (!on_status_line && std::memcmp(status, plat_video, sizeof status) != 0) fail("status line changed");
        if (on_status_line) std::memcpy(status, plat_video, sizeof status);
    }

    if ((setup & 1) && capture.capture_handle == 0) capture_file = 0;   // closed by a failed write
    dosfs_fail_after(-1);
    return 0;
}
