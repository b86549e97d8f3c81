// str and bytes objects, and the method table they share with bytearray
// and array.
#pragma once

#include "py/map.h"
#include "py/obj.h"
#include "py/vstr.h"

// A heap string, used for both str and bytes (the type tells them apart).
// data is followed by a NUL byte when the object owns it; a str made from a
// bytes (or the reverse) shares the other object's data.
//
// A hash is 8 bits, so the hash word has room for more: bits 0-7 hold the
// hash (0: not computed yet); in a str, bit 8 is set once the number of
// characters is known, and bits 9-31 then hold it. Read the hash through
// ky_obj_str_stored_hash, never the word itself.
struct ky_obj_str_t {
    ky_obj_base_t base;
    size_t hash;
    size_t len;
    const uint8_t *data;
};
static_assert(sizeof(ky_obj_str_t) == 4 * sizeof(void *));

inline constexpr size_t KY_STR_HASH_BITS = 0xff;
inline constexpr size_t KY_STR_CHARS_KNOWN = 0x100;
inline constexpr unsigned KY_STR_CHARS_SHIFT = 9;
// The largest character count the word carries (the word is taken to be 32
// bits wide on every build); longer strings count their characters anew.
inline constexpr size_t KY_STR_CHARS_MAX = (size_t)0xffffffffu >> KY_STR_CHARS_SHIFT;

// The hash a heap string holds, 0 if not computed yet.
inline size_t ky_obj_str_stored_hash(const ky_obj_str_t *s) {
    return s->hash & KY_STR_HASH_BITS;
}
// The hash word of a str whose characters number n (hash as given).
inline size_t ky_str_hash_word(size_t hash, size_t n_chars) {
    return n_chars <= KY_STR_CHARS_MAX ? hash | KY_STR_CHARS_KNOWN | (n_chars << KY_STR_CHARS_SHIFT) : hash;
}

extern const ky_obj_str_t ky_const_empty_bytes_obj;
#define ky_const_empty_bytes (KY_ROM_PTR(&ky_const_empty_bytes_obj))

// Constructors. Every str holds valid UTF-8: the constructors that take
// outside text validate it and raise UnicodeError otherwise. When a str's
// text is already interned, the interned object is returned instead of a
// new heap string (nothing is newly interned by that search).
ky_obj_t ky_obj_new_str(const char *data, size_t len);
// A heap copy of exactly this type, with a terminating NUL and its hash.
ky_obj_t ky_obj_new_str_copy(const ky_obj_type_t *type, const uint8_t *data, size_t len);
// Interns the text and returns the interned object.
ky_obj_t ky_obj_new_str_via_qstr(const char *data, size_t len);
// These take over the vstr's buffer (the vstr is left empty).
ky_obj_t ky_obj_new_str_from_vstr(vstr_t *vstr);
// For text known to be valid UTF-8 (built from valid strings and ASCII).
ky_obj_t ky_obj_new_str_from_utf8_vstr(vstr_t *vstr);
ky_obj_t ky_obj_new_bytes_from_vstr(vstr_t *vstr);
ky_obj_t ky_obj_new_str_type_from_vstr(const ky_obj_type_t *type, vstr_t *vstr);
ky_obj_t ky_obj_new_bytes(const uint8_t *data, size_t len);
ky_obj_t ky_obj_new_bytes_of_zeros(size_t len);
// A str (validated), bytes or bytearray holding a copy of the data.
ky_obj_t ky_obj_new_str_of_type(const ky_obj_type_t *type, const uint8_t *data, size_t len);

// Text and byte length of a str (interned or heap) or bytes object; other
// objects raise TypeError.
const char *ky_obj_str_get_data(ky_obj_t self_in, size_t *len);
const char *ky_obj_str_get_str(ky_obj_t self_in);
qstr ky_obj_str_get_qstr(ky_obj_t self_in);
size_t ky_obj_str_get_hash(ky_obj_t self_in);
bool ky_obj_str_equal(ky_obj_t s1, ky_obj_t s2);
// The code-point length of a str, the byte length of a bytes.
size_t ky_obj_str_get_len(ky_obj_t self_in);

// Raises the TypeError for a value that is not the expected kind of string.
[[noreturn]] void ky_raise_bad_implicit_conversion(ky_obj_t self_in);

// Printing: the quoted (repr) form of str or bytes text, without the b
// prefix, and the JSON form.
void ky_str_print_quoted(const ky_print_t *print, const uint8_t *data, size_t len, bool is_bytes);
void ky_str_print_json(const ky_print_t *print, const uint8_t *data, size_t len);

// Substring search: the first match scanning forward (direction > 0) or
// backward (direction < 0), or null.
const uint8_t *find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle, size_t nlen,
                             int direction);

// The pointer to the character an index designates in self (of this type,
// with these bytes). For str the index counts code points (negative: from
// the end); for other types it counts bytes. Out of range raises
// IndexError, unless is_slice, which clamps.
const uint8_t *str_index_to_ptr(ky_obj_t self_in, const ky_obj_type_t *type, const uint8_t *self_data,
                                size_t self_len, ky_obj_t index, bool is_slice);

// The binary_op slot shared by str and bytes (the hash rule and equality
// recognise string-like objects by it).
ky_obj_t ky_obj_str_binary_op(ky_binary_op_t op, ky_obj_t lhs_in, ky_obj_t rhs_in);

// The constructors of the two types (str(...), bytes(...)).
ky_obj_t ky_obj_str_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args);
ky_obj_t ky_obj_bytes_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args);

// One table of 32 methods serves four types, each seeing a window of it:
//   entries 0-1   append, extend          (array, bytearray)
//   entries 2-4   hex, fromhex, decode    (bytes, bytearray)
//   entries 5-30  find ... islower        (str, bytes, bytearray)
//   entry 31      encode                  (str)
// so array sees 0-1, bytearray 0-30, bytes 2-30 and str 5-31.
inline constexpr size_t KY_STR_METHODS_TABLE_LEN = 32;
extern const ky_rom_map_elem_t ky_array_bytes_str_methods_table[KY_STR_METHODS_TABLE_LEN];
extern const ky_obj_dict_t ky_obj_str_locals_dict;
extern const ky_obj_dict_t ky_obj_bytes_locals_dict;
extern const ky_obj_dict_t ky_obj_bytearray_locals_dict;
extern const ky_obj_dict_t ky_obj_array_locals_dict;
