// Cells: the boxes that hold variables shared between a function and the
// closures made inside it.
#include "py/objfun.h"

KY_DEFINE_CONST_OBJ_TYPE(ky_type_cell, KY_QSTR_, KY_TYPE_FLAG_NONE);

ky_obj_t ky_obj_new_cell(ky_obj_t obj) {
    ky_obj_cell_t *o = ky_obj_malloc(ky_obj_cell_t, &ky_type_cell);
    o->obj = obj;
    return ky_obj_from_ptr(o);
}
