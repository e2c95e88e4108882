// Arbitrary bytes through the VT emulation, on the simulator.
//
// The first byte chooses the set-up: bit 0 capture on, bit 1 the bytes go as
// the main loop takes them (printable runs through term_put_printable) rather
// than one by one. The rest is the line. ASan and UBSan catch any access
// outside the cells, the parameters or the tab stops; the checks below catch
// state that is in bounds but wrong: the cursor outside the terminal area,
// the status line written, and any byte sent back that is not part of a
// whole fixed report (DA, DSR 5, the position report).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/config.h"
#include "base/dos.h"
#include "screen/screen.h"
#include "screen/vt.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "sim/sim.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "VT invariant broken: %s (row %d col %d parser %d)\n", what, terminal.cursor_row,
                 terminal.cursor_col, static_cast<int>(vt_parser_state()));
    std::abort();
}

void check_state() {
    if (terminal.cursor_row < 1 || terminal.cursor_row > 24 || terminal.cursor_col > 79) fail("cursor outside the terminal area");
    if (terminal.cursor_offset != (terminal.cursor_row * 80 + terminal.cursor_col) * 2) fail("cursor_offset does not match the cursor");
    int hr = -1, hc = -1;
    plat_cursor_pos(&hr, &hc);
    if (hr != terminal.cursor_row || hc != terminal.cursor_col) fail("hardware cursor does not follow");
    if (terminal.output_state != &vt_input) fail("output state left VT");
    if (capture.capture_pos < 0 || capture.capture_pos > kTransferBufferSize) fail("capture_pos outside the buffer");
}

bool digits(const std::string& s, size_t from, size_t to) {
    if (from >= to || to - from > 2) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Every byte sent is part of ESC[?6c, ESC[0n or ESC[r;cR with 1-2 digit numbers.
void check_replies(const std::string& sent) {
    for (size_t at = 0; at < sent.size();) {
        if (sent.compare(at, 5, "\x1b[?6c") == 0) { at += 5; continue; }
        if (sent.compare(at, 4, "\x1b[0n") == 0) { at += 4; continue; }
        const size_t semi = sent.find(';', at), end = sent.find('R', at);
        if (sent.compare(at, 2, "\x1b[") == 0 && semi != std::string::npos && end != std::string::npos && semi < end &&
            digits(sent, at + 2, semi) && digits(sent, semi + 1, end)) {
            at = end + 1;
            continue;
        }
        fail("a reply of no fixed form");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        sim_reset();
        config_defaults();
        sim_set_limit(0xFFFFFFFFu);
        timer_install();
        serial_open(0);
        ready = true;
    }
    if (size == 0) return 0;
    const uint8_t setup = data[0];
    screen_init();
    term_set_emulation(kEmulationVt);
    term_put_string("\x1b" "c");
    serial_tx_discard();
    sim_line_clear_sent();
    capture.capture_on = 0;
    capture.capture_handle = 0;
    capture.capture_pos = 0;
    if (setup & 1) {
        capture.capture_handle = 9;          // never filled: the inputs are shorter than the buffer
        capture.capture_on = 1;
    }

    PlatCell status[kScreenCols];
    for (int c = 0; c < kScreenCols; ++c) plat_video[c] = {static_cast<uint8_t>('A' + c % 26), 0x70};
    std::memcpy(status, plat_video, sizeof status);
    std::string sent;
    for (size_t i = 1; i < size;) {
        int taken = 0;
        if (setup & 2) taken = term_put_printable(data + i, static_cast<int>(size - i), -1);
        if (taken == 0) {
            term_put_char(data[i]);
            taken = 1;
        }
        i += static_cast<size_t>(taken);
        check_state();
        if (std::memcmp(status, plat_video, sizeof status) != 0) fail("status line changed");
        if (serial_tx_count() > 512) {       // let the replies out before the ring fills
            sim_run_ticks(1);
            sent += sim_line_sent();
            sim_line_clear_sent();
        }
    }
    sim_run_ticks(2);
    sent += sim_line_sent();
    check_replies(sent);
    capture.capture_on = 0;
    capture.capture_handle = 0;
    term_set_emulation(kEmulationAnsi);
    return 0;
}
