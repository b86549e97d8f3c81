// set and frozenset: one record, two types.
#pragma once

#include "py/map.h"
#include "py/obj.h"

struct ky_obj_set_t {
    ky_obj_base_t base;
    ky_set_t set;
};

extern const ky_obj_type_t ky_type_set;
extern const ky_obj_type_t ky_type_frozenset;

// A new set holding the n items (a set display); its table starts with n
// slots.
ky_obj_t ky_obj_new_set(size_t n_args, ky_obj_t *items);
// Adds an item to a set.
void ky_obj_set_store(ky_obj_t self_in, ky_obj_t item);
// Whether o is a set or a frozenset (not an instance of a subclass).
bool ky_obj_is_set_or_frozenset(ky_const_obj_t o);
