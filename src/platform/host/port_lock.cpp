// Keeping a serial device to ourselves, in the three ways other programs look
// for: flock(2) on the device (picocom, tio, minicom), a UUCP lock file as the
// FHS describes it (/var/lock/LCK..ttyUSB0 holding the PID as ten ASCII
// columns and a newline), and TIOCEXCL (tty_ioctl(4)), which refuses every
// later open(2) but root's.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/host_line.h"

namespace {

constexpr const char* kLockDir = "/var/lock";

const char* lock_dir()
{
    const char* dir = std::getenv("PALVERO_LOCK_DIR");
    return dir && *dir ? dir : kLockDir;
}

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3: the node
// the path leads to, so two links to one device find the same lock.
bool lock_name(const char* path, char* out, size_t size)
{
    char real[PATH_MAX];
    if (!realpath(path, real)) return false;
    const char* name = std::strncmp(real, "/dev/", 5) == 0 ? real + 5 : std::strrchr(real, '/') + 1;
    char flat[PATH_MAX];
    size_t n = 0;
    for (; name[n] && n + 1 < sizeof flat; ++n) flat[n] = name[n] == '/' ? '_' : name[n];
    flat[n] = 0;
    return std::snprintf(out, size, "%s/LCK..%s", lock_dir(), flat) < int(size);
}

// The PID a lock file names, 0 when it names none (an empty or foreign file).
pid_t lock_pid(const char* lock_path)
{
    const int fd = open(lock_path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    char text[32] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    const long pid = std::strtol(text, nullptr, 10);
    return pid > 0 && pid <= INT_MAX ? pid_t(pid) : 0;
}

bool alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// The PID holding a flock(2) on the node, from /proc/locks; 0 when none is listed.
pid_t flock_holder(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks) return 0;
    char line[256];
    pid_t found = 0;
    while (!found && std::fgets(line, sizeof line, locks)) {
        char kind[16], mode[16];
        int pid;
        unsigned major, minor;
        unsigned long inode;
        // "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF"; a "->" line is a waiter.
        if (std::sscanf(line, "%*d: %15s %*s %15s %d %x:%x:%lu", kind, mode, &pid, &major, &minor, &inode) != 6)
            continue;
        if (std::strcmp(kind, "FLOCK") == 0 && major == ::major(st.st_dev) && minor == ::minor(st.st_dev) &&
            inode == st.st_ino)
            found = pid;
    }
    std::fclose(locks);
    return found;
}

void describe_holder(pid_t pid, char* why, size_t size)
{
    if (pid <= 0) {
        std::snprintf(why, size, "port held by another program");
        return;
    }
    char comm_path[64], name[64] = "";
    std::snprintf(comm_path, sizeof comm_path, "/proc/%d/comm", int(pid));
    if (FILE* f = std::fopen(comm_path, "re")) {
        if (!std::fgets(name, sizeof name, f)) name[0] = 0;
        std::fclose(f);
    }
    name[std::strcspn(name, "\n")] = 0;
    if (name[0]) std::snprintf(why, size, "Port held by PID %d (%s)", int(pid), name);
    else std::snprintf(why, size, "Port held by PID %d", int(pid));
}

// Ours, or held: a live process's lock is never taken away; a lock of a PID
// that is gone (ESRCH) is stale and goes.
bool take_lock_file(const char* lock_path, char* why, size_t size)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = open(lock_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            char text[16];
            const int n = std::snprintf(text, sizeof text, "%10d\n", int(getpid()));
            const bool written = write(fd, text, size_t(n)) == n;
            close(fd);
            if (written) return true;
            unlink(lock_path);
            std::snprintf(why, size, "cannot write %s", lock_path);
            return false;
        }
        if (errno != EEXIST) {
            std::snprintf(why, size, "cannot make %s (%s)", lock_path, std::strerror(errno));
            return false;
        }
        const pid_t pid = lock_pid(lock_path);
        if (pid == getpid()) return true;
        if (pid == 0) {
            // Not a PID: whose it is cannot be told, so it is not ours to remove.
            std::snprintf(why, size, "port locked by %s", lock_path);
            return false;
        }
        if (alive(pid)) {
            describe_holder(pid, why, size);
            return false;
        }
        unlink(lock_path);   // stale: its process has gone
    }
    std::snprintf(why, size, "cannot make %s", lock_path);
    return false;
}

}  // namespace

int port_lock_open(const char* path, char* lock_path, size_t lock_size, char* why, size_t why_size)
{
    lock_path[0] = 0;
    why[0] = 0;
    const int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EBUSY) describe_holder(flock_holder(path), why, why_size);   // another's TIOCEXCL
        errno = error;
        return -1;
    }
    auto refuse = [&](int error) {
        close(fd);
        if (lock_path[0]) unlink(lock_path);
        lock_path[0] = 0;
        errno = error;
        return -1;
    };
    if (!isatty(fd)) return refuse(ENOTTY);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        describe_holder(flock_holder(path), why, why_size);
        return refuse(EBUSY);
    }
    char name[PATH_MAX];
    if (access(lock_dir(), W_OK) == 0 && lock_name(path, name, sizeof name)) {
        if (!take_lock_file(name, why, why_size)) return refuse(EBUSY);
        std::snprintf(lock_path, lock_size, "%s", name);
    }
    ioctl(fd, TIOCEXCL);
    return fd;
}

void port_lock_close(int fd, const char* lock_path)
{
    // Only a lock file that still names us: another program may have found
    // it stale and made its own meanwhile.
    if (lock_path && lock_path[0] && lock_pid(lock_path) == getpid()) unlink(lock_path);
    if (fd >= 0) {
        ioctl(fd, TIOCNXCL);
        close(fd);   // and the flock with it
    }
}
