// What the transfer suites share: a session with the transfer window open
// around one handler call, and reads of the window's fields.
#pragma once
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "base/config.h"
#include "platform/dosfs.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "sim/fixture.h"
#include "sim/sim.h"
#include "transfer/session.h"
#include "transfer/transfer_files.h"

namespace transfertest {

using namespace simtest;

const std::string kCancel = std::string(10, '\x18') + std::string(10, '\b');

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_session();
        program_in_current_directory();
        no_capture();
        config.download_dir[0] = 0;
        config.upload_dir[0] = 0;
        sim_line_hold(true);
        serial_open(0);
        serial_set_line(2, 1, 0, 0);
        serial_tx_discard();   // nothing left queued by the test before
    }
    void TearDown() override
    {
        serial_close();
        end_session();
    }

    // The handler with the transfer window open and `keys` typed at its
    // prompt; the Status/Error text is kept in `status` before the window closes.
    int16_t run(ProtocolHandler handler, char direction, const std::string& keys = "",
                const char* directory = "", bool window = true)
    {
        TransferSession& s = transfer_session;
        char* end = text_copy(s.path, directory);
        s.name_part = static_cast<int>(end - s.path);
        s.line_rate = line_rate;
        transfer_names_reset();
        if (window) open_transfer_window(direction);
        type(keys);
        int16_t r = -99;
        try {
            r = handler(direction);
        } catch (const SimStop& stop) {
            ADD_FAILURE() << "the program waited with nothing to come, at tick " << stop.tick;
            for (int row = 0; row < 25; ++row) std::cerr << trimmed(sim_row(row)) << "\n";
        }
        status = status_field();
        check_field = trimmed(sim_row(12).substr(61, 10));
        name_field = trimmed(sim_row(8).substr(6, 68));
        if (window) window_close();
        return r;
    }

    static std::string status_field() { return trimmed(sim_row(14).substr(20, 53)); }
    static bool cancel_sent() { return sim_line_sent().find(kCancel) != std::string::npos; }

    std::string status, check_field, name_field;
    uint16_t line_rate = 2400;   // what run_transfer would take from the configuration
};

// Byte strings compared by length and first difference, not printed whole.
inline ::testing::AssertionResult same_bytes(const std::string& got, const std::string& want)
{
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                         << " were expected; first difference at offset " << i;
}

inline std::string pattern(size_t n, unsigned seed = 7)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 31 + seed + i / 251) & 0xFF);
    return s;
}

}  // namespace transfertest
