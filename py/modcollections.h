// The collections module: deque, namedtuple and OrderedDict.
#pragma once

#include "py/objmodule.h"

// A ring of alloc = maxlen + 1 slots; items run from i_get up to (not
// including) i_put, so the ring is empty when the two meet.
struct ky_obj_deque_t {
    ky_obj_base_t base;
    size_t alloc;
    size_t i_get;
    size_t i_put;
    ky_int_t flags;
    ky_obj_t *items;
};

// Bit 0 of the flags: appending to a full deque raises instead of dropping
// the item at the other end.
enum : ky_int_t {
    KY_DEQUE_FLAG_CHECK_OVERFLOW = 1,
};

extern const ky_obj_type_t ky_type_deque;
extern const ky_obj_module_t ky_module_collections;
