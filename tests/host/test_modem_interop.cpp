// The built-in modem against real servers from the distribution rather than
// our own test peers: GNU inetutils telnetd, busybox telnetd and socat.
//
// The telnet servers run in inetd mode: the modem dials a port of the test's,
// and the test hands the call to the server through a relay that records
// both directions, so the option negotiation can be read off the wire. No
// port is guessed, no daemon outlives the test, and no login is involved: the
// server runs a small script of ours instead of login(1), as an unprivileged
// user when the test runs as root. The script puts its pty in raw mode first
// (the servers set it up for a login shell) and says READY, so what comes
// back measures the telnet path, not the tty's line discipline.
// A server whose program is not installed is skipped with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/host/device.h"

namespace {

using Bytes = std::string;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kBlock = 64 * 1024;
constexpr uint8_t WILL = 251, WONT = 252, DO = 253, DONT = 254;
constexpr uint8_t kBinary = 0, kEcho = 1, kSga = 3, kTtype = 24, kNaws = 31;

// ---- the servers' programs -----------------------------------------------------------

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// A program by name in PATH or the system directories CI's PATH may lack.
std::string find_program(const char* name)
{
    std::string dirs = getenv("PATH") ? getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    for (size_t start = 0; start < dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && executable(candidate)) return candidate;
        start = end + 1;
    }
    return "";
}

bool output_contains(const std::string& command, const char* text)
{
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return false;
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out.find(text) != std::string::npos;
}

std::string inetutils_telnetd()
{
    const std::string path = find_program("telnetd");
    return !path.empty() && output_contains(path + " --version", "inetutils") ? path : "";
}

std::string busybox_with_telnetd()
{
    const std::string path = find_program("busybox");
    return !path.empty() && output_contains(path + " telnetd --help", "Inetd mode") ? path : "";
}

// A scratch directory the unprivileged server can read, removed at the end.
class Scratch {
public:
    Scratch()
    {
        char tmpl[] = "/tmp/palvero-interop-XXXXXX";
        if (mkdtemp(tmpl)) dir_ = tmpl;
        chmod(dir_.c_str(), 0755);
    }
    ~Scratch()
    {
        for (const auto& f : files_) unlink(f.c_str());
        rmdir(dir_.c_str());
    }
    std::string script(const char* name, const std::string& body)
    {
        const std::string path = dir_ + "/" + name;
        FILE* f = fopen(path.c_str(), "w");
        if (!f) return "";
        fputs(("#!/bin/sh\n" + body).c_str(), f);
        fclose(f);
        chmod(path.c_str(), 0755);
        files_.push_back(path);
        return path;
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

// The far end's program: READY, then echo exactly kBlock bytes. It ends on
// three more bytes, which the caller sends once the whole echo has arrived:
// inetutils telnetd drops whatever output its program left unread when it
// ends, so the program must not end first.
std::string echo_block_script(Scratch& scratch, bool raw_pty)
{
    return scratch.script("echo_block", std::string(raw_pty ? "stty raw -echo\n" : "") +
                                            "printf READY\nhead -c " + std::to_string(kBlock) +
                                            "\nhead -c 3 >/dev/null\n");
}

// A child process in its own process group; the group is ended when this
// goes out of scope.
class Child {
public:
    // stdio: the descriptor that becomes stdin and stdout (-1: /dev/null).
    Child(const std::vector<std::string>& argv, int stdio)
    {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ != 0) return;
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDWR);
        dup2(stdio >= 0 ? stdio : null, 0);
        dup2(stdio >= 0 ? stdio : null, 1);
        dup2(null, 2);
        closefrom(3);
        if (geteuid() == 0) {
            // An unprivileged service: nobody/nogroup, as inetd would run it.
            setgroups(0, nullptr);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    ~Child()
    {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        for (int i = 0; i < 200; ++i) {      // 2 s to go, then it is made to
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            poll(nullptr, 0, 10);
        }
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

private:
    pid_t pid_ = -1;
};

// ---- sockets ---------------------------------------------------------------------------

int listen_loopback(int* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

int accept_within(int listen_fd, int ms)
{
    pollfd p{listen_fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return -1;
    return accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

// A connected pair of loopback TCP sockets (a server may insist on TCP).
bool tcp_pair(int* a, int* b)
{
    int port = 0;
    const int l = listen_loopback(&port);
    if (l < 0) return false;
    *a = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(*a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    (*b = accept_within(l, 5000)) >= 0;
    close(l);
    fcntl(*a, F_SETFL, O_NONBLOCK);
    return ok;
}

// Copies bytes between the modem's connection and the server's, recording
// each direction. The server closing is passed on as a close; so is the
// modem hanging up.
class Relay {
public:
    Relay(int modem, int server) : fd_{modem, server}
    {
        thread_ = std::thread([this] { run(); });
    }
    ~Relay()
    {
        stop_ = true;
        thread_.join();
        close(fd_[0]);
        close(fd_[1]);
    }
    // What each side sent; read them once the call is over.
    const Bytes& from_modem() const { return log_[0]; }
    const Bytes& from_server() const { return log_[1]; }
    void finish()
    {
        for (int i = 0; i < 500 && !done_; ++i) poll(nullptr, 0, 10);
    }

private:
    void run()
    {
        Bytes pending[2];             // bytes from side i, not yet written to the other
        bool eof[2] = {false, false};
        while (!stop_ && !(eof[0] && eof[1] && pending[0].empty() && pending[1].empty())) {
            pollfd p[2];
            for (int i = 0; i < 2; ++i) {
                p[i] = pollfd{fd_[i], 0, 0};
                if (!eof[i] && pending[i].size() < 65536) p[i].events |= POLLIN;
                if (!pending[1 - i].empty()) p[i].events |= POLLOUT;
            }
            poll(p, 2, 20);
            for (int i = 0; i < 2; ++i) {
                if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    char buf[16384];
                    const ssize_t r = recv(fd_[i], buf, sizeof buf, 0);
                    if (r > 0) {
                        pending[i].append(buf, static_cast<size_t>(r));
                        log_[i].append(buf, static_cast<size_t>(r));
                    } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                        eof[i] = true;
                    }
                }
                if (!pending[1 - i].empty()) {
                    const ssize_t w = send(fd_[i], pending[1 - i].data(), pending[1 - i].size(),
                                           MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (w > 0) pending[1 - i].erase(0, static_cast<size_t>(w));
                    else if (w < 0 && errno != EAGAIN) pending[1 - i].clear();
                }
                if (eof[1 - i] && pending[1 - i].empty()) shutdown(fd_[i], SHUT_WR);
            }
        }
        done_ = true;
    }

    int fd_[2];
    Bytes log_[2];
    std::atomic<bool> stop_{false}, done_{false};
    std::thread thread_;
};

// A server in inetd mode behind the relay: the modem dials the test's port.
class InetdServer {
public:
    InetdServer() { listen_fd_ = listen_loopback(&port_); }
    ~InetdServer()
    {
        child_.reset();
        relay_.reset();
        if (listen_fd_ >= 0) close(listen_fd_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // After CONNECT: hands the waiting call to the server program, through
    // the relay or (relayed false) directly.
    bool start(const std::vector<std::string>& argv, bool relayed = true)
    {
        const int modem = accept_within(listen_fd_, 10000);
        if (!relayed && modem >= 0) {
            fcntl(modem, F_SETFL, 0);
            child_ = std::make_unique<Child>(argv, modem);
            close(modem);
            return true;
        }
        int near = -1, far = -1;
        if (modem < 0 || !tcp_pair(&near, &far)) return false;
        fcntl(far, F_SETFL, 0);      // the server gets the blocking socket inetd would give
        child_ = std::make_unique<Child>(argv, far);
        close(far);
        relay_ = std::make_unique<Relay>(modem, near);
        return true;
    }
    // Waits for the relay to see both sides close, then returns it.
    const Relay& wire()
    {
        relay_->finish();
        return *relay_;
    }

private:
    int listen_fd_ = -1, port_ = 0;
    std::unique_ptr<Child> child_;
    std::unique_ptr<Relay> relay_;
};

// ---- telnet as seen on the wire ---------------------------------------------------------

struct Wire {
    std::vector<std::pair<uint8_t, uint8_t>> options;   // (WILL/WONT/DO/DONT, option)
    std::vector<Bytes> subnegotiations;                 // option byte first
    bool has(uint8_t verb, uint8_t option) const { return count(verb, option) > 0; }
    int count(uint8_t verb, uint8_t option) const
    {
        int n = 0;
        for (const auto& o : options) n += o.first == verb && o.second == option;
        return n;
    }
    bool mentions(uint8_t option) const
    {
        for (const auto& o : options)
            if (o.second == option) return true;
        return false;
    }
};

Wire parse_wire(const Bytes& s)
{
    Wire w;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] != '\xff') continue;
        const uint8_t verb = static_cast<uint8_t>(s[++i]);
        if (verb >= WILL && verb <= DONT && i + 1 < s.size()) {
            w.options.emplace_back(verb, static_cast<uint8_t>(s[++i]));
        } else if (verb == 250) {
            Bytes sb;
            for (++i; i + 1 < s.size() && !(s[i] == '\xff' && s[i + 1] == '\xf0'); ++i) {
                if (s[i] == '\xff') ++i;    // IAC IAC inside
                sb += s[i];
            }
            ++i;
            w.subnegotiations.push_back(sb);
        }
        // else IAC IAC (a data byte) or a two-byte command
    }
    return w;
}

// The last of two verbs one side sent about an option (0: neither).
uint8_t last_of(const Wire& w, uint8_t option, uint8_t yes, uint8_t no)
{
    uint8_t last = 0;
    for (const auto& [verb, opt] : w.options)
        if (opt == option && (verb == yes || verb == no)) last = verb;
    return last;
}

// Our side of the negotiation against what the server asked: every option
// the server raised got an answer, everything but the options we take was
// refused, no verb of ours went out twice (no loop), and where an option
// ended up on or off, both sides ended up saying so.
void expect_sound_negotiation(const Wire& server, const Wire& modem)
{
    for (const auto& [verb, option] : server.options) {
        SCOPED_TRACE("server sent " + std::to_string(verb) + " " + std::to_string(option));
        EXPECT_TRUE(modem.mentions(option));
        const bool ours = option == kBinary || option == kSga || option == kTtype || option == kNaws;
        const bool his = option == kBinary || option == kEcho || option == kSga;
        if (verb == DO && !ours) {
            EXPECT_TRUE(modem.has(WONT, option));
        }
        if (verb == WILL && !his) {
            EXPECT_TRUE(modem.has(DONT, option));
        }
        if (verb == WILL || verb == WONT) {
            EXPECT_EQ(last_of(modem, option, DO, DONT), last_of(server, option, WILL, WONT) == WILL && his ? DO : DONT);
        } else {
            EXPECT_EQ(last_of(modem, option, WILL, WONT), last_of(server, option, DO, DONT) == DO && ours ? WILL : WONT);
        }
    }
    for (const auto& [verb, option] : modem.options)
        EXPECT_EQ(modem.count(verb, option), 1) << "sent more than once: " << int(verb) << " " << int(option);
    if (server.has(DO, kNaws)) {
        EXPECT_NE(std::find(modem.subnegotiations.begin(), modem.subnegotiations.end(),
                            "\x1f\x00\x50\x00\x18"s),
                  modem.subnegotiations.end())
            << "no NAWS 80 x 24";
    }
}

// Every byte value, the sequences telnet frames specially (IAC, CR NUL, CR LF,
// CR IAC), then random bytes.
Bytes test_block()
{
    Bytes b;
    for (int i = 0; i < 256; ++i) b += static_cast<char>(i);
    b += "\r\0\r\n\xff\xff\r\xff\r\r\n\xff"s;
    std::mt19937 rng(20240611);
    while (b.size() < kBlock) b += static_cast<char>(rng());
    return b;
}

std::string hex(const Bytes& b)
{
    std::string out;
    char t[4];
    for (unsigned char c : b) {
        std::snprintf(t, sizeof t, "%02x ", c);
        out += t;
    }
    return out;
}

// ---- driving the modem through its ComDevice interface ---------------------------

class Interop : public ::testing::Test {
protected:
    void SetUp() override { dev.reset(modem_device_create()); }

    void drain()
    {
        uint8_t buf[8192];
        for (int n; (n = dev->read(buf, sizeof buf)) > 0;) got.append(reinterpret_cast<char*>(buf), n);
    }

    // One round of the program's idle wait: the device's descriptors and deadline.
    void idle(bool want_write)
    {
        pollfd p[2];
        nfds_t count = 0;
        p[count++] = pollfd{dev->read_fd(), POLLIN, 0};
        const int w = want_write ? dev->write_fd() : -1;
        if (w >= 0) p[count++] = pollfd{w, POLLOUT, 0};
        int timeout = dev->next_deadline_ms();
        if (timeout < 0 || timeout > 50) timeout = 50;
        poll(p, count, timeout);
        dev->service();
        drain();
    }

    // Writes `out` whole while reading, until `until` holds; false after
    // `seconds` (a guard against a hung test, not a timing check).
    template <class Until>
    bool exchange(const Bytes& out, Until until, int seconds = 20)
    {
        const auto give_up = Clock::now() + std::chrono::seconds(seconds);
        size_t done = 0;
        drain();
        while (done < out.size() || !until()) {
            if (Clock::now() > give_up) return false;
            if (done < out.size())
                done += static_cast<size_t>(
                    dev->write(reinterpret_cast<const uint8_t*>(out.data()) + done,
                               static_cast<int>(out.size() - done)));
            idle(done < out.size());
        }
        return true;
    }
    auto seen(const Bytes& text, size_t from = 0)
    {
        return [this, text, from] { return got.find(text, from) != Bytes::npos; };
    }

    // Dials and returns the result line (command echo off); what the far end
    // sent after it stays in `got`.
    Bytes dial(const Bytes& address)
    {
        got.clear();
        exchange("ATE0S2=255\r", seen("OK\r\n"));   // S2 > 127: no escape inside the data
        got.clear();
        if (!exchange("ATDT" + address + "\r", seen("\r\n", 2))) return got;
        return got.substr(0, got.find("\r\n", 2) + 2);
    }

    // After READY the block goes out and must come back byte for byte; then
    // the far end's program ends, and with it the call: NO CARRIER, carrier off.
    void expect_block_echoed_then_hang_up(const Bytes& block)
    {
        ASSERT_TRUE(exchange("", seen("READY"))) << "no READY from the server: " << got;
        EXPECT_TRUE(dev->carrier());
        const size_t start = got.find("READY") + 5;
        const bool all = exchange(block, [&] { return got.size() >= start + block.size(); }, 60);
        const Bytes echo = got.substr(start, block.size());
        size_t same = 0;
        while (same < echo.size() && echo[same] == block[same]) ++same;
        EXPECT_EQ(same, block.size()) << "the echo differs from here on: sent "
                                      << hex(block.substr(same, 12)) << ", received "
                                      << hex(echo.substr(same, 12)) << " after "
                                      << hex(block.substr(same < 12 ? 0 : same - 12, same < 12 ? same : 12));
        ASSERT_TRUE(all) << "received " << got.size() - start << " of " << block.size();
        ASSERT_TRUE(exchange("bye", seen("NO CARRIER", start))) << "no NO CARRIER";
        EXPECT_EQ(got.substr(start + block.size()), "\r\nNO CARRIER\r\n");
        EXPECT_FALSE(dev->carrier());
        EXPECT_EQ(dev->msr_lines() & 0x80, 0);
    }

    std::unique_ptr<ComDevice> dev;
    Bytes got;
};

// ---- GNU inetutils telnetd ------------------------------------------------------------

// Before it starts the program it asks for TTYPE, TSPEED, XDISPLOC and both
// ENVIRONs and offers AUTHENTICATION and ENCRYPT. It agrees BINARY both
// ways, then takes back its own (WONT BINARY), as the settings its pty starts
// with have it; ours it keeps. So the block goes to it in binary and
// comes back framed as a network virtual terminal: 0xFF, CR NUL and CR LF
// must survive both.
TEST_F(Interop, InetutilsTelnetdNegotiatesAndEchoesEveryByte)
{
    const std::string telnetd = inetutils_telnetd();
    if (telnetd.empty()) GTEST_SKIP() << "SKIP: GNU inetutils telnetd is not installed";
    Scratch scratch;
    InetdServer server;
    EXPECT_EQ(dial(server.address()), "\r\nCONNECT 2400\r\n");
    ASSERT_TRUE(server.start({telnetd, "-h", "-E", echo_block_script(scratch, true)}));
    expect_block_echoed_then_hang_up(test_block());

    const Relay& relay = server.wire();
    const Wire from_server = parse_wire(relay.from_server());
    const Wire from_modem = parse_wire(relay.from_modem());
    EXPECT_TRUE(from_modem.has(DO, kBinary));      // asked for at once
    EXPECT_TRUE(from_modem.has(WILL, kBinary));
    EXPECT_TRUE(from_server.has(WILL, kBinary));   // and agreed
    EXPECT_EQ(last_of(from_server, kBinary, DO, DONT), DO);
    EXPECT_TRUE(from_server.has(DO, kTtype));
    EXPECT_NE(std::find(from_modem.subnegotiations.begin(), from_modem.subnegotiations.end(),
                        "\x18\x00" "ANSI"s),
              from_modem.subnegotiations.end());
    expect_sound_negotiation(from_server, from_modem);
}

// telnetd answers a flush of its pty's output with the Synch: IAC DM sent as
// TCP urgent data, the IAC being the urgent byte. Unless urgent data stays in
// the stream, Linux takes the IAC out and the DM reaches the terminal as a
// stray 0xF2. (Whether "one" is sent before the flush is telnetd's affair.)
TEST_F(Interop, InetutilsTelnetdSynchLeavesNoStrayByte)
{
    const std::string telnetd = inetutils_telnetd();
    if (telnetd.empty()) GTEST_SKIP() << "SKIP: GNU inetutils telnetd is not installed";
    Scratch scratch;
    const std::string program = scratch.script(
        "flush", "stty raw -echo\nprintf READY\nhead -c 1 >/dev/null\nprintf one\n"
                 "perl -MPOSIX -e 'POSIX::tcflush(1, POSIX::TCOFLUSH)'\nprintf two\n"
                 "head -c 3 >/dev/null\n");
    InetdServer server;
    EXPECT_EQ(dial(server.address()), "\r\nCONNECT 2400\r\n");
    // Straight to the modem: the relay would not carry the urgent mark.
    ASSERT_TRUE(server.start({telnetd, "-h", "-E", program}, false));
    ASSERT_TRUE(exchange("", seen("READY"))) << got;
    const size_t start = got.find("READY") + 5;
    ASSERT_TRUE(exchange("g", seen("two", start))) << got;
    ASSERT_TRUE(exchange("bye", seen("NO CARRIER", start))) << got;
    const Bytes after = got.substr(start);
    EXPECT_TRUE(after == "onetwo\r\nNO CARRIER\r\n" || after == "two\r\nNO CARRIER\r\n") << hex(after);
}

// ---- busybox telnetd ------------------------------------------------------------------

// busybox telnetd answers none of our requests: it offers ECHO and SGA, asks
// for NAWS and ECHO, never BINARY. So the line stays a network virtual
// terminal, and busybox's own handling of it is not 8-bit clean: it turns CR
// LF into CR, drops the NUL of CR NUL only when both arrive in one read (else
// the NUL reaches the program), and drops any NUL that ends a read. Every
// byte but CR and NUL, 0xFF included, must still come back as it went.
TEST_F(Interop, BusyboxTelnetdWithoutBinaryEchoesEveryByteButCrAndNul)
{
    const std::string busybox = busybox_with_telnetd();
    if (busybox.empty()) GTEST_SKIP() << "SKIP: busybox with telnetd is not installed";
    Bytes block = test_block();
    for (char& c : block)
        if (c == '\0' || c == '\r') c = '.';
    Scratch scratch;
    InetdServer server;
    EXPECT_EQ(dial(server.address()), "\r\nCONNECT 2400\r\n");
    ASSERT_TRUE(server.start({busybox, "telnetd", "-i", "-f", "/dev/null", "-l",
                              echo_block_script(scratch, true)}));
    expect_block_echoed_then_hang_up(block);

    const Relay& relay = server.wire();
    const Wire from_server = parse_wire(relay.from_server());
    const Wire from_modem = parse_wire(relay.from_modem());
    EXPECT_TRUE(from_server.has(DO, kNaws));
    EXPECT_TRUE(from_modem.has(WONT, kEcho));     // we never echo
    EXPECT_TRUE(from_modem.has(DO, kEcho));       // the server does
    expect_sound_negotiation(from_server, from_modem);
}

// ---- socat as a plain TCP peer -----------------------------------------------------------

// socat listens on a port of its own; the modem dials until it answers (BUSY
// while it is still starting). raw:// carries every byte unchanged, and socat
// closing once its program ends drops carrier after the last byte.
TEST_F(Interop, SocatRawPeerEchoesTheBlockAndHangsUp)
{
    const std::string socat = find_program("socat");
    if (socat.empty()) GTEST_SKIP() << "SKIP: socat is not installed";
    Scratch scratch;
    int port = 0;
    const int probe = listen_loopback(&port);     // a port free a moment ago
    close(probe);
    Child server({socat, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                  "EXEC:" + echo_block_script(scratch, false)},
                 -1);
    Bytes result;
    for (int attempt = 0; attempt < 100; ++attempt) {
        result = dial("raw://127.0.0.1:" + std::to_string(port));
        if (result != "\r\nBUSY\r\n") break;
        poll(nullptr, 0, 50);
    }
    ASSERT_EQ(result, "\r\nCONNECT 2400\r\n");
    expect_block_echoed_then_hang_up(test_block());
}

}  // namespace
