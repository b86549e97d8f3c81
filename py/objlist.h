// The list object record.
#pragma once

#include "py/obj.h"

struct ky_obj_list_t {
    ky_obj_base_t base;
    size_t alloc;
    size_t len;
    ky_obj_t *items;
};
