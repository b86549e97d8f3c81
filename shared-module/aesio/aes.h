// The AES block cipher (FIPS-197) for 128-, 192- and 256-bit keys, and the
// ECB, CBC and CTR ways of running it over a buffer in place.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define AES_BLOCKLEN 16

struct aesio_aes_ctx_t {
    uint8_t round_key[240];  // 4 * (Nr + 1) words, at most 60
    uint8_t iv[AES_BLOCKLEN];  // CBC: the previous ciphertext block; CTR: the counter block
    uint8_t key_len;
    uint8_t nr;  // rounds: 10, 12 or 14
    uint8_t nk;  // key words: 4, 6 or 8
};

// key_len must be 16, 24 or 32. The IV block is left as it was.
void aes_init_ctx(aesio_aes_ctx_t *ctx, const uint8_t *key, size_t key_len);
void aes_set_iv(aesio_aes_ctx_t *ctx, const uint8_t *iv);

void aes_encrypt_block(const aesio_aes_ctx_t *ctx, uint8_t block[AES_BLOCKLEN]);
void aes_decrypt_block(const aesio_aes_ctx_t *ctx, uint8_t block[AES_BLOCKLEN]);

// len a multiple of 16; the last ciphertext block becomes the IV, so calls
// continue one chain.
void aes_cbc_encrypt(aesio_aes_ctx_t *ctx, uint8_t *buf, size_t len);
void aes_cbc_decrypt(aesio_aes_ctx_t *ctx, uint8_t *buf, size_t len);
// XORs buf with the keystream from the counter block, which advances by
// one per keystream block used; each call starts a fresh keystream block.
void aes_ctr_xcrypt(aesio_aes_ctx_t *ctx, uint8_t *buf, size_t len);
