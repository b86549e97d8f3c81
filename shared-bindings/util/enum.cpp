// Enumeration members.
#include "shared-bindings/util/enum.h"

#include "py/kyprint.h"

// Prints enumeration members and converts between them and their integer values, using constant
// objects that carry their own name and module.
void enum_value_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    const enum_value_obj_t *self = ky_obj_to_ptr<const enum_value_obj_t>(self_in);
    ky_printf(print, "%q.%q.%q", (qstr)self->module, (qstr)self->base.type->name, (qstr)self->name);
}

// Returns the address of the array element itself, so equal values give the identical object. The
// first match wins.
ky_obj_t enum_value_find(const enum_value_obj_t *members, size_t count, int value) {
    for (size_t i = 0; i < count; i++) {
        if (members[i].value == value) {
            return ky_obj_from_ptr(&members[i]);
        }
    }
    return KY_OBJ_NULL;
}

// The type is checked before the cast, so any object may be passed. A member with the value -1
// could not be told from a failure.
int enum_value_of(ky_obj_t obj, const ky_obj_type_t *type) {
    if (!ky_obj_is_type(obj, type)) {
        return -1;
    }
    return ky_obj_to_ptr<const enum_value_obj_t>(obj)->value;
}
