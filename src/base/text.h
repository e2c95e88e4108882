// Text helpers over zero-terminated byte strings.
#pragma once
#include <cstdint>

int   text_length(const char* text);
char* text_copy(char* to, const char* from);   // returns the copied terminator
bool  text_starts_with(const char* text, const char* start);
char* format_u16_right(char* buffer, uint16_t value); // 5 chars + 0; returns first digit
char* format_u32_right(char* buffer, uint32_t value); // 10 chars + 0; returns first digit
uint16_t parse_decimal(const char* text);
