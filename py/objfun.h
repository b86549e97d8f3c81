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

// Returns its argument: the __enter__ of every object that is its own
// context manager (streams, files, buses, pins).
extern const ky_obj_fun_builtin_fixed_t ky_identity_obj;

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

// ---------------------------------------------------------------------------
// Bytecode functions, closures, cells and bound methods.

struct ky_module_context_t;
struct ky_raw_code_t;
struct ky_code_state_t;

// A function compiled to bytecode. extra_args holds the defaults of the last
// positional parameters, in order, followed by the dict of keyword-only
// defaults when the function has one. Generator and coroutine functions use
// the same record with their own type.
struct ky_obj_fun_bc_t {
    ky_obj_base_t base;
    const ky_module_context_t *context;
    ky_raw_code_t *const *child_table;
    const uint8_t *bytecode;
    ky_obj_t extra_args[];
};

extern const ky_obj_type_t ky_type_fun_bc;

// def_args is null or two words: a tuple of positional defaults (or null or
// None) and a dict of keyword-only defaults (or null or None).
ky_obj_t ky_obj_new_fun_bc(const ky_obj_t *def_args, const uint8_t *code, const ky_module_context_t *context,
                           ky_raw_code_t *const *child_table);
ky_obj_t ky_make_function_from_proto_fun(const ky_raw_code_t *rc, const ky_module_context_t *context,
                                         const ky_obj_t *def_args);
// Bit 8 of n_closed_over says that args starts with the two default entries;
// the low 8 bits count the cells that follow.
ky_obj_t ky_make_closure_from_proto_fun(const ky_raw_code_t *rc, const ky_module_context_t *context,
                                        size_t n_closed_over, const ky_obj_t *args);
// The function's name from its code block.
qstr ky_obj_fun_get_name(ky_const_obj_t fun);
// Binds the arguments of a call into a fresh activation record whose fun_bc
// and n_state are set; raises TypeError for a call that does not fit.
void ky_setup_code_state(ky_code_state_t *code_state, size_t n_args, size_t n_kw, const ky_obj_t *args);
// The first half of a call to a bytecode function: its activation record,
// allocated on the interpreter stack with the arguments bound. The caller
// runs it, then releases it with ky_pystack_free.
ky_code_state_t *ky_fun_bc_prepare_call(ky_obj_fun_bc_t *fun, size_t n_args, size_t n_kw, const ky_obj_t *args);
// The same for a call that ky_fun_bc_prepare_simple_call has turned down.
ky_code_state_t *ky_fun_bc_prepare_call_not_simple(ky_obj_fun_bc_t *fun, size_t n_args, size_t n_kw,
                                                   const ky_obj_t *args);
// The same for a call of positional arguments only, to a function with only
// positional parameters and no cells, the n_extra words at extra (a bound
// method's self, a closure's cells) coming before the n_args arguments; null
// for any other call, which ky_fun_bc_prepare_call binds (or refuses).
ky_code_state_t *ky_fun_bc_prepare_positional_call(ky_obj_fun_bc_t *fun, size_t n_extra, const ky_obj_t *extra,
                                                   size_t n_args, size_t n_kw, const ky_obj_t *args);
// The interpreter-stack bytes an activation record of this function takes.
size_t ky_fun_bc_state_bytes(const ky_obj_fun_bc_t *fun);
// The attribute handler of the function types (__name__, __globals__).
void ky_obj_fun_bc_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest);
// Whether o is a bytecode function of any of the three function types.
bool ky_obj_is_fun_bc(ky_const_obj_t o);

// A function together with the cells of the variables it captured.
struct ky_obj_closure_t {
    ky_obj_base_t base;
    ky_obj_t fun;
    size_t n_closed;
    ky_obj_t closed[];
};
extern const ky_obj_type_t ky_type_closure;
ky_obj_t ky_obj_new_closure(ky_obj_t fun, size_t n_closed, const ky_obj_t *closed);

// A boxed variable shared by a function and its closures; null contents mean
// the variable is unbound.
struct ky_obj_cell_t {
    ky_obj_base_t base;
    ky_obj_t obj;
};
extern const ky_obj_type_t ky_type_cell;
ky_obj_t ky_obj_new_cell(ky_obj_t obj);
inline ky_obj_t ky_obj_cell_get(ky_obj_t cell) { return ky_obj_to_ptr<ky_obj_cell_t>(cell)->obj; }
inline void ky_obj_cell_set(ky_obj_t cell, ky_obj_t obj) { ky_obj_to_ptr<ky_obj_cell_t>(cell)->obj = obj; }

// A function with the object it is called on.
struct ky_obj_bound_meth_t {
    ky_obj_base_t base;
    ky_obj_t meth;
    ky_obj_t self;
};
extern const ky_obj_type_t ky_type_bound_meth;
ky_obj_t ky_obj_new_bound_meth(ky_obj_t meth, ky_obj_t self);
// Calls meth with self before the n_args arguments and n_kw keyword pairs.
ky_obj_t ky_call_method_self_n_kw(ky_obj_t meth, ky_obj_t self, size_t n_args, size_t n_kw, const ky_obj_t *args);
