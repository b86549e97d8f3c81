// bytearray, array.array and memoryview: one object layout for the three
// mutable binary buffers, and their C constructors.
//
// Hardware and data modules use these through the buffer protocol
// (ky_get_buffer in py/obj.h): a bytearray or array grants a readable and
// writable buffer over its elements; a memoryview grants a readable one, and
// a writable one when the object it views was writable.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/binary.h"
#include "py/obj.h"
#include "py/objfun.h"
#include "py/objmodule.h"

// typecode: the element code in bits 0-6 (KY_BYTEARRAY_TYPECODE for a
// bytearray); for a memoryview bit 7 says it is writable.
// free: for a bytearray or array the spare element slots after len; for a
// memoryview the offset, in elements, of its first element in items.
// items: the start of the storage block (so the collector keeps it alive).
struct ky_obj_array_t {
    ky_obj_base_t base;
    size_t typecode : 8;
    size_t free : 24;
    size_t len;
    void *items;
};
static_assert(sizeof(ky_obj_array_t) == 4 * sizeof(void *) || sizeof(void *) != 4);

inline constexpr uint8_t KY_MEMORYVIEW_WRITABLE = 0x80;
inline constexpr uint8_t KY_ARRAY_TYPECODE_MASK = 0x7f;
// The largest memoryview offset, in elements, and the largest spare count.
inline constexpr size_t KY_ARRAY_FREE_MAX = 0xffffff;

extern const ky_obj_type_t ky_type_bytearray;
extern const ky_obj_type_t ky_type_array;
extern const ky_obj_type_t ky_type_memoryview;
extern const ky_obj_module_t ky_module_array;

// A bytearray holding a copy of n bytes at items.
ky_obj_t ky_obj_new_bytearray(size_t n, const void *items);
// A bytearray of n zero bytes.
ky_obj_t ky_obj_new_bytearray_of_zeros(size_t n);
// A bytearray over n bytes of existing storage, not copied: writes through
// it change the storage. If it grows it moves to storage of its own.
ky_obj_t ky_obj_new_bytearray_by_ref(size_t n, void *items);
// A memoryview of n elements of typecode (with KY_MEMORYVIEW_WRITABLE or'ed
// in to allow writes) over existing storage.
ky_obj_t ky_obj_new_memoryview(uint8_t typecode, size_t n, void *items);

// The append and extend methods of bytearray and array.
extern const ky_obj_fun_builtin_fixed_t ky_obj_array_append_obj;
extern const ky_obj_fun_builtin_fixed_t ky_obj_array_extend_obj;
