// UTF-8 (RFC 3629) decoded one byte at a time, for every place where bytes
// from outside become characters: the terminal's keys, the window's text
// input, a command's output on the screen.
//
// Only well-formed characters come out: overlong forms, surrogates
// (U+D800-U+DFFF) and code points past U+10FFFF are refused at the first byte
// that shows them, so a caller never sees a second spelling of '/' or a value
// no font has. What a refused byte means is the caller's business; the
// decoder says which case it is and keeps what it held for the caller to use.
//
//   utf8_feed(d, b)     one byte: kUtf8More (held, the character goes on),
//                       kUtf8Char (d.value is a whole character, ASCII too),
//                       kUtf8Stray (b can start no character: a lone
//                       continuation byte, C0, C1, F5-FF; nothing held), or
//                       kUtf8Cut (b cannot continue what was held: the held
//                       bytes are in d.held[0..d.have) until the next feed,
//                       and b was not taken: feed it again).
//   utf8_holding(d)     part of a character is held.
//   utf8_drop(d)        the input ended inside a character: as kUtf8Cut, the
//                       held bytes stay readable until the next feed.
#pragma once
#include <cstdint>

enum Utf8Result : uint8_t { kUtf8More, kUtf8Char, kUtf8Stray, kUtf8Cut };

struct Utf8Decoder {
    char32_t value = 0;     // the character so far, then the whole one
    uint8_t  held[3] = {};  // its bytes so far (a lead and at most two more)
    uint8_t  have = 0;      // bytes in held
    uint8_t  need = 0;      // continuation bytes still to come; 0: none held
};

Utf8Result utf8_feed(Utf8Decoder& d, uint8_t b);
inline bool utf8_holding(const Utf8Decoder& d) { return d.need != 0; }
inline void utf8_drop(Utf8Decoder& d) { d.need = 0; }

// The UTF-8 bytes of ch (at most U+FFFF: every code page 437 glyph is); the count (1-3).
constexpr int utf8_encode(char32_t ch, uint8_t out[3])
{
    if (ch < 0x80) {
        out[0] = static_cast<uint8_t>(ch);
        return 1;
    }
    if (ch < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (ch >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (ch & 0x3F));
        return 2;
    }
    out[0] = static_cast<uint8_t>(0xE0 | ((ch >> 12) & 0x0F));
    out[1] = static_cast<uint8_t>(0x80 | ((ch >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (ch & 0x3F));
    return 3;
}
