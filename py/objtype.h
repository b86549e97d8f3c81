// User classes and their instances, super, property, staticmethod and
// classmethod, and the subclass tests.
#pragma once

#include "py/map.h"
#include "py/obj.h"
#include "py/objfun.h"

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
// general way.
bool ky_obj_instance_load_method_fast(ky_obj_t self_in, qstr attr, ky_obj_t *dest);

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
