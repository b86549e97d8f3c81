// The hashlib module: new(name, data=None) and the hash objects it makes.
#include "py/builtin.h"
#include "py/objstr.h"
#include "py/objstrinternal.h"
#include "py/runtime.h"
#include "shared-module/hashlib/Hash.h"

static hashlib_hash_obj_t *hash_self(ky_obj_t self_in) {
    return ky_obj_to_ptr<hashlib_hash_obj_t>(self_in);
}

static ky_obj_t hashlib_hash_update(ky_obj_t self_in, ky_obj_t data) {
    size_t len;
    const uint8_t *buf = ky_str_get_buffer_data(data, &len);
    common_hal_hashlib_hash_update(hash_self(self_in), buf, len);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_2(hashlib_hash_update_obj, hashlib_hash_update);

static ky_obj_t hashlib_hash_digest(ky_obj_t self_in) {
    hashlib_hash_obj_t *self = hash_self(self_in);
    uint8_t digest[32];
    size_t size = common_hal_hashlib_hash_get_digest_size(self);
    common_hal_hashlib_hash_digest(self, digest, size);
    return ky_obj_new_bytes(digest, size);
}
static KY_DEFINE_CONST_FUN_OBJ_1(hashlib_hash_digest_obj, hashlib_hash_digest);

static void hashlib_hash_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    if (dest[0] == KY_OBJ_NULL && attr == KY_QSTR_digest_size) {
        dest[0] = ky_obj_new_small_int((ky_int_t)common_hal_hashlib_hash_get_digest_size(hash_self(self_in)));
    } else if (dest[0] == KY_OBJ_NULL) {
        dest[1] = KY_OBJ_SENTINEL;  // the methods
    }
}

static const ky_rom_map_elem_t hashlib_hash_locals_dict_table[] = {
    {KY_ROM_QSTR(KY_QSTR_digest), KY_ROM_PTR(&hashlib_hash_digest_obj)},
    {KY_ROM_QSTR(KY_QSTR_update), KY_ROM_PTR(&hashlib_hash_update_obj)},
};
static KY_DEFINE_CONST_DICT(hashlib_hash_locals_dict, hashlib_hash_locals_dict_table);

KY_DEFINE_CONST_OBJ_TYPE(hashlib_hash_type, KY_QSTR_Hash, KY_TYPE_FLAG_NONE,
    KY_SLOT(attr, hashlib_hash_attr),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&hashlib_hash_locals_dict)));

static ky_obj_t hashlib_new(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    enum { ARG_name, ARG_data };
    static const ky_arg_t allowed[] = {
        {KY_QSTR_name, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_rom_obj = KY_OBJ_NULL}},
        {KY_QSTR_data, KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed)];
    ky_arg_parse_all(n_args, args, kw_args, KY_ARRAY_SIZE(allowed), allowed, vals);
    size_t len;
    const char *name = ky_obj_str_get_data(vals[ARG_name].u_obj, &len);
    psa_algorithm_t alg = ky_obj_is_str(vals[ARG_name].u_obj) ? common_hal_hashlib_algorithm(name, len) : 0;
    if (alg == 0) {
        ky_raise_ValueError(KY_ERROR_TEXT("Unsupported hash algorithm"));
    }
    hashlib_hash_obj_t *self = ky_obj_malloc(hashlib_hash_obj_t, &hashlib_hash_type);
    if (!common_hal_hashlib_hash_construct(self, alg)) {
        ky_raise_ValueError(KY_ERROR_TEXT("Unsupported hash algorithm"));
    }
    ky_obj_t self_obj = ky_obj_from_ptr(self);
    if (vals[ARG_data].u_obj != ky_const_none) {
        hashlib_hash_update(self_obj, vals[ARG_data].u_obj);
    }
    return self_obj;
}
static KY_DEFINE_CONST_FUN_OBJ_KW(hashlib_new_obj, 0, hashlib_new);

static const ky_rom_map_elem_t hashlib_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_hashlib)},
    {KY_ROM_QSTR(KY_QSTR_new), KY_ROM_PTR(&hashlib_new_obj)},
};
static KY_DEFINE_CONST_DICT(hashlib_module_globals, hashlib_module_globals_table);

constinit const ky_obj_module_t ky_module_hashlib = {
    {&ky_type_module}, const_cast<ky_obj_dict_t *>(&hashlib_module_globals)};
