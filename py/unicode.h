// UTF-8 helpers and the ASCII character classes.
//
// Text in str objects is UTF-8. The walkers below take the end of the buffer
// as well as the position: they never step past it, even if the bytes are
// not valid UTF-8 (a truncated sequence at the end of a buffer just ends
// there).
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint32_t unichar;

// True for the continuation bytes 10xxxxxx of a multi-byte sequence.
constexpr bool utf8_is_cont(uint8_t b) { return (b & 0xc0) == 0x80; }

// Decodes the sequence starting at s without validating it: the lead byte
// says how many continuation bytes follow, and decoding stops early at end
// or at a byte that is not a continuation byte.
unichar utf8_get_char(const uint8_t *s, const uint8_t *end);
// The start of the character after the one at s (skips its continuation
// bytes), at most end.
const uint8_t *utf8_next_char(const uint8_t *s, const uint8_t *end);
// The start of the character before s, at least start.
const uint8_t *utf8_prev_char(const uint8_t *s, const uint8_t *start);
// The code-point index of ptr: the number of non-continuation bytes in
// [s, ptr).
size_t utf8_ptr_to_index(const uint8_t *s, const uint8_t *ptr);
// The number of code points in len bytes.
size_t utf8_charlen(const uint8_t *s, size_t len);
// Whether len bytes are well-formed UTF-8: every lead byte is followed by
// exactly the continuation bytes it announces (none missing at the end),
// there are no stray continuation bytes and no lead bytes above 0xF7.
bool utf8_check(const uint8_t *s, size_t len);
// Writes the UTF-8 form of c (at most 0x1FFFFF) to buf and returns its
// length, 1 to 4 bytes.
size_t utf8_encode(unichar c, uint8_t *buf);

// Character classes of the ASCII codes; every code point above 127 is in no
// class and maps to itself.
enum : uint8_t {
    UNICHAR_PRINT = 0x01,
    UNICHAR_SPACE = 0x02,
    UNICHAR_DIGIT = 0x04,
    UNICHAR_ALPHA = 0x08,
    UNICHAR_UPPER = 0x10,
    UNICHAR_LOWER = 0x20,
    UNICHAR_XDIGIT = 0x40,
};
extern const uint8_t unichar_attr_table[128];

inline bool unichar_has_attr(unichar c, uint8_t attr) { return c < 128 && (unichar_attr_table[c] & attr) != 0; }
inline bool unichar_isspace(unichar c) { return unichar_has_attr(c, UNICHAR_SPACE); }
inline bool unichar_isalpha(unichar c) { return unichar_has_attr(c, UNICHAR_ALPHA); }
inline bool unichar_isprint(unichar c) { return unichar_has_attr(c, UNICHAR_PRINT); }
inline bool unichar_isdigit(unichar c) { return unichar_has_attr(c, UNICHAR_DIGIT); }
inline bool unichar_isxdigit(unichar c) { return unichar_has_attr(c, UNICHAR_XDIGIT); }
inline bool unichar_isupper(unichar c) { return unichar_has_attr(c, UNICHAR_UPPER); }
inline bool unichar_islower(unichar c) { return unichar_has_attr(c, UNICHAR_LOWER); }
inline bool unichar_isident(unichar c) { return unichar_has_attr(c, UNICHAR_ALPHA | UNICHAR_DIGIT) || c == '_'; }
inline unichar unichar_tolower(unichar c) { return unichar_isupper(c) ? c + 32 : c; }
inline unichar unichar_toupper(unichar c) { return unichar_islower(c) ? c - 32 : c; }
// The value of a hex digit (callers check unichar_isxdigit first).
inline int unichar_xdigit_value(unichar c) {
    int v = (int)c - '0';
    if (v > 9) {
        v = (v & ~0x20) - 7;
    }
    return v;
}
