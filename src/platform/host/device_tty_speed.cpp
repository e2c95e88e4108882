// The exact line rate of a serial device through termios2: TCGETS2 / TCSETS2
// with BOTHER (tty_ioctl(4)), which takes any rate the driver can make, not
// only the Bnnn constants. In a file of its own because <asm/termbits.h>
// defines struct termios again and cannot meet <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "platform/host/host_line.h"

namespace {

// A UART's receiver takes a few percent of error; a driver that lands further
// from the asked rate than this (or nowhere) has not set it.
constexpr unsigned kRateTolerancePercent = 2;

}  // namespace

bool tty_set_speed(int fd, unsigned bps)
{
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    const struct termios2 before = t;
    t.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));   // input rate follows the output rate
    t.c_cflag |= BOTHER;
    t.c_ispeed = bps;
    t.c_ospeed = bps;
    if (ioctl(fd, TCSETS2, &t) != 0) return false;
    if (tty_speed_is(fd, bps)) return true;
    ioctl(fd, TCSETS2, &before);   // the line keeps the rate it had
    return false;
}

bool tty_speed_is(int fd, unsigned bps)
{
    const unsigned got = tty_speed(fd);
    const unsigned off = got > bps ? got - bps : bps - got;
    return got != 0 && uint64_t{off} * 100 <= uint64_t{bps} * kRateTolerancePercent;
}

unsigned tty_speed(int fd)
{
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) return 0;
    return t.c_ospeed;
}
