// Generic operations on object words: type, printing, truth, equality,
// numbers, lengths, subscription, buffers, identity.
#include <string.h>

#include "py/kyprint.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "supervisor/background_callback.h"

// Types of the words that are not pointers, chosen by bits 3-4.
static const ky_obj_type_t *const immediate_types[4] = {&ky_type_str, &ky_type_NoneType, &ky_type_str, &ky_type_bool};

// The tests run from the cheapest tag to the catch-all: bit 0, then low bits 00, then the interned
// strings and constants, and whatever is left is a float. The null word and KY_OBJ_SENTINEL also
// have low bits 00, so passing either would read a type from address 0 or 4; callers must rule
// them out first.
const ky_obj_type_t *ky_obj_get_type(ky_const_obj_t o) {
    if (ky_obj_is_small_int(o)) {
        return &ky_type_int;
    }
    if (ky_obj_is_obj(o)) {
        return ((const ky_obj_base_t *)o)->type;
    }
    // This mask leaves out bit 3, so one comparison accepts both 0110 and 1110 words. Bits 3-4
    // then pick the table entry: None (0x0e) gives 1, False (0x1e) and True (0x3e) both give 3,
    // and an interned string has bit 3 clear, giving 0 or 2, both str.
    if ((o & 0xff800007u) == 6) {
        return immediate_types[(o >> 3) & 3];
    }
    return &ky_type_float;
}

const char *ky_obj_get_type_str(ky_const_obj_t o) {
    return qstr_str(ky_obj_get_type(o)->name);
}

qstr ky_obj_get_type_qstr(ky_const_obj_t o) {
    return ky_obj_get_type(o)->name;
}

// Pointer objects are recognised by the function in their binary_op slot, not by their type
// record, so any type that shares ky_obj_str_binary_op counts here.
bool ky_obj_is_str_or_bytes(ky_const_obj_t o) {
    if (ky_obj_is_qstr(o)) {
        return true;
    }
    if (!ky_obj_is_obj(o)) {
        return false;
    }
    const ky_obj_type_t *t = ((const ky_obj_base_t *)o)->type;
    return KY_OBJ_TYPE_HAS_SLOT(t, binary_op) && KY_OBJ_TYPE_GET_SLOT(t, binary_op) == ky_obj_str_binary_op;
}

void ky_obj_print_helper(const ky_print_t *print, ky_obj_t o, ky_print_kind_t kind) {
    // A print slot may call back into this function for the objects it holds, so the stack depth
    // is checked on every entry.
    ky_cstack_check();
    background_callback_run_all();
    // Once the keyboard interrupt is pending, each call returns without output, so a long nested
    // print winds down quickly. The exception stays pending; it is not raised or cleared here.
    if (KY_STATE_THREAD(ky_pending_exception) == ky_obj_from_ptr(&KY_STATE_VM(ky_kbd_exception))) {
        return;
    }
    // This must come before the type lookup, which would treat the null word as a pointer and read
    // through it.
    if (o == KY_OBJ_NULL) {
        ky_print_str(print, "(nil)");
        return;
    }
    const ky_obj_type_t *type = ky_obj_get_type(o);
    // PRINT_EXC_SUBCLASS is a flag bit on top of the kind, so it is masked off first: 0x83 still
    // compares equal to PRINT_JSON (3). The slot below receives the kind with the flag intact.
    if ((kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON && !(type->flags & KY_TYPE_FLAG_PRINT_JSON)) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("can't convert %q to %q"), (qstr)type->name, (qstr)KY_QSTR_json);
    }
    if (KY_OBJ_TYPE_HAS_SLOT(type, print)) {
        KY_OBJ_TYPE_GET_SLOT(type, print)(print, o, kind);
    } else {
        ky_printf(print, "<%q>", (qstr)type->name);
    }
}

void ky_obj_print(ky_obj_t o, ky_print_kind_t kind) {
    ky_obj_print_helper(&ky_sys_stdout_print, o, kind);
}

// Constants and small integers are settled from the word alone. Other objects are asked for
// KY_UNARY_OP_BOOL first, then for a length, and one that answers neither is true.
bool ky_obj_is_true(ky_obj_t o) {
    if (o == ky_const_false || o == ky_const_none) {
        return false;
    }
    if (o == ky_const_true) {
        return true;
    }
    if (ky_obj_is_small_int(o)) {
        return ky_obj_small_int_value(o) != 0;
    }
    const ky_obj_type_t *type = ky_obj_get_type(o);
    if (KY_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        ky_obj_t result = KY_OBJ_TYPE_GET_SLOT(type, unary_op)(KY_UNARY_OP_BOOL, o);
        // A null result means the type does not answer this operation, so the length is tried
        // next. Any other result must be one of the bool words, since only the True word counts as
        // true.
        if (result != KY_OBJ_NULL) {
            return result == ky_const_true;
        }
    }
    ky_obj_t len = ky_obj_len_maybe(o);
    if (len == KY_OBJ_NULL) {
        return true;
    }
    return ky_obj_small_int_value(len) != 0;
}

// The call slot of user-class instances; they are callable only with a
// __call__ attribute. Set by the class machinery.
ky_call_fun_t ky_obj_instance_call_slot = nullptr;
// While this is null, ky_obj_is_callable reports every object whose type uses the instance call
// slot as not callable.
bool (*ky_obj_instance_has_call)(ky_obj_t o) = nullptr;

bool ky_obj_is_callable(ky_obj_t o) {
    const ky_obj_type_t *type = ky_obj_get_type(o);
    if (!KY_OBJ_TYPE_HAS_SLOT(type, call)) {
        return false;
    }
    // A filled slot proves nothing for a type that uses the instance call slot, so the object
    // itself has to be checked.
    if (ky_obj_instance_call_slot != nullptr && KY_OBJ_TYPE_GET_SLOT(type, call) == ky_obj_instance_call_slot) {
        return ky_obj_instance_has_call != nullptr && ky_obj_instance_has_call(o);
    }
    return true;
}

// Serves both == and !=. local_true is the answer to return when the operands are equal and
// local_false when they differ, already inverted for !=, so the code below only has to decide
// equality. The result may be any object a slot returns, not just a bool.
ky_obj_t ky_obj_equal_not_equal(ky_binary_op_t op, ky_obj_t o1, ky_obj_t o2) {
    ky_obj_t local_true = (op == KY_BINARY_OP_NOT_EQUAL) ? ky_const_false : ky_const_true;
    ky_obj_t local_false = (op == KY_BINARY_OP_NOT_EQUAL) ? ky_const_true : ky_const_false;
    bool swapped = false;

    if (o1 == o2) {
        // The same word normally means equal, but a type flagged as not reflexive must still be
        // asked, because its values may differ from themselves. Small integers are tested first to
        // spare them the type lookup.
        if (ky_obj_is_small_int(o1) || !(ky_obj_get_type(o1)->flags & KY_TYPE_FLAG_EQ_NOT_REFLEXIVE)) {
            return local_true;
        }
    }
    if (ky_obj_is_str(o1)) {
        if (ky_obj_is_str(o2)) {
            return ky_obj_str_equal(o1, o2) ? local_true : local_false;
        }
        // A string against a non-string goes to the other operand's type. Setting swapped here
        // makes the loop run once, so the string's own slot is never consulted.
        ky_obj_t t = o1;
        o1 = o2;
        o2 = t;
        swapped = true;
    } else if (ky_obj_is_small_int(o1)) {
        // Equal small integers are the same word and have already returned above, so two that
        // reach this point must differ.
        if (ky_obj_is_small_int(o2)) {
            return local_false;
        }
        ky_obj_t t = o1;
        o1 = o2;
        o2 = t;
        swapped = true;
    }

    // At most two passes: the left operand's type is asked, then the operands change places and
    // the other type is asked. A null result from a slot means it has no answer.
    for (;;) {
        const ky_obj_type_t *type = ky_obj_get_type(o1);
        // Without the EQ_CHECKS_OTHER_TYPE flag a slot is called only when both operands have
        // exactly the same type, so such a slot may assume the layout of its right operand.
        if (KY_OBJ_TYPE_HAS_SLOT(type, binary_op) &&
            ((type->flags & KY_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE) || ky_obj_get_type(o2) == type)) {
            ky_binary_op_fun_t slot = KY_OBJ_TYPE_GET_SLOT(type, binary_op);
            // Only types that declare a separate != test are asked for it. If that gives null, or
            // there is no such test, the == slot is asked and its answer inverted.
            if (op == KY_BINARY_OP_NOT_EQUAL && (type->flags & KY_TYPE_FLAG_EQ_HAS_NEQ_TEST)) {
                ky_obj_t r = slot(KY_BINARY_OP_NOT_EQUAL, o1, o2);
                if (r != KY_OBJ_NULL) {
                    return r;
                }
            }
            ky_obj_t r = slot(KY_BINARY_OP_EQUAL, o1, o2);
            if (r != KY_OBJ_NULL) {
                if (op == KY_BINARY_OP_EQUAL) {
                    return r;
                }
                // The slot may have returned any object, so its truth is taken before inverting:
                // for !=, a true result becomes local_true, which is the False word.
                return ky_obj_is_true(r) ? local_true : local_false;
            }
        }
        // Neither side could decide, so identity does. The operands can still be the same word
        // here if their type is not reflexive and its slot gave null.
        if (swapped) {
            return o1 == o2 ? local_true : local_false;
        }
        ky_obj_t t = o1;
        o1 = o2;
        o2 = t;
        swapped = true;
    }
}

bool ky_obj_equal(ky_obj_t o1, ky_obj_t o2) {
    // Two small integers, or two interned strings, are equal exactly when
    // they are the same word.
    if ((ky_obj_is_small_int(o1) && ky_obj_is_small_int(o2)) || (ky_obj_is_qstr(o1) && ky_obj_is_qstr(o2))) {
        return o1 == o2;
    }
    return ky_obj_equal_not_equal(KY_BINARY_OP_EQUAL, o1, o2) == ky_const_true;
}

// Shared by the integer getters. truncate matters only for integers outside the small range, where
// it picks the truncating accessor over the checked one. When it returns false, *value has not
// been written.
static bool get_int_maybe(ky_const_obj_t arg, ky_int_t *value, bool truncate) {
    if (arg == ky_const_false) {
        *value = 0;
    } else if (arg == ky_const_true) {
        *value = 1;
    } else if (ky_obj_is_small_int(arg)) {
        *value = ky_obj_small_int_value(arg);
    } else if (ky_obj_is_type(arg, &ky_type_int)) {
        // Integers outside the small range.
        *value = truncate ? ky_obj_int_get_truncated(arg) : ky_obj_int_get_checked(arg);
    } else if (ky_obj_t native = ky_obj_int_unwrap_subclass((ky_obj_t)arg); native != arg) {
        // An instance of a subclass of int is the int it holds.
        return get_int_maybe(native, value, truncate);
    } else {
        ky_obj_t res = ky_unary_op(KY_UNARY_OP_INT_MAYBE, (ky_obj_t)arg);
        // Getting the same object back would recurse forever, so it counts as no conversion. Any
        // other result goes through the whole chain again and need not be a small integer.
        if (res == KY_OBJ_NULL || res == arg) {
            return false;
        }
        return get_int_maybe(res, value, truncate);
    }
    return true;
}

bool ky_obj_get_int_maybe(ky_const_obj_t arg, ky_int_t *value) {
    return get_int_maybe(arg, value, false);
}

ky_int_t ky_obj_get_int(ky_const_obj_t arg) {
    ky_int_t v;
    if (!get_int_maybe(arg, &v, false)) {
        ky_raise_TypeError_int_conversion(arg);
    }
    return v;
}

ky_int_t ky_obj_get_int_truncated(ky_const_obj_t arg) {
    ky_int_t v;
    if (!get_int_maybe(arg, &v, true)) {
        ky_raise_TypeError_int_conversion(arg);
    }
    return v;
}

bool ky_obj_get_float_maybe(ky_obj_t arg, float *value) {
    if (arg == ky_const_false) {
        *value = 0.0f;
    } else if (arg == ky_const_true) {
        *value = 1.0f;
    } else if (ky_obj_is_small_int(arg)) {
        *value = (float)ky_obj_small_int_value(arg);
    } else if (ky_obj_is_type(arg, &ky_type_int)) {
        *value = ky_obj_int_as_float_impl(arg);
    } else if (ky_obj_is_float(arg)) {
        *value = ky_obj_float_get(arg);
    } else {
        // Unlike the integer conversion, this does not recurse: the result must already be a float
        // word, and an integer result is refused.
        ky_obj_t res = ky_unary_op(KY_UNARY_OP_FLOAT_MAYBE, arg);
        if (res == KY_OBJ_NULL || !ky_obj_is_float(res)) {
            return false;
        }
        *value = ky_obj_float_get(res);
    }
    return true;
}

float ky_obj_get_float(ky_obj_t arg) {
    float v;
    if (!ky_obj_get_float_maybe(arg, &v)) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("can't convert %s to float"), ky_obj_get_type_str(arg));
    }
    return v;
}

// Complex objects are supplied with the complex type.
bool (*ky_obj_complex_get_hook)(ky_obj_t o, float *real, float *imag) = nullptr;

// Anything that converts to a float is accepted as a complex number with a zero imaginary part, so
// the complex hook sees only objects that failed that conversion.
bool ky_obj_get_complex_maybe(ky_obj_t arg, float *real, float *imag) {
    if (ky_obj_get_float_maybe(arg, real)) {
        *imag = 0.0f;
        return true;
    }
    if (ky_obj_complex_get_hook != nullptr && ky_obj_complex_get_hook(arg, real, imag)) {
        return true;
    }
    ky_obj_t res = ky_unary_op(KY_UNARY_OP_COMPLEX_MAYBE, arg);
    // The converted object can be read only through the hook, so without one the conversion fails
    // even if the type supplied a result.
    if (res != KY_OBJ_NULL && ky_obj_complex_get_hook != nullptr) {
        return ky_obj_complex_get_hook(res, real, imag);
    }
    return false;
}

void ky_obj_get_complex(ky_obj_t arg, float *real, float *imag) {
    if (!ky_obj_get_complex_maybe(arg, real, imag)) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("can't convert %s to complex"), ky_obj_get_type_str(arg));
    }
}

// On return *items points at the object's own storage, not at a copy, so it must not be used after
// the object is freed or a list's storage is replaced.
void ky_obj_get_array(ky_obj_t o, size_t *len, ky_obj_t **items) {
    const ky_obj_type_t *type = ky_obj_get_type(o);
    // The iter slot is a union, so the flags must show that it holds a getiter before that member
    // is read. Types sharing the tuple's getiter are accepted and must therefore have the tuple
    // layout, whereas a list must be exactly ky_type_list.
    if (KY_OBJ_TYPE_HAS_SLOT(type, iter) && (type->flags & KY_TYPE_FLAG_ITER_MASK) == KY_TYPE_FLAG_ITER_IS_GETITER &&
        KY_OBJ_TYPE_GET_ITER_SLOT(type).getiter == ky_obj_tuple_getiter) {
        ky_obj_tuple_t *t = ky_obj_to_ptr<ky_obj_tuple_t>(o);
        *len = t->len;
        *items = t->items;
    } else if (type == &ky_type_list) {
        ky_obj_list_t *l = ky_obj_to_ptr<ky_obj_list_t>(o);
        *len = l->len;
        *items = l->items;
    } else {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("object '%s' isn't a tuple or list"), ky_obj_get_type_str(o));
    }
}

void ky_obj_get_array_fixed_n(ky_obj_t o, size_t len, ky_obj_t **items) {
    size_t seq_len;
    ky_obj_get_array(o, &seq_len, items);
    if (seq_len != len) {
        ky_raise_ValueError_varg(KY_ERROR_TEXT("requested length %d but object has length %d"), (int)len, (int)seq_len);
    }
}

// Turns a Python index into an offset. With len 5, index -2 becomes 3. For a slice bound the
// result is clamped to 0..len, so -7 gives 0 and 9 gives 5; for an element it must lie in
// 0..len-1, so -7, 5 and 9 all raise IndexError.
size_t ky_get_index(const ky_obj_type_t *type, size_t len, ky_obj_t index, bool is_slice) {
    ky_int_t i;
    if (ky_obj_is_small_int(index)) {
        i = ky_obj_small_int_value(index);
    } else if (!ky_obj_get_int_maybe(index, &i)) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("%q indices must be integers, not %s"), (qstr)type->name,
                                ky_obj_get_type_str(index));
    }
    if (i < 0) {
        i += (ky_int_t)len;
    }
    if (is_slice) {
        if (i < 0) {
            i = 0;
        } else if ((size_t)i > len) {
            i = (ky_int_t)len;
        }
    } else if (i < 0 || (size_t)i >= len) {
        ky_raise_msg_varg(&ky_type_IndexError, KY_ERROR_TEXT("%q out of range"), (qstr)KY_QSTR_index);
    }
    return (size_t)i;
}

ky_obj_t ky_obj_id(ky_obj_t o) {
    // Words that are not pointers are their own identity: the small integer 5 is the word 11, so
    // its id is 11. The two low bits survive, so such an id never equals that of a pointer, whose
    // low bits are 00.
    if (!ky_obj_is_obj(o)) {
        return ky_obj_new_small_int((ky_int_t)o);
    }
    // Flash and RAM addresses of this system lie below 2^30, so an address
    // is always a small integer.
    KY_ASSERT(ky_small_int_fits((ky_int_t)o));
    return ky_obj_new_small_int((ky_int_t)o);
}

// Bytes objects are read directly; all others, strings included, are asked through their unary_op
// slot. Null means the object has no length, and the caller decides whether that is an error.
ky_obj_t ky_obj_len_maybe(ky_obj_t o) {
    if (ky_obj_is_type(o, &ky_type_bytes)) {
        return ky_obj_new_small_int((ky_int_t)ky_obj_to_ptr<ky_obj_str_t>(o)->len);
    }
    const ky_obj_type_t *type = ky_obj_get_type(o);
    if (!KY_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return KY_OBJ_NULL;
    }
    return KY_OBJ_TYPE_GET_SLOT(type, unary_op)(KY_UNARY_OP_LEN, o);
}

ky_obj_t ky_obj_len(ky_obj_t o) {
    ky_obj_t len = ky_obj_len_maybe(o);
    if (len == KY_OBJ_NULL) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("object of type '%s' has no len()"), ky_obj_get_type_str(o));
    }
    return len;
}

// One entry point for three operations, told apart by value: KY_OBJ_NULL deletes, KY_OBJ_SENTINEL
// reads, and anything else is stored. A slot returns null to refuse an operation, so a successful
// store or deletion must also return a non-null word.
ky_obj_t ky_obj_subscr(ky_obj_t o, ky_obj_t index, ky_obj_t value) {
    const ky_obj_type_t *type = ky_obj_get_type(o);
    if (KY_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        ky_obj_t r = KY_OBJ_TYPE_GET_SLOT(type, subscr)(o, index, value);
        if (r != KY_OBJ_NULL) {
            return r;
        }
    }
    if (value == KY_OBJ_NULL) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("'%s' object doesn't support item deletion"), ky_obj_get_type_str(o));
    } else if (value == KY_OBJ_SENTINEL) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("'%s' object isn't subscriptable"), ky_obj_get_type_str(o));
    } else {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("'%s' object doesn't support item assignment"), ky_obj_get_type_str(o));
    }
}


// All polymorphic iterators share one type record, so the step function is kept in each iterator
// and called from here.
static ky_obj_t polymorph_iternext(ky_obj_t self_in) {
    ky_obj_polymorph_iter_t *self = ky_obj_to_ptr<ky_obj_polymorph_iter_t>(self_in);
    return self->iternext(self_in);
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_polymorph_iter, KY_QSTR_iterator, KY_TYPE_FLAG_ITER_IS_ITERNEXT,
    KY_SLOT_ITERNEXT(polymorph_iternext));

// The slots are used without checking that they exist, so only a type with both unary_op and
// subscr may use this iterator. The length is asked for again at each step, so a sequence that
// grows or shrinks during the loop is followed.
static ky_obj_t generic_subscript_iternext(ky_obj_t self_in) {
    ky_obj_polymorph_iter_t *self = ky_obj_to_ptr<ky_obj_polymorph_iter_t>(self_in);
    const ky_obj_type_t *type = ky_obj_get_type(self->obj);
    ky_obj_t len = KY_OBJ_TYPE_GET_SLOT(type, unary_op)(KY_UNARY_OP_LEN, self->obj);
    // Both sides are small-integer words, and for values that are not negative the words sort like
    // the values (2 is 5, 3 is 7), so they are compared without decoding.
    if (len == KY_OBJ_NULL || self->cur >= len) {
        return KY_OBJ_NULL;
    }
    ky_obj_t item = KY_OBJ_TYPE_GET_SLOT(type, subscr)(self->obj, self->cur, KY_OBJ_SENTINEL);
    // The position moves only after the item has been fetched, so if the subscription raises, the
    // iterator stays on the same item.
    self->cur = ky_obj_new_small_int(ky_obj_small_int_value(self->cur) + 1);
    return item;
}

// The iterator is built inside iter_buf and nothing is allocated, so it is valid only as long as
// the caller's buffer. The size assertion in py/obj.h guarantees that it fits.
ky_obj_t ky_obj_generic_subscript_getiter(ky_obj_t o, ky_obj_iter_buf_t *iter_buf) {
    ky_obj_polymorph_iter_t *it = reinterpret_cast<ky_obj_polymorph_iter_t *>(iter_buf);
    it->base.type = &ky_type_polymorph_iter;
    it->iternext = generic_subscript_iternext;
    it->obj = o;
    it->cur = ky_obj_new_small_int(0);
    return ky_obj_from_ptr(it);
}

bool ky_get_buffer(ky_obj_t o, ky_buffer_info_t *bufinfo, ky_uint_t flags) {
    const ky_obj_type_t *type = ky_obj_get_type(o);
    // The slot sees only the read and write bits; the raise bit is for this function, so flags 5
    // reaches the slot as 1. A slot reports success with 0.
    if (KY_OBJ_TYPE_HAS_SLOT(type, buffer) && KY_OBJ_TYPE_GET_SLOT(type, buffer)(o, bufinfo, flags & KY_BUFFER_RW) == 0) {
        return true;
    }
    if (flags & KY_BUFFER_RAISE_IF_UNSUPPORTED) {
        ky_raise_TypeError(KY_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}

ky_obj_t ky_identity(ky_obj_t o) {
    return o;
}

// A type has one protocol slot, so the name in the record must be compared before the caller may
// cast the result to that protocol's own struct. A missing slot and a different protocol both give
// null.
const void *ky_proto_get(uint16_t name, ky_const_obj_t obj) {
    const ky_obj_type_t *type = ky_obj_get_type(obj);
    if (!KY_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    const ky_obj_protocol_header_t *proto = (const ky_obj_protocol_header_t *)KY_OBJ_TYPE_GET_SLOT(type, protocol);
    if (proto->name != name) {
        return nullptr;
    }
    return proto;
}

const void *ky_proto_get_or_throw(uint16_t name, ky_const_obj_t obj) {
    const void *proto = ky_proto_get(name, obj);
    if (proto == nullptr) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("'%q' object does not support '%q'"), ky_obj_get_type_qstr(obj),
                                (qstr)name);
    }
    return proto;
}

// Special-method names, by operation.
constinit const uint8_t ky_unary_op_method_name[KY_UNARY_OP_NUM] = {
    KY_QSTR___pos__, KY_QSTR___neg__, KY_QSTR___invert__, 0, KY_QSTR___bool__, KY_QSTR___len__,
    KY_QSTR___hash__, KY_QSTR___abs__, KY_QSTR___int__, KY_QSTR___float__, KY_QSTR___complex__, 0,
};

// Entries follow the order of the binary operation enum, so a new operation needs its entry at the
// same position: __add__ is at 27, __iadd__ at 14 and __radd__ at 42. The table ends before
// KY_BINARY_OP_NOT_IN, so that operation and KY_BINARY_OP_IS_NOT must not be used as an index.
constinit const uint8_t ky_binary_op_method_name[KY_BINARY_OP_NOT_IN] = {
    KY_QSTR___lt__, KY_QSTR___gt__, KY_QSTR___eq__, KY_QSTR___le__, KY_QSTR___ge__, KY_QSTR___ne__,
    0, 0, 0,                 // in, is, exception match
    0, 0, 0, 0, 0,           // in-place or, xor, and, lshift, rshift
    KY_QSTR___iadd__, KY_QSTR___isub__,
    0, 0, 0, 0, 0, 0,        // other in-place operations
    KY_QSTR___or__, KY_QSTR___xor__, KY_QSTR___and__, KY_QSTR___lshift__, KY_QSTR___rshift__,
    KY_QSTR___add__, KY_QSTR___sub__, KY_QSTR___mul__, KY_QSTR___matmul__, KY_QSTR___floordiv__,
    KY_QSTR___truediv__, KY_QSTR___mod__, KY_QSTR___pow__, KY_QSTR___divmod__, KY_QSTR___contains__,
    KY_QSTR___ror__, KY_QSTR___rxor__, KY_QSTR___rand__, KY_QSTR___rlshift__, KY_QSTR___rrshift__,
    KY_QSTR___radd__, KY_QSTR___rsub__, KY_QSTR___rmul__, KY_QSTR___rmatmul__, KY_QSTR___rfloordiv__,
    KY_QSTR___rtruediv__, KY_QSTR___rmod__, KY_QSTR___rpow__,
};
static_assert(KY_QSTR___rpow__ < 256, "special-method names must be among the first 256 qstrs");
