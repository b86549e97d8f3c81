// The dict object (and OrderedDict, a dict whose map keeps insertion
// order), its views, and the dict functions other parts of the core call.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// The dict object: a type header and a map.
struct ky_obj_dict_t {
    ky_obj_base_t base;
    ky_map_t map;
};

// A read-only dict over a constant table, usable as constexpr data:
//   KY_DEFINE_CONST_DICT(foo_locals_dict, foo_locals_dict_table);
#define KY_DEFINE_CONST_MAP(map_name, table_name) \
    constinit const ky_map_t map_name = { \
        1, 1, 1, KY_ARRAY_SIZE(table_name), KY_ARRAY_SIZE(table_name), (ky_map_elem_t *)(table_name) \
    }
#define KY_DEFINE_CONST_DICT(dict_name, table_name) \
    constinit const ky_obj_dict_t dict_name = { \
        {&ky_type_dict}, {1, 1, 1, KY_ARRAY_SIZE(table_name), KY_ARRAY_SIZE(table_name), (ky_map_elem_t *)(table_name)} \
    }

extern const ky_obj_type_t ky_type_ordereddict;
extern const ky_obj_type_t ky_type_dict_view;

// A plain dict record with a hashed map of n slots.
void ky_obj_dict_init(ky_obj_dict_t *dict, size_t n_args);
ky_obj_t ky_obj_new_dict(size_t n_args);
// Whether o is a dict or an OrderedDict (not an instance of a subclass).
bool ky_obj_is_dict_or_ordereddict(ky_const_obj_t o);
size_t ky_obj_dict_len(ky_obj_t self_in);
// d[key]; KeyError with the key when it is missing.
ky_obj_t ky_obj_dict_get(ky_obj_t self_in, ky_obj_t key);
// d[key] = value; returns the dict. A read-only dict raises TypeError.
ky_obj_t ky_obj_dict_store(ky_obj_t self_in, ky_obj_t key, ky_obj_t value);
// del d[key]; KeyError with the key when it is missing. Returns the dict.
ky_obj_t ky_obj_dict_delete(ky_obj_t self_in, ky_obj_t key);
ky_map_t *ky_obj_dict_get_map(ky_obj_t self_in);
// A copy of the same type and flags (a read-only dict gives a writable one).
ky_obj_t ky_obj_dict_copy(ky_obj_t self_in);
// The next live entry at or after slot *cur, in table order; *cur moves past
// it. Null at the end.
ky_map_elem_t *ky_dict_iter_next(const ky_obj_dict_t *dict, size_t *cur);
