// The window's keys: SDL's key and text events as PC BIOS key words. Alt and
// Ctrl go by where a key sits (the PC's scan codes); plain typing comes as
// SDL's text, in whatever layout the desktop has.
#include <SDL.h>

#include "platform/host/host_window.h"
#include "platform/utf8.h"

namespace {

struct WindowKeys {
    bool swallow_text = false;   // the key just taken also typed this text: drop it
};
WindowKeys keys;

// UTF-8 as SDL gives it, into key words; a character without a code page 437
// glyph, or bytes that are no character, type nothing.
int text_words(const char* text, uint16_t out[kWindowKeyMax]) {
    Utf8Decoder d;
    int n = 0;
    for (const auto* p = reinterpret_cast<const uint8_t*>(text); *p && n < kWindowKeyMax;) {
        const Utf8Result r = utf8_feed(d, *p);
        if (r == kUtf8Cut) continue;   // the byte starts afresh
        ++p;
        if (r != kUtf8Char) continue;
        if (const uint16_t w = key_word_for_char(d.value, false)) out[n++] = w;
    }
    return n;
}

constexpr uint16_t kw(uint8_t scan, uint8_t ch) { return uint16_t(scan << 8 | ch); }

// Keys that type no text, by SDL scan code: the BIOS word plain, with Shift,
// with Ctrl and with Alt (0: the BIOS gives no key).
struct SpecialKey { SDL_Scancode code; uint16_t plain, shift, ctrl, alt; };
constexpr SpecialKey kSpecialKeys[] = {
    {SDL_SCANCODE_RETURN, 0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},
    {SDL_SCANCODE_ESCAPE, 0x011B, 0x011B, 0x011B, 0x0100},
    {SDL_SCANCODE_BACKSPACE, 0x0E08, 0x0E08, 0x0E7F, 0x0E00},
    {SDL_SCANCODE_TAB, 0x0F09, 0x0F00, 0x9400, 0xA500},
    {SDL_SCANCODE_UP, 0x4800, 0x4800, 0x8D00, 0x9800},
    {SDL_SCANCODE_DOWN, 0x5000, 0x5000, 0x9100, 0xA000},
    {SDL_SCANCODE_LEFT, 0x4B00, 0x4B00, 0x7300, 0x9B00},
    {SDL_SCANCODE_RIGHT, 0x4D00, 0x4D00, 0x7400, 0x9D00},
    {SDL_SCANCODE_HOME, 0x4700, 0x4700, 0x7700, 0x9700},
    {SDL_SCANCODE_END, 0x4F00, 0x4F00, 0x7500, 0x9F00},
    {SDL_SCANCODE_PAGEUP, 0x4900, 0xC900, 0x8400, 0x9900},   // Shift: the host's own word (keys.h)
    {SDL_SCANCODE_PAGEDOWN, 0x5100, 0x5100, 0x7600, 0xA100},
    {SDL_SCANCODE_INSERT, 0x5200, 0x5200, 0x9200, 0xA200},
    {SDL_SCANCODE_DELETE, 0x5300, 0x5300, 0x9300, 0xA300},
    {SDL_SCANCODE_F11, 0x8500, 0x8700, 0x8900, 0x8B00},
    {SDL_SCANCODE_F12, 0x8600, 0x8800, 0x8A00, 0x8C00},
    {SDL_SCANCODE_KP_ENTER, 0x1C0D, 0x1C0D, 0x1C0A, 0xA600},
    {SDL_SCANCODE_KP_DIVIDE, 0x352F, 0x352F, 0x9500, 0xA400},
    {SDL_SCANCODE_KP_MULTIPLY, 0x372A, 0x372A, 0x9600, 0x3700},
    {SDL_SCANCODE_KP_MINUS, 0x4A2D, 0x4A2D, 0x8E00, 0x4A00},
    {SDL_SCANCODE_KP_PLUS, 0x4E2B, 0x4E2B, 0x9000, 0x4E00},
};

// The keypad's digit keys: scan code, character with Num Lock, word with Ctrl.
struct PadKey { SDL_Scancode code; uint8_t scan; char ch; uint16_t ctrl; };
constexpr PadKey kPadKeys[] = {
    {SDL_SCANCODE_KP_7, 0x47, '7', 0x7700}, {SDL_SCANCODE_KP_8, 0x48, '8', 0x8D00},
    {SDL_SCANCODE_KP_9, 0x49, '9', 0x8400}, {SDL_SCANCODE_KP_4, 0x4B, '4', 0x7300},
    {SDL_SCANCODE_KP_5, 0x4C, '5', 0x8F00}, {SDL_SCANCODE_KP_6, 0x4D, '6', 0x7400},
    {SDL_SCANCODE_KP_1, 0x4F, '1', 0x7500}, {SDL_SCANCODE_KP_2, 0x50, '2', 0x9100},
    {SDL_SCANCODE_KP_3, 0x51, '3', 0x7600}, {SDL_SCANCODE_KP_0, 0x52, '0', 0x9200},
    {SDL_SCANCODE_KP_PERIOD, 0x53, '.', 0x9300},
};

// The character each key of the US layout types unshifted: Alt and Ctrl go by
// where the key is, as the PC's scan codes do, whatever layout types the text.
char us_char(SDL_Scancode code) {
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) return char('a' + (code - SDL_SCANCODE_A));
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) return char('1' + (code - SDL_SCANCODE_1));
    switch (code) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_SPACE: return ' ';
    case SDL_SCANCODE_MINUS: return '-';
    case SDL_SCANCODE_EQUALS: return '=';
    case SDL_SCANCODE_LEFTBRACKET: return '[';
    case SDL_SCANCODE_RIGHTBRACKET: return ']';
    case SDL_SCANCODE_BACKSLASH: return '\\';
    case SDL_SCANCODE_NONUSBACKSLASH: return '\\';
    case SDL_SCANCODE_SEMICOLON: return ';';
    case SDL_SCANCODE_APOSTROPHE: return '\'';
    case SDL_SCANCODE_GRAVE: return '`';
    case SDL_SCANCODE_COMMA: return ',';
    case SDL_SCANCODE_PERIOD: return '.';
    case SDL_SCANCODE_SLASH: return '/';
    default: return 0;
    }
}

// Ctrl with a key that types a character: a control character where the PC has one.
uint16_t ctrl_word(char c) {
    if (c == 'h') return 0x2308;   // Ctrl-H is not Backspace: it sends BS whatever Backspace sends
    if (c >= 'a' && c <= 'z') return key_word_for_char(char32_t(c - 'a' + 1), false);
    switch (c) {
    case '2': return 0x0300;
    case '6': return 0x071E;
    case '-': return 0x0C1F;
    case '[': return 0x1A1B;
    case ']': return 0x1B1D;
    case '\\': return 0x2B1C;
    default: return 0;
    }
}

// The words of one key press; *typed_text: the press also types text that
// the next text event would repeat.
int key_down_words(const SDL_KeyboardEvent& k, uint16_t out[kWindowKeyMax], bool* typed_text) {
    *typed_text = false;
    const SDL_Scancode code = k.keysym.scancode;
    const uint16_t mod = k.keysym.mod;
    const bool alt = (mod & KMOD_ALT) && !(mod & KMOD_MODE);
    const bool ctrl = (mod & KMOD_CTRL) != 0;
    const bool shift = (mod & KMOD_SHIFT) != 0;
    if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F10) {
        const int n = code - SDL_SCANCODE_F1;
        out[0] = kw(uint8_t((alt ? 0x68 : ctrl ? 0x5E : shift ? 0x54 : 0x3B) + n), 0);
        return 1;
    }
    for (const SpecialKey& s : kSpecialKeys) {
        if (s.code != code) continue;
        out[0] = alt ? s.alt : ctrl ? s.ctrl : shift ? s.shift : s.plain;
        *typed_text = code >= SDL_SCANCODE_KP_DIVIDE;   // the keypad's operators type their character
        return out[0] ? 1 : 0;
    }
    for (const PadKey& p : kPadKeys) {
        if (p.code != code) continue;
        *typed_text = true;
        const bool digits = ((mod & KMOD_NUM) != 0) != shift;
        if (alt) return 0;   // Alt with the keypad composes a code, which is not kept here
        if (ctrl) out[0] = p.ctrl;
        else if (digits) out[0] = kw(p.scan, uint8_t(p.ch));
        else out[0] = kw(p.scan, 0);
        return 1;
    }
    const char c = us_char(code);
    if (c == 0 || !(alt || ctrl)) return 0;   // plain typing comes as text
    *typed_text = true;
    out[0] = alt ? key_word_for_char(char32_t(c), true) : ctrl_word(c);
    return out[0] ? 1 : 0;
}

}  // namespace

void window_keys_drop_text(bool drop) { keys.swallow_text = drop; }

int window_key_words(const SDL_Event& e, uint16_t out[kWindowKeyMax]) {
    if (e.type == SDL_KEYDOWN) {
        bool typed = false;
        const int n = key_down_words(e.key, out, &typed);
        keys.swallow_text = typed;
        return n;
    }
    if (e.type == SDL_TEXTINPUT) {
        if (keys.swallow_text) {
            keys.swallow_text = false;
            return 0;
        }
        return text_words(e.text.text, out);
    }
    return 0;
}
