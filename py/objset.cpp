// set and frozenset.
//
// Both types share the record and every read-only operation; the type
// decides whether the mutating methods and in-place operators exist. Results
// of the algebra take the type of the left operand.
#include <string.h>

#include "py/kyprint.h"
#include "py/objfun.h"
#include "py/objset.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/stackctrl.h"

// Added to the sum of the member hashes; the same for every frozenset.
static constexpr size_t FROZENSET_HASH_SEED = 0x2f5a3c1;

// A plain cast without a type test. Use it where the object is known to be a set or frozenset
// record, and set_or_null for values of unknown type.
static inline ky_obj_set_t *as_set(ky_obj_t o) {
    return ky_obj_to_ptr<ky_obj_set_t>(o);
}

// Tests for the two exact types. An instance of a derived class gives false here and is dealt with
// by set_or_null.
bool ky_obj_is_set_or_frozenset(ky_const_obj_t o) {
    return ky_obj_is_type(o, &ky_type_set) || ky_obj_is_type(o, &ky_type_frozenset);
}

// The set behind o: a set, a frozenset, or the native set of an instance of
// a class derived from one; null otherwise.
static ky_obj_set_t *set_or_null(ky_obj_t o) {
    if (ky_obj_is_set_or_frozenset(o)) {
        return as_set(o);
    }
    // Values that are not heap objects, and objects of native types, cannot be instances of a
    // derived class, so they are turned away before the cast to a native base.
    if (!ky_obj_is_obj(o) || ky_obj_is_native_type(ky_obj_get_type(o))) {
        return nullptr;
    }
    // Neither type is a base of the other, so a class derived from frozenset needs a second try.
    ky_obj_t native = ky_obj_cast_to_native_base(o, &ky_type_set);
    if (native == KY_OBJ_NULL) {
        native = ky_obj_cast_to_native_base(o, &ky_type_frozenset);
    }
    return native != KY_OBJ_NULL && ky_obj_is_set_or_frozenset(native) ? as_set(native) : nullptr;
}

// n is the capacity to start with, not a count of members: the new set is empty. Callers that
// cannot tell the size pass 0 and let the set grow as items are added.
static ky_obj_set_t *new_set_of_type(const ky_obj_type_t *type, size_t n) {
    ky_obj_set_t *o = ky_obj_malloc(ky_obj_set_t, type);
    ky_set_init(&o->set, n);
    return o;
}

// The next live element at or after slot *cur; null at the end.
static ky_obj_t set_next(const ky_set_t *set, size_t *cur) {
    // The cursor counts table slots, not members. With 4 slots of which 1 and 3 are filled,
    // starting at 0 gives slot 1 and leaves the cursor at 2, then gives slot 3 and leaves it at 4,
    // then gives null. A cursor loses its meaning if the table is rebuilt in between.
    for (size_t i = *cur; i < set->alloc; i++) {
        if (ky_set_slot_is_filled(set, i)) {
            *cur = i + 1;
            return set->table[i];
        }
    }
    *cur = set->alloc;
    // The cursor is parked at the end, so further calls on an unchanged table keep giving null.
    return KY_OBJ_NULL;
}

static inline bool set_has(ky_set_t *set, ky_obj_t item) {
    return ky_set_lookup(set, item, KY_MAP_LOOKUP) != KY_OBJ_NULL;
}

// Adding a member that is already present changes nothing. There is no check for frozenset,
// because new frozensets are filled through this function before they are handed out.
static inline void set_add(ky_set_t *set, ky_obj_t item) {
    ky_set_lookup(set, item, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

// Callers go on to change the copy, so it must have a table of its own and not share the one in
// self.
static ky_obj_set_t *set_copy_as(const ky_obj_type_t *type, const ky_obj_set_t *self) {
    ky_obj_set_t *other = ky_obj_malloc(ky_obj_set_t, type);
    ky_set_init_copy(&other->set, &self->set);
    return other;
}

// Calls fn(item) for every item of an iterable.
template <typename Fn>
static void for_each_item(ky_obj_t iterable, Fn fn) {
    // The iterator may be built inside this stack buffer, so it must not be kept after the
    // function returns.
    ky_obj_iter_buf_t iter_buf;
    ky_obj_t iter = ky_getiter(iterable, &iter_buf);
    ky_obj_t item;
    while ((item = ky_iternext(iter)) != KY_OBJ_NULL) {
        fn(item);
    }
}

// ---- The algebra, on set records ----

static void set_update_int(ky_obj_set_t *self, ky_obj_t other) {
    // Items go straight into self, so if the iteration fails partway those already added stay.
    // Operators that must leave their operand alone call this on a copy.
    for_each_item(other, [self](ky_obj_t item) { set_add(&self->set, item); });
}

// Items that are not members are passed over, and repeats in other do no harm.
static void set_difference_update_int(ky_obj_set_t *self, ky_obj_t other) {
    for_each_item(other, [self](ky_obj_t item) { ky_set_lookup(&self->set, item, KY_MAP_LOOKUP_REMOVE_IF_FOUND); });
}

static void set_symmetric_difference_update_int(ky_obj_set_t *self, ky_obj_t other) {
    // This case is handled apart because the loop below would otherwise walk the same table it is
    // changing. Comparing records also catches an instance of a derived class whose native set is
    // self.
    if (set_or_null(other) == self) {
        // Everything cancels out.
        ky_set_clear(&self->set);
        return;
    }
    // A set argument counts each element once; any other iterable is made
    // a set first for the same reason.
    ky_obj_set_t *o = set_or_null(other);
    if (o == nullptr) {
        // Take {1, 2} with the list [2, 2, 3]. Toggling from the list directly would remove 2 and
        // then put it back, giving {1, 2, 3}; through the temporary set {2, 3} the result is {1,
        // 3}.
        o = new_set_of_type(&ky_type_set, 0);
        set_update_int(o, other);
    }
    size_t cur = 0;
    ky_obj_t item;
    while ((item = set_next(&o->set, &cur)) != KY_OBJ_NULL) {
        // One lookup toggles the item: a member is removed and a non-member is added.
        ky_set_lookup(&self->set, item, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    }
}

// The members of self that are also in other, as a new set of self's type.
static ky_obj_set_t *set_intersect_int(ky_obj_set_t *self, ky_obj_t other) {
    ky_obj_set_t *out = new_set_of_type(self->base.type, 0);
    // Walks other and probes self, so other can be any iterable and need not be hashed into a set
    // first. The object stored is the one met in other, and repeats collapse in out. self is only
    // read, which lets callers pass the same set on both sides.
    for_each_item(other, [self, out](ky_obj_t item) {
        if (set_has(&self->set, item)) {
            set_add(&out->set, item);
        }
    });
    return out;
}

// Makes self hold the contents of src (which is dropped).
static void set_take(ky_obj_set_t *self, ky_obj_set_t *src) {
    // src must be a different record from self, or this would empty it before it is read. The
    // callers pass the fresh result of set_intersect_int.
    ky_set_clear(&self->set);
    // The table itself changes hands without its members being copied. Just the inner set is
    // replaced, so self keeps its identity and type.
    self->set = src->set;
    // src is emptied so that the table is left with one owner.
    src->set.alloc = 0;
    src->set.used = 0;
    src->set.table = nullptr;
}

static bool set_issubset_int(ky_obj_set_t *self, ky_obj_set_t *other) {
    // A set with more members than other cannot fit inside it, so the walk is skipped. Equal sizes
    // must pass, as the equality operator relies on this function too.
    if (self->set.used > other->set.used) {
        return false;
    }
    size_t cur = 0;
    ky_obj_t item;
    while ((item = set_next(&self->set, &cur)) != KY_OBJ_NULL) {
        if (!set_has(&other->set, item)) {
            return false;
        }
    }
    return true;
}

// other as a set record: itself when it is one, else a temporary set.
static ky_obj_set_t *set_of_iterable(ky_obj_t other) {
    // When other is already a set, its own record is returned, so callers may read the result but
    // must not change it. For other iterables, repeats collapse and used counts distinct items:
    // [1, 1, 1] counts as 1.
    ky_obj_set_t *o = set_or_null(other);
    if (o == nullptr) {
        o = new_set_of_type(&ky_type_set, 0);
        set_update_int(o, other);
    }
    return o;
}

// ---- Type slots ----

static ky_obj_t set_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(0, 1, false));
    // A frozenset does not change, so frozenset(f) can return f itself. The type tests are exact:
    // a derived type, or set(f), still gets a new record.
    if (n_args == 1 && type == &ky_type_frozenset && ky_obj_is_type(args[0], &ky_type_frozenset)) {
        return args[0];
    }
    ky_obj_set_t *self = new_set_of_type(type, 0);
    if (n_args == 1) {
        set_update_int(self, args[0]);
    }
    return ky_obj_from_ptr(self);
}

static void set_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    ky_obj_set_t *self = as_set(self_in);
    bool frozen = self->base.type == &ky_type_frozenset;
    // An empty set is spelled out, since {} is how an empty dict is written.
    if (self->set.used == 0) {
        ky_print_str(print, frozen ? "frozenset()" : "set()");
        return;
    }
    ky_print_str(print, frozen ? "frozenset({" : "{");
    size_t cur = 0;
    bool first = true;
    ky_obj_t item;
    // Members appear in table order, which need not be the order they were added in. Examples are
    // {1, 2} and frozenset({1, 2}).
    while ((item = set_next(&self->set, &cur)) != KY_OBJ_NULL) {
        if (!first) {
            ky_print_str(print, ", ");
        }
        first = false;
        ky_obj_print_helper(print, item, PRINT_REPR);
    }
    ky_print_str(print, frozen ? "})" : "}");
}

static ky_obj_t set_unary_op(ky_unary_op_t op, ky_obj_t self_in) {
    ky_obj_set_t *self = as_set(self_in);
    switch (op) {
        case KY_UNARY_OP_BOOL:
            return ky_obj_new_bool(self->set.used != 0);
        case KY_UNARY_OP_LEN:
            return ky_obj_new_small_int((ky_int_t)self->set.used);
        case KY_UNARY_OP_HASH: {
            // Null reports the operation as unsupported, which makes a mutable set unhashable: its
            // hash would change with its members.
            if (self->base.type != &ky_type_frozenset) {
                return KY_OBJ_NULL;
            }
            // Members can be frozensets themselves, and hashing those comes back here, so deep
            // nesting is checked against the stack.
            ky_cstack_check();
            size_t h = FROZENSET_HASH_SEED;
            size_t cur = 0;
            ky_obj_t item;
            while ((item = set_next(&self->set, &cur)) != KY_OBJ_NULL) {
                // Equal sets can hold their members in different slots, so the hashes are combined
                // by addition, where order does not matter: members hashing to 10 and 20 give the
                // seed plus 30 either way. The sum is unsigned and simply wraps on overflow.
                h += (size_t)ky_obj_small_int_value(ky_unary_op(KY_UNARY_OP_HASH, item));
            }
            return ky_obj_new_small_int((ky_int_t)h);
        }
        default:
            return KY_OBJ_NULL;
    }
}

static ky_obj_t set_binary_op(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) {
    ky_obj_set_t *self = as_set(lhs);
    // Membership is settled first because rhs can be any object here, while the operators below
    // need a set on the right.
    if (op == KY_BINARY_OP_CONTAINS) {
        return ky_obj_new_bool(set_has(&self->set, rhs));
    }
    ky_obj_set_t *other = set_or_null(rhs);
    // An operator refuses a right side that is not a set, so {1} | [2] is unsupported, whereas the
    // union method accepts the list.
    if (other == nullptr) {
        return KY_OBJ_NULL;
    }
    bool mutable_self = self->base.type == &ky_type_set;
    switch (op) {
        case KY_BINARY_OP_OR: {
            // The work is done on a copy, so the left operand stays unchanged. A set combined with
            // a frozenset thus gives a set, and the other way round a frozenset.
            ky_obj_set_t *out = set_copy_as(self->base.type, self);
            set_update_int(out, rhs);
            return ky_obj_from_ptr(out);
        }
        case KY_BINARY_OP_XOR: {
            ky_obj_set_t *out = set_copy_as(self->base.type, self);
            set_symmetric_difference_update_int(out, rhs);
            return ky_obj_from_ptr(out);
        }
        case KY_BINARY_OP_AND:
            // No copy is needed first, since the helper builds a new set in any case.
            return ky_obj_from_ptr(set_intersect_int(self, rhs));
        case KY_BINARY_OP_SUBTRACT: {
            ky_obj_set_t *out = set_copy_as(self->base.type, self);
            set_difference_update_int(out, rhs);
            return ky_obj_from_ptr(out);
        }
        case KY_BINARY_OP_INPLACE_OR:
        case KY_BINARY_OP_INPLACE_XOR:
        case KY_BINARY_OP_INPLACE_AND:
        case KY_BINARY_OP_INPLACE_SUBTRACT:
            if (!mutable_self) {
                // A frozenset gets the plain operator: a new frozenset.
                return KY_OBJ_NULL;
            }
            if (op == KY_BINARY_OP_INPLACE_OR) {
                set_update_int(self, rhs);
            } else if (op == KY_BINARY_OP_INPLACE_XOR) {
                set_symmetric_difference_update_int(self, rhs);
            } else if (op == KY_BINARY_OP_INPLACE_AND) {
                // The intersection is complete before self is emptied, so s &= s works and a
                // failure while building it leaves self as it was.
                set_take(self, set_intersect_int(self, rhs));
            } else {
                set_difference_update_int(self, rhs);
            }
            // Returns the same object, so other references to the set see the change.
            return lhs;
        case KY_BINARY_OP_LESS:
            // A proper subset must also be strictly smaller, which rules out equal sets.
            return ky_obj_new_bool(self->set.used < other->set.used && set_issubset_int(self, other));
        case KY_BINARY_OP_LESS_EQUAL:
            return ky_obj_new_bool(set_issubset_int(self, other));
        case KY_BINARY_OP_MORE:
            // The superset tests are the subset tests with the operands swapped.
            return ky_obj_new_bool(other->set.used < self->set.used && set_issubset_int(other, self));
        case KY_BINARY_OP_MORE_EQUAL:
            return ky_obj_new_bool(set_issubset_int(other, self));
        case KY_BINARY_OP_EQUAL:
            // Members are distinct, so with equal counts a one-way subset test proves equality.
            // {1, 2} and {1, 3} have the same count but fail at 2. The types are not compared, so
            // a set can equal a frozenset.
            return ky_obj_new_bool(self->set.used == other->set.used && set_issubset_int(self, other));
        default:
            return KY_OBJ_NULL;
    }
}

static ky_obj_t set_it_iternext(ky_obj_t self_in) {
    ky_seq_iter_t *it = ky_obj_to_ptr<ky_seq_iter_t>(self_in);
    // The iterator refers to the set itself and not to a snapshot, so changes made during the
    // iteration affect what is still to come.
    return set_next(&as_set(it->obj)->set, &it->cur);
}

static ky_obj_t set_getiter(ky_obj_t self_in, ky_obj_iter_buf_t *iter_buf) {
    return ky_seq_new_iter(iter_buf, set_it_iternext, self_in);
}

// ---- Methods ----

static ky_obj_t set_add_meth(ky_obj_t self_in, ky_obj_t item) {
    set_add(&as_set(self_in)->set, item);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add_meth);

static ky_obj_t set_clear(ky_obj_t self_in) {
    ky_set_clear(&as_set(self_in)->set);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);

static ky_obj_t set_copy(ky_obj_t self_in) {
    ky_obj_set_t *self = as_set(self_in);
    // Makes a new record even for a frozenset, unlike the constructor, which returns the same
    // object.
    return ky_obj_from_ptr(set_copy_as(self->base.type, self));
}
static KY_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);

static ky_obj_t set_discard(ky_obj_t self_in, ky_obj_t item) {
    ky_set_lookup(&as_set(self_in)->set, item, KY_MAP_LOOKUP_REMOVE_IF_FOUND);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);

static ky_obj_t set_remove(ky_obj_t self_in, ky_obj_t item) {
    // The lookup returns null when nothing was removed, which is what separates remove from
    // discard: discard ignores that result.
    if (ky_set_lookup(&as_set(self_in)->set, item, KY_MAP_LOOKUP_REMOVE_IF_FOUND) == KY_OBJ_NULL) {
        ky_raise_type_arg(&ky_type_KeyError, item);
    }
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);

static ky_obj_t set_pop(ky_obj_t self_in) {
    // Takes a member by its place in the table, so callers cannot rely on which one they get.
    ky_obj_t item = ky_set_remove_first(&as_set(self_in)->set);
    if (item == KY_OBJ_NULL) {
        // The cast matters because the value goes through a variable argument list, where it must
        // have the type that %q reads.
        ky_raise_msg_varg(&ky_type_KeyError, KY_ERROR_TEXT("pop from empty %q"), (qstr)KY_QSTR_set);
    }
    return item;
}
static KY_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);

static ky_obj_t set_contains(ky_obj_t self_in, ky_obj_t item) {
    return ky_obj_new_bool(set_has(&as_set(self_in)->set, item));
}
static KY_DEFINE_CONST_FUN_OBJ_2(set_contains_obj, set_contains);

// union(*others), difference(*others), intersection(*others): a new set of
// self's type.
static ky_obj_t set_union(size_t n_args, const ky_obj_t *args) {
    ky_obj_set_t *self = as_set(args[0]);
    ky_obj_set_t *out = set_copy_as(self->base.type, self);
    // args[0] is self, so the others start at index 1. With no others, the result is a plain copy.
    for (size_t i = 1; i < n_args; i++) {
        set_update_int(out, args[i]);
    }
    return ky_obj_from_ptr(out);
}
static KY_DEFINE_CONST_FUN_OBJ_VAR(set_union_obj, 1, set_union);

static ky_obj_t set_difference(size_t n_args, const ky_obj_t *args) {
    ky_obj_set_t *self = as_set(args[0]);
    ky_obj_set_t *out = set_copy_as(self->base.type, self);
    for (size_t i = 1; i < n_args; i++) {
        set_difference_update_int(out, args[i]);
    }
    return ky_obj_from_ptr(out);
}
static KY_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference);

static ky_obj_t set_intersection(size_t n_args, const ky_obj_t *args) {
    ky_obj_set_t *out = as_set(args[0]);
    // Without this case the loop would not run and self would be returned in place of a new set.
    if (n_args == 1) {
        return ky_obj_from_ptr(set_copy_as(out->base.type, out));
    }
    for (size_t i = 1; i < n_args; i++) {
        // out starts as self but is replaced, not changed, so self stays intact. {1, 2, 3} with
        // [2, 3] and [3, 4] goes to {2, 3} and then to {3}.
        out = set_intersect_int(out, args[i]);
    }
    return ky_obj_from_ptr(out);
}
static KY_DEFINE_CONST_FUN_OBJ_VAR(set_intersection_obj, 1, set_intersection);

static ky_obj_t set_symmetric_difference(ky_obj_t self_in, ky_obj_t other) {
    ky_obj_set_t *self = as_set(self_in);
    ky_obj_set_t *out = set_copy_as(self->base.type, self);
    set_symmetric_difference_update_int(out, other);
    return ky_obj_from_ptr(out);
}
static KY_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);

static ky_obj_t set_update(size_t n_args, const ky_obj_t *args) {
    for (size_t i = 1; i < n_args; i++) {
        // The arguments are applied one after another to the set itself, so if a later one fails
        // the effects of the earlier ones remain.
        set_update_int(as_set(args[0]), args[i]);
    }
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);

static ky_obj_t set_difference_update(size_t n_args, const ky_obj_t *args) {
    for (size_t i = 1; i < n_args; i++) {
        set_difference_update_int(as_set(args[0]), args[i]);
    }
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update);

static ky_obj_t set_intersection_update(size_t n_args, const ky_obj_t *args) {
    ky_obj_set_t *self = as_set(args[0]);
    for (size_t i = 1; i < n_args; i++) {
        // Each round finishes its new set before self takes it over, so a failing argument leaves
        // the result of the rounds before it.
        set_take(self, set_intersect_int(self, args[i]));
    }
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_VAR(set_intersection_update_obj, 1, set_intersection_update);

static ky_obj_t set_symmetric_difference_update(ky_obj_t self_in, ky_obj_t other) {
    set_symmetric_difference_update_int(as_set(self_in), other);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update);

static ky_obj_t set_isdisjoint(ky_obj_t self_in, ky_obj_t other) {
    ky_obj_set_t *self = as_set(self_in);
    ky_obj_iter_buf_t iter_buf;
    ky_obj_t iter = ky_getiter(other, &iter_buf);
    ky_obj_t item;
    // Works straight from the iterator without building a set, and stops at the first shared item,
    // possibly leaving the rest of other unread. An empty other gives True.
    while ((item = ky_iternext(iter)) != KY_OBJ_NULL) {
        if (set_has(&self->set, item)) {
            return ky_const_false;
        }
    }
    return ky_const_true;
}
static KY_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);

static ky_obj_t set_issubset(ky_obj_t self_in, ky_obj_t other) {
    // Unlike the <= operator, this accepts any iterable. {1, 2}.issubset([1, 1, 1]) is False on
    // size alone, as the list becomes a set of 1 member.
    return ky_obj_new_bool(set_issubset_int(as_set(self_in), set_of_iterable(other)));
}
static KY_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);

static ky_obj_t set_issuperset(ky_obj_t self_in, ky_obj_t other) {
    // The roles are swapped: the argument, as a set, must fit inside self.
    return ky_obj_new_bool(set_issubset_int(set_of_iterable(other), as_set(self_in)));
}
static KY_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);

static const ky_rom_map_elem_t set_locals_dict_table[] = {
    {KY_ROM_QSTR(KY_QSTR_add), KY_ROM_PTR(&set_add_obj)},
    {KY_ROM_QSTR(KY_QSTR_clear), KY_ROM_PTR(&set_clear_obj)},
    {KY_ROM_QSTR(KY_QSTR_copy), KY_ROM_PTR(&set_copy_obj)},
    {KY_ROM_QSTR(KY_QSTR_discard), KY_ROM_PTR(&set_discard_obj)},
    {KY_ROM_QSTR(KY_QSTR_difference), KY_ROM_PTR(&set_difference_obj)},
    {KY_ROM_QSTR(KY_QSTR_difference_update), KY_ROM_PTR(&set_difference_update_obj)},
    {KY_ROM_QSTR(KY_QSTR_intersection), KY_ROM_PTR(&set_intersection_obj)},
    {KY_ROM_QSTR(KY_QSTR_intersection_update), KY_ROM_PTR(&set_intersection_update_obj)},
    {KY_ROM_QSTR(KY_QSTR_isdisjoint), KY_ROM_PTR(&set_isdisjoint_obj)},
    {KY_ROM_QSTR(KY_QSTR_issubset), KY_ROM_PTR(&set_issubset_obj)},
    {KY_ROM_QSTR(KY_QSTR_issuperset), KY_ROM_PTR(&set_issuperset_obj)},
    {KY_ROM_QSTR(KY_QSTR_pop), KY_ROM_PTR(&set_pop_obj)},
    {KY_ROM_QSTR(KY_QSTR_remove), KY_ROM_PTR(&set_remove_obj)},
    {KY_ROM_QSTR(KY_QSTR_symmetric_difference), KY_ROM_PTR(&set_symmetric_difference_obj)},
    {KY_ROM_QSTR(KY_QSTR_symmetric_difference_update), KY_ROM_PTR(&set_symmetric_difference_update_obj)},
    {KY_ROM_QSTR(KY_QSTR_union), KY_ROM_PTR(&set_union_obj)},
    {KY_ROM_QSTR(KY_QSTR_update), KY_ROM_PTR(&set_update_obj)},
    {KY_ROM_QSTR(KY_QSTR___contains__), KY_ROM_PTR(&set_contains_obj)},
};
static KY_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);

// Uses the same function objects as the set table but leaves out those that change their receiver.
// They do not test the type themselves, so a mutating method listed here would alter frozensets.
static const ky_rom_map_elem_t frozenset_locals_dict_table[] = {
    {KY_ROM_QSTR(KY_QSTR_copy), KY_ROM_PTR(&set_copy_obj)},
    {KY_ROM_QSTR(KY_QSTR_difference), KY_ROM_PTR(&set_difference_obj)},
    {KY_ROM_QSTR(KY_QSTR_intersection), KY_ROM_PTR(&set_intersection_obj)},
    {KY_ROM_QSTR(KY_QSTR_isdisjoint), KY_ROM_PTR(&set_isdisjoint_obj)},
    {KY_ROM_QSTR(KY_QSTR_issubset), KY_ROM_PTR(&set_issubset_obj)},
    {KY_ROM_QSTR(KY_QSTR_issuperset), KY_ROM_PTR(&set_issuperset_obj)},
    {KY_ROM_QSTR(KY_QSTR_symmetric_difference), KY_ROM_PTR(&set_symmetric_difference_obj)},
    {KY_ROM_QSTR(KY_QSTR_union), KY_ROM_PTR(&set_union_obj)},
    {KY_ROM_QSTR(KY_QSTR___contains__), KY_ROM_PTR(&set_contains_obj)},
};
static KY_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_dict_table);

// The two types share their slot functions and differ in the method table and a flag. Where
// behaviour must differ, the shared functions look at base.type.
KY_DEFINE_CONST_OBJ_TYPE(ky_type_set, KY_QSTR_set, KY_TYPE_FLAG_NONE,
    KY_SLOT(make_new, set_make_new), KY_SLOT(print, set_print), KY_SLOT(unary_op, set_unary_op),
    KY_SLOT(binary_op, set_binary_op), KY_SLOT_GETITER(set_getiter),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&set_locals_dict)));

KY_DEFINE_CONST_OBJ_TYPE(ky_type_frozenset, KY_QSTR_frozenset, KY_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    KY_SLOT(make_new, set_make_new), KY_SLOT(print, set_print), KY_SLOT(unary_op, set_unary_op),
    KY_SLOT(binary_op, set_binary_op), KY_SLOT_GETITER(set_getiter),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&frozenset_locals_dict)));

// ---- C interface ----

ky_obj_t ky_obj_new_set(size_t n_args, ky_obj_t *items) {
    // n_args is used as the starting capacity; repeated items collapse, so the set may end up with
    // fewer members.
    ky_obj_set_t *o = new_set_of_type(&ky_type_set, n_args);
    for (size_t i = 0; i < n_args; i++) {
        set_add(&o->set, items[i]);
    }
    return ky_obj_from_ptr(o);
}

void ky_obj_set_store(ky_obj_t self_in, ky_obj_t item) {
    // Does not test the type, so the caller must pass a record that may be changed.
    set_add(&as_set(self_in)->set, item);
}
