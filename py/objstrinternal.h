// Helpers shared by the str/bytes implementation files.
#pragma once

#include "py/objfun.h"
#include "py/objstr.h"

// Provided by the byte-array and array code when that is linked in. Until
// then the references are null: no object can have the bytearray type, and
// the table entries that name the array methods are only reachable through
// those types.
extern const ky_obj_type_t ky_type_bytearray __attribute__((weak));
extern const ky_obj_fun_builtin_fixed_t ky_obj_array_append_obj __attribute__((weak));
extern const ky_obj_fun_builtin_fixed_t ky_obj_array_extend_obj __attribute__((weak));

// bytes and bytearray: the types whose arguments are interchangeable.
bool ky_str_is_bytes_kind(const ky_obj_type_t *type);
// The bytes of a str, bytes or any object with a readable buffer.
const uint8_t *ky_str_get_buffer_data(ky_obj_t o, size_t *len);
// The bytes of an argument that must be of the same kind as self (a str for
// a str; a bytes or bytearray otherwise), else the implicit-conversion
// TypeError.
const uint8_t *ky_str_get_arg_data(const ky_obj_type_t *self_type, ky_obj_t arg, size_t *len);
// A new object of the type holding a copy of data, which for a str must be
// valid UTF-8 (an interned str when the text is interned).
ky_obj_t ky_str_new_of_type_trusted(const ky_obj_type_t *type, const uint8_t *data, size_t len);
ky_obj_t ky_str_empty_of_type(const ky_obj_type_t *type);
// self itself for the immutable str and bytes; a copy for a bytearray.
ky_obj_t ky_str_same_or_copy(ky_obj_t self_in, const uint8_t *data, size_t len);
