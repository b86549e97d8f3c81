// Element encodings shared by bytearray, array, memoryview and struct: type
// codes, sizes, byte order, alignment and the conversion of one element to
// and from an object.
//
// Type codes and their native (@) sizes: b B 1; h H e 2; i I l L f 4;
// q Q d 8; x 1 (padding, struct formats only). Lower-case integer codes are
// signed, upper-case unsigned. f is a single-precision float, d a double
// (read and written through the interpreter's single-precision float), e a
// half-precision float. A bytearray's storage has the internal code
// KY_BYTEARRAY_TYPECODE, one unsigned byte per element.
//
// Struct types: '@' native (little-endian, each element aligned to its size),
// '<' little-endian and '>' big-endian (standard sizes, no alignment).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

inline constexpr char KY_BYTEARRAY_TYPECODE = 1;

// The size of one element of val_type under struct_type; *palign (when not
// null) gets its alignment. An unknown code or struct type raises ValueError
// "bad typecode".
size_t ky_binary_get_size(char struct_type, char val_type, size_t *palign);

// Reads (writes) one element at *ptr and advances *ptr past it; under '@'
// *ptr is first aligned relative to base. Writing an integer that does not
// fit the element raises ValueError "value must fit in %d byte(s)".
ky_obj_t ky_binary_get_val(char struct_type, char val_type, const uint8_t *base, const uint8_t **ptr);
void ky_binary_set_val(char struct_type, char val_type, ky_obj_t val, const uint8_t *base, uint8_t **ptr);

// Element access by index in native layout (the storage of arrays and views).
ky_obj_t ky_binary_get_val_array(char typecode, const void *items, size_t index);
void ky_binary_set_val_array(char typecode, void *items, size_t index, ky_obj_t val);

// Plain integers of size bytes (1 to 8). get_int sign-extends when is_signed.
long long ky_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src);
void ky_binary_set_int(size_t size, bool big_endian, uint8_t *dest, unsigned long long val);

// IEEE 754 binary16 to and from single precision.
float ky_binary_half_to_float(uint16_t h);
uint16_t ky_binary_float_to_half(float f);

// Whether a code names a signed element (codes above 'Z').
inline bool ky_binary_is_signed(char typecode) { return typecode > 'Z'; }
inline bool ky_binary_is_float(char typecode) { return typecode == 'f' || typecode == 'd' || typecode == 'e'; }
