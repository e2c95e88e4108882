// The host's idle wait while the transmit ring holds bytes the device refused:
// it must look again by itself, not only when the device's descriptor says
// there is room. A pty's writer is not always woken when its far end makes
// room; a sender that slept on the descriptor alone stopped mid-subpacket
// until the online clock's next minute.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/host/device.h"
#include "platform/host/host_line.h"
#include "platform/platform.h"
#include "serial/serial.h"
#include "serial/timer.h"

namespace {

// Refuses every write until `refusals` have been made, then takes all. Its
// write descriptor is a pipe that nobody reads and that is full, so it never
// reports room: the room comes unannounced, as on a pty whose writer was not
// woken. Nothing is ever readable.
class UnannouncedRoom final : public ComDevice {
public:
    explicit UnannouncedRoom(int refusals) : refusals_(refusals) {
        if (pipe(fds_) != 0) std::abort();
        fcntl(fds_[1], F_SETFL, O_NONBLOCK);
        static const char fill[4096] = {};
        while (::write(fds_[1], fill, sizeof fill) > 0) {
        }
    }
    ~UnannouncedRoom() override {
        close(fds_[0]);
        close(fds_[1]);
    }
    int write(const uint8_t*, int n) override {
        if (refusals_ > 0) {
            --refusals_;
            return 0;
        }
        taken += n;
        return n;
    }
    int  read(uint8_t*, int) override { return 0; }
    void set_line(unsigned, int, char, int) override {}
    void set_dtr(bool) override {}
    void set_break(bool) override {}
    bool carrier() override { return true; }
    int  read_fd() override { return -1; }
    int  write_fd() override { return fds_[1]; }

    long taken = 0;

private:
    int refusals_;
    int fds_[2];
};

uint32_t nothing_due() { return 0; }   // no countdown, no clock minute: only the device can wake the wait

// Runs fn in a child process and returns how it ended: a wait that never comes
// back would hang the suite, so the child has a hang guard far beyond what the
// work needs (a few ticks), and an alarm that ends it counts as "slept through".
template <class Fn>
int in_child(Fn fn) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// The ZMODEM sender's way of queueing a subpacket into a full ring (wait for
// room, then queue), and the wait for the ring to drain after it.
TEST(IdleWait, BytesTheDeviceRefusedAreTriedAgainWithoutItsDescriptor) {
    const int result = in_child([] {
        host_line_start();
        timer_install();
        plat_set_tick_due(nothing_due);
        setenv("PALVERO_COM1", "/nonexistent/palvero-test-line", 1);
        serial_open(0);
        auto* device = new UnannouncedRoom(3);
        host_com_attach(device);
        constexpr long kBytes = kTxRingSize + 1000;   // more than the ring holds
        for (long i = 0; i < kBytes; ++i) {
            const uint8_t b = static_cast<uint8_t>(i);
            while (serial_put(b) == 0) plat_idle();
        }
        while (serial_tx_busy()) plat_idle();
        return device->taken == kBytes ? 0 : 1;
    });
    EXPECT_NE(result, -1) << "the idle wait slept through the room the device made";
    EXPECT_EQ(result, 0) << "not every byte reached the device";
}

}  // namespace
