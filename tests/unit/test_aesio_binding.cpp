// The aesio module as programs call it, with a writable test buffer as the
// destination: CBC chaining across calls, CTR's keystream restarting at each
// call with the counter carried over, rekey, the mode property, the refusal
// to run CBC or CTR without an IV, and the argument errors.
#include <string.h>

#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/builtin.h"
#include "py/objstr.h"
#include "shared-module/aesio/aes.h"

namespace {

// A fixed-size writable buffer object.
struct scratch_t {
    ky_obj_base_t base;
    size_t len;
    uint8_t data[64];
};

int scratch_get_buffer(ky_obj_t self_in, ky_buffer_info_t *bufinfo, ky_uint_t flags) {
    (void)flags;
    scratch_t *self = ky_obj_to_ptr<scratch_t>(self_in);
    bufinfo->buf = self->data;
    bufinfo->len = self->len;
    bufinfo->typecode = 'B';
    return 0;
}

KY_DEFINE_CONST_OBJ_TYPE(scratch_type, KY_QSTR_object, KY_TYPE_FLAG_NONE, KY_SLOT(buffer, scratch_get_buffer));

std::vector<uint8_t> hex(const std::string &s) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        out.push_back((uint8_t)std::stoi(s.substr(i, 2), nullptr, 16));
    }
    return out;
}

std::string to_hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

ky_obj_t bytes_of(const std::vector<uint8_t> &v) {
    return ky_obj_new_bytes(v.data(), v.size());
}

const std::string key128 = "2b7e151628aed2a6abf7158809cf4f3c";
const std::string plain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710";
const std::string cbc128 =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
const std::string ctr128 =
    "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee";

class AesioBinding : public interp::Instance {
  protected:
    // aesio.AES(key, mode, IV) with IV null for none.
    ky_obj_t make(const std::string &key, ky_int_t mode, const std::string *iv) {
        ky_obj_t aes = ky_load_attr(ky_obj_from_ptr(&ky_module_aesio), KY_QSTR_AES);
        ky_obj_t args[3] = {bytes_of(hex(key)), ky_obj_new_small_int(mode), iv ? bytes_of(hex(*iv)) : ky_const_none};
        return ky_call_function_n_kw(aes, 3, 0, args);
    }

    // Runs encrypt_into or decrypt_into on n bytes of src starting at off;
    // returns the destination's bytes as hex.
    std::string run(ky_obj_t aes, qstr method, const std::vector<uint8_t> &src, size_t off, size_t n,
                    size_t dest_len = SIZE_MAX) {
        scratch_t *dest = ky_obj_malloc(scratch_t, &scratch_type);
        dest->len = dest_len == SIZE_MAX ? n : dest_len;
        memset(dest->data, 0, sizeof(dest->data));
        ky_obj_t call[4];
        ky_load_method(aes, method, call);
        call[2] = ky_obj_new_bytes(src.data() + off, n);
        call[3] = ky_obj_from_ptr(dest);
        ky_call_method_n_kw(2, 0, call);
        return to_hex(dest->data, dest->len);
    }
};

TEST_F(AesioBinding, ModesThroughTheModule) {
    std::vector<uint8_t> p = hex(plain);
    std::string iv = "000102030405060708090a0b0c0d0e0f";
    std::string counter = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
    interp::raised_t r = interp::run([&] {
        // CBC: two calls continue one chain, both ways.
        // (Each call in a statement of its own: the calls must run in order.)
        ky_obj_t aes = make(key128, 2, &iv);
        std::string first = run(aes, KY_QSTR_encrypt_into, p, 0, 16);
        EXPECT_EQ(first + run(aes, KY_QSTR_encrypt_into, p, 16, 48), cbc128);
        aes = make(key128, 2, &iv);
        std::vector<uint8_t> c = hex(cbc128);
        first = run(aes, KY_QSTR_decrypt_into, c, 0, 32);
        EXPECT_EQ(first + run(aes, KY_QSTR_decrypt_into, c, 32, 32), plain);
        // CTR: 16 then 4 bytes is the 20 of one call; 10 then 10 is not.
        aes = make(key128, 6, &counter);
        std::string one = run(aes, KY_QSTR_encrypt_into, p, 0, 20);
        EXPECT_EQ(one, ctr128.substr(0, 40));
        aes = make(key128, 6, &counter);
        first = run(aes, KY_QSTR_encrypt_into, p, 0, 16);
        EXPECT_EQ(first + run(aes, KY_QSTR_encrypt_into, p, 16, 4), one);
        aes = make(key128, 6, &counter);
        first = run(aes, KY_QSTR_encrypt_into, p, 0, 10);
        std::string split = first + run(aes, KY_QSTR_encrypt_into, p, 10, 10);
        EXPECT_EQ(split.substr(0, 20), one.substr(0, 20));
        EXPECT_NE(split, one);
        // ECB, then the mode switched to CBC (an IV was given).
        aes = make(key128, 1, &iv);
        EXPECT_EQ(run(aes, KY_QSTR_encrypt_into, p, 0, 16), "3ad77bb40d7a3660a89ecaf32466ef97");
        ky_store_attr(aes, KY_QSTR_mode, ky_obj_new_small_int(2));
        EXPECT_EQ(ky_load_attr(aes, KY_QSTR_mode), ky_obj_new_small_int(2));
        EXPECT_EQ(run(aes, KY_QSTR_encrypt_into, p, 0, 16), cbc128.substr(0, 32));
        // rekey keeps the IV block unless given a new one.
        aes = make(std::string(32, '0'), 2, &iv);
        ky_obj_t rekey[3];
        ky_load_method(aes, KY_QSTR_rekey, rekey);
        rekey[2] = bytes_of(hex(key128));
        ky_call_method_n_kw(1, 0, rekey);
        EXPECT_EQ(run(aes, KY_QSTR_encrypt_into, p, 0, 16), cbc128.substr(0, 32));
    });
    EXPECT_EQ(r.type, "") << r.message;
}

TEST_F(AesioBinding, Errors) {
    std::vector<uint8_t> p = hex(plain);
    std::string iv = "000102030405060708090a0b0c0d0e0f";
    std::string short_iv = "0001";
    struct {
        std::function<void()> fn;
        const char *type;
        const char *message;
    } cases[] = {
        {[&] { make("00", 1, nullptr); }, "ValueError", "Key must be 16, 24, or 32 bytes long"},
        {[&] { make(key128, 3, nullptr); }, "NotImplementedError", "Requested AES mode is unsupported"},
        {[&] { make(key128, 2, &short_iv); }, "ValueError", "IV length must be 16"},
        {[&] { make(key128, 2, nullptr); }, "ValueError", "CBC and CTR modes need an IV"},
        {[&] { make(key128, 6, nullptr); }, "ValueError", "CBC and CTR modes need an IV"},
        {[&] { ky_store_attr(make(key128, 1, nullptr), KY_QSTR_mode, ky_obj_new_small_int(6)); }, "ValueError",
         "CBC and CTR modes need an IV"},
        {[&] { ky_store_attr(make(key128, 1, nullptr), KY_QSTR_mode, ky_obj_new_small_int(4)); },
         "NotImplementedError", "Requested AES mode is unsupported"},
        {[&] { run(make(key128, 1, nullptr), KY_QSTR_encrypt_into, p, 0, 16, 15); }, "ValueError",
         "Source and destination buffers must be the same length"},
        {[&] { run(make(key128, 1, nullptr), KY_QSTR_encrypt_into, p, 0, 32); }, "ValueError",
         "ECB only operates on 16 bytes at a time"},
        {[&] { run(make(key128, 2, &iv), KY_QSTR_decrypt_into, p, 0, 20); }, "ValueError",
         "CBC blocks must be multiples of 16 bytes"},
    };
    for (const auto &c : cases) {
        interp::raised_t r = interp::run(c.fn);
        EXPECT_EQ(r.type, c.type) << c.message;
        EXPECT_EQ(r.message, c.message);
    }
}

}  // namespace
