// The capture file: opening for append, pausing, the 10240-byte pieces, closing,
// and what happens when the disk or the file refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/config.h"
#include "core/program.h"
#include "base/text.h"
#include "platform/dosfs.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "serial/timer.h"
#include "session/capture.h"
#include "serial/serial.h"
#include "sim/fixture.h"
#include "sim/sim.h"
#include "sim/sim_dosfs.h"

namespace {

using namespace simtest;

class Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_session();
        program_in_current_directory();
        no_capture();
    }
    void TearDown() override
    {
        if (capture.capture_handle != 0) file_close_quietly();
        end_session();
    }
    static void file_close_quietly()
    {
        plat_file_close(capture.capture_handle);
        capture.capture_handle = 0;
        capture.capture_on = 0;
    }

    static std::string cap_file() { return host_read("PALVERO.CAP"); }
    static std::string status_field() { return sim_row(0).substr(25, 5); }

    static void open_capture()   // "Yes" is preselected
    {
        sim_key(kEnter);
        capture_menu();
    }
    static void close_capture()  // "Pause" is preselected; Yes is two to the left
    {
        sim_key(kLeft);
        sim_key(kLeft);
        sim_key(kEnter);
        capture_menu();
    }
    static void toggle_pause()
    {
        sim_key(kEnter);
        capture_menu();
    }
    // n printable bytes, never a control character.
    static std::string pattern(size_t n)
    {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
        return s;
    }
};

TEST_F(Capture, OpensForAppendPausesAndClosesWithTheStatusField)
{
    std::ofstream("PALVERO.CAP") << "earlier|";
    open_capture();
    EXPECT_NE(capture.capture_handle, 0);
    EXPECT_TRUE(capture.capture_on);
    EXPECT_EQ(status_field(), "ON   ");
    put("shown ");

    toggle_pause();
    EXPECT_EQ(status_field(), "PAUSE");
    put("while paused ");
    toggle_pause();
    EXPECT_EQ(status_field(), "ON   ");
    put("again\x1b[1mbold\x1b[m");   // recognised sequences are not captured

    close_capture();
    EXPECT_EQ(status_field(), "OFF  ");
    EXPECT_EQ(capture.capture_handle, 0);
    EXPECT_FALSE(capture.capture_on);
    EXPECT_EQ(dosfs_open_handles(), 0);
    EXPECT_EQ(cap_file(), "earlier|shown againbold");

    // A second opening in the same run appends too.
    open_capture();
    put("+more");
    close_capture();
    EXPECT_EQ(cap_file(), "earlier|shown againbold+more");
}

TEST_F(Capture, EscapeAndNoChangeNothing)
{
    // The Esc key by its scan code: Alt-Esc has no character but is Esc too.
    for (const uint16_t esc : {kEsc, kAltEsc}) {
        SCOPED_TRACE(esc);
        sim_key(esc);   // "Yes" preselected, but ESC is "No"
        capture_menu();
        EXPECT_EQ(capture.capture_handle, 0);
        EXPECT_EQ(status_field(), "OFF  ");
    }

    open_capture();
    for (const uint16_t esc : {kEsc, kAltEsc}) {
        SCOPED_TRACE(esc);
        sim_key(esc);   // "Pause" preselected, but ESC is "No"
        capture_menu();
        EXPECT_TRUE(capture.capture_on);
        EXPECT_EQ(status_field(), "ON   ");
    }
    sim_key(kLeft);
    sim_key(kEnter);   // "No"
    capture_menu();
    EXPECT_TRUE(capture.capture_on);
    EXPECT_NE(capture.capture_handle, 0);
}

TEST_F(Capture, WritesWholePiecesAndTheRestOnClose)
{
    open_capture();
    const std::string text = pattern(kTransferBufferSize);
    put(text);
    EXPECT_EQ(cap_file(), text.substr(0, kCaptureWriteSize));
    EXPECT_EQ(capture.capture_pos, kCaptureKeep);
    close_capture();
    EXPECT_EQ(cap_file(), text);
}

TEST_F(Capture, FlushBeforeATransferThenRestart)
{
    // What a transfer does around its use of the buffer.
    open_capture();
    put("before");
    EXPECT_EQ(capture_flush(), 6);
    EXPECT_EQ(cap_file(), "before");
    EXPECT_EQ(capture.capture_pos, 6);   // not emptied by the flush
    transfer_buffer[0] = 'X';    // the transfer's own data
    capture_restart(capture.capture_handle);
    EXPECT_EQ(capture.capture_pos, 0);
    put("after");
    close_capture();
    EXPECT_EQ(cap_file(), "beforeafter");
    EXPECT_EQ(capture_flush(), -1);   // no file
}

TEST_F(Capture, DiskFullTurnsCaptureOffKeepingWhatWasWritten)
{
    open_capture();
    dosfs_fail_after(4000);
    const std::string text = pattern(kTransferBufferSize + 10);
    put(text);
    EXPECT_EQ(capture.capture_handle, 0);
    EXPECT_FALSE(capture.capture_on);
    EXPECT_EQ(dosfs_open_handles(), 0);
    EXPECT_EQ(cap_file(), text.substr(0, 4000));

    // Alt-B offers to open again; the new text goes after what is there.
    dosfs_fail_after(-1);
    std::string offered;
    at_tick(sim_now(), [&] { offered = sim_row(11).substr(30, 17); });
    sim_key_at(sim_now() + 2, kEnter);
    capture_menu();
    EXPECT_EQ(offered, "Open Capture File");
    put("next");
    close_capture();
    EXPECT_EQ(cap_file(), text.substr(0, 4000) + "next");
}

TEST_F(Capture, UnwritableFileIsReportedAndCaptureStaysOff)
{
    std::ofstream("PALVERO.CAP") << "kept";
    ASSERT_TRUE(dosfs_make_unwritable("PALVERO.CAP"));
    std::string line1, line2;
    const uint32_t start = sim_now();
    at_tick(start + 5, [&] {
        line1 = sim_row(11).substr(29, 20);
        line2 = sim_row(12).substr(29, 20);
    });
    open_capture();
    EXPECT_EQ(line1, "   Unable to Open   ");
    EXPECT_EQ(line2, "    Capture File    ");
    EXPECT_GE(sim_now() - start, 27u);
    EXPECT_EQ(capture.capture_handle, 0);
    EXPECT_FALSE(capture.capture_on);
    EXPECT_EQ(status_field(), "OFF  ");
    put("lost");
    EXPECT_EQ(cap_file(), "kept");
    EXPECT_EQ(dosfs_open_handles(), 0);
}

// What the line brings while the capture is open reaches the file about a
// second after the line goes quiet, the file still open: a dump of 12000
// bytes (a 10240-byte piece and what follows it), a tail, then backspaces that
// take back bytes already on disk. Closing then writes nothing twice.
TEST(CaptureOnTheLine, ReachesTheFileASecondAfterTheLineGoesQuiet)
{
    fresh_platform();
    serial_tx_discard();
    config_defaults();
    no_capture();
    first_run_menu = nullptr;
    startup();
    sim_line_hold(true);   // the dump arrives at once, more than the ring holds
    capture_restart(plat_file_create("CAPTURE.TXT", 0));
    capture.capture_on = 1;
    auto run_for = [](uint32_t ticks) {
        const uint32_t end = sim_now() + ticks;
        while (sim_now() < end)
            if (!main_loop_run() && rx_count == 0) plat_idle();
    };
    std::string dump;
    for (int i = 0; dump.size() < 12000; ++i) dump += "line " + std::to_string(i) + " of the dump\r\n";
    dump.resize(12000);
    dump.back() = '\n';
    struct Phase { std::string bytes; std::string file; };
    const Phase phases[] = {
        {dump, dump},
        {"tail", dump + "tail"},
        {"\b\b\bX", dump + "tX"},   // shorter than what the file held
    };
    for (const Phase& p : phases) {
        sim_line_now(p.bytes);
        run_for(2 * 18);
        EXPECT_EQ(host_read("CAPTURE.TXT"), p.file) << "after " << p.bytes.substr(0, 8);
    }
    shutdown_program();
    EXPECT_EQ(host_read("CAPTURE.TXT"), dump + "tX");
}

}  // namespace
