// The tuple object record.
#pragma once

#include "py/obj.h"

struct ky_obj_tuple_t {
    ky_obj_base_t base;
    size_t len;
    ky_obj_t items[];
};

// A read-only tuple of fixed contents, usable as constexpr data.
template <size_t N>
struct ky_rom_obj_tuple_t {
    ky_obj_base_t base;
    size_t len;
    ky_obj_t items[N];
};

extern const ky_obj_tuple_t ky_const_empty_tuple_obj;
#define ky_const_empty_tuple (KY_ROM_PTR(&ky_const_empty_tuple_obj))

ky_obj_t ky_obj_new_tuple(size_t n, const ky_obj_t *items);
// Like ky_obj_new_tuple but returns null instead of raising when out of memory.
ky_obj_t ky_obj_new_tuple_maybe(size_t n, const ky_obj_t *items);
ky_obj_t ky_obj_tuple_getiter(ky_obj_t o_in, ky_obj_iter_buf_t *iter_buf);
