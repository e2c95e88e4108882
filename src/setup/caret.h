// The ^ notation of the modem strings: control characters 0x01-0x1F written as
// "^" and the character 0x40 above (carriage return "^M", ESC "^["). Text
// helpers of the setup screens.
#pragma once

// Encodes `from` into `to`, at most `max` characters plus the terminator; a
// pair that does not fit whole is left out. Returns the length written.
int caret_encode(char* to, const char* from, int max);
// Decodes `from` into `to`: "^" and c give c - 0x40 when c is 'A' (0x41) or
// above and c itself otherwise; a "^" at the very end is dropped. Returns the
// length written; never longer than `from`.
int caret_decode(char* to, const char* from);
