// Ticks from the monotonic clock, at the PC timer's 1193182 / 65536 Hz.
#include <cerrno>
#include <ctime>

#include "platform/host/host.h"
#include "platform/host/host_line.h"
#include "platform/platform.h"

namespace {

uint64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts); // vDSO: no system call, cheap enough per received byte
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

uint64_t coarse_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// The clock starts when the program does (static initialisation).
const uint64_t clock_start_ns = monotonic_ns();

}  // namespace

uint64_t host_ticks_in(uint64_t elapsed_ns) {
    // 128 bits: elapsed_ns * 1193182 passes 2^64 after about four hours.
    return uint64_t((unsigned __int128)elapsed_ns * kPitHz / (kPitTickDivisor * 1000000000u));
}

uint64_t host_tick_time_ns(uint64_t tick) {
    unsigned __int128 scaled = (unsigned __int128)tick * kPitTickDivisor * 1000000000u;
    return uint64_t((scaled + kPitHz - 1) / kPitHz);
}

uint64_t host_elapsed_ns() { return monotonic_ns() - clock_start_ns; }

uint64_t host_coarse_elapsed_ns() {
    uint64_t c = coarse_ns();
    return c > clock_start_ns ? c - clock_start_ns : 0;
}

uint64_t host_coarse_lag_ns() {
    static const uint64_t lag = [] {
        timespec res;
        clock_getres(CLOCK_MONOTONIC_COARSE, &res);
        // One update period, twice over for a late timer interrupt.
        return 2 * (uint64_t(res.tv_sec) * 1000000000u + uint64_t(res.tv_nsec));
    }();
    return lag;
}

uint64_t host_now_us() { return monotonic_ns() / 1000u; }

uint64_t host_tick_count() { return host_ticks_in(host_elapsed_ns()); }

uint64_t host_next_tick_us() {
    uint64_t next = host_tick_time_ns(host_tick_count() + 1) + clock_start_ns;
    return (next + 999u) / 1000u;
}

void plat_pause_us(uint32_t microseconds) {
    timespec left{time_t(microseconds / 1000000u), long(microseconds % 1000000u) * 1000};
    // A signal cuts the sleep short; the rest is slept, and the quit it may
    // bring is seen at the next service point.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}
