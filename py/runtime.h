// Runtime entry points: raising exceptions, name lookup, operators,
// attributes, calls, iteration and unpacking, the pending-exception check, and
// interpreter start-up and tear-down.
#pragma once

#include <stdarg.h>

#include "py/kystate.h"
#include "py/obj.h"
#include "py/objfun.h"

// Built-in exception types.
#define KY_EXCEPTION_TYPES(X) \
    X(BaseException) X(ArithmeticError) X(AssertionError) X(AttributeError) X(EOFError) X(Exception) \
    X(GeneratorExit) X(ImportError) X(IndentationError) X(IndexError) X(KeyError) X(KeyboardInterrupt) \
    X(LookupError) X(MemoryError) X(NameError) X(NotImplementedError) X(OSError) X(OverflowError) \
    X(ReloadException) X(RuntimeError) X(StopAsyncIteration) X(StopIteration) X(SyntaxError) X(SystemExit) \
    X(TimeoutError) X(TypeError) X(UnicodeError) X(ValueError) X(ZeroDivisionError) X(ConnectionError) \
    X(BrokenPipeError) X(Warning) X(FutureWarning)
#define KY_DECLARE_EXCEPTION_TYPE(name) extern const ky_obj_type_t ky_type_##name;
KY_EXCEPTION_TYPES(KY_DECLARE_EXCEPTION_TYPE)
#undef KY_DECLARE_EXCEPTION_TYPE

// Exception objects.
bool ky_obj_is_exception_type(ky_obj_t self_in);
bool ky_obj_is_exception_instance(ky_obj_t self_in);
bool ky_obj_exception_match(ky_obj_t exc, const ky_obj_type_t *exc_type);
ky_obj_exception_t *ky_obj_exception_get_native(ky_obj_t self_in);
ky_obj_t ky_obj_new_exception(const ky_obj_type_t *exc_type);
ky_obj_t ky_obj_new_exception_arg1(const ky_obj_type_t *exc_type, ky_obj_t arg);
ky_obj_t ky_obj_new_exception_args(const ky_obj_type_t *exc_type, size_t n_args, const ky_obj_t *args);
ky_obj_t ky_obj_new_exception_msg(const ky_obj_type_t *exc_type, ky_rom_error_text_t msg);
ky_obj_t ky_obj_new_exception_msg_varg(const ky_obj_type_t *exc_type, ky_rom_error_text_t fmt, ...);
ky_obj_t ky_obj_new_exception_msg_vlist(const ky_obj_type_t *exc_type, ky_rom_error_text_t fmt, va_list args);
ky_obj_t ky_obj_exception_get_value(ky_obj_t self_in);
// The exception's message text (its first argument if that is a string), or
// null when it has none; for tests and the supervisor.
const char *ky_obj_exception_get_message(ky_obj_t self_in, size_t *len);
void ky_obj_exception_clear_traceback(ky_obj_t self_in);
void ky_obj_exception_add_traceback(ky_obj_t self_in, qstr file, size_t line, qstr block);
void ky_obj_exception_get_traceback(ky_obj_t self_in, size_t *n, size_t **values);
void ky_obj_exception_init_static(ky_obj_exception_t *exc, const ky_obj_type_t *type);

// Raise helpers: they never return.
[[noreturn]] void ky_raise_msg(const ky_obj_type_t *exc_type, ky_rom_error_text_t msg);
[[noreturn]] void ky_raise_msg_varg(const ky_obj_type_t *exc_type, ky_rom_error_text_t fmt, ...);
[[noreturn]] void ky_raise_msg_vlist(const ky_obj_type_t *exc_type, ky_rom_error_text_t fmt, va_list args);
[[noreturn]] void ky_raise_msg_str(const ky_obj_type_t *exc_type, const char *msg);
[[noreturn]] void ky_raise_type_arg(const ky_obj_type_t *exc_type, ky_obj_t arg);
[[noreturn]] void ky_raise_ValueError(ky_rom_error_text_t msg);
[[noreturn]] void ky_raise_ValueError_varg(ky_rom_error_text_t fmt, ...);
[[noreturn]] void ky_raise_TypeError(ky_rom_error_text_t msg);
[[noreturn]] void ky_raise_TypeError_varg(ky_rom_error_text_t fmt, ...);
[[noreturn]] void ky_raise_AttributeError(ky_rom_error_text_t msg);
[[noreturn]] void ky_raise_RuntimeError(ky_rom_error_text_t msg);
[[noreturn]] void ky_raise_RuntimeError_varg(ky_rom_error_text_t fmt, ...);
[[noreturn]] void ky_raise_IndexError(ky_rom_error_text_t msg);
[[noreturn]] void ky_raise_IndexError_varg(ky_rom_error_text_t fmt, ...);
[[noreturn]] void ky_raise_NotImplementedError(ky_rom_error_text_t msg);
[[noreturn]] void ky_raise_NotImplementedError_varg(ky_rom_error_text_t fmt, ...);
[[noreturn]] void ky_raise_OverflowError_varg(ky_rom_error_text_t fmt, ...);
[[noreturn]] void ky_raise_OSError(int errno_);
[[noreturn]] void ky_raise_OSError_msg(ky_rom_error_text_t msg);
[[noreturn]] void ky_raise_OSError_errno_str(int errno_, ky_obj_t str);
[[noreturn]] void ky_raise_StopIteration(ky_obj_t arg);
[[noreturn]] void ky_raise_ZeroDivisionError(void);
[[noreturn]] void ky_raise_recursion_depth(void);
[[noreturn]] void ky_raise_TypeError_int_conversion(ky_const_obj_t arg);

// Name lookup in the current local, global and built-in namespaces.
inline ky_obj_dict_t *ky_locals_get(void) { return KY_STATE_THREAD(dict_locals); }
inline void ky_locals_set(ky_obj_dict_t *d) { KY_STATE_THREAD(dict_locals) = d; }
inline ky_obj_dict_t *ky_globals_get(void) { return KY_STATE_THREAD(dict_globals); }
inline void ky_globals_set(ky_obj_dict_t *d) { KY_STATE_THREAD(dict_globals) = d; }
ky_obj_t ky_load_name(qstr qst);
ky_obj_t ky_load_global(qstr qst);
void ky_store_name(qstr qst, ky_obj_t obj);
void ky_store_global(qstr qst, ky_obj_t obj);
void ky_delete_name(qstr qst);
void ky_delete_global(qstr qst);
ky_obj_t ky_load_build_class(void);
// The globals dict of the built-in module, consulted after the current
// globals and the override dict. Set by the builtins module; null until then.
extern const ky_obj_dict_t *ky_builtins_globals;

// Operators. Small integers are handled inline; everything else goes through
// the types' slots with the in-place and reflected fall-backs.
ky_obj_t ky_unary_op(ky_unary_op_t op, ky_obj_t arg);
ky_obj_t ky_binary_op(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs);
// Where small-integer arithmetic goes when its result does not fit a small
// integer: the big-integer implementation installs itself here and redoes
// the operation. Without it such results raise OverflowError.
extern ky_obj_t (*ky_small_int_overflow_hook)(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs);

// Attributes. dest[2] follows the attribute request protocol of the attr
// slot: dest[0] receives the value (or a function), dest[1] the object to
// bind as self (or null).
ky_obj_t ky_load_attr(ky_obj_t base, qstr attr);
void ky_load_method(ky_obj_t base, qstr attr, ky_obj_t *dest);
void ky_load_method_maybe(ky_obj_t base, qstr attr, ky_obj_t *dest);

// Methods of built-in types found before: native type records and their
// method tables are read-only, so an entry never goes stale. Only native
// functions found in the type's table (bound to the object) are entered.
struct ky_native_method_entry_t {
    const ky_obj_type_t *type;
    qstr attr;
    ky_obj_t method;
};
#define KY_NATIVE_METHOD_CACHE_SIZE (32)
extern ky_native_method_entry_t ky_native_method_cache[KY_NATIVE_METHOD_CACHE_SIZE];
inline ky_native_method_entry_t *ky_native_method_cache_entry(const ky_obj_type_t *type, qstr attr) {
    uintptr_t t = (uintptr_t)type;
    return &ky_native_method_cache[((t >> 3) ^ (t >> 8) ^ attr) & (KY_NATIVE_METHOD_CACHE_SIZE - 1)];
}
// As ky_load_method_maybe, but an AttributeError (or, with catch_all, any
// exception) leaves dest null instead of propagating.
void ky_load_method_protected(ky_obj_t base, qstr attr, ky_obj_t *dest, bool catch_all);
void ky_convert_member_lookup(ky_obj_t self, const ky_obj_type_t *type, ky_obj_t member, ky_obj_t *dest);
void ky_store_attr(ky_obj_t base, qstr attr, ky_obj_t value);
inline void ky_delete_attr(ky_obj_t base, qstr attr) { ky_store_attr(base, attr, KY_OBJ_NULL); }
// The value that attribute loads produce for (function, self): a new bound
// method. Provided with the function objects.
ky_obj_t ky_obj_new_bound_meth(ky_obj_t meth, ky_obj_t self);
// super().attr for the interpreter: dest[0] is the entry below, dest[1] the
// class and dest[2] self; dest[0..1] receive the method and its self.
void ky_load_super_method(qstr attr, ky_obj_t *dest);

// The type of unbound built-in methods fetched from a built-in type, such as
// list.append: calling one checks the type of its first argument.
struct ky_obj_checked_fun_t {
    ky_obj_base_t base;
    const ky_obj_type_t *type;
    ky_obj_t fun;
};
extern const ky_obj_type_t ky_type_checked_fun;

// Calls. args holds the positional arguments followed by n_kw (name, value)
// pairs.
ky_obj_t ky_call_function_n_kw(ky_obj_t fun_in, size_t n_args, size_t n_kw, const ky_obj_t *args);
ky_obj_t ky_call_function_0(ky_obj_t fun);
ky_obj_t ky_call_function_1(ky_obj_t fun, ky_obj_t arg);
ky_obj_t ky_call_function_2(ky_obj_t fun, ky_obj_t arg1, ky_obj_t arg2);
// args[0] is the function, args[1] self or null, then the arguments.
ky_obj_t ky_call_method_n_kw(size_t n_args, size_t n_kw, const ky_obj_t *args);
// Calls with * and ** arguments: n_args_n_kw holds the positional count in
// bits 0-7 and the keyword count in bits 8-15; args holds the function,
// self if have_self, the positional entries, the keyword pairs (a null name
// marks a ** mapping) and a small integer whose bit i marks positional entry
// i as a *iterable.
ky_obj_t ky_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const ky_obj_t *args);
// Calls fun(arg); an exception is printed to the console and swallowed.
void ky_call_function_1_protected(ky_obj_t fun, ky_obj_t arg);

// Iteration.
ky_obj_t ky_getiter(ky_obj_t o, ky_obj_iter_buf_t *iter_buf);
// The next item, or null when the iterator is exhausted (a StopIteration
// raised by __next__ is caught and its value kept in stop_iteration_arg).
ky_obj_t ky_iternext(ky_obj_t o);
// The same, but a StopIteration raised by __next__ propagates.
ky_obj_t ky_iternext_allow_raise(ky_obj_t o);
// The built-in next(iterator).
extern const ky_obj_fun_builtin_fixed_t ky_builtin_next_obj;

// Unpacking. items receives the values so that the first ends on top of a
// stack that grows upwards (items[n - 1] is the first value).
void ky_unpack_sequence(ky_obj_t seq, size_t num, ky_obj_t *items);
// a, *b, c = seq: num holds the count before the star in bits 0-7 and the
// count after it in bits 8-15; items receives L + 1 + R values.
void ky_unpack_ex(ky_obj_t seq, size_t num, ky_obj_t *items);

// The exception object that `raise o` raises.
ky_obj_t ky_make_raise_obj(ky_obj_t o);

// Parses and compiles the lexer's source with the given namespaces current
// (the caller's are restored afterwards, also when it raises). With globals
// the module code runs and its result is returned; without, the compiled
// module function is.
struct ky_lexer_t;
enum ky_parse_input_kind_t : uint8_t;
ky_obj_t ky_parse_compile_execute(ky_lexer_t *lex, ky_parse_input_kind_t input_kind, ky_obj_dict_t *globals,
                                  ky_obj_dict_t *locals);

// Imports (the module system provides the first two).
ky_obj_t ky_import_name(qstr name, ky_obj_t fromlist, ky_obj_t level);
ky_obj_t ky_import_from(ky_obj_t module, qstr name);
void ky_import_all(ky_obj_t module);

// Pending exceptions: set from interrupt context, raised at the next check.
enum ky_handle_pending_behaviour_t : uint8_t {
    KY_HANDLE_PENDING_CALLBACKS_ONLY = 0,
    KY_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS = 1,
    KY_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS = 2,
};
void ky_sched_keyboard_interrupt(void);
void ky_sched_exception(ky_obj_t exc);
void ky_handle_pending_internal(ky_handle_pending_behaviour_t behaviour);
// raise_exc true: raise a pending exception; false: drop it.
inline void ky_handle_pending(bool raise_exc) {
    ky_handle_pending_internal(raise_exc ? KY_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS
                                         : KY_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
}
inline void ky_handle_pending_fast(void) {
    if (KY_STATE_THREAD(ky_pending_exception) != KY_OBJ_NULL) {
        ky_handle_pending(true);
    }
}

// Interpreter start-up and tear-down.
void ky_init(void);
void ky_deinit(void);

// Printing an exception with its traceback and chain. A positive limit keeps
// the outermost entries, a negative one the innermost, 0 keeps all.
void ky_obj_print_exception(const ky_print_t *print, ky_obj_t exc);
void ky_obj_print_exception_with_limit(const ky_print_t *print, ky_obj_t exc, ky_int_t limit);
ky_obj_t ky_obj_exception_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args);
void ky_obj_exception_initialize0(ky_obj_exception_t *exc, const ky_obj_type_t *type);
bool ky_obj_is_native_exception_instance(ky_obj_t self_in);
extern const ky_obj_type_t ky_type_traceback;
extern const ky_obj_traceback_t ky_const_empty_traceback_obj;
// The text for an errno: the common ones decompressed into buf (when they
// fit in len bytes), others by their symbolic name; null without a text.
const char *ky_common_errno_to_str(ky_obj_t errno_code, char *buf, size_t len);
// The symbolic name of an errno code (EBADF and so on), or 0 for none;
// supplied by the errno module.
extern qstr (*ky_errno_name_hook)(ky_int_t code);
// The traceback module's functions.
extern const ky_obj_fun_builtin_var_t ky_traceback_print_exception_obj;
extern const ky_obj_fun_builtin_var_t ky_traceback_format_exception_obj;

// Classes and subclass tests (the rest of the class machinery is in
// py/objtype.h).
bool ky_obj_is_subclass_fast(const ky_obj_type_t *object, const ky_obj_type_t *classinfo);
