// The built-in modem's ssh:// calls against its raw:// calls, in one run:
// 20 MiB from the far end through the modem device, read as the program
// reads it (poll its descriptors, then up to a receive ring's 5120 bytes at a
// time), once over SSH (sshd on loopback, the session a raw pty running cat
// of the file) and once over a plain loopback TCP stream. Then, on line with
// nothing to carry, the wake-ups of our own threads over three seconds: the
// idle wait's returns and the voluntary context switches of every thread.
//
// sshd runs in inetd mode from a scratch directory (host key, authorized key,
// HOME with known_hosts), logging in as root with the key, so the benchmark
// needs root and openssh-server; otherwise it says so and does nothing.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/host/device.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBytes = 20u << 20;
constexpr int kChunk = 5120;

int listen_loopback(int* port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

void sh(const std::string& command) { (void)!std::system((command + " >/dev/null 2>&1").c_str()); }

// Dials; the far end's bytes that came along with CONNECT are counted in *early.
bool dial(ComDevice* dev, const std::string& address, size_t* early)
{
    const std::string line = "ATE0\rATDT" + address + "\r";
    dev->write(reinterpret_cast<const uint8_t*>(line.data()), static_cast<int>(line.size()));
    std::string got;
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (got.find("CONNECT") == std::string::npos && Clock::now() < give_up) {
        pollfd p{dev->read_fd(), POLLIN, 0};
        poll(&p, 1, 50);
        dev->service();
        uint8_t buf[kChunk];
        for (int n; (n = dev->read(buf, sizeof buf)) > 0;) got.append(reinterpret_cast<char*>(buf), n);
    }
    const size_t at = got.find("CONNECT");
    const size_t end = at == std::string::npos ? at : got.find("\r\n", at);
    if (end == std::string::npos) return false;
    *early = got.size() - (end + 2);
    return true;
}

// Seconds to read n bytes from the device after the first one arrived.
double receive(ComDevice* dev, size_t n, size_t got)
{
    uint8_t buf[kChunk];
    Clock::time_point start{};
    const auto give_up = Clock::now() + std::chrono::seconds(120);
    while (got < n && Clock::now() < give_up) {
        const int r = dev->read(buf, sizeof buf);
        if (r > 0) {
            if (start == Clock::time_point{}) start = Clock::now();
            got += static_cast<size_t>(r);
            continue;
        }
        pollfd p{dev->read_fd(), POLLIN, 0};
        poll(&p, 1, 100);
        dev->service();
    }
    if (got < n) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long context_switches()
{
    long total = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/status");
        for (std::string line; std::getline(f, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atol(line.c_str() + 24);
    }
    closedir(d);
    return total;
}

} // namespace

int main()
{
    if (getuid() != 0 || access("/usr/sbin/sshd", X_OK) != 0) {
        std::puts("host_bench_ssh: needs root and /usr/sbin/sshd (openssh-server); nothing measured");
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);
    // The system temp directory ($TMPDIR, else the usual one).
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : P_tmpdir) + "/palvero-bench-ssh-XXXXXX";
    std::vector<char> tmpl(pattern.begin(), pattern.end());
    tmpl.push_back(0);
    if (!mkdtemp(tmpl.data())) return 1;
    const std::string dir = tmpl.data(), home = dir + "/home";
    mkdir(home.c_str(), 0700);
    mkdir((home + "/.ssh").c_str(), 0700);
    mkdir("/run/sshd", 0755);
    sh("ssh-keygen -q -t ed25519 -N '' -f " + dir + "/host_key");
    sh("ssh-keygen -q -t ed25519 -N '' -f " + home + "/.ssh/id_ed25519");
    sh("cp " + home + "/.ssh/id_ed25519.pub " + dir + "/authorized_keys");
    {
        std::string data(kBytes, '\0');
        std::mt19937 rng(11);
        for (char& c : data) c = static_cast<char>(rng());
        std::ofstream(dir + "/data", std::ios::binary) << data;
    }
    std::ofstream(dir + "/session.sh") << "#!/bin/sh\nstty raw -echo\ncat " << dir << "/data\nexec sleep 1000\n";
    chmod((dir + "/session.sh").c_str(), 0755);
    std::ofstream(dir + "/sshd_config") << "HostKey " << dir << "/host_key\nUsePAM no\n"
        << "PermitRootLogin prohibit-password\nAuthorizedKeysFile " << dir << "/authorized_keys\n"
        << "StrictModes no\nPidFile none\nLogLevel ERROR\nForceCommand " << dir << "/session.sh\n";
    setenv("HOME", home.c_str(), 1);
    setenv("USER", "root", 1);
    unsetenv("SSH_AUTH_SOCK");

    // sshd: one connection, inetd mode.
    int ssh_port = 0;
    const int ssh_listen = listen_loopback(&ssh_port);
    {
        std::ifstream key(dir + "/host_key.pub");
        std::string line;
        std::getline(key, line);
        std::ofstream(home + "/.ssh/known_hosts") << "[127.0.0.1]:" << ssh_port << " " << line << "\n";
    }
    pid_t sshd = -1;
    std::thread acceptor([&] {
        const int c = accept4(ssh_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        sshd = fork();
        if (sshd == 0) {
            dup2(c, 0);
            dup2(c, 1);
            execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-i", "-f", (dir + "/sshd_config").c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(c);
    });

    // The same file over a plain TCP stream.
    int raw_port = 0;
    const int raw_listen = listen_loopback(&raw_port);
    std::thread raw_server([&] {
        const int c = accept4(raw_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        const int f = open((dir + "/data").c_str(), O_RDONLY);
        char buf[65536];
        for (ssize_t n; (n = read(f, buf, sizeof buf)) > 0;)
            for (ssize_t off = 0; off < n;) {
                const ssize_t w = send(c, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
                if (w <= 0) break;
                off += w;
            }
        close(f);
        char b;
        (void)!recv(c, &b, 1, 0);      // until the modem hangs up
        close(c);
    });

    std::unique_ptr<ComDevice> raw(modem_device_create());
    size_t early = 0;
    double raw_s = dial(raw.get(), "raw://127.0.0.1:" + std::to_string(raw_port), &early)
                       ? receive(raw.get(), kBytes, early) : -1;
    raw.reset();
    raw_server.join();

    std::unique_ptr<ComDevice> ssh(modem_device_create());
    double ssh_s = dial(ssh.get(), "ssh://127.0.0.1:" + std::to_string(ssh_port), &early)
                       ? receive(ssh.get(), kBytes, early) : -1;

    // On line, idle: the idle wait as the program runs it, and every thread's wake-ups.
    int returns = 0;
    const long switches_before = context_switches();
    const auto idle_end = Clock::now() + std::chrono::seconds(3);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idle_end - Clock::now()).count();
        if (left <= 0) break;
        int timeout = ssh->next_deadline_ms();
        if (timeout < 0 || timeout > left) timeout = static_cast<int>(left);
        pollfd p{ssh->read_fd(), POLLIN, 0};
        if (poll(&p, 1, timeout) > 0) ++returns;
        ssh->service();
        uint8_t buf[kChunk];
        while (ssh->read(buf, sizeof buf) > 0) {}
    }
    const long switches = context_switches() - switches_before;
    ssh.reset();

    acceptor.join();
    if (sshd > 0) {
        kill(sshd, SIGTERM);
        waitpid(sshd, nullptr, 0);
    }
    close(ssh_listen);
    close(raw_listen);
    sh("rm -rf " + dir);

    const double mib = static_cast<double>(kBytes) / (1 << 20);
    if (raw_s <= 0 || ssh_s <= 0) {
        std::printf("host_bench_ssh: a transfer did not complete (raw %.3f s, ssh %.3f s)\n", raw_s, ssh_s);
        return 1;
    }
    std::printf("20 MiB through the modem: raw:// %.1f MiB/s, ssh:// %.1f MiB/s, ssh/raw %.2f\n",
                mib / raw_s, mib / ssh_s, raw_s / ssh_s);
    std::printf("idle on line for 3 s: %d wake-ups of the idle wait, %ld voluntary context switches "
                "of all threads (%.2f a second)\n", returns, switches, static_cast<double>(switches) / 3.0);
    return 0;
}
