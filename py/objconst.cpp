// The constant objects and their types: None, False, True, Ellipsis,
// NotImplemented. The root types object and type are with the classes.
#include "py/kyprint.h"
#include "py/objint.h"
#include "py/runtime.h"

// Defines how None, True, False, Ellipsis and NotImplemented print, and makes bool behave as an
// int. Bool operators turn the value into a small int, 1 or 0, and send the operation through the
// general operator entry again, so the int code computes the result. None and bool also have a
// JSON spelling, while Ellipsis and NotImplemented share one type and print the name kept in the
// object.
static void none_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)self_in;
    ky_print_str(print, kind == PRINT_JSON ? "null" : "None");
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_NoneType, KY_QSTR_NoneType, KY_TYPE_FLAG_PRINT_JSON, KY_SLOT(print, none_print));

static void bool_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    bool value = self_in == ky_const_true;
    if (kind == PRINT_JSON) {
        ky_print_str(print, value ? "true" : "false");
    } else {
        ky_print_str(print, value ? "True" : "False");
    }
}

static ky_obj_t bool_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        ky_raise_TypeError(KY_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args > 1) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("function expected at most %d arguments, got %d"), 1, (int)n_args);
    }
    // With no argument the result is False: the count is tested first, so args[0] is not read when
    // it is absent.
    return ky_obj_new_bool(n_args == 1 && ky_obj_is_true(args[0]));
}

static ky_obj_t bool_as_int(ky_obj_t b) {
    return ky_obj_new_small_int(b == ky_const_true ? 1 : 0);
}

static ky_obj_t bool_unary_op(ky_unary_op_t op, ky_obj_t self_in) {
    // Length is answered with null here, before the value is turned into an int.
    if (op == KY_UNARY_OP_LEN) {
        return KY_OBJ_NULL;
    }
    return ky_unary_op(op, bool_as_int(self_in));
}

static ky_obj_t bool_binary_op(ky_binary_op_t op, ky_obj_t lhs_in, ky_obj_t rhs_in) {
    // Only the left operand is converted: True + 2 runs as 1 + 2 and gives 3.
    return ky_binary_op(op, bool_as_int(lhs_in), rhs_in);
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_bool, KY_QSTR_bool, KY_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | KY_TYPE_FLAG_PRINT_JSON,
    KY_SLOT(make_new, bool_make_new), KY_SLOT(print, bool_print), KY_SLOT(unary_op, bool_unary_op),
    KY_SLOT(binary_op, bool_binary_op), KY_SLOT(parent, &ky_type_int),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&ky_obj_int_locals_dict)));

static void singleton_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    ky_printf(print, "%q", ky_obj_to_ptr<const ky_obj_singleton_t>(self_in)->name);
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_singleton, KY_QSTR_, KY_TYPE_FLAG_NONE, KY_SLOT(print, singleton_print));

constinit const ky_obj_singleton_t ky_const_ellipsis_obj = {{&ky_type_singleton}, KY_QSTR_Ellipsis};
constinit const ky_obj_singleton_t ky_const_notimplemented_obj = {{&ky_type_singleton}, KY_QSTR_NotImplemented};
