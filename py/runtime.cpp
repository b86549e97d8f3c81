// Interpreter start-up and tear-down, and the operator entry points.
#include <string.h>

#include "py/kyprint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

ky_state_ctx_t ky_state_ctx;

void ky_init(void) {
    qstr_init();
    KY_STATE_THREAD(ky_pending_exception) = KY_OBJ_NULL;
    KY_STATE_THREAD(stop_iteration_arg) = KY_OBJ_NULL;
    KY_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    KY_STATE_THREAD(warnings_action) = KY_OBJ_NULL;
    ky_obj_exception_initialize0(&KY_STATE_VM(ky_emergency_exception_obj), &ky_type_MemoryError);
    KY_STATE_VM(ky_emergency_traceback_obj) = ky_obj_traceback_t{{&ky_type_traceback}, 0, 0, nullptr};
    ky_obj_exception_initialize0(&KY_STATE_VM(ky_kbd_exception), &ky_type_KeyboardInterrupt);
    ky_obj_exception_initialize0(&KY_STATE_VM(ky_reload_exception), &ky_type_ReloadException);
    ky_obj_dict_init(&KY_STATE_VM(ky_loaded_modules_dict), 3);
    ky_obj_dict_init(&KY_STATE_VM(dict_main), 1);
    KY_STATE_VM(ky_module_builtins_override_dict) = nullptr;
    KY_STATE_VM(cwd_path) = nullptr;
    for (size_t i = 0; i < KY_READLINE_HIST_SIZE; i++) {
        KY_STATE_VM(readline_hist)[i] = nullptr;
    }
    ky_obj_list_init(&KY_STATE_VM(ky_sys_argv_obj), 0);
    KY_STATE_VM(sys_mutable_path) = KY_OBJ_NULL;
    KY_STATE_VM(vfs_cur) = nullptr;
    KY_STATE_VM(vfs_mount_table) = nullptr;
    KY_STATE_THREAD(dict_locals) = &KY_STATE_VM(dict_main);
    KY_STATE_THREAD(dict_globals) = &KY_STATE_VM(dict_main);
}

void ky_deinit(void) {
    KY_STATE_THREAD(dict_locals) = nullptr;
    KY_STATE_THREAD(dict_globals) = nullptr;
    KY_STATE_THREAD(ky_pending_exception) = KY_OBJ_NULL;
}

ky_obj_t ky_unary_op(ky_unary_op_t op, ky_obj_t arg) {
    if (op == KY_UNARY_OP_NOT) {
        return ky_obj_new_bool(!ky_obj_is_true(arg));
    }
    if (ky_obj_is_small_int(arg)) {
        ky_int_t v = ky_obj_small_int_value(arg);
        switch (op) {
            case KY_UNARY_OP_BOOL:
                return ky_obj_new_bool(v != 0);
            case KY_UNARY_OP_HASH:
            case KY_UNARY_OP_POSITIVE:
            case KY_UNARY_OP_INT_MAYBE:
                return arg;
            case KY_UNARY_OP_NEGATIVE:
                if (v != KY_SMALL_INT_MIN) {
                    return ky_obj_new_small_int(-v);
                }
                break;
            case KY_UNARY_OP_ABS:
                if (v >= 0) {
                    return arg;
                }
                if (v != KY_SMALL_INT_MIN) {
                    return ky_obj_new_small_int(-v);
                }
                break;
            case KY_UNARY_OP_INVERT:
                return ky_obj_new_small_int(~v);
            case KY_UNARY_OP_FLOAT_MAYBE:
                return ky_obj_new_float((float)v);
            default:
                break;
        }
    }
    if (op == KY_UNARY_OP_HASH) {
        if (ky_obj_is_qstr(arg)) {
            return ky_obj_new_small_int((ky_int_t)qstr_hash(ky_obj_qstr_value(arg)));
        }
        if (ky_obj_is_str_or_bytes(arg)) {
            return ky_obj_new_small_int((ky_int_t)ky_obj_str_get_hash(arg));
        }
    }
    const ky_obj_type_t *type = ky_obj_get_type(arg);
    if (KY_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        ky_obj_t result = KY_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
        if (result != KY_OBJ_NULL) {
            return result;
        }
    } else if (op == KY_UNARY_OP_HASH) {
        // Identity hash.
        return (arg << 1) | 1;
    }
    if (op == KY_UNARY_OP_HASH) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("unsupported type for %q: '%s'"), (qstr)KY_QSTR___hash__,
                                ky_obj_get_type_str(arg));
    }
    if (op == KY_UNARY_OP_BOOL || op == KY_UNARY_OP_INT_MAYBE || op == KY_UNARY_OP_FLOAT_MAYBE ||
        op == KY_UNARY_OP_COMPLEX_MAYBE || op == KY_UNARY_OP_LEN) {
        return KY_OBJ_NULL;
    }
    ky_raise_TypeError_varg(KY_ERROR_TEXT("unsupported type for %q: '%s'"),
                            (qstr)ky_unary_op_method_name[op], ky_obj_get_type_str(arg));
}

ky_obj_t ky_binary_op(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) {
    if (op == KY_BINARY_OP_IS) {
        return ky_obj_new_bool(lhs == rhs);
    }
    if (op == KY_BINARY_OP_EQUAL || op == KY_BINARY_OP_NOT_EQUAL) {
        return ky_obj_equal_not_equal(op, lhs, rhs);
    }
    if (ky_obj_is_small_int(lhs) && ky_obj_is_small_int(rhs)) {
        ky_int_t a = ky_obj_small_int_value(lhs);
        ky_int_t b = ky_obj_small_int_value(rhs);
        switch (op) {
            case KY_BINARY_OP_LESS: return ky_obj_new_bool(a < b);
            case KY_BINARY_OP_MORE: return ky_obj_new_bool(a > b);
            case KY_BINARY_OP_LESS_EQUAL: return ky_obj_new_bool(a <= b);
            case KY_BINARY_OP_MORE_EQUAL: return ky_obj_new_bool(a >= b);
            default: break;
        }
    }
    const ky_obj_type_t *type = ky_obj_get_type(lhs);
    if (KY_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
        ky_obj_t result = KY_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
        if (result != KY_OBJ_NULL) {
            return result;
        }
    }
    ky_raise_TypeError_varg(KY_ERROR_TEXT("unsupported types for %q: '%s', '%s'"),
                            (qstr)(op < KY_BINARY_OP_NOT_IN ? ky_binary_op_method_name[op] : 0),
                            ky_obj_get_type_str(lhs), ky_obj_get_type_str(rhs));
}

ky_obj_t ky_getiter(ky_obj_t o, ky_obj_iter_buf_t *iter_buf) {
    const ky_obj_type_t *type = ky_obj_get_type(o);
    if (KY_OBJ_TYPE_HAS_SLOT(type, iter)) {
        switch (type->flags & KY_TYPE_FLAG_ITER_MASK) {
            case KY_TYPE_FLAG_ITER_IS_ITERNEXT:
            case KY_TYPE_FLAG_ITER_IS_STREAM:
                return o;
            case KY_TYPE_FLAG_ITER_IS_CUSTOM:
                return KY_OBJ_TYPE_GET_ITER_SLOT(type).iter_custom->getiter(o, iter_buf);
            default: {
                if (iter_buf == nullptr) {
                    // Without caller room the iterator must live on the heap.
                    iter_buf = (ky_obj_iter_buf_t *)m_malloc(sizeof(ky_obj_iter_buf_t));
                }
                return KY_OBJ_TYPE_GET_ITER_SLOT(type).getiter(o, iter_buf);
            }
        }
    }
    if (KY_OBJ_TYPE_HAS_SLOT(type, subscr) && KY_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        if (iter_buf == nullptr) {
            iter_buf = (ky_obj_iter_buf_t *)m_malloc(sizeof(ky_obj_iter_buf_t));
        }
        return ky_obj_generic_subscript_getiter(o, iter_buf);
    }
    ky_raise_TypeError_varg(KY_ERROR_TEXT("'%s' object isn't iterable"), ky_obj_get_type_str(o));
}

static ky_iternext_fun_t iternext_of(ky_obj_t o) {
    const ky_obj_type_t *type = ky_obj_get_type(o);
    if (!KY_OBJ_TYPE_HAS_SLOT(type, iter)) {
        return nullptr;
    }
    if ((type->flags & KY_TYPE_FLAG_ITER_MASK) == KY_TYPE_FLAG_ITER_IS_CUSTOM) {
        return KY_OBJ_TYPE_GET_ITER_SLOT(type).iter_custom->iternext;
    }
    if ((type->flags & KY_TYPE_FLAG_ITER_MASK) == KY_TYPE_FLAG_ITER_IS_ITERNEXT) {
        return KY_OBJ_TYPE_GET_ITER_SLOT(type).iternext;
    }
    return nullptr;
}

ky_obj_t ky_iternext_allow_raise(ky_obj_t o) {
    ky_iternext_fun_t next = iternext_of(o);
    if (next == nullptr) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("'%s' object isn't an iterator"), ky_obj_get_type_str(o));
    }
    return next(o);
}

ky_obj_t ky_iternext(ky_obj_t o) {
    ky_cstack_check();
    return ky_iternext_allow_raise(o);
}
