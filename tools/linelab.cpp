// linelab: a serial line between two ends, paced to a bit rate, with latency and noise.
//
//   linelab [options] END_A END_B
//
// An end is either
//   pty:PATH       a new pty whose slave is linked at PATH (a program opens PATH as its serial
//                  device, e.g. PALVERO_COM1=PATH);
//   exec:COMMAND   COMMAND run by /bin/sh -c on a new raw pty (its controlling terminal), stderr
//                  to --stderr FILE or /dev/null, so a program's messages stay off the line.
//
// Bytes from A go to B and back, each direction paced like a UART: one byte every 10 bit times
// (8N1) at --bps, and delivered no earlier than --latency ms after they left. Noise is drawn
// from --seed, one draw per byte carried, so the same seed and the same bytes give the same
// faults whatever the timing: --flip P (one bit of the byte inverted), --drop P, --dup P
// (the byte twice), each a probability per byte, drawn per direction; --burst T:D fills the line
// in both directions with random bytes from T seconds after start for D seconds, at the line rate
// (1920 bytes/s when unpaced); what the ends send meanwhile is lost, as on a line swamped by noise. --noise-from N holds every fault off until N bytes
// have crossed a direction (a protocol's start-up left clean).
//
// It ends when an exec: end's command has ended and the line has drained (after --linger ms), on
// SIGTERM/SIGINT, or after --timeout seconds; it then prints what it did on stderr, or to
// --report FILE, one "key value" line each:
//   a_to_b BYTES  b_to_a BYTES  flips N  drops N  dups N  burst_bytes N  seconds S  exit_a STATUS ...
// and cancels_a/cancels_b: the runs of five or more CAN bytes each end sent (as sent, before noise);
// first_byte and last_byte: when the first byte was taken from either end and when the last one was
// delivered, in seconds from the start, so a transfer can be timed over the span the line was busy
// whatever its ends did before and after; replies_a/reply_ms_a (and _b): how often an end answered
// after waiting for the other (everything sent to it delivered, nothing of its own in flight) and
// its mean time from that last delivery to its first byte back, a sender's per-block turnaround;
// longest_gap_a/_b: the longest time between two reads of bytes from that end, so a sender that
// stops for a while shows.
// It exits 0 (or 3 on --timeout).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Options {
    double bps = 0;          // 0: unpaced
    double latency_ms = 0;
    uint64_t seed = 1;
    double flip = 0, drop = 0, dup = 0;
    double burst_at = -1, burst_len = 0;
    uint64_t noise_from = 0;
    double linger_ms = 300;
    double timeout_s = 0;
    std::string report, stderr_file = "/dev/null";
};

struct End {
    std::string address;
    int master = -1;
    int slave_keep = -1;     // held open so the master never reads EIO between users
    pid_t child = -1;
    int status = -1;
    bool ended = false;
};

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// splitmix64: small, fast, and the same everywhere.
struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
};

// A byte in flight: what it is and when it may leave the lab.
struct Flight { uint8_t byte; double due; };

struct Direction {
    Rng rng{0};
    std::deque<Flight> queue;
    double line_free = 0;    // when the line may start the next byte
    uint64_t carried = 0;    // bytes taken from the source
    uint64_t delivered = 0;
    int can_run = 0;         // CAN bytes in a row, as the source sent them
    uint64_t cancels = 0;    // runs of kCancelRun or more: an XMODEM-family cancel
};

// When the line was busy, and how long each end took to answer once it had all it waited for.
struct Timing {
    double first_byte = -1, last_byte = -1;
    double delivered_at[2] = {-1, -1};  // the last delivery to each end
    bool waiting[2] = {false, false};   // everything sent to the end arrived, and it sent nothing since
    uint64_t replies[2] = {0, 0};
    double reply_s[2] = {0, 0};
    double read_at[2] = {-1, -1};       // the last read of bytes from each end
    double longest_gap[2] = {0, 0};     // the longest time between two such reads
};

// Random data has two CANs in a row once in 64 KiB; five are a sender's cancel.
constexpr int kCancelRun = 5;

void set_raw(int fd) {
    termios t;
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}

bool open_end(End& end, const Options& opt) {
    int master, slave;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        perror("linelab: openpty");
        return false;
    }
    set_raw(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    end.master = master;
    if (end.address.rfind("pty:", 0) == 0) {
        std::string link = end.address.substr(4);
        unlink(link.c_str());
        if (symlink(name, link.c_str()) != 0) {
            perror("linelab: symlink");
            return false;
        }
        end.slave_keep = slave;
        return true;
    }
    if (end.address.rfind("exec:", 0) == 0) {
        std::string command = end.address.substr(5);
        pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            int err = open(opt.stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (err >= 0) dup2(err, 2);
            for (int fd = 3; fd < 256; ++fd) close(fd);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        end.child = pid;
        end.slave_keep = slave;
        return true;
    }
    fprintf(stderr, "linelab: an end is pty:PATH or exec:COMMAND, not \"%s\"\n", end.address.c_str());
    return false;
}

bool parse_options(int argc, char** argv, Options& opt, End& a, End& b) {
    int ends = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](double& v) {
            if (i + 1 >= argc) return false;
            v = atof(argv[++i]);
            return true;
        };
        double v = 0;
        if (arg == "--bps" && value(opt.bps)) continue;
        if (arg == "--latency" && value(opt.latency_ms)) continue;
        if (arg == "--flip" && value(opt.flip)) continue;
        if (arg == "--drop" && value(opt.drop)) continue;
        if (arg == "--dup" && value(opt.dup)) continue;
        if (arg == "--linger" && value(opt.linger_ms)) continue;
        if (arg == "--timeout" && value(opt.timeout_s)) continue;
        if (arg == "--seed" && value(v)) { opt.seed = static_cast<uint64_t>(v); continue; }
        if (arg == "--noise-from" && value(v)) { opt.noise_from = static_cast<uint64_t>(v); continue; }
        if (arg == "--burst" && i + 1 < argc) {
            if (sscanf(argv[++i], "%lf:%lf", &opt.burst_at, &opt.burst_len) != 2) return false;
            continue;
        }
        if (arg == "--report" && i + 1 < argc) { opt.report = argv[++i]; continue; }
        if (arg == "--stderr" && i + 1 < argc) { opt.stderr_file = argv[++i]; continue; }
        if (arg.rfind("--", 0) == 0) return false;
        if (ends == 0) a.address = arg;
        else if (ends == 1) b.address = arg;
        else return false;
        ++ends;
    }
    return ends == 2;
}

struct Faults { uint64_t flips = 0, drops = 0, dups = 0, burst_bytes = 0; };

// Takes what the source end has, draws its noise and queues it for the other end.
bool in_burst(const Options& opt, double t, double start) {
    return opt.burst_at >= 0 && t - start >= opt.burst_at && t - start < opt.burst_at + opt.burst_len;
}

void carry(End& from, Direction& dir, const Options& opt, Faults& faults, double t, double start,
           size_t limit, Timing& timing, int side) {
    Rng& rng = dir.rng;
    uint8_t buf[4096];
    size_t room = dir.queue.size() < limit ? limit - dir.queue.size() : 0;
    ssize_t n = read(from.master, buf, std::min(room, sizeof buf));
    if (n <= 0) return;
    if (timing.first_byte < 0) timing.first_byte = t - start;
    if (timing.read_at[side] >= 0) timing.longest_gap[side] = std::max(timing.longest_gap[side], t - timing.read_at[side]);
    timing.read_at[side] = t;
    if (timing.waiting[side]) {
        ++timing.replies[side];
        timing.reply_s[side] += t - timing.delivered_at[side];
        timing.waiting[side] = false;
    }
    double byte_time = opt.bps > 0 ? 10.0 / opt.bps : 0;
    for (ssize_t i = 0; i < n; ++i) {
        dir.can_run = buf[i] == 0x18 ? dir.can_run + 1 : 0;
        if (dir.can_run == kCancelRun) ++dir.cancels;
    }
    if (in_burst(opt, t, start)) return;  // swamped: what was sent is lost
    for (ssize_t i = 0; i < n; ++i) {
        uint8_t byte = buf[i];
        bool noisy = dir.carried >= opt.noise_from;
        ++dir.carried;
        int copies = 1;
        if (noisy) {
            double r = rng.uniform();
            if (r < opt.flip) {
                byte ^= static_cast<uint8_t>(1u << (rng.next() % 8));
                ++faults.flips;
            } else if (r < opt.flip + opt.drop) {
                copies = 0;
                ++faults.drops;
            } else if (r < opt.flip + opt.drop + opt.dup) {
                copies = 2;
                ++faults.dups;
            }
        }
        for (int c = 0; c < copies; ++c) {
            double leave = std::max(dir.line_free, t) + byte_time;
            dir.line_free = leave;
            dir.queue.push_back({byte, leave + opt.latency_ms / 1000.0});
        }
    }
}

// While the burst lasts, the line carries garbage at its rate.
void fill_burst(Direction& dir, Rng& rng, const Options& opt, Faults& faults, double t) {
    double byte_time = 10.0 / (opt.bps > 0 ? opt.bps : 19200);
    if (dir.line_free < t - 0.1) dir.line_free = t - 0.1;
    while (dir.line_free < t) {
        dir.line_free += byte_time;
        dir.queue.push_back({static_cast<uint8_t>(rng.next()), dir.line_free + opt.latency_ms / 1000.0});
        ++faults.burst_bytes;
    }
}

// Writes the bytes that are due to the destination end; returns the next due time (or -1).
double deliver(End& to, Direction& dir, double t, Timing& timing, int side, const Direction& back,
               double start) {
    uint8_t buf[4096];
    int n = 0;
    while (n < static_cast<int>(sizeof buf) && !dir.queue.empty() && dir.queue.front().due <= t) {
        buf[n++] = dir.queue.front().byte;
        dir.queue.pop_front();
    }
    if (n > 0) {
        ssize_t w = write(to.master, buf, n);
        int taken = w > 0 ? static_cast<int>(w) : 0;
        dir.delivered += taken;
        // What the end did not take goes back to the front, still due.
        for (int i = n - 1; i >= taken; --i) dir.queue.push_front({buf[i], t});
        if (taken > 0) {
            timing.last_byte = t - start;
            timing.delivered_at[side] = t;
            timing.waiting[side] = dir.queue.empty() && back.queue.empty();
        }
    }
    return dir.queue.empty() ? -1 : dir.queue.front().due;
}

void reap(End& end) {
    if (end.child <= 0 || end.ended) return;
    int status;
    if (waitpid(end.child, &status, WNOHANG) == end.child) {
        end.ended = true;
        end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    End ends[2];
    if (!parse_options(argc, argv, opt, ends[0], ends[1])) {
        fprintf(stderr,
                "usage: linelab [--bps N] [--latency MS] [--seed N] [--flip P] [--drop P] [--dup P]\n"
                "               [--burst T:D] [--noise-from N] [--linger MS] [--timeout S]\n"
                "               [--report FILE] [--stderr FILE] END_A END_B\n"
                "  END is pty:PATH or exec:COMMAND\n");
        return 2;
    }
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGPIPE, SIG_IGN);
    for (End& e : ends)
        if (!open_end(e, opt)) return 1;

    Faults faults;
    Timing timing;
    Direction dirs[2];  // 0: A to B, 1: B to A
    dirs[0].rng.s = opt.seed * 2 + 1;
    dirs[1].rng.s = opt.seed * 2 + 2;
    Rng garbage{opt.seed ^ 0x5DEECE66Dull};
    // A FIFO's worth is 16 bytes, or what the line carries while the lab sleeps between runs
    // (2 ms at least, 5 ms allowed): at 115200 bit/s 16 bytes last 1.4 ms, and the line would
    // idle until the lab woke.
    const size_t fifo = std::max<size_t>(16, static_cast<size_t>(opt.bps / 10 * 0.005));
    size_t queue_limit = opt.bps > 0 ? static_cast<size_t>(opt.bps / 10 * opt.latency_ms / 1000) + fifo : 65536;
    double start = now_s();
    double ended_at = -1;
    bool timed_out = false;
    while (!g_stop) {
        double t = now_s();
        double next = -1;
        if (in_burst(opt, t, start))
            for (Direction& dir : dirs) fill_burst(dir, garbage, opt, faults, t);
        for (int d = 0; d < 2; ++d) {
            // A command that has ended reads nothing more: what is sent to it is lost, as on a
            // line whose far end has hung up, so the other end is still read (and counted).
            if (ends[1 - d].child > 0 && ends[1 - d].ended) dirs[d].queue.clear();
            double due = deliver(ends[1 - d], dirs[d], t, timing, 1 - d, dirs[1 - d], start);
            if (due >= 0 && (next < 0 || due < next)) next = due;
        }
        for (End& e : ends) reap(e);
        bool any_ended = (ends[0].child > 0 && ends[0].ended) || (ends[1].child > 0 && ends[1].ended);
        bool drained = dirs[0].queue.empty() && dirs[1].queue.empty();
        if (any_ended && drained) {
            if (ended_at < 0) ended_at = t;
            if (t - ended_at >= opt.linger_ms / 1000.0) break;
        }
        if (opt.timeout_s > 0 && t - start >= opt.timeout_s) {
            timed_out = true;
            break;
        }

        pollfd fds[2];
        for (int i = 0; i < 2; ++i) {
            fds[i].fd = ends[i].master;
            // Read a source only while its queue is short, so a fast end is held back by the pty
            // as by a UART: a paced line holds what is in flight for the latency and a FIFO's
            // worth, no more, or a sender's recovery would wait behind seconds of stale bytes.
            fds[i].events = dirs[i].queue.size() < queue_limit ? POLLIN : 0;
            if (!dirs[1 - i].queue.empty() && dirs[1 - i].queue.front().due <= t) fds[i].events |= POLLOUT;
            fds[i].revents = 0;
        }
        // Bytes are let out in small runs, as a UART with a FIFO does: waking for every byte of a
        // paced line would cost more than the line carries.
        double wait = in_burst(opt, t, start) ? 0.005 : 0.05;
        if (next >= 0 && next > t) wait = std::min(wait, std::max(next - t, 0.002));
        timespec ts{static_cast<time_t>(wait), static_cast<long>((wait - static_cast<time_t>(wait)) * 1e9)};
        ppoll(fds, 2, &ts, nullptr);
        t = now_s();
        for (int i = 0; i < 2; ++i)
            if (fds[i].revents & POLLIN) carry(ends[i], dirs[i], opt, faults, t, start, queue_limit, timing, i);
    }
    for (End& e : ends) {
        if (e.child > 0 && !e.ended) {
            kill(-e.child, SIGHUP);
            kill(e.child, SIGHUP);
            usleep(100000);
            reap(e);
            if (!e.ended) {
                kill(e.child, SIGKILL);
                waitpid(e.child, &e.status, 0);
                e.ended = true;
                e.status = 137;
            }
        }
        if (e.address.rfind("pty:", 0) == 0) unlink(e.address.substr(4).c_str());
    }
    FILE* out = opt.report.empty() ? stderr : fopen(opt.report.c_str(), "w");
    if (out == nullptr) out = stderr;
    fprintf(out, "a_to_b %llu\nb_to_a %llu\nflips %llu\ndrops %llu\ndups %llu\nburst_bytes %llu\n"
                 "seconds %.3f\nexit_a %d\nexit_b %d\ncancels_a %llu\ncancels_b %llu\n",
            static_cast<unsigned long long>(dirs[0].delivered),
            static_cast<unsigned long long>(dirs[1].delivered),
            static_cast<unsigned long long>(faults.flips), static_cast<unsigned long long>(faults.drops),
            static_cast<unsigned long long>(faults.dups),
            static_cast<unsigned long long>(faults.burst_bytes), now_s() - start, ends[0].status,
            ends[1].status, static_cast<unsigned long long>(dirs[0].cancels),
            static_cast<unsigned long long>(dirs[1].cancels));
    fprintf(out, "first_byte %.3f\nlast_byte %.3f\n", timing.first_byte, timing.last_byte);
    for (int i = 0; i < 2; ++i) fprintf(out, "longest_gap_%c %.3f\n", "ab"[i], timing.longest_gap[i]);
    for (int i = 0; i < 2; ++i)
        fprintf(out, "replies_%c %llu\nreply_ms_%c %.2f\n", "ab"[i],
                static_cast<unsigned long long>(timing.replies[i]), "ab"[i],
                timing.replies[i] ? 1000 * timing.reply_s[i] / timing.replies[i] : 0.0);
    if (out != stderr) fclose(out);
    return timed_out ? 3 : 0;
}
