/*
 * Translates zero-terminated text to and from caret notation in one pass each way, with n as both
 * write position and returned length.
 */
#include "setup/caret.h"

#include <cstdint>

int caret_encode(char* to, const char* from, int max)
{
    int n = 0;
    for (; *from != 0; ++from) {
        // Unsigned, because where char is signed, bytes from 0x80 up would pass as control
        // characters.
        const uint8_t c = static_cast<uint8_t>(*from);
        if (c < 0x20) {
            if (n + 2 > max) break;
            to[n++] = '^';
            to[n++] = static_cast<char>(c + 0x40);
        } else {
            if (n + 1 > max) break;
            to[n++] = static_cast<char>(c);
        }
    }
    to[n] = 0;
    return n;
}

int caret_decode(char* to, const char* from)
{
    int n = 0;
    while (*from != 0) {
        if (*from != '^') {
            to[n++] = *from++;
            continue;
        }
        const uint8_t c = static_cast<uint8_t>(from[1]);
        if (c == 0) break;   // a trailing "^" is dropped
        // "^M" gives 0x4D - 0x40 = 0x0D, while "^1" gives just "1".
        to[n++] = static_cast<char>(c >= 0x41 ? c - 0x40 : c);
        from += 2;
    }
    to[n] = 0;
    return n;
}
