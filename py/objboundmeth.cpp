// Bound methods: a function and the object it was looked up on.
#include <string.h>

#include "py/objfun.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// Calls a function with an object placed in front of the caller's arguments, which is what calling
// a bound method amounts to. A bound method is just the pair meth and self, stored by
// ky_obj_new_bound_meth and not changed by the code here. Its call slot passes that pair to the
// function below, its hash and equality work on the two words, and attribute loads go on to the
// function.
ky_obj_t ky_call_method_self_n_kw(ky_obj_t meth, ky_obj_t self, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    // n_kw counts key and value pairs, so 2 positional and 1 keyword argument need 1 + 2 + 2 = 5
    // words.
    size_t n_total = 1 + n_args + 2 * n_kw;
    // A raise rewinds the Python stack, so only the normal path frees.
    ky_obj_t *args2 = (ky_obj_t *)ky_pystack_alloc(n_total * sizeof(ky_obj_t));
    args2[0] = self;
    // With no arguments there is nothing to copy, and args is not touched.
    if (n_total > 1) {
        memcpy(args2 + 1, args, (n_total - 1) * sizeof(ky_obj_t));
    }
    // The object counts as one more positional argument; the keyword pairs keep their place behind
    // the positionals.
    ky_obj_t res = ky_call_function_n_kw(meth, n_args + 1, n_kw, args2);
    ky_pystack_free(args2);
    return res;
}

static ky_obj_t bound_meth_call(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    const ky_obj_bound_meth_t *self = ky_obj_to_ptr<const ky_obj_bound_meth_t>(self_in);
    return ky_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

static ky_obj_t bound_meth_unary_op(ky_unary_op_t op, ky_obj_t self_in) {
    const ky_obj_bound_meth_t *self = ky_obj_to_ptr<const ky_obj_bound_meth_t>(self_in);
    if (op == KY_UNARY_OP_HASH) {
        // Built from the same two words that equality compares, so equal bound methods hash alike.
        return ky_obj_new_small_int((ky_int_t)(self->self ^ self->meth));
    }
    return KY_OBJ_NULL;
}

static ky_obj_t bound_meth_binary_op(ky_binary_op_t op, ky_obj_t lhs_in, ky_obj_t rhs_in) {
    if (op != KY_BINARY_OP_EQUAL || !ky_obj_is_type(rhs_in, &ky_type_bound_meth)) {
        return KY_OBJ_NULL;
    }
    const ky_obj_bound_meth_t *lhs = ky_obj_to_ptr<const ky_obj_bound_meth_t>(lhs_in);
    const ky_obj_bound_meth_t *rhs = ky_obj_to_ptr<const ky_obj_bound_meth_t>(rhs_in);
    // Both words are compared by identity, so methods of two distinct objects differ even if the
    // objects compare equal.
    return ky_obj_new_bool(lhs->meth == rhs->meth && lhs->self == rhs->self);
}

// Loads are answered by the function; stores are refused (dest stays set).
static void bound_meth_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    if (dest[0] != KY_OBJ_NULL) {
        return;
    }
    ky_load_method_maybe(ky_obj_to_ptr<const ky_obj_bound_meth_t>(self_in)->meth, attr, dest);
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_bound_meth, KY_QSTR_bound_method, KY_TYPE_FLAG_NONE,
    KY_SLOT(call, bound_meth_call), KY_SLOT(unary_op, bound_meth_unary_op),
    KY_SLOT(binary_op, bound_meth_binary_op), KY_SLOT(attr, bound_meth_attr));

ky_obj_t ky_obj_new_bound_meth(ky_obj_t meth, ky_obj_t self) {
    ky_obj_bound_meth_t *o = ky_obj_malloc(ky_obj_bound_meth_t, &ky_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return ky_obj_from_ptr(o);
}
