#pragma once

#include "py/obj.h"
#include "shared-bindings/util/enum.h"

enum digitalio_pull_t : uint8_t {
    PULL_NONE = 0,
    PULL_UP = 1,
    PULL_DOWN = 2,
};

extern const ky_obj_type_t digitalio_pull_type;
extern const enum_value_obj_t digitalio_pull_up_obj;
extern const enum_value_obj_t digitalio_pull_down_obj;

// Pull.UP, Pull.DOWN or None; anything else raises TypeError.
digitalio_pull_t validate_pull(ky_obj_t obj, qstr arg_name);
// Pull.UP, Pull.DOWN or None for a pull setting.
ky_obj_t digitalio_pull_to_obj(digitalio_pull_t pull);
