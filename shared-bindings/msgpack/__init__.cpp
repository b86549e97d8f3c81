// The msgpack module: pack() and unpack() on streams, and ExtType.
#include "shared-bindings/msgpack/__init__.h"

#include "py/builtin.h"
#include "py/kyprint.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/stream.h"

// ---- ExtType ----

static ky_obj_t exttype_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    enum { ARG_code, ARG_data };
    static const ky_arg_t allowed[] = {
        {KY_QSTR_code, KY_ARG_REQUIRED | KY_ARG_INT, {.u_int = 0}},
        {KY_QSTR_data, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_rom_obj = KY_OBJ_NULL}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed)];
    ky_arg_parse_all_kw_array(n_args, n_kw, args, KY_ARRAY_SIZE(allowed), allowed, vals);
    mod_msgpack_extype_obj_t *self = ky_obj_malloc(mod_msgpack_extype_obj_t, type);
    self->code = (int32_t)ky_arg_validate_int_range(vals[ARG_code].u_int, 0, 127, KY_QSTR_code);
    self->data = vals[ARG_data].u_obj;
    return ky_obj_from_ptr(self);
}

static void exttype_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    mod_msgpack_extype_obj_t *self = ky_obj_to_ptr<mod_msgpack_extype_obj_t>(self_in);
    if (attr != KY_QSTR_code && attr != KY_QSTR_data) {
        return;
    }
    if (dest[0] == KY_OBJ_NULL) {
        dest[0] = attr == KY_QSTR_code ? ky_obj_new_small_int(self->code) : self->data;
        return;
    }
    if (dest[1] == KY_OBJ_NULL) {
        return;  // no deleting
    }
    if (attr == KY_QSTR_code) {
        ky_int_t code = ky_obj_get_int(dest[1]);
        if (code < 0 || code > 127) {
            ky_raise_AttributeError(KY_ERROR_TEXT("code outside range 0~127"));
        }
        self->code = (int32_t)code;
    } else {
        self->data = dest[1];
    }
    dest[0] = KY_OBJ_NULL;
}

static void exttype_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    mod_msgpack_extype_obj_t *self = ky_obj_to_ptr<mod_msgpack_extype_obj_t>(self_in);
    ky_printf(print, "ExtType(code=%d, data=", (int)self->code);
    ky_obj_print_helper(print, self->data, PRINT_REPR);
    ky_print_str(print, ")");
}

// Two ExtTypes are equal when their codes and data are.
static ky_obj_t exttype_binary_op(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) {
    if (op != KY_BINARY_OP_EQUAL || !ky_obj_is_type(rhs, &mod_msgpack_exttype_type)) {
        return KY_OBJ_NULL;
    }
    const mod_msgpack_extype_obj_t *a = ky_obj_to_ptr<const mod_msgpack_extype_obj_t>(lhs);
    const mod_msgpack_extype_obj_t *b = ky_obj_to_ptr<const mod_msgpack_extype_obj_t>(rhs);
    return ky_obj_new_bool(a->code == b->code && ky_obj_equal(a->data, b->data));
}

KY_DEFINE_CONST_OBJ_TYPE(mod_msgpack_exttype_type, KY_QSTR_ExtType, KY_TYPE_FLAG_NONE,
    KY_SLOT(make_new, exttype_make_new),
    KY_SLOT(print, exttype_print),
    KY_SLOT(binary_op, exttype_binary_op),
    KY_SLOT(attr, exttype_attr));

// ---- pack, unpack ----

// Hooks are plain functions or bound methods.
static bool msgpack_is_function(ky_obj_t o) {
    if (!ky_obj_is_obj(o)) {
        return false;
    }
    const ky_obj_type_t *t = ky_obj_get_type(o);
    return t == &ky_type_fun_bc || t == &ky_type_closure || t == &ky_type_bound_meth ||
           t == &ky_type_fun_builtin_0 || t == &ky_type_fun_builtin_1 || t == &ky_type_fun_builtin_2 ||
           t == &ky_type_fun_builtin_3 || t == &ky_type_fun_builtin_var;
}

static ky_obj_t msgpack_pack(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    enum { ARG_obj, ARG_stream, ARG_default };
    static const ky_arg_t allowed[] = {
        {KY_QSTR_obj, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_rom_obj = KY_OBJ_NULL}},
        {KY_QSTR_stream, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_rom_obj = KY_OBJ_NULL}},
        {KY_QSTR_default, KY_ARG_KW_ONLY | KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed)];
    ky_arg_parse_all(n_args, args, kw_args, KY_ARRAY_SIZE(allowed), allowed, vals);
    ky_obj_t handler = vals[ARG_default].u_obj;
    if (handler == ky_const_none) {
        handler = KY_OBJ_NULL;
    } else if (!msgpack_is_function(handler)) {
        ky_raise_ValueError(KY_ERROR_TEXT("default is not a function"));
    }
    ky_get_stream_raise(vals[ARG_stream].u_obj, KY_STREAM_OP_WRITE);
    common_hal_msgpack_pack(vals[ARG_obj].u_obj, vals[ARG_stream].u_obj, handler);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_KW(msgpack_pack_obj, 0, msgpack_pack);

static ky_obj_t msgpack_unpack(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    enum { ARG_stream, ARG_ext_hook, ARG_use_list };
    static const ky_arg_t allowed[] = {
        {KY_QSTR_stream, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_rom_obj = KY_OBJ_NULL}},
        {KY_QSTR_ext_hook, KY_ARG_KW_ONLY | KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
        {KY_QSTR_use_list, KY_ARG_KW_ONLY | KY_ARG_BOOL, {.u_bool = true}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed)];
    ky_arg_parse_all(n_args, args, kw_args, KY_ARRAY_SIZE(allowed), allowed, vals);
    ky_obj_t hook = vals[ARG_ext_hook].u_obj;
    if (hook == ky_const_none) {
        hook = KY_OBJ_NULL;
    } else if (!msgpack_is_function(hook)) {
        ky_raise_ValueError(KY_ERROR_TEXT("ext_hook is not a function"));
    }
    ky_get_stream_raise(vals[ARG_stream].u_obj, KY_STREAM_OP_READ);
    return common_hal_msgpack_unpack(vals[ARG_stream].u_obj, hook, vals[ARG_use_list].u_bool);
}
static KY_DEFINE_CONST_FUN_OBJ_KW(msgpack_unpack_obj, 0, msgpack_unpack);

static const ky_rom_map_elem_t msgpack_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_msgpack)},
    {KY_ROM_QSTR(KY_QSTR_ExtType), KY_ROM_PTR(&mod_msgpack_exttype_type)},
    {KY_ROM_QSTR(KY_QSTR_pack), KY_ROM_PTR(&msgpack_pack_obj)},
    {KY_ROM_QSTR(KY_QSTR_unpack), KY_ROM_PTR(&msgpack_unpack_obj)},
};
static KY_DEFINE_CONST_DICT(msgpack_module_globals, msgpack_module_globals_table);

constinit const ky_obj_module_t ky_module_msgpack = {
    {&ky_type_module}, const_cast<ky_obj_dict_t *>(&msgpack_module_globals)};
