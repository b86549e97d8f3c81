// The list object record.
#pragma once

#include "py/obj.h"

struct ky_obj_list_t {
    ky_obj_base_t base;
    size_t alloc;
    size_t len;
    ky_obj_t *items;
};

void ky_obj_list_init(ky_obj_list_t *o, size_t n);
// A new list holding a copy of n items (items may be null: n null slots).
ky_obj_t ky_obj_new_list(size_t n, const ky_obj_t *items);
// Appends one item; returns None.
ky_obj_t ky_obj_list_append(ky_obj_t self_in, ky_obj_t arg);
