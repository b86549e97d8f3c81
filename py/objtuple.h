// The tuple object record, attribute tuples and named tuples.
#pragma once

#include "py/obj.h"

struct ky_obj_tuple_t {
    ky_obj_base_t base;
    size_t len;
    ky_obj_t items[];
};

// A read-only tuple of fixed contents, usable as constexpr data.
template <size_t N>
struct ky_rom_obj_tuple_t {
    ky_obj_base_t base;
    size_t len;
    ky_obj_t items[N];
};

extern const ky_obj_tuple_t ky_const_empty_tuple_obj;
#define ky_const_empty_tuple (KY_ROM_PTR(&ky_const_empty_tuple_obj))

// n = 0 gives the shared empty tuple; items may be null (n null slots, to be
// filled in by the caller before the tuple is used).
ky_obj_t ky_obj_new_tuple(size_t n, const ky_obj_t *items);
// Like ky_obj_new_tuple but returns null instead of raising when out of memory.
ky_obj_t ky_obj_new_tuple_maybe(size_t n, const ky_obj_t *items);
// The length and item array of a tuple (or named or attribute tuple).
void ky_obj_tuple_get(ky_obj_t self_in, size_t *len, ky_obj_t **items);
// The get-iterator slot of every tuple type; ky_obj_get_array recognises
// tuples by it.
ky_obj_t ky_obj_tuple_getiter(ky_obj_t o_in, ky_obj_iter_buf_t *iter_buf);
// Whether o is a tuple, named tuple or attribute tuple.
bool ky_obj_is_tuple_compatible(ky_const_obj_t o);

// The slots tuple types share (named tuples reuse them).
void ky_obj_tuple_print(const ky_print_t *print, ky_obj_t o_in, ky_print_kind_t kind);
ky_obj_t ky_obj_tuple_unary_op(ky_unary_op_t op, ky_obj_t self_in);
ky_obj_t ky_obj_tuple_binary_op(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs);
ky_obj_t ky_obj_tuple_subscr(ky_obj_t self_in, ky_obj_t index, ky_obj_t value);
extern const ky_obj_dict_t ky_obj_tuple_locals_dict;

// Attribute tuples (sys.implementation and the like): a tuple whose items
// also have names. The field-name array (n qstrs) must outlive the tuple;
// it is kept in the word after the last item. They print as
// (name=value, ...).
extern const ky_obj_type_t ky_type_attrtuple;
ky_obj_t ky_obj_new_attrtuple(const qstr *fields, size_t n, const ky_obj_t *items);
// The field names of an attribute tuple.
const qstr *ky_obj_attrtuple_fields(ky_obj_t self_in);
// Prints the "name=value, ..." body shared by attribute and named tuples.
void ky_obj_attrtuple_print_helper(const ky_print_t *print, const qstr *fields, const ky_obj_tuple_t *o);

// Named tuples: collections.namedtuple(name, fields) makes a subclass of
// tuple whose instances are tuple records of that type. The type record is
// followed by the number of fields and their names.
struct ky_obj_fun_builtin_fixed_t;
// fields: n_fields str objects or qstr words.
ky_obj_t ky_obj_new_namedtuple_type(qstr name, size_t n_fields, const ky_obj_t *fields);
bool ky_obj_is_namedtuple_type(const ky_obj_type_t *type);
// The field names of a named-tuple type.
const qstr *ky_obj_namedtuple_fields(const ky_obj_type_t *type, size_t *n_fields);
extern const ky_obj_fun_builtin_fixed_t ky_collections_namedtuple_obj;
