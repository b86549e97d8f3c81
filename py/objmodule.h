// The module object record.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// A module: its type and the dict that is its namespace.
struct ky_obj_module_t {
    ky_obj_base_t base;
    ky_obj_dict_t *globals;
};
