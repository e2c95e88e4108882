// The run's own port and rate over the configuration (see run_line.h).
#include "setup/run_line.h"

#include <iterator>

#include "platform/platform.h"

namespace {

// What the run changed: the value it set, and the value the file had.
struct RunLineState {
    bool    port_given;
    uint8_t port_index, file_port_index;
    bool    rate_given;
    uint8_t rate_index, file_rate_index;
};
RunLineState run_line;

constexpr int kPorts = 4;

}  // namespace

// Over the whole list, whatever its length: it grows with the rates the host's
// devices take.
int run_line_rate_index(uint32_t bps)
{
    for (int i = 0; i < static_cast<int>(std::size(rate_bps)); ++i)
        if (rate_bps[i] == bps) return i;
    return -1;
}

void run_line_apply()
{
    run_line = RunLineState{};
    const int port = plat_run_port();
    if (port >= 0 && port < kPorts) {
        run_line.port_given = true;
        run_line.file_port_index = config.port_index;
        run_line.port_index = static_cast<uint8_t>(port);
        config.port_index = run_line.port_index;
    }
    const int rate = run_line_rate_index(plat_run_bps());
    if (plat_run_bps() != 0 && rate >= 0) {
        run_line.rate_given = true;
        run_line.file_rate_index = config.rate_index;
        run_line.rate_index = static_cast<uint8_t>(rate);
        config.rate_index = run_line.rate_index;
    }
}

void run_line_for_file(ConfigRecord* record)
{
    if (run_line.port_given && record->port_index == run_line.port_index)
        record->port_index = run_line.file_port_index;
    if (run_line.rate_given && record->rate_index == run_line.rate_index)
        record->rate_index = run_line.file_rate_index;
}
