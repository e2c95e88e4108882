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

void record(benchmark::State& state, size_t bytes, std::chrono::steady_clock::time_point t0,
            int slot)
{
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    if (s > 0) g_rate[slot] = static_cast<double>(bytes) / s;
}

void BM_ModemDown(benchmark::State& state)
{
    FarEnd far(true);
    auto dev = modem_connect(far.port());
    if (!dev) return state.SkipWithError("no connection");
    uint8_t buf[kChunk];
    size_t total = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        size_t got = 0;
        while (got < kPerIteration) {
            int n = dev->read(buf, kChunk);
            if (n > 0) {
                got += static_cast<size_t>(n);
                continue;
            }
            pollfd p{dev->read_fd(), POLLIN, 0};
            poll(&p, 1, 100);
        }
        total += got;
    }
    record(state, total, t0, 0);
}

void BM_DirectDown(benchmark::State& state)
{
    FarEnd far(true);
    int fd = direct_connect(far.port());
    uint8_t buf[kChunk];
    size_t total = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        size_t got = 0;
        while (got < kPerIteration) {
            ssize_t n = recv(fd, buf, kChunk, MSG_DONTWAIT);
            if (n > 0) {
                got += static_cast<size_t>(n);
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 100);
        }
        total += got;
    }
    record(state, total, t0, 1);
    close(fd);
}

void BM_ModemUp(benchmark::State& state)
{
    FarEnd far(false);
    auto dev = modem_connect(far.port());
    if (!dev) return state.SkipWithError("no connection");
    uint8_t buf[kChunk];
    std::memset(buf, 'u', sizeof buf);
    size_t total = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        size_t sent = 0;
        while (sent < kPerIteration) {
            int n = dev->write(buf, kChunk);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            pollfd p{dev->write_fd(), POLLOUT, 0};
            poll(&p, 1, 100);
        }
        total += sent;
    }
    record(state, total, t0, 2);
}

void BM_DirectUp(benchmark::State& state)
{
    FarEnd far(false);
    int fd = direct_connect(far.port());
    uint8_t buf[kChunk];
    std::memset(buf, 'u', sizeof buf);
    size_t total = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        size_t sent = 0;
        while (sent < kPerIteration) {
            ssize_t n = send(fd, buf, kChunk, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        }
        total += sent;
    }
    record(state, total, t0, 3);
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
