// Classes and instances: the `type` and `object` types, user classes made at
// run time with generic slots that look up special methods along the class
// hierarchy (or forward to a wrapped native object), attribute lookup
// through bases, super(), property, staticmethod and classmethod, and the
// subclass tests.
#include <string.h>

#include "py/gc.h"
#include "py/kyprint.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// Builds classes at run time and carries out operations on their instances. ky_obj_new_type fills
// a class record with generic slots; the operator slots use instance_lookup to find a special
// method, then call it, or on a sentinel answer pass the operation to the native object in
// subobj[0]. Lookups without a slot offset go through caches that stay valid while
// ky_map_keys_version is unchanged. ky_obj_instance_make_new runs __new__, then __init__, and then
// makes the native object if __init__ has not done so; until that moment subobj[0] holds a
// placeholder.
#define SLOT_OFFSET(kind) offsetof(ky_obj_type_t, idx.slot_index_##kind)

static bool is_type_record(ky_obj_t o) {
    return ky_obj_is_type(o, &ky_type_type);
}

// The null test matters because a lookup that has only a class, such as the one for __del__ in
// ky_obj_new_instance, passes a null object.
static bool is_instance(ky_obj_t o) {
    return o != KY_OBJ_NULL && ky_obj_is_obj(o) && ky_obj_is_instance_type(ky_obj_get_type(o));
}

static ky_obj_instance_t *as_instance(ky_obj_t o) {
    return ky_obj_to_ptr<ky_obj_instance_t>(o);
}

// The bases of a type: none, one, or the items of its base tuple.
struct type_bases_t {
    size_t len;
    // With one base this points at the struct's own member single, so a copy of the struct would
    // still point into the first one.
    const ky_obj_t *items;
    ky_obj_t single;
};

// A class written without bases gives a length of 0. object is not added here; callers that need
// it deal with it themselves.
static void get_bases(const ky_obj_type_t *type, type_bases_t *bases) {
    bases->len = 0;
    bases->items = nullptr;
    if (!KY_OBJ_TYPE_HAS_SLOT(type, parent)) {
        return;
    }
    const void *parent = KY_OBJ_TYPE_GET_SLOT(type, parent);
    // The parent slot holds either a type record or a tuple of them. Both start with a type word,
    // which tells them apart.
    if (((const ky_obj_base_t *)parent)->type == &ky_type_tuple) {
        const ky_obj_tuple_t *t = (const ky_obj_tuple_t *)parent;
        bases->len = t->len;
        bases->items = t->items;
    } else {
        bases->single = ky_obj_from_ptr(parent);
        bases->len = 1;
        bases->items = &bases->single;
    }
}

// Placeholder for the native object until it is made; also the function
// super().__init__() reaches when the next base is native.
static ky_obj_t native_base_init_wrapper(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args);
static KY_DEFINE_CONST_FUN_OBJ_KW(native_base_init_wrapper_obj, 1, native_base_init_wrapper);

static bool native_is_placeholder(ky_obj_t native) {
    return native == ky_obj_from_ptr(&native_base_init_wrapper_obj);
}

// The placeholder is a real function object, so without this check an operation forwarded too
// early would act on that function instead of failing.
void ky_obj_assert_native_inited(ky_obj_t native_obj) {
    if (native_is_placeholder(native_obj)) {
        ky_raise_NotImplementedError(KY_ERROR_TEXT("Call super().__init__() before accessing native object."));
    }
}

// The class must have a native base: only then does the instance have a subobj slot at all.
static ky_obj_t native_of(ky_obj_t self_in) {
    ky_obj_t native = as_instance(self_in)->subobj[0];
    ky_obj_assert_native_inited(native);
    return native;
}

// The one native base in a class's hierarchy. Two different ones are a
// conflict; the same one reached along two paths is not.
struct native_search_t {
    const ky_obj_type_t *found;
    bool conflict;
};

// All bases but the last are searched by recursion and the last by looping, so a long chain of
// single inheritance uses no extra stack.
static void find_native_base(const ky_obj_type_t *type, native_search_t *s) {
    for (;;) {
        // object is a native type but brings no native object to wrap, so it never counts as the
        // native base.
        if (type == &ky_type_object) {
            return;
        }
        if (ky_obj_is_native_type(type)) {
            // Bases int and str set the conflict. Two user classes that both derive from list do
            // not, because the second path finds the same type again.
            if (s->found != nullptr && s->found != type) {
                s->conflict = true;
            }
            s->found = type;
            return;
        }
        type_bases_t bases;
        get_bases(type, &bases);
        if (bases.len == 0) {
            return;
        }
        for (size_t i = 0; i + 1 < bases.len; i++) {
            find_native_base(ky_obj_to_ptr<const ky_obj_type_t>(bases.items[i]), s);
        }
        type = ky_obj_to_ptr<const ky_obj_type_t>(bases.items[bases.len - 1]);
    }
}

// The conflict flag can be dropped here because ky_obj_new_type refuses to create a class that has
// one.
const ky_obj_type_t *ky_obj_native_base(const ky_obj_type_t *type) {
    native_search_t s = {nullptr, false};
    find_native_base(type, &s);
    return s.found;
}

// ---- Class lookup ----

// A lookup along a class hierarchy. obj is the instance, or the class for a
// class-level lookup (is_type), or null. With a slot offset, a native type
// that has that slot answers KY_OBJ_SENTINEL: the operation goes to the
// native object.
struct class_lookup_data {
    ky_obj_t obj;
    qstr attr;
    // The byte offset of a slot's index within the type record, or 0 for a lookup that is never
    // forwarded. No slot has offset 0, since the record starts with its type word.
    size_t slot_offset;
    // Two words: the member found and the object to pass as its first argument, or null. dest[0]
    // must be null on entry, because a miss leaves it untouched.
    ky_obj_t *dest;
    bool is_type;
};

// The offset leads to a one-byte slot index, where 0 means that the type lacks the slot. Iteration
// is special: flags alone can make a type iterable, so they are tested as well.
static bool type_has_slot_at(const ky_obj_type_t *type, size_t slot_offset) {
    if (*((const uint8_t *)type + slot_offset) != 0) {
        return true;
    }
    return slot_offset == SLOT_OFFSET(iter) && (type->flags & KY_TYPE_FLAG_ITER_MASK) != 0;
}

static void class_lookup_walk(class_lookup_data *lookup, const ky_obj_type_t *type);

// Caches of lookups on instances: names known to be absent from an
// instance's members, valid while no map has gained or lost a key
// (ky_map_keys_version unchanged), and where a name is found (or that it is
// not) along a hierarchy made only of user classes, valid while no map but
// instance members has (ky_map_shared_keys_version unchanged). Entries hold plain pointers that
// are compared, never followed unless the version still matches.
struct member_absent_entry_t {
    const ky_map_t *map;
    ky_obj_t key;
    uint32_t version;
};
struct class_member_entry_t {
    const ky_obj_type_t *type;
    ky_obj_t key;
    uint32_t version;
    // The class whose dict holds the member, which can be a base of type. ky_convert_member_lookup
    // needs it.
    const ky_obj_type_t *owner;
    ky_map_elem_t *elem;  // null: not found
};
// Two ways per set: the methods one class calls in turn would otherwise
// keep evicting each other from a slot they share.
static constexpr size_t LOOKUP_CACHE_SIZE = 64;
// One instance map per object: absent names of many objects are asked for.
static constexpr size_t MEMBER_ABSENT_CACHE_SIZE = 128;
static member_absent_entry_t member_absent_cache[MEMBER_ABSENT_CACHE_SIZE];
static class_member_entry_t class_member_cache[LOOKUP_CACHE_SIZE];
static uint32_t lookup_cache_seen_version;
static uint32_t class_cache_seen_version;

// A multiplicative hash of the address and the name, its top bits taken:
// how well entries spread does not depend on where the heap lies.
static inline size_t lookup_cache_index(const void *p, ky_obj_t key, size_t size = LOOKUP_CACHE_SIZE) {
    uint32_t h = ((uint32_t)(uintptr_t)p ^ ((uint32_t)key * 0x85EBCA6Bu)) * 0x9E3779B1u;
    // For size 32 the shift is 32 - 5 = 27, which leaves an index from 0 to 31. For size 128 it is
    // 25, which leaves 0 to 127.
    return h >> (32 - __builtin_ctz((unsigned)size));
}

// The current versions; entries from before a counter wrapped are dropped.
static uint32_t lookup_cache_version(void) {
    uint32_t v = ky_map_keys_version;
    if (v < lookup_cache_seen_version) {
        memset(member_absent_cache, 0, sizeof(member_absent_cache));
    }
    lookup_cache_seen_version = v;
    return v;
}
static uint32_t class_cache_version(void) {
    uint32_t v = ky_map_shared_keys_version;
    if (v < class_cache_seen_version) {
        memset(class_member_cache, 0, sizeof(class_member_cache));
    }
    class_cache_seen_version = v;
    return v;
}

// The entry of the class cache that holds (type, key) at this version, or
// null.
static class_member_entry_t *class_cache_find(const ky_obj_type_t *type, ky_obj_t key, uint32_t version) {
    class_member_entry_t *set = &class_member_cache[lookup_cache_index(type, key, LOOKUP_CACHE_SIZE / 2) * 2];
    for (int way = 0; way < 2; way++) {
        class_member_entry_t *e = &set[way];
        if (e->type == type && e->key == key && e->version == version &&
            (e->elem == nullptr || e->elem->key == key)) {
            return e;
        }
    }
    return nullptr;
}

// The entry to fill with (type, key): the first way of its set, whose
// current content, if still valid, moves to the second.
static class_member_entry_t *class_cache_entry_to_fill(const ky_obj_type_t *type, ky_obj_t key, uint32_t version) {
    class_member_entry_t *set = &class_member_cache[lookup_cache_index(type, key, LOOKUP_CACHE_SIZE / 2) * 2];
    if (set[0].version == version) {
        set[1] = set[0];
    }
    return &set[0];
}

// The member of an instance, as a lookup of its members finds it.
static ky_map_elem_t *instance_member_lookup(ky_obj_instance_t *self, qstr attr) {
    ky_obj_t key = ky_obj_new_qstr(attr);
    // This quick probe can only confirm that the name is there. A null answer proves nothing, so
    // the search goes on.
    ky_map_elem_t *elem = ky_map_find_cached_qstr(&self->members, key);
    if (elem != nullptr) {
        return elem;
    }
    uint32_t version = lookup_cache_version();
    member_absent_entry_t *e = &member_absent_cache[lookup_cache_index(&self->members, key, MEMBER_ABSENT_CACHE_SIZE)];
    // Different maps and names can share this entry, so all three fields must match before the
    // name is taken as absent. A new instance at a freed one's address does no harm: it starts
    // with no members, and adding one changes the version.
    if (e->map == &self->members && e->key == key && e->version == version) {
        return nullptr;
    }
    elem = ky_map_lookup(&self->members, key, KY_MAP_LOOKUP);
    // Only misses are remembered. A hit is never stored here, so this cache can never supply a
    // value.
    if (elem == nullptr) {
        e->map = &self->members;
        e->key = key;
        e->version = version;
    }
    return elem;
}

// The lookup along a hierarchy of user classes only, in the order of
// class_lookup_walk: 1 found (owner and entry set), 0 not found, -1 a
// native type is on the way (then only the full walk answers).
static int plain_class_lookup(const ky_obj_type_t *type, ky_obj_t key, const ky_obj_type_t **owner,
                              ky_map_elem_t **elem) {
    for (;;) {
        // A native type may answer through its slots or its wrapped object, which a dict search
        // cannot tell. Even if a later base has the name, the result would be unsure, so the
        // search stops at once.
        if (!ky_obj_is_instance_type(type)) {
            return -1;
        }
        if (KY_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            ky_map_elem_t *e = ky_map_lookup(&KY_OBJ_TYPE_GET_SLOT(type, locals_dict)->map, key, KY_MAP_LOOKUP);
            if (e != nullptr) {
                *owner = type;
                *elem = e;
                return 1;
            }
        }
        type_bases_t bases;
        get_bases(type, &bases);
        if (bases.len == 0) {
            return 0;
        }
        for (size_t i = 0; i + 1 < bases.len; i++) {
            // object's members are not part of this search. type_attr and super_attr ask object in
            // a step of their own.
            if (bases.items[i] == ky_obj_from_ptr(&ky_type_object)) {
                continue;
            }
            // The order is depth first and left to right. With B(A), C(A) and D(B, C), a name
            // missing in D and B is looked for in A before C. A result of -1 also ends the search,
            // since the native type comes before the remaining bases.
            int r = plain_class_lookup(ky_obj_to_ptr<const ky_obj_type_t>(bases.items[i]), key, owner, elem);
            if (r != 0) {
                return r;
            }
        }
        type = ky_obj_to_ptr<const ky_obj_type_t>(bases.items[bases.len - 1]);
        if (type == &ky_type_object) {
            return 0;
        }
    }
}

// What class_lookup_walk does with a member found in a user class.
static void class_member_found(class_lookup_data *lookup, const ky_obj_type_t *owner, ky_obj_t value) {
    // A property is handed over as it is, so that the caller can run its getter or setter with the
    // right object.
    if (ky_obj_is_type(value, &ky_type_property)) {
        lookup->dest[0] = value;
    } else {
        ky_convert_member_lookup(lookup->obj, owner, value, lookup->dest);
    }
}

static void class_lookup(class_lookup_data *lookup, const ky_obj_type_t *type) {
    if (lookup->slot_offset != 0 || lookup->is_type || !ky_obj_is_instance_type(type)) {
        class_lookup_walk(lookup, type);
        return;
    }
    ky_obj_t key = ky_obj_new_qstr(lookup->attr);
    uint32_t version = class_cache_version();
    class_member_entry_t *e = class_cache_find(type, key, version);
    if (e != nullptr) {
        if (e->elem != nullptr) {
            class_member_found(lookup, e->owner, e->elem->value);
        }
        return;
    }
    const ky_obj_type_t *owner = nullptr;
    ky_map_elem_t *elem = nullptr;
    int r = plain_class_lookup(type, key, &owner, &elem);
    if (r < 0 || (r > 0 && elem->key != key)) {
        class_lookup_walk(lookup, type);
        return;
    }
    // The lookups above change no keys, so the version still holds.
    e = class_cache_entry_to_fill(type, key, version);
    e->type = type;
    e->key = key;
    e->version = version;
    e->owner = owner;
    e->elem = elem;
    if (elem != nullptr) {
        class_member_found(lookup, owner, elem->value);
    }
}

// At each type the order is: native slot, class dict, attributes of the wrapped native object,
// then the bases. plain_class_lookup must visit classes in the same order, since its cached
// results stand in for this walk.
static void class_lookup_walk(class_lookup_data *lookup, const ky_obj_type_t *type) {
    ky_obj_t *dest = lookup->dest;
    for (;;) {
        // This comes before the dict, so for a class derived from list the length is taken from
        // the native list. A __len__ in the user class is met earlier on the way and wins.
        if (lookup->slot_offset != 0 && ky_obj_is_native_type(type) && type_has_slot_at(type, lookup->slot_offset)) {
            dest[0] = KY_OBJ_SENTINEL;
            return;
        }
        if (KY_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            ky_map_t *map = &KY_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
            ky_map_elem_t *elem = ky_map_lookup(map, ky_obj_new_qstr(lookup->attr), KY_MAP_LOOKUP);
            if (elem != nullptr) {
                if (lookup->is_type) {
                    // A class-level lookup binds class methods to the class
                    // that was asked, not the base where the member is.
                    ky_convert_member_lookup(KY_OBJ_NULL, ky_obj_to_ptr<const ky_obj_type_t>(lookup->obj),
                                             elem->value, dest);
                } else if (ky_obj_is_type(elem->value, &ky_type_property)) {
                    dest[0] = elem->value;
                } else {
                    ky_obj_t self = lookup->obj;
                    // object is left out of this switch because its methods, such as __setattr__,
                    // work on the instance record itself.
                    if (ky_obj_is_native_type(type) && type != &ky_type_object && is_instance(self)) {
                        // A method of the native base works on the native
                        // object, never on the instance record.
                        self = native_of(self);
                    }
                    ky_convert_member_lookup(self, type, elem->value, dest);
                }
                return;
            }
        }
        // The native object may have attributes that are in no class dict, so it is asked
        // directly.
        if (!lookup->is_type && ky_obj_is_native_type(type) && type != &ky_type_object && is_instance(lookup->obj)) {
            ky_obj_t native = as_instance(lookup->obj)->subobj[0];
            // Here the placeholder is skipped without an error, because __init__ itself is looked
            // up while the native object does not exist yet.
            if (!native_is_placeholder(native)) {
                ky_load_method_maybe(native, lookup->attr, dest);
                if (dest[0] != KY_OBJ_NULL) {
                    return;
                }
            }
        }
        type_bases_t bases;
        get_bases(type, &bases);
        if (bases.len == 0) {
            return;
        }
        for (size_t i = 0; i + 1 < bases.len; i++) {
            if (bases.items[i] == ky_obj_from_ptr(&ky_type_object)) {
                continue;
            }
            // Going through class_lookup lets a branch made only of user classes use the cache,
            // even when another branch has a native type.
            class_lookup(lookup, ky_obj_to_ptr<const ky_obj_type_t>(bases.items[i]));
            if (dest[0] != KY_OBJ_NULL) {
                return;
            }
        }
        type = ky_obj_to_ptr<const ky_obj_type_t>(bases.items[bases.len - 1]);
        if (type == &ky_type_object) {
            return;
        }
    }
}

// Looks attr up for an instance: dest[0] null when not found, the
// sentinel when the operation is forwarded.
static void instance_lookup(ky_obj_t self_in, qstr attr, size_t slot_offset, ky_obj_t *dest) {
    // A lookup reports a miss by leaving dest alone, so values left from an earlier lookup have to
    // be cleared first.
    dest[0] = KY_OBJ_NULL;
    dest[1] = KY_OBJ_NULL;
    class_lookup_data lookup = {self_in, attr, slot_offset, dest, false};
    class_lookup(&lookup, ky_obj_get_type(self_in));
}

// ---- Calling what a lookup found ----

// dest as a lookup leaves it: (function, self) or (function, null).
// The special methods found on instances may themselves be instances (or
// descriptors) that end up here again without ever entering bytecode, so
// every call through these helpers checks the machine stack.
static ky_obj_t call_found(const ky_obj_t *dest, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    ky_cstack_check();
    if (dest[1] == KY_OBJ_NULL) {
        return ky_call_function_n_kw(dest[0], n_args, n_kw, args);
    }
    return ky_call_method_self_n_kw(dest[0], dest[1], n_args, n_kw, args);
}

static ky_obj_t call_found_0(const ky_obj_t *dest) {
    ky_cstack_check();
    ky_obj_t a[2] = {dest[0], dest[1]};
    return ky_call_method_n_kw(0, 0, a);
}

static ky_obj_t call_found_1(const ky_obj_t *dest, ky_obj_t arg) {
    ky_cstack_check();
    ky_obj_t a[3] = {dest[0], dest[1], arg};
    return ky_call_method_n_kw(1, 0, a);
}

static ky_obj_t call_found_2(const ky_obj_t *dest, ky_obj_t arg1, ky_obj_t arg2) {
    ky_cstack_check();
    ky_obj_t a[4] = {dest[0], dest[1], arg1, arg2};
    return ky_call_method_n_kw(2, 0, a);
}

// The getter of a property, called with obj.
static ky_obj_t property_get(ky_obj_t prop, ky_obj_t obj) {
    ky_obj_t getter = ky_obj_to_ptr<const ky_obj_property_t>(prop)->proxy[0];
    // None is what property_make_new stores for a function that was not given.
    if (getter == ky_const_none) {
        ky_raise_AttributeError(KY_ERROR_TEXT("unreadable attribute"));
    }
    return ky_call_function_1(getter, obj);
}

// For a member that is not a method: member.__get__(obj, owner) if it has
// __get__, else the member itself.
static ky_obj_t apply_get_descriptor(ky_obj_t member, ky_obj_t obj, ky_obj_t owner) {
    // Finding __get__ on the member may apply a descriptor again.
    ky_cstack_check();
    ky_obj_t get[2];
    ky_load_method_maybe(member, KY_QSTR___get__, get);
    if (get[0] == KY_OBJ_NULL) {
        return member;
    }
    return call_found_2(get, obj, owner);
}

// ---- Instances ----

ky_obj_t ky_obj_new_instance(const ky_obj_type_t *cls, const ky_obj_type_t **native_base) {
    *native_base = ky_obj_native_base(cls);
    size_t num_native = *native_base != nullptr ? 1 : 0;
    // The record is followed by one word for the native object, and only when the class has a
    // native base. Code must not touch subobj[0] otherwise.
    size_t size = sizeof(ky_obj_instance_t) + num_native * sizeof(ky_obj_t);
    // Only instances of classes with __del__ pay for a finaliser.
    ky_obj_t del[2] = {KY_OBJ_NULL, KY_OBJ_NULL};
    // The lookup runs before the allocation because the finaliser is chosen there. A __del__ added
    // to the class later has no effect on instances that already exist.
    class_lookup_data lookup = {KY_OBJ_NULL, KY_QSTR___del__, 0, del, false};
    class_lookup(&lookup, cls);
    ky_obj_instance_t *o = (ky_obj_instance_t *)(del[0] != KY_OBJ_NULL
                                                    ? ky_obj_malloc_with_finaliser_helper(size, cls)
                                                    : ky_obj_malloc_helper(size, cls));
    ky_map_init(&o->members, 0);
    if (num_native) {
        // The marker lets later code tell an object still to be made from a finished one.
        o->subobj[0] = ky_obj_from_ptr(&native_base_init_wrapper_obj);
    }
    return ky_obj_from_ptr(o);
}

// Gets the instance in args[0] and the constructor arguments after it. The result of the native
// make_new replaces whatever subobj[0] held, so a second call puts a new native object in place of
// the first.
static ky_obj_t native_base_init_wrapper(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    ky_obj_t self_in = args[0];
    if (!is_instance(self_in)) {
        ky_raise_TypeError(nullptr);
    }
    // The search starts at the instance's own class, so it finds the same native base whichever
    // class in the hierarchy made the call.
    const ky_obj_type_t *native = ky_obj_native_base(ky_obj_get_type(self_in));
    if (native == nullptr) {
        ky_raise_TypeError(nullptr);
    }
    // The keyword pairs follow the positional arguments in the call's array.
    as_instance(self_in)->subobj[0] = KY_OBJ_TYPE_GET_SLOT(native, make_new)(native, n_args - 1, kw_args->used, args + 1);
    return ky_const_none;
}

ky_obj_t ky_obj_instance_make_new(const ky_obj_type_t *self, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    KY_ASSERT(ky_obj_is_instance_type(self));
    ky_obj_t dest[2] = {KY_OBJ_NULL, KY_OBJ_NULL};
    // The slot offset stops the search at a native base that has make_new, so its own __new__ is
    // not called with a user class.
    class_lookup_data lookup = {KY_OBJ_NULL, KY_QSTR___new__, SLOT_OFFSET(make_new), dest, false};
    class_lookup(&lookup, self);

    ky_obj_t o;
    const ky_obj_type_t *native_base;
    // Null and the sentinel both mean that no user __new__ is in the way, and a bare instance is
    // made directly.
    if (dest[0] == KY_OBJ_NULL || dest[0] == KY_OBJ_SENTINEL) {
        o = ky_obj_new_instance(self, &native_base);
    } else {
        // __new__ is a static method, so the lookup binds nothing and the class is passed here as
        // the first argument.
        o = ky_call_method_self_n_kw(dest[0], ky_obj_from_ptr(self), n_args, n_kw, args);
        if (ky_obj_get_type(o) != self) {
            // __new__ made something else: it is not initialised here.
            return o;
        }
        // ky_obj_new_instance sets native_base on the other path. Here a user __new__ made the
        // instance, so it has to be found again.
        native_base = ky_obj_native_base(self);
    }

    // __init__ gets the same arguments as __new__. With no slot offset a native base cannot answer
    // with the sentinel, so the test below only has to tell found from missing.
    instance_lookup(o, KY_QSTR___init__, 0, dest);
    if (dest[0] != KY_OBJ_NULL) {
        ky_obj_t r = call_found(dest, n_args, n_kw, args);
        if (r != ky_const_none) {
            ky_raise_TypeError_varg(KY_ERROR_TEXT("__init__() should return None, not '%s'"),
                                    ky_obj_get_type_str(r));
        }
    }

    // With class X(list) and no __init__, X([1, 2]) arrives here with the placeholder, and the
    // list is made from the same [1, 2]. After a call to super().__init__() the test fails and the
    // object made there is kept.
    if (native_base != nullptr && native_is_placeholder(as_instance(o)->subobj[0])) {
        // __init__ did not call super().__init__(): make the native object
        // from the same arguments.
        as_instance(o)->subobj[0] = KY_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
    }
    return o;
}

static void instance_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    // The flag is taken off only for choosing the method. kind keeps it for the native print
    // further down.
    ky_print_kind_t base_kind = kind & (ky_print_kind_t)~PRINT_EXC_SUBCLASS;
    ky_obj_t member[2];
    instance_lookup(self_in, base_kind == PRINT_STR ? KY_QSTR___str__ : KY_QSTR___repr__, SLOT_OFFSET(print),
                    member);
    // str() falls back to __repr__, but repr() never falls back to __str__.
    if (member[0] == KY_OBJ_NULL && base_kind == PRINT_STR) {
        instance_lookup(self_in, KY_QSTR___repr__, SLOT_OFFSET(print), member);
    }
    if (member[0] == KY_OBJ_SENTINEL) {
        ky_obj_t native = native_of(self_in);
        if (ky_obj_is_native_exception_instance(native)) {
            // The class name stands in for the native exception's own.
            if (base_kind != PRINT_STR) {
                ky_print_str(print, qstr_str(ky_obj_get_type(self_in)->name));
            }
            kind |= PRINT_EXC_SUBCLASS;
        }
        ky_obj_print_helper(print, native, kind);
        return;
    }
    if (member[0] != KY_OBJ_NULL) {
        // The string that the method returned is printed in str form; repr form would put quotes
        // around it.
        ky_obj_print_helper(print, call_found_0(member), PRINT_STR);
        return;
    }
    ky_printf(print, "<%q object at %p>", (qstr)ky_obj_get_type(self_in)->name, (void *)self_in);
}

static ky_obj_t instance_unary_op(ky_unary_op_t op, ky_obj_t self_in) {
    // Operations beyond the table, and table entries of 0, have no special method. They are
    // reported as unsupported.
    qstr name = op < KY_UNARY_OP_NUM ? ky_unary_op_method_name[op] : 0;
    if (name == 0) {
        return KY_OBJ_NULL;
    }
    ky_obj_t member[2];
    instance_lookup(self_in, name, SLOT_OFFSET(unary_op), member);
    if (member[0] == KY_OBJ_SENTINEL) {
        // The native object goes through the general ky_unary_op and not straight to its slot, so
        // the usual handling of each operation applies.
        return ky_unary_op(op, native_of(self_in));
    }
    if (member[0] != KY_OBJ_NULL) {
        ky_obj_t r = call_found_0(member);
        switch (op) {
            case KY_UNARY_OP_HASH:
                // __hash__ may return an integer of any size; it is cut down to what a small
                // integer can hold.
                return ky_obj_new_small_int(ky_obj_get_int_truncated(r));
            case KY_UNARY_OP_INT_MAYBE:
                // The conversion must give a real integer, small or large. Any other type raises.
                if (!ky_obj_is_small_int(r) && !ky_obj_is_type(r, &ky_type_int)) {
                    ky_raise_TypeError(nullptr);
                }
                return r;
            case KY_UNARY_OP_LEN:
                // Callers read a length as a small integer.
                return ky_obj_new_small_int(ky_obj_get_int(r));
            case KY_UNARY_OP_BOOL:
                return ky_obj_new_bool(ky_obj_is_true(r));
            default:
                return r;
        }
    }
    if (op == KY_UNARY_OP_HASH) {
        // A class that defines equality without a hash is unhashable.
        instance_lookup(self_in, KY_QSTR___eq__, 0, member);
        if (member[0] != KY_OBJ_NULL) {
            return KY_OBJ_NULL;
        }
        // With no __eq__, an instance equals only itself, so its address is a consistent hash.
        return ky_obj_new_small_int((ky_int_t)self_in);
    }
    return KY_OBJ_NULL;
}

static ky_obj_t instance_binary_op(ky_binary_op_t op, ky_obj_t lhs_in, ky_obj_t rhs_in) {
    qstr name = op < KY_BINARY_OP_NOT_IN ? ky_binary_op_method_name[op] : 0;
    if (name == 0) {
        return KY_OBJ_NULL;
    }
    ky_obj_t member[2];
    instance_lookup(lhs_in, name, SLOT_OFFSET(binary_op), member);
    if (member[0] == KY_OBJ_SENTINEL) {
        if (op >= KY_BINARY_OP_REVERSE_OR && op <= KY_BINARY_OP_REVERSE_POWER &&
            !ky_obj_is_instance_type(ky_obj_get_type(rhs_in))) {
            // rhs op self, where rhs is native and did not answer for self:
            // the operation of rhs with the native object ('ab' * n for a
            // subclass of int).
            return ky_binary_op((ky_binary_op_t)(op - (KY_BINARY_OP_REVERSE_OR - KY_BINARY_OP_OR)), rhs_in,
                                native_of(lhs_in));
        }
        return ky_binary_op(op, native_of(lhs_in), rhs_in);
    }
    if (member[0] == KY_OBJ_NULL) {
        return KY_OBJ_NULL;
    }
    ky_obj_t r = call_found_1(member, rhs_in);
    if (r == ky_const_notimplemented) {
        return KY_OBJ_NULL;
    }
    if (op == KY_BINARY_OP_CONTAINS) {
        return ky_obj_new_bool(ky_obj_is_true(r));
    }
    return r;
}

ky_obj_t ky_obj_instance_call(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    ky_cstack_check();
    ky_obj_t member[2];
    instance_lookup(self_in, KY_QSTR___call__, SLOT_OFFSET(call), member);
    if (member[0] == KY_OBJ_NULL) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("'%q' object isn't callable"), ky_obj_get_type_qstr(self_in));
    }
    if (member[0] == KY_OBJ_SENTINEL) {
        return ky_call_function_n_kw(native_of(self_in), n_args, n_kw, args);
    }
    return call_found(member, n_args, n_kw, args);
}

// Uses the same lookup as ky_obj_instance_call, so the two agree. The sentinel counts as callable,
// and nothing is called, so the native object need not exist yet.
bool ky_obj_instance_is_callable(ky_obj_t self_in) {
    ky_obj_t member[2];
    instance_lookup(self_in, KY_QSTR___call__, SLOT_OFFSET(call), member);
    return member[0] != KY_OBJ_NULL;
}

static ky_obj_t instance_subscr(ky_obj_t self_in, ky_obj_t index, ky_obj_t value) {
    // value says what is asked: the sentinel for a read, null for a delete, anything else for a
    // store.
    qstr name = value == KY_OBJ_SENTINEL ? KY_QSTR___getitem__
                : value == KY_OBJ_NULL   ? KY_QSTR___delitem__
                                         : KY_QSTR___setitem__;
    ky_obj_t member[2];
    instance_lookup(self_in, name, SLOT_OFFSET(subscr), member);
    if (member[0] == KY_OBJ_SENTINEL) {
        // The native object's own slot, given the native object.
        ky_obj_t native = native_of(self_in);
        return KY_OBJ_TYPE_GET_SLOT(ky_obj_get_type(native), subscr)(native, index, value);
    }
    if (member[0] == KY_OBJ_NULL) {
        return KY_OBJ_NULL;
    }
    if (value == KY_OBJ_SENTINEL) {
        return call_found_1(member, index);
    }
    if (value == KY_OBJ_NULL) {
        // The results of __delitem__ and __setitem__ are ignored. None is returned below because
        // null would mean that the operation is unsupported.
        call_found_1(member, index);
    } else {
        call_found_2(member, index, value);
    }
    return ky_const_none;
}

ky_obj_t ky_obj_instance_getiter(ky_obj_t self_in, ky_obj_iter_buf_t *iter_buf) {
    ky_obj_t member[2];
    instance_lookup(self_in, KY_QSTR___iter__, SLOT_OFFSET(iter), member);
    if (member[0] == KY_OBJ_SENTINEL) {
        return ky_getiter(native_of(self_in), iter_buf);
    }
    if (member[0] == KY_OBJ_NULL) {
        return KY_OBJ_NULL;
    }
    // iter_buf stays unused on this path, as __iter__ returns an object of its own.
    return call_found_0(member);
}

static int instance_get_buffer(ky_obj_t self_in, ky_buffer_info_t *bufinfo, ky_uint_t flags) {
    ky_obj_t member[2];
    // No special method stands for the buffer slot, so the lookup has no name and only a native
    // base that has the slot can answer.
    instance_lookup(self_in, KY_QSTR_NULL, SLOT_OFFSET(buffer), member);
    if (member[0] == KY_OBJ_SENTINEL) {
        // The slot returns 0 for success, the reverse of the bool from ky_get_buffer.
        return ky_get_buffer(native_of(self_in), bufinfo, flags) ? 0 : 1;
    }
    return 1;
}

// A read-only copy of a map, as a dict.
static ky_obj_t dict_read_only_copy(const ky_map_t *src) {
    ky_obj_dict_t *d = ky_obj_malloc(ky_obj_dict_t, &ky_type_dict);
    d->map = *src;
    if (src->alloc > 0) {
        d->map.table = m_new(ky_map_elem_t, src->alloc);
        // The whole table is copied, empty slots included, so each entry keeps its position and
        // the copied header still fits. Later stores to the source do not show in the copy, though
        // the values are the same objects.
        memcpy(d->map.table, src->table, src->alloc * sizeof(ky_map_elem_t));
    } else {
        d->map.table = nullptr;
    }
    // Set last, this makes the copy read-only, so a write to __dict__ cannot slip past the
    // bookkeeping in store_member and type_attr.
    d->map.is_fixed = 1;
    return ky_obj_from_ptr(d);
}

// The runtime looks for these names by itself. If __getattr__ could answer, a class that returns
// something for every name would seem to have descriptors and hooks it never defined.
static bool getattr_may_answer(qstr attr) {
    switch (attr) {
        case KY_QSTR___getattr__:
        case KY_QSTR___delete__:
        case KY_QSTR___get__:
        case KY_QSTR___set__:
        case KY_QSTR___delattr__:
        case KY_QSTR___set_name__:
        case KY_QSTR___setattr__:
            return false;
        default:
            return true;
    }
}

// The order is the instance's members, __dict__, the class hierarchy, then __getattr__. A member
// is therefore found before a property of the same name in the class.
static void instance_load_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    ky_obj_instance_t *self = as_instance(self_in);
    ky_map_elem_t *elem = instance_member_lookup(self, attr);
    if (elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    if (attr == KY_QSTR___dict__) {
        dest[0] = dict_read_only_copy(&self->members);
        return;
    }
    const ky_obj_type_t *type = self->base.type;
    class_lookup_data lookup = {self_in, attr, 0, dest, false};
    class_lookup(&lookup, type);
    ky_obj_t member = dest[0];
    if (member != KY_OBJ_NULL) {
        // Without this flag the class and its bases hold no property or descriptor, so what the
        // lookup left in dest is already final.
        if (!(type->flags & KY_TYPE_FLAG_SPECIAL_ACCESSORS)) {
            return;
        }
        if (ky_obj_is_type(member, &ky_type_property)) {
            dest[0] = property_get(member, self_in);
        } else if (dest[1] == KY_OBJ_NULL) {
            // Only an unbound member is asked for __get__; a method already carries its object in
            // dest[1].
            dest[0] = apply_get_descriptor(member, self_in, ky_obj_from_ptr(type));
        }
        return;
    }
    if (getattr_may_answer(attr)) {
        ky_obj_t getattr[2];
        instance_lookup(self_in, KY_QSTR___getattr__, 0, getattr);
        if (getattr[0] != KY_OBJ_NULL) {
            dest[0] = call_found_1(getattr, ky_obj_new_qstr(attr));
            // __getattr__ gives a finished value, so no object may be bound to it.
            dest[1] = KY_OBJ_NULL;
        }
    }
}

// Returns whether the store (value non-null) or delete (null) was done.
static uint32_t *member_names_seen(const ky_obj_type_t *cls);

// A bit standing for a member name in a class's record of names seen.
static inline uint32_t member_name_bit(qstr attr) {
    return ky_class_member_name_bit(attr);
}

// Stores a member of an instance. A member named __class__ or __next__ is
// never what a read of that name gives, so its class is marked and reads on
// its instances take the general way. Every name stored is noted in the
// class (see member_names_seen).
static void store_member(ky_obj_instance_t *self, qstr attr, ky_obj_t value) {
    if (attr == KY_QSTR___class__ || attr == KY_QSTR___next__) {
        const_cast<ky_obj_type_t *>(self->base.type)->flags |= KY_TYPE_FLAG_SHADOWING_MEMBERS;
    }
    *member_names_seen(self->base.type) |= member_name_bit(attr);
    // A new member changes no class and no module: unless the table moved
    // (or a key's own equality ran code, which only other keys than
    // interned strings can make happen), the caches of those stay.
    uint32_t shared_version = ky_map_shared_keys_version;
    const ky_map_elem_t *table = self->members.table;
    bool plain_keys = self->members.all_keys_are_qstrs;
    ky_map_lookup(&self->members, ky_obj_new_qstr(attr), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    if (plain_keys && self->members.table == table) {
        ky_map_shared_keys_version = shared_version;
    }
}

// The order is property, descriptor, __setattr__ or __delattr__, exception state, then the
// members. A null value asks for a delete at each of these steps.
static bool instance_store_attr(ky_obj_t self_in, qstr attr, ky_obj_t value) {
    ky_obj_instance_t *self = as_instance(self_in);
    // The flag is set when the class or a base has an accessor or a hook, or derives from an
    // exception. Other classes skip these lookups.
    if (self->base.type->flags & KY_TYPE_FLAG_SPECIAL_ACCESSORS) {
        ky_obj_t member[2];
        instance_lookup(self_in, attr, 0, member);
        if (member[0] != KY_OBJ_NULL) {
            if (ky_obj_is_type(member[0], &ky_type_property)) {
                const ky_obj_t *proxy = ky_obj_to_ptr<const ky_obj_property_t>(member[0])->proxy;
                // The proxy array holds the getter, setter and deleter at 0, 1 and 2.
                ky_obj_t fun = proxy[value != KY_OBJ_NULL ? 1 : 2];
                if (fun == ky_const_none) {
                    // A property without the needed function refuses the store. It does not fall
                    // through to the members, where a value of the same name would hide the
                    // property.
                    return false;
                }
                if (value != KY_OBJ_NULL) {
                    ky_call_function_2(fun, self_in, value);
                } else {
                    ky_call_function_1(fun, self_in);
                }
                return true;
            }
            // A member that was bound to the instance is a method and not a descriptor, so it is
            // not asked for __set__ or __delete__.
            if (member[1] == KY_OBJ_NULL) {
                ky_obj_t meth[2];
                ky_load_method_maybe(member[0], value != KY_OBJ_NULL ? KY_QSTR___set__ : KY_QSTR___delete__, meth);
                if (meth[0] != KY_OBJ_NULL) {
                    if (value != KY_OBJ_NULL) {
                        call_found_2(meth, self_in, value);
                    } else {
                        call_found_1(meth, self_in);
                    }
                    return true;
                }
            }
        }
        // This lookup leaves out object, so only a hook defined by a class is found. A hook can
        // call object.__setattr__ to store the value without coming back here.
        instance_lookup(self_in, value != KY_OBJ_NULL ? KY_QSTR___setattr__ : KY_QSTR___delattr__, 0, member);
        if (member[0] != KY_OBJ_NULL) {
            if (value != KY_OBJ_NULL) {
                call_found_2(member, ky_obj_new_qstr(attr), value);
            } else {
                call_found_1(member, ky_obj_new_qstr(attr));
            }
            return true;
        }
    }
    if ((attr == KY_QSTR___cause__ || attr == KY_QSTR___context__ || attr == KY_QSTR___suppress_context__ ||
         attr == KY_QSTR___traceback__) &&
        ky_obj_is_exception_instance(self_in)) {
        // The chaining state lives in the wrapped native exception, where
        // raising and printing look for it.
        ky_obj_t native = ky_obj_from_ptr(ky_obj_exception_get_native(self_in));
        // An attr slot reads the sentinel in dest[0] as a store, or as a delete when dest[1] is
        // null, and sets dest[0] to null when it has done the work.
        ky_obj_t dest[2] = {KY_OBJ_SENTINEL, value};
        KY_OBJ_TYPE_GET_SLOT(ky_obj_get_type(native), attr)(native, attr, dest);
        return dest[0] == KY_OBJ_NULL;
    }
    if (value == KY_OBJ_NULL) {
        // Deleting a name that is not there gives false, which the caller reports as a failure.
        return ky_map_lookup(&self->members, ky_obj_new_qstr(attr), KY_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr;
    }
    store_member(self, attr, value);
    return true;
}

static void site_fill(const uint8_t *site, uint8_t kind, const void *receiver, uintptr_t check,
                      ky_map_elem_t *elem);

bool ky_obj_instance_load_method_fast(ky_obj_t self_in, qstr attr, ky_obj_t *dest, const uint8_t *site) {
    const ky_obj_type_t *type = ky_obj_to_ptr<const ky_obj_base_t>(self_in)->type;
    if (KY_OBJ_TYPE_GET_SLOT(type, attr) != ky_obj_instance_attr || attr == KY_QSTR___dict__) {
        return false;
    }
    ky_obj_instance_t *self = as_instance(self_in);
    if ((*member_names_seen(type) & member_name_bit(attr)) != 0 && instance_member_lookup(self, attr) != nullptr) {
        return false;
    }
    ky_obj_t key = ky_obj_new_qstr(attr);
    uint32_t version = class_cache_version();
    const class_member_entry_t *e = class_cache_find(type, key, version);
    if (e == nullptr || e->elem == nullptr) {
        return false;
    }
    ky_obj_t value = e->elem->value;
    if (!ky_obj_is_obj(value)) {
        return false;
    }
    uint32_t flags = ky_obj_to_ptr<const ky_obj_base_t>(value)->type->flags;
    if ((flags & (KY_TYPE_FLAG_BINDS_SELF | KY_TYPE_FLAG_BUILTIN_FUN)) != KY_TYPE_FLAG_BINDS_SELF) {
        return false;
    }
    // What the general load finds for a bytecode function of the class.
    dest[0] = value;
    dest[1] = self_in;
    site_fill(site, KY_SITE_METHOD, type, version, e->elem);
    return true;
}

// ---- Per-instruction caches ----

ky_attr_site_t ky_attr_sites[KY_ATTR_SITE_COUNT];
uint32_t ky_attr_sites_seen_version;

uint32_t ky_attr_sites_reset() {
    memset(ky_attr_sites, 0, sizeof(ky_attr_sites));
    ky_attr_sites_seen_version = ky_map_shared_keys_version;
    return ky_attr_sites_seen_version;
}

bool ky_obj_instance_holds(ky_obj_t self_in, qstr attr) {
    return instance_member_lookup(as_instance(self_in), attr) != nullptr;
}

static void site_fill(const uint8_t *site, uint8_t kind, const void *receiver, uintptr_t check,
                      ky_map_elem_t *elem) {
    ky_attr_site_t *s = ky_attr_site(site);
    if (s->ip == site && s->receiver != receiver && ++s->other_misses < 64) {
        return;
    }
    s->other_misses = 0;
    s->ip = site;
    s->receiver = receiver;
    s->check = check;
    s->elem = elem;
    s->kind = kind;
}

// Names whose loads the general way treats specially before any lookup.
static bool site_name_is_plain(qstr attr) {
    return attr != KY_QSTR___class__ && attr != KY_QSTR___next__ && attr != KY_QSTR___dict__ &&
           attr != KY_QSTR___name__ && attr != KY_QSTR___bases__;
}

// The class whose members a lookup of attr on obj searches from, when the
// answer may be kept in an entry: the instance's class (a user class) for
// an instance that does not hold attr itself, or the user class obj is.
// Sets *through_instance accordingly; null when neither applies.
static const ky_obj_type_t *site_class_of(ky_obj_t obj, qstr attr, bool *through_instance) {
    if (!ky_obj_is_obj(obj) || !site_name_is_plain(attr)) {
        return nullptr;
    }
    const ky_obj_type_t *type = ky_obj_get_type(obj);
    if (ky_obj_is_instance_type(type)) {
        if (KY_OBJ_TYPE_GET_SLOT(type, attr) != ky_obj_instance_attr ||
            (ky_class_instances_may_hold(type, attr) && instance_member_lookup(as_instance(obj), attr) != nullptr)) {
            return nullptr;
        }
        *through_instance = true;
        return type;
    }
    if (type == &ky_type_type && ky_obj_is_instance_type(ky_obj_to_ptr<const ky_obj_type_t>(obj))) {
        *through_instance = false;
        return ky_obj_to_ptr<const ky_obj_type_t>(obj);
    }
    return nullptr;
}

// The slot of the class dict along a hierarchy of user classes that holds
// attr, or null: as the class cache knows it (the general load just filled
// it), else by a lookup.
static ky_map_elem_t *site_class_member(const ky_obj_type_t *cls, qstr attr, uint32_t version) {
    ky_obj_t key = ky_obj_new_qstr(attr);
    const class_member_entry_t *e = class_cache_find(cls, key, version);
    if (e != nullptr) {
        return e->elem;
    }
    const ky_obj_type_t *owner = nullptr;
    ky_map_elem_t *elem = nullptr;
    if (plain_class_lookup(cls, key, &owner, &elem) != 1 || elem->key != key) {
        return nullptr;
    }
    return elem;
}

// Fills the entry for a member of an instance of a user class (a load,
// or a store with stores_plain) when obj holds attr as a member; returns
// whether it does.
static bool site_fill_member(const uint8_t *site, ky_obj_t obj, qstr attr, bool stores_plain) {
    if (!ky_obj_is_obj(obj)) {
        return false;
    }
    const ky_obj_type_t *type = ky_obj_get_type(obj);
    if (!ky_obj_is_instance_type(type) || KY_OBJ_TYPE_GET_SLOT(type, attr) != ky_obj_instance_attr ||
        (stores_plain && (type->flags & KY_TYPE_FLAG_SPECIAL_ACCESSORS) != 0)) {
        return false;
    }
    // A name never stored in an instance of the class is no member.
    ky_map_t *members = &as_instance(obj)->members;
    ky_map_elem_t *elem =
        ky_class_instances_may_hold(type, attr) ? instance_member_lookup(as_instance(obj), attr) : nullptr;
    if (elem == nullptr) {
        return false;
    }
    site_fill(site, KY_SITE_MEMBER, type, (uintptr_t)(elem - members->table), nullptr);
    return true;
}

void ky_attr_site_load_method_miss(const uint8_t *site, ky_obj_t obj, qstr attr, ky_obj_t *dest) {
    ky_load_method(obj, attr, dest);
    if (dest[1] == KY_OBJ_NULL && site_name_is_plain(attr) && site_fill_member(site, obj, attr, false)) {
        return;
    }
    bool through_instance = false;
    const ky_obj_type_t *cls = site_class_of(obj, attr, &through_instance);
    if (cls == nullptr) {
        return;
    }
    // The general load may have run code: the entry is made from the state
    // as it is now, and only for members the fast path knows how to give.
    uint32_t version = ky_attr_site_version();
    ky_map_elem_t *elem = site_class_member(cls, attr, version);
    if (elem == nullptr) {
        return;
    }
    site_fill(site, through_instance ? KY_SITE_METHOD : KY_SITE_TYPE_MEMBER,
              through_instance ? (const void *)cls : ky_obj_to_ptr<const void>(obj), version, elem);
}

ky_obj_t ky_attr_site_load_attr_miss(const uint8_t *site, ky_obj_t obj, qstr attr) {
    ky_obj_t value = ky_load_attr(obj, attr);
    // A new bound method every time: nothing an entry could give.
    if (!ky_obj_is_obj(obj) || !site_name_is_plain(attr) || ky_obj_is_type(value, &ky_type_bound_meth)) {
        return value;
    }
    const ky_obj_type_t *type = ky_obj_get_type(obj);
    if (type == &ky_type_module) {
        const ky_obj_module_t *module = ky_obj_to_ptr<const ky_obj_module_t>(obj);
        ky_map_t *globals = &module->globals->map;
        ky_map_elem_t *elem = ky_map_lookup(globals, ky_obj_new_qstr(attr), KY_MAP_LOOKUP);
        if (elem != nullptr) {
            site_fill(site, KY_SITE_MODULE, module, (uintptr_t)globals->table, elem);
        }
        return value;
    }
    if (site_fill_member(site, obj, attr, false)) {
        return value;
    }
    bool through_instance = false;
    const ky_obj_type_t *cls = site_class_of(obj, attr, &through_instance);
    if (cls == nullptr) {
        return value;
    }
    uint32_t version = ky_attr_site_version();
    ky_map_elem_t *elem = site_class_member(cls, attr, version);
    if (elem != nullptr) {
        site_fill(site, through_instance ? KY_SITE_CLASS_ATTR : KY_SITE_TYPE_MEMBER,
                  through_instance ? (const void *)cls : ky_obj_to_ptr<const void>(obj), version, elem);
    }
    return value;
}

void ky_attr_site_store_attr_miss(const uint8_t *site, ky_obj_t obj, qstr attr, ky_obj_t value) {
    ky_store_attr(obj, attr, value);
    if (value != KY_OBJ_NULL) {
        // The store left the map's position cache at the member, where
        // the lookup finds it first.
        site_fill_member(site, obj, attr, true);
    }
}

ky_obj_t ky_attr_site_load_global_miss(const uint8_t *site, qstr attr) {
    ky_obj_dict_t *globals = KY_STATE_THREAD(dict_globals);
    uint32_t version = ky_attr_site_version();
    ky_obj_t key = ky_obj_new_qstr(attr);
    ky_map_elem_t *elem = ky_map_lookup(&globals->map, key, KY_MAP_LOOKUP);
    if (elem != nullptr) {
        site_fill(site, KY_SITE_GLOBAL, &globals->map, (uintptr_t)globals->map.table, elem);
        return elem->value;
    }
    if (KY_STATE_VM(ky_module_builtins_override_dict) == nullptr && ky_builtins_globals != nullptr) {
        ky_map_t *builtins = const_cast<ky_map_t *>(&ky_builtins_globals->map);
        elem = ky_map_lookup(builtins, key, KY_MAP_LOOKUP);
        if (elem != nullptr && builtins->is_fixed) {
            site_fill(site, KY_SITE_BUILTIN, &globals->map, version, elem);
            return elem->value;
        }
    }
    return ky_load_global(attr);
}

// A null dest[0] asks for a load; otherwise dest[1] is the value to store, or null for a delete.
// After a store or delete, a null dest[0] means that it was done.
void ky_obj_instance_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    if (dest[0] == KY_OBJ_NULL) {
        instance_load_attr(self_in, attr, dest);
    } else if (instance_store_attr(self_in, attr, dest[1])) {
        dest[0] = KY_OBJ_NULL;
    }
}

// Runs the __del__ of an unreachable object during a collection. Nothing it
// raises may escape into the collector, not even while printing the error.
void gc_run_finaliser(void *obj) {
    ky_obj_t o = ky_obj_from_ptr(obj);
    const ky_obj_type_t *type = ((const ky_obj_base_t *)obj)->type;
    if (type == nullptr || type->base.type != &ky_type_type) {
        // Not (or no longer) an object with a type record: nothing to call.
        return;
    }
    nlr_buf_t nlr;
    // nlr_push returns 0 at first. If anything below raises, control comes back here with a
    // non-zero result and goes to the else branch.
    if (nlr_push(&nlr) == 0) {
        ky_obj_t dest[2];
        if (ky_obj_is_instance_type(type)) {
            // The search covers the class only: a member named __del__ on the instance is ignored,
            // and __getattr__ is not asked.
            instance_lookup(o, KY_QSTR___del__, 0, dest);
        } else {
            ky_load_method_maybe(o, KY_QSTR___del__, dest);
        }
        if (dest[0] != KY_OBJ_NULL) {
            call_found_0(dest);
        }
        nlr_pop();
    } else {
        // The exception is taken out before the buffer is used again for the second nlr_push.
        ky_obj_t exc = (ky_obj_t)nlr.ret_val;
        if (nlr_push(&nlr) == 0) {
            ky_obj_print_exception(&ky_plat_print, exc);
            nlr_pop();
        }
    }
}

// ---- Classes ----

static bool has_method_protected(ky_obj_t obj, qstr attr) {
    ky_obj_t dest[2];
    ky_load_method_protected(obj, attr, dest, true);
    return dest[0] != KY_OBJ_NULL;
}

// Members that class-level stores and instance loads must treat specially.
static bool is_special_accessor(qstr attr, ky_obj_t value) {
    // These two count by their name, whatever their value is. Other members count by what the
    // value can do.
    if (attr == KY_QSTR___setattr__ || attr == KY_QSTR___delattr__) {
        return true;
    }
    if (ky_obj_is_type(value, &ky_type_property)) {
        return true;
    }
    return has_method_protected(value, KY_QSTR___get__) || has_method_protected(value, KY_QSTR___set__) ||
           has_method_protected(value, KY_QSTR___delete__);
}

static void type_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    ky_printf(print, "<class '%q'>", (qstr)ky_obj_to_ptr<const ky_obj_type_t>(self_in)->name);
}

static ky_obj_t type_make_new(const ky_obj_type_t *type_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type_in;
    // With one argument the call returns the type of that object. With three it makes a class from
    // a name, the bases and a dict.
    if (n_kw == 0 && n_args == 1) {
        return ky_obj_from_ptr(ky_obj_get_type(args[0]));
    }
    if (n_kw != 0 || n_args != 3) {
        ky_raise_TypeError(KY_ERROR_TEXT("type takes 1 or 3 arguments"));
    }
    if (!ky_obj_is_str(args[0])) {
        ky_raise_TypeError(nullptr);
    }
    return ky_obj_new_type(ky_obj_str_get_qstr(args[0]), args[1], args[2]);
}

static ky_obj_t type_call(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    const ky_obj_type_t *self = ky_obj_to_ptr<const ky_obj_type_t>(self_in);
    // Types without a constructor, such as attribute tuples, are refused here.
    if (!KY_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("can't create '%q' instances"), (qstr)self->name);
    }
    return KY_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

static void type_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    ky_obj_type_t *self = ky_obj_to_ptr<ky_obj_type_t>(self_in);
    if (dest[0] == KY_OBJ_NULL) {
        if (attr == KY_QSTR___name__) {
            dest[0] = ky_obj_new_qstr(self->name);
        } else if (attr == KY_QSTR___dict__) {
            if (!KY_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
                ky_map_t empty;
                ky_map_init(&empty, 0);
                // The empty map is on the stack, but the copy does not refer to it: with no
                // entries the copy gets a null table.
                dest[0] = dict_read_only_copy(&empty);
            } else {
                ky_obj_dict_t *locals = KY_OBJ_TYPE_GET_SLOT(self, locals_dict);
                // A fixed dict cannot be changed and is returned itself. For a writable one a copy
                // is given, so that no member can be added without the accessor checks below.
                dest[0] = locals->map.is_fixed ? ky_obj_from_ptr(locals) : dict_read_only_copy(&locals->map);
            }
        } else if (attr == KY_QSTR___bases__) {
            if (self == &ky_type_object) {
                dest[0] = ky_const_empty_tuple;
            } else if (!KY_OBJ_TYPE_HAS_SLOT(self, parent)) {
                ky_obj_t object = ky_obj_from_ptr(&ky_type_object);
                // A class without a parent slot still shows object as its base, since the lookups
                // treat object as standing behind every class.
                dest[0] = ky_obj_new_tuple(1, &object);
            } else {
                ky_obj_t parent = ky_obj_from_ptr(KY_OBJ_TYPE_GET_SLOT(self, parent));
                // Several bases are already kept as a tuple, which is returned as it is. A single
                // base is kept bare and gets wrapped here.
                dest[0] = ky_obj_is_type(parent, &ky_type_tuple) ? parent : ky_obj_new_tuple(1, &parent);
            }
        } else {
            class_lookup_data lookup = {self_in, attr, 0, dest, true};
            class_lookup(&lookup, self);
            if (dest[0] == KY_OBJ_NULL && attr == KY_QSTR___init__ && self != &ky_type_object) {
                // No class on the way defines __init__: a native base
                // initialises through the wrapper that super().__init__()
                // reaches, else object's __init__ answers.
                lookup.slot_offset = SLOT_OFFSET(make_new);
                class_lookup(&lookup, self);
                if (dest[0] == KY_OBJ_SENTINEL) {
                    dest[0] = ky_obj_from_ptr(&native_base_init_wrapper_obj);
                    // Nothing is bound, so a call through the class has to pass the instance as
                    // the first argument.
                    dest[1] = KY_OBJ_NULL;
                } else if (dest[0] == KY_OBJ_NULL) {
                    // object has a make_new slot, so with the offset left in place it would answer
                    // with the sentinel again and not with its __init__.
                    lookup.slot_offset = 0;
                    class_lookup(&lookup, &ky_type_object);
                }
            }
        }
        return;
    }

    // Stores and deletes go into a writable class dict only.
    if (!KY_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
        return;
    }
    ky_obj_dict_t *locals = KY_OBJ_TYPE_GET_SLOT(self, locals_dict);
    if (locals->map.is_fixed) {
        // dest[0] is left non-null, which tells the caller that the store was refused. The
        // constant dicts of native types end here.
        return;
    }
    ky_obj_t key = ky_obj_new_qstr(attr);
    if (dest[1] == KY_OBJ_NULL) {
        // Deleting an accessor does not clear KY_TYPE_FLAG_SPECIAL_ACCESSORS. Loads on the
        // instances then do some extra tests but give the same results.
        if (ky_map_lookup(&locals->map, key, KY_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
            dest[0] = KY_OBJ_NULL;
        }
        return;
    }
    // Only the first accessor of a class needs this step. Once the flag is set, the subclasses
    // made since have copied it, and more accessors can be added freely.
    if (!(self->flags & KY_TYPE_FLAG_SPECIAL_ACCESSORS) && is_special_accessor(attr, dest[1])) {
        if (self->flags & KY_TYPE_FLAG_SUBCLASSED) {
            // The subclasses copied the flags when they were made: they
            // would not see the accessor.
            ky_raise_AttributeError(KY_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        self->flags |= KY_TYPE_FLAG_SPECIAL_ACCESSORS;
    }
    ky_map_lookup(&locals->map, key, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
    dest[0] = KY_OBJ_NULL;
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_type, KY_QSTR_type, KY_TYPE_FLAG_NONE,
    KY_SLOT(make_new, type_make_new), KY_SLOT(print, type_print), KY_SLOT(call, type_call),
    KY_SLOT(attr, type_attr));

// The slots of every user class, at fixed positions.
enum : uint8_t {
    // Numbering starts at 1 because an index of 0 marks a missing slot, so the entry for a slot is
    // slots[value - 1].
    CLASS_SLOT_MAKE_NEW = 1,
    CLASS_SLOT_PRINT,
    CLASS_SLOT_CALL,
    CLASS_SLOT_UNARY_OP,
    CLASS_SLOT_BINARY_OP,
    CLASS_SLOT_ATTR,
    CLASS_SLOT_SUBSCR,
    CLASS_SLOT_ITER,
    CLASS_SLOT_BUFFER,
    CLASS_SLOT_LOCALS_DICT,
    // The places for the parent and the protocol are there in every record, but their indexes stay
    // 0 when the class has no bases or its first base has no protocol.
    CLASS_SLOT_PARENT,
    CLASS_SLOT_PROTOCOL,
    CLASS_SLOT_COUNT = CLASS_SLOT_PROTOCOL,
};

// After its slots, a user class record keeps one word of its own: a bit for
// every member name ever stored in one of its instances (the instance's
// exact class). A name whose bit is clear is in no instance's members, so a
// method load can skip looking there.
static constexpr size_t CLASS_RECORD_BYTES = sizeof(ky_obj_type_t) + CLASS_SLOT_COUNT * sizeof(ky_type_slot_t);

static_assert(CLASS_RECORD_BYTES == KY_CLASS_RECORD_BYTES && CLASS_SLOT_COUNT == KY_CLASS_SLOT_COUNT);

// cls must be a user class: a native type record has no such word behind it. The cast drops const,
// which is allowed here because user class records are in writable memory.
static uint32_t *member_names_seen(const ky_obj_type_t *cls) {
    return reinterpret_cast<uint32_t *>(reinterpret_cast<uintptr_t>(cls) + CLASS_RECORD_BYTES);
}

ky_obj_t ky_obj_new_type(qstr name, ky_obj_t bases_tuple, ky_obj_t locals_dict) {
    if (!ky_obj_is_type(bases_tuple, &ky_type_tuple) || !ky_obj_is_type(locals_dict, &ky_type_dict)) {
        ky_raise_TypeError(nullptr);
    }
    const ky_obj_tuple_t *bases = ky_obj_to_ptr<const ky_obj_tuple_t>(bases_tuple);
    uint16_t inherited = 0;
    for (size_t i = 0; i < bases->len; i++) {
        if (!is_type_record(bases->items[i])) {
            ky_raise_TypeError(nullptr);
        }
        ky_obj_type_t *t = ky_obj_to_ptr<ky_obj_type_t>(bases->items[i]);
        if (!KY_OBJ_TYPE_HAS_SLOT(t, make_new)) {
            ky_raise_TypeError_varg(KY_ERROR_TEXT("type '%q' isn't an acceptable base type"), (qstr)t->name);
        }
        if (t == &ky_type_slice) {
            ky_raise_NotImplementedError(KY_ERROR_TEXT("Cannot subclass slice"));
        }
        if (ky_obj_is_instance_type(t)) {
            t->flags |= KY_TYPE_FLAG_SUBCLASSED;
        }
        inherited |= t->flags & KY_TYPE_FLAG_SPECIAL_ACCESSORS;
        if (ky_obj_is_subclass_fast(t, &ky_type_BaseException)) {
            // Exception instances keep their chaining state outside their
            // members: stores to them take the general way.
            inherited |= KY_TYPE_FLAG_SPECIAL_ACCESSORS;
        }
    }

    // A new type record may take the place of a freed one: cached lookups
    // of the old one must not answer for it.
    ky_map_note_keys_changed();
    size_t record_bytes = CLASS_RECORD_BYTES + sizeof(uint32_t);
    ky_obj_type_t *o = (ky_obj_type_t *)m_malloc(record_bytes);
    memset(o, 0, record_bytes);
    o->base.type = &ky_type_type;
    o->flags = KY_TYPE_FLAG_INSTANCE_TYPE | KY_TYPE_FLAG_EQ_NOT_REFLEXIVE | KY_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE |
               KY_TYPE_FLAG_EQ_HAS_NEQ_TEST | inherited;
    o->name = (uint16_t)name;
    o->idx.slot_index_make_new = CLASS_SLOT_MAKE_NEW;
    o->slots[CLASS_SLOT_MAKE_NEW - 1].make_new = ky_obj_instance_make_new;
    o->idx.slot_index_print = CLASS_SLOT_PRINT;
    o->slots[CLASS_SLOT_PRINT - 1].print = instance_print;
    o->idx.slot_index_call = CLASS_SLOT_CALL;
    o->slots[CLASS_SLOT_CALL - 1].call = ky_obj_instance_call;
    o->idx.slot_index_unary_op = CLASS_SLOT_UNARY_OP;
    o->slots[CLASS_SLOT_UNARY_OP - 1].unary_op = instance_unary_op;
    o->idx.slot_index_binary_op = CLASS_SLOT_BINARY_OP;
    o->slots[CLASS_SLOT_BINARY_OP - 1].binary_op = instance_binary_op;
    o->idx.slot_index_attr = CLASS_SLOT_ATTR;
    o->slots[CLASS_SLOT_ATTR - 1].attr = ky_obj_instance_attr;
    o->idx.slot_index_subscr = CLASS_SLOT_SUBSCR;
    o->slots[CLASS_SLOT_SUBSCR - 1].subscr = instance_subscr;
    o->idx.slot_index_iter = CLASS_SLOT_ITER;
    o->slots[CLASS_SLOT_ITER - 1].getiter = ky_obj_instance_getiter;
    o->idx.slot_index_buffer = CLASS_SLOT_BUFFER;
    o->slots[CLASS_SLOT_BUFFER - 1].buffer = instance_get_buffer;
    o->idx.slot_index_locals_dict = CLASS_SLOT_LOCALS_DICT;
    o->slots[CLASS_SLOT_LOCALS_DICT - 1].locals_dict = ky_obj_to_ptr<ky_obj_dict_t>(locals_dict);
    if (bases->len > 0) {
        o->idx.slot_index_parent = CLASS_SLOT_PARENT;
        o->slots[CLASS_SLOT_PARENT - 1].parent =
            bases->len == 1 ? (const void *)bases->items[0] : (const void *)bases_tuple;
        const ky_obj_type_t *first = ky_obj_to_ptr<const ky_obj_type_t>(bases->items[0]);
        if (KY_OBJ_TYPE_HAS_SLOT(first, protocol)) {
            o->idx.slot_index_protocol = CLASS_SLOT_PROTOCOL;
            o->slots[CLASS_SLOT_PROTOCOL - 1].protocol = KY_OBJ_TYPE_GET_SLOT(first, protocol);
        }
    }

    // Special accessors in the class dict, and the members to tell their
    // name (called once the class is complete).
    ky_map_t *map = &ky_obj_to_ptr<ky_obj_dict_t>(locals_dict)->map;
    size_t n_set_name = 0;
    for (size_t i = 0; i < map->alloc; i++) {
        if (!ky_map_slot_is_filled(map, i)) {
            continue;
        }
        ky_obj_t key = map->table[i].key;
        ky_obj_t value = map->table[i].value;
        if (!(o->flags & KY_TYPE_FLAG_SPECIAL_ACCESSORS) && ky_obj_is_str(key) &&
            is_special_accessor(ky_obj_str_get_qstr(key), value)) {
            o->flags |= KY_TYPE_FLAG_SPECIAL_ACCESSORS;
        }
        if (has_method_protected(value, KY_QSTR___set_name__)) {
            n_set_name++;
        }
    }
    ky_obj_t *set_name = nullptr;
    if (n_set_name > 0) {
        set_name = m_new(ky_obj_t, 2 * n_set_name);
        size_t k = 0;
        for (size_t i = 0; i < map->alloc && k < n_set_name; i++) {
            if (ky_map_slot_is_filled(map, i) && has_method_protected(map->table[i].value, KY_QSTR___set_name__)) {
                set_name[2 * k] = map->table[i].value;
                set_name[2 * k + 1] = map->table[i].key;
                k++;
            }
        }
        n_set_name = k;
    }

    native_search_t native = {nullptr, false};
    find_native_base(o, &native);
    if (native.conflict) {
        ky_raise_TypeError(KY_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }

    // __new__ is a static method even without the decorator.
    ky_map_elem_t *new_elem = ky_map_lookup(map, ky_obj_new_qstr(KY_QSTR___new__), KY_MAP_LOOKUP);
    if (new_elem != nullptr && ky_obj_get_type_qstr(new_elem->value) == KY_QSTR_function) {
        ky_obj_static_class_method_t *sm = ky_obj_malloc(ky_obj_static_class_method_t, &ky_type_staticmethod);
        sm->fun = new_elem->value;
        new_elem->value = ky_obj_from_ptr(sm);
    }

    for (size_t k = 0; k < n_set_name; k++) {
        ky_obj_t meth[2];
        ky_load_method(set_name[2 * k], KY_QSTR___set_name__, meth);
        call_found_2(meth, ky_obj_from_ptr(o), set_name[2 * k + 1]);
    }
    return ky_obj_from_ptr(o);
}

// ---- object ----

static ky_obj_t object_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)args;
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(0, 0, false));
    // A plain object is just the type word: it has no member map and so takes no attributes.
    return ky_obj_from_ptr(ky_obj_malloc(ky_obj_base_t, type));
}

static ky_obj_t object___init__(ky_obj_t self) {
    (void)self;
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

static ky_obj_t object___new__(ky_obj_t cls) {
    // ky_obj_new_instance lays out an instance record, which only user classes have, so
    // object.__new__(int) is refused.
    if (!is_type_record(cls) || !ky_obj_is_instance_type(ky_obj_to_ptr<const ky_obj_type_t>(cls))) {
        ky_raise_TypeError(KY_ERROR_TEXT("__new__ arg must be a user-type"));
    }
    const ky_obj_type_t *native_base;
    // If the class has a native base, the result still holds the placeholder.
    // ky_obj_instance_make_new or super().__init__() puts the real object in later.
    return ky_obj_new_instance(ky_obj_to_ptr<const ky_obj_type_t>(cls), &native_base);
}
static KY_DEFINE_CONST_FUN_OBJ_1(object___new___fun_obj, object___new__);
// As a static method it is not bound, so the class to create is passed explicitly, as in
// object.__new__(cls).
static constinit const ky_obj_static_class_method_t object___new___obj = {
    {&ky_type_staticmethod}, KY_ROM_PTR(&object___new___fun_obj)};

// Stores and deletes straight into the instance's members, past any
// class-level accessor.
static ky_map_t *object_attr_members(ky_obj_t self, ky_obj_t name) {
    if (!is_instance(self)) {
        ky_raise_TypeError(KY_ERROR_TEXT("arg must be user-type"));
    }
    if (!ky_obj_is_str(name)) {
        ky_raise_TypeError(nullptr);
    }
    return &as_instance(self)->members;
}

static ky_obj_t object___setattr__(ky_obj_t self, ky_obj_t name, ky_obj_t value) {
    // Called for its checks alone. The store goes through store_member so that the record of names
    // seen and the shadowing flag stay correct.
    object_attr_members(self, name);
    store_member(as_instance(self), ky_obj_str_get_qstr(name), value);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_3(object___setattr___obj, object___setattr__);

static ky_obj_t object___delattr__(ky_obj_t self, ky_obj_t name) {
    ky_map_t *members = object_attr_members(self, name);
    // A null result means that there was no such member, which raises, unlike instance_store_attr,
    // which only reports it.
    if (ky_map_lookup(members, ky_obj_new_qstr(ky_obj_str_get_qstr(name)), KY_MAP_LOOKUP_REMOVE_IF_FOUND) ==
        nullptr) {
        ky_raise_AttributeError(KY_ERROR_TEXT("no such attribute"));
    }
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_2(object___delattr___obj, object___delattr__);

static constinit const ky_rom_map_elem_t object_locals_dict_table[] = {
    {KY_ROM_QSTR(KY_QSTR___init__), KY_ROM_PTR(&object___init___obj)},
    {KY_ROM_QSTR(KY_QSTR___new__), KY_ROM_PTR(&object___new___obj)},
    {KY_ROM_QSTR(KY_QSTR___setattr__), KY_ROM_PTR(&object___setattr___obj)},
    {KY_ROM_QSTR(KY_QSTR___delattr__), KY_ROM_PTR(&object___delattr___obj)},
};
static KY_DEFINE_CONST_DICT(object_locals_dict, object_locals_dict_table);

KY_DEFINE_CONST_OBJ_TYPE(ky_type_object, KY_QSTR_object, KY_TYPE_FLAG_NONE,
    KY_SLOT(make_new, object_make_new), KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&object_locals_dict)));

// ---- super ----

static ky_obj_t super_make_new(const ky_obj_type_t *type_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type_in;
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(2, 2, false));
    if (!is_type_record(args[0])) {
        ky_raise_TypeError(KY_ERROR_TEXT("first argument to super() must be type"));
    }
    // The second argument may be a class, as when super is used in a class method. It is then
    // tested itself and not its type.
    ky_obj_t obj_type = is_type_record(args[1]) ? args[1] : ky_obj_from_ptr(ky_obj_get_type(args[1]));
    if (!ky_obj_is_subclass(obj_type, args[0])) {
        ky_raise_TypeError(nullptr);
    }
    ky_obj_super_t *o = ky_obj_malloc(ky_obj_super_t, &ky_type_super);
    // This is the class to start behind: super_attr looks only in its bases, never in the class
    // itself.
    o->type = ky_obj_to_ptr<const ky_obj_type_t>(args[0]);
    o->obj = args[1];
    return ky_obj_from_ptr(o);
}

static void super_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    const ky_obj_super_t *self = ky_obj_to_ptr<const ky_obj_super_t>(self_in);
    ky_print_str(print, "<super: ");
    ky_obj_print_helper(print, ky_obj_from_ptr(self->type), PRINT_STR);
    ky_print_str(print, ", ");
    ky_obj_print_helper(print, self->obj, PRINT_STR);
    ky_print_str(print, ">");
}

static void super_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    if (dest[0] != KY_OBJ_NULL) {
        // Stores and deletes are refused.
        return;
    }
    const ky_obj_super_t *self = ky_obj_to_ptr<const ky_obj_super_t>(self_in);
    // For __init__, a native base answers with the sentinel: it then gets
    // made by the wrapper.
    class_lookup_data lookup = {self->obj, attr, attr == KY_QSTR___init__ ? SLOT_OFFSET(make_new) : 0, dest, false};
    type_bases_t bases;
    get_bases(self->type, &bases);
    // The bases come from the class given to super(), not from the object's class. With B(A), C(A)
    // and D(B, C), super(B, d) therefore goes to A and never to C.
    for (size_t i = 0; i < bases.len; i++) {
        // object is put off to the end, so that its methods cannot hide those of a base listed
        // after it.
        if (bases.items[i] == ky_obj_from_ptr(&ky_type_object)) {
            continue;
        }
        class_lookup(&lookup, ky_obj_to_ptr<const ky_obj_type_t>(bases.items[i]));
        if (dest[0] != KY_OBJ_NULL) {
            break;
        }
    }
    if (dest[0] != KY_OBJ_NULL) {
        if (dest[0] == KY_OBJ_SENTINEL) {
            dest[0] = ky_obj_from_ptr(&native_base_init_wrapper_obj);
            // The wrapper is bound to the object, so super().__init__(args) makes the native
            // object and stores it in that very instance.
            dest[1] = self->obj;
        } else if (ky_obj_is_type(dest[0], &ky_type_property)) {
            dest[0] = property_get(dest[0], self->obj);
        } else if (dest[1] == KY_OBJ_NULL) {
            // The descriptor is given the real type of the object as its owner, not the base in
            // which it was found.
            dest[0] = apply_get_descriptor(dest[0], self->obj, ky_obj_from_ptr(ky_obj_get_type(self->obj)));
        }
        return;
    }
    // object has a make_new slot, so an __init__ lookup with the offset still set would answer
    // with the sentinel instead of object's own __init__.
    lookup.slot_offset = 0;
    class_lookup(&lookup, &ky_type_object);
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_super, KY_QSTR_super, KY_TYPE_FLAG_NONE,
    KY_SLOT(make_new, super_make_new), KY_SLOT(print, super_print), KY_SLOT(attr, super_attr));

// ---- staticmethod, classmethod, property ----

static ky_obj_t static_class_method_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw,
                                             const ky_obj_t *args) {
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(1, 1, false));
    // staticmethod and classmethod records have the same layout. Only the type word, taken from
    // the type being called, tells them apart.
    ky_obj_static_class_method_t *o = ky_obj_malloc(ky_obj_static_class_method_t, type);
    o->fun = args[0];
    return ky_obj_from_ptr(o);
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_staticmethod, KY_QSTR_staticmethod, KY_TYPE_FLAG_NONE,
    KY_SLOT(make_new, static_class_method_make_new));
KY_DEFINE_CONST_OBJ_TYPE(ky_type_classmethod, KY_QSTR_classmethod, KY_TYPE_FLAG_NONE,
    KY_SLOT(make_new, static_class_method_make_new));

static ky_obj_t property_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    // fget, fset and fdel only by position (their names are empty); doc is
    // accepted and ignored.
    static const ky_arg_t allowed[] = {
        {KY_QSTR_, KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
        {KY_QSTR_, KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
        {KY_QSTR_, KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
        {KY_QSTR_doc, KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed)];
    ky_arg_parse_all_kw_array(n_args, n_kw, args, KY_ARRAY_SIZE(allowed), allowed, vals);
    ky_obj_property_t *o = ky_obj_malloc(ky_obj_property_t, type);
    for (size_t i = 0; i < 3; i++) {
        o->proxy[i] = vals[i].u_obj;
    }
    return ky_obj_from_ptr(o);
}

// Makes a new property and leaves the old one alone, so adding a setter in a subclass does not
// change the base's property. which is 0, 1 or 2 for getter, setter or deleter.
static ky_obj_t property_with(ky_obj_t self_in, size_t which, ky_obj_t fun) {
    ky_obj_property_t *o = ky_obj_malloc(ky_obj_property_t, &ky_type_property);
    memcpy(o->proxy, ky_obj_to_ptr<const ky_obj_property_t>(self_in)->proxy, sizeof(o->proxy));
    o->proxy[which] = fun;
    return ky_obj_from_ptr(o);
}

static ky_obj_t property_getter(ky_obj_t self, ky_obj_t fun) {
    return property_with(self, 0, fun);
}
static KY_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);

static ky_obj_t property_setter(ky_obj_t self, ky_obj_t fun) {
    return property_with(self, 1, fun);
}
static KY_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);

static ky_obj_t property_deleter(ky_obj_t self, ky_obj_t fun) {
    return property_with(self, 2, fun);
}
static KY_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

static constinit const ky_rom_map_elem_t property_locals_dict_table[] = {
    {KY_ROM_QSTR(KY_QSTR_getter), KY_ROM_PTR(&property_getter_obj)},
    {KY_ROM_QSTR(KY_QSTR_setter), KY_ROM_PTR(&property_setter_obj)},
    {KY_ROM_QSTR(KY_QSTR_deleter), KY_ROM_PTR(&property_deleter_obj)},
};
static KY_DEFINE_CONST_DICT(property_locals_dict, property_locals_dict_table);

KY_DEFINE_CONST_OBJ_TYPE(ky_type_property, KY_QSTR_property, KY_TYPE_FLAG_NONE,
    KY_SLOT(make_new, property_make_new),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&property_locals_dict)));

// ---- Subclass tests ----

bool ky_obj_is_subclass_fast(const ky_obj_type_t *object, const ky_obj_type_t *classinfo) {
    for (;;) {
        if (object == classinfo) {
            return true;
        }
        // A null or a record that is not a type ends the search with false, so it is never read as
        // a class.
        if (object == nullptr || object->base.type != &ky_type_type) {
            return false;
        }
        type_bases_t bases;
        get_bases(object, &bases);
        // A class without explicit bases does not reach object this way. ky_obj_is_subclass
        // therefore tests for object by itself.
        if (bases.len == 0) {
            return false;
        }
        for (size_t i = 0; i + 1 < bases.len; i++) {
            if (ky_obj_is_subclass_fast(ky_obj_to_ptr<const ky_obj_type_t>(bases.items[i]), classinfo)) {
                return true;
            }
        }
        object = ky_obj_to_ptr<const ky_obj_type_t>(bases.items[bases.len - 1]);
    }
}

// Expects object to be a type record and does not check it. An empty tuple as classinfo gives
// false.
bool ky_obj_is_subclass(ky_obj_t object, ky_obj_t classinfo) {
    size_t len;
    const ky_obj_t *items;
    if (is_type_record(classinfo)) {
        len = 1;
        // A single class is handled as an array of one, using the address of the parameter, so one
        // loop serves both forms.
        items = &classinfo;
    } else if (ky_obj_is_type(classinfo, &ky_type_tuple)) {
        len = ky_obj_to_ptr<const ky_obj_tuple_t>(classinfo)->len;
        items = ky_obj_to_ptr<const ky_obj_tuple_t>(classinfo)->items;
    } else {
        ky_raise_TypeError(KY_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    for (size_t i = 0; i < len; i++) {
        // Items are checked as they are reached, so an early match returns before a bad later item
        // is noticed. A tuple inside the tuple is not opened and raises.
        if (!is_type_record(items[i])) {
            ky_raise_TypeError(KY_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
        }
        if (items[i] == ky_obj_from_ptr(&ky_type_object) ||
            ky_obj_is_subclass_fast(ky_obj_to_ptr<const ky_obj_type_t>(object),
                                    ky_obj_to_ptr<const ky_obj_type_t>(items[i]))) {
            return true;
        }
    }
    return false;
}

bool ky_obj_isinstance(ky_obj_t obj, ky_obj_t classinfo) {
    return ky_obj_is_subclass(ky_obj_from_ptr(ky_obj_get_type(obj)), classinfo);
}

bool ky_obj_issubclass(ky_obj_t cls, ky_obj_t classinfo) {
    // ky_obj_is_subclass reads this argument as a type record, so anything else has to be stopped
    // here.
    if (!is_type_record(cls)) {
        ky_raise_TypeError(KY_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return ky_obj_is_subclass(cls, classinfo);
}

static ky_obj_t builtin_isinstance(ky_obj_t obj, ky_obj_t classinfo) {
    return ky_obj_new_bool(ky_obj_isinstance(obj, classinfo));
}
KY_DEFINE_CONST_FUN_OBJ_2(ky_builtin_isinstance_obj, builtin_isinstance);

static ky_obj_t builtin_issubclass(ky_obj_t cls, ky_obj_t classinfo) {
    return ky_obj_new_bool(ky_obj_issubclass(cls, classinfo));
}
KY_DEFINE_CONST_FUN_OBJ_2(ky_builtin_issubclass_obj, builtin_issubclass);

ky_obj_t ky_obj_cast_to_native_base(ky_obj_t obj, const ky_obj_type_t *native_type) {
    const ky_obj_type_t *type = ky_obj_get_type(obj);
    // An object of exactly the native type is its own native object and is returned as it is.
    if (type == native_type) {
        return obj;
    }
    // The subclass test makes sure that the wrapped object is of the wanted kind. Other native
    // objects give null, even when their type derives from native_type.
    if (!ky_obj_is_instance_type(type) || !ky_obj_is_subclass_fast(type, native_type)) {
        return KY_OBJ_NULL;
    }
    // No check for the placeholder is made here, so a caller can receive it when the native object
    // has not been made yet and has to be ready for that.
    return as_instance(obj)->subobj[0];
}

// ---- __build_class__ ----

// Restores the caller's locals when the class body raises.
struct locals_restore_t {
    // Has to stay the first member, because restore_locals casts a pointer to the node straight to
    // the whole struct.
    nlr_jump_callback_node_t node;
    ky_obj_dict_t *old_locals;
};

static void restore_locals(nlr_jump_callback_node_t *node) {
    ky_locals_set(reinterpret_cast<locals_restore_t *>(node)->old_locals);
}

static ky_obj_t builtin___build_class__(size_t n_args, const ky_obj_t *args) {
    ky_obj_t body = args[0];
    ky_obj_t name = args[1];
    ky_obj_dict_t *class_locals = ky_obj_malloc(ky_obj_dict_t, &ky_type_dict);
    ky_obj_dict_init(class_locals, 0);

    locals_restore_t restore;
    // The old locals are saved before they are replaced and before the callback is armed, so that
    // a raise in the body finds the right dict to put back.
    restore.old_locals = ky_locals_get();
    ky_locals_set(class_locals);
    nlr_push_jump_callback(&restore.node, restore_locals);
    // While the body runs, its assignments go into class_locals, which becomes the dict of the
    // class. The result is a cell, or None when there is none to fill.
    ky_obj_t cell = ky_call_function_0(body);
    // true makes the callback run here too, so the locals are restored on the normal path just as
    // they are after a raise.
    nlr_pop_jump_callback(true);

    // The first two arguments are the body and the name and the rest are bases. With exactly two
    // arguments this is the shared empty tuple.
    ky_obj_t bases = ky_obj_new_tuple(n_args - 2, args + 2);
    // The metaclass is the type of the first base, or type when there are no bases. Later bases
    // have no say in it.
    ky_obj_t meta = n_args > 2 ? ky_obj_from_ptr(ky_obj_get_type(args[2])) : ky_obj_from_ptr(&ky_type_type);
    ky_obj_t meta_args[3] = {name, bases, ky_obj_from_ptr(class_locals)};
    // With type as the metaclass this call arrives in type_make_new with three arguments, which
    // passes them to ky_obj_new_type.
    ky_obj_t cls = ky_call_function_n_kw(meta, 3, 0, meta_args);
    // The class did not exist while the body ran, so the cell that its methods captured can be
    // filled only now.
    if (cell != ky_const_none) {
        // The body's __class__ cell, for zero-argument super().
        ky_obj_cell_set(cell, cls);
    }
    return cls;
}
KY_DEFINE_CONST_FUN_OBJ_VAR(ky_builtin___build_class___obj, 2, builtin___build_class__);
