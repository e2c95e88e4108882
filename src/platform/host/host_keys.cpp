// The keyboard on the host: what the user's terminal sends, decoded by ncursesw
// into key codes and characters, and from those into PC BIOS key words (scan
// code in the high byte, character in the low byte) in a small queue, as the
// BIOS keyboard buffer holds them.
#include <curses.h>

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

#include "platform/host/host.h"
#include "platform/host/host_screen_internal.h"
#include "platform/host/host_window.h"
#include "platform/platform.h"

namespace {

// ---- the US layout: scan code of every ASCII character --------------------
constexpr auto kScanOfAscii = [] {
    struct { uint8_t v[128]; } t{};
    auto row = [&](const char* keys, uint8_t first) {
        for (int i = 0; keys[i]; ++i) t.v[static_cast<uint8_t>(keys[i])] = static_cast<uint8_t>(first + i);
    };
    row("1234567890-=", 0x02);
    row("!@#$%^&*()_+", 0x02);
    row("qwertyuiop[]", 0x10);
    row("QWERTYUIOP{}", 0x10);
    row("asdfghjkl;'`", 0x1E);
    row("ASDFGHJKL:\"~", 0x1E);
    row("\\zxcvbnm,./", 0x2B);
    row("|ZXCVBNM<>?", 0x2B);
    t.v[0x20] = 0x39;  // space
    return t;
}();

constexpr uint16_t kw(uint8_t scan, uint8_t ch) { return static_cast<uint16_t>(scan << 8 | ch); }

// Control characters that are not Ctrl-letter on the PC keyboard.
struct ControlKey { uint8_t ch; uint16_t word; uint16_t alt_word; };
constexpr ControlKey kControlKeys[] = {
    {0x08, 0x0E08, 0x0E00},  // Backspace (many terminals send BS)
    {0x7F, 0x0E08, 0x0E00},  // Backspace (DEL, the xterm default)
    {0x09, 0x0F09, 0xA500},  // Tab
    {0x0D, 0x1C0D, 0x1C00},  // Enter
    {0x1B, 0x011B, 0x0100},  // Esc
    {0x00, 0x0300, 0x0300},  // Ctrl-@ (Ctrl-2)
    {0x1C, 0x2B1C, 0x2B1C},  // Ctrl-Backslash
    {0x1D, 0x1B1D, 0x1B1D},  // Ctrl-]
    {0x1E, 0x071E, 0x071E},  // Ctrl-^ (Ctrl-6)
    {0x1F, 0x0C1F, 0x0C1F},  // Ctrl-_ (Ctrl-minus)
};

// ncursesw key codes with their key words, plain and with Alt.
struct CodeKey { int code; uint16_t word; uint16_t alt_word; };
constexpr CodeKey kCodeKeys[] = {
    {KEY_UP, 0x4800, 0x9800},     {KEY_DOWN, 0x5000, 0xA000},
    {KEY_LEFT, 0x4B00, 0x9B00},   {KEY_RIGHT, 0x4D00, 0x9D00},
    {KEY_HOME, 0x4700, 0x9700},   {KEY_END, 0x4F00, 0x9F00},
    {KEY_PPAGE, 0x4900, 0x9900},  {KEY_NPAGE, 0x5100, 0xA100},
    {KEY_IC, 0x5200, 0xA200},     {KEY_DC, 0x5300, 0xA300},
    {KEY_BACKSPACE, 0x0E08, 0x0E00}, {KEY_ENTER, 0x1C0D, 0x1C00},
    {KEY_BTAB, 0x0F00, 0x0F00},
    // keypad without Num Lock
    {KEY_A1, 0x4700, 0x9700}, {KEY_A3, 0x4900, 0x9900}, {KEY_B2, 0x4C00, 0x4C00},
    {KEY_C1, 0x4F00, 0x9F00}, {KEY_C3, 0x5100, 0xA100}, {KEY_BEG, 0x4C00, 0x4C00},
    {KEY_FIND, 0x4700, 0x9700}, {KEY_SELECT, 0x4F00, 0x9F00},
};

// Function keys: xterm's terminfo numbers the shifted ones F13-F24, Ctrl F25-F36,
// Alt F49-F60. The PC's F11 and F12 sit apart from F1-F10 in each group.
struct FunctionGroup { int first; uint8_t f1_10; uint8_t f11; };
constexpr FunctionGroup kFunctionGroups[] = {
    {1, 0x3B, 0x85}, {13, 0x54, 0x87}, {25, 0x5E, 0x89}, {49, 0x68, 0x8B},
};

// Set when the terminal's Backspace is not BS (terminfo kbs=^?, as xterm's):
// a BS that arrives is then Ctrl-H, a key of its own. Where kbs is BS, ncursesw
// turns it into KEY_BACKSPACE, and where kbs is unknown BS stays Backspace.
bool ctrl_h_apart = false;

constexpr int kMaxExtended = 40;
struct ExtendedKey { int code; uint16_t word; uint16_t alt_word; };
ExtendedKey extended[kMaxExtended];
int extended_count = 0;

// ---- the key queue ----------------------------------------------------------
// 16 words as the BIOS buffer holds; while it is full the terminal is not read,
// so further keys wait in the terminal driver instead of being lost.
constexpr int kQueueSize = 16;
uint16_t queue[kQueueSize];
int queue_head = 0, queue_count = 0;
KeyDecoder decoder;
uint64_t last_read_us = 0;
bool keyboard_gone = false;  // the terminal hung up: never poll it again
// While output streams the program polls for keys on every pass; the terminal
// is read at most this often then (the idle wait reads it whenever readable).
constexpr uint64_t kPollGapUs = 4000;

int queue_room() { return kQueueSize - queue_count; }

void queue_push(uint16_t word) {
    if (queue_count == kQueueSize) return;
    queue[(queue_head + queue_count) % kQueueSize] = word;
    ++queue_count;
}

uint16_t queue_pop() {
    if (queue_count == 0) return 0;
    uint16_t word = queue[queue_head];
    queue_head = (queue_head + 1) % kQueueSize;
    --queue_count;
    return word;
}

// A character's bytes come in one write from the terminal; when the input runs
// dry inside one, this long is given to the rest before its bytes count alone.
constexpr int kUtf8WaitMs = 25;

// While the "needs 80 x 24" notice shows, the program acts on no key it
// cannot be seen acting on; only these are taken at once, and they end it as
// SIGTERM does (port closed, DTR dropped, the terminal given back): Alt-X,
// and Ctrl-C and Esc, which at the notice can mean nothing else.
constexpr uint16_t kNoticeLeaveKeys[] = {0x2D00, 0x2E03, 0x011B};

bool leaves_notice(uint16_t word) {
    for (uint16_t k : kNoticeLeaveKeys)
        if (k == word) return true;
    return false;
}

// The other keys typed at the notice wait in the queue for the screen to
// come back; once it is full, further ones are dropped rather than left
// unread, so a leaving key behind them is still seen.
void take_keys(const uint16_t* words, int count, bool notice) {
    for (int i = 0; i < count; ++i) {
        if (notice && leaves_notice(words[i])) {
            queue_head = queue_count = 0;
            std::raise(SIGTERM);
            return;
        }
        queue_push(words[i]);
    }
}

void read_keys() {
    last_read_us = host_screen_clock_us();
    if (!host_screen_curses_on()) return;
    const bool notice = host_screen_too_small();
    uint16_t out[kKeyDecodeMax];
    // Bytes one at a time (wgetch, not wget_wch): ncursesw's own multibyte
    // reader swallows the input that follows a byte that is not UTF-8.
    // Bounded so a flood of input cannot hold the program here.
    for (int n = 0; n < 256 && (notice || queue_room() >= kKeyDecodeMax); ++n) {
        int r = wgetch(stdscr);
        if (r == ERR) {
            if (key_decode_holding(decoder)) {
                pollfd p{STDIN_FILENO, POLLIN, 0};
                if (poll(&p, 1, kUtf8WaitMs) == 1 && (p.revents & POLLIN)) continue;
            }
            take_keys(out, key_decode_idle(decoder, out), notice);
            return;
        }
        if (r == KEY_RESIZE) {
            host_screen_resized();
            continue;
        }
        const bool is_code = r >= KEY_MIN;
        take_keys(out, key_decode(decoder, KeyInput{is_code, static_cast<uint32_t>(r)}, out), notice);
    }
}

// Sequences terminals send that a terminfo entry may not list (tmux sends
// ESC [1~ for Home whatever TERM says). Each is added only when unknown.
struct Alias { const char* seq; int code; };
const Alias kAliases[] = {
    {"\033[A", KEY_UP}, {"\033[B", KEY_DOWN}, {"\033[C", KEY_RIGHT}, {"\033[D", KEY_LEFT},
    {"\033OA", KEY_UP}, {"\033OB", KEY_DOWN}, {"\033OC", KEY_RIGHT}, {"\033OD", KEY_LEFT},
    {"\033[H", KEY_HOME}, {"\033[F", KEY_END}, {"\033OH", KEY_HOME}, {"\033OF", KEY_END},
    {"\033[1~", KEY_HOME}, {"\033[4~", KEY_END}, {"\033[7~", KEY_HOME}, {"\033[8~", KEY_END},
    {"\033[2~", KEY_IC}, {"\033[3~", KEY_DC}, {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE},
    {"\033[Z", KEY_BTAB}, {"\033OM", KEY_ENTER},
    {"\033OP", KEY_F(1)}, {"\033OQ", KEY_F(2)}, {"\033OR", KEY_F(3)}, {"\033OS", KEY_F(4)},
    {"\033[11~", KEY_F(1)}, {"\033[12~", KEY_F(2)}, {"\033[13~", KEY_F(3)}, {"\033[14~", KEY_F(4)},
    {"\033[15~", KEY_F(5)}, {"\033[17~", KEY_F(6)}, {"\033[18~", KEY_F(7)}, {"\033[19~", KEY_F(8)},
    {"\033[20~", KEY_F(9)}, {"\033[21~", KEY_F(10)}, {"\033[23~", KEY_F(11)}, {"\033[24~", KEY_F(12)},
};

// Modified cursor keys, by their terminfo names and the xterm sequences
// (ECMA-48 parameter 5 = Ctrl, 3 = Alt) used where terminfo has none.
struct Modified { const char* cap; const char* seq; uint16_t word; };
const Modified kModified[] = {
    {"kHOM5", "\033[1;5H", 0x7700}, {"kEND5", "\033[1;5F", 0x7500},
    {"kPRV5", "\033[5;5~", 0x8400}, {"kNXT5", "\033[6;5~", 0x7600},
    {"kLFT5", "\033[1;5D", 0x7300}, {"kRIT5", "\033[1;5C", 0x7400},
    {"kUP5", "\033[1;5A", 0x8D00},  {"kDN5", "\033[1;5B", 0x9100},
    {"kIC5", "\033[2;5~", 0x9200},  {"kDC5", "\033[3;5~", 0x9300},
    {"kHOM3", "\033[1;3H", 0x9700}, {"kEND3", "\033[1;3F", 0x9F00},
    {"kPRV3", "\033[5;3~", 0x9900}, {"kNXT3", "\033[6;3~", 0xA100},
    {"kLFT3", "\033[1;3D", 0x9B00}, {"kRIT3", "\033[1;3C", 0x9D00},
    {"kUP3", "\033[1;3A", 0x9800},  {"kDN3", "\033[1;3B", 0xA000},
    {"kIC3", "\033[2;3~", 0xA200},  {"kDC3", "\033[3;3~", 0xA300},
    // Shift-Page Up (where the terminal passes it rather than scrolling its
    // own history): the BIOS has no word of its own for it, so it is Page
    // Up's scan code with bit 7 set, which no key word carries.
    {"kPRV", "\033[5;2~", 0xC900},
};

// Codes for sequences we define ourselves: clear of ncursesw's own extended
// codes (which follow KEY_MAX) and within the 16 bits its key tries hold.
constexpr int kOwnCodeBase = 0x2000;

}  // namespace

// ---- decoding ---------------------------------------------------------------

void key_register_extended(int code, uint16_t word, uint16_t alt_word) {
    for (int i = 0; i < extended_count; ++i)
        if (extended[i].code == code) return;
    if (extended_count < kMaxExtended) extended[extended_count++] = {code, word, alt_word};
}

void key_clear_extended() { extended_count = 0; }

uint16_t key_word_for_char(char32_t ch, bool alt) {
    if (ch >= 0x80) {
        // A character beyond ASCII arrives as the PC's Alt+keypad entry does: code, no scan code.
        int code = cp437_from_unicode(ch);
        return code > 0 ? static_cast<uint16_t>(code) : 0;
    }
    for (const ControlKey& k : kControlKeys)
        if (k.ch == ch) return alt ? k.alt_word : k.word;
    uint8_t c = static_cast<uint8_t>(ch);
    if (c < 0x20) return kw(kScanOfAscii.v['a' + c - 1], c);  // Ctrl-letter
    uint8_t scan = kScanOfAscii.v[c];
    if (!alt) return kw(scan, c);
    if (c == ' ') return 0x3920;
    // Alt with the top row: 0x78-0x83 (Alt-1 ... Alt-=), as the BIOS reports them.
    if (scan >= 0x02 && scan <= 0x0D) return kw(static_cast<uint8_t>(scan + 0x76), 0);
    return kw(scan, 0);
}

uint16_t key_word_for_code(int code, bool alt) {
    for (const CodeKey& k : kCodeKeys)
        if (k.code == code) return alt ? k.alt_word : k.word;
    for (const FunctionGroup& g : kFunctionGroups) {
        int n = code - KEY_F(g.first);  // 0-11
        if (n >= 0 && n < 12) {
            uint8_t scan = n < 10 ? static_cast<uint8_t>(g.f1_10 + n) : static_cast<uint8_t>(g.f11 + n - 10);
            if (alt && g.first == 1) scan = n < 10 ? static_cast<uint8_t>(0x68 + n) : static_cast<uint8_t>(0x8B + n - 10);
            return kw(scan, 0);
        }
    }
    for (int i = 0; i < extended_count; ++i)
        if (extended[i].code == code) return alt && extended[i].alt_word ? extended[i].alt_word : extended[i].word;
    return 0;
}

namespace {

// The word of one character (code point) or key code, taking up a held Esc as Alt.
int decode_one(KeyDecoder& d, KeyInput in, uint16_t* out) {
    bool alt = d.esc_pending;
    d.esc_pending = false;
    if (!in.is_code && in.value == 0x08 && ctrl_h_apart) {
        *out = alt ? 0x2300 : 0x2308;
        return 1;
    }
    uint16_t word = in.is_code ? key_word_for_code(static_cast<int>(in.value), alt)
                               : key_word_for_char(static_cast<char32_t>(in.value), alt);
    if (!word) return 0;
    *out = word;
    return 1;
}

// A byte that is no part of a UTF-8 character: its code page 437 key.
int stray_byte(KeyDecoder& d, uint8_t b, uint16_t* out) {
    d.esc_pending = false;
    *out = b;
    return 1;
}

// The bytes of a character that was cut short, each as a key of its own.
int release_held(KeyDecoder& d, uint16_t* out) {
    int n = 0;
    for (int i = 0; i < d.utf8.have; ++i) n += stray_byte(d, d.utf8.held[i], out + n);
    d.utf8.have = 0;
    return n;
}

}  // namespace

int key_decode(KeyDecoder& d, KeyInput in, uint16_t out[kKeyDecodeMax]) {
    int n = 0;
    if (in.is_code) {
        if (utf8_holding(d.utf8)) {
            utf8_drop(d.utf8);
            n += release_held(d, out);
        }
        return n + decode_one(d, in, out + n);
    }
    const uint8_t b = static_cast<uint8_t>(in.value);
    for (;;) {
        switch (utf8_feed(d.utf8, b)) {
        case kUtf8More:
            return n;
        case kUtf8Cut:
            // Cut short: the held bytes go as they are and b starts afresh.
            n += release_held(d, out + n);
            continue;
        case kUtf8Stray:
            return n + stray_byte(d, b, out + n);
        case kUtf8Char:
            break;
        }
        break;
    }
    if (b == 0x1B) {
        // A second Esc: the first was a key of its own.
        if (d.esc_pending) out[n++] = 0x011B;
        d.esc_pending = true;
        return n;
    }
    return n + decode_one(d, KeyInput{false, static_cast<uint32_t>(d.utf8.value)}, out + n);
}

bool key_decode_holding(const KeyDecoder& d) { return utf8_holding(d.utf8); }

int key_decode_idle(KeyDecoder& d, uint16_t out[kKeyDecodeMax]) {
    // An Esc before a cut-off character was taken up by it, as by any character.
    if (utf8_holding(d.utf8)) {
        utf8_drop(d.utf8);
        return release_held(d, out);
    }
    if (!d.esc_pending) return 0;
    d.esc_pending = false;
    out[0] = 0x011B;
    return 1;
}

// ---- keys a test types -------------------------------------------------------
// Kept apart from the BIOS queue and fed into it as it has room, ahead of the
// terminal's keys, so a test may type more than the queue holds.
constexpr int kPushedSize = 256;
uint16_t pushed[kPushedSize];
int pushed_head = 0, pushed_count = 0;

void feed_pushed() {
    while (pushed_count > 0 && queue_room() > 0) {
        queue_push(pushed[pushed_head]);
        pushed_head = (pushed_head + 1) % kPushedSize;
        --pushed_count;
    }
}

// ---- the terminal -----------------------------------------------------------

void host_keys_start() {
    host_keys_reset();
    key_clear_extended();
    const char* kbs = tigetstr("kbs");
    ctrl_h_apart = kbs && kbs != reinterpret_cast<const char*>(-1) && kbs[0] != 0 && !(kbs[0] == 0x08 && kbs[1] == 0);
    for (const Alias& a : kAliases)
        if (key_defined(a.seq) == 0) define_key(a.seq, a.code);
    int own = kOwnCodeBase;
    for (const Modified& m : kModified) {
        int code = 0;
        const char* s = tigetstr(m.cap);
        if (s && s != reinterpret_cast<const char*>(-1)) code = key_defined(s);
        if (code <= 0) code = key_defined(m.seq);
        if (code == 0 && define_key(m.seq, own) == OK) code = own++;
        if (code > 0) key_register_extended(code, m.word, 0);
    }
}

void host_keys_reset() {
    queue_head = queue_count = 0;
    keyboard_gone = false;
    decoder = KeyDecoder{};
}

uint16_t plat_key_poll() {
    if (window_on()) {
        feed_pushed();
        if (queue_count == 0 && host_screen_clock_us() - last_read_us >= kPollGapUs) {
            last_read_us = host_screen_clock_us();
            window_pump();
        }
        return queue_pop();
    }
    // Nothing acts unseen: while the terminal is too small for the screen,
    // keys wait in the queue; only the keys that leave are taken (read_keys).
    if (host_screen_too_small()) {
        if (host_screen_clock_us() - last_read_us >= kPollGapUs) read_keys();
        return 0;
    }
    feed_pushed();
    if (queue_count == 0 && host_screen_curses_on() &&
        host_screen_clock_us() - last_read_us >= kPollGapUs)
        read_keys();
    return queue_pop();
}

int host_keyboard_fd() {
    if (window_on()) return queue_room() >= kWindowKeyMax ? window_event_fd() : -1;
    // Not while the queue is full, nor after a hang-up: the idle wait would
    // find the descriptor ready at once, again and again.
    // At the "needs 80 x 24" notice it is read whatever the queue holds, for the keys that leave.
    return host_screen_curses_on() && !keyboard_gone &&
                   (queue_room() >= kKeyDecodeMax || host_screen_too_small())
               ? 0
               : -1;
}

void host_keyboard_input() {
    if (window_on()) return window_pump();
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) keyboard_gone = true;
    read_keys();
}

void host_keys_queue_word(uint16_t word) { queue_push(word); }

bool host_keys_waiting() { return queue_count > 0 || pushed_count > 0; }

int host_keys_push(const uint16_t* words, int count) {
    int taken = 0;
    for (; taken < count && pushed_count < kPushedSize; ++taken) {
        pushed[(pushed_head + pushed_count) % kPushedSize] = words[taken];
        ++pushed_count;
    }
    return taken;
}

int host_keys_type(const char* text) {
    int taken = 0;
    for (; text[taken]; ++taken) {
        const uint16_t word = key_word_for_char(static_cast<unsigned char>(text[taken]), false);
        if (word == 0 || host_keys_push(&word, 1) == 0) break;
    }
    return taken;
}
