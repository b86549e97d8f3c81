// Exception and traceback object records.
#pragma once

#include "py/obj.h"

struct ky_obj_traceback_t {
    ky_obj_base_t base;
    uint16_t alloc;
    uint16_t len;
    size_t *data;
};

struct ky_obj_exception_t {
    ky_obj_base_t base;
    ky_obj_tuple_t *args;
    ky_obj_traceback_t *traceback;
    // The chained exceptions as full objects (an instance of a user
    // subclass stays that instance), KY_OBJ_NULL when there is none.
    ky_obj_t cause;
    ky_obj_t context;
    bool suppress_context;
    bool marked;
};
static_assert(sizeof(ky_obj_traceback_t) == 3 * sizeof(void *));
static_assert(sizeof(ky_obj_exception_t) == 6 * sizeof(void *));
