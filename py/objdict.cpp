// Dictionaries, OrderedDict and the dict views.
//
// Iteration follows the map's table: slot order for a hashed map, insertion
// order for an ordered one. Every iterator re-reads the table at each step,
// so a dict that changes while it is iterated is never read out of bounds.
#include <string.h>

#include "py/kyprint.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/stackctrl.h"

// Implements dict and OrderedDict over one map structure, plus the keys, values and items views,
// which hold a reference to the dict and read it live. Single-key operations end in ky_map_lookup,
// whose mode decides whether it finds, adds or removes, while walks use ky_dict_iter_next with a
// table index as cursor. Code that changes an existing dict must first pass dict_check_mutable,
// because the update helpers do not check for themselves. Both types share their slots and
// methods, so the code branches on map.is_ordered or on the type where order matters.
static inline ky_obj_dict_t *as_dict(ky_obj_t o) {
    return ky_obj_to_ptr<ky_obj_dict_t>(o);
}

// Instances of derived classes do not pass this test; dict_or_null finds the native dict inside
// them.
bool ky_obj_is_dict_or_ordereddict(ky_const_obj_t o) {
    return ky_obj_is_type(o, &ky_type_dict) || ky_obj_is_type(o, &ky_type_ordereddict);
}

// The dict behind o: a dict, an OrderedDict, or the native dict of an
// instance of a class derived from one; null otherwise.
static ky_obj_dict_t *dict_or_null(ky_obj_t o) {
    if (ky_obj_is_dict_or_ordereddict(o)) {
        return as_dict(o);
    }
    if (!ky_obj_is_obj(o) || ky_obj_is_native_type(ky_obj_get_type(o))) {
        return nullptr;
    }
    ky_obj_t native = ky_obj_cast_to_native_base(o, &ky_type_dict);
    // The cast can come back null or with something that is not a dict, so its result is tested
    // again before use.
    return native != KY_OBJ_NULL && ky_obj_is_dict_or_ordereddict(native) ? as_dict(native) : nullptr;
}

// Any change to a read-only dict (a table in flash) is refused.
static inline void dict_check_mutable(const ky_obj_dict_t *self) {
    if (self->map.is_fixed) {
        ky_raise_msg(&ky_type_TypeError, nullptr);
    }
}

// Start with *cur at 0. A hit leaves *cur one past the slot returned, and the end leaves it at
// alloc. With slots 0 and 3 of 4 filled, *cur goes 1, 4, and the third call returns null. The
// pointer leads into the table itself, so callers copy the key and value out before running code
// that might change the dict.
ky_map_elem_t *ky_dict_iter_next(const ky_obj_dict_t *dict, size_t *cur) {
    const ky_map_t *map = &dict->map;
    for (size_t i = *cur; i < map->alloc; i++) {
        if (ky_map_slot_is_filled(map, i)) {
            *cur = i + 1;
            return &map->table[i];
        }
    }
    *cur = map->alloc;
    return nullptr;
}

// Removes the entry in slot pos without comparing keys, by the same rule as
// a lookup that removes: an ordered table closes the gap; a hashed one
// leaves an empty slot when the next slot is empty, else a deleted mark.
static void dict_remove_slot(ky_map_t *map, size_t pos) {
    if (map->is_ordered) {
        // The entries after pos slide down one place: with 4 used and pos 1, entries 2 and 3 move
        // to 1 and 2. The old last slot is then cleared, so no stale copy stays behind. pos must
        // be below used.
        memmove(&map->table[pos], &map->table[pos + 1], (map->used - pos - 1) * sizeof(ky_map_elem_t));
        map->used--;
        map->table[map->used].key = KY_OBJ_NULL;
        map->table[map->used].value = KY_OBJ_NULL;
        return;
    }
    ky_map_remove_hashed_slot(map, pos);
    // The value is cleared as well, so the vacated slot does not keep the object alive.
    map->table[pos].value = KY_OBJ_NULL;
}

// ---- C interface ----

void ky_obj_dict_init(ky_obj_dict_t *dict, size_t n_args) {
    dict->base.type = &ky_type_dict;
    ky_map_init(&dict->map, n_args);
}

// The map kind must match the type: move_to_end and the ordered comparison index the table
// directly and rely on an OrderedDict having no gaps. Any other type gets a hashed map. n is the
// number of entries to make room for.
static ky_obj_dict_t *new_dict_of_type(const ky_obj_type_t *type, size_t n) {
    ky_obj_dict_t *d = ky_obj_malloc(ky_obj_dict_t, type);
    if (type == &ky_type_ordereddict) {
        ky_map_init_ordered(&d->map, n);
    } else {
        ky_map_init(&d->map, n);
    }
    return d;
}

ky_obj_t ky_obj_new_dict(size_t n_args) {
    return ky_obj_from_ptr(new_dict_of_type(&ky_type_dict, n_args));
}

size_t ky_obj_dict_len(ky_obj_t self_in) {
    return as_dict(self_in)->map.used;
}

// Hands out the map inside the dict, not a copy. Changes made through it bypass
// dict_check_mutable.
ky_map_t *ky_obj_dict_get_map(ky_obj_t self_in) {
    return &as_dict(self_in)->map;
}

ky_obj_t ky_obj_dict_get(ky_obj_t self_in, ky_obj_t key) {
    ky_map_elem_t *elem = ky_map_lookup(&as_dict(self_in)->map, key, KY_MAP_LOOKUP);
    if (elem == nullptr) {
        ky_raise_type_arg(&ky_type_KeyError, key);
    }
    return elem->value;
}

ky_obj_t ky_obj_dict_store(ky_obj_t self_in, ky_obj_t key, ky_obj_t value) {
    ky_obj_dict_t *self = as_dict(self_in);
    dict_check_mutable(self);
    // The lookup returns the entry for the key whether it was there or has just been added, so one
    // assignment covers both insert and overwrite.
    ky_map_lookup(&self->map, key, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

ky_obj_t ky_obj_dict_delete(ky_obj_t self_in, ky_obj_t key) {
    ky_obj_dict_t *self = as_dict(self_in);
    dict_check_mutable(self);
    if (ky_map_lookup(&self->map, key, KY_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        ky_raise_type_arg(&ky_type_KeyError, key);
    }
    return self_in;
}

ky_obj_t ky_obj_dict_copy(ky_obj_t self_in) {
    const ky_obj_dict_t *self = as_dict(self_in);
    // The copy takes the source's type, so copying an OrderedDict gives an OrderedDict, and d |
    // other gets the type of its left operand.
    ky_obj_dict_t *other = ky_obj_malloc(ky_obj_dict_t, self->base.type);
    ky_map_init_copy(&other->map, &self->map);
    return ky_obj_from_ptr(other);
}

// d.update(other): a dict's entries, or the (key, value) pairs of any
// iterable.
static void dict_update_from(ky_obj_dict_t *self, ky_obj_t other_in) {
    ky_obj_dict_t *other = dict_or_null(other_in);
    if (other != nullptr) {
        // Updating a dict from itself would change nothing, and returning here avoids adding to
        // the table being walked.
        if (other == self) {
            return;
        }
        size_t cur = 0;
        ky_map_elem_t *elem;
        while ((elem = ky_dict_iter_next(other, &cur)) != nullptr) {
            // The lookup may run code that changes other: the entry is read
            // before.
            ky_obj_t key = elem->key;
            ky_obj_t value = elem->value;
            ky_map_lookup(&self->map, key, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
        }
        return;
    }
    ky_obj_iter_buf_t iter_buf;
    ky_obj_t iter = ky_getiter(other_in, &iter_buf);
    ky_obj_t pair;
    while ((pair = ky_iternext(iter)) != KY_OBJ_NULL) {
        ky_obj_iter_buf_t pair_buf;
        ky_obj_t pair_iter = ky_getiter(pair, &pair_buf);
        ky_obj_t key = ky_iternext(pair_iter);
        // The second item is fetched only if there was a first, so an exhausted iterator is not
        // asked again.
        ky_obj_t value = key == KY_OBJ_NULL ? KY_OBJ_NULL : ky_iternext(pair_iter);
        // A pair must yield exactly two items. ("a",) stops with a null value and ("a", 1, 2)
        // yields a third item, so both raise ValueError. Pairs stored before the bad one stay in
        // the dict.
        if (value == KY_OBJ_NULL || ky_iternext(pair_iter) != KY_OBJ_NULL) {
            ky_raise_ValueError(KY_ERROR_TEXT("dict update sequence has wrong length"));
        }
        ky_map_lookup(&self->map, key, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
}

// Keyword arguments, stored last.
static void dict_update_kw(ky_obj_dict_t *self, ky_map_t *kw_args) {
    // Since these are stored after the positional source, a keyword wins over the same key there:
    // dict({"a": 1}, a=2) gives {"a": 2}.
    for (size_t i = 0; i < kw_args->alloc; i++) {
        if (ky_map_slot_is_filled(kw_args, i)) {
            ky_map_lookup(&self->map, kw_args->table[i].key, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
                kw_args->table[i].value;
        }
    }
}

// ---- Type slots ----

static ky_obj_t dict_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(0, 1, true));
    ky_obj_dict_t *self = new_dict_of_type(type, 0);
    if (n_args == 1) {
        dict_update_from(self, args[0]);
    }
    if (n_kw != 0) {
        ky_map_t kw_args;
        // The keyword names and values follow the positional arguments as adjacent pairs, so that
        // stretch of args serves as a map table without copying. For one positional argument and
        // a=1, b=2, the table starts at args[1] and holds a, 1, b, 2.
        ky_map_init_fixed_table(&kw_args, n_kw, (const ky_rom_map_elem_t *)(args + n_args));
        dict_update_kw(self, &kw_args);
    }
    return ky_obj_from_ptr(self);
}

static void dict_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    ky_obj_dict_t *self = as_dict(self_in);
    bool json = ky_print_kind_is_json(kind);
    // Outside JSON the entries are printed in repr form even when the dict itself is printed by
    // str, so string keys and values keep their quotes.
    if (!json) {
        kind = PRINT_REPR;
    }
    // A type other than dict wraps the braces in its name, as in OrderedDict({...}). JSON has no
    // such form and gets the bare object.
    bool named = !json && self->base.type != &ky_type_dict;
    if (named) {
        ky_printf(print, "%q(", (qstr)self->base.type->name);
    }
    const char *item_sep = ky_print_item_separator(print, kind);
    const char *key_sep = ky_print_key_separator(print, kind);
    ky_print_str(print, "{");
    size_t cur = 0;
    bool first = true;
    ky_map_elem_t *elem;
    while ((elem = ky_dict_iter_next(self, &cur)) != nullptr) {
        if (!first) {
            ky_print_str(print, item_sep);
        }
        first = false;
        // Printing the key may run code that changes the dict: the entry
        // is read before.
        ky_obj_t key = elem->key;
        ky_obj_t value = elem->value;
        // JSON object keys are strings.
        bool quote = json && !ky_obj_is_str(key);
        // Only keys that are not strings need quotes added, so the key 1 is written as "1"; a str
        // key gets its quotes from its own JSON printing.
        if (quote) {
            ky_print_str(print, "\"");
        }
        ky_obj_print_helper(print, key, kind);
        if (quote) {
            ky_print_str(print, "\"");
        }
        ky_print_str(print, key_sep);
        ky_obj_print_helper(print, value, kind);
    }
    ky_print_str(print, "}");
    if (named) {
        ky_print_str(print, ")");
    }
}

static ky_obj_t dict_unary_op(ky_unary_op_t op, ky_obj_t self_in) {
    const ky_obj_dict_t *self = as_dict(self_in);
    switch (op) {
        case KY_UNARY_OP_BOOL:
            return ky_obj_new_bool(self->map.used != 0);
        case KY_UNARY_OP_LEN:
            return ky_obj_new_small_int((ky_int_t)self->map.used);
        // Hashing also ends here, and the null result makes a dict unhashable.
        default:
            return KY_OBJ_NULL;
    }
}

static bool dict_equal(ky_obj_dict_t *self, ky_obj_t rhs) {
    // Nested dicts recurse through here.
    ky_cstack_check();
    if (self->base.type == &ky_type_ordereddict && ky_obj_is_type(rhs, &ky_type_ordereddict)) {
        // Two OrderedDicts: entry by entry, in order.
        ky_obj_dict_t *other = as_dict(rhs);
        if (self->map.used != other->map.used) {
            return false;
        }
        // Comparing entries may run code that changes either dict. The bounds are therefore read
        // again at each step, and both entries are copied out before they are compared.
        for (size_t i = 0; i < self->map.used && i < other->map.used; i++) {
            ky_map_elem_t a = self->map.table[i];
            ky_map_elem_t b = other->map.table[i];
            if (!ky_obj_equal(a.key, b.key) || !ky_obj_equal(a.value, b.value)) {
                return false;
            }
        }
        // The counts are compared again in case a comparison above shortened one dict and ended
        // the loop early.
        return self->map.used == other->map.used;
    }
    // An OrderedDict on the left and a plain dict on the right are compared from here on, by
    // lookup, so their order does not matter.
    if (!ky_obj_is_type(rhs, &ky_type_dict)) {
        return false;
    }
    ky_obj_dict_t *other = as_dict(rhs);
    // With equal counts, finding each key of self in other is enough: other has no room for an
    // extra key, so no second pass the other way is needed.
    if (self->map.used != other->map.used) {
        return false;
    }
    size_t cur = 0;
    ky_map_elem_t *elem;
    while ((elem = ky_dict_iter_next(self, &cur)) != nullptr) {
        ky_obj_t key = elem->key;
        ky_obj_t value = elem->value;
        ky_map_elem_t *found = ky_map_lookup(&other->map, key, KY_MAP_LOOKUP);
        if (found == nullptr || !ky_obj_equal(value, found->value)) {
            return false;
        }
    }
    return true;
}

static ky_obj_t dict_binary_op(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) {
    ky_obj_dict_t *self = as_dict(lhs);
    switch (op) {
        // For the in operator the container is the left operand and the key sought is the right
        // one.
        case KY_BINARY_OP_CONTAINS:
            return ky_obj_new_bool(ky_map_lookup(&self->map, rhs, KY_MAP_LOOKUP) != nullptr);
        case KY_BINARY_OP_EQUAL:
            return ky_obj_new_bool(dict_equal(self, rhs));
        case KY_BINARY_OP_OR: {
            // The | operator takes only a dict on the right and leaves both operands unchanged. On
            // a shared key the right side wins: {"a": 1} | {"a": 2} gives {"a": 2}.
            if (dict_or_null(rhs) == nullptr) {
                return KY_OBJ_NULL;
            }
            ky_obj_t res = ky_obj_dict_copy(lhs);
            dict_update_from(as_dict(res), rhs);
            return res;
        }
        // Unlike |, the in-place form also accepts an iterable of pairs, since it does not test
        // the right operand first. It changes self, hence the mutability check.
        case KY_BINARY_OP_INPLACE_OR:
            dict_check_mutable(self);
            dict_update_from(self, rhs);
            return lhs;
        default:
            return KY_OBJ_NULL;
    }
}

static ky_obj_t dict_subscr(ky_obj_t self_in, ky_obj_t index, ky_obj_t value) {
    // The value argument also selects the operation: the sentinel means load, null means delete,
    // and anything else is stored.
    if (value == KY_OBJ_SENTINEL) {
        return ky_obj_dict_get(self_in, index);
    }
    if (value == KY_OBJ_NULL) {
        ky_obj_dict_delete(self_in, index);
    } else {
        ky_obj_dict_store(self_in, index, value);
    }
    return ky_const_none;
}

static ky_obj_t dict_it_iternext(ky_obj_t self_in) {
    ky_seq_iter_t *it = ky_obj_to_ptr<ky_seq_iter_t>(self_in);
    // The cursor is a table index, so entries may be skipped or met twice if the dict is changed
    // between steps. For example, removing an earlier entry of an ordered dict shifts the next one
    // behind the cursor.
    ky_map_elem_t *elem = ky_dict_iter_next(as_dict(it->obj), &it->cur);
    return elem == nullptr ? KY_OBJ_NULL : elem->key;
}

static ky_obj_t dict_getiter(ky_obj_t self_in, ky_obj_iter_buf_t *iter_buf) {
    return ky_seq_new_iter(iter_buf, dict_it_iternext, self_in);
}

// ---- Views ----

enum dict_view_kind_t : uint8_t {
    // These numbers index dict_view_names, so the two must keep the same order.
    DICT_VIEW_ITEMS = 0,
    DICT_VIEW_KEYS = 1,
    DICT_VIEW_VALUES = 2,
};

// A view keeps the dict object and copies no entries, so later changes to the dict show in its
// length, printing and iteration.
struct dict_view_t {
    ky_obj_base_t base;
    ky_obj_t dict;
    dict_view_kind_t kind;
};

static const char *const dict_view_names[] = {"dict_items", "dict_keys", "dict_values"};

static ky_obj_t dict_view_item(const dict_view_t *view, const ky_map_elem_t *elem) {
    switch (view->kind) {
        case DICT_VIEW_KEYS:
            return elem->key;
        case DICT_VIEW_VALUES:
            return elem->value;
        default: {
            // Both halves are read before the tuple is allocated, so elem is not needed
            // afterwards. Items views build a new tuple for each entry they yield.
            ky_obj_t pair[2] = {elem->key, elem->value};
            return ky_obj_new_tuple(2, pair);
        }
    }
}

static ky_obj_t dict_view_it_iternext(ky_obj_t self_in) {
    ky_seq_iter_t *it = ky_obj_to_ptr<ky_seq_iter_t>(self_in);
    const dict_view_t *view = ky_obj_to_ptr<const dict_view_t>(it->obj);
    ky_map_elem_t *elem = ky_dict_iter_next(as_dict(view->dict), &it->cur);
    return elem == nullptr ? KY_OBJ_NULL : dict_view_item(view, elem);
}

static ky_obj_t dict_view_getiter(ky_obj_t self_in, ky_obj_iter_buf_t *iter_buf) {
    return ky_seq_new_iter(iter_buf, dict_view_it_iternext, self_in);
}

static void dict_view_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    const dict_view_t *view = ky_obj_to_ptr<const dict_view_t>(self_in);
    ky_print_str(print, dict_view_names[view->kind]);
    ky_print_str(print, "([");
    size_t cur = 0;
    bool first = true;
    ky_map_elem_t *elem;
    while ((elem = ky_dict_iter_next(as_dict(view->dict), &cur)) != nullptr) {
        if (!first) {
            ky_print_str(print, ", ");
        }
        first = false;
        // The entry is read into an object before printing starts, so code run by the printing
        // cannot leave this step with a stale table pointer.
        ky_obj_print_helper(print, dict_view_item(view, elem), PRINT_REPR);
    }
    ky_print_str(print, "])");
}

static ky_obj_t dict_view_unary_op(ky_unary_op_t op, ky_obj_t self_in) {
    const dict_view_t *view = ky_obj_to_ptr<const dict_view_t>(self_in);
    switch (op) {
        case KY_UNARY_OP_BOOL:
            return ky_obj_new_bool(as_dict(view->dict)->map.used != 0);
        case KY_UNARY_OP_LEN:
            return ky_obj_new_small_int((ky_int_t)as_dict(view->dict)->map.used);
        case KY_UNARY_OP_HASH:
            // A values view hashes by identity; the other views are not
            // hashable.
            return view->kind == DICT_VIEW_VALUES ? (self_in << 1) | 1 : KY_OBJ_NULL;
        default:
            return KY_OBJ_NULL;
    }
}

static ky_obj_t dict_view_binary_op(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) {
    const dict_view_t *view = ky_obj_to_ptr<const dict_view_t>(lhs);
    // Only a keys view can use the map's lookup, because only its members are what the table is
    // searched by.
    if (op != KY_BINARY_OP_CONTAINS || view->kind != DICT_VIEW_KEYS) {
        // Other views answer `in` by iterating.
        return KY_OBJ_NULL;
    }
    return ky_obj_new_bool(ky_map_lookup(&as_dict(view->dict)->map, rhs, KY_MAP_LOOKUP) != nullptr);
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_dict_view, KY_QSTR_dict_view, KY_TYPE_FLAG_NONE,
    KY_SLOT(print, dict_view_print), KY_SLOT(unary_op, dict_view_unary_op),
    KY_SLOT(binary_op, dict_view_binary_op), KY_SLOT_GETITER(dict_view_getiter));

static ky_obj_t new_dict_view(ky_obj_t dict, dict_view_kind_t kind) {
    dict_view_t *view = ky_obj_malloc(dict_view_t, &ky_type_dict_view);
    view->dict = dict;
    view->kind = kind;
    return ky_obj_from_ptr(view);
}

// ---- Methods ----

static ky_obj_t dict_clear(ky_obj_t self_in) {
    ky_obj_dict_t *self = as_dict(self_in);
    dict_check_mutable(self);
    ky_map_clear(&self->map);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);

static ky_obj_t dict_copy(ky_obj_t self_in) {
    return ky_obj_dict_copy(self_in);
}
static KY_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, dict_copy);

static ky_obj_t dict_fromkeys(size_t n_args, const ky_obj_t *args) {
    ky_obj_t cls = args[0];
    ky_obj_t iterable = args[1];
    ky_obj_t value = n_args > 2 ? args[2] : ky_const_none;
    const ky_obj_type_t *type = ky_obj_to_ptr<const ky_obj_type_t>(cls);
    // The two native types are filled directly through the map. For any other class the object is
    // made by calling the class and filled through the general subscript store.
    bool native = type == &ky_type_dict || type == &ky_type_ordereddict;
    ky_obj_t d;
    if (native) {
        // Room for every key when the iterable knows its length.
        ky_obj_t len = ky_obj_len_maybe(iterable);
        // The length only sizes the table in advance. If it is unknown, the dict starts with room
        // for none and grows as keys arrive.
        size_t n = len == KY_OBJ_NULL ? 0 : (size_t)ky_obj_small_int_value(len);
        d = ky_obj_from_ptr(new_dict_of_type(type, n));
    } else {
        d = ky_call_function_0(cls);
    }
    ky_obj_iter_buf_t iter_buf;
    ky_obj_t iter = ky_getiter(iterable, &iter_buf);
    ky_obj_t key;
    // The same value object is stored under each key, so fromkeys("ab", []) gives two keys sharing
    // one list. Repeated keys collapse into one entry.
    while ((key = ky_iternext(iter)) != KY_OBJ_NULL) {
        if (native) {
            ky_map_lookup(&as_dict(d)->map, key, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
        } else {
            ky_obj_subscr(d, key, value);
        }
    }
    return d;
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
// The classmethod wrapper is what puts the class, rather than an instance, in args[0].
static constinit const ky_obj_static_class_method_t dict_fromkeys_obj = {
    {&ky_type_classmethod}, KY_ROM_PTR(&dict_fromkeys_fun_obj)};

static ky_obj_t dict_get(size_t n_args, const ky_obj_t *args) {
    ky_map_elem_t *elem = ky_map_lookup(&as_dict(args[0])->map, args[1], KY_MAP_LOOKUP);
    // The test is on the entry, not its value, so a key stored with None returns that None and not
    // the default.
    if (elem != nullptr) {
        return elem->value;
    }
    return n_args > 2 ? args[2] : ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);

static ky_obj_t dict_setdefault(size_t n_args, const ky_obj_t *args) {
    ky_obj_dict_t *self = as_dict(args[0]);
    ky_map_elem_t *elem = ky_map_lookup(&self->map, args[1], KY_MAP_LOOKUP);
    if (elem != nullptr) {
        return elem->value;
    }
    // The check comes after the lookup, so a read-only dict can still answer for a key it holds;
    // it is refused only when an entry would have to be added.
    dict_check_mutable(self);
    ky_obj_t value = n_args > 2 ? args[2] : ky_const_none;
    ky_map_lookup(&self->map, args[1], KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return value;
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);

static ky_obj_t dict_pop(size_t n_args, const ky_obj_t *args) {
    ky_obj_dict_t *self = as_dict(args[0]);
    // This must come before the lookup, which removes the entry as it finds it. A read-only dict
    // is therefore refused even if the key is absent and a default was given.
    dict_check_mutable(self);
    ky_map_elem_t *elem = ky_map_lookup(&self->map, args[1], KY_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == nullptr) {
        if (n_args > 2) {
            return args[2];
        }
        ky_raise_type_arg(&ky_type_KeyError, args[1]);
    }
    // The removed entry still carries its value here. It is read first and then cleared, so the
    // table does not keep the object alive.
    ky_obj_t value = elem->value;
    elem->value = KY_OBJ_NULL;
    return value;
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);

static ky_obj_t dict_popitem(ky_obj_t self_in) {
    ky_obj_dict_t *self = as_dict(self_in);
    dict_check_mutable(self);
    // This also protects the index arithmetic below: with at least one entry, the position found
    // cannot drop below 0.
    if (self->map.used == 0) {
        ky_raise_msg_varg(&ky_type_KeyError, KY_ERROR_TEXT("pop from empty %q"), (qstr)KY_QSTR_dict);
    }
    // An ordered dict gives up its newest entry, a hashed one its first in
    // table order.
    size_t pos;
    if (self->map.is_ordered) {
        pos = self->map.used - 1;
    } else {
        pos = 0;
        // The walk leaves pos one past the slot it found, so it is stepped back: a first filled
        // slot of 2 gives 3, then 2.
        ky_dict_iter_next(self, &pos);
        pos--;
    }
    ky_obj_t pair[2] = {self->map.table[pos].key, self->map.table[pos].value};
    // The tuple is made before the entry is removed, so if the allocation raises, the dict still
    // holds the entry.
    ky_obj_t res = ky_obj_new_tuple(2, pair);
    dict_remove_slot(&self->map, pos);
    return res;
}
static KY_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);

static ky_obj_t dict_update(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    ky_obj_dict_t *self = as_dict(args[0]);
    dict_check_mutable(self);
    // The count includes self, so 2 means one positional source. The function object sets only a
    // minimum of 1, which leaves the upper limit to this test.
    if (n_args > 2) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("function expected at most %d arguments, got %d"), 2, (int)n_args);
    }
    if (n_args == 2) {
        dict_update_from(self, args[1]);
    }
    dict_update_kw(self, kw_args);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update);

static ky_obj_t dict_keys(ky_obj_t self_in) {
    return new_dict_view(self_in, DICT_VIEW_KEYS);
}
static KY_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);

static ky_obj_t dict_values(ky_obj_t self_in) {
    return new_dict_view(self_in, DICT_VIEW_VALUES);
}
static KY_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);

static ky_obj_t dict_items(ky_obj_t self_in) {
    return new_dict_view(self_in, DICT_VIEW_ITEMS);
}
static KY_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);

static ky_obj_t dict_move_to_end(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    static const ky_arg_t allowed[] = {
        {KY_QSTR_key, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_last, KY_ARG_BOOL, {.u_bool = true}},
    };
    // The method table is shared with dict, so a plain dict can reach this method too. It is
    // rejected because shifting the entries of a hashed table would put them where lookups do not
    // expect them.
    ky_arg_validate_type(args[0], &ky_type_ordereddict, KY_QSTR_self);
    ky_arg_val_t vals[2];
    ky_arg_parse_all(n_args - 1, args + 1, kw_args, KY_ARRAY_SIZE(allowed), allowed, vals);
    ky_obj_dict_t *self = as_dict(args[0]);
    dict_check_mutable(self);
    ky_map_t *map = &self->map;
    ky_map_elem_t *elem = ky_map_lookup(map, vals[0].u_obj, KY_MAP_LOOKUP);
    if (elem == nullptr) {
        ky_raise_type_arg(&ky_type_KeyError, vals[0].u_obj);
    }
    // The lookup returns a pointer into the table, and the difference from its start is the
    // entry's index.
    size_t pos = (size_t)(elem - map->table);
    // The entry is copied out first, because the moves below overwrite its slot.
    ky_map_elem_t moved = *elem;
    if (vals[1].u_bool) {
        // With 4 used and pos 1, entries 2 and 3 move down to 1 and 2, and the moved entry lands
        // in slot 3. If it is already last, nothing shifts.
        memmove(&map->table[pos], &map->table[pos + 1], (map->used - pos - 1) * sizeof(ky_map_elem_t));
        map->table[map->used - 1] = moved;
    } else {
        // Moving to the front shifts the earlier entries up: with pos 2, entries 0 and 1 go to 1
        // and 2, and slot 0 takes the moved entry.
        memmove(&map->table[1], &map->table[0], pos * sizeof(ky_map_elem_t));
        map->table[0] = moved;
    }
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 1, dict_move_to_end);

// This and the next two methods make item access callable by name, for example from a derived
// class that overrides one of them and still wants the dict's behaviour.
static ky_obj_t dict_getitem_meth(ky_obj_t self_in, ky_obj_t key) {
    return ky_obj_dict_get(self_in, key);
}
static KY_DEFINE_CONST_FUN_OBJ_2(dict_getitem_obj, dict_getitem_meth);

static ky_obj_t dict_setitem_meth(ky_obj_t self_in, ky_obj_t key, ky_obj_t value) {
    ky_obj_dict_store(self_in, key, value);
    // The store function returns the dict for C callers, so the method returns None itself.
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_3(dict_setitem_obj, dict_setitem_meth);

static ky_obj_t dict_delitem_meth(ky_obj_t self_in, ky_obj_t key) {
    ky_obj_dict_delete(self_in, key);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_2(dict_delitem_obj, dict_delitem_meth);

static const ky_rom_map_elem_t dict_locals_dict_table[] = {
    {KY_ROM_QSTR(KY_QSTR_clear), KY_ROM_PTR(&dict_clear_obj)},
    {KY_ROM_QSTR(KY_QSTR_copy), KY_ROM_PTR(&dict_copy_obj)},
    {KY_ROM_QSTR(KY_QSTR_fromkeys), KY_ROM_PTR(&dict_fromkeys_obj)},
    {KY_ROM_QSTR(KY_QSTR_get), KY_ROM_PTR(&dict_get_obj)},
    {KY_ROM_QSTR(KY_QSTR_items), KY_ROM_PTR(&dict_items_obj)},
    {KY_ROM_QSTR(KY_QSTR_keys), KY_ROM_PTR(&dict_keys_obj)},
    {KY_ROM_QSTR(KY_QSTR_move_to_end), KY_ROM_PTR(&dict_move_to_end_obj)},
    {KY_ROM_QSTR(KY_QSTR_pop), KY_ROM_PTR(&dict_pop_obj)},
    {KY_ROM_QSTR(KY_QSTR_popitem), KY_ROM_PTR(&dict_popitem_obj)},
    {KY_ROM_QSTR(KY_QSTR_setdefault), KY_ROM_PTR(&dict_setdefault_obj)},
    {KY_ROM_QSTR(KY_QSTR_update), KY_ROM_PTR(&dict_update_obj)},
    {KY_ROM_QSTR(KY_QSTR_values), KY_ROM_PTR(&dict_values_obj)},
    {KY_ROM_QSTR(KY_QSTR___getitem__), KY_ROM_PTR(&dict_getitem_obj)},
    {KY_ROM_QSTR(KY_QSTR___setitem__), KY_ROM_PTR(&dict_setitem_obj)},
    {KY_ROM_QSTR(KY_QSTR___delitem__), KY_ROM_PTR(&dict_delitem_obj)},
};
static KY_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);

KY_DEFINE_CONST_OBJ_TYPE(ky_type_dict, KY_QSTR_dict, KY_TYPE_FLAG_PRINT_JSON,
    KY_SLOT(make_new, dict_make_new), KY_SLOT(print, dict_print), KY_SLOT(unary_op, dict_unary_op),
    KY_SLOT(binary_op, dict_binary_op), KY_SLOT(subscr, dict_subscr), KY_SLOT_GETITER(dict_getiter),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&dict_locals_dict)));

// With dict as its parent and the same slots, this type differs in the type pointer passed to
// dict_make_new, which is what selects the ordered map.
KY_DEFINE_CONST_OBJ_TYPE(ky_type_ordereddict, KY_QSTR_OrderedDict, KY_TYPE_FLAG_PRINT_JSON,
    KY_SLOT(make_new, dict_make_new), KY_SLOT(print, dict_print), KY_SLOT(unary_op, dict_unary_op),
    KY_SLOT(binary_op, dict_binary_op), KY_SLOT(subscr, dict_subscr), KY_SLOT_GETITER(dict_getiter),
    KY_SLOT(parent, &ky_type_dict), KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&dict_locals_dict)));
