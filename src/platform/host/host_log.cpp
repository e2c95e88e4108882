// The raw log (plat_line_log): what the COM port's device hands over, before
// the program sees any of it, appended to a file through one buffer.
//
// The bytes are the line's data as the device delivers them: a serial port's
// or a pty's bytes as they are, the built-in modem's after its telnet layer
// (its result codes are the modem's own bytes on the line). Nothing is
// converted; during transfers the log goes on like at the terminal.
//
// Cost: one write a buffer. The buffer goes out when it is full, when its
// oldest byte has waited kFlushAfterNs (the service points look, and the idle
// wait wakes for it), and at exit: plat_exit, and a fatal signal's handler,
// which may only use write().
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/host/host.h"
#include "platform/host/host_line.h"
#include "platform/platform.h"

namespace {

// At 3 Mbit/s a buffer fills in about 0.2 s: a write every few hundred
// milliseconds at the fastest line, at most two a second on slower ones.
constexpr int kBufferSize = 64 * 1024;
constexpr uint64_t kFlushAfterNs = 500'000'000;
// "[2026-12-21T10:11:12.345] " (26 bytes): tio's ISO 8601 line stamp, brackets and
// blank included; the buffer for one has room to spare.
constexpr int kStampMax = 80;

struct LineLog {
    int      fd = -1;
    bool     timestamps = false;
    bool     line_start = true;     // the next byte begins a line (it gets a stamp)
    int      fill = 0;
    uint64_t oldest_ns = 0;         // when the first byte now in the buffer came
    uint8_t  buffer[kBufferSize];
};
LineLog line_log;

// A write that fails (a full disk, a removed device) ends the log: the line
// goes on, the file keeps what it took.
void write_out() {
    int done = 0;
    while (done < line_log.fill && line_log.fd >= 0) {
        const ssize_t n = ::write(line_log.fd, line_log.buffer + done, size_t(line_log.fill - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(line_log.fd);
            line_log.fd = -1;
            break;
        }
        done += int(n);
    }
    line_log.fill = 0;
}

// The stamp's length.
int stamp(char (&out)[kStampMax]) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    const int n = std::snprintf(out, sizeof out, "[%04d-%02d-%02dT%02d:%02d:%02d.%03ld] ", local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                now.tv_nsec / 1000000);
    return n > 0 && n < kStampMax ? n : 0;
}

void put(const uint8_t* bytes, int n) {
    while (n > 0) {
        if (line_log.fill == kBufferSize) write_out();
        if (line_log.fd < 0) return;
        if (line_log.fill == 0) line_log.oldest_ns = host_coarse_elapsed_ns();
        const int room = kBufferSize - line_log.fill;
        const int piece = n < room ? n : room;
        std::memcpy(line_log.buffer + line_log.fill, bytes, size_t(piece));
        line_log.fill += piece;
        bytes += piece;
        n -= piece;
    }
}

}  // namespace

bool plat_line_log(const char* path, bool timestamps) {
    host_log_close();
    if (path == nullptr || *path == 0) return true;
    // Appended to, never cut: the user names the file, and it may be someone's
    // earlier log.
    line_log.fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    line_log.timestamps = timestamps;
    line_log.line_start = true;
    line_log.fill = 0;
    return line_log.fd >= 0;
}

void host_log_bytes(const uint8_t* bytes, int n) {
    if (line_log.fd < 0 || n <= 0) return;
    if (!line_log.timestamps) {
        put(bytes, n);
        return;
    }
    // A line's stamp goes in when its first byte comes, as tio does: a line
    // still open when the bytes stop gets the next one's bytes without a stamp.
    char text[kStampMax];
    int length = -1;
    while (n > 0) {
        if (line_log.line_start) {
            if (length < 0) length = stamp(text);   // one clock read for all the lines of one read
            put(reinterpret_cast<const uint8_t*>(text), length);
            line_log.line_start = false;
        }
        const void* newline = std::memchr(bytes, '\n', size_t(n));
        const int piece = newline ? int(static_cast<const uint8_t*>(newline) - bytes) + 1 : n;
        put(bytes, piece);
        if (newline) line_log.line_start = true;
        bytes += piece;
        n -= piece;
    }
}

void host_log_service(uint64_t now_ns) {
    if (line_log.fill != 0 && now_ns >= line_log.oldest_ns + kFlushAfterNs) write_out();
}

uint64_t host_log_wait_ns(uint64_t now_ns) {
    if (line_log.fill == 0 || line_log.fd < 0) return UINT64_MAX;
    const uint64_t due = line_log.oldest_ns + kFlushAfterNs;
    return due > now_ns ? due - now_ns : 0;
}

void host_log_close() {
    write_out();
    if (line_log.fd >= 0) ::close(line_log.fd);
    line_log.fd = -1;
}

// From a signal handler: write() only, and the buffer as it stands.
void host_log_emergency() {
    const int fd = line_log.fd;
    if (fd < 0) return;
    int done = 0;
    while (done < line_log.fill) {
        const ssize_t n = ::write(fd, line_log.buffer + done, size_t(line_log.fill - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += int(n);
    }
    line_log.fill = 0;
}
