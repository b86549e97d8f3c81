// The list object record and the list functions other parts of the core
// call.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// items has alloc slots; those from len on hold the null word so that the
// collector never sees stale references. While a sort runs, the list is
// detached from its items (items null, alloc and len 0).
struct ky_obj_list_t {
    ky_obj_base_t base;
    size_t alloc;
    size_t len;
    ky_obj_t *items;
};

void ky_obj_list_init(ky_obj_list_t *o, size_t n);
// A new list holding a copy of n items (items may be null: n null slots).
ky_obj_t ky_obj_new_list(size_t n, const ky_obj_t *items);
// A new list of the items of any iterable.
ky_obj_t ky_obj_new_list_from_iter(ky_obj_t iterable);
// Appends one item; returns None.
ky_obj_t ky_obj_list_append(ky_obj_t self_in, ky_obj_t arg);
// The next function of a list's iterator (a sequence iterator over the
// list), which the interpreter's for loop runs inline.
ky_obj_t ky_obj_list_it_iternext(ky_obj_t self_in);
// list.extend(iterable); returns None.
ky_obj_t ky_obj_list_extend(ky_obj_t self_in, ky_obj_t arg);
// The length and item array, without copying.
void ky_obj_list_get(ky_obj_t self_in, size_t *len, ky_obj_t **items);
// Cuts the list to len items (len must not exceed its length).
void ky_obj_list_set_len(ky_obj_t self_in, size_t len);
// self[index] = value for an already normalised index.
void ky_obj_list_store(ky_obj_t self_in, ky_obj_t index, ky_obj_t value);
// list.sort(*, key=None, reverse=False) with args[0] the list; also behind
// sorted(). Returns None.
ky_obj_t ky_obj_list_sort(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args);
// The same from C: key is None or a callable.
void ky_obj_list_sort_with(ky_obj_t self_in, ky_obj_t key, bool reverse);
// list.remove(x) and list.pop([i]).
ky_obj_t ky_obj_list_remove(ky_obj_t self_in, ky_obj_t value);
ky_obj_t ky_obj_list_pop(ky_obj_t self_in, ky_obj_t index);
