// Telnet client options and framing: RFC 854, RFC 855, RFC 1143 (Q method).
// Written here rather than taken from a library: the subnegotiation buffer is
// capped and every parser state consumes its byte, so no input can make it
// read past a buffer, grow, or loop.
#include "platform/host/telnet.h"

#include <cstring>

namespace {

constexpr uint8_t kTtypeIs = 0, kTtypeSend = 1;
constexpr uint8_t kNawsWidth = 80, kNawsHeight = 24;

// Which options we accept when asked: on our side (DO x), on the server's (WILL x).
constexpr bool accept_us(uint8_t opt)
{
    return opt == kTelOptBinary || opt == kTelOptSga || opt == kTelOptTtype || opt == kTelOptNaws;
}
constexpr bool accept_him(uint8_t opt)
{
    return opt == kTelOptBinary || opt == kTelOptEcho || opt == kTelOptSga;
}

void put3(uint8_t* reply, int* len, uint8_t verb, uint8_t opt)
{
    reply[(*len)++] = kTelIac;
    reply[(*len)++] = verb;
    reply[(*len)++] = opt;
}

// Our side became enabled: options that report something at once do it here.
void us_enabled(uint8_t opt, uint8_t* reply, int* len)
{
    if (opt != kTelOptNaws) return;
    constexpr uint8_t naws[] = {kTelIac, kTelSb, kTelOptNaws, 0, kNawsWidth, 0, kNawsHeight,
                                kTelIac, kTelSe};
    std::memcpy(reply + *len, naws, sizeof naws);
    *len += sizeof naws;
}

// RFC 1143 section 7, receipt of WILL/WONT (for `him`, answering DO/DONT) or of
// DO/DONT (for `us`, answering WILL/WONT). `q` is the option's state byte.
void q_receive_yes(uint8_t* q, uint8_t opt, bool accept, uint8_t yes_verb, uint8_t no_verb,
                   bool ours, uint8_t* reply, int* len)
{
    const uint8_t s = *q & 0x7F;
    const bool opposite = (*q & kQOpposite) != 0;
    switch (s) {
    case kQNo:
        if (accept) {
            *q = kQYes;
            put3(reply, len, yes_verb, opt);
            if (ours) us_enabled(opt, reply, len);
        } else {
            put3(reply, len, no_verb, opt);
        }
        break;
    case kQYes:
        break;
    case kQWantNo:
        // Our refusal was answered by an agreement: the peer is in error.
        // Take it as agreed when we had queued the opposite request.
        *q = opposite ? kQYes : kQNo;
        if (opposite && ours) us_enabled(opt, reply, len);
        break;
    case kQWantYes:
        if (opposite) {
            *q = kQWantNo;
            put3(reply, len, no_verb, opt);
        } else {
            *q = kQYes;
            if (ours) us_enabled(opt, reply, len);
        }
        break;
    }
}

void q_receive_no(uint8_t* q, uint8_t opt, uint8_t yes_verb, uint8_t no_verb, uint8_t* reply,
                  int* len)
{
    const uint8_t s = *q & 0x7F;
    const bool opposite = (*q & kQOpposite) != 0;
    switch (s) {
    case kQNo:
        break;
    case kQYes:
        *q = kQNo;
        put3(reply, len, no_verb, opt);
        break;
    case kQWantNo:
        if (opposite) {
            *q = kQWantYes;
            put3(reply, len, yes_verb, opt);
        } else {
            *q = kQNo;
        }
        break;
    case kQWantYes:
        *q = kQNo;
        break;
    }
}

void subnegotiation_end(TelnetState* t, uint8_t* reply, int* len)
{
    if (t->sb_overflow || t->sb_len < 1) return;
    if (t->sb_option == kTelOptTtype && t->sb_buf[0] == kTtypeSend &&
        (t->us[kTelOptTtype] & 0x7F) == kQYes) {
        reply[(*len)++] = kTelIac;
        reply[(*len)++] = kTelSb;
        reply[(*len)++] = kTelOptTtype;
        reply[(*len)++] = kTtypeIs;
        for (const char* p = t->terminal_type; *p; ++p) reply[(*len)++] = static_cast<uint8_t>(*p);
        reply[(*len)++] = kTelIac;
        reply[(*len)++] = kTelSe;
    }
}

// The byte after IAC (also reached from an IAC inside a subnegotiation that
// is not IAC SE or IAC IAC: the subnegotiation is abandoned, the command kept).
uint8_t after_iac(uint8_t c)
{
    switch (c) {
    case kTelWill: return kTelWillSeen;
    case kTelWont: return kTelWontSeen;
    case kTelDo: return kTelDoSeen;
    case kTelDont: return kTelDontSeen;
    case kTelSb: return kTelSbOption;
    default: return kTelData;          // NOP, GA, DM, AYT, a stray SE ...: nothing to do
    }
}

} // namespace

void telnet_init(TelnetState* t)
{
    std::memset(t, 0, sizeof *t);
    t->state = kTelData;
    telnet_set_terminal_type(t, "ansi.sys");
}

bool telnet_set_terminal_type(TelnetState* t, const char* type)
{
    const size_t n = std::strlen(type);
    if (n > static_cast<size_t>(kTelnetTypeMax)) return false;
    for (size_t i = 0; i <= n; ++i) {
        const char c = type[i];
        t->terminal_type[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return true;
}

int telnet_start(TelnetState* t, uint8_t* reply)
{
    int len = 0;
    t->him[kTelOptBinary] = kQWantYes;
    put3(reply, &len, kTelDo, kTelOptBinary);
    t->us[kTelOptBinary] = kQWantYes;
    put3(reply, &len, kTelWill, kTelOptBinary);
    t->him[kTelOptSga] = kQWantYes;
    put3(reply, &len, kTelDo, kTelOptSga);
    return len;
}

bool telnet_binary_in(const TelnetState* t) { return (t->him[kTelOptBinary] & 0x7F) == kQYes; }
bool telnet_binary_out(const TelnetState* t) { return (t->us[kTelOptBinary] & 0x7F) == kQYes; }

int telnet_receive(TelnetState* t, const uint8_t* in, int n, uint8_t* data, uint8_t* reply,
                   int* reply_len)
{
    int out = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t c = in[i];
        switch (t->state) {
        case kTelCr:
            // RFC 854: CR NUL is a bare carriage return; drop the NUL.
            t->state = kTelData;
            if (c == 0) break;
            [[fallthrough]];
        case kTelData:
            if (c == kTelIac) {
                t->state = kTelIacSeen;
            } else {
                data[out++] = c;
                if (c == '\r' && !telnet_binary_in(t)) t->state = kTelCr;
            }
            break;
        case kTelIacSeen:
            if (c == kTelIac) {
                data[out++] = c;
                t->state = kTelData;
            } else {
                t->state = after_iac(c);
            }
            break;
        case kTelWillSeen:
            q_receive_yes(&t->him[c], c, accept_him(c), kTelDo, kTelDont, false, reply, reply_len);
            t->state = kTelData;
            break;
        case kTelWontSeen:
            q_receive_no(&t->him[c], c, kTelDo, kTelDont, reply, reply_len);
            t->state = kTelData;
            break;
        case kTelDoSeen:
            q_receive_yes(&t->us[c], c, accept_us(c), kTelWill, kTelWont, true, reply, reply_len);
            t->state = kTelData;
            break;
        case kTelDontSeen:
            q_receive_no(&t->us[c], c, kTelWill, kTelWont, reply, reply_len);
            t->state = kTelData;
            break;
        case kTelSbOption:
            t->sb_option = c;
            t->sb_len = 0;
            t->sb_overflow = false;
            t->state = kTelSbData;
            break;
        case kTelSbData:
            if (c == kTelIac) {
                t->state = kTelSbIac;
            } else if (t->sb_len < kTelnetSbMax) {
                t->sb_buf[t->sb_len++] = c;
            } else {
                t->sb_overflow = true;
            }
            break;
        case kTelSbIac:
            if (c == kTelSe) {
                subnegotiation_end(t, reply, reply_len);
                t->state = kTelData;
            } else if (c == kTelIac) {
                if (t->sb_len < kTelnetSbMax) t->sb_buf[t->sb_len++] = c;
                else t->sb_overflow = true;
                t->state = kTelSbData;
            } else {
                t->state = after_iac(c);
            }
            break;
        default:
            t->state = kTelData;
            break;
        }
    }
    return out;
}

int telnet_encode(const TelnetState* t, const uint8_t* in, int n, uint8_t* out, int out_cap,
                  int* taken)
{
    const bool binary = telnet_binary_out(t);
    int o = 0, i = 0;
    while (i < n && o + 2 <= out_cap) {
        const uint8_t c = in[i++];
        if (c == kTelIac) {
            out[o++] = kTelIac;
            out[o++] = kTelIac;
        } else if (c == '\r' && !binary) {
            out[o++] = '\r';
            if (i < n && in[i] == '\n') {
                out[o++] = '\n';
                ++i;
            } else {
                out[o++] = 0;
            }
        } else {
            out[o++] = c;
        }
    }
    *taken = i;
    return o;
}
