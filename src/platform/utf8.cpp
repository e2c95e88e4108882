#include "platform/utf8.h"

namespace {

// Continuation bytes after a lead byte; 0 when b cannot start a character
// (continuation bytes, C0 and C1 would be overlong, F5-FF beyond U+10FFFF).
int lead_more(uint8_t b)
{
    if (b >= 0xC2 && b <= 0xDF) return 1;
    if (b >= 0xE0 && b <= 0xEF) return 2;
    if (b >= 0xF0 && b <= 0xF4) return 3;
    return 0;
}

// Whether b may follow what is held: the second byte's range excludes overlong
// forms (E0, F0), surrogates (ED) and code points past U+10FFFF (F4).
bool fits(const Utf8Decoder& d, uint8_t b)
{
    uint8_t low = 0x80, high = 0xBF;
    if (d.have == 1) {
        switch (d.held[0]) {
        case 0xE0: low = 0xA0; break;
        case 0xED: high = 0x9F; break;
        case 0xF0: low = 0x90; break;
        case 0xF4: high = 0x8F; break;
        default: break;
        }
    }
    return b >= low && b <= high;
}

}  // namespace

Utf8Result utf8_feed(Utf8Decoder& d, uint8_t b)
{
    if (d.need != 0) {
        if (!fits(d, b)) {
            d.need = 0;   // held[0..have) stays for the caller
            return kUtf8Cut;
        }
        d.value = (d.value << 6) | (b & 0x3F);
        if (--d.need == 0) {
            d.have = 0;
            return kUtf8Char;
        }
        d.held[d.have++] = b;
        return kUtf8More;
    }
    d.have = 0;
    if (b < 0x80) {
        d.value = b;
        return kUtf8Char;
    }
    const int more = lead_more(b);
    if (more == 0) return kUtf8Stray;
    d.held[0] = b;
    d.have = 1;
    d.need = static_cast<uint8_t>(more);
    d.value = b & (0x3F >> more);
    return kUtf8More;
}
