// Built-in function objects, argument counting and keyword parsing, and the
// validators.
#include "py/kyprint.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/runtime.h"

void ky_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    size_t min = sig >> 17;
    size_t max = (sig >> 1) & 0xffff;
    if (n_kw != 0 && !(sig & 1)) {
        ky_raise_TypeError(KY_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (min == max) {
        if (n_args != min) {
            ky_raise_TypeError_varg(KY_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    (int)min, (int)n_args);
        }
    } else if (n_args < min) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("function missing %d required positional arguments"),
                                (int)(min - n_args));
    } else if (n_args > max) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("function expected at most %d arguments, got %d"), (int)max,
                                (int)n_args);
    }
}

static void fun_builtin_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    ky_printf(print, "<function>");
    (void)self_in;
}

static ky_obj_t fun_builtin_0_call(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)args;
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(0, 0, false));
    return ky_obj_to_ptr<const ky_obj_fun_builtin_fixed_t>(self_in)->fun._0();
}

static ky_obj_t fun_builtin_1_call(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(1, 1, false));
    return ky_obj_to_ptr<const ky_obj_fun_builtin_fixed_t>(self_in)->fun._1(args[0]);
}

static ky_obj_t fun_builtin_2_call(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(2, 2, false));
    return ky_obj_to_ptr<const ky_obj_fun_builtin_fixed_t>(self_in)->fun._2(args[0], args[1]);
}

static ky_obj_t fun_builtin_3_call(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(3, 3, false));
    return ky_obj_to_ptr<const ky_obj_fun_builtin_fixed_t>(self_in)->fun._3(args[0], args[1], args[2]);
}

static ky_obj_t fun_builtin_var_call(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    const ky_obj_fun_builtin_var_t *self = ky_obj_to_ptr<const ky_obj_fun_builtin_var_t>(self_in);
    ky_arg_check_num_sig(n_args, n_kw, self->sig);
    if (self->sig & 1) {
        ky_map_t kw_args;
        ky_map_init_fixed_table(&kw_args, n_kw, (const ky_rom_map_elem_t *)(args + n_args));
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

#define KY_FUN_BUILTIN_FLAGS (KY_TYPE_FLAG_BINDS_SELF | KY_TYPE_FLAG_BUILTIN_FUN)
KY_DEFINE_CONST_OBJ_TYPE(ky_type_fun_builtin_0, KY_QSTR_function, KY_FUN_BUILTIN_FLAGS,
    KY_SLOT(call, fun_builtin_0_call), KY_SLOT(print, fun_builtin_print));
KY_DEFINE_CONST_OBJ_TYPE(ky_type_fun_builtin_1, KY_QSTR_function, KY_FUN_BUILTIN_FLAGS,
    KY_SLOT(call, fun_builtin_1_call), KY_SLOT(print, fun_builtin_print));
KY_DEFINE_CONST_OBJ_TYPE(ky_type_fun_builtin_2, KY_QSTR_function, KY_FUN_BUILTIN_FLAGS,
    KY_SLOT(call, fun_builtin_2_call), KY_SLOT(print, fun_builtin_print));
KY_DEFINE_CONST_OBJ_TYPE(ky_type_fun_builtin_3, KY_QSTR_function, KY_FUN_BUILTIN_FLAGS,
    KY_SLOT(call, fun_builtin_3_call), KY_SLOT(print, fun_builtin_print));
KY_DEFINE_CONST_OBJ_TYPE(ky_type_fun_builtin_var, KY_QSTR_function, KY_FUN_BUILTIN_FLAGS,
    KY_SLOT(call, fun_builtin_var_call), KY_SLOT(print, fun_builtin_print));

void ky_arg_parse_all(size_t n_pos, const ky_obj_t *pos, ky_map_t *kws, size_t n_allowed, const ky_arg_t *allowed,
                      ky_arg_val_t *out_vals) {
    size_t pos_found = 0;
    size_t kws_found = 0;
    for (size_t i = 0; i < n_allowed; i++) {
        ky_obj_t given_arg;
        if (i < n_pos) {
            if (allowed[i].flags & KY_ARG_KW_ONLY) {
                ky_raise_TypeError(KY_ERROR_TEXT("extra positional arguments given"));
            }
            pos_found++;
            given_arg = pos[i];
        } else {
            ky_map_elem_t *kw = kws == nullptr ? nullptr
                                               : ky_map_lookup(kws, ky_obj_new_qstr(allowed[i].qst), KY_MAP_LOOKUP);
            if (kw == nullptr) {
                if (allowed[i].flags & KY_ARG_REQUIRED) {
                    ky_raise_TypeError_varg(KY_ERROR_TEXT("'%q' argument required"), (qstr)allowed[i].qst);
                }
                out_vals[i] = allowed[i].defval;
                continue;
            }
            kws_found++;
            given_arg = kw->value;
        }
        switch (allowed[i].flags & KY_ARG_KIND_MASK) {
            case KY_ARG_BOOL:
                out_vals[i].u_bool = ky_obj_is_true(given_arg);
                break;
            case KY_ARG_INT:
                out_vals[i].u_int = ky_obj_get_int(given_arg);
                break;
            default:
                out_vals[i].u_obj = given_arg;
                break;
        }
    }
    if (pos_found < n_pos) {
        ky_raise_TypeError(KY_ERROR_TEXT("extra positional arguments given"));
    }
    if (kws != nullptr && kws_found < kws->used) {
        for (size_t k = 0; k < kws->alloc; k++) {
            ky_obj_t key = kws->table[k].key;
            if (key == KY_OBJ_NULL || key == KY_OBJ_SENTINEL) {
                continue;
            }
            bool matched = false;
            for (size_t i = n_pos; i < n_allowed; i++) {
                if (ky_obj_equal(key, ky_obj_new_qstr(allowed[i].qst))) {
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                ky_raise_TypeError_varg(KY_ERROR_TEXT("unexpected keyword argument '%q'"), ky_obj_str_get_qstr(key));
            }
        }
        ky_raise_TypeError(KY_ERROR_TEXT("extra keyword arguments given"));
    }
}

void ky_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const ky_obj_t *args, size_t n_allowed,
                               const ky_arg_t *allowed, ky_arg_val_t *out_vals) {
    ky_map_t kw_args;
    ky_map_init_fixed_table(&kw_args, n_kw, (const ky_rom_map_elem_t *)(args + n_pos));
    ky_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

ky_int_t ky_arg_validate_int_min(ky_int_t i, ky_int_t min, qstr arg_name) {
    if (i < min) {
        ky_raise_ValueError_varg(KY_ERROR_TEXT("%q must be >= %d"), arg_name, (int)min);
    }
    return i;
}

ky_int_t ky_arg_validate_int_range(ky_int_t i, ky_int_t min, ky_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        ky_raise_ValueError_varg(KY_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return i;
}

float ky_arg_validate_type_float(ky_obj_t obj, qstr arg_name) {
    float f;
    if (!ky_obj_get_float_maybe(obj, &f)) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)KY_QSTR_float,
                                ky_obj_get_type_qstr(obj));
    }
    return f;
}

float ky_arg_validate_obj_float_non_negative(ky_obj_t float_in, float default_for_null, qstr arg_name) {
    float f = float_in == KY_OBJ_NULL ? default_for_null : ky_arg_validate_type_float(float_in, arg_name);
    if (f < 0.0f) {
        ky_raise_ValueError_varg(KY_ERROR_TEXT("%q must be >= %d"), arg_name, 0);
    }
    return f;
}

size_t ky_arg_validate_length_min(size_t length, size_t min, qstr arg_name) {
    if (length < min) {
        ky_raise_ValueError_varg(KY_ERROR_TEXT("%q length must be >= %d"), arg_name, (int)min);
    }
    return length;
}

size_t ky_arg_validate_length(size_t length, size_t required_length, qstr arg_name) {
    if (length != required_length) {
        ky_raise_ValueError_varg(KY_ERROR_TEXT("%q length must be %d"), arg_name, (int)required_length);
    }
    return length;
}

ky_int_t ky_arg_validate_index_range(ky_int_t index, ky_int_t min, ky_int_t max, qstr arg_name) {
    if (index < min || index > max) {
        ky_raise_msg_varg(&ky_type_IndexError, KY_ERROR_TEXT("%q out of range"), arg_name);
    }
    return index;
}

ky_obj_t ky_arg_validate_type(ky_obj_t obj, const ky_obj_type_t *type, qstr arg_name) {
    if (ky_obj_get_type(obj) != type) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)type->name,
                                ky_obj_get_type_qstr(obj));
    }
    return obj;
}

ky_obj_t ky_arg_validate_type_or_none(ky_obj_t obj, const ky_obj_type_t *type, qstr arg_name) {
    if (obj != ky_const_none && ky_obj_get_type(obj) != type) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, (qstr)type->name,
                                (qstr)KY_QSTR_None, ky_obj_get_type_qstr(obj));
    }
    return obj;
}

ky_int_t ky_arg_validate_type_int(ky_obj_t obj, qstr arg_name) {
    ky_int_t i;
    if (!ky_obj_get_int_maybe(obj, &i)) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)KY_QSTR_int,
                                ky_obj_get_type_qstr(obj));
    }
    return i;
}

void ky_arg_error_invalid(qstr arg_name) {
    ky_raise_ValueError_varg(KY_ERROR_TEXT("Invalid %q"), arg_name);
}

void ky_arg_error_unimpl_kw(void) {
    ky_raise_NotImplementedError(KY_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}

ky_obj_t ky_call_function_n_kw(ky_obj_t fun_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    const ky_obj_type_t *type = ky_obj_get_type(fun_in);
    if (KY_OBJ_TYPE_HAS_SLOT(type, call)) {
        return KY_OBJ_TYPE_GET_SLOT(type, call)(fun_in, n_args, n_kw, args);
    }
    ky_raise_TypeError_varg(KY_ERROR_TEXT("'%s' object isn't callable"), ky_obj_get_type_str(fun_in));
}

ky_obj_t ky_call_function_0(ky_obj_t fun) {
    return ky_call_function_n_kw(fun, 0, 0, nullptr);
}

ky_obj_t ky_call_function_1(ky_obj_t fun, ky_obj_t arg) {
    return ky_call_function_n_kw(fun, 1, 0, &arg);
}

ky_obj_t ky_call_function_2(ky_obj_t fun, ky_obj_t arg1, ky_obj_t arg2) {
    ky_obj_t args[2] = {arg1, arg2};
    return ky_call_function_n_kw(fun, 2, 0, args);
}
