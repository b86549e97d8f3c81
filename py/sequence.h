// Helpers shared by the sequence types (list, tuple, str, bytes, range,
// deque): slicing, repetition, lexicographic comparison, index and count,
// the small polymorphic iterator, and the JSON separators of printers.
#pragma once

#include "py/obj.h"
#include "py/objslice.h"

// ---- Printing ----

// A printer used with PRINT_JSON carries the separators json.dumps was
// given; every JSON print goes through one of these.
struct ky_print_ext_t {
    ky_print_t base;
    const char *item_separator;
    const char *key_separator;
};

inline bool ky_print_kind_is_json(ky_print_kind_t kind) {
    return (kind & (ky_print_kind_t)~PRINT_EXC_SUBCLASS) == PRINT_JSON;
}
// The text between two items of a list, tuple, set or dict.
inline const char *ky_print_item_separator(const ky_print_t *print, ky_print_kind_t kind) {
    return ky_print_kind_is_json(kind) ? reinterpret_cast<const ky_print_ext_t *>(print)->item_separator : ", ";
}
// The text between a dict key and its value.
inline const char *ky_print_key_separator(const ky_print_t *print, ky_print_kind_t kind) {
    return ky_print_kind_is_json(kind) ? reinterpret_cast<const ky_print_ext_t *>(print)->key_separator : ": ";
}

// ---- Iterators in the caller's buffer ----

// The layout of the shared polymorphic iterator type: its next function and
// two state words, here an object and a position.
struct ky_seq_iter_t {
    ky_obj_base_t base;
    ky_iternext_fun_t iternext;
    ky_obj_t obj;
    size_t cur;
};
static_assert(sizeof(ky_seq_iter_t) <= sizeof(ky_obj_iter_buf_t));

// Builds such an iterator in iter_buf (on the heap when iter_buf is null).
ky_obj_t ky_seq_new_iter(ky_obj_iter_buf_t *iter_buf, ky_iternext_fun_t iternext, ky_obj_t obj);

// ---- Slices and repetition ----

// The items of a bound slice as made by ky_seq_get_fast_slice_indexes (for
// a negative step the stop is then inclusive), with any step, as a new list.
ky_obj_t ky_seq_extract_slice(const ky_obj_t *items, const ky_bound_slice_t *indexes);

// len * times, for the length of a repeated sequence; OverflowError when it
// does not fit.
size_t ky_seq_multiply_len(size_t len, size_t times);
// Writes times copies of len items of item_size bytes each to dest.
void ky_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest);

// ---- Comparison, search ----

// Lexicographic comparison for the operators <, <=, ==, >, >=. The item
// arrays must stay put while the items' own comparisons run: callers pass
// immutable sequences (a list compares itself, re-reading its items).
bool ky_seq_cmp_bytes(ky_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2, size_t len2);
bool ky_seq_cmp_objs(ky_binary_op_t op, const ky_obj_t *items1, size_t len1, const ky_obj_t *items2, size_t len2);

// seq.index(x[, start[, end]]): args[0] is the sequence, args[1] the value.
// For immutable sequences, as above.
// ValueError when the value is not found.
ky_obj_t ky_seq_index_obj(const ky_obj_t *items, size_t len, size_t n_args, const ky_obj_t *args);
// seq.count(x) as a small integer.
ky_obj_t ky_seq_count_obj(const ky_obj_t *items, size_t len, ky_obj_t value);

// Repetition counts: false when o is not an int or bool; a negative count
// is taken as 0 and one beyond a machine word raises OverflowError.
bool ky_seq_get_repeat_count(ky_obj_t o, size_t *count);
