// User classes and their instances, super, property, staticmethod and
// classmethod, and the subclass tests.
#pragma once

#include "py/map.h"
#include "py/obj.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/kystate.h"

// An instance of a user class. subobj has one word when the class has a
// native (built-in) base: the native object, or until that is made the
// native_base_init_wrapper placeholder.
struct ky_obj_instance_t {
    ky_obj_base_t base;
    ky_map_t members;
    ky_obj_t subobj[];
};

struct ky_obj_super_t {
    ky_obj_base_t base;
    const ky_obj_type_t *type;
    ky_obj_t obj;
};

struct ky_obj_static_class_method_t {
    ky_obj_base_t base;
    ky_obj_t fun;
};

// Getter, setter and deleter; None where absent.
struct ky_obj_property_t {
    ky_obj_base_t base;
    ky_obj_t proxy[3];
};

extern const ky_obj_type_t ky_type_super;
extern const ky_obj_type_t ky_type_staticmethod;
extern const ky_obj_type_t ky_type_classmethod;
extern const ky_obj_type_t ky_type_property;

inline bool ky_obj_is_instance_type(const ky_obj_type_t *type) {
    return (type->flags & KY_TYPE_FLAG_INSTANCE_TYPE) != 0;
}
// A type record of a built-in type (object counts as one too).
inline bool ky_obj_is_native_type(const ky_obj_type_t *type) {
    return !ky_obj_is_instance_type(type);
}

// A new class, as type(name, bases, dict) makes it. bases is a tuple.
ky_obj_t ky_obj_new_type(qstr name, ky_obj_t bases_tuple, ky_obj_t locals_dict);
// A new instance of a user class; *native_base receives the native base of
// its hierarchy, or null.
ky_obj_t ky_obj_new_instance(const ky_obj_type_t *cls, const ky_obj_type_t **native_base);

// The generic slots of user classes.
ky_obj_t ky_obj_instance_make_new(const ky_obj_type_t *self, size_t n_args, size_t n_kw, const ky_obj_t *args);
ky_obj_t ky_obj_instance_call(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args);
void ky_obj_instance_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest);
// A method load on an instance of a user class answered from the lookup
// caches: true with dest set to (function, self) when the name is a
// function (bytecode, closure or generator) found in the class hierarchy
// and not in the instance; false leaves dest alone and the load to the
// general way. A hit also fills the entry of the instruction at site
// (see ky_attr_site_t) when it is free for this receiver.
bool ky_obj_instance_load_method_fast(ky_obj_t self_in, qstr attr, ky_obj_t *dest, const uint8_t *site);

// The interpreter's fast path to the members of instances of user classes:
// the entry of attr in obj's members when obj is such an instance, the name
// is an ordinary one, and the slot where the name was last found holds it.
// Null sends the access the general way (which finds what a hit finds: an
// instance member comes before anything its class offers).
inline ky_map_elem_t *ky_obj_instance_member_cached(ky_obj_t obj, qstr attr) {
    // A class whose instances never stored __class__ or __next__ as members
    // gives any member found as it is.
    if (!ky_obj_is_obj(obj) ||
        (ky_obj_to_ptr<const ky_obj_base_t>(obj)->type->flags &
         (KY_TYPE_FLAG_INSTANCE_TYPE | KY_TYPE_FLAG_SHADOWING_MEMBERS)) != KY_TYPE_FLAG_INSTANCE_TYPE) {
        return nullptr;
    }
    return ky_map_find_cached_qstr(&ky_obj_to_ptr<ky_obj_instance_t>(obj)->members, ky_obj_new_qstr(attr));
}

// The same for a store: only where a plain store just replaces the value
// (no special accessors in the class; exception classes, whose chaining
// state lives outside the members, are marked as having them).
inline ky_map_elem_t *ky_obj_instance_member_cached_for_store(ky_obj_t obj, qstr attr) {
    if (!ky_obj_is_obj(obj) ||
        (ky_obj_to_ptr<const ky_obj_base_t>(obj)->type->flags &
         (KY_TYPE_FLAG_INSTANCE_TYPE | KY_TYPE_FLAG_SPECIAL_ACCESSORS)) != KY_TYPE_FLAG_INSTANCE_TYPE) {
        return nullptr;
    }
    return ky_map_find_cached_qstr(&ky_obj_to_ptr<ky_obj_instance_t>(obj)->members, ky_obj_new_qstr(attr));
}

// Per-instruction caches of attribute and global lookups, kept beside the
// bytecode (which stays as it is) in a small table indexed by the address
// of the instruction. An entry remembers what one instruction found last
// time for one kind of receiver, and is only believed after checks that
// prove the answer still holds:
//   - a member slot (LOAD_ATTR, STORE_ATTR): the receiver's class, and the
//     slot of the instance's members that held the name; the slot is read
//     again and must still hold it;
//   - a class member (LOAD_METHOD, LOAD_ATTR through an instance, or a load
//     from the class itself): the class, the slot of the class dict where
//     the name was found and ky_map_shared_keys_version then, since a key
//     added to or removed from any class on the way could change the
//     answer; the instance must not hold the name itself;
//   - a namespace entry (a module's global or a module attribute): the dict
//     (for a global) or module, its table then and the slot: a table holds
//     each key once, so the same table holding the name in that slot is
//     the entry a full lookup finds;
//   - a built-in read through a module's code: the globals' map, the
//     built-in's slot (read-only tables never change) and the version,
//     which proves the name is still absent from the globals.
// The value is always read from the slot, so rebinding a name or a member
// needs no invalidation.
enum : uint8_t {
    KY_SITE_EMPTY = 0,
    KY_SITE_MEMBER,
    KY_SITE_METHOD,
    KY_SITE_CLASS_ATTR,
    KY_SITE_TYPE_MEMBER,
    KY_SITE_GLOBAL,
    KY_SITE_BUILTIN,
    KY_SITE_MODULE,
};
struct ky_attr_site_t {
    const uint8_t *ip;       // the instruction the entry is for
    const void *receiver;    // class, class object, dict or module
    uintptr_t check;         // slot number, version or table, by kind
    ky_map_elem_t *elem;     // the slot found (not used for members)
    uint8_t kind;
    // Misses by other receivers since the entry was made: an instruction
    // that sees objects of several classes keeps its entry for a while and
    // leaves the others to the general caches.
    uint8_t other_misses;
};
#define KY_ATTR_SITE_COUNT (128)
extern ky_attr_site_t ky_attr_sites[KY_ATTR_SITE_COUNT];
// The last version the entries were checked against: a counter that
// wrapped around empties the table before an old entry can match again.
extern uint32_t ky_attr_sites_seen_version;

// Instructions are at least two bytes apart where they carry a name, and a
// loop's instructions lie together: the low bits spread them.
[[gnu::always_inline]] inline ky_attr_site_t *ky_attr_site(const uint8_t *ip) {
    uintptr_t a = (uintptr_t)ip;
    return &ky_attr_sites[(a ^ (a >> 7)) & (KY_ATTR_SITE_COUNT - 1)];
}

// The shared keys version, for comparing with entries.
uint32_t ky_attr_sites_reset();
[[gnu::always_inline]] inline uint32_t ky_attr_site_version() {
    uint32_t v = ky_map_shared_keys_version;
    if (v < ky_attr_sites_seen_version) {
        v = ky_attr_sites_reset();
    }
    return v;
}

// A user class record: the type record, its slots, then a word of names
// stored in its instances (a bit per name, see ky_class_member_name_bit).
constexpr size_t KY_CLASS_SLOT_COUNT = 12;
constexpr size_t KY_CLASS_RECORD_BYTES = sizeof(ky_obj_type_t) + KY_CLASS_SLOT_COUNT * sizeof(ky_type_slot_t);
[[gnu::always_inline]] inline uint32_t ky_class_member_name_bit(qstr attr) {
    return (uint32_t)1 << (((uint32_t)attr * 0x9E3779B1u) >> 27);
}
// Whether some instance of the user class cls may hold attr as a member.
[[gnu::always_inline]] inline bool ky_class_instances_may_hold(const ky_obj_type_t *cls, qstr attr) {
    uint32_t seen = *reinterpret_cast<const uint32_t *>(reinterpret_cast<uintptr_t>(cls) + KY_CLASS_RECORD_BYTES);
    return (seen & ky_class_member_name_bit(attr)) != 0;
}
// Whether the instance of a user class holds attr among its members.
bool ky_obj_instance_holds(ky_obj_t self_in, qstr attr);

// The member slot an entry of the member kind names, when it still holds
// the name in obj's members (obj being an instance of the entry's class);
// the map's position cache is pointed at it again, for the next access by
// any instruction. Null otherwise.
[[gnu::always_inline]] inline ky_map_elem_t *ky_attr_site_member(const ky_attr_site_t *s, ky_obj_t obj, ky_obj_t key) {
    ky_map_t *members = &ky_obj_to_ptr<ky_obj_instance_t>(obj)->members;
    size_t pos = s->check;
    if (pos < members->alloc && members->table[pos].key == key) {
        ky_map_pos_cache[ky_map_pos_cache_index(key, members->alloc)] = (uint16_t)pos;
        return &members->table[pos];
    }
    return nullptr;
}

// LOAD_METHOD from the instruction's entry: true with dest set to
// (function, self) or (function, null) as the general load would.
[[gnu::always_inline]] inline bool ky_attr_site_load_method(const uint8_t *site, ky_obj_t obj, qstr attr, ky_obj_t *dest) {
    const ky_attr_site_t *s = ky_attr_site(site);
    if (s->ip != site || !ky_obj_is_obj(obj)) {
        return false;
    }
    const ky_obj_type_t *type = ky_obj_to_ptr<const ky_obj_base_t>(obj)->type;
    ky_obj_t self;
    if (s->receiver == type && s->kind == KY_SITE_MEMBER) {
        // A member is called as it is, without self.
        ky_map_elem_t *member = (type->flags & KY_TYPE_FLAG_SHADOWING_MEMBERS) == 0
                                    ? ky_attr_site_member(s, obj, ky_obj_new_qstr(attr))
                                    : nullptr;
        if (member == nullptr) {
            return false;
        }
        dest[0] = member->value;
        dest[1] = KY_OBJ_NULL;
        return true;
    }
    if (s->receiver == type && s->kind == KY_SITE_METHOD) {
        self = obj;
    } else if (s->receiver == ky_obj_to_ptr<const void>(obj) && s->kind == KY_SITE_TYPE_MEMBER) {
        self = KY_OBJ_NULL;
    } else {
        return false;
    }
    ky_map_elem_t *elem = s->elem;
    if (s->check != ky_attr_site_version() || elem->key != ky_obj_new_qstr(attr)) {
        return false;
    }
    if (self != KY_OBJ_NULL && ky_class_instances_may_hold(type, attr) && ky_obj_instance_holds(obj, attr)) {
        return false;
    }
    ky_obj_t value = elem->value;
    if (!ky_obj_is_obj(value)) {
        return false;
    }
    const ky_obj_type_t *value_type = ky_obj_to_ptr<const ky_obj_base_t>(value)->type;
    if ((value_type->flags & (KY_TYPE_FLAG_BINDS_SELF | KY_TYPE_FLAG_BUILTIN_FUN)) == KY_TYPE_FLAG_BINDS_SELF) {
        dest[0] = value;
        dest[1] = self;
        return true;
    }
    if (value_type == &ky_type_staticmethod && (self == KY_OBJ_NULL || !(type->flags & KY_TYPE_FLAG_SPECIAL_ACCESSORS))) {
        dest[0] = ky_obj_to_ptr<const ky_obj_static_class_method_t>(value)->fun;
        dest[1] = KY_OBJ_NULL;
        return true;
    }
    if (value_type == &ky_type_classmethod) {
        dest[0] = ky_obj_to_ptr<const ky_obj_static_class_method_t>(value)->fun;
        dest[1] = self != KY_OBJ_NULL ? ky_obj_from_ptr(type) : obj;
        return true;
    }
    return false;
}

// LOAD_ATTR from the instruction's entry: true with *out set to the value.
[[gnu::always_inline]] inline bool ky_attr_site_load_attr(const uint8_t *site, ky_obj_t obj, qstr attr, ky_obj_t *out) {
    const ky_attr_site_t *s = ky_attr_site(site);
    if (s->ip != site || !ky_obj_is_obj(obj)) {
        return false;
    }
    const ky_obj_type_t *type = ky_obj_to_ptr<const ky_obj_base_t>(obj)->type;
    ky_obj_t key = ky_obj_new_qstr(attr);
    if (s->receiver == type) {
        if (s->kind == KY_SITE_MEMBER) {
            ky_map_elem_t *member =
                (type->flags & KY_TYPE_FLAG_SHADOWING_MEMBERS) == 0 ? ky_attr_site_member(s, obj, key) : nullptr;
            if (member == nullptr) {
                return false;
            }
            *out = member->value;
            return true;
        }
        if (s->kind != KY_SITE_CLASS_ATTR || (type->flags & KY_TYPE_FLAG_SPECIAL_ACCESSORS) != 0 ||
            s->check != ky_attr_site_version() || s->elem->key != key ||
            (ky_class_instances_may_hold(type, attr) && ky_obj_instance_holds(obj, attr))) {
            return false;
        }
    } else if (s->receiver == ky_obj_to_ptr<const void>(obj)) {
        if (s->kind == KY_SITE_MODULE) {
            const ky_map_t *globals = &ky_obj_to_ptr<const ky_obj_module_t>(obj)->globals->map;
            if ((uintptr_t)globals->table != s->check || s->elem->key != key) {
                return false;
            }
            *out = s->elem->value;
            return true;
        }
        if (s->kind != KY_SITE_TYPE_MEMBER || s->check != ky_attr_site_version() || s->elem->key != key) {
            return false;
        }
    } else {
        return false;
    }
    // A class member: what the general load gives without binding.
    ky_obj_t value = s->elem->value;
    if (ky_obj_is_obj(value)) {
        const ky_obj_type_t *value_type = ky_obj_to_ptr<const ky_obj_base_t>(value)->type;
        if (value_type == &ky_type_staticmethod) {
            value = ky_obj_to_ptr<const ky_obj_static_class_method_t>(value)->fun;
        } else if (value_type == &ky_type_classmethod || value_type == &ky_type_property ||
                   ((value_type->flags & KY_TYPE_FLAG_BINDS_SELF) != 0 &&
                    (s->kind != KY_SITE_TYPE_MEMBER || (value_type->flags & KY_TYPE_FLAG_BUILTIN_FUN) != 0))) {
            return false;
        }
    }
    *out = value;
    return true;
}

// STORE_ATTR of an existing member from the instruction's entry: true when
// the value was stored.
[[gnu::always_inline]] inline bool ky_attr_site_store_attr(const uint8_t *site, ky_obj_t obj, qstr attr, ky_obj_t value) {
    const ky_attr_site_t *s = ky_attr_site(site);
    if (s->ip != site || !ky_obj_is_obj(obj) || value == KY_OBJ_NULL) {
        return false;
    }
    const ky_obj_type_t *type = ky_obj_to_ptr<const ky_obj_base_t>(obj)->type;
    if (s->receiver != type || s->kind != KY_SITE_MEMBER || (type->flags & KY_TYPE_FLAG_SPECIAL_ACCESSORS) != 0) {
        return false;
    }
    ky_map_elem_t *member = ky_attr_site_member(s, obj, ky_obj_new_qstr(attr));
    if (member == nullptr) {
        return false;
    }
    member->value = value;
    return true;
}

// The general ways of the three, which also fill the instruction's entry
// when what they found can be kept there.
void ky_attr_site_load_method_miss(const uint8_t *site, ky_obj_t obj, qstr attr, ky_obj_t *dest);
ky_obj_t ky_attr_site_load_attr_miss(const uint8_t *site, ky_obj_t obj, qstr attr);
void ky_attr_site_store_attr_miss(const uint8_t *site, ky_obj_t obj, qstr attr, ky_obj_t value);
// A global (or a built-in) read by the instruction at site, the general way,
// filling its entry.
ky_obj_t ky_attr_site_load_global_miss(const uint8_t *site, qstr attr);

// LOAD_GLOBAL from the instruction's entry: the value, or null.
[[gnu::always_inline]] inline ky_obj_t ky_attr_site_load_global(const uint8_t *site, const ky_obj_dict_t *globals, qstr attr) {
    // The slot is only read once the entry is known to be current: a table
    // the map has left may be gone.
    const ky_attr_site_t *s = ky_attr_site(site);
    if (s->ip != site || s->receiver != &globals->map) {
        return KY_OBJ_NULL;
    }
    if (s->kind == KY_SITE_GLOBAL ? (uintptr_t)globals->map.table != s->check
                                  : (s->kind != KY_SITE_BUILTIN || s->check != ky_attr_site_version() ||
                                     KY_STATE_VM(ky_module_builtins_override_dict) != nullptr)) {
        return KY_OBJ_NULL;
    }
    return s->elem->key == ky_obj_new_qstr(attr) ? s->elem->value : KY_OBJ_NULL;
}

ky_obj_t ky_obj_instance_getiter(ky_obj_t self_in, ky_obj_iter_buf_t *iter_buf);
bool ky_obj_instance_is_callable(ky_obj_t self_in);

// Subclass tests. classinfo may be a class or a tuple of classes.
bool ky_obj_is_subclass(ky_obj_t object, ky_obj_t classinfo);
bool ky_obj_isinstance(ky_obj_t obj, ky_obj_t classinfo);
bool ky_obj_issubclass(ky_obj_t cls, ky_obj_t classinfo);

// The native (built-in) base in the hierarchy of a user class, or null.
const ky_obj_type_t *ky_obj_native_base(const ky_obj_type_t *cls);
// The native object of obj when its type is, or derives from, native_type;
// null otherwise.
ky_obj_t ky_obj_cast_to_native_base(ky_obj_t obj, const ky_obj_type_t *native_type);
// Raises when a native object is still the placeholder (super().__init__()
// has not run yet).
void ky_obj_assert_native_inited(ky_obj_t native_obj);

// Built-in functions for the builtins module.
extern const ky_obj_fun_builtin_var_t ky_builtin___build_class___obj;
extern const ky_obj_fun_builtin_fixed_t ky_builtin_isinstance_obj;
extern const ky_obj_fun_builtin_fixed_t ky_builtin_issubclass_obj;
