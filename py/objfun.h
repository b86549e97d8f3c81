// Built-in function objects and the argument-checking library every
// built-in function uses.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// Fixed arity 0 to 3.
struct ky_obj_fun_builtin_fixed_t {
    ky_obj_base_t base;
    union {
        ky_obj_t (*_0)(void);
        ky_obj_t (*_1)(ky_obj_t);
        ky_obj_t (*_2)(ky_obj_t, ky_obj_t);
        ky_obj_t (*_3)(ky_obj_t, ky_obj_t, ky_obj_t);
    } fun;
};

// Variable arity: sig = (min << 17) | (max << 1) | takes_kw.
struct ky_obj_fun_builtin_var_t {
    ky_obj_base_t base;
    uint32_t sig;
    union {
        ky_obj_t (*var)(size_t n_args, const ky_obj_t *args);
        ky_obj_t (*kw)(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args);
    } fun;
};

extern const ky_obj_type_t ky_type_fun_builtin_0;
extern const ky_obj_type_t ky_type_fun_builtin_1;
extern const ky_obj_type_t ky_type_fun_builtin_2;
extern const ky_obj_type_t ky_type_fun_builtin_3;
extern const ky_obj_type_t ky_type_fun_builtin_var;

#define KY_OBJ_FUN_ARGS_MAX (0xffff)
#define KY_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw) \
    ((uint32_t)((((uint32_t)(n_args_min)) << 17) | (((uint32_t)(n_args_max)) << 1) | ((takes_kw) ? 1 : 0)))

#define KY_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    constinit const ky_obj_fun_builtin_fixed_t obj_name = {{&ky_type_fun_builtin_0}, {._0 = fun_name}}
#define KY_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    constinit const ky_obj_fun_builtin_fixed_t obj_name = {{&ky_type_fun_builtin_1}, {._1 = fun_name}}
#define KY_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    constinit const ky_obj_fun_builtin_fixed_t obj_name = {{&ky_type_fun_builtin_2}, {._2 = fun_name}}
#define KY_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    constinit const ky_obj_fun_builtin_fixed_t obj_name = {{&ky_type_fun_builtin_3}, {._3 = fun_name}}
#define KY_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name) \
    constinit const ky_obj_fun_builtin_var_t obj_name = { \
        {&ky_type_fun_builtin_var}, KY_OBJ_FUN_MAKE_SIG(n_args_min, KY_OBJ_FUN_ARGS_MAX, false), {.var = fun_name}}
#define KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name) \
    constinit const ky_obj_fun_builtin_var_t obj_name = { \
        {&ky_type_fun_builtin_var}, KY_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, false), {.var = fun_name}}
#define KY_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name) \
    constinit const ky_obj_fun_builtin_var_t obj_name = { \
        {&ky_type_fun_builtin_var}, KY_OBJ_FUN_MAKE_SIG(n_args_min, KY_OBJ_FUN_ARGS_MAX, true), {.kw = fun_name}}

// Argument descriptors.
union ky_arg_val_t {
    bool u_bool;
    ky_int_t u_int;
    ky_obj_t u_obj;
    ky_const_obj_t u_rom_obj;
};

struct ky_arg_t {
    uint16_t qst;
    uint16_t flags;
    ky_arg_val_t defval;
};

enum : uint16_t {
    KY_ARG_BOOL = 0x001,
    KY_ARG_INT = 0x002,
    KY_ARG_OBJ = 0x003,
    KY_ARG_KIND_MASK = 0x0ff,
    KY_ARG_REQUIRED = 0x100,
    KY_ARG_KW_ONLY = 0x200,
};

void ky_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);
void ky_arg_parse_all(size_t n_pos, const ky_obj_t *pos, ky_map_t *kws, size_t n_allowed, const ky_arg_t *allowed,
                      ky_arg_val_t *out_vals);
void ky_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const ky_obj_t *args, size_t n_allowed,
                               const ky_arg_t *allowed, ky_arg_val_t *out_vals);

// Validators with uniform messages; the name is the argument's.
ky_int_t ky_arg_validate_int_min(ky_int_t i, ky_int_t min, qstr arg_name);
ky_int_t ky_arg_validate_int_range(ky_int_t i, ky_int_t min, ky_int_t max, qstr arg_name);
float ky_arg_validate_type_float(ky_obj_t obj, qstr arg_name);
float ky_arg_validate_obj_float_non_negative(ky_obj_t float_in, float default_for_null, qstr arg_name);
size_t ky_arg_validate_length_min(size_t length, size_t min, qstr arg_name);
size_t ky_arg_validate_length(size_t length, size_t required_length, qstr arg_name);
ky_int_t ky_arg_validate_index_range(ky_int_t index, ky_int_t min, ky_int_t max, qstr arg_name);
ky_obj_t ky_arg_validate_type(ky_obj_t obj, const ky_obj_type_t *type, qstr arg_name);
ky_obj_t ky_arg_validate_type_or_none(ky_obj_t obj, const ky_obj_type_t *type, qstr arg_name);
ky_int_t ky_arg_validate_type_int(ky_obj_t obj, qstr arg_name);
[[noreturn]] void ky_arg_error_invalid(qstr arg_name);
[[noreturn]] void ky_arg_error_unimpl_kw(void);

// Calling any callable object through its call slot.
ky_obj_t ky_call_function_n_kw(ky_obj_t fun_in, size_t n_args, size_t n_kw, const ky_obj_t *args);
ky_obj_t ky_call_function_0(ky_obj_t fun);
ky_obj_t ky_call_function_1(ky_obj_t fun, ky_obj_t arg);
ky_obj_t ky_call_function_2(ky_obj_t fun, ky_obj_t arg1, ky_obj_t arg2);
