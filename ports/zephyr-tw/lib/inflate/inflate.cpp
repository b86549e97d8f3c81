// DEFLATE decoding: a bit reader over the input, canonical Huffman codes
// decoded through a direct lookup of short codes and a count walk for the
// longer ones, and the three block types. Huffman-coded symbols are
// decoded in a loop that checks nothing per symbol for the end of the input
// or for room while plenty of both is left, and one symbol at a time with
// every check near either end. The zlib and gzip wrappers are
// parsed around it and their trailers checked.
#include "inflate.h"

#include <string.h>

#include <bit>

namespace {

// ---- Tables of the format ----

// Length symbols 257..285: base length and extra bits.
constexpr uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance symbols 0..29: base distance and extra bits.
constexpr uint16_t dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the code-length code's lengths.
constexpr uint8_t clen_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

static_assert(length_base[28] == 258 && dist_base[29] + (1u << dist_extra[29]) - 1 == 32768);

struct crc_table_t {
    uint32_t v[256];
};
constexpr crc_table_t make_crc_table() {
    crc_table_t t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        t.v[n] = c;
    }
    return t;
}
constexpr crc_table_t crc_table = make_crc_table();

// ---- Bits ----

// The bit buffer holds the stream's next bits, the first one lowest, and is
// filled a whole byte at a time: it never holds more than 32 bits, and the
// bits above bitcnt are zero.
inline void refill(tw_inflate_t *s) {
    while (s->bitcnt <= 24 && s->in < s->in_end) {
        s->bitbuf |= (uint32_t)*s->in++ << s->bitcnt;
        s->bitcnt += 8;
    }
}

// The next n bits (n <= 16), first bit lowest.
inline bool get_bits(tw_inflate_t *s, unsigned n, uint32_t *value) {
    if (s->bitcnt < n) {
        refill(s);
        if (s->bitcnt < n) {
            return false;
        }
    }
    *value = s->bitbuf & ((1u << n) - 1);
    s->bitbuf >>= n;
    s->bitcnt -= n;
    return true;
}

// Drops the bits up to the next byte boundary and hands the whole bytes
// still held in the bit buffer back to the input.
inline void align_to_byte(tw_inflate_t *s) {
    s->in -= s->bitcnt / 8;
    s->bitbuf = 0;
    s->bitcnt = 0;
}

// ---- Huffman codes ----

// Builds the code of n symbols from their code lengths (0 = unused). An
// over-subscribed set is refused, and so is an incomplete one, except a
// single code of one bit where single_allowed (a distance code may have one
// code only) or no code at all.
int build_code(tw_inflate_code_t *c, const uint8_t *lengths, unsigned n, bool single_allowed) {
    memset(c->count, 0, sizeof(c->count));
    for (unsigned i = 0; i < n; ++i) {
        c->count[lengths[i]]++;
    }
    c->count[0] = 0;
    int left = 1;
    unsigned total = 0;
    unsigned longest = 0;
    for (unsigned len = 1; len < 16; ++len) {
        left <<= 1;
        left -= c->count[len];
        total += c->count[len];
        if (left < 0) {
            return TW_INFLATE_ERR_CODES;
        }
        if (c->count[len] != 0) {
            longest = len;
        }
    }
    if (left > 0 && total > 0 && !(single_allowed && total == 1 && c->count[1] == 1)) {
        return TW_INFLATE_ERR_CODES;
    }
    uint16_t offs[16];
    offs[1] = 0;
    for (unsigned len = 1; len < 15; ++len) {
        offs[len + 1] = (uint16_t)(offs[len] + c->count[len]);
    }
    for (unsigned sym = 0; sym < n; ++sym) {
        if (lengths[sym] != 0) {
            c->symbol[offs[lengths[sym]]++] = (uint16_t)sym;
        }
    }
    // The direct lookup is as wide as the longest code, up to its limit.
    // The stream sends a code's bits first bit first, so each code is
    // entered bit-reversed, at every index whose low bits it fills.
    unsigned bits = longest < TW_INFLATE_FAST_BITS ? longest : TW_INFLATE_FAST_BITS;
    if (bits == 0) {
        bits = 1;
    }
    const unsigned size = 1u << bits;
    c->bits = (uint8_t)bits;
    c->mask = (uint16_t)(size - 1);
    memset(c->fast, 0, size * sizeof(c->fast[0]));
    // rev is the code bit-reversed, counted up from its top bit down; a
    // longer code's first (the code shifted up) reverses to the same number.
    unsigned code = 0;
    unsigned rev = 0;
    unsigned index = 0;
    for (unsigned len = 1; len <= bits; ++len) {
        for (unsigned j = 0; j < c->count[len]; ++j, ++code, ++index) {
            uint16_t entry = (uint16_t)(c->symbol[index] << 4 | len);
            for (unsigned k = rev; k < size; k += 1u << len) {
                c->fast[k] = entry;
            }
            unsigned carry = 1u << (len - 1);
            while (rev & carry) {
                carry >>= 1;
            }
            rev = carry != 0 ? (rev & (carry - 1)) + carry : 0;
        }
        code <<= 1;
    }
    c->next_first = (uint16_t)code;
    c->next_index = (uint16_t)index;
    return TW_INFLATE_OK;
}

// A code longer than the direct lookup: the walk goes on one bit at a time
// from where the table stops. The canonical numbering keeps code >= first
// at every length, so the unsigned difference is a true index. Returns
// what a table entry would hold (symbol << 4 | length) or a negative error;
// the caller drops the bits.
[[gnu::noinline]] int decode_long(const tw_inflate_code_t *c, uint32_t bits, unsigned bitcnt) {
    unsigned code = 0;
    for (unsigned i = 0; i < c->bits; ++i) {
        code = (code << 1) | (bits & 1);
        bits >>= 1;
    }
    unsigned first = c->next_first;
    unsigned index = c->next_index;
    for (unsigned len = c->bits + 1u; len < 16; ++len) {
        if (len > bitcnt) {
            return TW_INFLATE_ERR_TRUNCATED;
        }
        code = (code << 1) | (bits & 1);
        bits >>= 1;
        unsigned count = c->count[len];
        if (code - first < count) {
            return (int)(c->symbol[index + (code - first)] << 4 | len);
        }
        index += count;
        first = (first + count) << 1;
    }
    return TW_INFLATE_ERR_SYMBOL;
}

// The table entry (symbol << 4 | length) for the code at the start of the
// bits held, or a negative error.
[[gnu::always_inline]] inline int lookup(const tw_inflate_code_t *c, uint32_t bitbuf, unsigned bitcnt) {
    int entry = c->fast[bitbuf & c->mask];
    return (entry & 15) != 0 ? entry : decode_long(c, bitbuf, bitcnt);
}

// The next symbol of code c from the bits held, or a negative error.
inline int decode_held(const tw_inflate_code_t *c, uint32_t &bitbuf, unsigned &bitcnt) {
    int entry = lookup(c, bitbuf, bitcnt);
    if (entry < 0) {
        return entry;
    }
    unsigned len = (unsigned)entry & 15;
    if (len > bitcnt) {
        return TW_INFLATE_ERR_TRUNCATED;
    }
    bitbuf >>= len;
    bitcnt -= len;
    return entry >> 4;
}

// The next symbol of code c, or a negative error.
inline int decode(tw_inflate_t *s, const tw_inflate_code_t *c) {
    if (s->bitcnt < 15) {
        refill(s);
    }
    return decode_held(c, s->bitbuf, s->bitcnt);
}

// ---- Output ----

inline bool room(tw_inflate_t *s, size_t n) {
    if (s->count_only || s->out_cap - s->out_len >= n) {
        return true;
    }
    return s->grow != nullptr && s->grow(s, n) && s->out_cap - s->out_len >= n;
}

// Copies a back-reference of len bytes from dist bytes back to dest.
inline void copy_match(uint8_t *dest, size_t dist, size_t len) {
    const uint8_t *src = dest - dist;
    if (dist >= len && len >= 16) {
        memcpy(dest, src, len);
        return;
    }
    if (dist == 1) {
        memset(dest, *src, len);
        return;
    }
    // Short, or overlapping: byte by byte in order, so that each byte may be
    // one this copy has just written. A match is at least 3 bytes long.
    do {
        dest[0] = src[0];
        dest[1] = src[1];
        dest[2] = src[2];
        dest += 3;
        src += 3;
        len -= 3;
    } while (len > 2);
    if (len > 0) {
        dest[0] = src[0];
        if (len > 1) {
            dest[1] = src[1];
        }
    }
}

// Whether whole 8-byte words may be moved at any alignment, cheaply: on
// such machines loops are also unrolled further (on a small one, code size
// counts more).
#if defined(__i386__) || defined(__x86_64__) || defined(__aarch64__) || defined(__ARM_FEATURE_UNALIGNED)
#define TW_INFLATE_WORD_MOVES 1
#else
#define TW_INFLATE_WORD_MOVES 0
#endif
constexpr bool word_moves = TW_INFLATE_WORD_MOVES;
// How far a match copied by copy_match_fast may write beyond its end.
constexpr size_t COPY_SLACK = 16;

// copy_match where COPY_SLACK bytes of room follow the match: from 8 bytes
// back or more, 8-byte words are moved (each one reads only bytes written
// before it), at least two of them, so that the common short match needs
// no loop.
inline void copy_match_fast(uint8_t *dest, size_t dist, size_t len) {
    if (word_moves && dist >= 8) {
        const uint8_t *src = dest - dist;
        uint64_t w;
        memcpy(&w, src, 8);
        memcpy(dest, &w, 8);
        memcpy(&w, src + 8, 8);
        memcpy(dest + 8, &w, 8);
        if (len > 16) {
            uint8_t *end = dest + len;
            src += 16;
            dest += 16;
            do {
                memcpy(&w, src, 8);
                memcpy(dest, &w, 8);
                src += 8;
                dest += 8;
            } while (dest < end);
        }
        return;
    }
    copy_match(dest, dist, len);
}

// ---- Blocks ----

int stored_block(tw_inflate_t *s) {
    align_to_byte(s);
    if (s->in_end - s->in < 4) {
        return TW_INFLATE_ERR_TRUNCATED;
    }
    unsigned len = s->in[0] | s->in[1] << 8;
    unsigned nlen = s->in[2] | s->in[3] << 8;
    s->in += 4;
    if (len != (~nlen & 0xffff)) {
        return TW_INFLATE_ERR_BLOCK;
    }
    if ((size_t)(s->in_end - s->in) < len) {
        return TW_INFLATE_ERR_TRUNCATED;
    }
    if (!room(s, len)) {
        return TW_INFLATE_ERR_MEMORY;
    }
    if (!s->count_only && len > 0) {
        memcpy(s->out + s->out_len, s->in, len);
    }
    s->out_len += len;
    s->in += len;
    return TW_INFLATE_OK;
}

// The four bytes at p as a little-endian number.
inline uint32_t load_le32(const uint8_t *p) {
    if (word_moves && std::endian::native == std::endian::little) {
        uint32_t w;
        memcpy(&w, p, 4);
        return w;
    }
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The input codes_fast needs: a symbol tops the bit buffer up at most three
// times (before its code, before its distance code, before the distance's
// extra bits when too few are held), each reading 4 bytes and moving on by
// at most 3.
constexpr size_t FAST_IN = 10;
// The longest match, and what its copy may write beyond it.
constexpr size_t FAST_OUT = 258 + COPY_SLACK;
// codes_fast stopped short of the end of input or of room.
constexpr int GO_CAREFULLY = 1;

// The symbols of a Huffman-coded block while at least FAST_IN bytes of
// input and FAST_OUT bytes of room are left: nothing need be
// checked for the end of the input or for room, and the decoder state
// stays in locals. Returns the block's result at its end-of-block code or
// at an error, else GO_CAREFULLY.
//
// The bit buffer is topped up without a test: the next four input bytes
// are added at bitcnt and bitcnt becomes 24 to 31, counting only the whole
// bytes that fitted. The bits above bitcnt are then the input that
// follows rather than zeros; on the way out, the whole bytes held go back
// to the input, which leaves the buffer as the careful decoder keeps it.
int codes_fast(tw_inflate_t *s) {
    // Whole bytes in the buffer go back to the input first.
    const uint8_t *in = s->in - s->bitcnt / 8;
    unsigned bitcnt = s->bitcnt % 8;
    uint32_t bitbuf = s->bitbuf & ((1u << bitcnt) - 1);
    size_t pos = s->out_len;
    if ((size_t)(s->in_end - in) < FAST_IN || s->out_cap - pos < FAST_OUT) {
        return GO_CAREFULLY;
    }
    // Few values live across the loop, so that they stay in registers on a
    // machine with few of them: the tables are reached through s.
    const uint8_t *const in_limit = s->in_end - FAST_IN;
    const size_t pos_limit = s->out_cap - FAST_OUT;
    uint8_t *const out = s->out;
    int result = GO_CAREFULLY;
#define TW_INFLATE_TOP_UP()                 \
    do {                                    \
        bitbuf |= load_le32(in) << bitcnt;  \
        in += (31 - bitcnt) / 8;            \
        bitcnt |= 24;                       \
    } while (0)
    do {
        // 24 bits or more: a code of up to 15 and up to 5 extra bits.
        TW_INFLATE_TOP_UP();
        int entry = lookup(&s->lencode, bitbuf, bitcnt);
        if (entry < 0) {
            result = entry;
            break;
        }
        bitbuf >>= entry & 15;
        bitcnt -= entry & 15;
        int sym = entry >> 4;
        if (sym < 256) {
            out[pos++] = (uint8_t)sym;
            continue;
        }
        if (sym == 256) {
            result = TW_INFLATE_OK;
            break;
        }
        sym -= 257;
        if (sym >= 29) {
            result = TW_INFLATE_ERR_SYMBOL;
            break;
        }
        unsigned n = length_extra[sym];
        size_t len = length_base[sym] + (bitbuf & ((1u << n) - 1));
        bitbuf >>= n;
        bitcnt -= n;
        TW_INFLATE_TOP_UP();
        entry = lookup(&s->distcode, bitbuf, bitcnt);
        if (entry < 0) {
            result = entry;
            break;
        }
        bitbuf >>= entry & 15;
        bitcnt -= entry & 15;
        sym = entry >> 4;
        if (sym >= 30) {
            result = TW_INFLATE_ERR_SYMBOL;
            break;
        }
        n = dist_extra[sym];
        if (bitcnt < n) {
            TW_INFLATE_TOP_UP();
        }
        size_t dist = dist_base[sym] + (bitbuf & ((1u << n) - 1));
        bitbuf >>= n;
        bitcnt -= n;
        if (dist > pos) {
            result = TW_INFLATE_ERR_DISTANCE;
            break;
        }
        copy_match_fast(out + pos, dist, len);
        pos += len;
    } while (in <= in_limit && pos <= pos_limit);
#undef TW_INFLATE_TOP_UP
    s->in = in - bitcnt / 8;
    s->bitcnt = bitcnt % 8;
    s->bitbuf = bitbuf & ((1u << s->bitcnt) - 1);
    s->out_len = pos;
    return result;
}

// One symbol of a Huffman-coded block, checking every step: near the end of
// the input, or of the room in the output. Returns GO_CAREFULLY after a
// literal or a match, else the block's result.
int codes_careful(tw_inflate_t *s) {
    int sym = decode(s, &s->lencode);
    if (sym < 0) {
        return sym;
    }
    if (sym < 256) {
        if (s->out_len == s->out_cap && !room(s, 1)) {
            return TW_INFLATE_ERR_MEMORY;
        }
        if (!s->count_only) {
            s->out[s->out_len] = (uint8_t)sym;
        }
        s->out_len++;
        return GO_CAREFULLY;
    }
    if (sym == 256) {
        return TW_INFLATE_OK;
    }
    sym -= 257;
    if (sym >= 29) {
        return TW_INFLATE_ERR_SYMBOL;
    }
    uint32_t extra;
    if (!get_bits(s, length_extra[sym], &extra)) {
        return TW_INFLATE_ERR_TRUNCATED;
    }
    size_t len = length_base[sym] + extra;
    int dsym = decode(s, &s->distcode);
    if (dsym < 0) {
        return dsym;
    }
    if (dsym >= 30) {
        return TW_INFLATE_ERR_SYMBOL;
    }
    if (!get_bits(s, dist_extra[dsym], &extra)) {
        return TW_INFLATE_ERR_TRUNCATED;
    }
    size_t dist = dist_base[dsym] + extra;
    if (dist > s->out_len) {
        return TW_INFLATE_ERR_DISTANCE;
    }
    if (!room(s, len)) {
        return TW_INFLATE_ERR_MEMORY;
    }
    if (!s->count_only) {
        copy_match(s->out + s->out_len, dist, len);
    }
    s->out_len += len;
    return GO_CAREFULLY;
}

// The symbols of a Huffman-coded block, up to its end-of-block code.
int codes(tw_inflate_t *s) {
    for (;;) {
        // Measuring is the rare path taken short of memory: it goes
        // carefully throughout, which keeps one copy of the quick loop.
        int result = s->count_only ? GO_CAREFULLY : codes_fast(s);
        if (result == GO_CAREFULLY) {
            result = codes_careful(s);
        }
        if (result != GO_CAREFULLY) {
            return result;
        }
    }
}

int fixed_block(tw_inflate_t *s) {
    uint8_t lengths[288];
    memset(lengths, 8, 144);
    memset(lengths + 144, 9, 112);
    memset(lengths + 256, 7, 24);
    memset(lengths + 280, 8, 8);
    build_code(&s->lencode, lengths, 288, false);
    // All 32 five-bit codes, so the code is complete; 30 and 31 are refused
    // when they occur.
    memset(lengths, 5, 32);
    build_code(&s->distcode, lengths, 32, false);
    return codes(s);
}

int dynamic_block(tw_inflate_t *s) {
    uint32_t hlit, hdist, hclen;
    if (!get_bits(s, 5, &hlit) || !get_bits(s, 5, &hdist) || !get_bits(s, 4, &hclen)) {
        return TW_INFLATE_ERR_TRUNCATED;
    }
    unsigned nlen = hlit + 257;
    unsigned ndist = hdist + 1;
    if (nlen > 286 || ndist > 30) {
        return TW_INFLATE_ERR_CODES;
    }
    uint8_t lengths[286 + 30];
    memset(lengths, 0, 19);
    for (unsigned i = 0; i < hclen + 4; ++i) {
        uint32_t v;
        if (!get_bits(s, 3, &v)) {
            return TW_INFLATE_ERR_TRUNCATED;
        }
        lengths[clen_order[i]] = (uint8_t)v;
    }
    // The code-length code is decoded with the literal/length table, which
    // is rebuilt afterwards.
    int err = build_code(&s->lencode, lengths, 19, false);
    if (err != TW_INFLATE_OK) {
        return err;
    }
    unsigned total = nlen + ndist;
    unsigned index = 0;
    while (index < total) {
        int sym = decode(s, &s->lencode);
        if (sym < 0) {
            return sym == TW_INFLATE_ERR_SYMBOL ? TW_INFLATE_ERR_CODES : sym;
        }
        if (sym < 16) {
            lengths[index++] = (uint8_t)sym;
            continue;
        }
        uint8_t value = 0;
        uint32_t repeat;
        bool ok;
        if (sym == 16) {
            if (index == 0) {
                return TW_INFLATE_ERR_CODES;
            }
            value = lengths[index - 1];
            ok = get_bits(s, 2, &repeat);
            repeat += 3;
        } else if (sym == 17) {
            ok = get_bits(s, 3, &repeat);
            repeat += 3;
        } else {
            ok = get_bits(s, 7, &repeat);
            repeat += 11;
        }
        if (!ok) {
            return TW_INFLATE_ERR_TRUNCATED;
        }
        if (index + repeat > total) {
            return TW_INFLATE_ERR_CODES;
        }
        memset(lengths + index, value, repeat);
        index += repeat;
    }
    if (lengths[256] == 0) {
        return TW_INFLATE_ERR_CODES;  // no end-of-block code
    }
    err = build_code(&s->lencode, lengths, nlen, false);
    if (err != TW_INFLATE_OK) {
        return err;
    }
    err = build_code(&s->distcode, lengths + nlen, ndist, true);
    if (err != TW_INFLATE_OK) {
        return err;
    }
    return codes(s);
}

int deflate_blocks(tw_inflate_t *s) {
    uint32_t last;
    do {
        uint32_t type;
        if (!get_bits(s, 1, &last) || !get_bits(s, 2, &type)) {
            return TW_INFLATE_ERR_TRUNCATED;
        }
        int err;
        switch (type) {
            case 0: err = stored_block(s); break;
            case 1: err = fixed_block(s); break;
            case 2: err = dynamic_block(s); break;
            default: err = TW_INFLATE_ERR_BLOCK; break;
        }
        if (err != TW_INFLATE_OK) {
            return err;
        }
    } while (!last);
    align_to_byte(s);
    return TW_INFLATE_OK;
}

// ---- Wrappers ----

int zlib_header(tw_inflate_t *s) {
    if (s->in_end - s->in < 2) {
        return TW_INFLATE_ERR_TRUNCATED;
    }
    unsigned cmf = s->in[0];
    unsigned flg = s->in[1];
    if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 != 0) {
        return TW_INFLATE_ERR_HEADER;
    }
    if (flg & 0x20) {
        return TW_INFLATE_ERR_DICTIONARY;
    }
    s->in += 2;
    return TW_INFLATE_OK;
}

// Skips a NUL-terminated header field.
bool skip_string(tw_inflate_t *s) {
    while (s->in < s->in_end) {
        if (*s->in++ == 0) {
            return true;
        }
    }
    return false;
}

int gzip_header(tw_inflate_t *s) {
    const uint8_t *start = s->in;
    if (s->in_end - s->in < 10) {
        return TW_INFLATE_ERR_TRUNCATED;
    }
    if (s->in[0] != 0x1f || s->in[1] != 0x8b || s->in[2] != 8 || (s->in[3] & 0xe0) != 0) {
        return TW_INFLATE_ERR_HEADER;
    }
    unsigned flags = s->in[3];
    s->in += 10;  // magic, method, flags, time, extra flags, system
    if (flags & 4) {
        if (s->in_end - s->in < 2) {
            return TW_INFLATE_ERR_TRUNCATED;
        }
        size_t xlen = s->in[0] | s->in[1] << 8;
        s->in += 2;
        if ((size_t)(s->in_end - s->in) < xlen) {
            return TW_INFLATE_ERR_TRUNCATED;
        }
        s->in += xlen;
    }
    if (((flags & 8) && !skip_string(s)) || ((flags & 16) && !skip_string(s))) {
        return TW_INFLATE_ERR_TRUNCATED;
    }
    if (flags & 2) {
        if (s->in_end - s->in < 2) {
            return TW_INFLATE_ERR_TRUNCATED;
        }
        uint32_t crc = tw_crc32(0, start, (size_t)(s->in - start));
        if ((uint32_t)(s->in[0] | s->in[1] << 8) != (crc & 0xffff)) {
            return TW_INFLATE_ERR_CHECKSUM;
        }
        s->in += 2;
    }
    return TW_INFLATE_OK;
}

uint32_t read_be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
uint32_t read_le32(const uint8_t *p) {
    return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

}  // namespace

uint32_t tw_adler32(uint32_t adler, const uint8_t *data, size_t len) {
    uint32_t a = adler & 0xffff;
    uint32_t b = adler >> 16;
    while (len > 0) {
        // 5552 bytes is the longest run whose sums cannot overflow 32 bits.
        size_t n = len < 5552 ? len : 5552;
        len -= n;
        if (std::endian::native == std::endian::little) {
            for (; n > 0 && ((uintptr_t)data & 3) != 0; --n) {
                a += *data++;
                b += a;
            }
            // Groups of 16 aligned words. Each word's bytes are summed in
            // four 16-bit lanes of two registers (bytes 0 and 2, bytes 1 and
            // 3); a second pair of lanes sums the first pair as it stood
            // before each word. Neither can overflow its lane within a
            // group: 16 x 255 and 120 x 255.
            for (; n >= 64; n -= 64) {
                uint32_t s1lo = 0, s1hi = 0, s2lo = 0, s2hi = 0;
                const uint8_t *p = static_cast<const uint8_t *>(__builtin_assume_aligned(data, 4));
#if TW_INFLATE_WORD_MOVES
#pragma GCC unroll 16
#else
#pragma GCC unroll 4
#endif
                for (unsigned k = 0; k < 16; ++k) {
                    uint32_t w;
                    memcpy(&w, p + 4 * k, 4);
                    s2lo += s1lo;
                    s2hi += s1hi;
                    s1lo += w & 0x00ff00ff;
                    s1hi += (w >> 8) & 0x00ff00ff;
                }
                data = p + 64;
                // Byte j of word k counts 4 (15 - k) + 4 - j times in b.
                uint32_t s2 = (s2lo & 0xffff) + (s2lo >> 16) + (s2hi & 0xffff) + (s2hi >> 16);
                uint32_t b0 = s1lo & 0xffff, b2 = s1lo >> 16, b1 = s1hi & 0xffff, b3 = s1hi >> 16;
                b += 64 * a + 4 * s2 + 4 * b0 + 3 * b1 + 2 * b2 + b3;
                a += b0 + b1 + b2 + b3;
            }
        }
        for (; n > 0; --n) {
            a += *data++;
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return b << 16 | a;
}

uint32_t tw_crc32(uint32_t crc, const uint8_t *data, size_t len) {
    crc = ~crc;
    while (len--) {
        crc = crc_table.v[(crc ^ *data++) & 0xff] ^ (crc >> 8);
    }
    return ~crc;
}

int tw_inflate(tw_inflate_t *s, tw_inflate_wrap_t wrap) {
    s->bitbuf = 0;
    s->bitcnt = 0;
    int err = TW_INFLATE_OK;
    if (wrap == TW_INFLATE_ZLIB) {
        err = zlib_header(s);
    } else if (wrap == TW_INFLATE_GZIP) {
        err = gzip_header(s);
    }
    if (err != TW_INFLATE_OK) {
        return err;
    }
    size_t start = s->out_len;
    err = deflate_blocks(s);
    if (err != TW_INFLATE_OK) {
        return err;
    }
    if (wrap == TW_INFLATE_ZLIB) {
        if (s->in_end - s->in < 4) {
            return TW_INFLATE_ERR_TRUNCATED;
        }
        if (!s->count_only && read_be32(s->in) != tw_adler32(1, s->out + start, s->out_len - start)) {
            return TW_INFLATE_ERR_CHECKSUM;
        }
        s->in += 4;
    } else if (wrap == TW_INFLATE_GZIP) {
        if (s->in_end - s->in < 8) {
            return TW_INFLATE_ERR_TRUNCATED;
        }
        if (read_le32(s->in + 4) != (uint32_t)(s->out_len - start) ||
            (!s->count_only && read_le32(s->in) != tw_crc32(0, s->out + start, s->out_len - start))) {
            return TW_INFLATE_ERR_CHECKSUM;
        }
        s->in += 8;
    }
    return TW_INFLATE_OK;
}
