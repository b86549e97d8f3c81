// Dictionaries.
#include "py/kyprint.h"
#include "py/map.h"
#include "py/runtime.h"

static ky_obj_t dict_unary_op(ky_unary_op_t op, ky_obj_t self_in) {
    const ky_obj_dict_t *self = ky_obj_to_ptr<const ky_obj_dict_t>(self_in);
    switch (op) {
        case KY_UNARY_OP_BOOL:
            return ky_obj_new_bool(self->map.used != 0);
        case KY_UNARY_OP_LEN:
            return ky_obj_new_small_int((ky_int_t)self->map.used);
        default:
            return KY_OBJ_NULL;
    }
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_dict, KY_QSTR_dict, KY_TYPE_FLAG_PRINT_JSON, KY_SLOT(unary_op, dict_unary_op));

void ky_obj_dict_init(ky_obj_dict_t *dict, size_t n_args) {
    dict->base.type = &ky_type_dict;
    ky_map_init(&dict->map, n_args);
}
