/*
 * Turns a Python buffer with start and end in elements into a byte pointer and length that stay
 * inside the buffer.
 */
#include "shared-bindings/busio/buffer_slice.h"

#include "py/binary.h"
#include "py/runtime.h"

static size_t clamp_index(ky_int_t i, size_t len) {
    if (i < 0) {
        i += (ky_int_t)len;
        if (i < 0) {
            i = 0;
        }
    }
    return (size_t)i > len ? len : (size_t)i;
}

// For ten bytes of 16-bit items, start 1 and end -1 give count 5, s 1 and e 4: six bytes,
// beginning two bytes in.
bus_slice_t bus_buffer_slice(ky_obj_t buffer, ky_int_t start, ky_int_t end, ky_uint_t flags) {
    ky_buffer_info_t info;
    ky_get_buffer(buffer, &info, flags | KY_BUFFER_RAISE_IF_UNSUPPORTED);
    size_t elem = ky_binary_get_size('@', (char)info.typecode, nullptr);
    if (elem == 0) {
        elem = 1;
    }
    size_t count = info.len / elem;
    size_t s = clamp_index(start, count);
    size_t e = clamp_index(end, count);
    // An end before the start gives an empty slice; the unsigned subtraction below would otherwise
    // wrap.
    if (e < s) {
        e = s;
    }
    return bus_slice_t{static_cast<uint8_t *>(info.buf) + s * elem, (e - s) * elem};
}
