// The aesio module: AES objects that encrypt and decrypt buffers in ECB, CBC
// or CTR mode.
#include <string.h>

#include "py/builtin.h"
#include "py/objstr.h"
#include "py/objstrinternal.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-module/aesio/aes.h"

// Gives Python code an AES object that holds a key schedule, an IV state and a mode, and
// transforms whole buffers with them. The constructor and rekey both load key and IV through
// aes_set_key_iv, while both directions of encryption run through aes_into, which checks the
// lengths, copies the source to the destination and works there in place. One ctx serves both
// directions. An IV must have been given before CBC or CTR can be selected, whether in the
// constructor or by assigning the mode attribute.
enum : uint8_t {
    AES_MODE_ECB = 1,
    AES_MODE_CBC = 2,
    AES_MODE_CTR = 6,
};

struct aesio_aes_obj_t {
    ky_obj_base_t base;
    aesio_aes_ctx_t ctx;
    uint8_t mode;
    // Whether an IV was ever given: CBC and CTR refuse to run from the
    // all-zero block, which would repeat across objects with one key.
    bool has_iv;
    ky_obj_t counter;  // kept as given; the counter block lives in ctx
};

extern const ky_obj_type_t aesio_aes_type;

// The test runs on the full integer, before narrowing: 258 would otherwise become 2 and pass as
// CBC.
static uint8_t aes_validate_mode(ky_int_t mode) {
    if (mode != AES_MODE_ECB && mode != AES_MODE_CBC && mode != AES_MODE_CTR) {
        ky_raise_NotImplementedError(KY_ERROR_TEXT("Requested AES mode is unsupported"));
    }
    return (uint8_t)mode;
}

// Takes the mode as an argument so that aesio_aes_attr can test a new mode before storing it.
static void aes_check_iv(const aesio_aes_obj_t *self, uint8_t mode) {
    if (mode != AES_MODE_ECB && !self->has_iv) {
        ky_raise_ValueError(KY_ERROR_TEXT("CBC and CTR modes need an IV"));
    }
}

// Expands the key, and takes the IV when one is given (None or null: keep).
static void aes_set_key_iv(aesio_aes_obj_t *self, ky_obj_t key, ky_obj_t iv) {
    size_t key_len;
    const uint8_t *key_data = ky_str_get_buffer_data(key, &key_len);
    if (key_len != 16 && key_len != 24 && key_len != 32) {
        ky_raise_ValueError(KY_ERROR_TEXT("Key must be 16, 24, or 32 bytes long"));
    }
    // Stays null when no IV is given, which tells the code below to leave has_iv as it was.
    const uint8_t *iv_data = nullptr;
    if (iv != KY_OBJ_NULL && iv != ky_const_none) {
        size_t iv_len;
        iv_data = ky_str_get_buffer_data(iv, &iv_len);
        ky_arg_validate_length(iv_len, AES_BLOCKLEN, KY_QSTR_IV);
    }
    // The length checks on both key and IV come before this point, so a wrong length in rekey
    // leaves the old key and IV in use.
    aes_init_ctx(&self->ctx, key_data, key_len);
    if (iv_data != nullptr) {
        aes_set_iv(&self->ctx, iv_data);
        self->has_iv = true;
    }
}

static ky_obj_t aesio_aes_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    // These index vals, so their order must match the rows of allowed.
    enum { ARG_key, ARG_mode, ARG_IV, ARG_counter, ARG_segment_size };
    static const ky_arg_t allowed[] = {
        {KY_QSTR_key, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_rom_obj = KY_OBJ_NULL}},
        {KY_QSTR_mode, KY_ARG_INT, {.u_int = AES_MODE_ECB}},
        {KY_QSTR_IV, KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
        {KY_QSTR_counter, KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
        {KY_QSTR_segment_size, KY_ARG_INT, {.u_int = 8}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed)];
    ky_arg_parse_all_kw_array(n_args, n_kw, args, KY_ARRAY_SIZE(allowed), allowed, vals);
    aesio_aes_obj_t *self = ky_obj_malloc(aesio_aes_obj_t, type);
    // Without an IV, the context then starts from zeros and not from whatever the heap block held.
    memset(&self->ctx, 0, sizeof(self->ctx));
    self->has_iv = false;
    self->counter = vals[ARG_counter].u_obj;
    self->mode = aes_validate_mode(vals[ARG_mode].u_int);
    aes_set_key_iv(self, vals[ARG_key].u_obj, vals[ARG_IV].u_obj);
    // Must follow aes_set_key_iv, which sets has_iv. CBC or CTR without an IV raises here, before
    // the object is returned.
    aes_check_iv(self, self->mode);
    return ky_obj_from_ptr(self);
}

// The argument count of 2 to 3 includes self, so the key is required and the IV optional. The mode
// does not change.
static ky_obj_t aesio_aes_rekey(size_t n_args, const ky_obj_t *args) {
    aesio_aes_obj_t *self = ky_obj_to_ptr<aesio_aes_obj_t>(args[0]);
    aes_set_key_iv(self, args[1], n_args > 2 ? args[2] : KY_OBJ_NULL);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(aesio_aes_rekey_obj, 2, 3, aesio_aes_rekey);

static void aes_into(ky_obj_t self_in, ky_obj_t src, ky_obj_t dest, bool encrypt) {
    aesio_aes_obj_t *self = ky_obj_to_ptr<aesio_aes_obj_t>(self_in);
    size_t src_len;
    const uint8_t *src_data = ky_str_get_buffer_data(src, &src_len);
    ky_buffer_info_t dest_info;
    ky_get_buffer(dest, &dest_info, KY_BUFFER_WRITE | KY_BUFFER_RAISE_IF_UNSUPPORTED);
    if (src_len != dest_info.len) {
        ky_raise_ValueError(KY_ERROR_TEXT("Source and destination buffers must be the same length"));
    }
    uint8_t *buf = static_cast<uint8_t *>(dest_info.buf);
    // This first switch only checks, so a rejected length leaves the destination unwritten.
    switch (self->mode) {
        case AES_MODE_ECB:
            if (src_len != AES_BLOCKLEN) {
                ky_raise_ValueError(KY_ERROR_TEXT("ECB only operates on 16 bytes at a time"));
            }
            break;
        case AES_MODE_CBC:
            // 48 bytes pass, 40 leave a remainder of 8 and raise, and an empty buffer passes.
            if (src_len % AES_BLOCKLEN != 0) {
                ky_raise_ValueError(KY_ERROR_TEXT("CBC blocks must be multiples of 16 bytes"));
            }
            break;
        // CTR takes any length, since it combines the data with a key stream byte by byte.
        default:
            break;
    }
    aes_check_iv(self, self->mode);
    // The source and destination may be the same buffer or overlap, which memmove allows. From
    // here on the cipher works on buf alone.
    memmove(buf, src_data, src_len);
    switch (self->mode) {
        case AES_MODE_ECB:
            encrypt ? aes_encrypt_block(&self->ctx, buf) : aes_decrypt_block(&self->ctx, buf);
            break;
        case AES_MODE_CBC:
            encrypt ? aes_cbc_encrypt(&self->ctx, buf, src_len) : aes_cbc_decrypt(&self->ctx, buf, src_len);
            break;
        default:
            // Encrypting and decrypting are the same operation in CTR, so the encrypt flag plays
            // no part.
            aes_ctr_xcrypt(&self->ctx, buf, src_len);
            break;
    }
}

static ky_obj_t aesio_aes_encrypt_into(ky_obj_t self_in, ky_obj_t src, ky_obj_t dest) {
    aes_into(self_in, src, dest, true);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_3(aesio_aes_encrypt_into_obj, aesio_aes_encrypt_into);

static ky_obj_t aesio_aes_decrypt_into(ky_obj_t self_in, ky_obj_t src, ky_obj_t dest) {
    aes_into(self_in, src, dest, false);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_3(aesio_aes_decrypt_into_obj, aesio_aes_decrypt_into);

// A null dest[0] asks for a load. Otherwise a non-null dest[1] is the value to store, and a null
// one is a delete, which leaves dest untouched and so is not accepted.
static void aesio_aes_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    aesio_aes_obj_t *self = ky_obj_to_ptr<aesio_aes_obj_t>(self_in);
    if (attr != KY_QSTR_mode) {
        if (dest[0] == KY_OBJ_NULL) {
            dest[1] = KY_OBJ_SENTINEL;  // the methods
        }
        return;
    }
    if (dest[0] == KY_OBJ_NULL) {
        dest[0] = ky_obj_new_small_int(self->mode);
    } else if (dest[1] != KY_OBJ_NULL) {
        // Both checks come before the assignment, so a refused mode leaves the old one active. The
        // key and IV state in ctx carry over to the new mode.
        uint8_t mode = aes_validate_mode(ky_obj_get_int(dest[1]));
        aes_check_iv(self, mode);
        self->mode = mode;
        // Clearing dest[0] reports that the store was handled.
        dest[0] = KY_OBJ_NULL;
    }
}

// Reached through the sentinel that aesio_aes_attr sets; mode is missing here because that
// function answers for it.
static const ky_rom_map_elem_t aesio_aes_locals_dict_table[] = {
    {KY_ROM_QSTR(KY_QSTR_decrypt_into), KY_ROM_PTR(&aesio_aes_decrypt_into_obj)},
    {KY_ROM_QSTR(KY_QSTR_encrypt_into), KY_ROM_PTR(&aesio_aes_encrypt_into_obj)},
    {KY_ROM_QSTR(KY_QSTR_rekey), KY_ROM_PTR(&aesio_aes_rekey_obj)},
};
static KY_DEFINE_CONST_DICT(aesio_aes_locals_dict, aesio_aes_locals_dict_table);

KY_DEFINE_CONST_OBJ_TYPE(aesio_aes_type, KY_QSTR_AES, KY_TYPE_FLAG_NONE,
    KY_SLOT(make_new, aesio_aes_make_new),
    KY_SLOT(attr, aesio_aes_attr),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&aesio_aes_locals_dict)));

// Must list the same lengths that aes_set_key_iv accepts.
static constinit const ky_rom_obj_tuple_t<3> aesio_key_size_obj = {
    {&ky_type_tuple}, 3, {KY_ROM_INT(16), KY_ROM_INT(24), KY_ROM_INT(32)}};

// The mode constants come from the enum that aes_validate_mode tests against, so the exported
// numbers and the accepted ones stay in step.
static const ky_rom_map_elem_t aesio_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_aesio)},
    {KY_ROM_QSTR(KY_QSTR_AES), KY_ROM_PTR(&aesio_aes_type)},
    {KY_ROM_QSTR(KY_QSTR_MODE_CBC), KY_ROM_INT(AES_MODE_CBC)},
    {KY_ROM_QSTR(KY_QSTR_MODE_CTR), KY_ROM_INT(AES_MODE_CTR)},
    {KY_ROM_QSTR(KY_QSTR_MODE_ECB), KY_ROM_INT(AES_MODE_ECB)},
    {KY_ROM_QSTR(KY_QSTR_block_size), KY_ROM_INT(AES_BLOCKLEN)},
    {KY_ROM_QSTR(KY_QSTR_key_size), KY_ROM_PTR(&aesio_key_size_obj)},
};
static KY_DEFINE_CONST_DICT(aesio_module_globals, aesio_module_globals_table);

// The cast only fits the field's non-const pointer type; the dictionary itself is constant and
// must not be written through it.
constinit const ky_obj_module_t ky_module_aesio = {
    {&ky_type_module}, const_cast<ky_obj_dict_t *>(&aesio_module_globals)};
