// Integers. Small integers live in the object word; the int type record
// also describes arbitrary-precision int objects.
#include "py/kyprint.h"
#include "py/runtime.h"

static void int_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    if (ky_obj_is_small_int(self_in)) {
        ky_printf(print, "%d", (int)ky_obj_small_int_value(self_in));
    }
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_int, KY_QSTR_int, KY_TYPE_FLAG_PRINT_JSON, KY_SLOT(print, int_print));
