// enumerate(iterable, start=0): (count, item) tuples.
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objrange.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Pairs a running count with the items of an inner iterator: construction stores that iterator and
// the checked start value, and each step takes one item, packs it with the current count and then
// moves the count on.
struct enumerate_t {
    ky_obj_base_t base;
    ky_obj_t iter;
    ky_obj_t cur;
};

static ky_obj_t enumerate_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    static const ky_arg_t allowed[] = {
        {KY_QSTR_iterable, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_start, KY_ARG_OBJ, {.u_rom_obj = ky_obj_new_small_int(0)}},
    };
    ky_arg_val_t vals[2];
    ky_arg_parse_all_kw_array(n_args, n_kw, args, KY_ARRAY_SIZE(allowed), allowed, vals);
    enumerate_t *o = ky_obj_malloc(enumerate_t, type);
    o->iter = ky_getiter(vals[0].u_obj, nullptr);
    // The count may be any integer, big ones included.
    ky_obj_t start = ky_obj_int_unwrap_subclass(vals[1].u_obj);
    // Anything that is not a small or big integer after unwrapping raises TypeError here, at
    // construction.
    if (!ky_obj_is_small_int(start) && !ky_obj_is_type(start, &ky_type_int)) {
        ky_raise_TypeError_int_conversion(start);
    }
    o->cur = start;
    return ky_obj_from_ptr(o);
}

static ky_obj_t enumerate_iternext(ky_obj_t self_in) {
    enumerate_t *self = ky_obj_to_ptr<enumerate_t>(self_in);
    ky_obj_t item = ky_iternext(self->iter);
    // The end of the inner iterator ends this one; the count stays as it was.
    if (item == KY_OBJ_NULL) {
        return KY_OBJ_NULL;
    }
    ky_obj_t pair[2] = {self->cur, item};
    // Runs after the pair took the old count: start=5 yields (5, item) and leaves 6.
    self->cur = ky_binary_op(KY_BINARY_OP_ADD, self->cur, ky_obj_new_small_int(1));
    return ky_obj_new_tuple(2, pair);
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_enumerate, KY_QSTR_enumerate, KY_TYPE_FLAG_ITER_IS_ITERNEXT,
    KY_SLOT(make_new, enumerate_make_new), KY_SLOT_ITERNEXT(enumerate_iternext));
