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

// A new heap str or bytes of len bytes, NUL-terminated, for the caller to
// fill.
ky_obj_str_t *ky_str_alloc(const ky_obj_type_t *type, size_t len, size_t hash_word);
// The number of characters of a str (interned or heap) with these bytes; a
// heap string keeps it in its hash word once counted.
size_t ky_str_char_count(ky_obj_t self_in, const uint8_t *data, size_t len);
// Whether a str is known to be all ASCII (its character count is known and
// equals its byte length). Never counts.
bool ky_str_known_ascii(ky_obj_t self_in);
// Records in a new str (if a heap string) that it is all ASCII; returns it.
ky_obj_t ky_str_mark_ascii(ky_obj_t o);
// The number of characters of a str when finding it is cheap (interned or
// short text, or a count the string keeps), else KY_STR_CHARS_UNKNOWN.
inline constexpr size_t KY_STR_CHARS_UNKNOWN = SIZE_MAX;
size_t ky_str_cheap_char_count(ky_obj_t self_in);

// A new str, bytes or bytearray of exactly len bytes, written by the caller
// at buf and then made into the object by ky_str_builder_finish (given the
// character count of a str when known). Text longer than any interned
// string goes straight into a new str or bytes; other text is
// built in a vstr, for the search for interned text and for bytearray.
struct str_builder_t {
    const ky_obj_type_t *type;
    ky_obj_str_t *direct;
    vstr_t vstr;
    char *buf;
};
inline void ky_str_builder_init(str_builder_t *b, const ky_obj_type_t *type, size_t len) {
    b->type = type;
    if (len > QSTR_MAX_LEN && (type == &ky_type_str || type == &ky_type_bytes)) {
        // No interned text is this long: the string is made at once and
        // hashed only when someone asks.
        b->direct = ky_str_alloc(type, len, 0);
        b->buf = (char *)b->direct->data;
        return;
    }
    b->direct = nullptr;
    vstr_init_len(&b->vstr, len);
    b->buf = b->vstr.buf;
}
// Gives a new str its character count.
ky_obj_t ky_str_note_char_count(ky_obj_t o, size_t n_chars);
inline ky_obj_t ky_str_builder_finish(str_builder_t *b, size_t n_chars = KY_STR_CHARS_UNKNOWN) {
    ky_obj_t o = b->direct != nullptr ? ky_obj_from_ptr(b->direct) : ky_obj_new_str_type_from_vstr(b->type, &b->vstr);
    if (n_chars != KY_STR_CHARS_UNKNOWN && b->type == &ky_type_str) {
        o = ky_str_note_char_count(o, n_chars);
    }
    return o;
}
