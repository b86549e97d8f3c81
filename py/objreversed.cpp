// reversed(seq): seq.__reversed__() when the object has it; otherwise the
// items by index, from the last down to index 0.
#include "py/objfun.h"
#include "py/objrange.h"
#include "py/runtime.h"

struct reversed_t {
    ky_obj_base_t base;
    ky_obj_t seq;
    // The index of the next item plus one; 0 when exhausted.
    size_t cur;
};

static ky_obj_t reversed_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(1, 1, false));
    ky_obj_t dest[2];
    ky_load_method_maybe(args[0], KY_QSTR___reversed__, dest);
    if (dest[0] != KY_OBJ_NULL) {
        return ky_call_method_n_kw(0, 0, dest);
    }
    reversed_t *o = ky_obj_malloc(reversed_t, type);
    o->seq = args[0];
    o->cur = (size_t)ky_obj_small_int_value(ky_obj_len(args[0]));
    return ky_obj_from_ptr(o);
}

static ky_obj_t reversed_iternext(ky_obj_t self_in) {
    reversed_t *self = ky_obj_to_ptr<reversed_t>(self_in);
    if (self->cur == 0) {
        return KY_OBJ_NULL;
    }
    self->cur--;
    return ky_obj_subscr(self->seq, ky_obj_new_small_int((ky_int_t)self->cur), KY_OBJ_SENTINEL);
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_reversed, KY_QSTR_reversed, KY_TYPE_FLAG_ITER_IS_ITERNEXT,
    KY_SLOT(make_new, reversed_make_new), KY_SLOT_ITERNEXT(reversed_iternext));
