// The host's idle wait and bytes that reached the receive ring outside it. A
// waiter tests the ring, finds it empty, then makes a status read that
// services and brings the far end's bytes in; the wait that follows must come
// back for them, since the device has handed them over and will not wake it.
// The ZMODEM sender's streaming loop is such a waiter: it slept to the online
// clock's next minute with its receiver's ZRPOS in the ring.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/host/host_line.h"
#include "platform/platform.h"
#include "serial/serial.h"
#include "serial/timer.h"

namespace {

uint32_t nothing_due() { return 0; }   // no countdown, no clock minute: only the line can wake the wait

// Runs fn in a child process and returns its exit status. A wait that never
// comes back would hang the suite, so the child carries a hang guard far
// beyond what the work needs, and its alarm counts as "slept through" (-1).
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

TEST(IdleWait, ComesBackForBytesAStatusReadBroughtIntoTheRing) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    // The far end's byte, waiting at the port before the program looks.
    ASSERT_EQ(write(master, "Z", 1), 1);
    pollfd p{slave, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    setenv("PALVERO_COM1", ttyname(slave), 1);

    const int result = in_child([] {
        host_line_start();
        timer_install();
        plat_set_tick_due(nothing_due);
        serial_open(0);
        if (rx_count != 0) return 2;                         // the waiter's test: nothing yet
        if (serial_tx_count() != 0 || rx_count == 0) return 3;   // the status read brings the byte
        plat_idle();                                         // and the waiter sleeps
        return serial_get(0) == 'Z' ? 0 : 4;
    });
    EXPECT_NE(result, -1) << "the idle wait slept with the byte in the receive ring";
    EXPECT_EQ(result, 0);
    unsetenv("PALVERO_COM1");
    close(master);
    close(slave);
}

}  // namespace
