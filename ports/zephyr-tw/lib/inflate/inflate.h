// A DEFLATE decoder (stored, fixed and dynamic Huffman blocks) with the zlib
// and gzip wrappers and their checksums (Adler-32, CRC-32).
//
// The whole input is given at once. Output goes to a buffer the caller owns:
// when it is full the decoder asks the caller's grow function for a larger
// one, and back-references are read from the output written so far, so the
// output buffer is also the sliding window. The decoder allocates nothing;
// its state (about 5.5 KiB: bit reader, code tables) lives in the record the
// caller passes.
//
// Plain portable code: no OS calls, no dynamic allocation.
#pragma once

#include <stddef.h>
#include <stdint.h>

// How the DEFLATE data is wrapped.
enum tw_inflate_wrap_t : uint8_t {
    TW_INFLATE_RAW = 0,   // bare DEFLATE blocks
    TW_INFLATE_ZLIB = 1,  // 2-byte header, Adler-32 trailer
    TW_INFLATE_GZIP = 2,  // gzip member header, CRC-32 and length trailer
};

// Results: 0 for a complete, verified stream; otherwise one of these.
enum : int {
    TW_INFLATE_OK = 0,
    TW_INFLATE_ERR_HEADER = -1,      // not a zlib or gzip header, or an unknown method or flag
    TW_INFLATE_ERR_DICTIONARY = -2,  // a zlib stream that needs a preset dictionary
    TW_INFLATE_ERR_BLOCK = -3,       // block type 3, or a stored block whose lengths disagree
    TW_INFLATE_ERR_CODES = -4,       // code lengths that make no valid Huffman code
    TW_INFLATE_ERR_SYMBOL = -5,      // a code or symbol that is not allowed
    TW_INFLATE_ERR_DISTANCE = -6,    // a back-reference before the start of the output
    TW_INFLATE_ERR_TRUNCATED = -7,   // the input ends inside the stream
    TW_INFLATE_ERR_CHECKSUM = -8,    // trailer checksum (or gzip length) mismatch
    TW_INFLATE_ERR_MEMORY = -9,      // the grow function gave no room
};

// A Huffman code table: the count of codes of each length, the symbols
// sorted by code length, and a direct lookup indexed by the next `bits` bits
// of the stream (the longest code's length, at most TW_INFLATE_FAST_BITS)
// whose entry is symbol << 4 | code length, or 0 where the code is longer
// than the table or no code starts with those bits.
inline constexpr unsigned TW_INFLATE_FAST_BITS = 10;
struct tw_inflate_code_t {
    uint16_t count[16];
    uint16_t symbol[288];
    uint16_t fast[1u << TW_INFLATE_FAST_BITS];
    uint16_t mask;  // (1 << bits) - 1
    uint8_t bits;
    // Where the canonical numbering stands after the lengths the table
    // covers: the first code of length bits + 1 and its index in symbol.
    uint16_t next_first;
    uint16_t next_index;
};

struct tw_inflate_t;
// Makes room for at least `needed` more bytes after out_len: sets out and
// out_cap to a larger buffer holding the same first out_len bytes and
// returns true, or returns false when no memory is left. May also leave by
// a non-local exit (the decoder's frames hold nothing to clean up).
typedef bool (*tw_inflate_grow_t)(tw_inflate_t *s, size_t needed);

struct tw_inflate_t {
    // Set by the caller.
    const uint8_t *in;
    const uint8_t *in_end;
    uint8_t *out;
    size_t out_len;
    size_t out_cap;
    tw_inflate_grow_t grow;
    void *user;
    // Measure only: nothing is written (out may be null), out_len counts
    // the bytes the stream holds and trailer checksums are not compared.
    // A caller short of memory can size its buffer exactly this way.
    bool count_only;
    // Decoder state.
    uint32_t bitbuf;
    unsigned bitcnt;
    tw_inflate_code_t lencode;
    tw_inflate_code_t distcode;
};

// Decodes the whole stream. On return out_len is the number of bytes
// written (also after an error: the bytes decoded so far).
int tw_inflate(tw_inflate_t *s, tw_inflate_wrap_t wrap);

// The checksums, continued from a previous value (start with 1 and 0).
uint32_t tw_adler32(uint32_t adler, const uint8_t *data, size_t len);
uint32_t tw_crc32(uint32_t crc, const uint8_t *data, size_t len);
