// map(function, *iterables): function applied to one item of each iterable
// at a time, until the shortest is exhausted.
#include "py/objfun.h"
#include "py/objrange.h"
#include "py/runtime.h"

struct map_t {
    ky_obj_base_t base;
    size_t n_iters;
    ky_obj_t fun;
    ky_obj_t iters[];
};

static ky_obj_t map_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(2, KY_OBJ_FUN_ARGS_MAX, false));
    map_t *o = ky_obj_malloc_var(map_t, iters, ky_obj_t, n_args - 1, type);
    o->n_iters = n_args - 1;
    o->fun = args[0];
    for (size_t i = 1; i < n_args; i++) {
        o->iters[i - 1] = ky_getiter(args[i], nullptr);
    }
    return ky_obj_from_ptr(o);
}

static ky_obj_t map_iternext(ky_obj_t self_in) {
    map_t *self = ky_obj_to_ptr<map_t>(self_in);
    // The arguments of one call: on the machine stack for the usual few
    // iterables, on the heap beyond that.
    ky_obj_t local[4];
    size_t n = self->n_iters;
    ky_obj_t *args = n <= KY_ARRAY_SIZE(local) ? local : m_new(ky_obj_t, n);
    for (size_t i = 0; i < n; i++) {
        ky_obj_t item = ky_iternext(self->iters[i]);
        if (item == KY_OBJ_NULL) {
            return KY_OBJ_NULL;
        }
        args[i] = item;
    }
    return ky_call_function_n_kw(self->fun, n, 0, args);
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_map, KY_QSTR_map, KY_TYPE_FLAG_ITER_IS_ITERNEXT,
    KY_SLOT(make_new, map_make_new), KY_SLOT_ITERNEXT(map_iternext));
