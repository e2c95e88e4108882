// Service points and the idle wait: where the program's two "interrupt
// handlers" run, and the one place the host sleeps.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/host/device.h"
#include "platform/host/host.h"
#include "platform/host/host_line.h"
#include "platform/platform.h"

namespace {

struct ServiceState {
    PlatHandler tick_handler = nullptr;
    PlatHandler serial_handler = nullptr;
    PlatHandler quit_handler = nullptr;
    PlatTickDue tick_due = nullptr;
    uint64_t    ticks_serviced = 0;  // ticks already run through the tick handler
    uint64_t    next_tick_ns = 0;    // when the tick after ticks_serviced falls
    uint64_t    last_coarse_ns = 0;  // coarse clock at the last screen flush check
    int         dead_key_fd = -1;    // a keyboard descriptor that hung up: polling it would spin
    bool        in_quit = false;     // the quit handler is running (it services too)
    bool        arrived = false;     // bytes reached the receive ring since the last idle wait's service
    bool        sigint_ignored = false;
};
ServiceState state;

volatile sig_atomic_t quit_signal = 0;

extern "C" void on_quit_signal(int sig) { quit_signal = sig; }

void take_quit_signal() {
    int sig = quit_signal;
    quit_signal = 0;
    // A second signal while the ordered shutdown runs ends the program at once.
    if (state.quit_handler == nullptr || state.in_quit) plat_exit(128 + sig);
    state.in_quit = true;
    state.quit_handler();
    state.in_quit = false;
}

timespec ns_to_timespec(uint64_t ns) {
    timespec ts;
    ts.tv_sec = time_t(ns / 1000000000u);
    ts.tv_nsec = long(ns % 1000000000u);
    return ts;
}

void set_serviced(uint64_t ticks) {
    state.ticks_serviced = ticks;
    state.next_tick_ns = host_tick_time_ns(ticks + 1);
}

// A service point. Called per received byte, so the usual case costs one read
// of the coarse clock: the fine clock is read only when a tick may be due,
// and the screen is asked at most once per coarse clock step.
void service(bool fine_clock) {
    uint64_t coarse = host_coarse_elapsed_ns();
    if (fine_clock || coarse + host_coarse_lag_ns() >= state.next_tick_ns) {
        uint64_t due = host_tick_count();
        if (state.ticks_serviced < due) {
            // Late service catches up: every tick that has passed runs once.
            while (state.ticks_serviced < due) {
                host_speaker_tick();   // sound the tick that just ended, before the tune moves on
                set_serviced(state.ticks_serviced + 1);
                if (state.tick_handler) state.tick_handler();
            }
            // The device's own timers, for a program too busy to wait.
            if (ComDevice* device = host_com_device()) device->service();
        }
    }
    if (state.serial_handler) state.serial_handler();
    if (coarse != state.last_coarse_ns || fine_clock) {
        state.last_coarse_ns = coarse;
        host_log_service(coarse);
        if (host_screen_active()) {
            if (!state.sigint_ignored) {
                signal(SIGINT, SIG_IGN);   // raw keys make none; a stray kill must not skip the shutdown
                state.sigint_ignored = true;
            }
            host_screen_flush(false);
        }
    }
    if (quit_signal) take_quit_signal();
}

}  // namespace

void host_line_start() {
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A peer that goes away shows as EPIPE on its descriptor, not as a signal.
    signal(SIGPIPE, SIG_IGN);
    set_serviced(host_tick_count());
}

uint64_t host_ticks_serviced() { return state.ticks_serviced; }

bool host_quit_pending() { return quit_signal != 0; }

void plat_set_tick_handler(PlatHandler handler) {
    // A new handler counts from now, not from when the program started.
    set_serviced(host_tick_count());
    state.tick_handler = handler;
}

void plat_set_serial_handler(PlatHandler handler) { state.serial_handler = handler; }

void plat_set_quit_handler(PlatHandler handler) { state.quit_handler = handler; }

void plat_com_arrived() { state.arrived = true; }

void plat_set_tick_due(PlatTickDue due) { state.tick_due = due; }

void plat_service() { service(false); }

void plat_idle() {
    ComDevice* device = host_com_device();
    bool want_read = device && host_com_wants_read();
    bool want_write = device && host_com_wants_write();

    // Keys already queued do not keep us awake: whoever waits here has looked
    // at them and waits for something else (a countdown, a byte); new key
    // input wakes the wait through the keyboard descriptor.
    // Bytes a service outside this wait brought into the receive ring may be
    // what the waiter waits for: it tested the ring, then a status read in the
    // same loop serviced and brought them. Asleep, nothing would wake it for
    // them (the device has handed them over and says nothing more), and a
    // ZMODEM upload slept to the clock's next minute with its receiver's
    // ZRPOS in the ring. It comes back once and looks.
    bool device_event = false;
    bool ready = quit_signal || host_tick_count() > state.ticks_serviced || state.arrived ||
                 (want_read && device->pending() > 0);
    if (!ready) {
        // The screen is drawn when the program is about to sleep, not on every
        // wait that finds something to do at once (service draws those when due).
        host_screen_flush(true);
        pollfd fds[3];
        int count = 0;
        int key_slot = -1;
        int key_fd = host_keyboard_fd();
        if (key_fd >= 0 && key_fd != state.dead_key_fd) {
            key_slot = count;
            fds[count++] = pollfd{key_fd, POLLIN, 0};
        }
        if (device) {
            int rfd = want_read ? device->read_fd() : -1;
            int wfd = want_write ? device->write_fd() : -1;
            if (rfd >= 0 && rfd == wfd) {
                fds[count++] = pollfd{rfd, POLLIN | POLLOUT, 0};
            } else {
                if (rfd >= 0) fds[count++] = pollfd{rfd, POLLIN, 0};
                if (wfd >= 0) fds[count++] = pollfd{wfd, POLLOUT, 0};
            }
        }
        // Asleep until the tick the timer service needs, not every tick: the
        // ticks in between run when we wake, before anyone reads their counts.
        uint64_t due = state.tick_due ? state.tick_due() : 1;
        if (device && device->lines_polled()) due = 1;
        bool forever = due == 0;
        uint64_t wait_ns = 0;
        if (!forever) {
            uint64_t now = host_elapsed_ns();
            uint64_t next_tick = host_tick_time_ns(state.ticks_serviced + due);
            wait_ns = next_tick > now ? next_tick - now : 0;
        }
        bool deadline_first = false;
        if (device) {
            int deadline_ms = device->next_deadline_ms();
            if (deadline_ms >= 0 && (forever || uint64_t(deadline_ms) * 1000000u < wait_ns)) {
                wait_ns = uint64_t(deadline_ms) * 1000000u;
                forever = false;
                deadline_first = true;
            }
        }
        const uint64_t log_ns = host_log_wait_ns(host_coarse_elapsed_ns());   // the raw log's buffer
        if (log_ns != UINT64_MAX && (forever || log_ns < wait_ns)) {
            wait_ns = log_ns;
            forever = false;
        }
        const uint64_t screen_ns = host_screen_wait_ns();   // the window's events, frames and blink
        if (screen_ns != UINT64_MAX && (forever || screen_ns < wait_ns)) {
            wait_ns = screen_ns;   // also when no tick is due: the window's next blink or frame
            forever = false;
        }
        timespec timeout = ns_to_timespec(wait_ns);
        int n = ppoll(fds, nfds_t(count), forever ? nullptr : &timeout, nullptr);
        if (n > 0 && key_slot >= 0) {
            short ev = fds[key_slot].revents;
            if (ev & POLLIN) host_keyboard_input();
            else if (ev & (POLLHUP | POLLERR | POLLNVAL)) state.dead_key_fd = key_fd;
        }
        for (int i = 0; i < count; ++i)
            if (i != key_slot && fds[i].revents) device_event = true;
        device_event = device_event || deadline_first;
    }
    // The device is serviced on its own events here and once a tick in plat_service.
    if (device_event) device->service();
    service(true);
    state.arrived = false;   // the waiter looks at the ring after this service
}

[[noreturn]] void plat_exit(int status) {
    host_log_close();
    host_com_shutdown();
    host_speaker_shutdown();
    host_screen_end();
    std::exit(status);
}
