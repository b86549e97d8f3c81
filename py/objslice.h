// Slice objects and the bound slices computed from them.
#pragma once

#include "py/obj.h"

// slice(start, stop, step): the three fields are objects, None when absent.
struct ky_obj_slice_t {
    ky_obj_base_t base;
    ky_obj_t start;
    ky_obj_t stop;
    ky_obj_t step;
};

// A slice resolved against a sequence length.
struct ky_bound_slice_t {
    ky_int_t start;
    ky_int_t stop;
    ky_int_t step;
};

extern const ky_obj_type_t ky_type_slice;

ky_obj_t ky_obj_new_slice(ky_obj_t start, ky_obj_t stop, ky_obj_t step);
// Resolves a slice against a length. A zero step raises ValueError. With a
// positive step the bounds are clamped to 0..length; with a negative step to
// -1..length-1.
void ky_obj_slice_indices(ky_obj_t self_in, ky_int_t length, ky_bound_slice_t *result);
// The bound slice made non-inverted; true only when the step is 1.
bool ky_seq_get_fast_slice_indexes(size_t len, ky_obj_t slice, ky_bound_slice_t *indexes);
