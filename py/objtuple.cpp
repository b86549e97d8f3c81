// Tuples and attribute tuples.
#include <string.h>

#include "py/kyprint.h"
#include "py/objfun.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/stackctrl.h"

// Added to the sum of the item hashes; the same for every tuple.
static constexpr size_t TUPLE_HASH_SEED = 0x345678;

static inline ky_obj_tuple_t *as_tuple(ky_obj_t o) {
    return ky_obj_to_ptr<ky_obj_tuple_t>(o);
}

// The test compares the getter function and not the type's address, so plain tuples, attribute
// tuples and other types that install ky_obj_tuple_getiter all pass. The flag is compared before
// the slot is read, because the slot holds a getiter only in that form. An instance of a class
// derived from tuple fails here, since its iter slot is ky_obj_instance_getiter.
bool ky_obj_is_tuple_compatible(ky_const_obj_t o) {
    if (!ky_obj_is_obj(o)) {
        return false;
    }
    const ky_obj_type_t *type = ky_obj_to_ptr<const ky_obj_base_t>(o)->type;
    return KY_OBJ_TYPE_HAS_SLOT(type, iter) && (type->flags & KY_TYPE_FLAG_ITER_MASK) == KY_TYPE_FLAG_ITER_IS_GETITER &&
           KY_OBJ_TYPE_GET_ITER_SLOT(type).getiter == ky_obj_tuple_getiter;
}

// The tuple behind o: a tuple of any tuple type, or the native tuple of an
// instance of a class derived from one; null otherwise.
static ky_obj_tuple_t *tuple_or_null(ky_obj_t o) {
    if (ky_obj_is_tuple_compatible(o)) {
        return as_tuple(o);
    }
    // A native type that failed the test above wraps no other object, so only instances of user
    // classes go on to the cast.
    if (!ky_obj_is_obj(o) || ky_obj_is_native_type(ky_obj_get_type(o))) {
        return nullptr;
    }
    ky_obj_t native = ky_obj_cast_to_native_base(o, &ky_type_tuple);
    // The second test also turns away the placeholder function that an instance holds until its
    // native tuple is made.
    return native != KY_OBJ_NULL && ky_obj_is_tuple_compatible(native) ? as_tuple(native) : nullptr;
}

void ky_obj_tuple_print(const ky_print_t *print, ky_obj_t o_in, ky_print_kind_t kind) {
    const ky_obj_tuple_t *o = as_tuple(o_in);
    bool json = ky_print_kind_is_json(kind);
    // Items are printed in repr form even when the tuple itself is printed as str, so ('a',) keeps
    // its quotes. A JSON kind is passed on unchanged so that nested values come out as JSON too.
    if (!json) {
        kind = PRINT_REPR;
    }
    const char *sep = ky_print_item_separator(print, kind);
    ky_print_str(print, json ? "[" : "(");
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            ky_print_str(print, sep);
        }
        ky_obj_print_helper(print, o->items[i], kind);
    }
    if (json) {
        ky_print_str(print, "]");
    } else {
        // A single item needs the trailing comma: (1,) is a tuple, while (1) would read as a
        // parenthesised number.
        ky_print_str(print, o->len == 1 ? ",)" : ")");
    }
}

ky_obj_t ky_obj_tuple_unary_op(ky_unary_op_t op, ky_obj_t self_in) {
    const ky_obj_tuple_t *self = as_tuple(self_in);
    switch (op) {
        case KY_UNARY_OP_BOOL:
            return ky_obj_new_bool(self->len != 0);
        case KY_UNARY_OP_LEN:
            return ky_obj_new_small_int((ky_int_t)self->len);
        case KY_UNARY_OP_HASH: {
            // Nested tuples recurse through here.
            ky_cstack_check();
            size_t h = TUPLE_HASH_SEED;
            for (size_t i = 0; i < self->len; i++) {
                // The sum is unsigned, so it wraps on overflow with defined behaviour. It does not
                // depend on order: (1, 2) and (2, 1) hash alike and only comparison tells them
                // apart.
                h += (size_t)ky_obj_small_int_value(ky_unary_op(KY_UNARY_OP_HASH, self->items[i]));
            }
            return ky_obj_new_small_int((ky_int_t)h);
        }
        default:
            return KY_OBJ_NULL;
    }
}

// lhs must be a tuple record itself, as it is read without a check; instance_binary_op unwraps an
// instance before it gets here. A null result means that the operation is not supported for these
// operands.
ky_obj_t ky_obj_tuple_binary_op(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) {
    ky_obj_tuple_t *self = as_tuple(lhs);
    switch (op) {
        case KY_BINARY_OP_ADD:
        case KY_BINARY_OP_INPLACE_ADD: {
            ky_obj_tuple_t *other = tuple_or_null(rhs);
            if (other == nullptr) {
                return KY_OBJ_NULL;
            }
            // For (1, 2) + (3,) this makes 3 null slots, then copies two words to index 0 and one
            // word to index 2.
            ky_obj_t res = ky_obj_new_tuple(self->len + other->len, nullptr);
            // Two empty operands give the shared empty tuple, which is constant and has no item
            // slots to write to.
            if (res != ky_const_empty_tuple) {
                memcpy(as_tuple(res)->items, self->items, self->len * sizeof(ky_obj_t));
                memcpy(as_tuple(res)->items + self->len, other->items, other->len * sizeof(ky_obj_t));
            }
            return res;
        }
        case KY_BINARY_OP_MULTIPLY:
        case KY_BINARY_OP_INPLACE_MULTIPLY:
        case KY_BINARY_OP_REVERSE_MULTIPLY: {
            size_t n;
            if (!ky_seq_get_repeat_count(rhs, &n)) {
                return KY_OBJ_NULL;
            }
            size_t len = ky_seq_multiply_len(self->len, n);
            ky_obj_t res = ky_obj_new_tuple(len, nullptr);
            // The length is 0 when either the tuple is empty or the count is 0. The result is then
            // the shared empty tuple, which must not be written.
            if (len != 0) {
                ky_seq_multiply(self->items, sizeof(ky_obj_t), self->len, n, as_tuple(res)->items);
            }
            return res;
        }
        case KY_BINARY_OP_EQUAL:
        case KY_BINARY_OP_LESS:
        case KY_BINARY_OP_LESS_EQUAL:
        case KY_BINARY_OP_MORE:
        case KY_BINARY_OP_MORE_EQUAL: {
            ky_obj_tuple_t *other = tuple_or_null(rhs);
            if (other == nullptr) {
                return KY_OBJ_NULL;
            }
            // Only the items and lengths are compared, so a plain tuple and an attribute tuple
            // with equal items compare equal.
            return ky_obj_new_bool(ky_seq_cmp_objs(op, self->items, self->len, other->items, other->len));
        }
        case KY_BINARY_OP_CONTAINS:
            for (size_t i = 0; i < self->len; i++) {
                if (ky_obj_equal(self->items[i], rhs)) {
                    return ky_const_true;
                }
            }
            return ky_const_false;
        default:
            return KY_OBJ_NULL;
    }
}

ky_obj_t ky_obj_tuple_subscr(ky_obj_t self_in, ky_obj_t index, ky_obj_t value) {
    // The sentinel marks a read. Any other value is a store or a delete, which a tuple refuses by
    // returning null.
    if (value != KY_OBJ_SENTINEL) {
        return KY_OBJ_NULL;
    }
    const ky_obj_tuple_t *self = as_tuple(self_in);
    if (ky_obj_is_type(index, &ky_type_slice)) {
        ky_bound_slice_t b;
        if (!ky_seq_get_fast_slice_indexes(self->len, index, &b)) {
            ky_raise_NotImplementedError(KY_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // The slice is one run of items, so a single copy is enough: [1:3] on (5, 6, 7, 8) takes 2
        // items from items + 1. Equal bounds give the shared empty tuple.
        return ky_obj_new_tuple((size_t)(b.stop - b.start), self->items + b.start);
    }
    return self->items[ky_get_index(self->base.type, self->len, index, false)];
}

static ky_obj_t tuple_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type;
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(0, 1, false));
    if (n_args == 0) {
        return ky_const_empty_tuple;
    }
    // A plain tuple cannot change, so it is returned itself. An attribute tuple or an instance of
    // a derived class fails this test and is copied item by item into a plain tuple.
    if (ky_obj_is_type(args[0], &ky_type_tuple)) {
        return args[0];
    }
    // Collect the items into a temporary array that doubles as it fills.
    size_t alloc = 4;
    size_t len = 0;
    ky_obj_t *items = m_new(ky_obj_t, alloc);
    ky_obj_iter_buf_t iter_buf;
    ky_obj_t iter = ky_getiter(args[0], &iter_buf);
    ky_obj_t item;
    while ((item = ky_iternext(iter)) != KY_OBJ_NULL) {
        if (len == alloc) {
            // The capacity goes 4, 8, 16, so nine items end in an array of 16. alloc is updated
            // after the call because m_renew needs the old size.
            items = m_renew(ky_obj_t, items, alloc, ky_checked_mul_size(alloc, 2));
            alloc *= 2;
        }
        items[len++] = item;
    }
    // The tuple gets its own copy, so the array can be released, with its capacity and not the
    // item count as its size.
    ky_obj_t res = ky_obj_new_tuple(len, items);
    m_del(ky_obj_t, items, alloc);
    return res;
}

static ky_obj_t tuple_it_iternext(ky_obj_t self_in) {
    ky_seq_iter_t *it = ky_obj_to_ptr<ky_seq_iter_t>(self_in);
    const ky_obj_tuple_t *t = as_tuple(it->obj);
    // cur does not move once the end is reached, so an exhausted iterator keeps returning null.
    if (it->cur >= t->len) {
        return KY_OBJ_NULL;
    }
    return t->items[it->cur++];
}

ky_obj_t ky_obj_tuple_getiter(ky_obj_t o_in, ky_obj_iter_buf_t *iter_buf) {
    return ky_seq_new_iter(iter_buf, tuple_it_iternext, o_in);
}

static ky_obj_t tuple_count(ky_obj_t self_in, ky_obj_t value) {
    const ky_obj_tuple_t *self = as_tuple(self_in);
    return ky_seq_count_obj(self->items, self->len, value);
}
static KY_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, tuple_count);

static ky_obj_t tuple_index(size_t n_args, const ky_obj_t *args) {
    const ky_obj_tuple_t *self = as_tuple(args[0]);
    return ky_seq_index_obj(self->items, self->len, n_args, args);
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, tuple_index);

static const ky_rom_map_elem_t tuple_locals_dict_table[] = {
    {KY_ROM_QSTR(KY_QSTR_count), KY_ROM_PTR(&tuple_count_obj)},
    {KY_ROM_QSTR(KY_QSTR_index), KY_ROM_PTR(&tuple_index_obj)},
};
KY_DEFINE_CONST_DICT(ky_obj_tuple_locals_dict, tuple_locals_dict_table);

// KY_TYPE_FLAG_PRINT_JSON goes with the JSON branch of ky_obj_tuple_print. The attribute tuple
// type has neither.
KY_DEFINE_CONST_OBJ_TYPE(ky_type_tuple, KY_QSTR_tuple, KY_TYPE_FLAG_PRINT_JSON,
    KY_SLOT(make_new, tuple_make_new), KY_SLOT(print, ky_obj_tuple_print), KY_SLOT(unary_op, ky_obj_tuple_unary_op),
    KY_SLOT(binary_op, ky_obj_tuple_binary_op), KY_SLOT(subscr, ky_obj_tuple_subscr),
    KY_SLOT_GETITER(ky_obj_tuple_getiter),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&ky_obj_tuple_locals_dict)));

// tuple_alloc hands out this one record for length zero, which is why other code can recognise an
// empty result by its address.
constinit const ky_obj_tuple_t ky_const_empty_tuple_obj = {{&ky_type_tuple}, 0};

static ky_obj_t tuple_alloc(size_t n, const ky_obj_t *items, bool raise) {
    if (n == 0) {
        return ky_const_empty_tuple;
    }
    size_t bytes = sizeof(ky_obj_tuple_t) + ky_checked_mul_size(n, sizeof(ky_obj_t));
    // The multiplication is checked by its helper, but adding the header can still wrap. A sum
    // smaller than the header shows that it did.
    if (bytes < sizeof(ky_obj_tuple_t)) {
        m_malloc_fail(bytes);
    }
    ky_obj_tuple_t *o = (ky_obj_tuple_t *)(raise ? m_malloc(bytes) : m_malloc_maybe(bytes));
    if (o == nullptr) {
        return KY_OBJ_NULL;
    }
    o->base.type = &ky_type_tuple;
    o->len = n;
    if (items != nullptr) {
        memcpy(o->items, items, n * sizeof(ky_obj_t));
    } else {
        // Until the caller fills the slots, a garbage collection sees null words in them and not
        // leftovers from earlier use of the memory.
        memset(o->items, 0, n * sizeof(ky_obj_t));
    }
    return ky_obj_from_ptr(o);
}

ky_obj_t ky_obj_new_tuple(size_t n, const ky_obj_t *items) {
    return tuple_alloc(n, items, true);
}

ky_obj_t ky_obj_new_tuple_maybe(size_t n, const ky_obj_t *items) {
    return tuple_alloc(n, items, false);
}

// items points into the record, not at a copy, so it is good only as long as the tuple is kept
// alive.
void ky_obj_tuple_get(ky_obj_t self_in, size_t *len, ky_obj_t **items) {
    ky_obj_tuple_t *self = as_tuple(self_in);
    *len = self->len;
    *items = self->items;
}

// ---- Attribute tuples ----

const qstr *ky_obj_attrtuple_fields(ky_obj_t self_in) {
    const ky_obj_tuple_t *self = as_tuple(self_in);
    // With 3 items the names pointer is in items[3]. Other tuples have no such word, so self_in
    // must be an attribute tuple.
    return reinterpret_cast<const qstr *>(self->items[self->len]);
}

// The names are passed in because named tuples keep theirs in the type record and not behind the
// items.
void ky_obj_attrtuple_print_helper(const ky_print_t *print, const qstr *fields, const ky_obj_tuple_t *o) {
    ky_print_str(print, "(");
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            ky_print_str(print, ", ");
        }
        ky_printf(print, "%q=", fields[i]);
        ky_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    ky_print_str(print, ")");
}

static void attrtuple_print(const ky_print_t *print, ky_obj_t o_in, ky_print_kind_t kind) {
    (void)kind;
    ky_obj_attrtuple_print_helper(print, ky_obj_attrtuple_fields(o_in), as_tuple(o_in));
}

static void attrtuple_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    if (dest[0] != KY_OBJ_NULL) {
        // Attribute tuples are read-only.
        return;
    }
    const ky_obj_tuple_t *self = as_tuple(self_in);
    const qstr *fields = ky_obj_attrtuple_fields(self_in);
    for (size_t i = 0; i < self->len; i++) {
        // Names are interned, so comparing numbers is enough. When none matches, dest stays null,
        // which tells the caller that the attribute is missing.
        if (fields[i] == attr) {
            dest[0] = self->items[i];
            return;
        }
    }
}

// There is no make_new slot, so type_call refuses to create instances and ky_obj_new_type refuses
// the type as a base. With no locals_dict either, count and index are absent.
KY_DEFINE_CONST_OBJ_TYPE(ky_type_attrtuple, KY_QSTR_tuple, KY_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    KY_SLOT(print, attrtuple_print), KY_SLOT(unary_op, ky_obj_tuple_unary_op),
    KY_SLOT(binary_op, ky_obj_tuple_binary_op), KY_SLOT(attr, attrtuple_attr), KY_SLOT(subscr, ky_obj_tuple_subscr),
    KY_SLOT_GETITER(ky_obj_tuple_getiter));

ky_obj_t ky_obj_new_attrtuple(const qstr *fields, size_t n, const ky_obj_t *items) {
    // One word more than the items, for the field-name array.
    ky_obj_tuple_t *o = ky_obj_malloc_var(ky_obj_tuple_t, items, ky_obj_t, n + 1, &ky_type_attrtuple);
    // The extra word is not counted, so iteration, comparison and hashing stop before it. An empty
    // attribute tuple still gets its own record, since it needs that word.
    o->len = n;
    memcpy(o->items, items, n * sizeof(ky_obj_t));
    o->items[n] = reinterpret_cast<ky_obj_t>(fields);
    return ky_obj_from_ptr(o);
}
