// Tuples.
#include <string.h>

#include "py/kyprint.h"
#include "py/objtuple.h"
#include "py/runtime.h"

static void tuple_print(const ky_print_t *print, ky_obj_t o_in, ky_print_kind_t kind) {
    const ky_obj_tuple_t *o = ky_obj_to_ptr<const ky_obj_tuple_t>(o_in);
    if (kind == PRINT_JSON) {
        ky_print_str(print, "[");
    } else {
        ky_print_str(print, "(");
        kind = PRINT_REPR;
    }
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            ky_print_str(print, ", ");
        }
        ky_obj_print_helper(print, o->items[i], kind);
    }
    if (kind == PRINT_JSON) {
        ky_print_str(print, "]");
    } else {
        if (o->len == 1) {
            ky_print_str(print, ",");
        }
        ky_print_str(print, ")");
    }
}

static ky_obj_t tuple_unary_op(ky_unary_op_t op, ky_obj_t self_in) {
    const ky_obj_tuple_t *self = ky_obj_to_ptr<const ky_obj_tuple_t>(self_in);
    switch (op) {
        case KY_UNARY_OP_BOOL:
            return ky_obj_new_bool(self->len != 0);
        case KY_UNARY_OP_LEN:
            return ky_obj_new_small_int((ky_int_t)self->len);
        default:
            return KY_OBJ_NULL;
    }
}

static ky_obj_t tuple_subscr(ky_obj_t self_in, ky_obj_t index, ky_obj_t value) {
    if (value != KY_OBJ_SENTINEL) {
        return KY_OBJ_NULL;
    }
    const ky_obj_tuple_t *self = ky_obj_to_ptr<const ky_obj_tuple_t>(self_in);
    size_t i = ky_get_index(self->base.type, self->len, index, false);
    return self->items[i];
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_tuple, KY_QSTR_tuple, KY_TYPE_FLAG_PRINT_JSON,
    KY_SLOT(print, tuple_print), KY_SLOT(unary_op, tuple_unary_op), KY_SLOT(subscr, tuple_subscr),
    KY_SLOT_GETITER(ky_obj_tuple_getiter));

constinit const ky_obj_tuple_t ky_const_empty_tuple_obj = {{&ky_type_tuple}, 0};

static ky_obj_t tuple_alloc(size_t n, const ky_obj_t *items, bool raise) {
    if (n == 0) {
        return ky_const_empty_tuple;
    }
    size_t bytes = sizeof(ky_obj_tuple_t) + ky_checked_mul_size(n, sizeof(ky_obj_t));
    ky_obj_tuple_t *o = (ky_obj_tuple_t *)(raise ? m_malloc(bytes) : m_malloc_maybe(bytes));
    if (o == nullptr) {
        return KY_OBJ_NULL;
    }
    o->base.type = &ky_type_tuple;
    o->len = n;
    if (items != nullptr) {
        memcpy(o->items, items, n * sizeof(ky_obj_t));
    }
    return ky_obj_from_ptr(o);
}

ky_obj_t ky_obj_new_tuple(size_t n, const ky_obj_t *items) {
    return tuple_alloc(n, items, true);
}

ky_obj_t ky_obj_new_tuple_maybe(size_t n, const ky_obj_t *items) {
    return tuple_alloc(n, items, false);
}

ky_obj_t ky_obj_tuple_getiter(ky_obj_t o_in, ky_obj_iter_buf_t *iter_buf) {
    return ky_obj_generic_subscript_getiter(o_in, iter_buf);
}
