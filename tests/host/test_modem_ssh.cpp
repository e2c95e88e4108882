// The built-in modem's ssh:// calls against OpenSSH's sshd, through the
// modem's ComDevice interface as the program drives it.
//
// Everything lives in a scratch directory of the suite's: sshd's
// configuration and host keys, the authorized key, and the HOME the modem
// reads (~/.ssh/known_hosts, ~/.ssh/id_ed25519), so the real ~/.ssh is never
// touched. sshd runs in inetd mode (-i), one process per call on a loopback
// socket the test accepts on, and every one is ended with the suite. Logging
// in as another user needs root: the suite makes three users of its own
// (key, password, and a guest with an empty password for the "none" method)
// and removes them afterwards; run otherwise, it is skipped with the reason.
// The session is a script: it reports the pty's type and size, then runs
// cat on a raw pty; the guest is greeted and the session ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/host/device.h"
#include "platform/host/modem.h"

namespace {

using Bytes = std::string;
using Clock = std::chrono::steady_clock;

const char* const kSshd = "/usr/sbin/sshd";
const char* const kKeyUser = "palvkey";
const char* const kPasswordUser = "palvpw";
const char* const kGuestUser = "palvbbs";
const char* const kPassword = "Tr0ub4dor-and-3";

std::atomic<uint64_t> g_now_ms{1000000};
uint64_t fake_clock() { return g_now_ms.load(); }

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

Bytes read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const Bytes& text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

Bytes trim(Bytes s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

Bytes command_output(const std::string& command)
{
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "";
    Bytes out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

// sshd in inetd mode behind a loopback port: one sshd per connection. With
// silent set, connections are accepted and held without a word (a server
// that never answers the key exchange), or with a banner only: a server that
// names itself and then never finishes the key exchange.
class Sshd {
public:
    Sshd(std::string config, bool silent = false, const char* banner = nullptr)
        : config_(std::move(config)), silent_(silent), banner_(banner)
    {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_fd_, 8);
        socklen_t len = sizeof a;
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { accept_loop(); });
    }
    ~Sshd()
    {
        stop_ = true;
        shutdown(listen_fd_, SHUT_RDWR);
        thread_.join();
        close(listen_fd_);
        std::lock_guard<std::mutex> hold(lock_);
        for (pid_t pid : children_) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : held_) close(fd);
    }
    void set_config(const std::string& config)
    {
        std::lock_guard<std::mutex> hold(lock_);
        config_ = config;
    }
    int port() const { return port_; }
    // True once no sshd of ours runs (or a silent connection was closed by the far side).
    bool all_ended(int seconds = 10)
    {
        const auto give_up = Clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                for (size_t i = 0; i < children_.size();) {
                    if (waitpid(children_[i], nullptr, WNOHANG) == children_[i]) children_.erase(children_.begin() + static_cast<long>(i));
                    else ++i;
                }
                for (size_t i = 0; i < held_.size();) {
                    // What the caller sent (its banner, its half of the key exchange) first.
                    char buf[4096];
                    ssize_t r;
                    while ((r = recv(held_[i], buf, sizeof buf, MSG_DONTWAIT)) > 0) {}
                    if (r == 0) {
                        close(held_[i]);
                        held_.erase(held_.begin() + static_cast<long>(i));
                    } else {
                        ++i;
                    }
                }
                if (children_.empty() && held_.empty() && accepted_ > 0) return true;
            }
            if (Clock::now() > give_up) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    void accept_loop()
    {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            const int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::lock_guard<std::mutex> hold(lock_);
            ++accepted_;
            if (silent_) {
                if (banner_) (void)!send(c, banner_, std::strlen(banner_), MSG_NOSIGNAL);
                held_.push_back(c);
                continue;
            }
            const std::string log = config_ + ".log";
            const pid_t pid = fork();
            if (pid == 0) {
                dup2(c, 0);
                dup2(c, 1);
                const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
                if (err >= 0) dup2(err, 2);
                execl(kSshd, kSshd, "-i", "-e", "-f", config_.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            close(c);
            if (pid > 0) children_.push_back(pid);
        }
    }

    std::string config_;
    bool silent_;
    const char* banner_;
    int listen_fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<pid_t> children_;
    std::vector<int> held_;
    int accepted_ = 0;
    std::thread thread_;
};

// ---- the suite's world: users, keys, configuration, HOME ---------------------------

struct World {
    std::string dir, home, ssh_dir, config, config_other_key;
    Bytes host_key_line, host_key_fingerprint;   // the first host key, as known_hosts and ssh-keygen -l show it
    std::string skip;
};
World g;

void remove_users()
{
    for (const char* u : {kKeyUser, kPasswordUser, kGuestUser}) run(std::string("userdel ") + u);
}

// A kill of the suite (a crash, the test runner's timeout) runs no teardown.
// A process of its own, outside the suite's process tree, waits for it to
// end: told "done" it leaves; finding the suite gone it removes the users
// and the scratch directory. It also holds the lock on the test users (the
// same names in every run) until then, so a next run waits for the cleanup.
int g_guard_fd = -1, g_lock_fd = -1;

bool lock_test_users()
{
    // Once a process: the suite's set-up runs again on each repetition, and a
    // second open of the file would wait for the lock this process holds.
    if (g_lock_fd >= 0) return true;
    // Shared by every run on this machine, whatever its TMPDIR.
    g_lock_fd = open(P_tmpdir "/palvero-ssh-users.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (g_lock_fd < 0) return false;
    while (flock(g_lock_fd, LOCK_EX) != 0)
        if (errno != EINTR) return false;
    return true;          // held until this process and the guard have both ended
}

void start_guard()
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return;
    const pid_t child = fork();
    if (child == 0) {
        if (fork() != 0) _exit(0);             // the guard is the grandchild, reparented
        setsid();
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
        // Nothing of the suite's but the pipe and the lock: a socket kept open
        // here would keep a peer waiting.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != p[0] && fd != null && fd != g_lock_fd) close(fd);
        char c;
        ssize_t r;
        while ((r = read(p[0], &c, 1)) < 0 && errno == EINTR) {}
        if (r == 1) _exit(0);                  // the suite cleaned up itself
        // The dead suite's sessions end as their connections close; userdel
        // refuses while a process of the user runs.
        for (int i = 0; i < 50; ++i) {
            remove_users();
            if (run(std::string("id -u ") + kKeyUser) != 0 && run(std::string("id -u ") + kPasswordUser) != 0 &&
                run(std::string("id -u ") + kGuestUser) != 0)
                break;
            usleep(100000);
        }
        run("rm -rf '" + g.dir + "'");
        _exit(0);
    }
    close(p[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    g_guard_fd = p[1];
}

void end_guard()
{
    if (g_guard_fd < 0) return;
    (void)!write(g_guard_fd, "x", 1);
    close(g_guard_fd);
    g_guard_fd = -1;
}

void make_world()
{
    if (getuid() != 0) { g.skip = "SKIP: logging in as test users needs root"; return; }
    if (access(kSshd, X_OK) != 0) { g.skip = "SKIP: sshd is not installed (openssh-server)"; return; }
    if (!lock_test_users()) { g.skip = "SKIP: the test users' lock cannot be taken"; return; }
    // The system temp directory ($TMPDIR, else the usual one).
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : P_tmpdir) + "/palvero-ssh-XXXXXX";
    std::vector<char> tmpl(pattern.begin(), pattern.end());
    tmpl.push_back(0);
    if (!mkdtemp(tmpl.data())) { g.skip = "SKIP: no scratch directory"; return; }
    g.dir = tmpl.data();
    start_guard();
    chmod(g.dir.c_str(), 0755);
    g.home = g.dir + "/home";
    g.ssh_dir = g.home + "/.ssh";
    g.config = g.dir + "/sshd_config";
    g.config_other_key = g.dir + "/sshd_config_other";

    const std::string users = std::string(kKeyUser) + " " + kPasswordUser + " " + kGuestUser;
    if (run(std::string("bash ") + PALVERO_TOOLS_DIR + "/ssh_world.sh '" + g.dir + "' '" + g.dir + "/session.sh' " +
            kKeyUser + " '" + users + "'") != 0) {
        g.skip = "SKIP: the sshd world could not be made (ssh-keygen)";
        return;
    }
    g.host_key_line = trim(read_file(g.dir + "/host_key.pub"));
    // "256 SHA256:... comment (ED25519)": the fingerprint is the second field.
    std::istringstream fp(command_output("ssh-keygen -l -E sha256 -f " + g.dir + "/host_key.pub"));
    std::string bits;
    fp >> bits >> g.host_key_fingerprint;

    write_file(g.dir + "/session.sh",
               "#!/bin/sh\n"
               "if [ \"$USER\" = " + std::string(kGuestUser) + " ]; then echo 'welcome, guest'; exit 0; fi\n"
               "echo \"TERM=$TERM SIZE=$(stty size)\"\n"
               "stty raw -echo\n"
               "echo READY\n"
               "exec cat\n",
               0755);

    remove_users();
    for (const char* u : {kKeyUser, kPasswordUser, kGuestUser})
        if (run(std::string("useradd -M -d ") + g.dir + " -s /bin/sh " + u) != 0) {
            g.skip = "SKIP: useradd failed";
            return;
        }
    // The key user's account must not be locked; its password is never used.
    run(std::string("echo '") + kKeyUser + ":unused-" + std::to_string(getpid()) + "' | chpasswd");
    run(std::string("echo '") + kPasswordUser + ":" + kPassword + "' | chpasswd");
    run(std::string("passwd -d ") + kGuestUser);
    if (g.host_key_fingerprint.rfind("SHA256:", 0) != 0) g.skip = "SKIP: ssh-keygen gave no fingerprint";
}

class SshModem : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        make_world();
        setenv("HOME", g.home.c_str(), 1);
        unsetenv("SSH_AUTH_SOCK");          // no agent of the user's
    }
    static void TearDownTestSuite()
    {
        if (!g.dir.empty()) {
            remove_users();
            run("rm -rf '" + g.dir + "'");
        }
        end_guard();
    }

    void SetUp() override
    {
        if (!g.skip.empty()) GTEST_SKIP() << g.skip;
        modem_set_clock(fake_clock);
        dev.reset(modem_device_create());
        server = std::make_unique<Sshd>(g.config);
        know_host_key();
        type("ATE0\r");
        drain();
        got.clear();
    }
    void TearDown() override
    {
        dev.reset();
        server.reset();
        modem_set_clock(nullptr);
    }

    std::string known_hosts() const { return g.ssh_dir + "/known_hosts"; }
    void know_host_key()
    {
        write_file(known_hosts(), "[127.0.0.1]:" + std::to_string(server->port()) + " " + g.host_key_line + "\n");
    }
    std::string address(const char* user) const
    {
        return std::string("ssh://") + (user ? std::string(user) + "@" : "") + "127.0.0.1:" +
               std::to_string(server->port());
    }

    Bytes drain()
    {
        Bytes out;
        uint8_t buf[8192];
        for (int n; (n = dev->read(buf, sizeof buf)) > 0;) out.append(reinterpret_cast<char*>(buf), n);
        got += out;
        return out;
    }

    void idle(bool want_write = false)
    {
        pollfd p[2];
        int count = 0;
        p[count++] = pollfd{dev->read_fd(), POLLIN, 0};
        const int w = want_write ? dev->write_fd() : -1;
        if (w >= 0) p[count++] = pollfd{w, POLLOUT, 0};
        int timeout = dev->next_deadline_ms();
        if (timeout < 0 || timeout > 50) timeout = 50;
        poll(p, static_cast<nfds_t>(count), timeout);
        dev->service();
        drain();
    }

    // Runs the idle wait until the terminal has seen text (a hang guard, not a timing check).
    bool wait_for(const Bytes& text, int seconds = 20)
    {
        const auto give_up = Clock::now() + std::chrono::seconds(seconds);
        drain();
        while (got.find(text) == Bytes::npos) {
            if (Clock::now() > give_up) return false;
            idle();
        }
        return true;
    }

    void type(const Bytes& s)
    {
        size_t done = 0;
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        while (done < s.size() && Clock::now() < give_up) {
            done += static_cast<size_t>(dev->write(reinterpret_cast<const uint8_t*>(s.data()) + done,
                                                   static_cast<int>(s.size() - done)));
            if (done < s.size()) idle(true);
        }
        ASSERT_EQ(done, s.size());
    }

    void dial(const std::string& to)
    {
        got.clear();
        type("ATDT" + to + "\r");
    }

    // Dials and logs in with the key; true once the session said READY.
    bool dial_with_key()
    {
        dial(address(kKeyUser));
        return wait_for("CONNECT") && wait_for("READY");
    }

    std::unique_ptr<ComDevice> dev;
    std::unique_ptr<Sshd> server;
    Bytes got;
};

// ---- logging in ------------------------------------------------------------------

TEST_F(SshModem, KeyLoginGetsAVt102PtyOf80By24)
{
    setenv("USER", kKeyUser, 1);              // no user@ in the address: $USER
    dial(address(nullptr));
    ASSERT_TRUE(wait_for("READY")) << got;
    EXPECT_NE(got.find("\r\nCONNECT 2400\r\n"), Bytes::npos) << got;
    EXPECT_NE(got.find("TERM=vt102 SIZE=24 80"), Bytes::npos) << got;   // an ssh call's type until told
    EXPECT_LT(got.find("CONNECT"), got.find("TERM=")) << "the result comes before the session's bytes";
    EXPECT_EQ(got.find("password"), Bytes::npos) << "the key was enough: " << got;
    EXPECT_TRUE(dev->carrier());
    EXPECT_TRUE(dev->ssh_call()) << "the program shows an ssh:// call in VT";
}

TEST_F(SshModem, PasswordIsAskedForAndNeverShown)
{
    dial(address(kPasswordUser));
    ASSERT_TRUE(wait_for("palvpw@127.0.0.1's password: ")) << got;
    EXPECT_FALSE(dev->carrier());
    // Slower than S7 would allow: the modem waits for the user's answer.
    g_now_ms += 120000;
    type(Bytes(kPassword) + "\r");
    ASSERT_TRUE(wait_for("READY")) << got;
    EXPECT_NE(got.find("CONNECT"), Bytes::npos);
    EXPECT_EQ(got.find(kPassword), Bytes::npos) << got;
    EXPECT_TRUE(dev->carrier());
}

TEST_F(SshModem, WrongPasswordThreeTimesIsNoCarrierWithTheReason)
{
    dial(address(kPasswordUser));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(wait_for("password: ")) << got;
        got.clear();
        type("not-" + std::string(kPassword) + "\r");
        if (i < 2) {
            ASSERT_TRUE(wait_for("Permission denied, please try again.\r\n")) << got;
        }
    }
    ASSERT_TRUE(wait_for("NO CARRIER")) << got;
    EXPECT_NE(got.find("palvpw@127.0.0.1: Permission denied (publickey,password).\r\n\r\nNO CARRIER\r\n"),
              Bytes::npos) << got;
    EXPECT_EQ(got.find("not-"), Bytes::npos) << got;
    EXPECT_FALSE(dev->carrier());
}

TEST_F(SshModem, NoneMethodLetsTheGuestInAndTheFarEndEndingIsNoCarrier)
{
    dial(address(kGuestUser));
    ASSERT_TRUE(wait_for("NO CARRIER")) << got;
    const size_t connect = got.find("CONNECT"), welcome = got.find("welcome, guest"),
                 lost = got.find("NO CARRIER");
    ASSERT_NE(connect, Bytes::npos) << got;
    ASSERT_NE(welcome, Bytes::npos) << got;
    EXPECT_LT(connect, welcome);
    EXPECT_LT(welcome, lost);
    EXPECT_EQ(got.find("password"), Bytes::npos) << got;
    EXPECT_FALSE(dev->carrier());
    // Back in command mode.
    got.clear();
    type("AT\r");
    EXPECT_TRUE(wait_for("OK"));
}

// ---- on line -----------------------------------------------------------------------

TEST_F(SshModem, MebibyteOfRandomBytesComesBackByteForByteThenDtrDropHangsUp)
{
    ASSERT_TRUE(dial_with_key()) << got;
    Bytes data(1 << 20, '\0');
    std::mt19937 rng(7);
    for (char& c : data) c = static_cast<char>(rng());
    got.clear();
    size_t sent = 0;
    const auto give_up = Clock::now() + std::chrono::seconds(15);
    while (got.size() < data.size() && Clock::now() < give_up) {
        if (sent < data.size())
            sent += static_cast<size_t>(dev->write(reinterpret_cast<const uint8_t*>(data.data()) + sent,
                                                   static_cast<int>(std::min<size_t>(data.size() - sent, 5120))));
        idle(sent < data.size());
    }
    EXPECT_EQ(sent, data.size());
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "first difference at "
                             << std::mismatch(got.begin(), got.end(), data.begin()).first - got.begin();

    got.clear();
    dev->set_dtr(false);
    EXPECT_TRUE(wait_for("NO CARRIER"));
    EXPECT_FALSE(dev->carrier());
    EXPECT_TRUE(server->all_ended()) << "the session outlived the hang-up";
}

// A break on line is RFC 4335's channel request, after the bytes before it;
// sshd says in its log that the request came.
TEST_F(SshModem, BreakTravelsAsTheChannelsBreakRequest)
{
    ASSERT_TRUE(dial_with_key()) << got;
    got.clear();
    const Bytes before = "before";
    dev->write(reinterpret_cast<const uint8_t*>(before.data()), int(before.size()));
    dev->set_break(true);
    dev->set_break(false);
    dev->write(reinterpret_cast<const uint8_t*>("after"), 5);
    ASSERT_TRUE(wait_for("beforeafter")) << got;
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (read_file(g.config + ".log").find("request break") == Bytes::npos && Clock::now() < give_up) idle(false);
    EXPECT_NE(read_file(g.config + ".log").find("request break"), Bytes::npos);
    EXPECT_TRUE(dev->carrier());
}

TEST_F(SshModem, EscapeKeepsTheCallAndAthEndsIt)
{
    ASSERT_TRUE(dial_with_key()) << got;
    g_now_ms += 2000;
    got.clear();
    type("+++");
    g_now_ms += 2000;
    ASSERT_TRUE(wait_for("OK")) << got;
    EXPECT_TRUE(dev->carrier());
    got.clear();
    type("ATO\r");
    ASSERT_TRUE(wait_for("CONNECT"));
    got.clear();
    type("ping");                               // cat answers: still the same session
    ASSERT_TRUE(wait_for("+++ping")) << got;
    g_now_ms += 2000;
    type("+++");
    g_now_ms += 2000;
    ASSERT_TRUE(wait_for("OK"));
    type("ATH\r");
    EXPECT_TRUE(wait_for("OK"));
    EXPECT_FALSE(dev->carrier());
    EXPECT_TRUE(server->all_ended());
}

// ---- host keys -------------------------------------------------------------------

TEST_F(SshModem, UnknownHostKeyIsShownAndOnlyYesAddsIt)
{
    unlink(known_hosts().c_str());
    const std::string host = "[127.0.0.1]:" + std::to_string(server->port());
    const Bytes question = "The authenticity of host '" + host + "' can't be established.\r\n"
                           "ED25519 key fingerprint is " + g.host_key_fingerprint + ".\r\n"
                           "Are you sure you want to continue connecting (yes/no)? ";
    for (const char* answer : {"no", "", "y"}) {
        dial(address(kKeyUser));
        ASSERT_TRUE(wait_for(question)) << got;
        type(std::string(answer) + "\r");
        ASSERT_TRUE(wait_for("NO CARRIER")) << answer << ": " << got;
        EXPECT_NE(got.find("Host key verification failed.\r\n\r\nNO CARRIER"), Bytes::npos) << got;
        EXPECT_EQ(got.find("CONNECT"), Bytes::npos) << got;
        EXPECT_EQ(access(known_hosts().c_str(), F_OK), -1) << "stored after answering " << answer;
    }

    dial(address(kKeyUser));
    ASSERT_TRUE(wait_for(question)) << got;
    type("yes\r");
    ASSERT_TRUE(wait_for("READY")) << got;
    EXPECT_NE(got.find("yes\r\nPermanently added '" + host + "' to the list of known hosts."), Bytes::npos) << got;
    dev->set_dtr(false);
    dev->set_dtr(true);
    ASSERT_TRUE(wait_for("NO CARRIER"));

    // Known now: no question the second time.
    EXPECT_NE(read_file(known_hosts()).find(g.host_key_line.substr(0, g.host_key_line.rfind(' '))), Bytes::npos);
    ASSERT_TRUE(dial_with_key()) << got;
    EXPECT_EQ(got.find("authenticity"), Bytes::npos) << got;
}

TEST_F(SshModem, ChangedHostKeyIsRefusedWithAWarning)
{
    server->set_config(g.config_other_key);
    const Bytes before = read_file(known_hosts());
    dial(address(kKeyUser));
    ASSERT_TRUE(wait_for("NO CARRIER")) << got;
    EXPECT_NE(got.find("WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!"), Bytes::npos) << got;
    EXPECT_NE(got.find("Host key verification failed.\r\n\r\nNO CARRIER"), Bytes::npos) << got;
    EXPECT_EQ(got.find("CONNECT"), Bytes::npos) << got;
    EXPECT_EQ(got.find("(yes/no)"), Bytes::npos) << "a changed key is no question";
    EXPECT_EQ(read_file(known_hosts()), before);
}

// A key an @revoked line names is refused outright, as OpenSSH refuses it:
// never a question, never a login beside a plain line that lists it too. A
// revocation for other hosts, or one the host is ruled out of, changes nothing.
TEST_F(SshModem, RevokedHostKeyIsRefusedWithAWarningWhateverElseIsListed)
{
    const std::string host = "[127.0.0.1]:" + std::to_string(server->port());
    const std::string plain = host + " " + g.host_key_line + "\n";
    struct Case { const char* name; std::string file; bool refused; };
    const Case cases[] = {
        {"revoked only", "@revoked " + host + " " + g.host_key_line + "\n", true},
        {"revoked by * beside a plain line", plain + "@revoked * " + g.host_key_line + "\n", true},
        {"revoked by a pattern, listed first", "@revoked\t[127.0.0.?]:*,other " + g.host_key_line + "\n" + plain, true},
        {"revoked for another host", plain + "@revoked other.example " + g.host_key_line + "\n", false},
        {"host ruled out of the revocation", plain + "@revoked *,!" + host + " " + g.host_key_line + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(known_hosts(), c.file);
        dial(address(kKeyUser));
        if (!c.refused) {
            ASSERT_TRUE(wait_for("READY")) << got;
            EXPECT_EQ(got.find("REVOKED"), Bytes::npos) << got;
            dev->set_dtr(false);
            dev->set_dtr(true);
            ASSERT_TRUE(wait_for("NO CARRIER"));
            continue;
        }
        ASSERT_TRUE(wait_for("NO CARRIER")) << got;
        EXPECT_NE(got.find("WARNING: REVOKED HOST KEY DETECTED!\r\nThe key of " + host + " is marked as revoked"),
                  Bytes::npos) << got;
        EXPECT_NE(got.find("ED25519 key fingerprint is " + g.host_key_fingerprint), Bytes::npos) << got;
        EXPECT_NE(got.find("Host key verification failed.\r\n\r\nNO CARRIER"), Bytes::npos) << got;
        EXPECT_EQ(got.find("(yes/no)"), Bytes::npos) << "a revoked key is no question";
        EXPECT_EQ(got.find("CONNECT"), Bytes::npos) << got;
        EXPECT_EQ(read_file(known_hosts()), c.file);
    }
}

// ---- abandoning ------------------------------------------------------------------

TEST_F(SshModem, KeyWhileTheServerIsSilentAbandonsTheCallAtOnce)
{
    Sshd silent(g.config, true);
    dial("ssh://127.0.0.1:" + std::to_string(silent.port()));
    // Let the TCP connection come up and the key exchange start waiting.
    for (int i = 0; i < 10; ++i) idle();
    EXPECT_EQ(got.find("NO CARRIER"), Bytes::npos) << got;
    type("x");
    drain();
    EXPECT_NE(got.find("NO CARRIER"), Bytes::npos) << got;
    EXPECT_TRUE(silent.all_ended()) << "the abandoned call's connection stayed open";
}

TEST_F(SshModem, SilentServerEndsWithNoAnswerAfterS7)
{
    Sshd silent(g.config, true);
    type("ATX4S7=5\r");
    dial("ssh://127.0.0.1:" + std::to_string(silent.port()));
    for (int i = 0; i < 10; ++i) idle();
    g_now_ms += 5001;
    ASSERT_TRUE(wait_for("NO ANSWER")) << got;
    EXPECT_NE(got.find("SSH: the host did not finish the key exchange within S7 seconds\r\n\r\nNO ANSWER"),
              Bytes::npos) << got;
    EXPECT_TRUE(silent.all_ended());
}

// A server that sends its banner and then never finishes the key exchange:
// S7 ends the call with the reason line, then NO CARRIER (X1, as the
// program's own init string sets it).
TEST_F(SshModem, BannerThenSilenceEndsAfterS7WithTheReason)
{
    Sshd stalled(g.config, true, "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
    type("ATX1S7=5\r");
    dial("ssh://127.0.0.1:" + std::to_string(stalled.port()));
    for (int i = 0; i < 10; ++i) idle();
    EXPECT_EQ(got.find("NO CARRIER"), Bytes::npos) << got;
    g_now_ms += 5001;
    ASSERT_TRUE(wait_for("NO CARRIER")) << got;
    EXPECT_NE(got.find("SSH: the host did not finish the key exchange within S7 seconds\r\n\r\nNO CARRIER\r\n"),
              Bytes::npos) << got;
    EXPECT_FALSE(dev->carrier());
    EXPECT_TRUE(stalled.all_ended()) << "the stalled call's connection stayed open";
}

} // namespace
