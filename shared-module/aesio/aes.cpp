// AES as FIPS-197 describes it, byte by byte on a 4x4 state held column by
// column. The S-box and its inverse are computed at compile time from their
// definition: the multiplicative inverse in GF(2^8) followed by the affine
// transformation.
#include "shared-module/aesio/aes.h"

#include <string.h>

namespace {

// Encrypts and decrypts 16-byte blocks in place and chains them over longer buffers. aes_init_ctx
// must run first: it expands the key into round_key and sets the round count that both block
// functions read. CBC and CTR also need aes_set_iv, and they update ctx->iv as they go, so
// successive calls depend on each other. The field arithmetic starting here builds the S-boxes at
// compile time and serves the column mixing and key expansion at run time.
constexpr uint8_t xtime(uint8_t a) {
    return (uint8_t)((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
}

// Multiplies by shifting and adding: a is doubled once per bit of b and XORed in where the bit is
// set. For gf_mul(0x80, 3), r becomes 0x80, a becomes 0x1b, and the result is 0x9b.
constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b != 0) {
        if (b & 1) {
            r ^= a;
        }
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

constexpr uint8_t rotl8(uint8_t b, int n) {
    return (uint8_t)((b << n) | (b >> (8 - n)));
}

struct sboxes_t {
    uint8_t fwd[256];
    uint8_t inv[256];
};

constexpr sboxes_t make_sboxes() {
    sboxes_t t{};
    for (int i = 0; i < 256; ++i) {
        // The inverse of i is i^254 (0 maps to 0).
        uint8_t x = (uint8_t)i;
        uint8_t inv = 1;
        for (int k = 0; k < 254; ++k) {
            inv = gf_mul(inv, x);
        }
        if (i == 0) {
            inv = 0;
        }
        // For i = 1 the inverse is 1, its rotations XOR to 0x1f, and the entry is 0x1f ^ 0x63 =
        // 0x7c.
        uint8_t s = (uint8_t)(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
        t.fwd[i] = s;
        // The forward box is a permutation, so this fills each inverse entry exactly once.
        t.inv[s] = (uint8_t)i;
    }
    return t;
}

constexpr sboxes_t sbox = make_sboxes();
// A slip in the field arithmetic or the affine step stops the build here.
static_assert(sbox.fwd[0x00] == 0x63 && sbox.fwd[0x53] == 0xed && sbox.inv[0x63] == 0x00);

void add_round_key(uint8_t *state, const uint8_t *round_key) {
    for (int i = 0; i < 16; ++i) {
        state[i] ^= round_key[i];
    }
}

void sub_bytes(uint8_t *state, const uint8_t *box) {
    for (int i = 0; i < 16; ++i) {
        state[i] = box[state[i]];
    }
}

// Row r moves left by r columns (inverse: right).
void shift_rows(uint8_t *state, bool inverse) {
    // The move needs a second buffer, since cells are read after their place has been refilled.
    // Forward, t[1] comes from state[5]; inverse, from state[13]. The + 4 keeps the remainder from
    // going negative.
    uint8_t t[16];
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            int from = inverse ? (c - r + 4) % 4 : (c + r) % 4;
            t[r + 4 * c] = state[r + 4 * from];
        }
    }
    memcpy(state, t, 16);
}

void mix_columns(uint8_t *state) {
    for (int c = 0; c < 4; ++c) {
        uint8_t *a = state + 4 * c;
        // All four bytes are saved first because each output byte depends on the whole old column.
        uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        a[0] = (uint8_t)(xtime(a0) ^ xtime(a1) ^ a1 ^ a2 ^ a3);
        a[1] = (uint8_t)(a0 ^ xtime(a1) ^ xtime(a2) ^ a2 ^ a3);
        a[2] = (uint8_t)(a0 ^ a1 ^ xtime(a2) ^ xtime(a3) ^ a3);
        a[3] = (uint8_t)(xtime(a0) ^ a0 ^ a1 ^ a2 ^ xtime(a3));
    }
}

void inv_mix_columns(uint8_t *state) {
    for (int c = 0; c < 4; ++c) {
        uint8_t *a = state + 4 * c;
        uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        a[0] = (uint8_t)(gf_mul(a0, 14) ^ gf_mul(a1, 11) ^ gf_mul(a2, 13) ^ gf_mul(a3, 9));
        a[1] = (uint8_t)(gf_mul(a0, 9) ^ gf_mul(a1, 14) ^ gf_mul(a2, 11) ^ gf_mul(a3, 13));
        a[2] = (uint8_t)(gf_mul(a0, 13) ^ gf_mul(a1, 9) ^ gf_mul(a2, 14) ^ gf_mul(a3, 11));
        a[3] = (uint8_t)(gf_mul(a0, 11) ^ gf_mul(a1, 13) ^ gf_mul(a2, 9) ^ gf_mul(a3, 14));
    }
}

void xor_block(uint8_t *dest, const uint8_t *src) {
    for (int i = 0; i < AES_BLOCKLEN; ++i) {
        dest[i] ^= src[i];
    }
}

}  // namespace

void aes_init_ctx(aesio_aes_ctx_t *ctx, const uint8_t *key, size_t key_len) {
    memset(ctx->round_key, 0, sizeof(ctx->round_key));
    ctx->key_len = (uint8_t)key_len;
    ctx->nk = (uint8_t)(key_len / 4);
    ctx->nr = (uint8_t)(ctx->nk + 6);
    unsigned nk = ctx->nk;
    // A 16-byte key gives nk 4, nr 10 and 44 words; a 32-byte key gives 60 words, which fill
    // round_key exactly.
    unsigned words = 4 * (ctx->nr + 1u);
    uint8_t *w = ctx->round_key;
    memcpy(w, key, key_len);
    uint8_t rcon = 1;
    for (unsigned i = nk; i < words; ++i) {
        uint8_t t[4];
        memcpy(t, w + 4 * (i - 1), 4);
        if (i % nk == 0) {
            // RotWord, SubWord, then the round constant.
            uint8_t first = t[0];
            t[0] = (uint8_t)(sbox.fwd[t[1]] ^ rcon);
            t[1] = sbox.fwd[t[2]];
            t[2] = sbox.fwd[t[3]];
            t[3] = sbox.fwd[first];
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Only 32-byte keys get here, with the extra substitution halfway through each group
            // of eight words.
            for (int k = 0; k < 4; ++k) {
                t[k] = sbox.fwd[t[k]];
            }
        }
        for (int k = 0; k < 4; ++k) {
            w[4 * i + k] = (uint8_t)(w[4 * (i - nk) + k] ^ t[k]);
        }
    }
}

void aes_set_iv(aesio_aes_ctx_t *ctx, const uint8_t *iv) {
    memcpy(ctx->iv, iv, AES_BLOCKLEN);
}

void aes_encrypt_block(const aesio_aes_ctx_t *ctx, uint8_t *state) {
    add_round_key(state, ctx->round_key);
    for (unsigned round = 1; round <= ctx->nr; ++round) {
        sub_bytes(state, sbox.fwd);
        shift_rows(state, false);
        // The last round has no column mixing, and decryption relies on that by skipping the
        // inverse for round key 0.
        if (round != ctx->nr) {
            mix_columns(state);
        }
        add_round_key(state, ctx->round_key + 16 * round);
    }
}

void aes_decrypt_block(const aesio_aes_ctx_t *ctx, uint8_t *state) {
    add_round_key(state, ctx->round_key + 16 * ctx->nr);
    // The body sees nr - 1 down to 0, so the round keys are used in reverse order.
    for (unsigned round = ctx->nr; round-- > 0;) {
        shift_rows(state, true);
        sub_bytes(state, sbox.inv);
        add_round_key(state, ctx->round_key + 16 * round);
        if (round != 0) {
            inv_mix_columns(state);
        }
    }
}

void aes_cbc_encrypt(aesio_aes_ctx_t *ctx, uint8_t *buf, size_t len) {
    for (size_t i = 0; i + AES_BLOCKLEN <= len; i += AES_BLOCKLEN) {
        xor_block(buf + i, ctx->iv);
        aes_encrypt_block(ctx, buf + i);
        memcpy(ctx->iv, buf + i, AES_BLOCKLEN);
    }
}

void aes_cbc_decrypt(aesio_aes_ctx_t *ctx, uint8_t *buf, size_t len) {
    for (size_t i = 0; i + AES_BLOCKLEN <= len; i += AES_BLOCKLEN) {
        uint8_t cipher[AES_BLOCKLEN];
        // Decryption overwrites the ciphertext in place, yet the next block needs it as its IV.
        memcpy(cipher, buf + i, AES_BLOCKLEN);
        aes_decrypt_block(ctx, buf + i);
        xor_block(buf + i, ctx->iv);
        memcpy(ctx->iv, cipher, AES_BLOCKLEN);
    }
}

void aes_ctr_xcrypt(aesio_aes_ctx_t *ctx, uint8_t *buf, size_t len) {
    uint8_t keystream[AES_BLOCKLEN];
    // Starting at the end of a block makes the first byte generate keystream. A 20-byte call uses
    // two counter values and drops the last 12 keystream bytes, so pieces of one stream must be
    // multiples of 16 bytes, except the last.
    size_t pos = AES_BLOCKLEN;
    for (size_t i = 0; i < len; ++i, ++pos) {
        if (pos == AES_BLOCKLEN) {
            memcpy(keystream, ctx->iv, AES_BLOCKLEN);
            aes_encrypt_block(ctx, keystream);
            // The counter block is one 128-bit big-endian number.
            for (int k = AES_BLOCKLEN - 1; k >= 0; --k) {
                // The carry moves left only while a byte wraps to 0: an ending of 00 ff becomes 01
                // 00.
                if (++ctx->iv[k] != 0) {
                    break;
                }
            }
            pos = 0;
        }
        buf[i] ^= keystream[pos];
    }
}
