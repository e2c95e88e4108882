// The built-in Hayes modem's network side: the interpreter of hayes.h in
// front of TCP and telnet calls. See modem.h for what it does; the notes
// here say why it is built this way.
#include "platform/host/modem.h"

#include "platform/host/device.h"
#include "platform/host/modem_ssh.h"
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

uint64_t now_ns()
{
    if (g_clock) return g_clock() * 1000000u;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

constexpr int kNetReplyRoom = 4096;   // socket room terminal bytes leave for telnet replies
constexpr int kNetInChunk = 8192;
constexpr int kLookupsMax = 8;        // lookups still running (abandoned ones finish alone)
constexpr int kFlushPollMs = 20;      // bytes held for the socket: look again this soon
// Pacing: a wake-up later than the next byte's time is made good up to
// kPaceSlackNs (the program was drawing), so the rate holds under load; an
// idle line stores up no time. The idle wait comes back when kPaceStepNs of
// line time is due (one byte at the slowest rates), not for every byte.
constexpr uint64_t kPaceSlackNs = 50000000;
constexpr uint64_t kPaceStepNs = 10000000;
constexpr uint64_t kBitsNs = 10000000000u;   // ten bits a byte (start, 8 data, stop), in ns x bps

// Where the network side of a call stands; the interpreter keeps the rest.
// kSshSetup: the TCP connection is up and the call's SSH thread sets up the
// session; sock_ is then our end of its socket pair, as it stays on line.
enum class Net : uint8_t { kIdle, kResolving, kConnecting, kSshSetup, kConnected };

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

class Modem final : public ComDevice, public HayesNet {
public:
    Modem()
    {
        ep_ = epoll_create1(EPOLL_CLOEXEC);
        wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        epoll_ctl(ep_, EPOLL_CTL_ADD, wake_, &ev);
        hayes_init(&at_, this, now_ms());
        telnet_init(&tel_);
        telnet_set_terminal_type(&tel_, host_terminal_type());
    }

    ~Modem() override
    {
        hang_up();
        if (wake_ >= 0) close(wake_);
        if (ep_ >= 0) close(ep_);
    }

    // ---- ComDevice ----------------------------------------------------------------
    int read(uint8_t* buf, int max) override
    {
        pump();
        int n = hayes_to_dte(&at_, buf, max);
        if (n == 0 && hayes_data_mode(&at_) && max > 0) n = receive(buf, max);
        settle();
        return n;
    }

    int write(const uint8_t* buf, int n) override
    {
        pump();
        const int taken = hayes_from_dte(&at_, buf, n, now_ms());
        flush_net();
        settle();
        return taken;
    }

    bool set_line(unsigned bps, int, char, int) override
    {
        hayes_set_rate(&at_, bps);
        return true;
    }

    void set_pacing(bool on) override
    {
        pacing_ = on;
        pace_busy_ = false;
        settle();
    }

    void set_dtr(bool on) override
    {
        hayes_set_dtr(&at_, on, now_ms());
        settle();
    }

    void set_break(bool on) override
    {
        if (!on) return;
        hayes_break(&at_);
        flush_net();
        settle();
    }

    bool carrier() override { return hayes_carrier(&at_); }

    uint8_t msr_lines() override { return static_cast<uint8_t>(0x30 | (carrier() ? 0x80 : 0)); }

    int pending() override { return hayes_pending(&at_); }

    bool ssh_call() override { return ssh_ && state_ != Net::kIdle; }

    // A switch during a telnet call answers the server's next TTYPE SEND with it.
    void terminal_type_changed() override { telnet_set_terminal_type(&tel_, host_terminal_type()); }

    int read_fd() override { return ep_; }

    int write_fd() override
    {
        switch (hayes_call(&at_)) {
        case HayesCall::kOnline: return online_room() >= 2 ? wake_ : sock_;
        case HayesCall::kDialing: return wake_;
        default: return hayes_takes_commands(&at_) ? wake_ : -1;
        }
    }

    int next_deadline_ms() override
    {
        const uint64_t now = now_ms();
        int64_t best = hayes_next_deadline(&at_, now);
        if (net_len_ > 0 && (best < 0 || best > kFlushPollMs)) best = kFlushPollMs;
        if (paced() && pace_busy_) {
            const uint64_t step = byte_ns() > kPaceStepNs ? byte_ns() : kPaceStepNs;
            const uint64_t at = pace_free_ns_ + step;
            const uint64_t now_n = now_ns();
            const int64_t ms = at > now_n ? static_cast<int64_t>((at - now_n + 999999) / 1000000) : 0;
            if (best < 0 || ms < best) best = ms;
        }
        return best > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(best);
    }

    void service() override
    {
        pump();
        settle();
    }

    // ---- HayesNet -------------------------------------------------------------------
    HayesDial dial(const HayesAddress& to) override
    {
        auto job = std::make_shared<Lookup>();
        std::snprintf(job->host, sizeof job->host, "%s", to.host);
        std::snprintf(job->port, sizeof job->port, "%u", static_cast<unsigned>(to.port));
        telnet_ = to.scheme == HayesScheme::kTelnet;
        ssh_ = to.scheme == HayesScheme::kSsh;
        if (ssh_) {
            std::snprintf(ssh_user_, sizeof ssh_user_, "%s", to.user);
            ssh_port_ = to.port;
        }
        refused_ = false;
        lookup_ = job;
        state_ = Net::kResolving;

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
        if (job->efd < 0 || g_lookups_running.load() >= kLookupsMax) return HayesDial::kNoCarrier;
        g_lookups_running.fetch_add(1);
        auto* holder = new std::shared_ptr<Lookup>(job);
        pthread_t thread;
        if (pthread_create(&thread, nullptr, lookup_thread, holder) != 0) {
            delete holder;
            g_lookups_running.fetch_sub(1);
            return HayesDial::kNoCarrier;
        }
        pthread_detach(thread);
        epoll_event ev{};
        ev.events = EPOLLIN;
        epoll_ctl(ep_, EPOLL_CTL_ADD, job->efd, &ev);
        return HayesDial::kPending;
    }

    // Ends whatever call there is (dialing or connected), silently.
    void hang_up() override
    {
        ssh_call_release(ssh_call_);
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
        state_ = Net::kIdle;
        net_head_ = net_len_ = 0;
        pace_busy_ = false;
    }

    int send(const uint8_t* p, int n) override
    {
        int taken = 0;
        if (state_ == Net::kSshSetup) {
            // An answer the call's thread asked for: straight to it, never
            // through the ring, so no copy of a password stays behind here.
            const ssize_t w = ::send(sock_, p, static_cast<size_t>(n), MSG_DONTWAIT | MSG_NOSIGNAL);
            return w > 0 ? static_cast<int>(w) : 0;
        }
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
        return taken;
    }

    void send_break() override
    {
        // Telnet has a command for it, ssh a channel request; a raw stream
        // has nothing to carry it.
        if (ssh_ && ssh_call_) ssh_call_break(ssh_call_.get());
        if (!telnet_ || state_ != Net::kConnected) return;
        const uint8_t brk[] = {kTelIac, kTelBrk};
        net_append(brk, 2);
    }

private:
    // ---- dialing ---------------------------------------------------------------------
    HayesDial resolved()
    {
        if (lookup_->efd >= 0) epoll_ctl(ep_, EPOLL_CTL_DEL, lookup_->efd, nullptr);
        if (lookup_->error != 0 || lookup_->result == nullptr) return HayesDial::kNoDialtone;
        next_address_ = lookup_->result;
        return try_next_address();
    }

    HayesDial try_next_address()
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
                state_ = Net::kConnecting;
                return HayesDial::kPending;
            }
            if (errno == ECONNREFUSED) refused_ = true;
            close(sock_);
            sock_ = -1;
        }
        return refused_ ? HayesDial::kBusy : HayesDial::kNoCarrier;
    }

    HayesDial check_connect()
    {
        pollfd p{sock_, POLLOUT, 0};
        if (poll(&p, 1, 0) <= 0) return HayesDial::kPending;
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(sock_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err == 0) return connected();
        if (err == ECONNREFUSED) refused_ = true;
        sock_events_ = 0;            // closing the socket takes it out of the epoll set
        close(sock_);
        sock_ = -1;
        return try_next_address();
    }

    HayesDial connected()
    {
        const int one = 1;
        setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        next_address_ = nullptr;
        if (ssh_) return ssh_start();
        lookup_.reset();
        state_ = Net::kConnected;
        net_head_ = net_len_ = 0;
        telnet_init(&tel_);
        telnet_set_terminal_type(&tel_, host_terminal_type());
        if (telnet_) {
            uint8_t start[kTelnetStartMax];
            net_append(start, telnet_start(&tel_, start));
        }
        return HayesDial::kConnected;
    }

    void hang_up_lost() { hayes_lost(&at_, now_ms()); }

    // ---- SSH set-up --------------------------------------------------------------------
    HayesDial ssh_start()
    {
        if (sock_events_) epoll_ctl(ep_, EPOLL_CTL_DEL, sock_, nullptr);
        sock_events_ = 0;
        const int tcp = sock_;
        sock_ = -1;
        int pair = -1;
        ssh_call_ = ssh_call_start(tcp, lookup_->host, ssh_port_, ssh_user_, host_ssh_terminal_type(), &pair);
        lookup_.reset();
        if (!ssh_call_) return HayesDial::kNoCarrier;
        sock_ = pair;
        state_ = Net::kSshSetup;
        return HayesDial::kPending;
    }

    int ssh_show_room() const { return kHayesToDte - 64 - hayes_pending(&at_); }

    // The thread's records, each taken whole once the terminal has room for it.
    void ssh_records()
    {
        while (state_ == Net::kSshSetup && hayes_call(&at_) == HayesCall::kDialing) {
            uint8_t rec[kSshRecordHeader + kSshRecordMax];
            ssize_t r = recv(sock_, rec, kSshRecordHeader, MSG_PEEK | MSG_DONTWAIT);
            if (r == 0) return hayes_dial_result(&at_, HayesDial::kNoCarrier, now_ms());
            if (r < kSshRecordHeader) return;
            const int len = rec[1] | (rec[2] << 8);
            if (len > kSshRecordMax) return hayes_dial_result(&at_, HayesDial::kNoCarrier, now_ms());
            if ((rec[0] == kSshShow || rec[0] == kSshFailed) && len + 2 > ssh_show_room()) return;
            r = recv(sock_, rec, static_cast<size_t>(kSshRecordHeader + len), MSG_PEEK | MSG_DONTWAIT);
            if (r < kSshRecordHeader + len) return;
            (void)!recv(sock_, rec, static_cast<size_t>(kSshRecordHeader + len), MSG_DONTWAIT);
            const uint8_t* text = rec + kSshRecordHeader;
            const uint64_t now = now_ms();
            switch (rec[0]) {
            case kSshShow: hayes_dial_show(&at_, text, len); break;
            case kSshAsk: hayes_dial_answering(&at_, true, now); break;
            case kSshAnswered: hayes_dial_answering(&at_, false, now); break;
            case kSshUp:
                state_ = Net::kConnected;
                telnet_ = false;
                net_head_ = net_len_ = 0;
                return hayes_dial_result(&at_, HayesDial::kConnected, now);
            case kSshFailed: {
                static const uint8_t kEol[] = {'\r', '\n'};
                hayes_dial_show(&at_, text, len);
                hayes_dial_show(&at_, kEol, 2);
                return hayes_dial_result(&at_, HayesDial::kNoCarrier, now);
            }
            default: return hayes_dial_result(&at_, HayesDial::kNoCarrier, now);
            }
        }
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
        if (sock_ < 0 || net_len_ == 0 || state_ != Net::kConnected) return;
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

    // ---- pacing ------------------------------------------------------------------------
    bool paced() const { return pacing_ && at_.bps > 0 && hayes_data_mode(&at_) && state_ == Net::kConnected; }
    uint64_t byte_ns() const { return at_.bps > 0 ? kBitsNs / at_.bps : 0; }

    // Bytes the line has carried by now and not yet handed over (up to max).
    // Only the bytes read from the socket are the line's: the rest stays in the
    // network's buffers, which slow the far end down, so nothing is lost.
    int pace_allowance(int max)
    {
        const uint64_t now = now_ns();
        if (!pace_busy_) {
            // An idle line: a byte that waits starts down the line now.
            uint8_t c;
            pace_free_ns_ = now;
            if (recv(sock_, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return 1;   // the read sees what it is
            pace_busy_ = true;
            return 0;
        }
        if (now > pace_free_ns_ + kPaceSlackNs) pace_free_ns_ = now - kPaceSlackNs;
        const uint64_t due = now > pace_free_ns_ ? (now - pace_free_ns_) / byte_ns() : 0;
        return due > static_cast<uint64_t>(max) ? max : static_cast<int>(due);
    }

    void pace_carried(ssize_t r)
    {
        if (r > 0) {
            pace_free_ns_ += static_cast<uint64_t>(r) * byte_ns();
            pace_busy_ = true;
        } else {
            pace_busy_ = false;
        }
    }

    // The next byte is not due yet: the socket's readiness is no reason to wake.
    bool pace_waiting() const { return paced() && pace_busy_ && now_ns() < pace_free_ns_ + byte_ns(); }

    int receive(uint8_t* buf, int max)
    {
        const bool pace = paced();
        if (pace) {
            max = pace_allowance(max);
            if (max == 0) return 0;
        }
        if (!telnet_) {
            const ssize_t r = recv(sock_, buf, static_cast<size_t>(max), MSG_DONTWAIT);
            if (pace) pace_carried(r);
            return received(r) ? static_cast<int>(r) : 0;
        }
        int limit = (net_free() - kTelnetReplySlack) / kTelnetReplyPerByte;
        if (limit > max) limit = max;
        if (limit > kNetInChunk) limit = kNetInChunk;
        if (limit <= 0) return 0;
        const ssize_t r = recv(sock_, in_, static_cast<size_t>(limit), MSG_DONTWAIT);
        if (pace) pace_carried(r);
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

    // ---- progress, run from every entry point ---------------------------------------
    void pump()
    {
        const uint64_t now = now_ms();
        switch (state_) {
        case Net::kResolving:
            if (lookup_->done.load(std::memory_order_acquire))
                hayes_dial_result(&at_, resolved(), now);
            break;
        case Net::kConnecting:
            hayes_dial_result(&at_, check_connect(), now);
            break;
        case Net::kSshSetup:
            ssh_records();
            break;
        case Net::kConnected:
            if (hayes_call(&at_) == HayesCall::kOnlineCommand) {
                // Not reading the socket here, so look for the far end leaving.
                pollfd p{sock_, POLLRDHUP, 0};
                if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                    return hayes_lost(&at_, now);
            }
            break;
        case Net::kIdle:
            break;
        }
        // S7 is about to end an SSH set-up: the reason first, as every other
        // failure of the call has one.
        if (state_ == Net::kSshSetup && hayes_call(&at_) == HayesCall::kDialing &&
            hayes_next_deadline(&at_, now) == 0) {
            static const uint8_t kEol[] = {'\r', '\n'};
            const char* why = ssh_call_stalled(ssh_call_.get());
            hayes_dial_show(&at_, reinterpret_cast<const uint8_t*>(why), static_cast<int>(std::strlen(why)));
            hayes_dial_show(&at_, kEol, 2);
        }
        hayes_poll(&at_, now);
        flush_net();
    }

    // After every entry: the wake descriptor says whether results wait for
    // the terminal, the socket's events what the call waits for.
    void settle()
    {
        const bool results = hayes_pending(&at_) > 0;
        if (results && !wake_set_) {
            const uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
            wake_set_ = true;
        } else if (!results && wake_set_) {
            uint64_t v;
            (void)!::read(wake_, &v, sizeof v);
            wake_set_ = false;
        }
        update_interest();
    }

    void update_interest()
    {
        uint32_t want = 0;
        if (sock_ >= 0) {
            if (state_ == Net::kConnecting) {
                want = EPOLLOUT;
            } else if (state_ == Net::kSshSetup) {
                if (ssh_show_room() >= kSshRecordMax + 2) want = EPOLLIN;
            } else if (state_ == Net::kConnected && hayes_data_mode(&at_)) {
                if ((!telnet_ || net_free() >= kTelnetReplySlack + kTelnetReplyPerByte) && !pace_waiting())
                    want |= EPOLLIN;
                if (net_len_ > 0) want |= EPOLLOUT;
            } else if (state_ == Net::kConnected) {
                want = EPOLLRDHUP;
                if (net_len_ > 0) want |= EPOLLOUT;
            }
        }
        if (want == sock_events_) return;
        epoll_event ev{};
        ev.events = want;
        if (want == 0) epoll_ctl(ep_, EPOLL_CTL_DEL, sock_, nullptr);
        else epoll_ctl(ep_, sock_events_ ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, sock_, &ev);
        sock_events_ = want;
    }

    HayesModem at_{};

    // descriptors
    int ep_ = -1;              // what read_fd() hands the idle wait
    int wake_ = -1;            // eventfd: set while results wait for the terminal
    bool wake_set_ = false;
    int sock_ = -1;
    uint32_t sock_events_ = 0; // the socket's events in ep_ (0: not in it)

    // call
    Net state_ = Net::kIdle;
    bool telnet_ = true;
    bool ssh_ = false;
    std::shared_ptr<SshCall> ssh_call_;  // released at every hang-up; the call's thread holds its own
    char ssh_user_[kModemLineMax + 1] = {};
    uint16_t ssh_port_ = 22;
    bool refused_ = false;
    bool pacing_ = false;
    bool pace_busy_ = false;             // bytes are on their way down the line
    uint64_t pace_free_ns_ = 0;          // when the line has carried every byte handed over
    std::shared_ptr<Lookup> lookup_;
    const addrinfo* next_address_ = nullptr;
    TelnetState tel_{};

    // buffers
    uint8_t net_[kModemToNet];
    int net_head_ = 0, net_len_ = 0;
    uint8_t in_[kNetInChunk];
    uint8_t reply_[kNetInChunk * kTelnetReplyPerByte + kTelnetReplySlack];
};

} // namespace

void modem_set_clock(ModemClock clock) { g_clock = clock; }

ComDevice* modem_device_create() { return new Modem(); }
