// Lists.
//
// Capacity rules: a new list has room for max(n, 4) items; append doubles a
// full list; extend by a list grows to both lengths plus 4; pop halves the
// capacity once the list uses less than half of it (never below 4); clear
// goes back to 4; a growing slice assignment makes the capacity exactly the
// new length.
#include <string.h>

#include "py/kyprint.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/stackctrl.h"

static constexpr size_t LIST_MIN_ALLOC = 4;

static inline ky_obj_list_t *as_list(ky_obj_t o) {
    return ky_obj_to_ptr<ky_obj_list_t>(o);
}

// The list behind o: a list, or the native list of an instance of a class
// derived from list; null otherwise.
static ky_obj_list_t *list_or_null(ky_obj_t o) {
    if (ky_obj_is_type(o, &ky_type_list)) {
        return as_list(o);
    }
    if (!ky_obj_is_obj(o) || ky_obj_is_native_type(ky_obj_get_type(o))) {
        return nullptr;
    }
    ky_obj_t native = ky_obj_cast_to_native_base(o, &ky_type_list);
    return native != KY_OBJ_NULL && ky_obj_is_type(native, &ky_type_list) ? as_list(native) : nullptr;
}

// Changes the capacity; new slots are cleared. The list is unchanged when
// the heap cannot give the room (MemoryError).
static void list_set_alloc(ky_obj_list_t *self, size_t new_alloc) {
    ky_obj_t *items = m_renew(ky_obj_t, self->items, self->alloc, new_alloc);
    if (new_alloc > self->alloc) {
        memset(items + self->alloc, 0, (new_alloc - self->alloc) * sizeof(ky_obj_t));
    }
    self->items = items;
    self->alloc = new_alloc;
}

// Room for one more item: a full list doubles.
static void list_grow_for_one(ky_obj_list_t *self) {
    if (self->len >= self->alloc) {
        size_t new_alloc = self->alloc < LIST_MIN_ALLOC / 2 ? LIST_MIN_ALLOC : ky_checked_mul_size(self->alloc, 2);
        list_set_alloc(self, new_alloc);
    }
}

// After a removal: halve a list that uses less than half of its capacity.
static void list_maybe_shrink(ky_obj_list_t *self) {
    if (self->alloc > LIST_MIN_ALLOC && self->len * 2 < self->alloc) {
        list_set_alloc(self, self->alloc / 2);
    }
}

void ky_obj_list_init(ky_obj_list_t *o, size_t n) {
    o->base.type = &ky_type_list;
    size_t alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    // Heap blocks come zeroed, so every slot already holds 0.
    o->items = m_new(ky_obj_t, alloc);
    o->alloc = alloc;
    o->len = n;
}

ky_obj_t ky_obj_new_list(size_t n, const ky_obj_t *items) {
    ky_obj_list_t *o = ky_obj_malloc(ky_obj_list_t, &ky_type_list);
    ky_obj_list_init(o, n);
    if (items != nullptr && n != 0) {
        memcpy(o->items, items, n * sizeof(ky_obj_t));
    }
    return ky_obj_from_ptr(o);
}

ky_obj_t ky_obj_list_append(ky_obj_t self_in, ky_obj_t arg) {
    ky_obj_list_t *self = as_list(self_in);
    list_grow_for_one(self);
    self->items[self->len++] = arg;
    return ky_const_none;
}

ky_obj_t ky_obj_list_extend(ky_obj_t self_in, ky_obj_t arg) {
    ky_obj_list_t *self = as_list(self_in);
    ky_obj_list_t *other = list_or_null(arg);
    if (other == nullptr) {
        ky_obj_iter_buf_t iter_buf;
        ky_obj_t iter = ky_getiter(arg, &iter_buf);
        ky_obj_t item;
        while ((item = ky_iternext(iter)) != KY_OBJ_NULL) {
            ky_obj_list_append(self_in, item);
        }
        return ky_const_none;
    }
    // other may be self: its length is taken before anything grows, and
    // the copy reads from the (possibly moved) item array afterwards.
    size_t n = other->len;
    if (n == 0) {
        return ky_const_none;
    }
    if (self->len + n > self->alloc) {
        list_set_alloc(self, self->len + n + LIST_MIN_ALLOC);
    }
    memcpy(self->items + self->len, other->items, n * sizeof(ky_obj_t));
    self->len += n;
    return ky_const_none;
}

ky_obj_t ky_obj_new_list_from_iter(ky_obj_t iterable) {
    ky_obj_t list = ky_obj_new_list(0, nullptr);
    ky_obj_list_extend(list, iterable);
    return list;
}

void ky_obj_list_get(ky_obj_t self_in, size_t *len, ky_obj_t **items) {
    ky_obj_list_t *self = as_list(self_in);
    *len = self->len;
    *items = self->items;
}

void ky_obj_list_set_len(ky_obj_t self_in, size_t len) {
    ky_obj_list_t *self = as_list(self_in);
    KY_ASSERT(len <= self->len);
    for (size_t i = len; i < self->len; i++) {
        self->items[i] = KY_OBJ_NULL;
    }
    self->len = len;
}

// The position that index names in the list. A small int within range is
// resolved here; anything else, and every error, by the shared index rules.
static inline size_t list_index(const ky_obj_list_t *self, ky_obj_t index) {
    if (ky_obj_is_small_int(index)) {
        ky_int_t i = ky_obj_small_int_value(index);
        if (i < 0) {
            i += (ky_int_t)self->len;
        }
        if (i >= 0 && (size_t)i < self->len) {
            return (size_t)i;
        }
    }
    return ky_get_index(self->base.type, self->len, index, false);
}

void ky_obj_list_store(ky_obj_t self_in, ky_obj_t index, ky_obj_t value) {
    ky_obj_list_t *self = as_list(self_in);
    self->items[list_index(self, index)] = value;
}

// Removes item i (already checked to be in range) and returns it.
static ky_obj_t list_pop_at(ky_obj_list_t *self, size_t i) {
    ky_obj_t item = self->items[i];
    self->len--;
    memmove(self->items + i, self->items + i + 1, (self->len - i) * sizeof(ky_obj_t));
    self->items[self->len] = KY_OBJ_NULL;
    list_maybe_shrink(self);
    return item;
}

ky_obj_t ky_obj_list_pop(ky_obj_t self_in, ky_obj_t index) {
    ky_obj_list_t *self = as_list(self_in);
    if (self->len == 0) {
        ky_raise_IndexError_varg(KY_ERROR_TEXT("pop from empty %q"), (qstr)KY_QSTR_list);
    }
    return list_pop_at(self, list_index(self, index));
}

// The position of the first item equal to value in start..stop, or -1.
// Comparisons may run code that changes the list, so the items are read
// afresh at every step.
static ky_int_t list_find(ky_obj_list_t *self, ky_obj_t value, size_t start, size_t stop) {
    for (size_t i = start; i < stop && i < self->len; i++) {
        if (ky_obj_equal(self->items[i], value)) {
            return (ky_int_t)i;
        }
    }
    return -1;
}

ky_obj_t ky_obj_list_remove(ky_obj_t self_in, ky_obj_t value) {
    ky_obj_list_t *self = as_list(self_in);
    ky_int_t i = list_find(self, value, 0, self->len);
    if (i < 0) {
        ky_raise_ValueError(KY_ERROR_TEXT("object not in sequence"));
    }
    // The comparison that found the item may have shortened the list: a
    // place that is gone has nothing left to remove.
    if ((size_t)i < self->len) {
        list_pop_at(self, (size_t)i);
    }
    return ky_const_none;
}

// ---- Sorting ----

// What the comparisons of one sort need.
struct sort_ctx_t {
    ky_obj_t key;
    // The answer of `a < b` that keeps a to the left of b: true normally,
    // false for a reverse sort.
    bool keep_left;
};

static inline ky_obj_t sort_key(const sort_ctx_t *ctx, ky_obj_t item) {
    return ctx->key == ky_const_none ? item : ky_call_function_1(ctx->key, item);
}

static inline bool sort_less(ky_obj_t a, ky_obj_t b) {
    if (ky_obj_is_small_int(a) && ky_obj_is_small_int(b)) {
        // What the runtime's comparison answers for two small ints.
        return ky_obj_small_int_value(a) < ky_obj_small_int_value(b);
    }
    return ky_obj_is_true(ky_binary_op(KY_BINARY_OP_LESS, a, b));
}

// Quicksort over head..tail inclusive with the last item as the pivot. Only
// `<` is asked, and the key function is called again for every comparison.
// The smaller side recurses and the larger one loops, so the depth stays
// logarithmic.
static void quicksort(ky_obj_t *head, ky_obj_t *tail, const sort_ctx_t *ctx) {
    ky_cstack_check();
    while (head < tail) {
        ky_obj_t *h = head - 1;
        ky_obj_t *t = tail;
        ky_obj_t pivot = sort_key(ctx, *tail);
        for (;;) {
            do {
                ++h;
            } while (h < t && sort_less(sort_key(ctx, *h), pivot) == ctx->keep_left);
            do {
                --t;
            } while (h < t && sort_less(pivot, sort_key(ctx, *t)) == ctx->keep_left);
            if (h >= t) {
                break;
            }
            ky_obj_t x = *h;
            *h = *t;
            *t = x;
        }
        ky_obj_t x = *h;
        *h = *tail;
        *tail = x;
        if (h - head < tail - h) {
            quicksort(head, h - 1, ctx);
            head = h + 1;
        } else {
            quicksort(h + 1, tail, ctx);
            tail = h - 1;
        }
    }
}

// While the comparisons run (they may run any code, including code that
// changes this list), the list is detached from its items: it looks empty,
// over a one-slot array of its own with no room counted, so that anything
// added to it goes to a fresh array and code that copies its (no) items
// always has a valid pointer. The items come back when the sort ends, also
// when it ends with an exception.
struct sort_detach_t {
    nlr_jump_callback_node_t node;
    ky_obj_list_t *list;
    ky_obj_t *items;
    size_t len;
    size_t alloc;
};

static void sort_reattach(nlr_jump_callback_node_t *node) {
    sort_detach_t *d = reinterpret_cast<sort_detach_t *>(node);
    d->list->items = d->items;
    d->list->len = d->len;
    d->list->alloc = d->alloc;
}

void ky_obj_list_sort_with(ky_obj_t self_in, ky_obj_t key, bool reverse) {
    ky_obj_list_t *self = as_list(self_in);
    if (self->len <= 1) {
        return;
    }
    ky_obj_t *stand_in = m_new0(ky_obj_t, 1);
    sort_detach_t detach;
    detach.list = self;
    detach.items = self->items;
    detach.len = self->len;
    detach.alloc = self->alloc;
    self->items = stand_in;
    self->len = 0;
    self->alloc = 0;
    nlr_push_jump_callback(&detach.node, sort_reattach);

    sort_ctx_t ctx = {key, !reverse};
    quicksort(detach.items, detach.items + detach.len - 1, &ctx);

    bool modified = self->items != stand_in || self->len != 0 || self->alloc != 0;
    nlr_pop_jump_callback(true);
    if (modified) {
        ky_raise_ValueError(KY_ERROR_TEXT("list modified during sort"));
    }
}

ky_obj_t ky_obj_list_sort(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    static const ky_arg_t allowed[] = {
        {KY_QSTR_key, KY_ARG_KW_ONLY | KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
        {KY_QSTR_reverse, KY_ARG_KW_ONLY | KY_ARG_BOOL, {.u_bool = false}},
    };
    ky_arg_val_t vals[2];
    ky_arg_parse_all(n_args - 1, args + 1, kw_args, KY_ARRAY_SIZE(allowed), allowed, vals);
    ky_obj_list_sort_with(args[0], vals[0].u_obj, vals[1].u_bool);
    return ky_const_none;
}

// ---- Slices ----

// self[slice] = value for a step of 1: the tail moves, and the list grows
// (to exactly the new length) or the vacated slots at its end are cleared.
static void list_assign_slice(ky_obj_list_t *self, ky_obj_t slice, ky_obj_t value) {
    size_t value_len;
    ky_obj_t *value_items;
    if (ky_obj_is_type(value, &ky_type_tuple)) {
        ky_obj_get_array(value, &value_len, &value_items);
    } else {
        // A list is copied too: it may be this very list, whose items move.
        ky_obj_t copy = ky_obj_new_list_from_iter(value);
        ky_obj_list_get(copy, &value_len, &value_items);
    }
    ky_bound_slice_t b;
    if (!ky_seq_get_fast_slice_indexes(self->len, slice, &b)) {
        ky_raise_msg(&ky_type_NotImplementedError, nullptr);
    }
    size_t start = (size_t)b.start;
    size_t stop = (size_t)b.stop;
    size_t old_len = self->len;
    size_t new_len = old_len - (stop - start) + value_len;
    if (new_len > self->alloc) {
        list_set_alloc(self, new_len);
    }
    memmove(self->items + start + value_len, self->items + stop, (old_len - stop) * sizeof(ky_obj_t));
    if (value_len != 0) {
        memcpy(self->items + start, value_items, value_len * sizeof(ky_obj_t));
    }
    for (size_t i = new_len; i < old_len; i++) {
        self->items[i] = KY_OBJ_NULL;
    }
    self->len = new_len;
}

static ky_obj_t list_subscr(ky_obj_t self_in, ky_obj_t index, ky_obj_t value) {
    ky_obj_list_t *self = as_list(self_in);
    if (value == KY_OBJ_SENTINEL && ky_obj_is_small_int(index)) {
        // The most common subscript, l[i], before any test for a slice.
        return self->items[list_index(self, index)];
    }
    bool is_slice = ky_obj_is_type(index, &ky_type_slice);
    if (value == KY_OBJ_SENTINEL) {
        if (is_slice) {
            ky_bound_slice_t b;
            if (ky_seq_get_fast_slice_indexes(self->len, index, &b)) {
                return ky_obj_new_list((size_t)(b.stop - b.start), self->items + b.start);
            }
            return ky_seq_extract_slice(self->items, &b);
        }
        return self->items[list_index(self, index)];
    }
    if (value == KY_OBJ_NULL) {
        if (is_slice) {
            list_assign_slice(self, index, ky_const_empty_tuple);
        } else {
            list_pop_at(self, list_index(self, index));
        }
        return ky_const_none;
    }
    if (is_slice) {
        list_assign_slice(self, index, value);
    } else {
        self->items[list_index(self, index)] = value;
    }
    return ky_const_none;
}

// ---- Type slots ----

static void list_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    ky_obj_list_t *self = as_list(self_in);
    if (!ky_print_kind_is_json(kind)) {
        kind = PRINT_REPR;
    }
    const char *sep = ky_print_item_separator(print, kind);
    ky_print_str(print, "[");
    // Printing an item may run code that changes the list.
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            ky_print_str(print, sep);
        }
        ky_obj_print_helper(print, self->items[i], kind);
    }
    ky_print_str(print, "]");
}

static ky_obj_t list_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type;
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(0, 1, false));
    if (n_args == 0) {
        return ky_obj_new_list(0, nullptr);
    }
    return ky_obj_new_list_from_iter(args[0]);
}

static ky_obj_t list_unary_op(ky_unary_op_t op, ky_obj_t self_in) {
    const ky_obj_list_t *self = as_list(self_in);
    switch (op) {
        case KY_UNARY_OP_BOOL:
            return ky_obj_new_bool(self->len != 0);
        case KY_UNARY_OP_LEN:
            return ky_obj_new_small_int((ky_int_t)self->len);
        default:
            return KY_OBJ_NULL;
    }
}

// Lexicographic comparison of two lists. Unlike the array helper this reads
// the items afresh at every step, as an item's comparison may change them.
static bool list_cmp(ky_binary_op_t op, ky_obj_list_t *a, ky_obj_list_t *b) {
    // Nested lists recurse through here.
    ky_cstack_check();
    if (op == KY_BINARY_OP_EQUAL && a->len != b->len) {
        return false;
    }
    if (op == KY_BINARY_OP_LESS || op == KY_BINARY_OP_LESS_EQUAL) {
        ky_obj_list_t *t = a;
        a = b;
        b = t;
        op = op == KY_BINARY_OP_LESS ? KY_BINARY_OP_MORE : KY_BINARY_OP_MORE_EQUAL;
    }
    for (size_t i = 0; i < a->len && i < b->len; i++) {
        ky_obj_t x = a->items[i];
        ky_obj_t y = b->items[i];
        if (ky_obj_equal(x, y)) {
            continue;
        }
        if (op == KY_BINARY_OP_EQUAL) {
            return false;
        }
        return ky_obj_is_true(ky_binary_op(op, x, y));
    }
    size_t la = a->len;
    size_t lb = b->len;
    switch (op) {
        case KY_BINARY_OP_MORE:
            return la > lb;
        case KY_BINARY_OP_MORE_EQUAL:
            return la >= lb;
        default:
            return la == lb;
    }
}

static ky_obj_t list_binary_op(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) {
    ky_obj_list_t *self = as_list(lhs);
    switch (op) {
        case KY_BINARY_OP_ADD: {
            ky_obj_list_t *other = list_or_null(rhs);
            if (other == nullptr) {
                return KY_OBJ_NULL;
            }
            ky_obj_t res = ky_obj_new_list(self->len + other->len, nullptr);
            ky_obj_list_t *r = as_list(res);
            if (self->len != 0) {
                memcpy(r->items, self->items, self->len * sizeof(ky_obj_t));
            }
            if (other->len != 0) {
                memcpy(r->items + self->len, other->items, other->len * sizeof(ky_obj_t));
            }
            return res;
        }
        case KY_BINARY_OP_INPLACE_ADD:
            ky_obj_list_extend(lhs, rhs);
            return lhs;
        case KY_BINARY_OP_MULTIPLY:
        case KY_BINARY_OP_REVERSE_MULTIPLY: {
            size_t n;
            if (!ky_seq_get_repeat_count(rhs, &n)) {
                return KY_OBJ_NULL;
            }
            size_t len = ky_seq_multiply_len(self->len, n);
            ky_obj_t res = ky_obj_new_list(len, nullptr);
            if (len != 0) {
                ky_seq_multiply(self->items, sizeof(ky_obj_t), self->len, n, as_list(res)->items);
            }
            return res;
        }
        case KY_BINARY_OP_EQUAL:
        case KY_BINARY_OP_LESS:
        case KY_BINARY_OP_LESS_EQUAL:
        case KY_BINARY_OP_MORE:
        case KY_BINARY_OP_MORE_EQUAL: {
            ky_obj_list_t *other = list_or_null(rhs);
            if (other == nullptr) {
                return KY_OBJ_NULL;
            }
            return ky_obj_new_bool(list_cmp(op, self, other));
        }
        case KY_BINARY_OP_CONTAINS:
            return ky_obj_new_bool(list_find(self, rhs, 0, self->len) >= 0);
        default:
            return KY_OBJ_NULL;
    }
}

ky_obj_t ky_obj_list_it_iternext(ky_obj_t self_in) {
    ky_seq_iter_t *it = ky_obj_to_ptr<ky_seq_iter_t>(self_in);
    const ky_obj_list_t *list = as_list(it->obj);
    if (it->cur >= list->len) {
        return KY_OBJ_NULL;
    }
    return list->items[it->cur++];
}

static ky_obj_t list_getiter(ky_obj_t self_in, ky_obj_iter_buf_t *iter_buf) {
    return ky_seq_new_iter(iter_buf, ky_obj_list_it_iternext, self_in);
}

// ---- Methods ----

static ky_obj_t list_append_meth(ky_obj_t self_in, ky_obj_t arg) {
    return ky_obj_list_append(self_in, arg);
}
static KY_DEFINE_CONST_FUN_OBJ_2(list_append_obj, list_append_meth);

static ky_obj_t list_extend_meth(ky_obj_t self_in, ky_obj_t arg) {
    return ky_obj_list_extend(self_in, arg);
}
static KY_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, list_extend_meth);

static ky_obj_t list_clear(ky_obj_t self_in) {
    ky_obj_list_t *self = as_list(self_in);
    // The new array comes first: when it cannot be had the list is intact.
    ky_obj_t *items = m_new(ky_obj_t, LIST_MIN_ALLOC);
    memset(items, 0, LIST_MIN_ALLOC * sizeof(ky_obj_t));
    m_del(ky_obj_t, self->items, self->alloc);
    self->items = items;
    self->alloc = LIST_MIN_ALLOC;
    self->len = 0;
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, list_clear);

static ky_obj_t list_copy(ky_obj_t self_in) {
    ky_obj_list_t *self = as_list(self_in);
    return ky_obj_new_list(self->len, self->items);
}
static KY_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);

static ky_obj_t list_count(ky_obj_t self_in, ky_obj_t value) {
    ky_obj_list_t *self = as_list(self_in);
    size_t count = 0;
    for (size_t i = 0; i < self->len; i++) {
        if (ky_obj_equal(self->items[i], value)) {
            count++;
        }
    }
    return ky_obj_new_small_int((ky_int_t)count);
}
static KY_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);

static ky_obj_t list_index(size_t n_args, const ky_obj_t *args) {
    ky_obj_list_t *self = as_list(args[0]);
    size_t start = 0;
    size_t stop = self->len;
    if (n_args >= 3) {
        start = ky_get_index(self->base.type, self->len, args[2], true);
        if (n_args >= 4) {
            stop = ky_get_index(self->base.type, self->len, args[3], true);
        }
    }
    ky_int_t i = list_find(self, args[1], start, stop);
    if (i < 0) {
        ky_raise_ValueError(KY_ERROR_TEXT("object not in sequence"));
    }
    return ky_obj_new_small_int(i);
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);

static ky_obj_t list_insert(ky_obj_t self_in, ky_obj_t index, ky_obj_t value) {
    ky_obj_list_t *self = as_list(self_in);
    ky_int_t i = ky_obj_get_int(index);
    ky_int_t len = (ky_int_t)self->len;
    if (i < 0) {
        i += len;
        if (i < 0) {
            i = 0;
        }
    } else if (i > len) {
        i = len;
    }
    list_grow_for_one(self);
    memmove(self->items + i + 1, self->items + i, (self->len - (size_t)i) * sizeof(ky_obj_t));
    self->items[i] = value;
    self->len++;
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, list_insert);

static ky_obj_t list_pop(size_t n_args, const ky_obj_t *args) {
    return ky_obj_list_pop(args[0], n_args > 1 ? args[1] : ky_obj_new_small_int(-1));
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop);

static ky_obj_t list_remove_meth(ky_obj_t self_in, ky_obj_t value) {
    return ky_obj_list_remove(self_in, value);
}
static KY_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, list_remove_meth);

static ky_obj_t list_reverse(ky_obj_t self_in) {
    ky_obj_list_t *self = as_list(self_in);
    for (size_t i = 0, j = self->len; i + 1 < j; i++, j--) {
        ky_obj_t t = self->items[i];
        self->items[i] = self->items[j - 1];
        self->items[j - 1] = t;
    }
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);

static KY_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, ky_obj_list_sort);

static const ky_rom_map_elem_t list_locals_dict_table[] = {
    {KY_ROM_QSTR(KY_QSTR_append), KY_ROM_PTR(&list_append_obj)},
    {KY_ROM_QSTR(KY_QSTR_clear), KY_ROM_PTR(&list_clear_obj)},
    {KY_ROM_QSTR(KY_QSTR_copy), KY_ROM_PTR(&list_copy_obj)},
    {KY_ROM_QSTR(KY_QSTR_count), KY_ROM_PTR(&list_count_obj)},
    {KY_ROM_QSTR(KY_QSTR_extend), KY_ROM_PTR(&list_extend_obj)},
    {KY_ROM_QSTR(KY_QSTR_index), KY_ROM_PTR(&list_index_obj)},
    {KY_ROM_QSTR(KY_QSTR_insert), KY_ROM_PTR(&list_insert_obj)},
    {KY_ROM_QSTR(KY_QSTR_pop), KY_ROM_PTR(&list_pop_obj)},
    {KY_ROM_QSTR(KY_QSTR_remove), KY_ROM_PTR(&list_remove_obj)},
    {KY_ROM_QSTR(KY_QSTR_reverse), KY_ROM_PTR(&list_reverse_obj)},
    {KY_ROM_QSTR(KY_QSTR_sort), KY_ROM_PTR(&list_sort_obj)},
};
static KY_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

KY_DEFINE_CONST_OBJ_TYPE(ky_type_list, KY_QSTR_list, KY_TYPE_FLAG_PRINT_JSON,
    KY_SLOT(make_new, list_make_new), KY_SLOT(print, list_print), KY_SLOT(unary_op, list_unary_op),
    KY_SLOT(binary_op, list_binary_op), KY_SLOT(subscr, list_subscr), KY_SLOT_GETITER(list_getiter),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&list_locals_dict)));
