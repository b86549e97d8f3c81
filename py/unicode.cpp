// UTF-8 helpers and the ASCII character class table.
#include "py/unicode.h"

namespace {

// Converts between code points and UTF-8 bytes, walks and counts characters in byte buffers, and
// holds the class bits of the ASCII codes. The letters here are shorthand for combinations of
// those bits, used to keep the table readable. lead_extra classifies a first byte for both
// decoding and checking, but only utf8_check rejects malformed input; the decoder and the walkers
// carry on through it, staying inside their bounds.
constexpr uint8_t P = UNICHAR_PRINT;
constexpr uint8_t S = UNICHAR_SPACE;
constexpr uint8_t D = UNICHAR_DIGIT | UNICHAR_XDIGIT | UNICHAR_PRINT;
constexpr uint8_t U = UNICHAR_ALPHA | UNICHAR_UPPER | UNICHAR_PRINT;
constexpr uint8_t L = UNICHAR_ALPHA | UNICHAR_LOWER | UNICHAR_PRINT;
// The letters A to F and a to f are also hex digits, so they need this extra bit.
constexpr uint8_t UX = U | UNICHAR_XDIGIT;
constexpr uint8_t LX = L | UNICHAR_XDIGIT;

// Continuation bytes announced by a lead byte; -1 for bytes that cannot
// start a character (continuation bytes and 0xF8..0xFF).
constexpr int lead_extra(uint8_t b) {
    if (b < 0x80) {
        return 0;
    }
    if (b < 0xc0) {
        return -1;
    }
    if (b < 0xe0) {
        return 1;
    }
    if (b < 0xf0) {
        return 2;
    }
    if (b < 0xf8) {
        return 3;
    }
    return -1;
}

}  // namespace

constinit const uint8_t unichar_attr_table[128] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, S, S, S, S, S, 0, 0,         // 0x00..0x0F: tab, LF, VT, FF, CR
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,         // 0x10..0x1F
    S | P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,     // space ! " # $ % & ' ( ) * + , - . /
    D, D, D, D, D, D, D, D, D, D, P, P, P, P, P, P,         // 0-9 : ; < = > ?
    P, UX, UX, UX, UX, UX, UX, U, U, U, U, U, U, U, U, U,   // @ A-O
    U, U, U, U, U, U, U, U, U, U, U, P, P, P, P, P,         // P-Z [ \ ] ^ _
    P, LX, LX, LX, LX, LX, LX, L, L, L, L, L, L, L, L, L,   // ` a-o
    L, L, L, L, L, L, L, L, L, L, L, P, P, P, P, 0,         // p-z { | } ~ DEL
};

unichar utf8_get_char(const uint8_t *s, const uint8_t *end) {
    if (s >= end) {
        return 0;
    }
    uint8_t lead = *s++;
    if (lead < 0x80) {
        return lead;
    }
    int extra = lead_extra(lead);
    if (extra < 0) {
        // Not a lead byte: report the byte itself.
        return lead;
    }
    // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for 1, 2 or 3
    // continuation bytes. For e2 82 ac, c goes from 0x2 to 0x82 to 0x20ac.
    unichar c = lead & (0x3f >> extra);
    while (extra-- > 0 && s < end && utf8_is_cont(*s)) {
        c = (c << 6) | (*s++ & 0x3f);
    }
    return c;
}

const uint8_t *utf8_next_char(const uint8_t *s, const uint8_t *end) {
    if (s < end) {
        // The first byte is skipped whatever it is, so a loop over malformed text still moves
        // forward.
        ++s;
        while (s < end && utf8_is_cont(*s)) {
            ++s;
        }
    }
    return s;
}

const uint8_t *utf8_prev_char(const uint8_t *s, const uint8_t *start) {
    if (s > start) {
        --s;
        while (s > start && utf8_is_cont(*s)) {
            --s;
        }
    }
    return s;
}

size_t utf8_ptr_to_index(const uint8_t *s, const uint8_t *ptr) {
    size_t i = 0;
    for (; s < ptr; ++s) {
        // Each character is counted at its first byte, so a ptr inside a character already
        // includes it: in 61 c3 a9, a ptr at a9 gives 2.
        if (!utf8_is_cont(*s)) {
            ++i;
        }
    }
    return i;
}

size_t utf8_charlen(const uint8_t *s, size_t len) {
    return utf8_ptr_to_index(s, s + len);
}

bool utf8_check(const uint8_t *s, size_t len) {
    const uint8_t *end = s + len;
    while (s < end) {
        int extra = lead_extra(*s++);
        // Checking here that enough bytes remain lets the loop below read them without testing end
        // again.
        if (extra < 0 || end - s < extra) {
            return false;
        }
        for (; extra > 0; --extra) {
            if (!utf8_is_cont(*s++)) {
                return false;
            }
        }
    }
    return true;
}

// buf needs room for as many bytes as c takes, up to 4. Each continuation byte carries six bits,
// highest first: 0x20ac becomes e2 82 ac.
size_t utf8_encode(unichar c, uint8_t *buf) {
    if (c < 0x80) {
        buf[0] = (uint8_t)c;
        return 1;
    }
    if (c < 0x800) {
        buf[0] = (uint8_t)(0xc0 | (c >> 6));
        buf[1] = (uint8_t)(0x80 | (c & 0x3f));
        return 2;
    }
    if (c < 0x10000) {
        buf[0] = (uint8_t)(0xe0 | (c >> 12));
        buf[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3f));
        buf[2] = (uint8_t)(0x80 | (c & 0x3f));
        return 3;
    }
    buf[0] = (uint8_t)(0xf0 | ((c >> 18) & 0x07));
    buf[1] = (uint8_t)(0x80 | ((c >> 12) & 0x3f));
    buf[2] = (uint8_t)(0x80 | ((c >> 6) & 0x3f));
    buf[3] = (uint8_t)(0x80 | (c & 0x3f));
    return 4;
}
