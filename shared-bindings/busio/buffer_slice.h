// Buffer arguments of the bus methods: a buffer, and start/end counted in
// its elements, clamped to it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

#define BUS_SLICE_END_MAX (0x7FFFFFFF)

struct bus_slice_t {
    uint8_t *buf;
    size_t len;  // bytes
};

// The byte range of buffer[start:end] (elements). `flags` is KY_BUFFER_READ
// for data sent, KY_BUFFER_WRITE for data received.
bus_slice_t bus_buffer_slice(ky_obj_t buffer, ky_int_t start, ky_int_t end, ky_uint_t flags);
