// Single-precision floats, stored in the object word.
#include "py/kyprint.h"
#include "py/runtime.h"

// Comparisons with floats, ints and bools; the arithmetic comes with the
// float formatting and parsing layer.
static ky_obj_t float_binary_op(ky_binary_op_t op, ky_obj_t lhs_in, ky_obj_t rhs_in) {
    float lhs = ky_obj_float_get(lhs_in);
    float rhs;
    if (!ky_obj_get_float_maybe(rhs_in, &rhs)) {
        return KY_OBJ_NULL;
    }
    switch (op) {
        case KY_BINARY_OP_EQUAL: return ky_obj_new_bool(lhs == rhs);
        case KY_BINARY_OP_LESS: return ky_obj_new_bool(lhs < rhs);
        case KY_BINARY_OP_MORE: return ky_obj_new_bool(lhs > rhs);
        case KY_BINARY_OP_LESS_EQUAL: return ky_obj_new_bool(lhs <= rhs);
        case KY_BINARY_OP_MORE_EQUAL: return ky_obj_new_bool(lhs >= rhs);
        default: return KY_OBJ_NULL;
    }
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_float, KY_QSTR_float,
    KY_TYPE_FLAG_EQ_NOT_REFLEXIVE | KY_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | KY_TYPE_FLAG_PRINT_JSON,
    KY_SLOT(binary_op, float_binary_op));
