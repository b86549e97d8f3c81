// range, and the iterator types of the built-in functions enumerate,
// filter, map, zip and reversed.
#pragma once

#include "py/obj.h"

struct ky_obj_range_t {
    ky_obj_base_t base;
    ky_int_t start;
    ky_int_t stop;
    ky_int_t step;
};

extern const ky_obj_type_t ky_type_range;
extern const ky_obj_type_t ky_type_enumerate;
extern const ky_obj_type_t ky_type_filter;
extern const ky_obj_type_t ky_type_map;
extern const ky_obj_type_t ky_type_zip;
extern const ky_obj_type_t ky_type_reversed;

// The number of values of a range (0 for an empty one).
size_t ky_obj_range_len(const ky_obj_range_t *r);
ky_obj_t ky_obj_new_range(ky_int_t start, ky_int_t stop, ky_int_t step);
// An iterator over start, start + step, ... before stop, in iter_buf when
// given (the interpreter's `for i in range(...)` uses it).
ky_obj_t ky_obj_new_range_iterator(ky_int_t start, ky_int_t stop, ky_int_t step, ky_obj_iter_buf_t *iter_buf);
