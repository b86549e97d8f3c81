// The AES core on the FIPS-197 examples and the SP 800-38A vectors for ECB,
// CBC and CTR with 128-, 192- and 256-bit keys, in one call and in pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared-module/aesio/aes.h"

namespace {

// Every two characters become one byte, so "2b7e" gives 0x2b, 0x7e. The bound i + 1 < size() drops
// an odd last digit and yields an empty vector for an empty string.
std::vector<uint8_t> hex(const std::string &s) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        out.push_back((uint8_t)std::stoi(s.substr(i, 2), nullptr, 16));
    }
    return out;
}

// The key length in bytes, 16, 24 or 32 here, is what tells aes_init_ctx the key size. Without an
// IV, aes_set_iv is not called, which is enough for the single-block functions; the CBC and CTR
// tests pass one.
aesio_aes_ctx_t ctx_for(const std::string &key, const std::string &iv = "") {
    aesio_aes_ctx_t ctx{};
    std::vector<uint8_t> k = hex(key);
    aes_init_ctx(&ctx, k.data(), k.size());
    if (!iv.empty()) {
        // The temporary vector lives until the end of this statement, so the pointer is good only
        // for the duration of the call.
        aes_set_iv(&ctx, hex(iv).data());
    }
    return ctx;
}

TEST(Aes, Fips197Examples) {
    struct {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const auto &c : cases) {
        aesio_aes_ctx_t ctx = ctx_for(c.key);
        std::vector<uint8_t> block = hex(c.plain);
        aes_encrypt_block(&ctx, block.data());
        EXPECT_EQ(block, hex(c.cipher)) << c.key;
        // The cipher works in place, so this decrypts the block just produced above. A wrong
        // encryption can therefore fail both checks of a case.
        aes_decrypt_block(&ctx, block.data());
        EXPECT_EQ(block, hex(c.plain)) << c.key;
    }
}

// 128 hex digits, thus 64 bytes or four whole blocks; every mode below encrypts this same text.
const std::string plain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710";
const std::string iv = "000102030405060708090a0b0c0d0e0f";
// The last byte is already 0xff, so the first increment has to carry: ...feff becomes ...ff00.
const std::string counter = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

// One row holds a key and the ciphertexts of plain under it, one for each mode; the rows differ in
// key size.
struct mode_vectors_t {
    const char *key, *ecb, *cbc, *ctr;
};
const mode_vectors_t sp800_38a[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c",
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7",
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eefef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd",
     "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e941e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b",
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
};

TEST(Aes, Sp800_38aEcbAndCbc) {
    for (const auto &v : sp800_38a) {
        aesio_aes_ctx_t ctx = ctx_for(v.key);
        std::vector<uint8_t> buf = hex(plain);
        // ECB has no chaining, so calling the block function on each 16-byte piece is the whole
        // mode.
        for (size_t i = 0; i < buf.size(); i += 16) {
            aes_encrypt_block(&ctx, buf.data() + i);
        }
        EXPECT_EQ(buf, hex(v.ecb)) << v.key;

        // CBC in one call, and block by block: one chain either way.
        ctx = ctx_for(v.key, iv);
        buf = hex(plain);
        aes_cbc_encrypt(&ctx, buf.data(), buf.size());
        EXPECT_EQ(buf, hex(v.cbc)) << v.key;
        // Encryption moved the chain in ctx forward, so decryption needs a context that starts
        // from the IV again. buf still holds the ciphertext made above.
        ctx = ctx_for(v.key, iv);
        for (size_t i = 0; i < buf.size(); i += 16) {
            // Each call sees one block only; the previous ciphertext block it must XOR with has to
            // come from ctx.
            aes_cbc_decrypt(&ctx, buf.data() + i, 16);
        }
        EXPECT_EQ(buf, hex(plain)) << v.key;
    }
}

TEST(Aes, Sp800_38aCtrAndItsPerCallKeystream) {
    for (const auto &v : sp800_38a) {
        aesio_aes_ctx_t ctx = ctx_for(v.key, counter);
        std::vector<uint8_t> buf = hex(plain);
        aes_ctr_xcrypt(&ctx, buf.data(), buf.size());
        EXPECT_EQ(buf, hex(v.ctr)) << v.key;
        // Whole blocks per call continue the same stream.
        ctx = ctx_for(v.key, counter);
        buf = hex(plain);
        aes_ctr_xcrypt(&ctx, buf.data(), 16);
        // The split falls on a block boundary, so 16 + 48 bytes use the same four counter values
        // as one call of 64.
        aes_ctr_xcrypt(&ctx, buf.data() + 16, 48);
        EXPECT_EQ(buf, hex(v.ctr)) << v.key;
    }
    // A call that ends inside a block leaves the rest of that keystream
    // block unused: the next call starts on the next counter value.
    aesio_aes_ctx_t ctx = ctx_for(sp800_38a[0].key, counter);
    std::vector<uint8_t> buf = hex(plain);
    aes_ctr_xcrypt(&ctx, buf.data(), 10);
    aes_ctr_xcrypt(&ctx, buf.data() + 10, 10);
    std::vector<uint8_t> expected = hex(sp800_38a[0].ctr);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 10, expected.begin()));
    std::vector<uint8_t> plain_bytes = hex(plain);
    for (size_t i = 10; i < 20; ++i) {
        // XOR with the plaintext leaves the bare keystream. Byte 10 of the text was encrypted with
        // byte 0 of the second keystream block, which the one-call vector used at byte 16, hence
        // the shift of 6.
        EXPECT_EQ(buf[i] ^ plain_bytes[i], expected[i + 6] ^ plain_bytes[i + 6]) << i;
    }
}

TEST(Aes, CounterCarriesAcrossAllBytes) {
    // Two blocks are two increments: the first turns the low ffffffff into 00000000 and carries
    // into the byte above, the second adds 1, giving ...0100000001.
    aesio_aes_ctx_t ctx = ctx_for(sp800_38a[0].key, "000000000000000000000000ffffffff");
    uint8_t buf[32] = {};
    aes_ctr_xcrypt(&ctx, buf, sizeof(buf));
    EXPECT_EQ(std::vector<uint8_t>(ctx.iv, ctx.iv + 16), hex("00000000000000000000000100000001"));
    // With all bits set, one increment wraps the whole counter to zero. Only ctx.iv is compared,
    // so what buf holds by now does not matter.
    ctx = ctx_for(sp800_38a[0].key, "ffffffffffffffffffffffffffffffff");
    aes_ctr_xcrypt(&ctx, buf, 16);
    EXPECT_EQ(std::vector<uint8_t>(ctx.iv, ctx.iv + 16), std::vector<uint8_t>(16, 0));
}

}  // namespace
