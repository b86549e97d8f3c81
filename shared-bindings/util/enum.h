// Enumeration members: read-only singletons that print as
// module.Type.NAME and carry a small integer value.
#pragma once

#include <stdint.h>

#include "py/obj.h"
#include "py/qstr.h"

struct enum_value_obj_t {
    ky_obj_base_t base;
    int16_t value;
    uint16_t name;    // qstr
    uint16_t module;  // qstr of the module the type lives in
};

// The print slot of every enumeration type.
void enum_value_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind);

#define ENUM_VALUE(type, module_, name_, value_) \
    {{&(type)}, (int16_t)(value_), (uint16_t)(name_), (uint16_t)(module_)}

// The member of `type` among `members` with the given value, or null.
ky_obj_t enum_value_find(const enum_value_obj_t *members, size_t count, int value);
// The value of `obj` when it is a member of `type`; else -1.
int enum_value_of(ky_obj_t obj, const ky_obj_type_t *type);
