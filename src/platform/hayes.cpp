// The Hayes command interpreter. See hayes.h for what it does; the notes
// here say why it is built this way.
#include "platform/hayes.h"

#include <cstdio>
#include <cstring>

namespace {

// Result codes, numbered as Hayes numbered them.
enum Result : uint8_t {
    // Each value is both the number sent under V0 and the index into kResultText, so the two lists
    // must change together. Number 5 is skipped, hence the nullptr in that slot.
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
constexpr uint8_t kSFactory[kHayesSRegs] = {0, 0, 43, 13, 10, 8, 2, 50, 2, 6, 14, 95, 50};

// Address prefixes and the port each scheme takes when none is given.
struct SchemePrefix { const char* prefix; HayesScheme scheme; uint16_t port; };
// Prefixes are matched without regard to case. An address with none of them never reaches a row;
// hayes_parse_address starts from telnet and port 23 itself.
constexpr SchemePrefix kSchemes[] = {
    {"telnet://", HayesScheme::kTelnet, 23},
    {"raw://", HayesScheme::kRaw, 23},
    {"ssh://", HayesScheme::kSsh, 22},
};
constexpr int kResultRoom = 32;   // a result line, kept free by hayes_dial_show

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// When s is shorter than prefix, its terminating zero fails the comparison, so nothing past the
// end of s is read.
bool starts_with_nocase(const char* s, const char* prefix)
{
    for (; *prefix; ++s, ++prefix)
        if (upper(*s) != upper(*prefix)) return false;
    return true;
}

// ---- results and echo toward the terminal -----------------------------------------

void dte_put(HayesModem* m, const void* p, int n)
{
    if (n > kHayesToDte - m->dte_len) n = kHayesToDte - m->dte_len;   // full: the rest is lost
    if (n <= 0) return;
    std::memcpy(m->dte + m->dte_len, p, static_cast<size_t>(n));
    m->dte_len += n;
}

void dte_byte(HayesModem* m, uint8_t c) { dte_put(m, &c, 1); }

// S3 and S4 are read afresh for each line, so a change made by a command already shapes the result
// of that same command line.
void dte_text_line(HayesModem* m, const char* text, bool verbose)
{
    if (verbose) {
        dte_byte(m, m->s[3]);
        dte_byte(m, m->s[4]);
    }
    dte_put(m, text, static_cast<int>(std::strlen(text)));
    dte_byte(m, m->s[3]);
    if (verbose) dte_byte(m, m->s[4]);
}

// Information text (I, Sn?): shown whatever Q says.
void info(HayesModem* m, const char* text)
{
    // Under V0 information text still ends with S3 and S4 but loses the leading pair, unlike a
    // numeric result, which ends with S3 alone.
    if (m->verbose) {
        dte_text_line(m, text, true);
    } else {
        dte_put(m, text, static_cast<int>(std::strlen(text)));
        dte_byte(m, m->s[3]);
        dte_byte(m, m->s[4]);
    }
}

// What the X level lets a call-progress result be.
Result allowed(const HayesModem* m, Result r)
{
    // A refused call, for example, is BUSY (7) at X3 and X4 but NO CARRIER (3) at X0 to X2. OK,
    // ERROR and the rest pass unchanged.
    switch (r) {
    case kBusy:
    case kNoAnswer: return (m->xlevel == 3 || m->xlevel == 4) ? r : kNoCarrier;
    case kNoDialtone: return (m->xlevel == 2 || m->xlevel == 4) ? r : kNoCarrier;
    default: return r;
    }
}

void result(HayesModem* m, Result r)
{
    // Q is looked at when the result goes out, so ATQ1 silences its own OK and ATQ0 gets one.
    if (m->quiet) return;
    r = allowed(m, r);
    if (m->verbose) {
        dte_text_line(m, kResultText[r], true);
    } else {
        char text[4];
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(r));
        dte_text_line(m, text, false);
    }
}

// The rate reported is the one hayes_set_rate stored, not a speed measured on the network. At 2400
// with X4 this gives "CONNECT 2400" or, with V0, 10; at X0 it gives plain "CONNECT" or 1. A rate
// missing from the table, except 300, still shows in the text while the number stays 1.
void connect_result(HayesModem* m)
{
    if (m->quiet) return;
    uint8_t code = kConnect;
    if (m->xlevel > 0)
        for (const ConnectCode& c : kConnectCodes)
            if (c.bps == m->bps) code = c.code;
    char text[24];
    if (!m->verbose) std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(code));
    else if (m->xlevel == 0 || m->bps == 300) std::snprintf(text, sizeof text, "CONNECT");
    else std::snprintf(text, sizeof text, "CONNECT %u", m->bps);
    dte_text_line(m, text, m->verbose);
}

// ---- calls -----------------------------------------------------------------------

void factory(HayesModem* m)
{
    // Touches settings only: the call, DTR, the line rate and the stored last command stay as they
    // are. A caller that also wants the call ended runs drop_call first, as Z and &D3 do.
    m->echo = true;
    m->verbose = true;
    m->quiet = false;
    m->xlevel = 4;
    m->amp_c = 1;
    m->amp_d = 2;
    std::memcpy(m->s, kSFactory, sizeof m->s);
}

// Ends whatever call there is (dialing or connected), silently.
void drop_call(HayesModem* m)
{
    m->answering = false;
    if (m->call != HayesCall::kIdle) {
        // The state turns idle before hang_up runs, so a hayes_lost or hayes_dial_result arriving
        // from inside it finds no call and returns without a second result.
        m->call = HayesCall::kIdle;
        m->net->hang_up();
    }
    m->plus_count = 0;
}

// Shared by a fresh connection and by ATO. Setting last_tx to now makes the escape's opening
// silence count from this moment, so "+++" typed straight after CONNECT is plain data.
void go_online(HayesModem* m)
{
    m->call = HayesCall::kOnline;
    m->plus_count = 0;
    m->last_tx = m->now;
}

// A dial ended: on line with CONNECT, or back to command mode with the
// result the X level allows.
void dial_ended(HayesModem* m, HayesDial how)
{
    switch (how) {
    // The call stays in kDialing; a later hayes_dial_result, the S7 timeout, a key press or a DTR
    // drop ends it.
    case HayesDial::kPending: return;
    case HayesDial::kConnected:
        go_online(m);
        return connect_result(m);
    // Each failure goes through drop_call, so hang_up is called even for a dial that never
    // connected, and the modem is idle before the result is queued.
    case HayesDial::kBusy: drop_call(m); return result(m, kBusy);
    case HayesDial::kNoAnswer: drop_call(m); return result(m, kNoAnswer);
    case HayesDial::kNoDialtone: drop_call(m); return result(m, kNoDialtone);
    case HayesDial::kNoCarrier: drop_call(m); return result(m, kNoCarrier);
    }
}

// s: what follows the D; gap: whether a space came before each character.
void dial(HayesModem* m, const char* s, const bool* gap)
{
    // A call kept in the background after an escape also counts, so ATD then answers ERROR until
    // ATH has ended it.
    if (m->call != HayesCall::kIdle) return result(m, kError);
    // The tone or pulse letter sits directly against the D. After a space the
    // address starts at once, so a host whose name begins with T or P keeps
    // its first letter. telnet:// is an address, not a T.
    if (!gap[0] && (upper(*s) == 'T' || upper(*s) == 'P') && !starts_with_nocase(s, "telnet://"))
        ++s;
    HayesAddress to{};
    // Parsing comes before any state change, so a bad address leaves the modem idle and the
    // network side untouched.
    if (!hayes_parse_address(s, &to)) return result(m, kError);
    // S7 is in seconds and the clock in ms: the factory 50 gives now + 50000. Deadline and state
    // are set before net->dial, because hayes_dial_show and hayes_dial_answering do nothing unless
    // the call is already kDialing.
    m->dial_deadline = m->now + static_cast<uint64_t>(m->s[7]) * 1000u;
    m->call = HayesCall::kDialing;
    m->plus_count = 0;
    dial_ended(m, m->net->dial(to));
}

// ---- command mode ------------------------------------------------------------------

// Decimal after a command letter; none is 0. -1 when above 255.
int number(const char* s, int* i)
{
    int v = 0;
    while (s[*i] >= '0' && s[*i] <= '9') {
        v = v * 10 + (s[*i] - '0');
        // Holding the value at 256 lets a long run of digits be consumed whole without overflow:
        // "3000" goes 3, 30, 256, 256 and returns -1.
        if (v > 255) v = 256;
        ++*i;
    }
    return v > 255 ? -1 : v;
}

void execute(HayesModem* m, const char* s, const bool* gap)
{
    int i = 0;
    // Commands take effect one by one from the left, and an error stops the line without undoing
    // the earlier ones: "E0X9" turns echo off and then answers ERROR. One OK covers a whole line
    // that succeeds.
    while (s[i]) {
        const char c = upper(s[i++]);
        int v = 0;
        if (c != 'D' && c != 'S' && c != '&') v = number(s, &i);
        switch (c) {
        case 'E':
            if (v < 0 || v > 1) return result(m, kError);
            m->echo = v == 1;
            break;
        case 'V':
            if (v < 0 || v > 1) return result(m, kError);
            m->verbose = v == 1;
            break;
        case 'Q':
            if (v < 0 || v > 1) return result(m, kError);
            m->quiet = v == 1;
            break;
        case 'X':
            if (v < 0 || v > 4) return result(m, kError);
            m->xlevel = static_cast<uint8_t>(v);
            break;
        case 'L':
        case 'M':   // speaker volume and mode: no speaker to set
            if (v < 0 || v > 3) return result(m, kError);
            break;
        case 'H':
            if (v < 0 || v > 1) return result(m, kError);
            // H1 is accepted but changes nothing; only H0, or H alone, ends the call.
            if (v == 0) drop_call(m);
            break;
        case 'Z':
            if (v < 0 || v > 1) return result(m, kError);
            drop_call(m);
            // Settings are restored before the result goes out, so the OK appears as text even
            // when Q1 or V0 was in force.
            factory(m);
            return result(m, kOk);    // the rest of the line is not read, as on a Hayes
        case 'O':
            if (v < 0 || v > 1) return result(m, kError);
            // Only a call left by the escape or by &D1 can be resumed; with no call the answer is
            // NO CARRIER. Either way the rest of the line is not run.
            if (m->call != HayesCall::kOnlineCommand) return result(m, kNoCarrier);
            go_online(m);
            return connect_result(m);
        case 'I':
            switch (v) {
            case 0: info(m, "Palvero TCP modem"); break;
            case 1: info(m, "000"); break;
            case 2: break;
            default: return result(m, kError);
            }
            break;
        case 'S': {
            // A missing number reads as 0, so "S?" shows S0, and "S7=" below stores 0.
            const int reg = number(s, &i);
            if (reg < 0 || reg >= kHayesSRegs) return result(m, kError);
            if (s[i] == '=') {
                ++i;
                const int value = number(s, &i);
                if (value < 0) return result(m, kError);
                m->s[reg] = static_cast<uint8_t>(value);
            } else if (s[i] == '?') {
                ++i;
                char text[4];
                std::snprintf(text, sizeof text, "%03u", static_cast<unsigned>(m->s[reg]));
                info(m, text);
            } else {
                return result(m, kError);
            }
            break;
        }
        case '&': {
            const char what = upper(s[i]);
            // Returning before the index moves keeps it from stepping past the terminating zero
            // when the line ends in &.
            if (what == 0) return result(m, kError);
            ++i;
            v = number(s, &i);
            if (what == 'F' && v == 0) factory(m);
            else if (what == 'C' && v >= 0 && v <= 1) m->amp_c = static_cast<uint8_t>(v);
            else if (what == 'D' && v >= 0 && v <= 3) m->amp_d = static_cast<uint8_t>(v);
            else return result(m, kError);
            break;
        }
        case 'D':
            // D takes the rest of the line, and dial reports the outcome in place of the final OK.
            // The gap array advances together with the text so that its first entry still belongs
            // to the first address character.
            return dial(m, s + i, gap + i);
        default:
            return result(m, kError);
        }
    }
    // An empty line gets here too, so a bare AT answers OK.
    result(m, kOk);
}

void command_byte(HayesModem* m, uint8_t c)
{
    // Echo comes before the byte is interpreted, so the S3 that ends ATE0 is still echoed. For a
    // deletion, the S5 character, a space and S5 again wipe the character on the screen.
    if (m->echo) {
        if (c == m->s[5]) {
            const uint8_t rub[] = {c, ' ', c};
            dte_put(m, rub, 3);
        } else {
            dte_byte(m, c);
        }
    }
    switch (m->edit) {
    case HayesEdit::kWaitA:
        if (c == 'A' || c == 'a') m->edit = HayesEdit::kWaitT;
        break;
    case HayesEdit::kWaitT:
        if (c == 'T' || c == 't') {
            m->edit = HayesEdit::kInLine;
            m->line_len = 0;
            m->overflow = false;
            m->space_seen = false;
        } else if (c == '/') {
            m->edit = HayesEdit::kWaitA;
            // Runs without waiting for S3, and leaves last as it was, so A/ can be given again and
            // again.
            execute(m, m->last, m->last_gap);
        } else if (c != 'A' && c != 'a') {
            // Another A keeps waiting for the T, so "AAT" still opens a command line; any other
            // character starts the search over.
            m->edit = HayesEdit::kWaitA;
        }
        break;
    case HayesEdit::kInLine:
        if (c == m->s[3]) {
            m->edit = HayesEdit::kWaitA;
            m->line[m->line_len] = 0;
            // The terminator gets a gap entry as well, because dial looks at the first entry even
            // when nothing follows the D.
            m->gap[m->line_len] = m->space_seen;
            // An overlong line is neither run nor remembered, so A/ afterwards repeats the last
            // line that fitted.
            if (m->overflow) {
                result(m, kError);
            } else {
                const size_t n = static_cast<size_t>(m->line_len) + 1;
                std::memcpy(m->last, m->line, n);
                std::memcpy(m->last_gap, m->gap, n);
                execute(m, m->line, m->gap);
            }
        } else if (c == m->s[5]) {
            // Deleting past the start of the line takes back the T, and a new T is then needed to
            // enter the line again.
            if (m->line_len > 0) --m->line_len;
            else m->edit = HayesEdit::kWaitT;
        } else if (c == ' ') {
            // The space is not stored, only noted for the next character kept. In "ATD towel" the
            // t carries the mark, so dial does not take it for the tone letter.
            m->space_seen = true;
        } else if (c > ' ' && c < 0x7F) {
            if (m->line_len < kHayesLineMax) {
                m->gap[m->line_len] = m->space_seen;
                m->line[m->line_len++] = static_cast<char>(c);
            } else {
                // Stays set until the next AT, so deleting back below the limit does not make the
                // line valid again: the dropped characters are gone.
                m->overflow = true;
            }
            m->space_seen = false;
        }
        break;
    }
}

// ---- on line -----------------------------------------------------------------------

// Hayes escape: S12 guard time of silence, three S2 characters each within
// the guard time of the last, then the guard time again (checked in
// hayes_poll). The characters themselves still go to the far end, as on a modem.
void escape_scan(HayesModem* m, const uint8_t* p, int n)
{
    if (m->s[2] > 127) {
        m->plus_count = 0;
        return;
    }
    // A first S2 counts only at the start of a write (after silence), so a
    // write longer than three bytes, or one not ending in S2, leaves no escape.
    if (n > 3 || p[n - 1] != m->s[2]) {
        m->plus_count = 0;
        return;
    }
    // S12 counts fiftieths of a second, 20 ms each: the factory 50 gives 1000 ms.
    const uint64_t guard = static_cast<uint64_t>(m->s[12]) * 20u;
    for (int i = 0; i < n; ++i) {
        // last_tx still holds the time of the previous write here, since online_write updates it
        // only after the scan.
        const bool quiet_before = i == 0 && m->now - m->last_tx >= guard;
        if (p[i] != m->s[2]) {
            m->plus_count = 0;
        } else if (quiet_before) {
            // With a 1000 ms guard, single S2 bytes at 5000, 5200 and 5400 after silence count 1,
            // 2, 3 and set escape_at to 6400. Had the second come at 6000 or later, it would count
            // as a new first one.
            m->plus_count = 1;
        } else if (m->plus_count == 1 || m->plus_count == 2) {
            ++m->plus_count;
        } else {
            // A fourth S2 inside the guard time, or one with no silence before the first, cancels
            // the sequence.
            m->plus_count = 0;
        }
    }
    if (m->plus_count == 3) m->escape_at = m->now + guard;
}

int online_write(HayesModem* m, const uint8_t* p, int n)
{
    int taken = m->net->send(p, n);
    if (taken < 0) taken = 0;
    if (taken > n) taken = n;
    if (taken > 0) {
        // Only the bytes the network took are scanned; the caller offers the rest again, and
        // scanning them now would count an S2 twice.
        escape_scan(m, p, taken);
        m->last_tx = m->now;
    }
    return taken;
}

} // namespace

bool hayes_parse_address(const char* s, HayesAddress* to)
{
    to->scheme = HayesScheme::kTelnet;
    unsigned value = 23;
    for (const SchemePrefix& p : kSchemes) {
        if (starts_with_nocase(s, p.prefix)) {
            to->scheme = p.scheme;
            value = p.port;
            s += std::strlen(p.prefix);
            break;
        }
    }
    to->user[0] = 0;
    if (to->scheme == HayesScheme::kSsh) {
        // user@host: the last '@' before the host, so a name may hold one.
        const char* at = std::strrchr(s, '@');
        if (at) {
            if (at == s) return false;
            std::snprintf(to->user, sizeof to->user, "%.*s", static_cast<int>(at - s), s);
            s = at + 1;
        }
    }
    // The address is cut up in place with zeros at the slash, bracket and colon, so it works on a
    // copy and leaves the caller's text alone.
    char text[kHayesLineMax + 1];
    std::snprintf(text, sizeof text, "%s", s);
    size_t len = std::strlen(text);
    while (len > 0 && text[len - 1] == '/') text[--len] = 0;
    const char* port_text = nullptr;
    if (text[0] == '[') {
        char* close_bracket = std::strchr(text, ']');
        if (!close_bracket) return false;
        *close_bracket = 0;
        // "[::1]:2323" gives host "::1" and port 2323. After the bracket only a colon or the end
        // is accepted.
        if (close_bracket[1] == ':') port_text = close_bracket + 2;
        else if (close_bracket[1] != 0) return false;
        std::snprintf(to->host, sizeof to->host, "%s", text + 1);
    } else {
        char* colon = std::strchr(text, ':');
        // Exactly one colon marks a port. Two or more mean a bare v6 address, so "::1" stays whole
        // and keeps the scheme's default port.
        if (colon && std::strchr(colon + 1, ':') == nullptr) {
            *colon = 0;
            port_text = colon + 1;
        }
        std::snprintf(to->host, sizeof to->host, "%s", text);
    }
    if (to->host[0] == 0) return false;
    if (port_text) {
        if (*port_text == 0) return false;
        value = 0;
        for (const char* p = port_text; *p; ++p) {
            if (*p < '0' || *p > '9') return false;
            value = value * 10 + static_cast<unsigned>(*p - '0');
            // Checking after each digit stops a long number before it can overflow: 70000 is
            // rejected at its fifth digit.
            if (value > 65535) return false;
        }
        if (value == 0) return false;
    }
    to->port = static_cast<uint16_t>(value);
    return true;
}

void hayes_init(HayesModem* m, HayesNet* net, uint64_t now)
{
    // Clearing everything also leaves the remembered line empty, so A/ before any command just
    // answers OK. The structure has to stay plain data for this to work.
    std::memset(m, 0, sizeof *m);
    m->net = net;
    m->now = now;
    // DTR starts as on, so a first hayes_set_dtr with false counts as a drop.
    m->dtr = true;
    m->bps = 2400;
    m->edit = HayesEdit::kWaitA;
    m->call = HayesCall::kIdle;
    factory(m);
}

int hayes_from_dte(HayesModem* m, const uint8_t* p, int n, uint64_t now)
{
    m->now = now;
    int i = 0;
    // The state is looked at again for each byte, since one byte can change it: the S3 after a
    // dial command may put the very next byte on line.
    while (i < n) {
        if (m->call == HayesCall::kDialing && m->answering) {
            // Answers go straight to the network side, without echo, line editing or the escape
            // scan.
            const int taken = m->net->send(p + i, n - i);
            if (taken <= 0) break;
            i += taken > n - i ? n - i : taken;
        } else if (m->call == HayesCall::kDialing) {
            // A real modem abandons the call on any key.
            ++i;
            drop_call(m);
            // The key itself is swallowed; bytes after it in the same call are read as commands.
            result(m, kNoCarrier);
        } else if (m->call == HayesCall::kOnline) {
            i += online_write(m, p + i, n - i);
            // One write per call: when send takes nothing, going round again would never end. The
            // caller keeps whatever was not taken.
            break;
        } else {
            // Stopping here leaves the remaining bytes with the caller until hayes_to_dte has
            // drained enough of the buffer.
            if (!hayes_takes_commands(m)) break;
            command_byte(m, p[i++]);
        }
    }
    return i;
}

int hayes_to_dte(HayesModem* m, uint8_t* buf, int max)
{
    int n = m->dte_len < max ? m->dte_len : max;
    if (n <= 0) return 0;
    std::memcpy(buf, m->dte, static_cast<size_t>(n));
    // What is left moves to the front, so dte_put can append at dte_len. The two ranges may
    // overlap, hence memmove.
    std::memmove(m->dte, m->dte + n, static_cast<size_t>(m->dte_len - n));
    m->dte_len -= n;
    return n;
}

int hayes_pending(const HayesModem* m) { return m->dte_len; }

// With the present sizes, commands are taken while at most 3072 bytes wait.
bool hayes_takes_commands(const HayesModem* m) { return kHayesToDte - m->dte_len >= kHayesDteReserve; }

void hayes_poll(HayesModem* m, uint64_t now)
{
    m->now = now;
    if (m->call == HayesCall::kOnline && m->plus_count == 3 && now >= m->escape_at) {
        // The network side is not told, and the call stays up for ATO or ATH.
        m->call = HayesCall::kOnlineCommand;
        m->plus_count = 0;
        m->edit = HayesEdit::kWaitA;
        result(m, kOk);
    }
    if (m->call == HayesCall::kDialing && !m->answering && now >= m->dial_deadline) {
        drop_call(m);
        // The X level still applies, so the terminal sees NO ANSWER only at X3 and X4, otherwise
        // NO CARRIER.
        result(m, kNoAnswer);
    }
}

// Names the same two timers, under the same conditions, as hayes_poll acts on; a change to one
// needs the other. A deadline already past gives 0, not a negative number that would read as none.
int64_t hayes_next_deadline(const HayesModem* m, uint64_t now)
{
    uint64_t at;
    if (m->call == HayesCall::kDialing && m->answering) return -1;
    if (m->call == HayesCall::kDialing) at = m->dial_deadline;
    else if (m->call == HayesCall::kOnline && m->plus_count == 3) at = m->escape_at;
    else return -1;
    return at > now ? static_cast<int64_t>(at - now) : 0;
}

void hayes_dial_result(HayesModem* m, HayesDial how, uint64_t now)
{
    m->now = now;
    if (m->call != HayesCall::kDialing) return;
    dial_ended(m, how);
}

int hayes_dial_show(HayesModem* m, const uint8_t* text, int n)
{
    if (m->call != HayesCall::kDialing) return 0;
    // With 4000 bytes waiting, 4096 - 32 - 4000 leaves 64 for the text; the returned count tells
    // the caller what to offer again.
    int room = kHayesToDte - kResultRoom - m->dte_len;
    if (room <= 0) return 0;
    if (n > room) n = room;
    dte_put(m, text, n);
    return n;
}

void hayes_dial_answering(HayesModem* m, bool on, uint64_t now)
{
    m->now = now;
    if (m->call != HayesCall::kDialing) return;
    // Only a change from on to off restarts S7. Turning it off when it was already off leaves the
    // running deadline alone.
    if (m->answering && !on) m->dial_deadline = now + static_cast<uint64_t>(m->s[7]) * 1000u;
    m->answering = on;
}

void hayes_lost(HayesModem* m, uint64_t now)
{
    m->now = now;
    // A loss reported while dialing is ignored; that call ends through hayes_dial_result instead.
    if (m->call != HayesCall::kOnline && m->call != HayesCall::kOnlineCommand) return;
    drop_call(m);
    result(m, kNoCarrier);
}

void hayes_set_dtr(HayesModem* m, bool on, uint64_t now)
{
    m->now = now;
    const bool dropped = m->dtr && !on;
    m->dtr = on;
    // Only the change from on to off acts, and only with a call up or being dialed.
    if (!dropped || m->call == HayesCall::kIdle) return;
    switch (m->amp_d) {
    case 0:
        break;
    case 1:
        // &D1 acts like the escape and keeps the call; a dial in progress carries on.
        if (m->call == HayesCall::kOnline) {
            m->call = HayesCall::kOnlineCommand;
            m->plus_count = 0;
            result(m, kOk);
        }
        break;
    case 3:
        drop_call(m);
        // Factory settings come back before the result, so NO CARRIER is shown even if Q1 was set.
        factory(m);
        result(m, kNoCarrier);
        break;
    default:
        drop_call(m);
        result(m, kNoCarrier);
        break;
    }
}

// Changes only what a later CONNECT reports; a call already up is not affected.
void hayes_set_rate(HayesModem* m, unsigned bps) { m->bps = bps; }

void hayes_break(HayesModem* m)
{
    if (m->call == HayesCall::kOnline || m->call == HayesCall::kOnlineCommand) m->net->send_break();
}

bool hayes_carrier(const HayesModem* m)
{
    return m->amp_c == 0 || m->call == HayesCall::kOnline || m->call == HayesCall::kOnlineCommand;
}

HayesCall hayes_call(const HayesModem* m) { return m->call; }

// False in on-line command mode although hayes_carrier stays true there, so carrier alone does not
// mean that data may pass.
bool hayes_data_mode(const HayesModem* m) { return m->call == HayesCall::kOnline; }
