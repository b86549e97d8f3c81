// Closures: a function called with the cells of the variables it captured
// in front of its own arguments.
#include <string.h>

#include "py/objfun.h"
#include "py/runtime.h"

// Calls whose combined arguments fit here need no heap block.
#define CLOSURE_STACK_ARGS (5)

// Copies n words; n may be 0 with a null source.
static inline void copy_words(ky_obj_t *dest, const ky_obj_t *src, size_t n) {
    if (n != 0) {
        memcpy(dest, src, n * sizeof(ky_obj_t));
    }
}

static ky_obj_t closure_call(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    const ky_obj_closure_t *self = ky_obj_to_ptr<const ky_obj_closure_t>(self_in);
    size_t n_closed = self->n_closed;
    size_t n_total = n_closed + n_args + 2 * n_kw;
    if (n_total <= CLOSURE_STACK_ARGS) {
        ky_obj_t args2[CLOSURE_STACK_ARGS];
        copy_words(args2, self->closed, n_closed);
        copy_words(args2 + n_closed, args, n_args + 2 * n_kw);
        return ky_call_function_n_kw(self->fun, n_closed + n_args, n_kw, args2);
    }
    ky_obj_t *args2 = m_new(ky_obj_t, n_total);
    copy_words(args2, self->closed, n_closed);
    copy_words(args2 + n_closed, args, n_args + 2 * n_kw);
    // If the call raises, the block is left to the collector.
    ky_obj_t res = ky_call_function_n_kw(self->fun, n_closed + n_args, n_kw, args2);
    m_del(ky_obj_t, args2, n_total);
    return res;
}

// Attribute loads are answered by the function.
static void closure_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    if (dest[0] != KY_OBJ_NULL) {
        return;
    }
    ky_obj_fun_bc_attr(ky_obj_to_ptr<const ky_obj_closure_t>(self_in)->fun, attr, dest);
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_closure, KY_QSTR_closure, KY_TYPE_FLAG_BINDS_SELF,
    KY_SLOT(attr, closure_attr), KY_SLOT(call, closure_call));

ky_obj_t ky_obj_new_closure(ky_obj_t fun, size_t n_closed, const ky_obj_t *closed) {
    ky_obj_closure_t *o = ky_obj_malloc_var(ky_obj_closure_t, closed, ky_obj_t, n_closed, &ky_type_closure);
    o->fun = fun;
    o->n_closed = n_closed;
    memcpy(o->closed, closed, n_closed * sizeof(ky_obj_t));
    return ky_obj_from_ptr(o);
}
