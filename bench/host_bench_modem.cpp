// Throughput of the built-in modem on a raw TCP call over loopback, each
// direction, against a plain loopback TCP connection in the same run. The
// modem side is driven as the program drives it: poll its descriptors, then
// read() or write() up to a receive ring's worth (5120 bytes) at a time.
// After the runs the ratio modem / direct is printed for each direction.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/host/device.h"

namespace {

constexpr int kChunk = 5120;              // the program's receive ring
constexpr size_t kPerIteration = 1 << 20;

double g_rate[4];                         // bytes/s: modem down, direct down, modem up, direct up

// A far end on loopback: sends without end (down) or reads and drops (up).
class FarEnd {
public:
    explicit FarEnd(bool sends) : sends_(sends)
    {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_fd_, 4);
        socklen_t len = sizeof a;
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FarEnd()
    {
        stop_ = true;
        shutdown(listen_fd_, SHUT_RDWR);
        thread_.join();
        close(listen_fd_);
    }
    int port() const { return port_; }

private:
    void run()
    {
        int c = accept(listen_fd_, nullptr, nullptr);
        if (c < 0) return;
        static char buf[65536];
        for (size_t i = 0; i < sizeof buf; ++i) buf[i] = static_cast<char>(i * 7);
        while (!stop_) {
            pollfd p{c, static_cast<short>(sends_ ? POLLOUT : POLLIN), 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t r = sends_ ? send(c, buf, sizeof buf, MSG_NOSIGNAL) : recv(c, buf, sizeof buf, 0);
            if (r <= 0) break;
        }
        close(c);
    }
    bool sends_;
    int listen_fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

int direct_connect(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

std::unique_ptr<ComDevice> modem_connect(int port)
{
    std::unique_ptr<ComDevice> dev(modem_device_create());
    std::string line = "ATE0\rATDT raw://127.0.0.1:" + std::to_string(port) + "\r";
    dev->write(reinterpret_cast<const uint8_t*>(line.data()), static_cast<int>(line.size()));
    std::string seen;
    uint8_t buf[256];
    while (seen.find("CONNECT") == std::string::npos) {
        pollfd p{dev->read_fd(), POLLIN, 0};
        poll(&p, 1, 100);
        dev->service();
        int n = dev->read(buf, sizeof buf);
        if (n > 0) seen.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        if (seen.find("NO CARRIER") != std::string::npos) return nullptr;
    }
    return dev;
}

// Moves kPerIteration bytes an iteration, a receive ring's worth at a time:
// move(buf) returns how many bytes went (<= 0 when none could), and wait()
// blocks until the descriptor is ready again. The rate goes to g_rate[slot].
template <typename Move, typename Wait>
void pump(benchmark::State& state, int slot, Move move, Wait wait)
{
    uint8_t buf[kChunk];
    std::memset(buf, 'u', sizeof buf);
    size_t total = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        size_t moved = 0;
        while (moved < kPerIteration) {
            const long n = move(buf);
            if (n > 0) {
                moved += static_cast<size_t>(n);
                continue;
            }
            wait();
        }
        total += moved;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetBytesProcessed(static_cast<int64_t>(total));
    if (s > 0) g_rate[slot] = static_cast<double>(total) / s;
}

void wait_for(int fd, short events)
{
    pollfd p{fd, events, 0};
    poll(&p, 1, 100);
}

void BM_ModemDown(benchmark::State& state)
{
    FarEnd far(true);
    auto dev = modem_connect(far.port());
    if (!dev) return state.SkipWithError("no connection");
    pump(state, 0, [&](uint8_t* buf) { return long{dev->read(buf, kChunk)}; },
         [&] { wait_for(dev->read_fd(), POLLIN); });
}

void BM_DirectDown(benchmark::State& state)
{
    FarEnd far(true);
    const int fd = direct_connect(far.port());
    pump(state, 1, [&](uint8_t* buf) { return long{recv(fd, buf, kChunk, MSG_DONTWAIT)}; },
         [&] { wait_for(fd, POLLIN); });
    close(fd);
}

void BM_ModemUp(benchmark::State& state)
{
    FarEnd far(false);
    auto dev = modem_connect(far.port());
    if (!dev) return state.SkipWithError("no connection");
    pump(state, 2, [&](uint8_t* buf) { return long{dev->write(buf, kChunk)}; },
         [&] { wait_for(dev->write_fd(), POLLOUT); });
}

void BM_DirectUp(benchmark::State& state)
{
    FarEnd far(false);
    const int fd = direct_connect(far.port());
    pump(state, 3, [&](uint8_t* buf) { return long{send(fd, buf, kChunk, MSG_DONTWAIT | MSG_NOSIGNAL)}; },
         [&] { wait_for(fd, POLLOUT); });
    close(fd);
}

BENCHMARK(BM_ModemDown)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_DirectDown)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ModemUp)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_DirectUp)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto mib = [](double r) { return r / (1024.0 * 1024.0); };
    if (g_rate[1] > 0 && g_rate[0] > 0)
        std::printf("down (far end to terminal): modem %.0f MiB/s, direct %.0f MiB/s, ratio %.2f\n",
                    mib(g_rate[0]), mib(g_rate[1]), g_rate[0] / g_rate[1]);
    if (g_rate[3] > 0 && g_rate[2] > 0)
        std::printf("up (terminal to far end):   modem %.0f MiB/s, direct %.0f MiB/s, ratio %.2f\n",
                    mib(g_rate[2]), mib(g_rate[3]), g_rate[2] / g_rate[3]);
    return 0;
}
