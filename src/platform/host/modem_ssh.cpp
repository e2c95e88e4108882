// SSH calls of the built-in modem. See modem_ssh.h for what the thread does
// and how it talks to the modem; the notes here say why.
//
// The thread runs libssh in blocking mode while the call is set up (the
// modem never waits for it: a hang-up shuts the TCP socket down, which ends
// any wait at once) and in non-blocking mode on line, where it has to watch
// both ends at the same time.
#include "platform/host/modem_ssh.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

struct SshCall {
    std::mutex lock;
    int tcp_fd = -1;          // shut down by a release while the session still owns it
    bool tcp_open = true;
    int pair_fd = -1;         // the thread's end
    std::atomic<uint8_t> stage{0};   // SshStage: how far the set-up has come
    int break_fd = -1;        // eventfd: breaks the modem asked for, sent by the thread
    ~SshCall() { if (break_fd >= 0) close(break_fd); }
    uint16_t port = 22;
    char host[256] = {};
    char user[256] = {};
    char terminal_type[32] = "vt102";
};

namespace {

// Set by the thread as the call moves on, read by the modem when S7 runs out.
enum SshStage : uint8_t { kStageKeyExchange, kStageLogin, kStageShell };

constexpr int kTries = 3;               // password and keyboard-interactive rounds, as OpenSSH
constexpr int kAnswerMax = 256;
constexpr long kSetupTimeoutS = 120;    // a silent server; the modem's S7 usually ends it first
constexpr int kDownChunk = 32768;
constexpr int kUpChunk = 16384;
constexpr uint32_t kBreakMs = 250;      // RFC 4335's break length, what a UART's break command holds

// ---- the conversation with the terminal, through the modem ------------------------

class Talk {
public:
    explicit Talk(int fd) : fd_(fd) {}

    bool record(SshRecord type, const void* data, int n)
    {
        uint8_t head[kSshRecordHeader] = {type, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
        return put(head, kSshRecordHeader) && put(data, n);
    }

    bool show(const char* text)
    {
        for (int n = static_cast<int>(std::strlen(text)); n > 0;) {
            const int part = std::min(n, kSshRecordMax);
            if (!record(kSshShow, text, part)) return false;
            text += part;
            n -= part;
        }
        return true;
    }

    // Text the server chose (prompts, instructions): printable ASCII only, so
    // nothing it sends before the user is logged in can drive the terminal.
    bool show_remote(const char* text)
    {
        char clean[kSshRecordMax];
        int n = 0;
        for (const char* p = text; *p && n < kSshRecordMax - 2; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '\n') { clean[n++] = '\r'; clean[n++] = '\n'; }
            else if (c == '\r') continue;
            else clean[n++] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
        }
        clean[n] = 0;
        return show(clean);
    }

    // One typed line after the prompt. Without echo nothing of it reaches the terminal. The
    // modem is told to take keys as the answer before the prompt shows, so a key typed the
    // moment the prompt appears is part of the answer, never a key that abandons the call.
    bool ask(const char* prompt, bool remote_prompt, char* answer, int max, bool echo)
    {
        int len = 0;
        answer[0] = 0;
        if (!record(kSshAsk, nullptr, 0)) return false;
        if (!(remote_prompt ? show_remote(prompt) : show(prompt))) return false;
        for (;;) {
            uint8_t c;
            const ssize_t r = recv(fd_, &c, 1, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;                        // the modem hung up
            if (c == '\n' && after_cr_) { after_cr_ = false; continue; }
            after_cr_ = c == '\r';
            if (c == '\r' || c == '\n') break;
            if (c == 0x08 || c == 0x7F) {
                if (len > 0) {
                    answer[--len] = 0;
                    if (echo && !show("\b \b")) return false;
                }
                continue;
            }
            if (len < max - 1) {
                answer[len++] = static_cast<char>(c);
                answer[len] = 0;
                const char one[2] = {static_cast<char>(c), 0};
                if (echo && c >= 0x20 && c < 0x7F && !show(one)) return false;
            }
        }
        return show("\r\n") && record(kSshAnswered, nullptr, 0);
    }

private:
    bool put(const void* data, int n)
    {
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            const ssize_t w = send(fd_, p, static_cast<size_t>(n), MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= static_cast<int>(w);
        }
        return true;
    }

    int fd_;
    bool after_cr_ = false;
};

void wipe(char* answer) { explicit_bzero(answer, kAnswerMax); }

// ---- set-up -----------------------------------------------------------------------

// ~ is $HOME, as the shell has it; the password file only when HOME is unset.
void ssh_dir(char* out, size_t size)
{
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = getpwuid(getuid());
        home = pw && pw->pw_dir ? pw->pw_dir : "/";
    }
    std::snprintf(out, size, "%s/.ssh", home);
}

const char* key_type_name(ssh_key key)
{
    switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_RSA: return "RSA";
    case SSH_KEYTYPE_ECDSA_P256:
    case SSH_KEYTYPE_ECDSA_P384:
    case SSH_KEYTYPE_ECDSA_P521: return "ECDSA";
    case SSH_KEYTYPE_ED25519: return "ED25519";
    default: return ssh_key_type_to_char(ssh_key_type(key));
    }
}

// "ED25519 key fingerprint is SHA256:..." for the server's key.
bool describe_key(ssh_session s, char* out, size_t size)
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(s, &key) != SSH_OK) return false;
    unsigned char* hash = nullptr;
    size_t hash_len = 0;
    bool ok = false;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_len) == 0) {
        char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_len);
        if (fp) {
            std::snprintf(out, size, "%s key fingerprint is %s", key_type_name(key), fp);
            ssh_string_free_char(fp);
            ok = true;
        }
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
    return ok;
}

// ---- @revoked lines of known_hosts ----
//
// libssh passes over lines with a marker, so a key the user revoked would be
// offered as unknown, or accepted where a plain line lists it too. They are
// looked for here first, as OpenSSH does: a line "@revoked PATTERNS TYPE KEY"
// whose patterns match the host and whose key is the server's refuses the
// call whatever else the file says. Hashed host names (|1|...) are not
// matched; "*" is what revocations usually name.

// OpenSSH's pattern: '*' any run, '?' any one character, case ignored.
bool pattern_matches(const char* p, const char* p_end, const char* s)
{
    for (; p < p_end; ++p, ++s) {
        if (*p == '*') {
            for (const char* rest = s;; ++rest) {
                if (pattern_matches(p + 1, p_end, rest)) return true;
                if (*rest == 0) return false;
            }
        }
        if (*s == 0) return false;
        if (*p != '?' && std::tolower(static_cast<unsigned char>(*p)) != std::tolower(static_cast<unsigned char>(*s)))
            return false;
    }
    return *s == 0;
}

// A comma-separated list: a negated pattern ("!name") that matches rules the
// host out whatever else matches.
bool host_in_patterns(const char* list, const char* list_end, const char* host)
{
    bool matched = false;
    for (const char* p = list; p < list_end;) {
        const char* end = p;
        while (end < list_end && *end != ',') ++end;
        const bool negated = *p == '!';
        if (pattern_matches(p + (negated ? 1 : 0), end, host)) {
            if (negated) return false;
            matched = true;
        }
        p = end + 1;
    }
    return matched;
}

// The next blank-separated field of a line; false at its end.
bool next_field(const char*& p, const char*& start, const char*& end)
{
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 0 || *p == '\n' || *p == '\r' || *p == '#') return false;
    start = p;
    while (*p != 0 && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
    end = p;
    return true;
}

// Whether known_hosts revokes the server's key for this host (label: "host"
// or "[host]:port", as the file names it).
bool key_revoked(ssh_session s, const char* known, const char* label)
{
    FILE* f = std::fopen(known, "re");
    if (!f) return false;
    ssh_key server = nullptr;
    if (ssh_get_server_publickey(s, &server) != SSH_OK) {
        std::fclose(f);
        return false;
    }
    bool revoked = false;
    char line[16384];
    while (!revoked && std::fgets(line, sizeof line, f)) {
        const char* p = line;
        const char *a, *b;
        if (!next_field(p, a, b) || b - a != 8 || std::strncmp(a, "@revoked", 8) != 0) continue;
        const char *hosts, *hosts_end, *type, *type_end, *blob, *blob_end;
        if (!next_field(p, hosts, hosts_end) || !next_field(p, type, type_end) || !next_field(p, blob, blob_end))
            continue;
        if (!host_in_patterns(hosts, hosts_end, label)) continue;
        char type_name[64];
        if (type_end - type >= static_cast<long>(sizeof type_name)) continue;
        std::snprintf(type_name, sizeof type_name, "%.*s", static_cast<int>(type_end - type), type);
        line[blob_end - line] = 0;   // the key's base64 as a string of its own
        ssh_key listed = nullptr;
        if (ssh_pki_import_pubkey_base64(blob, ssh_key_type_from_name(type_name), &listed) == SSH_OK) {
            revoked = ssh_key_cmp(listed, server, SSH_KEY_CMP_PUBLIC) == 0;
            ssh_key_free(listed);
        }
    }
    ssh_key_free(server);
    std::fclose(f);
    return revoked;
}

// A key that is not the host's own, or is revoked, is refused outright, as
// OpenSSH does: the warning, then the reason the call ends.
bool refuse_key(Talk& talk, const char* warning, char* why, size_t why_size)
{
    talk.show(warning);
    std::snprintf(why, why_size, "Host key verification failed.");
    return false;
}

// Empty when all is well, else the one line that says why the call ends.
bool check_host_key(ssh_session s, const char* known, const char* label, Talk& talk, char* why, size_t why_size)
{
    char key[256];
    if (!describe_key(s, key, sizeof key)) {
        std::snprintf(why, why_size, "SSH: the host's key cannot be read");
        return false;
    }
    char text[768];
    if (key_revoked(s, known, label)) {
        // A revoked key is no question: it may be a stolen one.
        std::snprintf(text, sizeof text,
                      "WARNING: REVOKED HOST KEY DETECTED!\r\n"
                      "The key of %s is marked as revoked in ~/.ssh/known_hosts: a stolen key may "
                      "be impersonating the host.\r\n%s.\r\n",
                      label, key);
        return refuse_key(talk, text, why, why_size);
    }
    switch (ssh_session_is_known_server(s)) {
    case SSH_KNOWN_HOSTS_OK:
        return true;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        // Someone may be in the middle; OpenSSH refuses too, and so do we.
        std::snprintf(text, sizeof text,
                      "WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!\r\n"
                      "The key of %s is not the one in ~/.ssh/known_hosts: someone may be "
                      "eavesdropping.\r\n%s.\r\n",
                      label, key);
        return refuse_key(talk, text, why, why_size);
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN: {
        std::snprintf(text, sizeof text,
                      "The authenticity of host '%s' can't be established.\r\n%s.\r\n"
                      "Are you sure you want to continue connecting (yes/no)? ",
                      label, key);
        char answer[kAnswerMax];
        if (!talk.ask(text, false, answer, sizeof answer, true)) return false;
        if (strcasecmp(answer, "yes") != 0) {
            std::snprintf(why, why_size, "Host key verification failed.");
            return false;
        }
        if (ssh_session_update_known_hosts(s) != SSH_OK) {
            std::snprintf(why, why_size, "SSH: the key could not be added to ~/.ssh/known_hosts");
            return false;
        }
        std::snprintf(text, sizeof text, "Permanently added '%s' to the list of known hosts.\r\n", label);
        return talk.show(text);
    }
    case SSH_KNOWN_HOSTS_ERROR:
    default:
        std::snprintf(why, why_size, "SSH: ~/.ssh/known_hosts cannot be read: %s", ssh_get_error(s));
        return false;
    }
}

enum class Auth { kIn, kDenied, kBroken };

Auth keyboard_interactive(ssh_session s, Talk& talk)
{
    char answer[kAnswerMax];
    for (int tries = 0; tries < kTries; ++tries) {
        int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
        while (rc == SSH_AUTH_INFO) {
            const char* name = ssh_userauth_kbdint_getname(s);
            const char* instruction = ssh_userauth_kbdint_getinstruction(s);
            if (name && *name && !(talk.show_remote(name) && talk.show("\r\n"))) return Auth::kBroken;
            if (instruction && *instruction && !(talk.show_remote(instruction) && talk.show("\r\n")))
                return Auth::kBroken;
            const int prompts = ssh_userauth_kbdint_getnprompts(s);
            for (int i = 0; i < prompts; ++i) {
                char echo = 0;
                const char* prompt = ssh_userauth_kbdint_getprompt(s, static_cast<unsigned>(i), &echo);
                const bool got = talk.ask(prompt ? prompt : "", true, answer, sizeof answer, echo != 0);
                const int set = got ? ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), answer) : -1;
                wipe(answer);
                if (set < 0) return Auth::kBroken;
            }
            rc = ssh_userauth_kbdint(s, nullptr, nullptr);
        }
        if (rc == SSH_AUTH_SUCCESS) return Auth::kIn;
        if (rc == SSH_AUTH_ERROR) return Auth::kBroken;
        if (tries + 1 < kTries && !talk.show("Permission denied, please try again.\r\n")) return Auth::kBroken;
    }
    return Auth::kDenied;
}

Auth password(ssh_session s, const char* label, Talk& talk)
{
    char prompt[640];
    std::snprintf(prompt, sizeof prompt, "%s's password: ", label);
    char answer[kAnswerMax];
    for (int tries = 0; tries < kTries; ++tries) {
        if (!talk.ask(prompt, false, answer, sizeof answer, false)) {
            wipe(answer);
            return Auth::kBroken;
        }
        const int rc = ssh_userauth_password(s, nullptr, answer);
        wipe(answer);
        if (rc == SSH_AUTH_SUCCESS) return Auth::kIn;
        if (rc == SSH_AUTH_ERROR) return Auth::kBroken;
        if (tries + 1 < kTries && !talk.show("Permission denied, please try again.\r\n")) return Auth::kBroken;
    }
    return Auth::kDenied;
}

void method_names(int methods, char* out, size_t size)
{
    struct Name { int bit; const char* name; };
    constexpr Name kNames[] = {{SSH_AUTH_METHOD_PUBLICKEY, "publickey"},
                               {SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive"},
                               {SSH_AUTH_METHOD_PASSWORD, "password"},
                               {SSH_AUTH_METHOD_HOSTBASED, "hostbased"}};
    out[0] = 0;
    for (const Name& n : kNames)
        if (methods & n.bit) {
            const size_t len = std::strlen(out);
            std::snprintf(out + len, size - len, "%s%s", len ? "," : "", n.name);
        }
}

bool authenticate(ssh_session s, const char* user_label, Talk& talk, char* why, size_t why_size)
{
    int rc = ssh_userauth_none(s, nullptr);
    if (rc == SSH_AUTH_SUCCESS) return true;
    int methods = rc == SSH_AUTH_ERROR ? 0 : ssh_userauth_list(s, nullptr);
    const int offered = methods;
    Auth got = rc == SSH_AUTH_ERROR ? Auth::kBroken : Auth::kDenied;
    if (got == Auth::kDenied && (methods & SSH_AUTH_METHOD_PUBLICKEY)) {
        // The agent first, then ~/.ssh/id_ed25519, id_ecdsa, id_rsa; keys
        // with a passphrase are passed over.
        rc = ssh_userauth_publickey_auto(s, nullptr, nullptr);
        got = rc == SSH_AUTH_SUCCESS ? Auth::kIn : rc == SSH_AUTH_ERROR ? Auth::kBroken : Auth::kDenied;
        if (got == Auth::kDenied) methods = ssh_userauth_list(s, nullptr);
    }
    if (got == Auth::kDenied && (methods & SSH_AUTH_METHOD_INTERACTIVE)) {
        got = keyboard_interactive(s, talk);
        if (got == Auth::kDenied) methods = ssh_userauth_list(s, nullptr);
    }
    if (got == Auth::kDenied && (methods & SSH_AUTH_METHOD_PASSWORD)) got = password(s, user_label, talk);
    if (got == Auth::kIn) return true;
    if (got == Auth::kDenied) {
        char names[128];
        method_names(offered, names, sizeof names);
        std::snprintf(why, why_size, "%s: Permission denied (%s).", user_label, names);
    } else if (why[0] == 0) {
        std::snprintf(why, why_size, "SSH: %s", ssh_get_error(s));
    }
    return false;
}

// ---- on line ----------------------------------------------------------------------

// Moves the channel's bytes both ways until either end leaves. Neither side
// is read faster than the other takes: the pair's buffer and the channel's
// window are the flow control, so a slow terminal slows the far end.
// A break the modem asked for goes out once every byte before it has: the
// request waits for its reply, blocking, which takes one round trip.
void send_breaks(ssh_session s, ssh_channel ch, int break_fd)
{
    uint64_t count = 0;
    if (break_fd < 0 || read(break_fd, &count, sizeof count) != sizeof count) return;
    ssh_set_blocking(s, 1);
    for (; count > 0; --count) ssh_channel_request_send_break(ch, kBreakMs);
    ssh_set_blocking(s, 0);
}

void carry(ssh_session s, ssh_channel ch, int pair, int break_fd)
{
    ssh_set_blocking(s, 0);
    const int net = ssh_get_fd(s);
    uint8_t down[kDownChunk];
    uint8_t up[kUpChunk];
    int down_len = 0, down_off = 0, up_len = 0, up_off = 0;
    for (;;) {
        bool moved = false;
        if (down_len == 0) {
            down_off = 0;
            // With a pty the far end has one stream; stderr is not read, since
            // asking for it takes in packets that may hold stdout bytes.
            const int n = ssh_channel_read_nonblocking(ch, down, sizeof down, 0);
            if (n == SSH_ERROR) return;
            if (n > 0) down_len = n;
        }
        if (down_len > 0) {
            const ssize_t w = send(pair, down + down_off, static_cast<size_t>(down_len), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w > 0) {
                down_off += static_cast<int>(w);
                down_len -= static_cast<int>(w);
                moved = true;
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            }
        }
        if (up_len == 0) {
            up_off = 0;
            const ssize_t r = recv(pair, up, sizeof up, MSG_DONTWAIT);
            if (r == 0) return;                                   // the modem hung up
            if (r > 0) up_len = static_cast<int>(r);
            else if (errno != EAGAIN && errno != EINTR) return;
        }
        bool pending = (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) != 0;
        if (up_len == 0 && !pending) send_breaks(s, ch, break_fd);
        if (up_len > 0 && !pending) {
            // Only what the window takes, so libssh never holds more than that.
            const int n = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(up_len), ssh_channel_window_size(ch)));
            if (n > 0) {
                const int w = ssh_channel_write(ch, up + up_off, static_cast<uint32_t>(n));
                if (w == SSH_ERROR) return;
                if (w > 0) {
                    up_off += w;
                    up_len -= w;
                    moved = true;
                }
            }
            pending = (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) != 0;
        }
        if (down_len == 0 && (ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch))) return;
        if (moved) continue;
        // libssh may have taken in the far end's bytes while writing: they
        // sit in its buffer and the socket no longer says so.
        // Looking may also take in the far end's EOF: then nothing more comes
        // on the socket to wake the poll below.
        if (down_len == 0) {
            const int waiting = ssh_channel_poll(ch, 0);
            if (waiting > 0) continue;
            if (waiting == SSH_EOF || waiting == SSH_ERROR) return;
        }

        pollfd p[3] = {{pair, 0, 0}, {net, 0, 0}, {break_fd, POLLIN, 0}};
        if (up_len == 0) p[0].events |= POLLIN;
        if (down_len > 0) p[0].events |= POLLOUT;
        if (down_len == 0 || up_len > 0) p[1].events |= POLLIN;   // data, or the window growing
        if (pending) p[1].events |= POLLOUT;
        if (poll(p, 3, -1) < 0 && errno != EINTR) return;
        if (p[0].revents & (POLLHUP | POLLERR)) return;
        if (p[1].revents & POLLOUT) ssh_blocking_flush(s, 0);
        if (p[1].revents & (POLLHUP | POLLERR)) {
            if (ssh_channel_read_nonblocking(ch, down, 0, 0) == SSH_ERROR) return;
        }
        if ((p[1].revents & POLLIN) && down_len > 0) ssh_blocking_flush(s, 0);   // take in window changes
    }
}

// No session took the socket over: it is ours to close, and a release must
// not shut it down after (the number may be another descriptor's by then).
void drop_socket(SshCall& c)
{
    {
        std::lock_guard<std::mutex> hold(c.lock);
        c.tcp_open = false;
    }
    close(c.tcp_fd);
}

void report(Talk& talk, const char* why)
{
    talk.record(kSshFailed, why, static_cast<int>(std::min<size_t>(std::strlen(why), kSshRecordMax)));
}

bool make_blocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Everything the session is told before it connects; a refused option ends
// the call, since a session without it would dial with libssh's defaults.
bool configure(ssh_session s, const SshCall& c, const char* dir, const char* known, char* why, size_t why_size)
{
    int fd = c.tcp_fd;
    unsigned port = c.port;
    long timeout = kSetupTimeoutS;
    const bool no = false;
    const char* user = c.user[0] ? c.user : std::getenv("USER");
    struct Option { ssh_options_e type; const void* value; const char* name; };
    const Option options[] = {
        {SSH_OPTIONS_FD, &fd, "socket"},
        {SSH_OPTIONS_HOST, c.host, "host name"},
        {SSH_OPTIONS_PORT, &port, "port"},
        // No ~/.ssh/config and no /etc/ssh/ssh_config: the dial string says it all.
        {SSH_OPTIONS_PROCESS_CONFIG, &no, "configuration file setting"},
        {SSH_OPTIONS_SSH_DIR, dir, "key directory"},
        {SSH_OPTIONS_KNOWNHOSTS, known, "known hosts file"},
        {SSH_OPTIONS_TIMEOUT, &timeout, "time limit"},
        // None named: libssh takes the user we run as.
        {SSH_OPTIONS_USER, user && *user ? user : nullptr, "user name"},
    };
    for (const Option& o : options) {
        if (!o.value || ssh_options_set(s, o.type, o.value) == SSH_OK) continue;
        const char* detail = ssh_get_error(s);
        std::snprintf(why, why_size, "SSH: the session's %s cannot be set%s%s", o.name,
                      detail && *detail ? ": " : "", detail ? detail : "");
        return false;
    }
    return true;
}

void run_call(SshCall& c, Talk& talk)
{
    char why[768] = {};
    // The pair is made non-blocking for the modem's end and the TCP socket
    // was for its connect; here both block, since libssh's set-up and the
    // questions to the terminal wait in them.
    if (!make_blocking(c.pair_fd) || !make_blocking(c.tcp_fd)) {
        char text[128];
        std::snprintf(why, sizeof why, "SSH: the call's sockets cannot be set to block: %s",
                      strerror_r(errno, text, sizeof text));
        drop_socket(c);
        return report(talk, why);
    }
    char label[300];
    if (c.port == 22) std::snprintf(label, sizeof label, "%s", c.host);
    else std::snprintf(label, sizeof label, "[%s]:%u", c.host, static_cast<unsigned>(c.port));

    ssh_session s = ssh_new();
    if (!s) {
        drop_socket(c);
        return report(talk, "SSH: no memory");
    }
    char dir[4096], known[4200];
    ssh_dir(dir, sizeof dir);
    std::snprintf(known, sizeof known, "%s/known_hosts", dir);
    if (!configure(s, c, dir, known, why, sizeof why)) {
        // libssh takes the socket over in ssh_connect only: until then it stays ours.
        ssh_free(s);
        drop_socket(c);
        return report(talk, why);
    }

    char user_label[600];
    char* who = nullptr;
    ssh_options_get(s, SSH_OPTIONS_USER, &who);
    std::snprintf(user_label, sizeof user_label, "%s@%s", who ? who : "", c.host);
    if (who) ssh_string_free_char(who);

    ssh_channel ch = nullptr;
    bool up = false;
    const bool connected = ssh_connect(s) == SSH_OK;
    if (!connected) std::snprintf(why, sizeof why, "SSH: %s", ssh_get_error(s));
    else c.stage.store(kStageLogin);
    if (connected && check_host_key(s, known, label, talk, why, sizeof why) &&
        authenticate(s, user_label, talk, why, sizeof why)) {
        c.stage.store(kStageShell);
        ch = ssh_channel_new(s);
        if (!ch || ssh_channel_open_session(ch) != SSH_OK ||
            ssh_channel_request_pty_size(ch, c.terminal_type, 80, 24) != SSH_OK ||
            ssh_channel_request_shell(ch) != SSH_OK) {
            std::snprintf(why, sizeof why, "SSH: no shell: %s", ssh_get_error(s));
        } else {
            up = talk.record(kSshUp, nullptr, 0);
        }
    }
    if (up) carry(s, ch, c.pair_fd, c.break_fd);
    else if (why[0]) report(talk, why);

    if (ch) {
        ssh_channel_close(ch);
        ssh_channel_free(ch);
    }
    {
        // libssh closes the socket with the session; a release must not touch it after that.
        std::lock_guard<std::mutex> hold(c.lock);
        c.tcp_open = false;
    }
    ssh_disconnect(s);
    ssh_free(s);
}

// The thread's own share of the call, let go as it ends.
void* call_thread(void* arg)
{
    auto* holder = static_cast<std::shared_ptr<SshCall>*>(arg);
    SshCall& c = **holder;
    Talk talk(c.pair_fd);
    run_call(c, talk);
    close(c.pair_fd);
    delete holder;
    return nullptr;
}

} // namespace

std::shared_ptr<SshCall> ssh_call_start(int tcp_fd, const char* host, uint16_t port, const char* user,
                                        const char* terminal_type, int* modem_fd)
{
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
    // Non-blocking from the start: the modem's end stays so, and the thread
    // makes its own block, where a failure has the call's reason line.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        close(tcp_fd);
        return nullptr;
    }
    auto call = std::make_shared<SshCall>();
    call->tcp_fd = tcp_fd;
    call->pair_fd = pair[1];
    call->break_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    call->port = port;
    std::snprintf(call->host, sizeof call->host, "%s", host);
    std::snprintf(call->user, sizeof call->user, "%s", user);
    std::snprintf(call->terminal_type, sizeof call->terminal_type, "%s", terminal_type);

    auto* holder = new std::shared_ptr<SshCall>(call);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, call_thread, holder) != 0) {
        delete holder;
        close(pair[0]);
        close(pair[1]);
        close(tcp_fd);
        return nullptr;
    }
    pthread_detach(thread);
    *modem_fd = pair[0];
    return call;
}

const char* ssh_call_stalled(const SshCall* c)
{
    const uint8_t stage = c ? c->stage.load() : uint8_t{kStageKeyExchange};
    switch (stage) {
    case kStageKeyExchange: return "SSH: the host did not finish the key exchange within S7 seconds";
    case kStageLogin: return "SSH: the host did not finish the login within S7 seconds";
    default: return "SSH: the host did not open a shell within S7 seconds";
    }
}

void ssh_call_break(SshCall* call)
{
    const uint64_t one = 1;
    if (call && call->break_fd >= 0 && write(call->break_fd, &one, sizeof one) < 0) {
        // A counter that is full has breaks enough waiting.
    }
}

void ssh_call_release(std::shared_ptr<SshCall>& call)
{
    if (!call) return;
    {
        std::lock_guard<std::mutex> hold(call->lock);
        if (call->tcp_open) shutdown(call->tcp_fd, SHUT_RDWR);
    }
    call.reset();
}
