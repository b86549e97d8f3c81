// zip(*iterables): tuples of one item of each iterable, until the shortest
// is exhausted; nothing at all without iterables.
#include "py/objfun.h"
#include "py/objrange.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Steps through several iterables together: construction turns each argument into an iterator kept
// in iters, and each step takes one item from each of them, in order, into a new tuple.
struct zip_t {
    ky_obj_base_t base;
    size_t n_iters;
    ky_obj_t iters[];
};

static ky_obj_t zip_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(0, KY_OBJ_FUN_ARGS_MAX, false));
    zip_t *o = ky_obj_malloc_var(zip_t, iters, ky_obj_t, n_args, type);
    o->n_iters = n_args;
    for (size_t i = 0; i < n_args; i++) {
        o->iters[i] = ky_getiter(args[i], nullptr);
    }
    return ky_obj_from_ptr(o);
}

static ky_obj_t zip_iternext(ky_obj_t self_in) {
    zip_t *self = ky_obj_to_ptr<zip_t>(self_in);
    // Without this test the loop below would not run, and empty tuples would come out for ever.
    if (self->n_iters == 0) {
        return KY_OBJ_NULL;
    }
    ky_obj_t tuple = ky_obj_new_tuple(self->n_iters, nullptr);
    ky_obj_t *items = ky_obj_to_ptr<ky_obj_tuple_t>(tuple)->items;
    for (size_t i = 0; i < self->n_iters; i++) {
        ky_obj_t item = ky_iternext(self->iters[i]);
        // Items already taken in this round are lost with the unfinished tuple: zip([1, 2], [5])
        // takes the 2 before it ends.
        if (item == KY_OBJ_NULL) {
            return KY_OBJ_NULL;
        }
        items[i] = item;
    }
    return tuple;
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_zip, KY_QSTR_zip, KY_TYPE_FLAG_ITER_IS_ITERNEXT,
    KY_SLOT(make_new, zip_make_new), KY_SLOT_ITERNEXT(zip_iternext));
