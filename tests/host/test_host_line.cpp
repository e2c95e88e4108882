// The host's line side on real ptys, processes and clocks: the tick grid,
// service points, the exec: and tty devices behind plat_com_*, the speaker.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/device.h"
#include "platform/host/host.h"
#include "platform/host/host_line.h"
#include "platform/platform.h"
#include "serial/timer.h"

namespace {

// ---- helpers ---------------------------------------------------------------

void sleep_ms(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

extern "C" void on_idle_alarm(int) {}

// Services until cond() holds or `ticks` ticks have passed; returns cond(),
// looked at after every wake and at least once a tick. The idle wait sleeps
// until the next thing due, which with the timer installed and no tune playing
// is the online clock's next minute: an alarm every tick cuts that sleep short,
// as any signal ends the wait's ppoll.
template <class Cond>
bool idle_until(Cond cond, uint64_t ticks) {
    uint64_t end = host_ticks_serviced() + ticks;
    struct sigaction alarm_action {}, saved_action {};
    alarm_action.sa_handler = on_idle_alarm;
    alarm_action.sa_flags = SA_RESTART;
    sigemptyset(&alarm_action.sa_mask);
    sigaction(SIGALRM, &alarm_action, &saved_action);
    itimerval every_tick{};
    every_tick.it_value = every_tick.it_interval = {0, 54925};
    setitimer(ITIMER_REAL, &every_tick, nullptr);
    bool done;
    while (!(done = cond()) && host_ticks_serviced() < end) plat_idle();
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved_action, nullptr);
    return done;
}

std::string temp_dir() {
    char name[] = "/tmp/palvero-line-XXXXXX";
    return mkdtemp(name) ? name : "";
}

// Children of this process that have exited but were never reaped.
int zombie_children() {
    int zombies = 0;
    DIR* proc = opendir("/proc");
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string path = std::string("/proc/") + e->d_name + "/stat";
        FILE* f = fopen(path.c_str(), "r");
        if (!f) continue;
        char buf[512] = {};
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        buf[n] = 0;
        const char* close_paren = strrchr(buf, ')');
        char state = 0;
        int ppid = 0;
        if (close_paren && sscanf(close_paren + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() &&
            state == 'Z')
            ++zombies;
    }
    closedir(proc);
    return zombies;
}

// Opens COM1 on the given device setting.
void open_com1(const char* setting) {
    setenv("PALVERO_COM1", setting, 1);
    plat_com_open(0);
}

// Reads what arrives until `count` bytes came or the carrier has gone.
std::string read_line_bytes(size_t count, uint64_t ticks) {
    std::string got;
    uint8_t buf[4096];
    plat_com_interest(true, false);
    idle_until([&] {
        int n;
        while ((n = plat_com_read(buf, sizeof buf)) > 0) got.append(reinterpret_cast<char*>(buf), size_t(n));
        return got.size() >= count || !(plat_com_msr_now() & 0x80);
    }, ticks);
    return got;
}

// ---- clock ---------------------------------------------------------------

TEST(HostClock, TickGridIsExactAndDoesNotDrift) {
    // 1193182 ticks are exactly 65536 seconds; the grid is computed, not accumulated.
    EXPECT_EQ(host_tick_time_ns(1193182), 65536ull * 1000000000ull);
    EXPECT_EQ(host_ticks_in(65536ull * 1000000000ull), 1193182u);
    EXPECT_EQ(host_ticks_in(1000000000ull), 18u);           // 18.2 a second
    EXPECT_EQ(host_ticks_in(5000000000ull), 91u);           // 91 in five seconds
    EXPECT_EQ(host_tick_time_ns(1), 54925402u);             // 65536 / 1193182 s, rounded up
    // Every tick begins exactly at its time, even after years of ticks.
    for (uint64_t n : {1ull, 2ull, 18ull, 91ull, 65543ull, 1193181ull, 1193183ull, 1000000007ull, 10000000000ull}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(host_ticks_in(host_tick_time_ns(n)), n);
        EXPECT_EQ(host_ticks_in(host_tick_time_ns(n) - 1), n - 1);
    }
}

TEST(HostClock, TickCountFollowsTheMonotonicClock) {
    uint64_t before = host_elapsed_ns();
    sleep_ms(120);
    uint64_t count = host_tick_count();
    uint64_t after = host_elapsed_ns();
    EXPECT_GE(count, host_ticks_in(before) + 2);   // 120 ms hold at least two tick edges
    EXPECT_LE(count, host_ticks_in(after));
    // The next tick lies ahead, and no more than one tick ahead.
    uint64_t now1 = host_now_us();
    uint64_t next_us = host_next_tick_us();
    uint64_t now2 = host_now_us();
    EXPECT_GT(next_us, now1);
    EXPECT_LE(next_us, now2 + 54926);
}

// ---- service points -------------------------------------------------------

int ticks_run = 0;
void count_tick() { ++ticks_run; }

TEST(HostService, LateServiceRunsEveryPassedTickOnce) {
    ticks_run = 0;
    plat_set_tick_handler(count_tick);   // counts from now
    uint64_t base = host_ticks_serviced();
    sleep_ms(300);                       // the program is busy: nobody services
    plat_service();
    EXPECT_GE(ticks_run, 5);
    EXPECT_EQ(uint64_t(ticks_run), host_ticks_serviced() - base);
    EXPECT_LE(host_ticks_serviced(), host_tick_count());
    plat_service();                      // nothing new is due
    EXPECT_EQ(uint64_t(ticks_run), host_ticks_serviced() - base);
    // The idle wait sleeps until the next tick when nothing else happens.
    int seen = ticks_run;
    plat_idle();
    EXPECT_GE(ticks_run, seen + 1);
    plat_set_tick_handler(nullptr);
}

int quits = 0;
void count_quit() { ++quits; }

TEST(HostService, TermAndHangupQuitAtTheNextServicePoint) {
    host_line_start();
    plat_set_quit_handler(count_quit);
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        quits = 0;
        raise(sig);
        EXPECT_EQ(quits, 0);   // the signal handler itself only takes note
        plat_service();
        EXPECT_EQ(quits, 1);
        plat_service();
        EXPECT_EQ(quits, 1);
    }
    // Without a quit handler the program ends at once, with the signal's status.
    plat_set_quit_handler(nullptr);
    EXPECT_EXIT((raise(SIGTERM), plat_service()), ::testing::ExitedWithCode(128 + SIGTERM), "");
}

// ---- exec: devices --------------------------------------------------------

TEST(ExecDevice, CatEchoesEveryByteValueAndAMebibyte) {
    open_com1("exec:cat");
    ASSERT_TRUE(plat_com_msr_now() & 0x80);   // carrier while the command runs
    std::string out;
    for (int v = 0; v < 256; ++v) out.push_back(char(v));
    std::string block(1 << 20, 0);
    uint32_t x = 12345;
    for (char& c : block) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    out += block;

    std::string in;
    size_t sent = 0;
    uint8_t buf[8192];
    // Both directions at once: the pty holds only a few KiB each way.
    idle_until([&] {
        if (sent < out.size())
            sent += size_t(plat_com_write(reinterpret_cast<const uint8_t*>(out.data()) + sent, int(out.size() - sent)));
        int n;
        while ((n = plat_com_read(buf, sizeof buf)) > 0) in.append(reinterpret_cast<char*>(buf), size_t(n));
        plat_com_interest(true, sent < out.size());
        return in.size() >= out.size();
    }, 2000);
    ASSERT_EQ(in.size(), out.size());
    EXPECT_TRUE(in == out);
    EXPECT_EQ(in.substr(0, 256), out.substr(0, 256));
    plat_com_close();
}

// The kind of line a port's setting names, before it opens and while open
// (a dead line is the kind its setting names).
TEST(HostCom, KindOfLineFollowsTheSetting) {
    struct Case { const char* setting; int kind; };
    const Case cases[] = {
        {nullptr, kComModem}, {"modem", kComModem}, {"exec:sleep 5", kComExec},
        {"/dev/ttyS_none", kComDevice}, {"/dev/null", kComDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        if (c.setting) setenv("PALVERO_COM2", c.setting, 1);
        else unsetenv("PALVERO_COM2");
        EXPECT_EQ(plat_com_kind(1), c.kind);
        plat_com_open(1);
        EXPECT_EQ(plat_com_kind(1), c.kind);
        plat_com_close();
    }
    unsetenv("PALVERO_COM2");
}

// TERM is the type told before the command started; a later one is for the
// next command (the running one's environment is its own).
TEST(ExecDevice, TermIsTheTerminalTypeToldBeforeTheCommandStarts) {
    for (const char* type : {"vt102", "ansi.sys"}) {
        SCOPED_TRACE(type);
        plat_com_set_terminal_type(type, "vt102");
        open_com1("exec:echo \"[$TERM]\"");
        plat_com_set_terminal_type("other", "other");
        EXPECT_EQ(read_line_bytes(std::strlen(type) + 3, 200), std::string("[") + type + "]\n");   // raw pty
        plat_com_close();
    }
}

TEST(ExecDevice, CarrierDropsWhenTheCommandEndsAfterItsLastByte) {
    plat_com_set_terminal_type("ansi.sys", "vt102");
    open_com1("exec:printf 'bye\\r\\n'; echo \"$TERM\" `stty size`; exit 3");
    uint8_t msr = 0;
    EXPECT_FALSE(plat_com_msr(&msr));   // nothing has changed yet
    std::string got = read_line_bytes(1000, 200);
    // Everything the command wrote arrives before the carrier goes, untranslated.
    EXPECT_EQ(got, "bye\r\nansi.sys 24 80\n");
    EXPECT_FALSE(plat_com_msr_now() & 0x80);
    plat_com_close();

    // The carrier change is a modem-status interrupt with delta DCD, reported once.
    open_com1("exec:sleep 0.2");
    bool reported = false;
    idle_until([&] { return (reported = plat_com_msr(&msr)); }, 200);
    ASSERT_TRUE(reported);
    EXPECT_EQ(msr & 0x88, 0x08);
    EXPECT_FALSE(plat_com_msr(&msr));
    idle_until([] { return false; }, 2);
    EXPECT_FALSE(plat_com_msr(&msr));
    // The command was reaped: no zombie is left behind.
    EXPECT_TRUE(idle_until([] { return zombie_children() == 0; }, 40));
    plat_com_close();
}

// A command that leaves its pty without a holder for a while (it closes its
// terminal, or closes and reopens it) is still the far end: the carrier stays,
// every byte arrives, and the line drops only once the command has ended.
struct UnheldCase {
    const char* name;
    const char* script;   // MARK is the file the command creates just before it exits
    const char* output;
};
void PrintTo(const UnheldCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.script)); }

class ExecUnheld : public ::testing::TestWithParam<UnheldCase> {};

TEST_P(ExecUnheld, CarrierStaysWhileTheCommandLivesAndEveryByteArrives) {
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string mark = dir + "/mark";
    const std::string setting = std::string("exec:MARK='") + mark + "'; " + GetParam().script;
    open_com1(setting.c_str());

    std::string got;
    uint8_t buf[512];
    bool dropped_early = false;
    int wakeups = 0;
    plat_com_interest(true, false);
    auto exited = [&] { return access(mark.c_str(), F_OK) == 0; };
    idle_until([&] {
        ++wakeups;
        int n;
        while ((n = plat_com_read(buf, sizeof buf)) > 0) got.append(reinterpret_cast<char*>(buf), size_t(n));
        // The carrier is looked at before the mark: no mark yet, so the command still ran.
        const bool up = plat_com_msr_now() & 0x80;
        if (!up && !exited()) dropped_early = true;
        return !up || exited();
    }, 200);
    EXPECT_FALSE(dropped_early) << "the carrier dropped while the command ran; had: " << got;
    ASSERT_TRUE(exited());
    // The unheld pty is not polled: the idle wait sleeps between its looks
    // (a wait that spun would come back hundreds of thousands of times).
    EXPECT_LT(wakeups, 2000);

    // Gone: the carrier drops soon after, with nothing lost.
    EXPECT_TRUE(idle_until([&] {
        int n;
        while ((n = plat_com_read(buf, sizeof buf)) > 0) got.append(reinterpret_cast<char*>(buf), size_t(n));
        return !(plat_com_msr_now() & 0x80);
    }, 18));
    EXPECT_EQ(got, GetParam().output);
    EXPECT_TRUE(idle_until([] { return zombie_children() == 0; }, 40));
    plat_com_close();
    unlink(mark.c_str());
    rmdir(dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ExecUnheld,
    ::testing::Values(
        UnheldCase{"ClosesItsTerminalAndSleeps",
                   "printf 'last words'; exec 0<&- 1>&- 2>&-; sleep 0.6; touch \"$MARK\"", "last words"},
        UnheldCase{"ReopensItsTerminal",
                   "printf one; exec 0<&- 1>&- 2>&-; sleep 0.3; exec >/dev/tty; printf two; exec >&-; "
                   "sleep 0.3; printf three >/dev/tty; touch \"$MARK\"",
                   "onetwothree"}),
    [](const ::testing::TestParamInfo<UnheldCase>& info) { return std::string(info.param.name); });

// A command that has already exited when the program first looks: what it
// left in the pty is read before the carrier drops.
TEST(ExecDevice, OutputOfACommandThatExitedAtOnceIsReadBeforeTheCarrierDrops) {
    open_com1("exec:seq 1 700");
    // Nobody services the line until the command is a zombie waiting for us.
    for (int i = 0; i < 200 && zombie_children() == 0; ++i) sleep_ms(10);
    ASSERT_EQ(zombie_children(), 1);
    ASSERT_TRUE(plat_com_msr_now() & 0x80);
    std::string expected;
    for (int i = 1; i <= 700; ++i) expected += std::to_string(i) + "\n";
    std::string got = read_line_bytes(expected.size() + 1, 100);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(idle_until([] { return !(plat_com_msr_now() & 0x80); }, 18));
    EXPECT_EQ(zombie_children(), 0);
    plat_com_close();
}

// lrzsz tells its progress on standard error; run through tools/line_peer.sh
// that goes to a file, and only the protocol reaches the line.
TEST(ExecDevice, LinePeerKeepsLrzszMessagesOffTheLine) {
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string log = dir + "/rz.log";
    const std::string setting = std::string("exec:") + PALVERO_TOOLS_DIR + "/line_peer.sh '" + log + "' rz -b";
    open_com1(setting.c_str());
    std::string got;
    uint8_t buf[512];
    plat_com_interest(true, false);
    const char kZrinit[] = "**\x18" "B01";             // ZPAD ZPAD ZDLE, hex header, ZRINIT
    idle_until([&] {
        int n;
        while ((n = plat_com_read(buf, sizeof buf)) > 0) got.append(reinterpret_cast<char*>(buf), size_t(n));
        return got.find(kZrinit) != std::string::npos;
    }, 200);
    plat_com_close();
    EXPECT_NE(got.find(kZrinit), std::string::npos) << got;
    EXPECT_EQ(got.find("waiting"), std::string::npos) << got;
    std::string messages;
    idle_until([&] {
        FILE* f = fopen(log.c_str(), "r");
        if (!f) return false;
        char text[512] = {};
        messages.assign(text, fread(text, 1, sizeof text - 1, f));
        fclose(f);
        return messages.find("waiting to receive") != std::string::npos;
    }, 40);
    EXPECT_NE(messages.find("rz waiting to receive."), std::string::npos) << messages;
    unlink(log.c_str());
    rmdir(dir.c_str());
}

struct HangupCase {
    const char* name;
    const char* command;
};
// Parameters print as what they are, not as raw bytes, in test listings and failures.
void PrintTo(const HangupCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.command)); }

class ExecHangup : public ::testing::TestWithParam<HangupCase> {};

TEST_P(ExecHangup, DroppingDtrEndsTheCommandForGood) {
    open_com1(GetParam().command);
    std::string pid_line = read_line_bytes(1, 100);
    idle_until([&] {
        pid_line += read_line_bytes(0, 0);
        return pid_line.find('\n') != std::string::npos;
    }, 100);
    pid_t pid = pid_t(atoi(pid_line.c_str()));
    ASSERT_GT(pid, 0) << pid_line;
    ASSERT_TRUE(plat_com_msr_now() & 0x80);

    plat_com_set_dtr(false);
    EXPECT_FALSE(plat_com_msr_now() & 0x80);   // the line hangs up at once
    // Gone and reaped (kill fails with ESRCH only once nothing is left of it).
    EXPECT_TRUE(idle_until([&] { return kill(pid, 0) != 0; }, 60));
    plat_com_set_dtr(true);
    idle_until([] { return false; }, 3);
    EXPECT_FALSE(plat_com_msr_now() & 0x80);   // raising DTR does not start it again
    EXPECT_EQ(plat_com_write(reinterpret_cast<const uint8_t*>("x"), 1), 1);   // sent into nothing
    plat_com_close();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ExecHangup,
    ::testing::Values(HangupCase{"EndsOnHangup", "exec:echo $$; exec sleep 100"},
                      HangupCase{"IgnoresHangup", "exec:trap '' HUP; echo $$; exec sleep 100"}),
    [](const ::testing::TestParamInfo<HangupCase>& info) { return std::string(info.param.name); });

TEST(ExecDevice, ClosingThePortEndsACommandThatIgnoresSignals) {
    open_com1("exec:trap '' HUP TERM INT; echo $$; exec sleep 100");
    std::string line;
    idle_until([&] {
        line += read_line_bytes(0, 0);
        return line.find('\n') != std::string::npos;
    }, 100);
    pid_t pid = pid_t(atoi(line.c_str()));
    ASSERT_GT(pid, 0);
    plat_com_close();                     // does not wait for it
    EXPECT_NE(kill(pid, 0), 0);           // killed and reaped by the time close returns
    EXPECT_EQ(zombie_children(), 0);
}

TEST(ComPort, DeviceThatCannotOpenIsADeadLine) {
    for (const char* setting : {"/nonexistent/ttyS9", "/dev/null"}) {
        SCOPED_TRACE(setting);
        open_com1(setting);
        EXPECT_EQ(plat_com_msr_now() & 0x80, 0);
        uint8_t buf[512];
        EXPECT_GT(plat_com_read(buf, sizeof buf), 0) << "the notice of why it is dead";
        EXPECT_EQ(plat_com_read(buf, sizeof buf), 0);
        EXPECT_EQ(plat_com_write(reinterpret_cast<const uint8_t*>("ATZ\r"), 4), 4);
        uint8_t msr;
        EXPECT_FALSE(plat_com_msr(&msr));
        plat_com_close();
    }
}

// ---- tty devices over a socat pty pair ------------------------------------

class SocatPair : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_dir();
        ASSERT_FALSE(dir_.empty());
        a_ = dir_ + "/a";
        b_ = dir_ + "/b";
        start_socat();
    }
    // The pair, and the far end opened raw on b_.
    void start_socat() {
        pid_ = fork();
        if (pid_ == 0) {
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 2);
            std::string la = "pty,raw,echo=0,link=" + a_, lb = "pty,raw,echo=0,link=" + b_;
            execlp("socat", "socat", "-d", "-d", la.c_str(), lb.c_str(), (char*)nullptr);
            _exit(127);
        }
        struct stat st;
        for (int i = 0; i < 500 && (stat(a_.c_str(), &st) != 0 || stat(b_.c_str(), &st) != 0); ++i) sleep_ms(10);
        ASSERT_EQ(stat(b_.c_str(), &st), 0) << "socat made no ptys";
        peer_ = open(b_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(peer_, 0);
        termios t;
        tcgetattr(peer_, &t);
        cfmakeraw(&t);
        tcsetattr(peer_, TCSANOW, &t);
    }
    void TearDown() override {
        plat_com_close();
        if (peer_ >= 0) close(peer_);
        stop_socat();
        for (pid_t p : others_) {
            kill(-p, SIGTERM);
            waitpid(p, nullptr, 0);
        }
        unsetenv("PALVERO_LOCK_DIR");
        if (!lock_dir_.empty()) {
            std::string lock = lock_file();
            unlink(lock.c_str());
            rmdir(lock_dir_.c_str());
        }
        unlink(a_.c_str());
        unlink(b_.c_str());
        rmdir(dir_.c_str());
    }
    void stop_socat() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }
    std::string peer_read(size_t count) {
        std::string got;
        char buf[4096];
        for (int i = 0; i < 500 && got.size() < count; ++i) {
            ssize_t n = read(peer_, buf, sizeof buf);
            if (n > 0) got.append(buf, size_t(n));
            else sleep_ms(5);
        }
        return got;
    }

    // A program of another's that holds a_ (flock(1) around a sleep), or
    // just lives; its PID.
    pid_t start_other(bool holding) {
        const std::string ready = dir_ + "/ready";
        pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            const std::string then = "touch '" + ready + "'; exec sleep 30";
            if (holding) execlp("flock", "flock", a_.c_str(), "sh", "-c", then.c_str(), (char*)nullptr);
            else execlp("sh", "sh", "-c", then.c_str(), (char*)nullptr);
            _exit(127);
        }
        others_.push_back(pid);
        struct stat st;
        for (int i = 0; i < 500 && stat(ready.c_str(), &st) != 0; ++i) sleep_ms(10);
        unlink(ready.c_str());
        return pid;
    }
    std::string use_lock_dir() {
        lock_dir_ = dir_ + "/lock";
        mkdir(lock_dir_.c_str(), 0755);
        setenv("PALVERO_LOCK_DIR", lock_dir_.c_str(), 1);
        return lock_file();
    }
    std::string lock_file() {
        char real[PATH_MAX];
        if (!realpath(a_.c_str(), real)) return "";
        std::string name = real + 5;   // past "/dev/"
        for (char& c : name) if (c == '/') c = '_';
        return lock_dir_ + "/LCK.." + name;
    }
    std::string dead_line_text() {
        std::string got;
        uint8_t buf[512];
        int n;
        while ((n = plat_com_read(buf, sizeof buf)) > 0) got.append(reinterpret_cast<char*>(buf), size_t(n));
        return got;
    }

    std::string dir_, a_, b_, lock_dir_;
    pid_t pid_ = 0;
    int peer_ = -1;
    std::vector<pid_t> others_;
};

std::string read_text(const std::string& path) {
    std::string got;
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return "(none)";
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
    fclose(f);
    return got;
}

void write_text(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
}

std::string ten_columns(pid_t pid) {
    char text[16];
    snprintf(text, sizeof text, "%10d\n", int(pid));
    return text;
}

std::string comm_of(pid_t pid) {
    std::string name = read_text("/proc/" + std::to_string(pid) + "/comm");
    return name.substr(0, name.find('\n'));
}

uint32_t nothing_due() { return 0; }   // no countdown, no clock minute: only the line can wake the wait

// An unplugged adapter: the link goes with socat, the line loses its carrier
// and the program waits, waking about once a second; a new socat with the
// same link brings it back, with the same line settings, and bytes flow.
TEST_F(SocatPair, ADeviceThatWentAwayIsReopenedWhenItsPathComesBack) {
    open_com1(a_.c_str());
    ASSERT_TRUE(plat_com_set_line(921600, 8, 'N', 1));
    plat_com_set_flow(2);
    ASSERT_TRUE(plat_com_msr_now() & 0x80);
    plat_set_tick_due(nothing_due);
    plat_com_interest(true, false);
    close(peer_);
    peer_ = -1;
    stop_socat();
    uint8_t buf[64];
    const uint64_t lost_by = host_elapsed_ns() + 2000000000ull;
    while ((plat_com_msr_now() & 0x80) && host_elapsed_ns() < lost_by) {
        plat_com_read(buf, sizeof buf);
        plat_idle();
    }
    ASSERT_FALSE(plat_com_msr_now() & 0x80) << "the carrier stayed after the device went";

    int wakes = 0;
    const uint64_t waited_from = host_elapsed_ns();
    while (host_elapsed_ns() - waited_from < 3000000000ull) {
        plat_com_read(buf, sizeof buf);
        plat_idle();
        ++wakes;
    }
    RecordProperty("wakes_in_3_s", wakes);
    EXPECT_LE(wakes, 5) << "waiting for the device is to wake about once a second";
    EXPECT_GE(wakes, 2);
    EXPECT_EQ(plat_com_write(buf, 8), 8);   // what is sent meanwhile goes nowhere

    start_socat();
    const uint64_t back_by = host_elapsed_ns() + 3000000000ull;
    while (!(plat_com_msr_now() & 0x80) && host_elapsed_ns() < back_by) plat_idle();
    plat_set_tick_due(nullptr);
    ASSERT_TRUE(plat_com_msr_now() & 0x80) << "the device was not opened again";
    EXPECT_LT(host_elapsed_ns() - (back_by - 3000000000ull), 1500000000ull);

    // termios belong to the tty: the same line as before the loss.
    termios t;
    ComDevice* device = host_com_device();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(tcgetattr(device->read_fd(), &t), 0);
    EXPECT_EQ(tty_speed(device->read_fd()), 921600u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));

    const std::string out = "after the reset";
    EXPECT_EQ(plat_com_write(reinterpret_cast<const uint8_t*>(out.data()), int(out.size())), int(out.size()));
    EXPECT_EQ(peer_read(out.size()), out);
    ASSERT_EQ(write(peer_, "U-Boot 2024", 11), 11);
    EXPECT_EQ(read_line_bytes(11, 40), "U-Boot 2024");
}

// A second program opening the port finds it held, and the line says by whom.
TEST_F(SocatPair, APortAnotherProgramHoldsIsADeadLineNamingIt) {
    const pid_t holder = start_other(true);   // flock(1) holds it while its command runs
    open_com1(a_.c_str());
    EXPECT_EQ(dead_line_text(), "\r\nCOM1 is a dead line: PALVERO_COM1=" + a_ + " (Port held by PID " +
                                    std::to_string(holder) + " (flock))\r\n");
    EXPECT_FALSE(plat_com_msr_now() & 0x80);
}

// And this program's own open holds it against the next: the flock, and
// TIOCEXCL for one who is not root.
TEST_F(SocatPair, AnOpenPortIsHeldAgainstASecondOpen) {
    open_com1(a_.c_str());
    ASSERT_TRUE(plat_com_msr_now() & 0x80);
    EXPECT_EQ(tty_device_open(a_.c_str()), nullptr);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(std::string(tty_open_refusal()), "Port held by PID " + std::to_string(getpid()) + " (" +
                                                   comm_of(getpid()) + ")");
    plat_com_close();
    ComDevice* again = tty_device_open(a_.c_str());   // free once closed
    EXPECT_NE(again, nullptr);
    delete again;
}

// The UUCP lock file: made with our PID as the FHS writes it, gone at close;
// a stale one (its process gone) replaced; a live one's never touched.
TEST_F(SocatPair, UucpLockFilesAreMadeStaleOnesReplacedLiveOnesRespected) {
    const std::string lock = use_lock_dir();
    ASSERT_FALSE(lock.empty());
    open_com1(a_.c_str());
    EXPECT_EQ(read_text(lock), ten_columns(getpid()));
    plat_com_close();
    EXPECT_EQ(read_text(lock), "(none)");

    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    write_text(lock, ten_columns(gone));
    open_com1(a_.c_str());
    EXPECT_TRUE(plat_com_msr_now() & 0x80);
    EXPECT_EQ(read_text(lock), ten_columns(getpid()));
    plat_com_close();

    const pid_t live = start_other(false);
    write_text(lock, ten_columns(live));
    open_com1(a_.c_str());
    EXPECT_NE(dead_line_text().find("(Port held by PID " + std::to_string(live) + " (sleep))"), std::string::npos);
    EXPECT_EQ(read_text(lock), ten_columns(live));
}

TEST_F(SocatPair, BytesPassBothWaysUntouched) {
    open_com1(a_.c_str());
    EXPECT_TRUE(plat_com_msr_now() & 0x80);   // a pty reports no modem lines: carrier always there

    std::string out;
    for (int v = 0; v < 256; ++v) out.push_back(char(v));
    out += "\r\n\x11\x13\x03\x1a";            // line ends and XON/XOFF/^C/^Z are plain data
    size_t sent = 0;
    for (int i = 0; i < 100 && sent < out.size(); ++i) {
        sent += size_t(plat_com_write(reinterpret_cast<const uint8_t*>(out.data()) + sent, int(out.size() - sent)));
        if (sent < out.size()) plat_idle();
    }
    EXPECT_EQ(peer_read(out.size()), out);

    ASSERT_EQ(write(peer_, out.data(), out.size()), ssize_t(out.size()));
    EXPECT_EQ(read_line_bytes(out.size(), 100), out);
}

struct LineCase { unsigned bps; int data; char parity; int stop; speed_t speed; tcflag_t size, parity_flags; };
const LineCase kLineCases[] = {
    {300, 8, 'N', 1, B300, CS8, 0},
    {9600, 7, 'E', 2, B9600, CS7, PARENB},
    {2400, 8, 'O', 1, B2400, CS8, PARENB | PARODD},
    {19200, 7, 'M', 1, B19200, CS7, PARENB | PARODD | CMSPAR},
    {1200, 8, 'S', 2, B1200, CS8, PARENB | CMSPAR},
};

std::string line_name(const LineCase& c) {
    return std::to_string(c.bps) + " " + std::to_string(c.data) + c.parity + std::to_string(c.stop);
}

TEST(TtyLine, SettingsBecomeRawTermiosWithoutFlowControl) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(line_name(c));
        termios t;
        memset(&t, 0xFF, sizeof t);   // whatever the device had before
        tty_line_termios(&t, c.bps, c.data, c.parity, c.stop);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity_flags);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stop == 2);
        EXPECT_EQ(t.c_cflag & (CRTSCTS | HUPCL), 0u);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | INPCK), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
}

TEST_F(SocatPair, LineSettingsReachTheDevice) {
    // Termios belong to the tty, not the fd; opened first, as the port is then the program's alone.
    int look = open(a_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(look, 0);
    open_com1(a_.c_str());
    // A pty keeps rate and stop bits (it forces 8 bits without parity itself).
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(line_name(c));
        plat_com_set_line(c.bps, c.data, c.parity, c.stop);
        termios t;
        ASSERT_EQ(tcgetattr(look, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stop == 2);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    }
    // Every rate of the rate table, those without a Bnnn constant through termios2.
    for (unsigned bps : {38400u, 57600u, 115200u, 230400u, 460800u, 921600u, 1000000u, 1500000u, 2000000u,
                         3000000u, 250000u}) {
        SCOPED_TRACE(bps);
        EXPECT_TRUE(plat_com_set_line(bps, 8, 'N', 1));
        EXPECT_EQ(tty_speed(look), bps);
    }
    close(look);
}

TEST_F(SocatPair, FlowControlIsSetInTermiosAndSurvivesALineChange) {
    int look = open(a_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(look, 0);
    open_com1(a_.c_str());
    struct Case { int flow; tcflag_t cflag, iflag; };
    for (const Case& c : {Case{1, CRTSCTS, 0}, Case{2, 0, IXON | IXOFF}, Case{0, 0, 0}}) {
        SCOPED_TRACE(c.flow);
        plat_com_set_flow(c.flow);
        plat_com_set_line(115200, 8, 'N', 1);
        termios t;
        ASSERT_EQ(tcgetattr(look, &t), 0);
        EXPECT_EQ(t.c_cflag & CRTSCTS, c.cflag);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), c.iflag);
    }
    close(look);
}

TEST(TtyLine, ARateThatCannotBeSetIsRefused) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_FALSE(tty_set_speed(p[0], 921600));   // no tty: TCSETS2 fails
    EXPECT_FALSE(tty_speed_is(p[0], 921600));
    close(p[0]);
    close(p[1]);
}

TEST_F(SocatPair, VanishedDeviceLeavesALineWithoutCarrier) {
    open_com1(a_.c_str());
    ASSERT_TRUE(plat_com_msr_now() & 0x80);
    close(peer_);
    peer_ = -1;
    stop_socat();
    plat_com_interest(true, false);
    uint8_t buf[64];
    // The hang-up is read once; the descriptor is then closed, not polled forever.
    EXPECT_TRUE(idle_until([&] {
        plat_com_read(buf, sizeof buf);
        return (plat_com_msr_now() & 0x80) == 0;
    }, 40));
    EXPECT_EQ(plat_com_write(buf, 10), 10);
}

// ---- speaker ---------------------------------------------------------------

// Frequency of a square wave from its zero crossings: the span from the first
// to the last crossing over the half periods between them.
double measured_hz(const int16_t* s, int count, uint32_t rate) {
    int first = -1, last = -1, crossings = 0;
    for (int i = 1; i < count; ++i) {
        if ((s[i - 1] < 0) != (s[i] < 0)) {
            if (first < 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 3) return 0;
    return double(rate) * (crossings - 1) / (2.0 * (last - first));
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

constexpr uint8_t kEndTune[] = {44, 46, 44, 46, 20, 22, 20, 22, 44, 46, 44, 46, 20, 22, 20, 22, 0};
// Note 44 is G of octave 3 (784 Hz, divisor 1504), 46 A (880 Hz, 1340), 20 and
// 22 the same an octave pair lower (196 Hz, 6018; 220 Hz, 5362). The speaker
// sounds what the timer makes of the divisor: 1193182 / divisor Hz.
double tune_hz(uint8_t code) {
    switch (code) {
    case 44: return 1193182.0 / 1504;
    case 46: return 1193182.0 / 1340;
    case 20: return 1193182.0 / 6018;
    default: return 1193182.0 / 5362;
    }
}

TEST(Speaker, WavFileHoldsTheEndTuneOneTickANote) {
    std::string dir = temp_dir();
    std::string path = dir + "/tune.wav";
    host_speaker_select(("wav:" + path).c_str());
    timer_install();
    play_tune(kEndTune);
    play_tune(reinterpret_cast<const uint8_t*>(""));   // an empty tune makes no sound
    timer_remove();
    host_speaker_shutdown();

    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    std::vector<uint8_t> wav(1 << 20);
    wav.resize(fread(wav.data(), 1, wav.size(), f));
    fclose(f);
    unlink(path.c_str());
    rmdir(dir.c_str());
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(wav.data()), 4), "RIFF");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(wav.data()) + 8, 8), "WAVEfmt ");
    EXPECT_EQ(wav[22], 1);                      // mono
    EXPECT_EQ(le32(&wav[24]), 22050u);
    EXPECT_EQ(wav[34], 16);                     // 16-bit
    uint32_t data_bytes = le32(&wav[40]);
    EXPECT_EQ(data_bytes + 44, wav.size());
    EXPECT_EQ(le32(&wav[4]), wav.size() - 8);

    // 16 notes are 16 ticks of sound; each tick is one note at its frequency.
    const int16_t* s = reinterpret_cast<const int16_t*>(&wav[44]);
    auto tick_start = [](uint64_t k) { return int(k * 22050 * 65536 / 1193182); };
    ASSERT_EQ(int(data_bytes / 2), tick_start(16));
    for (int k = 0; k < 16; ++k) {
        SCOPED_TRACE("note " + std::to_string(k));
        int a = tick_start(uint64_t(k)), b = tick_start(uint64_t(k) + 1);
        EXPECT_NEAR(measured_hz(s + a, b - a, 22050), tune_hz(kEndTune[k]), tune_hz(kEndTune[k]) * 0.01);
    }
}

TEST(Speaker, BellRingsOncePerTune) {
    // Standard output on a pty stands in for the user's terminal.
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    fflush(stdout);
    int saved = dup(1);
    dup2(slave, 1);
    host_speaker_select("bell");
    for (int tune = 0; tune < 2; ++tune) {
        plat_speaker(18148, false);
        for (uint16_t divisor : {1504, 1340, 6018}) plat_speaker(divisor, true);
        host_speaker_tick();
        plat_speaker(6018, false);
        // Notes with gaps of a few ticks, as ANSI music plays them: no more bells.
        for (int note = 0; note < 3; ++note) {
            for (int gap = 0; gap < 3; ++gap) host_speaker_tick();
            plat_speaker(1504, true);
            host_speaker_tick();
            plat_speaker(1504, false);
        }
        for (int quiet = 0; quiet < 18; ++quiet) host_speaker_tick();   // a second between tunes
    }
    host_speaker_select("off");
    plat_speaker(1504, true);
    plat_speaker(1504, false);
    host_speaker_shutdown();
    dup2(saved, 1);
    close(saved);
    close(slave);
    // The pty hands bytes to the master side asynchronously: collect until
    // the line stays quiet, so a late second bell is not mistaken for none.
    std::string rung;
    fcntl(master, F_SETFL, O_NONBLOCK);
    for (;;) {
        pollfd pfd{master, POLLIN, 0};
        if (poll(&pfd, 1, 500) <= 0) break;
        char buf[16];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        rung.append(buf, size_t(n));
    }
    close(master);
    EXPECT_EQ(rung, "\a\a");
}

// SDL's disk driver records what reached the sound device.
TEST(Speaker, SdlQueuePlaysTheEndTune) {
    std::string dir = temp_dir();
    std::string path = dir + "/sdl.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    auto tick_start = [](uint64_t k) { return int(k * 22050 * 65536 / 1193182); };
    // Silence (before, after, and in any underrun) is zeros; the square wave never is.
    std::vector<int16_t> sound;
    auto read_sound = [&] {
        sound.clear();
        FILE* f = fopen(path.c_str(), "rb");
        if (!f) return 0;
        std::vector<int16_t> raw(1 << 20);
        raw.resize(fread(raw.data(), 2, raw.size(), f));
        fclose(f);
        size_t trailing = 0;
        for (int16_t v : raw) {
            if (v != 0) sound.push_back(v);
            trailing = v != 0 ? 0 : trailing + 1;
        }
        return int(trailing);
    };
    host_speaker_select("sdl");
    timer_install();
    play_tune(kEndTune);
    // The device plays what was queued at its own pace: wait until the whole
    // tune is through it and a few of its buffers of silence came after.
    idle_until([&] { return read_sound() >= 2048 && int(sound.size()) >= tick_start(16); }, 91);
    timer_remove();
    host_speaker_shutdown();
    read_sound();
    unlink(path.c_str());
    rmdir(dir.c_str());
    ASSERT_EQ(int(sound.size()), tick_start(16));
    for (int k = 0; k < 16; ++k) {
        SCOPED_TRACE("note " + std::to_string(k));
        int a = tick_start(uint64_t(k)), b = tick_start(uint64_t(k) + 1);
        EXPECT_NEAR(measured_hz(&sound[size_t(a)], b - a, 22050), tune_hz(kEndTune[k]), tune_hz(kEndTune[k]) * 0.01);
    }
}

}  // namespace
