// Lists.
#include "py/kyprint.h"
#include "py/objlist.h"
#include "py/runtime.h"

static ky_obj_t list_unary_op(ky_unary_op_t op, ky_obj_t self_in) {
    const ky_obj_list_t *self = ky_obj_to_ptr<const ky_obj_list_t>(self_in);
    switch (op) {
        case KY_UNARY_OP_BOOL:
            return ky_obj_new_bool(self->len != 0);
        case KY_UNARY_OP_LEN:
            return ky_obj_new_small_int((ky_int_t)self->len);
        default:
            return KY_OBJ_NULL;
    }
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_list, KY_QSTR_list, KY_TYPE_FLAG_PRINT_JSON, KY_SLOT(unary_op, list_unary_op));

void ky_obj_list_init(ky_obj_list_t *o, size_t n) {
    o->base.type = &ky_type_list;
    o->alloc = n < 4 ? 4 : n;
    o->len = n;
    o->items = m_new(ky_obj_t, o->alloc);
    for (size_t i = 0; i < o->alloc; i++) {
        o->items[i] = KY_OBJ_NULL;
    }
}

ky_obj_t ky_obj_new_list(size_t n, const ky_obj_t *items) {
    ky_obj_list_t *o = ky_obj_malloc(ky_obj_list_t, &ky_type_list);
    ky_obj_list_init(o, n);
    if (items != nullptr) {
        for (size_t i = 0; i < n; i++) {
            o->items[i] = items[i];
        }
    }
    return ky_obj_from_ptr(o);
}

ky_obj_t ky_obj_list_append(ky_obj_t self_in, ky_obj_t arg) {
    ky_obj_list_t *self = ky_obj_to_ptr<ky_obj_list_t>(self_in);
    if (self->len >= self->alloc) {
        // Full: the capacity doubles; the new slots are cleared so that the
        // collector never sees stale words.
        size_t new_alloc = ky_checked_mul_size(self->alloc, 2);
        self->items = m_renew(ky_obj_t, self->items, self->alloc, new_alloc);
        for (size_t i = self->alloc; i < new_alloc; i++) {
            self->items[i] = KY_OBJ_NULL;
        }
        self->alloc = new_alloc;
    }
    self->items[self->len++] = arg;
    return ky_const_none;
}
