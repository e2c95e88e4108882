// The built-in Hayes modem: AT commands in, TCP and telnet calls out.
// See modem.h for what it does; the notes here say why it is built this way.
#include "platform/host/modem.h"

#include "platform/host/device.h"
#include "platform/host/telnet.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

ModemClock g_clock = nullptr;

uint64_t monotonic_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t now_ms() { return g_clock ? g_clock() : monotonic_ms(); }

// Result codes, numbered as Hayes numbered them.
enum Result : uint8_t {
    kOk = 0, kConnect = 1, kRing = 2, kNoCarrier = 3, kError = 4, kNoDialtone = 6, kBusy = 7,
    kNoAnswer = 8
};
constexpr const char* kResultText[] = {"OK",          "CONNECT", "RING",     "NO CARRIER", "ERROR",
                                       nullptr,       "NO DIALTONE", "BUSY", "NO ANSWER"};

// CONNECT codes by line rate (X1 and up); a rate not listed reports code 1.
struct ConnectCode { unsigned bps; uint8_t code; };
constexpr ConnectCode kConnectCodes[] = {
    {600, 9},    {1200, 5},   {2400, 10},  {4800, 11},  {7200, 13},  {9600, 12},  {12000, 14},
    {14400, 15}, {19200, 16}, {38400, 17}, {57600, 18}, {115200, 19}};

// S-registers S0-S12 with their factory values. Used here: S2 escape
// character (above 127: no escape), S3 end of line, S4 line feed, S5
// backspace, S7 seconds to wait for a connection, S12 guard time in 1/50 s.
constexpr int kSRegs = 13;
constexpr uint8_t kSFactory[kSRegs] = {0, 0, 43, 13, 10, 8, 2, 50, 2, 6, 14, 95, 50};

constexpr int kDteReserve = 1024;     // room kept for one command line's results
constexpr int kNetReplyRoom = 4096;   // socket room terminal bytes leave for telnet replies
constexpr int kNetInChunk = 8192;
constexpr int kLookupsMax = 8;        // lookups still running (abandoned ones finish alone)
constexpr int kFlushPollMs = 20;      // bytes held for the socket: look again this soon

enum class Call : uint8_t { kIdle, kResolving, kConnecting, kOnline, kOnlineCommand };
enum class Edit : uint8_t { kWaitA, kWaitT, kInLine };

// One name lookup. The helper thread and the modem share it; an abandoned
// lookup (the call was aborted) frees itself when the thread lets go.
struct Lookup {
    char host[kModemLineMax + 1] = {};
    char port[8] = {};
    int efd = -1;                       // readable once done
    std::atomic<bool> done{false};
    int error = 0;
    addrinfo* result = nullptr;
    ~Lookup()
    {
        if (result) freeaddrinfo(result);
        if (efd >= 0) close(efd);
    }
};

std::atomic<int> g_lookups_running{0};

void* lookup_thread(void* arg)
{
    auto* holder = static_cast<std::shared_ptr<Lookup>*>(arg);
    Lookup& job = **holder;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    job.error = getaddrinfo(job.host, job.port, &hints, &job.result);
    job.done.store(true, std::memory_order_release);
    const uint64_t one = 1;
    (void)!::write(job.efd, &one, sizeof one);
    delete holder;
    g_lookups_running.fetch_sub(1);
    return nullptr;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool starts_with_nocase(const char* s, const char* prefix)
{
    for (; *prefix; ++s, ++prefix)
        if (upper(*s) != upper(*prefix)) return false;
    return true;
}

// host, host:port, [v6]:port, bare v6, each optionally behind telnet:// or
// raw://. False for an empty host or a port that is not 1-65535.
bool parse_address(const char* s, bool* telnet, char* host, char* port)
{
    *telnet = true;
    if (starts_with_nocase(s, "telnet://")) {
        s += 9;
    } else if (starts_with_nocase(s, "raw://")) {
        *telnet = false;
        s += 6;
    }
    char text[kModemLineMax + 1];
    std::snprintf(text, sizeof text, "%s", s);
    size_t len = std::strlen(text);
    while (len > 0 && text[len - 1] == '/') text[--len] = 0;
    const char* port_text = nullptr;
    if (text[0] == '[') {
        char* close_bracket = std::strchr(text, ']');
        if (!close_bracket) return false;
        *close_bracket = 0;
        if (close_bracket[1] == ':') port_text = close_bracket + 2;
        else if (close_bracket[1] != 0) return false;
        std::snprintf(host, kModemLineMax + 1, "%s", text + 1);
    } else {
        char* colon = std::strchr(text, ':');
        if (colon && std::strchr(colon + 1, ':') == nullptr) {
            *colon = 0;
            port_text = colon + 1;
        }
        std::snprintf(host, kModemLineMax + 1, "%s", text);
    }
    if (host[0] == 0) return false;
    unsigned value = 23;
    if (port_text) {
        if (*port_text == 0) return false;
        value = 0;
        for (const char* p = port_text; *p; ++p) {
            if (*p < '0' || *p > '9') return false;
            value = value * 10 + static_cast<unsigned>(*p - '0');
            if (value > 65535) return false;
        }
        if (value == 0) return false;
    }
    std::snprintf(port, 8, "%u", value);
    return true;
}

class Modem final : public ComDevice {
public:
    Modem()
    {
        ep_ = epoll_create1(EPOLL_CLOEXEC);
        wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        epoll_ctl(ep_, EPOLL_CTL_ADD, wake_, &ev);
        factory();
        telnet_init(&tel_);
    }

    ~Modem() override
    {
        drop_call();
        if (wake_ >= 0) close(wake_);
        if (ep_ >= 0) close(ep_);
    }

    int read(uint8_t* buf, int max) override
    {
        pump();
        int n = 0;
        if (dte_len_ > 0) {
            n = dte_len_ < max ? dte_len_ : max;
            std::memcpy(buf, dte_, static_cast<size_t>(n));
            std::memmove(dte_, dte_ + n, static_cast<size_t>(dte_len_ - n));
            dte_len_ -= n;
        } else if (call_ == Call::kOnline && max > 0) {
            n = receive(buf, max);
        }
        if (dte_len_ == 0 && wake_set_) {
            uint64_t v;
            (void)!::read(wake_, &v, sizeof v);
            wake_set_ = false;
        }
        update_interest();
        return n;
    }

    int write(const uint8_t* buf, int n) override
    {
        pump();
        int i = 0;
        while (i < n) {
            if (call_ == Call::kResolving || call_ == Call::kConnecting) {
                // A real modem abandons the call on any key.
                ++i;
                drop_call();
                result(kNoCarrier);
            } else if (call_ == Call::kOnline) {
                i += online_write(buf + i, n - i);
                break;
            } else {
                if (kModemToDte - dte_len_ < kDteReserve) break;
                command_byte(buf[i++]);
            }
        }
        flush_net();
        update_interest();
        return i;
    }

    void set_line(unsigned bps, int, char, int) override { bps_ = bps; }

    void set_dtr(bool on) override
    {
        const bool dropped = dtr_ && !on;
        dtr_ = on;
        if (!dropped || call_ == Call::kIdle) return;
        switch (amp_d_) {
        case 0:
            break;
        case 1:
            if (call_ == Call::kOnline) {
                call_ = Call::kOnlineCommand;
                plus_count_ = 0;
                result(kOk);
            }
            break;
        case 3:
            drop_call();
            factory();
            result(kNoCarrier);
            break;
        default:
            drop_call();
            result(kNoCarrier);
            break;
        }
        update_interest();
    }

    void set_break(bool on) override
    {
        // Telnet has a command for it; a raw stream has nothing to carry it.
        if (on && telnet_ && (call_ == Call::kOnline || call_ == Call::kOnlineCommand)) {
            const uint8_t brk[] = {kTelIac, kTelBrk};
            net_append(brk, 2);
            flush_net();
            update_interest();
        }
    }

    bool carrier() override
    {
        return amp_c_ == 0 || call_ == Call::kOnline || call_ == Call::kOnlineCommand;
    }

    uint8_t msr_lines() override { return static_cast<uint8_t>(0x30 | (carrier() ? 0x80 : 0)); }

    int pending() override { return dte_len_; }

    int read_fd() override { return ep_; }

    int write_fd() override
    {
        if (call_ == Call::kOnline) return online_room() >= 2 ? wake_ : sock_;
        if (call_ == Call::kResolving || call_ == Call::kConnecting) return wake_;
        return kModemToDte - dte_len_ >= kDteReserve ? wake_ : -1;
    }

    int next_deadline_ms() override
    {
        int64_t best = -1;
        const uint64_t now = now_ms();
        auto consider = [&](uint64_t at) {
            const int64_t ms = at > now ? static_cast<int64_t>(at - now) : 0;
            if (best < 0 || ms < best) best = ms;
        };
        if (call_ == Call::kResolving || call_ == Call::kConnecting) consider(dial_deadline_);
        if (call_ == Call::kOnline && plus_count_ == 3) consider(escape_at_);
        if (net_len_ > 0) consider(now + kFlushPollMs);
        return best > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(best);
    }

    void service() override
    {
        pump();
        update_interest();
    }

private:
    // ---- results and echo toward the terminal ------------------------------
    void dte_put(const void* p, int n)
    {
        if (n > kModemToDte - dte_len_) n = kModemToDte - dte_len_;   // full: the rest is lost
        if (n <= 0) return;
        std::memcpy(dte_ + dte_len_, p, static_cast<size_t>(n));
        dte_len_ += n;
        if (!wake_set_) {
            const uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
            wake_set_ = true;
        }
    }
    void dte_byte(uint8_t c) { dte_put(&c, 1); }

    void dte_text_line(const char* text, bool verbose)
    {
        if (verbose) {
            dte_byte(s_[3]);
            dte_byte(s_[4]);
        }
        dte_put(text, static_cast<int>(std::strlen(text)));
        dte_byte(s_[3]);
        if (verbose) dte_byte(s_[4]);
    }

    // Information text (I, Sn?): shown whatever Q says.
    void info(const char* text)
    {
        if (verbose_) {
            dte_text_line(text, true);
        } else {
            dte_put(text, static_cast<int>(std::strlen(text)));
            dte_byte(s_[3]);
            dte_byte(s_[4]);
        }
    }

    // What the X level lets a call-progress result be.
    Result allowed(Result r) const
    {
        switch (r) {
        case kBusy:
        case kNoAnswer: return (xlevel_ == 3 || xlevel_ == 4) ? r : kNoCarrier;
        case kNoDialtone: return (xlevel_ == 2 || xlevel_ == 4) ? r : kNoCarrier;
        default: return r;
        }
    }

    void result(Result r)
    {
        if (quiet_) return;
        r = allowed(r);
        if (verbose_) {
            dte_text_line(kResultText[r], true);
        } else {
            char text[4];
            std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(r));
            dte_text_line(text, false);
        }
    }

    void connect_result()
    {
        if (quiet_) return;
        uint8_t code = kConnect;
        if (xlevel_ > 0)
            for (const ConnectCode& c : kConnectCodes)
                if (c.bps == bps_) code = c.code;
        char text[24];
        if (!verbose_) std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(code));
        else if (xlevel_ == 0 || bps_ == 300) std::snprintf(text, sizeof text, "CONNECT");
        else std::snprintf(text, sizeof text, "CONNECT %u", bps_);
        dte_text_line(text, verbose_);
    }

    // ---- command mode ----------------------------------------------------------
    void factory()
    {
        echo_ = true;
        verbose_ = true;
        quiet_ = false;
        xlevel_ = 4;
        amp_c_ = 1;
        amp_d_ = 2;
        std::memcpy(s_, kSFactory, sizeof s_);
    }

    void command_byte(uint8_t c)
    {
        if (echo_) {
            if (c == s_[5]) {
                const uint8_t rub[] = {c, ' ', c};
                dte_put(rub, 3);
            } else {
                dte_byte(c);
            }
        }
        switch (edit_) {
        case Edit::kWaitA:
            if (c == 'A' || c == 'a') edit_ = Edit::kWaitT;
            break;
        case Edit::kWaitT:
            if (c == 'T' || c == 't') {
                edit_ = Edit::kInLine;
                line_len_ = 0;
                line_overflow_ = false;
            } else if (c == '/') {
                edit_ = Edit::kWaitA;
                execute(last_);
            } else if (c != 'A' && c != 'a') {
                edit_ = Edit::kWaitA;
            }
            break;
        case Edit::kInLine:
            if (c == s_[3]) {
                edit_ = Edit::kWaitA;
                line_[line_len_] = 0;
                if (line_overflow_) {
                    result(kError);
                } else {
                    std::memcpy(last_, line_, static_cast<size_t>(line_len_) + 1);
                    execute(line_);
                }
            } else if (c == s_[5]) {
                if (line_len_ > 0) --line_len_;
                else edit_ = Edit::kWaitT;
            } else if (c > ' ' && c < 0x7F) {
                if (line_len_ < kModemLineMax) line_[line_len_++] = static_cast<char>(c);
                else line_overflow_ = true;
            }
            break;
        }
    }

    // Decimal after a command letter; none is 0. -1 when above 255.
    static int number(const char* s, int* i)
    {
        int v = 0;
        while (s[*i] >= '0' && s[*i] <= '9') {
            v = v * 10 + (s[*i] - '0');
            if (v > 255) v = 256;
            ++*i;
        }
        return v > 255 ? -1 : v;
    }

    void execute(const char* s)
    {
        int i = 0;
        while (s[i]) {
            const char c = upper(s[i++]);
            int v = 0;
            if (c != 'D' && c != 'S' && c != '&') v = number(s, &i);
            switch (c) {
            case 'E':
                if (v < 0 || v > 1) return result(kError);
                echo_ = v == 1;
                break;
            case 'V':
                if (v < 0 || v > 1) return result(kError);
                verbose_ = v == 1;
                break;
            case 'Q':
                if (v < 0 || v > 1) return result(kError);
                quiet_ = v == 1;
                break;
            case 'X':
                if (v < 0 || v > 4) return result(kError);
                xlevel_ = static_cast<uint8_t>(v);
                break;
            case 'L':
            case 'M':   // speaker volume and mode: no speaker to set
                if (v < 0 || v > 3) return result(kError);
                break;
            case 'H':
                if (v < 0 || v > 1) return result(kError);
                if (v == 0) drop_call();
                break;
            case 'Z':
                if (v < 0 || v > 1) return result(kError);
                drop_call();
                factory();
                return result(kOk);    // the rest of the line is not read, as on a Hayes
            case 'O':
                if (v < 0 || v > 1) return result(kError);
                if (call_ != Call::kOnlineCommand) return result(kNoCarrier);
                call_ = Call::kOnline;
                plus_count_ = 0;
                last_tx_ms_ = now_ms();
                return connect_result();
            case 'I':
                switch (v) {
                case 0: info("Palvero TCP modem"); break;
                case 1: info("000"); break;
                case 2: break;
                default: return result(kError);
                }
                break;
            case 'S': {
                const int reg = number(s, &i);
                if (reg < 0 || reg >= kSRegs) return result(kError);
                if (s[i] == '=') {
                    ++i;
                    const int value = number(s, &i);
                    if (value < 0) return result(kError);
                    s_[reg] = static_cast<uint8_t>(value);
                } else if (s[i] == '?') {
                    ++i;
                    char text[4];
                    std::snprintf(text, sizeof text, "%03u", static_cast<unsigned>(s_[reg]));
                    info(text);
                } else {
                    return result(kError);
                }
                break;
            }
            case '&': {
                const char what = upper(s[i]);
                if (what == 0) return result(kError);
                ++i;
                v = number(s, &i);
                if (what == 'F' && v == 0) factory();
                else if (what == 'C' && v >= 0 && v <= 1) amp_c_ = static_cast<uint8_t>(v);
                else if (what == 'D' && v >= 0 && v <= 3) amp_d_ = static_cast<uint8_t>(v);
                else return result(kError);
                break;
            }
            case 'D':
                return dial(s + i);
            default:
                return result(kError);
            }
        }
        result(kOk);
    }

    // ---- dialing -------------------------------------------------------------------
    void dial(const char* s)
    {
        if (call_ != Call::kIdle) return result(kError);
        // T or P (tone or pulse) may lead, unless the address itself starts there.
        if ((upper(*s) == 'T' || upper(*s) == 'P') && !starts_with_nocase(s, "telnet://"))
            ++s;
        auto job = std::make_shared<Lookup>();
        bool telnet = true;
        if (!parse_address(s, &telnet, job->host, job->port)) return result(kError);
        telnet_ = telnet;
        refused_ = false;
        dial_deadline_ = now_ms() + static_cast<uint64_t>(s_[7]) * 1000u;
        lookup_ = job;
        call_ = Call::kResolving;

        // A numeric address needs no lookup and no thread.
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        if (getaddrinfo(job->host, job->port, &hints, &job->result) == 0) {
            job->done.store(true);
            return resolved();
        }
        job->result = nullptr;
        job->efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (job->efd < 0 || g_lookups_running.load() >= kLookupsMax) {
            drop_call();
            return result(kNoCarrier);
        }
        g_lookups_running.fetch_add(1);
        auto* holder = new std::shared_ptr<Lookup>(job);
        pthread_t thread;
        if (pthread_create(&thread, nullptr, lookup_thread, holder) != 0) {
            delete holder;
            g_lookups_running.fetch_sub(1);
            drop_call();
            return result(kNoCarrier);
        }
        pthread_detach(thread);
        epoll_event ev{};
        ev.events = EPOLLIN;
        epoll_ctl(ep_, EPOLL_CTL_ADD, job->efd, &ev);
    }

    void resolved()
    {
        if (lookup_->efd >= 0) epoll_ctl(ep_, EPOLL_CTL_DEL, lookup_->efd, nullptr);
        if (lookup_->error != 0 || lookup_->result == nullptr) {
            drop_call();
            return result(kNoDialtone);
        }
        next_address_ = lookup_->result;
        try_next_address();
    }

    void try_next_address()
    {
        for (; next_address_; next_address_ = next_address_->ai_next) {
            const addrinfo* a = next_address_;
            sock_ = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           a->ai_protocol);
            if (sock_ < 0) continue;
            // Urgent bytes stay in the stream: telnetd sends the Synch (RFC 854)
            // as urgent data with the IAC as the urgent byte, which Linux would
            // otherwise pull out, leaving its DM in the data; on a raw stream
            // the urgent byte is simply one of the peer's bytes.
            const int on = 1;
            setsockopt(sock_, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
            if (connect(sock_, a->ai_addr, a->ai_addrlen) == 0) {
                next_address_ = next_address_->ai_next;
                return connected();
            }
            if (errno == EINPROGRESS) {
                next_address_ = next_address_->ai_next;
                call_ = Call::kConnecting;
                return;
            }
            if (errno == ECONNREFUSED) refused_ = true;
            close(sock_);
            sock_ = -1;
        }
        const bool refused = refused_;
        drop_call();
        result(refused ? kBusy : kNoCarrier);
    }

    void check_connect()
    {
        pollfd p{sock_, POLLOUT, 0};
        if (poll(&p, 1, 0) <= 0) return;
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(sock_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err == 0) return connected();
        if (err == ECONNREFUSED) refused_ = true;
        sock_events_ = 0;            // closing the socket takes it out of the epoll set
        close(sock_);
        sock_ = -1;
        try_next_address();
    }

    void connected()
    {
        const int one = 1;
        setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        lookup_.reset();
        next_address_ = nullptr;
        call_ = Call::kOnline;
        plus_count_ = 0;
        last_tx_ms_ = now_ms();
        net_head_ = net_len_ = 0;
        telnet_init(&tel_);
        connect_result();
        if (telnet_) {
            uint8_t start[kTelnetStartMax];
            net_append(start, telnet_start(&tel_, start));
        }
    }

    // Ends whatever call there is (dialing or connected), silently.
    void drop_call()
    {
        if (sock_ >= 0) {
            if (sock_events_) epoll_ctl(ep_, EPOLL_CTL_DEL, sock_, nullptr);
            close(sock_);
            sock_ = -1;
        }
        sock_events_ = 0;
        // The helper thread may still hold the lookup (and its descriptor open).
        if (lookup_ && lookup_->efd >= 0) epoll_ctl(ep_, EPOLL_CTL_DEL, lookup_->efd, nullptr);
        lookup_.reset();
        next_address_ = nullptr;
        call_ = Call::kIdle;
        plus_count_ = 0;
        net_head_ = net_len_ = 0;
    }

    void hang_up_lost()
    {
        drop_call();
        result(kNoCarrier);
    }

    // ---- on line --------------------------------------------------------------------
    int net_free() const { return kModemToNet - net_len_; }
    int online_room() const { return net_free() - kNetReplyRoom; }

    void net_append(const uint8_t* p, int n)
    {
        // Callers size their bytes to the free room; never overwrite the ring.
        if (n > net_free()) n = net_free();
        int tail = (net_head_ + net_len_) % kModemToNet;
        for (int done = 0; done < n;) {
            int run = kModemToNet - tail;
            if (run > n - done) run = n - done;
            std::memcpy(net_ + tail, p + done, static_cast<size_t>(run));
            done += run;
            tail = (tail + run) % kModemToNet;
        }
        net_len_ += n;
    }

    void flush_net()
    {
        if (sock_ < 0 || net_len_ == 0 || call_ == Call::kConnecting) return;
        while (net_len_ > 0) {
            iovec iov[2];
            const int first = kModemToNet - net_head_ < net_len_ ? kModemToNet - net_head_ : net_len_;
            iov[0] = {net_ + net_head_, static_cast<size_t>(first)};
            iov[1] = {net_, static_cast<size_t>(net_len_ - first)};
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = net_len_ > first ? 2 : 1;
            const ssize_t r = sendmsg(sock_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r > 0) {
                net_head_ = static_cast<int>((net_head_ + r) % kModemToNet);
                net_len_ -= static_cast<int>(r);
                continue;
            }
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            return hang_up_lost();
        }
        net_head_ = 0;
    }

    int online_write(const uint8_t* p, int n)
    {
        int taken = 0;
        if (telnet_) {
            uint8_t enc[4096];
            while (taken < n) {
                int cap = online_room();
                if (cap > static_cast<int>(sizeof enc)) cap = sizeof enc;
                if (cap < 2) break;
                int used = 0;
                const int len = telnet_encode(&tel_, p + taken, n - taken, enc, cap, &used);
                net_append(enc, len);
                taken += used;
            }
        } else {
            taken = online_room();
            if (taken > n) taken = n;
            if (taken < 0) taken = 0;
            net_append(p, taken);
        }
        if (taken > 0) {
            const uint64_t now = now_ms();
            escape_scan(p, taken, now);
            last_tx_ms_ = now;
        }
        return taken;
    }

    // Hayes escape: S12 guard time of silence, three S2 characters each within
    // the guard time of the last, then the guard time again (checked in pump).
    // The characters themselves still go to the far end, as on a modem.
    void escape_scan(const uint8_t* p, int n, uint64_t now)
    {
        if (s_[2] > 127) {
            plus_count_ = 0;
            return;
        }
        // A first S2 counts only at the start of a write (after silence), so a
        // write longer than three bytes, or one not ending in S2, leaves no escape.
        if (n > 3 || p[n - 1] != s_[2]) {
            plus_count_ = 0;
            return;
        }
        const uint64_t guard = static_cast<uint64_t>(s_[12]) * 20u;
        for (int i = 0; i < n; ++i) {
            const bool quiet_before = i == 0 && now - last_tx_ms_ >= guard;
            if (p[i] != s_[2]) {
                plus_count_ = 0;
            } else if (quiet_before) {
                plus_count_ = 1;
            } else if (plus_count_ == 1 || plus_count_ == 2) {
                ++plus_count_;
            } else {
                plus_count_ = 0;
            }
        }
        if (plus_count_ == 3) escape_at_ = now + guard;
    }

    int receive(uint8_t* buf, int max)
    {
        if (!telnet_) {
            const ssize_t r = recv(sock_, buf, static_cast<size_t>(max), MSG_DONTWAIT);
            return received(r) ? static_cast<int>(r) : 0;
        }
        int limit = (net_free() - kTelnetReplySlack) / kTelnetReplyPerByte;
        if (limit > max) limit = max;
        if (limit > kNetInChunk) limit = kNetInChunk;
        if (limit <= 0) return 0;
        const ssize_t r = recv(sock_, in_, static_cast<size_t>(limit), MSG_DONTWAIT);
        if (!received(r)) return 0;
        int reply_len = 0;
        const int n = telnet_receive(&tel_, in_, static_cast<int>(r), buf, reply_, &reply_len);
        net_append(reply_, reply_len);
        flush_net();
        return n;
    }

    bool received(ssize_t r)
    {
        if (r > 0) return true;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
        hang_up_lost();      // the far end closed or the connection broke
        return false;
    }

    // ---- timers and progress, run from every entry point ------------------------------
    void pump()
    {
        const uint64_t now = now_ms();
        switch (call_) {
        case Call::kResolving:
            if (lookup_->done.load(std::memory_order_acquire)) resolved();
            break;
        case Call::kConnecting:
            check_connect();
            break;
        case Call::kOnline:
            if (plus_count_ == 3 && now >= escape_at_) {
                call_ = Call::kOnlineCommand;
                plus_count_ = 0;
                edit_ = Edit::kWaitA;
                result(kOk);
            }
            break;
        case Call::kOnlineCommand: {
            // Not reading the socket here, so look for the far end leaving.
            pollfd p{sock_, POLLRDHUP, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                return hang_up_lost();
            break;
        }
        case Call::kIdle:
            break;
        }
        if ((call_ == Call::kResolving || call_ == Call::kConnecting) && now >= dial_deadline_) {
            drop_call();
            result(kNoAnswer);
        }
        flush_net();
    }

    void update_interest()
    {
        uint32_t want = 0;
        if (sock_ >= 0) {
            switch (call_) {
            case Call::kConnecting:
                want = EPOLLOUT;
                break;
            case Call::kOnline:
                if (!telnet_ || net_free() >= kTelnetReplySlack + kTelnetReplyPerByte) want |= EPOLLIN;
                if (net_len_ > 0) want |= EPOLLOUT;
                break;
            case Call::kOnlineCommand:
                want = EPOLLRDHUP;
                if (net_len_ > 0) want |= EPOLLOUT;
                break;
            default:
                break;
            }
        }
        if (want == sock_events_) return;
        epoll_event ev{};
        ev.events = want;
        if (want == 0) epoll_ctl(ep_, EPOLL_CTL_DEL, sock_, nullptr);
        else epoll_ctl(ep_, sock_events_ ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, sock_, &ev);
        sock_events_ = want;
    }

    // descriptors
    int ep_ = -1;              // what read_fd() hands the idle wait
    int wake_ = -1;            // eventfd: set while results wait for the terminal
    bool wake_set_ = false;
    int sock_ = -1;
    uint32_t sock_events_ = 0; // the socket's events in ep_ (0: not in it)

    // settings
    bool echo_ = true, verbose_ = true, quiet_ = false, dtr_ = true;
    uint8_t xlevel_ = 4, amp_c_ = 1, amp_d_ = 2;
    uint8_t s_[kSRegs] = {};
    unsigned bps_ = 2400;

    // command line
    Edit edit_ = Edit::kWaitA;
    char line_[kModemLineMax + 1] = {};
    char last_[kModemLineMax + 1] = {};
    int line_len_ = 0;
    bool line_overflow_ = false;

    // call
    Call call_ = Call::kIdle;
    bool telnet_ = true;
    bool refused_ = false;
    uint64_t dial_deadline_ = 0;
    std::shared_ptr<Lookup> lookup_;
    const addrinfo* next_address_ = nullptr;
    TelnetState tel_{};

    // escape
    uint8_t plus_count_ = 0;
    uint64_t last_tx_ms_ = 0;
    uint64_t escape_at_ = 0;

    // buffers
    uint8_t dte_[kModemToDte];
    int dte_len_ = 0;
    uint8_t net_[kModemToNet];
    int net_head_ = 0, net_len_ = 0;
    uint8_t in_[kNetInChunk];
    uint8_t reply_[kNetInChunk * kTelnetReplyPerByte + kTelnetReplySlack];
};

} // namespace

void modem_set_clock(ModemClock clock) { g_clock = clock; }

ComDevice* modem_device_create() { return new Modem(); }
