// Runtime entry points: raising exceptions, operators, the pending-exception
// check, and interpreter start-up and tear-down.
#pragma once

#include <stdarg.h>

#include "py/kystate.h"
#include "py/obj.h"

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

// Operators. Only what the object model needs so far: the full dispatch with
// user classes and reflected operands comes with the execution engine.
ky_obj_t ky_unary_op(ky_unary_op_t op, ky_obj_t arg);
ky_obj_t ky_binary_op(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs);

// Pending exceptions: set from interrupt context, raised at the next check.
void ky_sched_keyboard_interrupt(void);
void ky_sched_exception(ky_obj_t exc);
void ky_handle_pending(bool raise_exc);
inline void ky_handle_pending_fast(void) {
    if (KY_STATE_THREAD(ky_pending_exception) != KY_OBJ_NULL) {
        ky_handle_pending(true);
    }
}

// Interpreter start-up and tear-down.
void ky_init(void);
void ky_deinit(void);

// Printing an exception with its traceback and chain.
void ky_obj_print_exception(const ky_print_t *print, ky_obj_t exc);
void ky_obj_print_exception_with_limit(const ky_print_t *print, ky_obj_t exc, ky_int_t limit);
ky_obj_t ky_obj_exception_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args);
void ky_obj_exception_initialize0(ky_obj_exception_t *exc, const ky_obj_type_t *type);
bool ky_obj_is_subclass_fast(const ky_obj_type_t *object, const ky_obj_type_t *classinfo);
extern const ky_obj_type_t ky_type_traceback;
extern const ky_obj_traceback_t ky_const_empty_traceback_obj;

// Iteration.
ky_obj_t ky_getiter(ky_obj_t o, ky_obj_iter_buf_t *iter_buf);
// The next item, or null when the iterator is exhausted.
ky_obj_t ky_iternext(ky_obj_t o);
ky_obj_t ky_iternext_allow_raise(ky_obj_t o);
