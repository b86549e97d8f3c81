// filter(function, iterable): the items for which function(item) is true,
// or, with function None, the items that are true themselves.
#include "py/objfun.h"
#include "py/objrange.h"
#include "py/runtime.h"

// Construction stores the test and an iterator over the second argument, and each step pulls from
// that iterator until an item passes. Nothing is buffered: items are taken from the source only as
// results are asked for.
struct filter_t {
    ky_obj_base_t base;
    ky_obj_t fun;
    ky_obj_t iter;
};

static ky_obj_t filter_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(2, 2, false));
    filter_t *o = ky_obj_malloc(filter_t, type);
    o->fun = args[0];
    o->iter = ky_getiter(args[1], nullptr);
    return ky_obj_from_ptr(o);
}

static ky_obj_t filter_iternext(ky_obj_t self_in) {
    filter_t *self = ky_obj_to_ptr<filter_t>(self_in);
    ky_obj_t item;
    while ((item = ky_iternext(self->iter)) != KY_OBJ_NULL) {
        // The verdict only decides; the item itself is returned, so a function giving 5 for item 2
        // yields 2.
        ky_obj_t verdict = self->fun == ky_const_none ? item : ky_call_function_1(self->fun, item);
        if (ky_obj_is_true(verdict)) {
            return item;
        }
    }
    return KY_OBJ_NULL;
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_filter, KY_QSTR_filter, KY_TYPE_FLAG_ITER_IS_ITERNEXT,
    KY_SLOT(make_new, filter_make_new), KY_SLOT_ITERNEXT(filter_iternext));
