// Text helpers over zero-terminated byte strings.
#include "base/text.h"

int text_length(const char* text)
{
    int n = 0;
    while (text[n] != 0) ++n;
    return n;
}

char* text_copy(char* to, const char* from)
{
    while ((*to = *from) != 0) {
        ++to;
        ++from;
    }
    return to;
}

bool text_starts_with(const char* text, const char* start)
{
    for (; *start != 0; ++text, ++start)
        if (*text != *start) return false;   // also stops at the end of text
    return true;
}

// Digits are written from the right; the positions left of the first digit
// stay blank, so the buffer can be printed whole or from the returned digit.
template <typename T, int Width>
static char* format_right(char* buffer, T value)
{
    for (int i = 0; i < Width; ++i) buffer[i] = ' ';
    buffer[Width] = 0;
    char* p = buffer + Width;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value = static_cast<T>(value / 10);
    } while (value != 0);
    return p;
}

char* format_u16_right(char* buffer, uint16_t value) { return format_right<uint16_t, 5>(buffer, value); }
char* format_u32_right(char* buffer, uint32_t value) { return format_right<uint32_t, 10>(buffer, value); }

uint16_t parse_decimal(const char* text)
{
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    while (*text != 0 && !is_digit(*text)) ++text;
    uint16_t value = 0;   // a 16-bit result: larger numbers wrap
    for (; is_digit(*text); ++text)
        value = static_cast<uint16_t>(value * 10 + (*text - '0'));
    return value;
}
