// The built-in modem through its ComDevice interface, against servers on the
// loopback interface run in threads. The modem's clock is stepped by hand, so
// guard times and S7 never depend on how fast the machine is.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;

#include "platform/host/device.h"
#include "platform/host/modem.h"

namespace {

std::atomic<uint64_t> g_now_ms{1000000};
uint64_t fake_clock() { return g_now_ms.load(); }
void advance_ms(uint64_t ms) { g_now_ms += ms; }

using Bytes = std::string;

// ---- loopback servers -------------------------------------------------------------

int listen_socket(int backlog, int* port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, backlog);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// Waits up to 10 s for fd to be ready: a guard against a hung test, not a timing check.
bool wait_fd(int fd, short events)
{
    pollfd p{fd, events, 0};
    return poll(&p, 1, 10000) > 0;
}

bool send_all_fd(int fd, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        if (!wait_fd(fd, POLLOUT)) return false;
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// One server: accepts one connection and runs the handler on it in a thread.
class Server {
public:
    explicit Server(std::function<void(int)> handler, int backlog = 4)
    {
        listen_fd_ = listen_socket(backlog, &port_);
        thread_ = std::thread([this, handler] {
            if (!wait_fd(listen_fd_, POLLIN)) return;
            int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            conn_fd_ = c;
            handler(c);
            conn_fd_ = -1;
            close(c);
        });
    }
    ~Server()
    {
        // A test that ends on line leaves the handler waiting for more: end it.
        int c = conn_fd_.load();
        if (c >= 0) shutdown(c, SHUT_RDWR);
        finish();
        close(listen_fd_);
    }
    // Waits for the handler to end; what it recorded may be read after this.
    void finish()
    {
        shutdown(listen_fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    std::string raw_address() const { return "raw://127.0.0.1:" + std::to_string(port_); }

private:
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<int> conn_fd_{-1};
    std::thread thread_;
};

void echo_handler(int fd)
{
    char buf[65536];
    for (;;) {
        if (!wait_fd(fd, POLLIN)) return;
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0) return;
        if (!send_all_fd(fd, buf, static_cast<size_t>(r))) return;
    }
}

// A port nobody listens on: bound, then closed.
int refused_port()
{
    int port = 0;
    int fd = listen_socket(1, &port);
    close(fd);
    return port;
}

// A port whose accept queue is full: further connects stay unanswered.
struct SilentPort {
    int listen_fd, filler, port = 0;
    SilentPort()
    {
        listen_fd = listen_socket(0, &port);
        filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
        wait_fd(filler, POLLOUT);
    }
    ~SilentPort()
    {
        close(filler);
        close(listen_fd);
    }
};

// ---- the server's view of telnet, written apart from the modem's own --------------

struct TelnetPeer {
    Bytes data;                                  // data bytes the client sent
    std::vector<std::pair<uint8_t, uint8_t>> commands;   // (verb, option)
    std::vector<Bytes> subnegotiations;          // option byte first
    int state = 0;
    uint8_t verb = 0;
    Bytes sb;

    void feed(const uint8_t* p, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            uint8_t c = p[i];
            switch (state) {
            case 0:
                if (c == 255) state = 1;
                else data += static_cast<char>(c);
                break;
            case 1:
                if (c == 255) { data += '\xff'; state = 0; }
                else if (c >= 251) { verb = c; state = 2; }
                else if (c == 250) { sb.clear(); state = 3; }
                else { commands.emplace_back(c, 0); state = 0; }   // BRK, NOP, ...
                break;
            case 2:
                commands.emplace_back(verb, c);
                state = 0;
                break;
            case 3:
                if (c == 255) state = 4;
                else sb += static_cast<char>(c);
                break;
            case 4:
                if (c == 240) { subnegotiations.push_back(sb); state = 0; }
                else { sb += static_cast<char>(c); state = 3; }
                break;
            }
        }
    }
    int count(uint8_t verb_, uint8_t option) const
    {
        int n = 0;
        for (auto& c : commands)
            if (c.first == verb_ && c.second == option) ++n;
        return n;
    }
    bool has(uint8_t verb_, uint8_t option) const { return count(verb_, option) > 0; }
};

Bytes telnet_escape(const Bytes& in)
{
    Bytes out;
    for (char c : in) {
        out += c;
        if (c == '\xff') out += c;
    }
    return out;
}

Bytes cmd(uint8_t verb, uint8_t option) { return Bytes{'\xff', char(verb), char(option)}; }
constexpr uint8_t WILL = 251, WONT = 252, DO = 253, DONT = 254;

// Reads from fd into the peer until pred holds; false on EOF or 10 s of silence.
bool peer_until(int fd, TelnetPeer& peer, const std::function<bool()>& pred)
{
    uint8_t buf[65536];
    while (!pred()) {
        if (!wait_fd(fd, POLLIN)) return false;
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0) return false;
        peer.feed(buf, static_cast<size_t>(r));
    }
    return true;
}

// ---- driving the device ------------------------------------------------------------------

class ModemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        modem_set_clock(fake_clock);
        dev.reset(modem_device_create());
    }
    void TearDown() override
    {
        dev.reset();
        modem_set_clock(nullptr);
    }

    // Everything the modem has for the terminal now.
    Bytes drain()
    {
        Bytes out;
        uint8_t buf[8192];
        for (int n; (n = dev->read(buf, sizeof buf)) > 0;) out.append(reinterpret_cast<char*>(buf), n);
        got += out;
        return out;
    }

    // One round of the idle wait, as the program's would do it.
    void idle(bool want_write = false)
    {
        pollfd p[2];
        int count = 0;
        p[count++] = pollfd{dev->read_fd(), POLLIN, 0};
        int w = want_write ? dev->write_fd() : -1;
        if (w >= 0) p[count++] = pollfd{w, POLLOUT, 0};
        int timeout = dev->next_deadline_ms();
        if (timeout < 0 || timeout > 50) timeout = 50;
        poll(p, static_cast<nfds_t>(count), timeout);
        dev->service();
        drain();
    }

    // Runs the idle wait until the terminal has seen text (10 s hang guard).
    bool wait_for(const Bytes& text)
    {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        drain();
        while (got.find(text) == Bytes::npos) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            idle();
        }
        return true;
    }

    // Writes every byte, waiting as the program would when the modem takes fewer.
    void type(const Bytes& s)
    {
        size_t done = 0;
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (done < s.size() && std::chrono::steady_clock::now() < give_up) {
            int n = dev->write(reinterpret_cast<const uint8_t*>(s.data()) + done,
                               static_cast<int>(s.size() - done));
            done += static_cast<size_t>(n);
            if (done < s.size()) idle(true);
        }
        ASSERT_EQ(done, s.size());
    }

    // A command in command mode; returns what the modem answered (echo included).
    Bytes at(const Bytes& line)
    {
        got.clear();
        type(line);
        return drain(), got;
    }

    void quiet_setup(const char* settings = "")
    {
        at(std::string("ATE0") + settings + "\r");
        got.clear();
    }

    // Dials and waits for a result line; returns the terminal's bytes.
    Bytes dial(const Bytes& address, const Bytes& until = "\r")
    {
        got.clear();
        type("ATDT" + address + "\r");
        wait_for(until);
        return got;
    }

    std::unique_ptr<ComDevice> dev;
    Bytes got;
};

// ---- command mode -------------------------------------------------------------------

struct CommandCase {
    const char* name;
    const char* setup;     // sent first, answer discarded
    const char* input;
    const char* answer;
};
// Parameters print as what they are, not as raw bytes, in test listings and failures.
void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << ::testing::PrintToString(std::string(c.setup) + c.input);
}

const CommandCase kCommandCases[] = {
    {"init_string_with_echo", "", "AT S0=0 S7=30 E1 V1 Q0 X1\r",
     "AT S0=0 S7=30 E1 V1 Q0 X1\r\r\nOK\r\n"},
    {"lower_case", "ATE0\r", "at\r", "\r\nOK\r\n"},
    {"noise_before_at_ignored", "ATE0\r", "xyzAT\r", "\r\nOK\r\n"},
    {"numeric_ok", "ATE0\r", "ATV0\r", "0\r"},
    {"numeric_error", "ATE0V0\r", "ATY\r", "4\r"},
    {"quiet", "ATE0\r", "ATQ1\r", ""},
    {"quiet_still_shows_info", "ATE0Q1\r", "ATS7?\r", "\r\n050\r\n"},
    {"register_set_and_read", "ATE0\r", "ATS7=30S7?S12?\r", "\r\n030\r\n\r\n050\r\n\r\nOK\r\n"},
    {"register_read_numeric_mode", "ATE0V0\r", "ATS2?\r", "043\r\n0\r"},
    {"unknown_command", "ATE0\r", "ATY\r", "\r\nERROR\r\n"},
    {"bad_value", "ATE0\r", "ATE2\r", "\r\nERROR\r\n"},
    {"register_out_of_range", "ATE0\r", "ATS99=1\r", "\r\nERROR\r\n"},
    {"value_out_of_range", "ATE0\r", "ATS7=256\r", "\r\nERROR\r\n"},
    {"x_level_out_of_range", "ATE0\r", "ATX5\r", "\r\nERROR\r\n"},
    {"backspace_deletes", "ATE0\r", "ATY\bX1\r", "\r\nOK\r\n"},
    {"backspace_echo_rubs_out", "", "ATY\b\r", "ATY\b \b\r\r\nOK\r\n"},
    {"line_too_long", "ATE0\r", "AT" "S7=1S7=1S7=1S7=1S7=1S7=1S7=1S7=1S7=1S7=1S7=1S7=1S7=1S7=1"
     "S7=1S7=1S7=1S7=1S7=1S7=1S7=1S7=1S7=1S7=1S7=1S7=1S7=1S7=1S7=1S7=1S7=1S7=1S7=1\r",
     "\r\nERROR\r\n"},
    {"end_of_line_character", "ATE0S3=64\r", "AT@", "@\nOK@\n"},
    {"repeat_last_command", "ATE0\rATY\r", "A/", "\r\nERROR\r\n"},
    {"repeat_is_not_stored", "ATE0\rATS7?\r", "A/A/", "\r\n050\r\n\r\nOK\r\n\r\n050\r\n\r\nOK\r\n"},
    {"reset_restores_factory", "ATE0V0S7=9\r", "ATZ\rATS7?\r",
     "\r\nOK\r\nATS7?\r\r\n050\r\n\r\nOK\r\n"},
    {"factory_defaults", "ATE0V0S7=9\r", "AT&F\r", "\r\nOK\r\n"},
    {"identify", "ATE0\r", "ATI\r", "\r\nPalvero TCP modem\r\n\r\nOK\r\n"},
    {"common_init_extras", "ATE0\r", "ATL1M0&C1&D2H0\r", "\r\nOK\r\n"},
    {"back_online_without_call", "ATE0\r", "ATO\r", "\r\nNO CARRIER\r\n"},
    {"dial_bad_port", "ATE0\r", "ATDT raw://127.0.0.1:99999\r", "\r\nERROR\r\n"},
    {"dial_no_host", "ATE0\r", "ATDTraw://:80\r", "\r\nERROR\r\n"},
    {"dial_nothing", "ATE0\r", "ATD\r", "\r\nERROR\r\n"},
};

class CommandMode : public ModemTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandMode, Answers)
{
    const CommandCase& c = GetParam();
    at(c.setup);
    EXPECT_EQ(at(c.input), c.answer);
    EXPECT_FALSE(dev->carrier());
}

INSTANTIATE_TEST_SUITE_P(Modem, CommandMode, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModemTest, ResultsWaitForTheTerminalThroughTheReadDescriptor)
{
    type("AT\r");
    pollfd p{dev->read_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 0), 1);
    EXPECT_GT(dev->pending(), 0);
    drain();
    EXPECT_EQ(poll(&p, 1, 0), 0);   // nothing left: the idle wait may sleep
    EXPECT_EQ(dev->next_deadline_ms(), -1);
}

// ---- call progress by X level ---------------------------------------------------------

enum class Outcome { kConnect, kRefused, kUnresolved, kNoAnswer };

struct ResultCase {
    int x;
    Outcome outcome;
    const char* verbose;
    const char* numeric;
};
void PrintTo(const ResultCase& c, std::ostream* os)
{
    *os << "X" << c.x << " " << ::testing::PrintToString(std::string(c.verbose)) << " / " << c.numeric;
}

const ResultCase kResultCases[] = {
    {0, Outcome::kConnect, "CONNECT", "1"},        {1, Outcome::kConnect, "CONNECT 2400", "10"},
    {2, Outcome::kConnect, "CONNECT 2400", "10"},  {3, Outcome::kConnect, "CONNECT 2400", "10"},
    {4, Outcome::kConnect, "CONNECT 2400", "10"},
    {0, Outcome::kRefused, "NO CARRIER", "3"},     {1, Outcome::kRefused, "NO CARRIER", "3"},
    {2, Outcome::kRefused, "NO CARRIER", "3"},     {3, Outcome::kRefused, "BUSY", "7"},
    {4, Outcome::kRefused, "BUSY", "7"},
    {0, Outcome::kUnresolved, "NO CARRIER", "3"},  {1, Outcome::kUnresolved, "NO CARRIER", "3"},
    {2, Outcome::kUnresolved, "NO DIALTONE", "6"}, {3, Outcome::kUnresolved, "NO CARRIER", "3"},
    {4, Outcome::kUnresolved, "NO DIALTONE", "6"},
    {0, Outcome::kNoAnswer, "NO CARRIER", "3"},    {1, Outcome::kNoAnswer, "NO CARRIER", "3"},
    {2, Outcome::kNoAnswer, "NO CARRIER", "3"},    {3, Outcome::kNoAnswer, "NO ANSWER", "8"},
    {4, Outcome::kNoAnswer, "NO ANSWER", "8"},
};

class CallProgress : public ModemTest,
                     public ::testing::WithParamInterface<std::tuple<ResultCase, bool>> {};

TEST_P(CallProgress, ReportsTheResultTheXLevelAllows)
{
    const auto& [c, verbose] = GetParam();
    quiet_setup(("X" + std::to_string(c.x) + (verbose ? "V1" : "V0") + "S7=30").c_str());
    const Bytes expected = verbose ? "\r\n" + Bytes(c.verbose) + "\r\n" : Bytes(c.numeric) + "\r";

    std::unique_ptr<Server> server;
    std::unique_ptr<SilentPort> silent;
    Bytes address;
    switch (c.outcome) {
    case Outcome::kConnect:
        server = std::make_unique<Server>(echo_handler);
        address = server->raw_address();
        break;
    case Outcome::kRefused:
        address = "raw://127.0.0.1:" + std::to_string(refused_port());
        break;
    case Outcome::kUnresolved:
        address = "raw://no-such-host.invalid:23";
        break;
    case Outcome::kNoAnswer:
        silent = std::make_unique<SilentPort>();
        address = "raw://127.0.0.1:" + std::to_string(silent->port);
        break;
    }
    got.clear();
    type("ATD" + address + "\r");
    if (c.outcome == Outcome::kNoAnswer) {
        for (int i = 0; i < 3; ++i) idle();
        EXPECT_EQ(got, "");              // still waiting for the far end
        EXPECT_GT(dev->next_deadline_ms(), 29000);
        advance_ms(30000);
    }
    ASSERT_TRUE(wait_for(expected.substr(expected.size() - 1))) << got;
    EXPECT_EQ(got, expected);
    EXPECT_EQ(dev->carrier(), c.outcome == Outcome::kConnect);
    EXPECT_EQ(dev->msr_lines() & 0x80, c.outcome == Outcome::kConnect ? 0x80 : 0);
}

std::string call_progress_name(const ::testing::TestParamInfo<std::tuple<ResultCase, bool>>& info)
{
    const ResultCase& c = std::get<0>(info.param);
    const char* outcome[] = {"Connect", "Refused", "Unresolved", "NoAnswer"};
    return "X" + std::to_string(c.x) + "_" + outcome[static_cast<int>(c.outcome)] +
           (std::get<1>(info.param) ? "_Verbose" : "_Numeric");
}

INSTANTIATE_TEST_SUITE_P(Modem, CallProgress,
                         ::testing::Combine(::testing::ValuesIn(kResultCases), ::testing::Bool()),
                         call_progress_name);

TEST_F(ModemTest, ConnectReportsTheRateTheLineWasSetTo)
{
    Server server(echo_handler);
    dev->set_line(19200, 8, 'N', 1);
    quiet_setup("X1");
    EXPECT_EQ(dial(server.raw_address(), "CONNECT 19200\r\n"), "\r\nCONNECT 19200\r\n");
}

// Address forms that must all reach the server.
TEST_F(ModemTest, AddressFormsReachTheHost)
{
    const char* forms[] = {"ATDTraw://127.0.0.1:%d\r", "ATD RAW://127.0.0.1:%d/\r",
                           "ATDP raw://127.0.0.1:%d\r", "ATD raw://localhost:%d\r",
                           "ATDT127.0.0.1:%d\r",       "atdt telnet://localhost:%d\r"};
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        Server server(echo_handler);
        char line[128];
        std::snprintf(line, sizeof line, form, server.port());
        quiet_setup();
        got.clear();
        type(line);
        ASSERT_TRUE(wait_for("CONNECT 2400\r\n")) << got;
        EXPECT_TRUE(dev->carrier());
        type("+x");
        ASSERT_TRUE(wait_for("+x"));
        dev->set_dtr(false);
        dev->set_dtr(true);
        EXPECT_FALSE(dev->carrier());
    }
}

// ---- on line ------------------------------------------------------------------------

TEST_F(ModemTest, RawCarriesEveryByteUnchangedBothWays)
{
    Server server(echo_handler);
    quiet_setup();
    ASSERT_EQ(dial(server.raw_address(), "CONNECT 2400\r\n"), "\r\nCONNECT 2400\r\n");
    got.clear();
    Bytes all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    all += "\r\0\r\n\xff\xff+++"s;
    type(all);
    ASSERT_TRUE(wait_for("+++"));
    EXPECT_EQ(got, all);
}

// A byte the peer sends as TCP urgent data is still one of its bytes, in its place.
TEST_F(ModemTest, RawKeepsAnUrgentByteInTheStream)
{
    // The peer waits for a first byte, so what it sends cannot arrive with CONNECT.
    Server server([](int fd) {
        char buf[16];
        wait_fd(fd, POLLIN);
        (void)!recv(fd, buf, sizeof buf, 0);
        send_all_fd(fd, "ab", 2);
        send(fd, "c", 1, MSG_OOB | MSG_NOSIGNAL);
        send_all_fd(fd, "d", 1);
        wait_fd(fd, POLLIN);
        (void)!recv(fd, buf, sizeof buf, 0);
    });
    quiet_setup();
    dial(server.raw_address(), "CONNECT 2400\r\n");
    got.clear();
    type("g");
    ASSERT_TRUE(wait_for("d")) << got;
    EXPECT_EQ(got, "abcd");
    type("q");
}

TEST_F(ModemTest, FarEndClosingDropsCarrierAfterItsLastBytes)
{
    Server server([](int fd) { send_all_fd(fd, "bye", 3); });
    quiet_setup();
    got.clear();
    type("ATDT" + server.raw_address() + "\r");
    ASSERT_TRUE(wait_for("NO CARRIER"));
    EXPECT_EQ(got, "\r\nCONNECT 2400\r\nbye\r\nNO CARRIER\r\n");
    EXPECT_FALSE(dev->carrier());
    EXPECT_EQ(at("AT\r"), "\r\nOK\r\n");      // command mode again
}

TEST_F(ModemTest, EscapeNeedsTheGuardTimeOnBothSides)
{
    Server server(echo_handler);
    quiet_setup();
    dial(server.raw_address(), "CONNECT 2400\r\n");

    // Without silence before, "+++" is data.
    got.clear();
    type("a+++");
    advance_ms(2000);
    ASSERT_TRUE(wait_for("a+++"));
    idle();
    EXPECT_EQ(got, "a+++");

    // Silence before but a byte after within the guard time: still data.
    got.clear();
    advance_ms(1100);
    type("+++");
    advance_ms(500);
    type("b");
    advance_ms(2000);
    ASSERT_TRUE(wait_for("+++b"));
    idle();
    EXPECT_EQ(got, "+++b");

    // Guard, "+++", guard: command mode with the call kept.
    got.clear();
    advance_ms(1100);
    type("+");
    advance_ms(300);
    type("++");
    ASSERT_TRUE(wait_for("+++"));     // the characters still reach the far end
    idle();
    EXPECT_EQ(got, "+++");
    EXPECT_GT(dev->next_deadline_ms(), 0);
    advance_ms(999);
    idle();
    EXPECT_EQ(got, "+++");
    advance_ms(1);
    ASSERT_TRUE(wait_for("OK"));
    EXPECT_EQ(got, "+++\r\nOK\r\n");
    EXPECT_TRUE(dev->carrier());

    // In command mode the far end's bytes wait; ATO brings them and the line back.
    EXPECT_EQ(at("ATS7?\r"), "\r\n050\r\n\r\nOK\r\n");
    got.clear();
    type("ATO\r");
    ASSERT_TRUE(wait_for("CONNECT 2400\r\n"));
    type("again");
    ASSERT_TRUE(wait_for("again"));
    EXPECT_EQ(got, "\r\nCONNECT 2400\r\nagain");
}

TEST_F(ModemTest, ShortGuardTimeAndHangUpFromCommandMode)
{
    std::atomic<bool> saw_eof{false};
    Server server([&](int fd) {
        echo_handler(fd);
        saw_eof = true;
    });
    quiet_setup("S12=1");     // 20 ms
    dial(server.raw_address(), "CONNECT 2400\r\n");
    got.clear();
    advance_ms(20);
    type("+++");
    advance_ms(20);
    ASSERT_TRUE(wait_for("OK\r\n"));
    EXPECT_EQ(at("ATH\r"), "\r\nOK\r\n");
    EXPECT_FALSE(dev->carrier());
    EXPECT_EQ(at("ATO\r"), "\r\nNO CARRIER\r\n");
    for (int i = 0; i < 200 && !saw_eof; ++i) idle();
    EXPECT_TRUE(saw_eof);
}

TEST_F(ModemTest, EscapeCharacterAbove127DisablesTheEscape)
{
    Server server(echo_handler);
    quiet_setup("S2=200");
    dial(server.raw_address(), "CONNECT 2400\r\n");
    got.clear();
    advance_ms(1100);
    type("\xc8\xc8\xc8");
    advance_ms(1100);
    ASSERT_TRUE(wait_for("\xc8\xc8\xc8"));
    idle();
    EXPECT_EQ(got, "\xc8\xc8\xc8");
}

TEST_F(ModemTest, DroppingDtrHangsUpOnlyWhenThereIsACall)
{
    dev->set_dtr(false);
    dev->set_dtr(true);
    EXPECT_EQ(drain(), "");             // idle: nothing happens

    Server server(echo_handler);
    quiet_setup();
    dial(server.raw_address(), "CONNECT 2400\r\n");
    ASSERT_TRUE(dev->carrier());
    got.clear();
    dev->set_dtr(false);
    EXPECT_FALSE(dev->carrier());
    EXPECT_EQ(drain(), "\r\nNO CARRIER\r\n");
    dev->set_dtr(true);
    EXPECT_EQ(at("AT\r"), "\r\nOK\r\n");

    // &D0: DTR is ignored.
    Server second(echo_handler);
    quiet_setup("&D0");
    dial(second.raw_address(), "CONNECT 2400\r\n");
    dev->set_dtr(false);
    EXPECT_TRUE(dev->carrier());
}

TEST_F(ModemTest, AnyByteWhileDialingAbortsTheCall)
{
    SilentPort silent;
    quiet_setup();
    got.clear();
    type("ATDT raw://127.0.0.1:" + std::to_string(silent.port) + "\r");
    idle();
    EXPECT_EQ(got, "");
    type("\rAT\r");       // the dial-cancel string, then a command
    EXPECT_EQ(drain(), "\r\nNO CARRIER\r\n\r\nOK\r\n");
    EXPECT_FALSE(dev->carrier());
    EXPECT_EQ(dev->next_deadline_ms(), -1);
}

TEST_F(ModemTest, DtrDropWhileDialingAbortsTheCall)
{
    SilentPort silent;
    quiet_setup();
    got.clear();
    type("ATDT raw://127.0.0.1:" + std::to_string(silent.port) + "\r");
    dev->set_dtr(false);
    EXPECT_EQ(drain(), "\r\nNO CARRIER\r\n");
}

// The socket side never reads: write() must stop taking bytes, not buffer without end.
TEST_F(ModemTest, WritesStopWhenTheFarEndStopsReading)
{
    std::atomic<bool> release{false};
    Server server([&](int) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    quiet_setup();
    dial(server.raw_address(), "CONNECT 2400\r\n");
    std::vector<uint8_t> block(65536, 'z');
    size_t total = 0;
    int refusals = 0;
    while (refusals < 3 && total < (256u << 20)) {
        int n = dev->write(block.data(), static_cast<int>(block.size()));
        total += static_cast<size_t>(n);
        if (n == 0) {
            ++refusals;
            ASSERT_GE(dev->write_fd(), 0);
            pollfd p{dev->write_fd(), POLLOUT, 0};
            EXPECT_EQ(poll(&p, 1, 0), 0);   // the idle wait would sleep, not spin
        }
    }
    release = true;
    EXPECT_EQ(refusals, 3);
    EXPECT_LT(total, 256u << 20);
}

// ---- line-rate pacing -------------------------------------------------------------------

// A server that sends `data` once the caller's first byte arrives, then waits.
std::unique_ptr<Server> sending_server(const Bytes& data)
{
    return std::make_unique<Server>([data](int fd) {
        char go;
        if (!wait_fd(fd, POLLIN) || recv(fd, &go, 1, 0) != 1) return;
        if (!send_all_fd(fd, data.data(), data.size())) return;
        wait_fd(fd, POLLIN);   // until the call ends
    });
}

Bytes pattern(size_t n)
{
    Bytes b(n, 0);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(i * 7 + i / 251);
    return b;
}

struct PaceCase {
    unsigned bps;
    size_t bytes;
    uint64_t ms;      // the line time they take, ten bits a byte
};

// Every byte comes when the line has carried it and not before: after t ms
// of the modem's clock, t * bps / 10000 bytes (rounded down), until all are
// there. While the next byte is not due the modem gives the idle wait no
// reason to wake but its deadline.
TEST_F(ModemTest, PacedCallDeliversAtThePortRate)
{
    constexpr PaceCase kCases[] = {{2400, 24000, 100000}, {19200, 24000, 12500}, {300, 300, 10000}};
    for (const PaceCase& c : kCases) {
        SCOPED_TRACE(c.bps);
        const Bytes data = pattern(c.bytes);
        auto server = sending_server(data);
        dev->set_line(c.bps, 8, 'N', 1);
        dev->set_pacing(true);
        quiet_setup();
        const Bytes connect = c.bps == 300 ? "CONNECT\r\n"s : "CONNECT " + std::to_string(c.bps) + "\r\n";
        ASSERT_EQ(dial(server->raw_address(), connect), "\r\n" + connect);
        got.clear();
        type("g");
        // Everything is in the socket before the clock moves (a settling
        // pause on the loopback interface, not a timing check).
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const uint64_t byte_ns = 10000000000u / c.bps;
        drain();                                   // the line starts now
        ASSERT_EQ(got.size(), 0u);
        uint64_t elapsed_ms = 0;
        while (got.size() < c.bytes && elapsed_ms < c.ms + 1000) {
            advance_ms(10);
            elapsed_ms += 10;
            drain();
            const uint64_t due = std::min<uint64_t>(c.bytes, elapsed_ms * 1000000u / byte_ns);
            ASSERT_EQ(got.size(), due) << "after " << elapsed_ms << " ms";
            if (got.size() < c.bytes) {
                pollfd p{dev->read_fd(), POLLIN, 0};
                EXPECT_EQ(poll(&p, 1, 0), 0) << "readable before the next byte is due";
                EXPECT_GT(dev->next_deadline_ms(), 0);
            }
        }
        EXPECT_EQ(elapsed_ms, c.ms);
        EXPECT_EQ(got, data);
        dev->set_dtr(false);
        dev->set_dtr(true);
    }
}

// Off again during the call, the rest comes as fast as the network brings it;
// an idle line stores up no time for a burst later.
TEST_F(ModemTest, PacingOffMidCallAndIdleLineStoresNoTime)
{
    const Bytes data = pattern(4800);
    auto server = sending_server(data);
    dev->set_pacing(true);
    quiet_setup();
    ASSERT_EQ(dial(server->raw_address(), "CONNECT 2400\r\n"), "\r\nCONNECT 2400\r\n");
    advance_ms(60000);                             // a minute with nothing on the line
    got.clear();
    type("g");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    drain();
    EXPECT_EQ(got.size(), 0u);
    for (int step = 0; step < 100; ++step) {
        advance_ms(10);
        drain();
    }
    EXPECT_EQ(got.size(), 240u);   // one second at 2400 bit/s
    dev->set_pacing(false);
    ASSERT_TRUE(wait_for(data.substr(4700)));
    EXPECT_EQ(got, data);
}

// ---- telnet ---------------------------------------------------------------------------------

TEST_F(ModemTest, TelnetNegotiatesAndDeliversEveryByteValue)
{
    TelnetPeer peer;
    Server server([&](int fd) {
        Bytes offer = cmd(DO, 24) + cmd(DO, 31) + cmd(WILL, 1) + cmd(WILL, 3) + cmd(DO, 39) +
                      cmd(WILL, 200) + cmd(DO, 1);
        send_all_fd(fd, offer.data(), offer.size());
        // Answer the client's own requests for BINARY both ways and SGA.
        if (!peer_until(fd, peer, [&] { return peer.has(DO, 0) && peer.has(WILL, 0) && peer.has(WILL, 24); }))
            return;
        Bytes reply = cmd(WILL, 0) + cmd(DO, 0) + "\xff\xfa\x18\x01\xff\xf0"s;
        send_all_fd(fd, reply.data(), reply.size());
        if (!peer_until(fd, peer, [&] { return peer.subnegotiations.size() >= 2; })) return;
        Bytes all;
        for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
        all = telnet_escape(all) + "END";
        send_all_fd(fd, all.data(), all.size());
        peer_until(fd, peer, [&] { return peer.data.find("done") != Bytes::npos; });
    });
    quiet_setup();
    got.clear();
    type("ATDT localhost:" + std::to_string(server.port()) + "\r");
    ASSERT_TRUE(wait_for("END")) << got;
    Bytes all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(got, "\r\nCONNECT 2400\r\n" + all + "END");
    type("done");
    server.finish();    // it ends once "done" has arrived

    EXPECT_TRUE(peer.has(DO, 0));        // our requests
    EXPECT_TRUE(peer.has(WILL, 0));
    EXPECT_TRUE(peer.has(DO, 3));
    EXPECT_TRUE(peer.has(WILL, 24));     // TTYPE and NAWS accepted
    EXPECT_TRUE(peer.has(WILL, 31));
    EXPECT_TRUE(peer.has(DO, 1));        // the server echoes
    EXPECT_TRUE(peer.has(WONT, 39));     // the rest refused
    EXPECT_TRUE(peer.has(DONT, 200));
    EXPECT_TRUE(peer.has(WONT, 1));      // we never echo
    EXPECT_EQ(peer.count(DO, 3), 1);     // answered once: no negotiation loop
    EXPECT_EQ(peer.count(WILL, 31), 1);
    ASSERT_EQ(peer.subnegotiations.size(), 2u);
    EXPECT_EQ(peer.subnegotiations[0], "\x1f\x00\x50\x00\x18"s);   // NAWS 80 x 24
    EXPECT_EQ(peer.subnegotiations[1], "\x18\x00" "ANSI.SYS"s);   // the line's type before any is told
    EXPECT_FALSE(dev->ssh_call());
    EXPECT_EQ(peer.data, "done");
}

TEST_F(ModemTest, TelnetWithoutBinaryFramesCarriageReturns)
{
    TelnetPeer peer;
    Server server([&](int fd) {
        if (!peer_until(fd, peer, [&] { return peer.has(DO, 0) && peer.has(WILL, 0); })) return;
        Bytes reply = cmd(WONT, 0) + cmd(DONT, 0) + "A\r\0B\r\nC\xff\xff\r"s + "\0D"s;
        send_all_fd(fd, reply.data(), reply.size());
        peer_until(fd, peer, [&] { return peer.data.find('z') != Bytes::npos; });
    });
    quiet_setup();
    got.clear();
    type("ATDT telnet://127.0.0.1:" + std::to_string(server.port()) + "\r");
    ASSERT_TRUE(wait_for("D"));
    EXPECT_EQ(got, "\r\nCONNECT 2400\r\nA\rB\r\nC\xff\rD");
    type("x\ry\r\n\xff");
    dev->set_break(true);      // a break travels as IAC BRK
    dev->set_break(false);
    type("z");
    server.finish();
    EXPECT_EQ(peer.data, "x\r\0y\r\n\xffz"s);
    EXPECT_TRUE(peer.has(243, 0));
}

TEST_F(ModemTest, TelnetCarriesOneMebibyteOfRandomBytesEachWay)
{
    constexpr size_t kSize = 1 << 20;
    std::mt19937 rng(1234);
    Bytes down(kSize, 0), up(kSize, 0);
    for (auto& c : down) c = static_cast<char>(rng());
    for (auto& c : up) c = static_cast<char>(rng());

    TelnetPeer peer;
    Server server([&](int fd) {
        if (!peer_until(fd, peer, [&] { return peer.has(DO, 0) && peer.has(WILL, 0); })) return;
        Bytes out = cmd(WILL, 0) + cmd(DO, 0) + "READY" + telnet_escape(down);
        // Send and receive at once, as a real server would.
        size_t sent = 0;
        uint8_t buf[65536];
        while (peer.data.size() < kSize) {
            pollfd p{fd, static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
            if (poll(&p, 1, 10000) <= 0) return;
            if (p.revents & POLLIN) {
                ssize_t r = recv(fd, buf, sizeof buf, 0);
                if (r <= 0) return;
                peer.feed(buf, static_cast<size_t>(r));
            }
            if ((p.revents & POLLOUT) && sent < out.size()) {
                ssize_t r = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (r <= 0) return;
                sent += static_cast<size_t>(r);
            }
        }
        if (send_all_fd(fd, out.data() + sent, out.size() - sent))
            peer_until(fd, peer, [] { return false; });   // until the client hangs up
    });
    quiet_setup();
    got.clear();
    type("ATDT 127.0.0.1:" + std::to_string(server.port()) + "\r");
    ASSERT_TRUE(wait_for("READY"));
    const size_t start = got.find("READY") + 5;

    size_t written = 0;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((written < kSize || got.size() < start + kSize) &&
           std::chrono::steady_clock::now() < give_up) {
        if (written < kSize)
            written += static_cast<size_t>(dev->write(reinterpret_cast<const uint8_t*>(up.data()) + written,
                                                      static_cast<int>(kSize - written)));
        idle(written < kSize);
    }
    ASSERT_EQ(written, kSize);
    ASSERT_EQ(got.size(), start + kSize);
    EXPECT_TRUE(got.compare(start, kSize, down) == 0);
    for (int i = 0; i < 2000 && dev->next_deadline_ms() >= 0; ++i) idle();   // until all is sent
    dev.reset();        // hang up: the server stops reading
    server.finish();
    ASSERT_EQ(peer.data.size(), kSize);
    EXPECT_TRUE(peer.data == up);
}

}  // namespace
