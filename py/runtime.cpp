// The runtime: what the interpreter loop and native code do to objects.
// Name lookup, operators with their fall-backs, attribute access with method
// binding, calls (including * and ** arguments), iteration, unpacking, and
// the start of a run.
#include <math.h>
#include <string.h>

#include "py/compile.h"
#include "py/kyprint.h"
#include "py/lexer.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "py/objfloat.h"
#include "py/stackctrl.h"

ky_state_ctx_t ky_state_ctx;

// While this is null, ky_load_global skips the builtins step, and a name found neither in the
// globals nor in the override dict raises NameError.
const ky_obj_dict_t *ky_builtins_globals = nullptr;
// Receives the operation and both operands, not a partial result, so an implementation has to
// compute the answer from the start. While it is null, small_int_overflow raises OverflowError
// instead.
ky_obj_t (*ky_small_int_overflow_hook)(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) = nullptr;

// The call slot of user-class instances and its callability test live in
// the object model; they are pointed at the class machinery at start-up.
extern ky_call_fun_t ky_obj_instance_call_slot;
extern bool (*ky_obj_instance_has_call)(ky_obj_t o);

// ---- Start of a run ----

void ky_init(void) {
    // Comes first because it points last_pool at the read-only pools; a search for a name before
    // that would start from whatever last_pool held.
    qstr_init();
    KY_STATE_THREAD(ky_pending_exception) = KY_OBJ_NULL;
    KY_STATE_THREAD(stop_iteration_arg) = KY_OBJ_NULL;
    KY_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    KY_STATE_THREAD(warnings_action) = KY_OBJ_NULL;
    // This exception object is a member of the VM state, so setting it up and raising it needs no
    // heap block of its own.
    ky_obj_exception_initialize0(&KY_STATE_VM(ky_emergency_exception_obj), &ky_type_MemoryError);
    KY_STATE_VM(ky_emergency_traceback_obj) = ky_obj_traceback_t{{&ky_type_traceback}, 0, 0, nullptr};
    ky_obj_exception_initialize0(&KY_STATE_VM(ky_kbd_exception), &ky_type_KeyboardInterrupt);
    ky_obj_exception_initialize0(&KY_STATE_VM(ky_reload_exception), &ky_type_ReloadException);
    ky_obj_dict_init(&KY_STATE_VM(ky_loaded_modules_dict), 3);
    ky_obj_dict_init(&KY_STATE_VM(dict_main), 1);
    // The lookup adds the key and hands back its element, and the value is then written through
    // that pointer. dict_main was given room for one entry just above, which this one takes.
    ky_map_lookup(&KY_STATE_VM(dict_main).map, ky_obj_new_qstr(KY_QSTR___name__), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)
        ->value = ky_obj_new_qstr(KY_QSTR___main__);
    KY_STATE_VM(ky_module_builtins_override_dict) = nullptr;
    KY_STATE_VM(cwd_path) = nullptr;
    for (size_t i = 0; i < KY_READLINE_HIST_SIZE; i++) {
        KY_STATE_VM(readline_hist)[i] = nullptr;
    }
    ky_obj_list_init(&KY_STATE_VM(ky_sys_argv_obj), 0);
    ky_obj_t empty = ky_obj_new_qstr(KY_QSTR_);
    KY_STATE_VM(sys_mutable_path) = ky_obj_new_list(1, &empty);
    KY_STATE_VM(vfs_cur) = nullptr;
    KY_STATE_VM(vfs_mount_table) = nullptr;
    // Locals and globals start as the same dict. ky_load_name relies on comparing the two pointers
    // to skip a second search of one dict.
    KY_STATE_THREAD(dict_locals) = &KY_STATE_VM(dict_main);
    KY_STATE_THREAD(dict_globals) = &KY_STATE_VM(dict_main);
    ky_obj_instance_call_slot = ky_obj_instance_call;
    ky_obj_instance_has_call = ky_obj_instance_is_callable;
}

void ky_deinit(void) {
}

// ---- Names ----

static ky_map_elem_t *dict_lookup(const ky_obj_dict_t *dict, qstr qst) {
    // The const is cast away because ky_map_lookup takes a mutable map; this lookup kind asks for
    // neither an insertion nor a removal. The result is null when the name is absent, and callers
    // test for that.
    return ky_map_lookup(const_cast<ky_map_t *>(&dict->map), ky_obj_new_qstr(qst), KY_MAP_LOOKUP);
}

// Searches the locals first and then hands over to ky_load_global. When both pointers name the
// same dict, as they do from ky_init on until one is changed, the first search is skipped because
// the second would repeat it.
ky_obj_t ky_load_name(qstr qst) {
    if (KY_STATE_THREAD(dict_locals) != KY_STATE_THREAD(dict_globals)) {
        ky_map_elem_t *elem = dict_lookup(KY_STATE_THREAD(dict_locals), qst);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return ky_load_global(qst);
}

// Names known to be absent from a dict of globals (a builtin read from a
// module's code misses there every time), valid while no map but an
// instance's members has gained or lost a key (ky_map_shared_keys_version
// unchanged). Entries hold plain pointers
// that are only compared.
struct global_absent_entry_t {
    const ky_map_t *map;
    ky_obj_t key;
    uint32_t version;
};
static constexpr size_t GLOBAL_ABSENT_CACHE_SIZE = 32;
static global_absent_entry_t global_absent_cache[GLOBAL_ABSENT_CACHE_SIZE];
// The counter value at the latest lookup that got past the cached position. A smaller value on a
// later lookup can only mean that the counter has wrapped.
static uint32_t global_absent_seen_version;

// Tries three steps, cheapest first: the remembered position of the key in the map, then the
// record of known misses, then a full lookup. Returns null when the name is absent, which lets
// ky_load_global go on to the builtins.
static ky_map_elem_t *globals_lookup(const ky_obj_dict_t *dict, qstr qst) {
    ky_map_t *map = const_cast<ky_map_t *>(&dict->map);
    ky_obj_t key = ky_obj_new_qstr(qst);
    ky_map_elem_t *elem = ky_map_find_cached_qstr(map, key);
    if (elem != nullptr) {
        return elem;
    }
    uint32_t version = ky_map_shared_keys_version;
    // Cleared entries have a null map, so they match no real lookup until they are filled again.
    if (version < global_absent_seen_version) {
        // The counter wrapped: entries from before may match again.
        memset(global_absent_cache, 0, sizeof(global_absent_cache));
    }
    global_absent_seen_version = version;
    // The slot index mixes the map address with the key, each shifted by 4 and by 9 so that low
    // bits that hardly vary between aligned addresses do not decide it. The mask needs a power of
    // two as the cache size: with 32 slots it keeps five bits, giving 0 to 31.
    uintptr_t a = (uintptr_t)map;
    global_absent_entry_t *e =
        &global_absent_cache[((a >> 4) ^ (a >> 9) ^ (key >> 4) ^ (key >> 9)) & (GLOBAL_ABSENT_CACHE_SIZE - 1)];
    if (e->map == map && e->key == key && e->version == version) {
        return nullptr;
    }
    elem = ky_map_lookup(map, key, KY_MAP_LOOKUP);
    // Only a miss is recorded, and it overwrites whatever shared the slot. A collision therefore
    // costs a repeated lookup later but cannot give a wrong answer, since the map, key and version
    // are all compared.
    if (elem == nullptr) {
        e->map = map;
        e->key = key;
        e->version = version;
    }
    return elem;
}

// The order of the searches is the shadowing rule: a module's own global hides an override, and an
// override hides the builtin of the same name. Each later step runs only while elem is still null,
// and NameError is raised once all have failed.
ky_obj_t ky_load_global(qstr qst) {
    ky_map_elem_t *elem = globals_lookup(KY_STATE_THREAD(dict_globals), qst);
    if (elem == nullptr && KY_STATE_VM(ky_module_builtins_override_dict) != nullptr) {
        elem = dict_lookup(KY_STATE_VM(ky_module_builtins_override_dict), qst);
    }
    if (elem == nullptr && ky_builtins_globals != nullptr) {
        // Builtins are read over and over: where the name was last found in
        // their table usually still holds it.
        ky_map_t *builtins = const_cast<ky_map_t *>(&ky_builtins_globals->map);
        elem = ky_map_find_cached_qstr(builtins, ky_obj_new_qstr(qst));
        if (elem == nullptr) {
            elem = ky_map_lookup(builtins, ky_obj_new_qstr(qst), KY_MAP_LOOKUP);
        }
    }
    if (elem == nullptr) {
        ky_raise_msg_varg(&ky_type_NameError, KY_ERROR_TEXT("name '%q' isn't defined"), qst);
    }
    return elem->value;
}

// The lookup returns the element whether the key was there or has just been added, so creating a
// name and rebinding it take the same path.
static void dict_store(ky_obj_dict_t *dict, qstr qst, ky_obj_t value) {
    ky_map_lookup(&dict->map, ky_obj_new_qstr(qst), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
}

// Deleting a name that is not in the dict raises KeyError carrying the name, both for
// ky_delete_name and for ky_delete_global, and not the NameError that a failed load gives.
static void dict_delete(ky_obj_dict_t *dict, qstr qst) {
    if (ky_map_lookup(&dict->map, ky_obj_new_qstr(qst), KY_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        ky_raise_type_arg(&ky_type_KeyError, ky_obj_new_qstr(qst));
    }
}

void ky_store_name(qstr qst, ky_obj_t obj) {
    dict_store(KY_STATE_THREAD(dict_locals), qst, obj);
}

void ky_store_global(qstr qst, ky_obj_t obj) {
    dict_store(KY_STATE_THREAD(dict_globals), qst, obj);
}

void ky_delete_name(qstr qst) {
    dict_delete(KY_STATE_THREAD(dict_locals), qst);
}

void ky_delete_global(qstr qst) {
    dict_delete(KY_STATE_THREAD(dict_globals), qst);
}

// An override of __build_class__ replaces the way classes are made. Without one the native
// function is used directly, so the table of builtins is not searched here.
ky_obj_t ky_load_build_class(void) {
    if (KY_STATE_VM(ky_module_builtins_override_dict) != nullptr) {
        ky_map_elem_t *elem = dict_lookup(KY_STATE_VM(ky_module_builtins_override_dict), KY_QSTR___build_class__);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return ky_obj_from_ptr(&ky_builtin___build_class___obj);
}

// ---- Unary operations ----

static ky_obj_t small_int_overflow(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) {
    // The result needs a big integer: that implementation redoes the
    // operation with lhs widened.
    if (ky_small_int_overflow_hook != nullptr) {
        return ky_small_int_overflow_hook(op, lhs, rhs);
    }
    ky_raise_msg(&ky_type_OverflowError, KY_ERROR_TEXT("small int overflow"));
}

// Answers in order: truth negation, small integers inline, hashes of strings, the type's own
// unary_op slot, and last the defaults in the closing switch. A slot that returns null means the
// type has no answer, and control then falls to those defaults.
ky_obj_t ky_unary_op(ky_unary_op_t op, ky_obj_t arg) {
    if (op == KY_UNARY_OP_NOT) {
        return ky_obj_new_bool(!ky_obj_is_true(arg));
    }
    if (ky_obj_is_small_int(arg)) {
        ky_int_t v = ky_obj_small_int_value(arg);
        switch (op) {
            case KY_UNARY_OP_BOOL:
                return ky_obj_new_bool(v != 0);
            case KY_UNARY_OP_HASH:
            // A small integer is its own hash and its own integer value, so the same word goes
            // back: hash(-5) is -5.
            case KY_UNARY_OP_POSITIVE:
            case KY_UNARY_OP_INT_MAYBE:
                return arg;
            case KY_UNARY_OP_INVERT:
                // ~v equals -v - 1, which maps the small range onto itself (~(-2^30) is 2^30 - 1),
                // so no overflow check is needed.
                return ky_obj_new_small_int(~v);
            case KY_UNARY_OP_ABS:
                if (v >= 0) {
                    return arg;
                }
                // Only negative values get here, so the absolute value is the negation: abs(-5)
                // becomes -(-5), which is 5. The smallest value then meets the same overflow case
                // as negation.
                [[fallthrough]];
            case KY_UNARY_OP_NEGATIVE:
                // Negation is passed on as 0 - arg because the overflow hook takes binary
                // operations only.
                if (v == KY_SMALL_INT_MIN) {
                    // -(-2^30) is 2^30, one past the small range.
                    return small_int_overflow(KY_BINARY_OP_SUBTRACT, ky_obj_new_small_int(0), arg);
                }
                return ky_obj_new_small_int(-v);
            default:
                break;
        }
    }
    if (op == KY_UNARY_OP_HASH) {
        // An interned string has its hash stored in its pool, so it is read from there without
        // touching the text.
        if (ky_obj_is_qstr(arg)) {
            return ky_obj_new_small_int((ky_int_t)qstr_hash(ky_obj_qstr_value(arg)));
        }
        if (ky_obj_is_str_or_bytes(arg)) {
            return ky_obj_new_small_int((ky_int_t)ky_obj_str_get_hash(arg));
        }
    }
    const ky_obj_type_t *type = ky_obj_get_type(arg);
    // The identity hash further down is given only to types with no unary_op slot at all. A type
    // that has the slot but returns null for a hash request ends in the TypeError of the switch,
    // which is how it can be unhashable.
    if (KY_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        ky_obj_t result = KY_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
        if (result != KY_OBJ_NULL) {
            return result;
        }
    } else if (op == KY_UNARY_OP_HASH) {
        // Identity hash: the word itself as a small integer.
        return (arg << 1) | 1;
    }
    // An object whose type says nothing about truth counts as true. The three "maybe" conversions
    // return null instead of raising, so the caller can choose its own error or try something
    // else.
    switch (op) {
        case KY_UNARY_OP_BOOL:
            return ky_const_true;
        case KY_UNARY_OP_INT_MAYBE:
        case KY_UNARY_OP_FLOAT_MAYBE:
        case KY_UNARY_OP_COMPLEX_MAYBE:
            return KY_OBJ_NULL;
        default:
            ky_raise_TypeError_varg(KY_ERROR_TEXT("unsupported type for %q: '%s'"),
                                    (qstr)(op < KY_UNARY_OP_NUM ? ky_unary_op_method_name[op] : 0),
                                    ky_obj_get_type_str(arg));
    }
}

// ---- Binary operations ----

[[noreturn]] static void raise_unsupported_types(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) {
    // Operations numbered from KY_BINARY_OP_NOT_IN on are reported with qstr 0, so the name table
    // is not indexed for them.
    ky_raise_TypeError_varg(KY_ERROR_TEXT("unsupported types for %q: '%q', '%q'"),
                            (qstr)(op < KY_BINARY_OP_NOT_IN ? ky_binary_op_method_name[op] : 0),
                            ky_obj_get_type_qstr(lhs), ky_obj_get_type_qstr(rhs));
}

// Callers compute v in 64 bits, where it is exact: two operands of at most 2^30 in size give a
// product of at most 2^60. The range check therefore sees the true result and not a wrapped one.
static inline ky_obj_t small_int_or_overflow(long long v, ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) {
    if (v >= KY_SMALL_INT_MIN && v <= KY_SMALL_INT_MAX) {
        return ky_obj_new_small_int((ky_int_t)v);
    }
    return small_int_overflow(op, lhs, rhs);
}

// C++ division cuts toward zero while Python rounds down, so the quotient drops by one when there
// is a remainder and the signs differ. For -7 and 2, C++ gives -3 with remainder -1, and the
// result is -4; for -7 and -2 it stays 3. b must not be zero, which the callers check.
static ky_int_t floor_div(ky_int_t a, ky_int_t b) {
    ky_int_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) {
        q -= 1;
    }
    return q;
}

// Gives the remainder the sign of the divisor, matching floor_div so that a == b * q + r holds.
// For -7 and 3 the C++ remainder is -1, which becomes 2; for 7 and -3 it is 1, which becomes -2. b
// must not be zero.
static ky_int_t floor_mod(ky_int_t a, ky_int_t b) {
    ky_int_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) {
        r += b;
    }
    return r;
}

// Both operands small integers. Returns null for an operation that small
// integers do not answer here (it then takes the generic path).
static ky_obj_t small_int_binary_op(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) {
    // In-place and reflected operations are turned into the plain one by a fixed offset, which
    // works only while the three groups are listed in the same order in ky_binary_op_t. op, lhs
    // and rhs are changed themselves, so a later overflow or error sees the plain operation with
    // its operands in plain order.
    if (op >= KY_BINARY_OP_INPLACE_OR && op <= KY_BINARY_OP_INPLACE_POWER) {
        op = (ky_binary_op_t)(op + (KY_BINARY_OP_OR - KY_BINARY_OP_INPLACE_OR));
    } else if (op >= KY_BINARY_OP_REVERSE_OR && op <= KY_BINARY_OP_REVERSE_POWER) {
        // Reached when a type such as bool hands a reflected operation on:
        // it is the plain operation with the operands exchanged.
        op = (ky_binary_op_t)(op - (KY_BINARY_OP_REVERSE_OR - KY_BINARY_OP_OR));
        ky_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    ky_int_t a = ky_obj_small_int_value(lhs);
    ky_int_t b = ky_obj_small_int_value(rhs);
    switch (op) {
        case KY_BINARY_OP_LESS: return ky_obj_new_bool(a < b);
        case KY_BINARY_OP_MORE: return ky_obj_new_bool(a > b);
        case KY_BINARY_OP_LESS_EQUAL: return ky_obj_new_bool(a <= b);
        case KY_BINARY_OP_MORE_EQUAL: return ky_obj_new_bool(a >= b);
        // Combining two values of the small range bit by bit gives another value of that range, so
        // none of the three bitwise cases needs an overflow check.
        case KY_BINARY_OP_OR: return ky_obj_new_small_int(a | b);
        case KY_BINARY_OP_XOR: return ky_obj_new_small_int(a ^ b);
        case KY_BINARY_OP_AND: return ky_obj_new_small_int(a & b);
        case KY_BINARY_OP_LSHIFT:
            if (b < 0) {
                ky_raise_ValueError(KY_ERROR_TEXT("negative shift count"));
            }
            // Multiplying by a power of two avoids shifting a negative number left. With b at most
            // 31 and |a| at most 2^30 the product is at most 2^61 and fits 64 bits: 3 << 4 is 3 *
            // 16 = 48, while 1 << 30 is exact here but one past the small range, so it overflows.
            if (b < 32) {
                return small_int_or_overflow((long long)a * ((long long)1 << b), op, lhs, rhs);
            }
            // Zero stays zero however far it is shifted, so 0 << 100 is answered at once. Any
            // other value shifted by 32 or more is certain to leave the small range.
            if (a == 0) {
                return lhs;
            }
            return small_int_overflow(op, lhs, rhs);
        case KY_BINARY_OP_RSHIFT:
            if (b < 0) {
                ky_raise_ValueError(KY_ERROR_TEXT("negative shift count"));
            }
            // A small integer has at most 31 significant bits, so a shift by 31 already leaves
            // only the sign: 5 >> 40 gives 0 and -5 >> 40 gives -1. Without the limit, a count as
            // large as the word would be undefined in C++.
            return ky_obj_new_small_int(a >> (b > 31 ? 31 : b));
        case KY_BINARY_OP_ADD: return small_int_or_overflow((long long)a + b, op, lhs, rhs);
        case KY_BINARY_OP_SUBTRACT: return small_int_or_overflow((long long)a - b, op, lhs, rhs);
        case KY_BINARY_OP_MULTIPLY: return small_int_or_overflow((long long)a * b, op, lhs, rhs);
        case KY_BINARY_OP_FLOOR_DIVIDE:
            if (b == 0) {
                ky_raise_ZeroDivisionError();
            }
            // One quotient leaves the small range: -2^30 // -1 is 2^30. The remainder in the next
            // case is always smaller in size than b, so it needs no such check.
            return small_int_or_overflow(floor_div(a, b), op, lhs, rhs);
        case KY_BINARY_OP_MODULO:
            if (b == 0) {
                ky_raise_ZeroDivisionError();
            }
            return ky_obj_new_small_int(floor_mod(a, b));
        case KY_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                ky_raise_ZeroDivisionError();
            }
            // Both operands are rounded to single precision before the division, so integers
            // beyond 2^24 in size may lose their lowest bits first.
            return ky_obj_new_float((float)a / (float)b);
        case KY_BINARY_OP_POWER: {
            if (b < 0) {
                // A float power, with its rule for zero to a negative power.
                return ky_obj_float_binary_op(KY_BINARY_OP_POWER, (float)a, rhs);
            }
            // Raises to a power by repeated squaring, taking the bits of the exponent from the
            // lowest up. For 3 ** 5: e = 5 makes result 3 and base 9, e = 2 makes base 81, and e =
            // 1 makes result 3 * 81 = 243. Both numbers are kept within the small range between
            // steps, so no product exceeds 2^60. An exponent of 0 skips the loop and gives 1.
            long long result = 1;
            long long base = a;
            for (ky_int_t e = b; e > 0; e >>= 1) {
                if (e & 1) {
                    result *= base;
                    if (result < KY_SMALL_INT_MIN || result > KY_SMALL_INT_MAX) {
                        return small_int_overflow(op, lhs, rhs);
                    }
                }
                // The squaring after the last bit is left out because nothing would use it, and it
                // could report a false overflow: 40000 ** 1 fits, but 40000 squared is 1600000000,
                // above the small maximum of 1073741823. A square is never negative, so only the
                // upper bound is tested.
                if (e > 1) {
                    base *= base;
                    if (base > KY_SMALL_INT_MAX) {
                        return small_int_overflow(op, lhs, rhs);
                    }
                }
            }
            return ky_obj_new_small_int((ky_int_t)result);
        }
        case KY_BINARY_OP_DIVMOD: {
            if (b == 0) {
                ky_raise_ZeroDivisionError();
            }
            ky_int_t q = floor_div(a, b);
            // The same single case as in floor division: -2^30 divided by -1. It is caught before
            // the tuple is built, since the quotient could not be stored as a small integer.
            if (!ky_small_int_fits(q)) {
                return small_int_overflow(op, lhs, rhs);
            }
            ky_obj_t items[2] = {ky_obj_new_small_int(q), ky_obj_new_small_int(floor_mod(a, b))};
            return ky_obj_new_tuple(2, items);
        }
        case KY_BINARY_OP_IN:
        case KY_BINARY_OP_CONTAINS:
            // `1 in 2`: the generic path reports that an int isn't iterable.
            return KY_OBJ_NULL;
        default:
            raise_unsupported_types(op, lhs, rhs);
    }
}

// classes is what follows except: one exception class or a tuple of them. An empty tuple matches
// nothing, and anything that is not an exception class raises TypeError.
static bool exception_match_any(ky_obj_t exc, ky_obj_t classes) {
    // The handler's exception caught by its own class: that class is an
    // exception class, as the type of the exception instance.
    if (ky_obj_is_obj(exc) && ky_obj_from_ptr(ky_obj_get_type(exc)) == classes && ky_obj_is_exception_instance(exc)) {
        return true;
    }
    if (ky_obj_is_exception_type(classes)) {
        return ky_obj_exception_match(exc, ky_obj_to_ptr<const ky_obj_type_t>(classes));
    }
    if (ky_obj_is_type(classes, &ky_type_tuple)) {
        const ky_obj_tuple_t *t = ky_obj_to_ptr<const ky_obj_tuple_t>(classes);
        bool matched = false;
        // The loop does not stop at a match, so each item is still checked: with (ValueError, 3) a
        // ValueError being handled raises TypeError because of the 3.
        for (size_t i = 0; i < t->len; i++) {
            if (!ky_obj_is_exception_type(t->items[i])) {
                raise_unsupported_types(KY_BINARY_OP_EXCEPTION_MATCH, exc, classes);
            }
            matched = matched || ky_obj_exception_match(exc, ky_obj_to_ptr<const ky_obj_type_t>(t->items[i]));
        }
        return matched;
    }
    raise_unsupported_types(KY_BINARY_OP_EXCEPTION_MATCH, exc, classes);
}

// Equality, identity and exception matching are settled first, then small integers and int with
// float, which need no type dispatch. The rest goes through the binary_op slots of the operand
// types, in the order the loop below sets.
ky_obj_t ky_binary_op(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) {
    if (op == KY_BINARY_OP_EQUAL || op == KY_BINARY_OP_NOT_EQUAL) {
        return ky_obj_equal_not_equal(op, lhs, rhs);
    }
    if (op == KY_BINARY_OP_IS) {
        // Identity compares the two object words themselves.
        return ky_obj_new_bool(lhs == rhs);
    }
    if (op == KY_BINARY_OP_EXCEPTION_MATCH) {
        return ky_obj_new_bool(exception_match_any(lhs, rhs));
    }
    if (ky_obj_is_small_int(lhs)) {
        if (ky_obj_is_small_int(rhs)) {
            ky_obj_t r = small_int_binary_op(op, lhs, rhs);
            if (r != KY_OBJ_NULL) {
                return r;
            }
        } else if (ky_obj_is_float(rhs)) {
            // The int is converted straight to a float value: going through a
            // float word would drop its two lowest bits.
            ky_obj_t r = ky_obj_float_binary_op(op, (float)ky_obj_small_int_value(lhs), rhs);
            if (r == KY_OBJ_NULL) {
                raise_unsupported_types(op, lhs, rhs);
            }
            return r;
        }
    }

    // The slots are looked up on the left operand, and for x in c it is the container c that must
    // answer. The operands are exchanged to put it there; KY_BINARY_OP_CONTAINS already has the
    // container on the left.
    if (op == KY_BINARY_OP_IN) {
        op = KY_BINARY_OP_CONTAINS;
        ky_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }

    // Each turn asks the type of the current left operand, and a null result moves the operation
    // one stage on. For a += b that means the in-place form on a, then a + b on a, then the
    // reflected form on b. A reflected operation is in neither range tested below, so the loop
    // ends after at most three turns.
    for (;;) {
        const ky_obj_type_t *type = ky_obj_get_type(lhs);
        if (KY_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            ky_obj_t r = KY_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
            if (r != KY_OBJ_NULL) {
                return r;
            }
        }
        if (op >= KY_BINARY_OP_INPLACE_OR && op <= KY_BINARY_OP_INPLACE_POWER) {
            // a += b falls back to a = a + b.
            op = (ky_binary_op_t)(op + (KY_BINARY_OP_OR - KY_BINARY_OP_INPLACE_OR));
        } else if (op >= KY_BINARY_OP_OR && op <= KY_BINARY_OP_POWER) {
            // a + b falls back to b.__radd__(a).
            op = (ky_binary_op_t)(op + (KY_BINARY_OP_REVERSE_OR - KY_BINARY_OP_OR));
            ky_obj_t t = lhs;
            lhs = rhs;
            rhs = t;
        } else {
            break;
        }
    }

    // Undoes the last exchange so that the error names the plain operation and lists the operand
    // types in the order they were written.
    if (op >= KY_BINARY_OP_REVERSE_OR && op <= KY_BINARY_OP_REVERSE_POWER) {
        op = (ky_binary_op_t)(op - (KY_BINARY_OP_REVERSE_OR - KY_BINARY_OP_OR));
        ky_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    if (op == KY_BINARY_OP_CONTAINS) {
        // No type answered: walk the container.
        ky_obj_iter_buf_t iter_buf;
        // A linear search that stops at the first equal item. The iterator is not needed after
        // this function, so it can use a buffer on the machine stack. An object that cannot be
        // iterated gets its TypeError from ky_getiter.
        ky_obj_t iter = ky_getiter(lhs, &iter_buf);
        ky_obj_t item;
        while ((item = ky_iternext(iter)) != KY_OBJ_NULL) {
            if (ky_obj_equal(item, rhs)) {
                return ky_const_true;
            }
        }
        return ky_const_false;
    }
    raise_unsupported_types(op, lhs, rhs);
}

// ---- Attributes ----

static ky_obj_t next_builtin(ky_obj_t iter) {
    // Serves as __next__ for types whose iteration is native. ky_iternext reports the end as null
    // and leaves any final value in stop_iteration_arg, and this turns the pair back into a raised
    // StopIteration with that value.
    ky_obj_t item = ky_iternext(iter);
    if (item == KY_OBJ_NULL) {
        ky_raise_StopIteration(KY_STATE_THREAD(stop_iteration_arg));
    }
    return item;
}
static KY_DEFINE_CONST_FUN_OBJ_1(next_builtin_obj, next_builtin);

// Calls a native method that was fetched from its type with no object, as in list.append(x, 1).
// The first argument must be of exactly the recorded type, since the native function would
// otherwise read a different object as that type. A call without arguments is passed on for the
// function itself to deal with.
static ky_obj_t checked_fun_call(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    const ky_obj_checked_fun_t *self = ky_obj_to_ptr<const ky_obj_checked_fun_t>(self_in);
    if (n_args > 0) {
        const ky_obj_type_t *arg0_type = ky_obj_get_type(args[0]);
        if (arg0_type != self->type) {
            ky_raise_TypeError_varg(KY_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)KY_QSTR_self,
                                    (qstr)self->type->name, (qstr)arg0_type->name);
        }
    }
    return ky_call_function_n_kw(self->fun, n_args, n_kw, args);
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_checked_fun, KY_QSTR_function, KY_TYPE_FLAG_BINDS_SELF,
    KY_SLOT(call, checked_fun_call));

// Turns a member found in a type's table into what an attribute load yields: dest[0] is the value
// or callable, and dest[1] is the object to pass as its first argument. Several branches write
// dest[0] alone, so the caller must have set dest[1] to null beforehand, as ky_load_method_maybe
// does.
void ky_convert_member_lookup(ky_obj_t self, const ky_obj_type_t *type, ky_obj_t member, ky_obj_t *dest) {
    const ky_obj_type_t *member_type = ky_obj_get_type(member);
    if (member_type->flags & KY_TYPE_FLAG_BINDS_SELF) {
        if (!(member_type->flags & KY_TYPE_FLAG_BUILTIN_FUN)) {
            // Bytecode functions, closures and generator functions.
            dest[0] = member;
            dest[1] = self;
        } else if (!(type->flags & KY_TYPE_FLAG_INSTANCE_TYPE)) {
            if (self != KY_OBJ_NULL || type == &ky_type_object) {
                dest[0] = member;
                dest[1] = self;
            } else {
                // With no object to bind, the function is wrapped together with its type, so that
                // checked_fun_call can test the first argument when the call is made.
                ky_obj_checked_fun_t *o = ky_obj_malloc(ky_obj_checked_fun_t, &ky_type_checked_fun);
                o->type = type;
                o->fun = member;
                dest[0] = ky_obj_from_ptr(o);
            }
        } else {
            // A native function stored in a user class is not a method.
            dest[0] = member;
        }
    } else if (member_type == &ky_type_staticmethod) {
        // dest[1] keeps its null, so a static method is called without an added first argument.
        dest[0] = ky_obj_to_ptr<const ky_obj_static_class_method_t>(member)->fun;
    } else if (member_type == &ky_type_classmethod) {
        ky_obj_t cls;
        // The first argument of a class method is a class: the type searched when there is no
        // object, the object itself when it is a type, and otherwise the object's type.
        if (self == KY_OBJ_NULL) {
            cls = ky_obj_from_ptr(type);
        } else if (ky_obj_is_type(self, &ky_type_type)) {
            cls = self;
        } else {
            cls = ky_obj_from_ptr(ky_obj_get_type(self));
        }
        dest[0] = ky_obj_to_ptr<const ky_obj_static_class_method_t>(member)->fun;
        dest[1] = cls;
    } else if (member_type == &ky_type_property && self != KY_OBJ_NULL &&
               !(type->flags & KY_TYPE_FLAG_INSTANCE_TYPE)) {
        // proxy holds the getter, setter and deleter in that order, with None for one that was not
        // given. The getter runs right here, so dest[0] receives the attribute's value and not
        // something to call.
        ky_obj_t getter = ky_obj_to_ptr<const ky_obj_property_t>(member)->proxy[0];
        if (getter == ky_const_none) {
            ky_raise_AttributeError(KY_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = ky_call_function_1(getter, self);
    } else {
        dest[0] = member;
    }
}

// Looks attr up without raising when it is missing: dest[0] stays null then. When it is found, a
// non-null dest[1] is the self to pass in a call. Errors raised by a property getter or by an attr
// slot still propagate. dest needs room for two words.
void ky_load_method_maybe(ky_obj_t obj, qstr attr, ky_obj_t *dest) {
    dest[0] = KY_OBJ_NULL;
    dest[1] = KY_OBJ_NULL;
    const ky_obj_type_t *type = ky_obj_get_type(obj);
    if (attr == KY_QSTR___class__) {
        dest[0] = ky_obj_from_ptr(type);
        return;
    }
    // Natively iterated types need no __next__ in their table; one shared function object, bound
    // to obj, serves them.
    if (attr == KY_QSTR___next__ && (type->flags & KY_TYPE_FLAG_ITER_MASK) != 0) {
        dest[0] = ky_obj_from_ptr(&next_builtin_obj);
        dest[1] = obj;
        return;
    }
    if (KY_OBJ_TYPE_HAS_SLOT(type, attr)) {
        KY_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        // An attr slot has the last word unless it leaves the sentinel in dest[1], which asks for
        // the search to go on in the type's table. The sentinel is then replaced with null, or a
        // later call would take it for a self.
        if (dest[1] != KY_OBJ_SENTINEL) {
            return;
        }
        dest[1] = KY_OBJ_NULL;
    }
    if (KY_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        const ky_obj_dict_t *locals = KY_OBJ_TYPE_GET_SLOT(type, locals_dict);
        ky_map_elem_t *elem = dict_lookup(locals, attr);
        if (elem != nullptr) {
            // Returning without writing dest makes the property of such a type count as a missing
            // attribute.
            if (ky_obj_is_type(elem->value, &ky_type_property) && !(type->flags & KY_TYPE_FLAG_SPECIAL_ACCESSORS)) {
                return;
            }
            ky_convert_member_lookup(obj, type, elem->value, dest);
            // The conditions make the answer permanent for the type and name: a fixed table cannot
            // change, no attr slot could answer first, and a type outside the heap never has its
            // address reused by another type. Results that are not bound to obj, such as static
            // methods or property values, are left out.
            if (dest[1] == obj && obj != KY_OBJ_NULL && locals->map.is_fixed && !KY_OBJ_TYPE_HAS_SLOT(type, attr) &&
                !(type->flags & KY_TYPE_FLAG_INSTANCE_TYPE) && type->base.type == &ky_type_type &&
                !gc_ptr_on_heap(type) && ky_obj_is_obj(dest[0]) &&
                (ky_obj_get_type(dest[0])->flags & KY_TYPE_FLAG_BUILTIN_FUN)) {
                // A native method of a built-in type, found in its read-only
                // table: the next load of it on such an object can skip all
                // of the above.
                *ky_native_method_cache_entry(type, attr) = {type, attr, dest[0]};
            }
        }
    }
}

ky_native_method_entry_t ky_native_method_cache[KY_NATIVE_METHOD_CACHE_SIZE];

// The raising form of ky_load_method_maybe. On return dest[0] is not null, so callers can use it
// without a test. A failed lookup on a type names that type in the message, and on other objects
// the object's type.
void ky_load_method(ky_obj_t base, qstr attr, ky_obj_t *dest) {
    ky_load_method_maybe(base, attr, dest);
    if (dest[0] == KY_OBJ_NULL) {
        if (ky_obj_is_type(base, &ky_type_type)) {
            ky_raise_msg_varg(&ky_type_AttributeError, KY_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                              (qstr)ky_obj_to_ptr<const ky_obj_type_t>(base)->name, attr);
        }
        ky_raise_msg_varg(&ky_type_AttributeError, KY_ERROR_TEXT("'%s' object has no attribute '%q'"),
                          ky_obj_get_type_str(base), attr);
    }
}

// Treats an AttributeError raised during the lookup, for example by a property getter, as a
// missing attribute. Other exceptions are raised again unless catch_all is set, in which case they
// count as missing too.
void ky_load_method_protected(ky_obj_t base, qstr attr, ky_obj_t *dest, bool catch_all) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ky_load_method_maybe(base, attr, dest);
        nlr_pop();
    } else {
        ky_obj_t exc = (ky_obj_t)nlr.ret_val;
        if (!catch_all && !ky_obj_exception_match(exc, &ky_type_AttributeError)) {
            nlr_jump(nlr.ret_val);
        }
        // The lookup may have been interrupted after writing part of dest, so both words are reset
        // to report that nothing was found.
        dest[0] = KY_OBJ_NULL;
        dest[1] = KY_OBJ_NULL;
    }
}

ky_obj_t ky_load_attr(ky_obj_t base, qstr attr) {
    ky_obj_t dest[2];
    ky_load_method(base, attr, dest);
    // Without a self the loaded object is already the value. A method gets a bound method object
    // that carries its self, since this function can return only one word.
    if (dest[1] == KY_OBJ_NULL) {
        return dest[0];
    }
    return ky_obj_new_bound_meth(dest[0], dest[1]);
}

// A null value asks for the attribute to be deleted. The attr slot is told that this is a store or
// delete by the sentinel in dest[0], and it confirms the job by setting dest[0] to null. If it
// does not, a property of the type is tried, and failing that AttributeError is raised.
void ky_store_attr(ky_obj_t base, qstr attr, ky_obj_t value) {
    const ky_obj_type_t *type = ky_obj_get_type(base);
    if (KY_OBJ_TYPE_HAS_SLOT(type, attr)) {
        ky_obj_t dest[2] = {KY_OBJ_SENTINEL, value};
        KY_OBJ_TYPE_GET_SLOT(type, attr)(base, attr, dest);
        if (dest[0] == KY_OBJ_NULL) {
            return;
        }
    }
    if (KY_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        ky_map_elem_t *elem = dict_lookup(KY_OBJ_TYPE_GET_SLOT(type, locals_dict), attr);
        if (elem != nullptr && ky_obj_is_type(elem->value, &ky_type_property) &&
            !ky_obj_is_type(base, &ky_type_type)) {
            const ky_obj_t *proxy = ky_obj_to_ptr<const ky_obj_property_t>(elem->value)->proxy;
            // A property without a setter, or without a deleter on a delete, passes both tests and
            // ends in the AttributeError below, which makes it read-only.
            if (value != KY_OBJ_NULL && proxy[1] != ky_const_none) {
                ky_call_function_2(proxy[1], base, value);
                return;
            }
            if (value == KY_OBJ_NULL && proxy[2] != ky_const_none) {
                ky_call_function_1(proxy[2], base);
                return;
            }
        }
    }
    ky_raise_msg_varg(&ky_type_AttributeError, KY_ERROR_TEXT("can't set attribute '%q'"), attr);
}

// dest must hold three words: on entry dest[1] is the class and dest[2] the object, and on return
// dest[0] and dest[1] hold the method and its self. The inputs are copied into super_obj first
// because the lookup overwrites them.
void ky_load_super_method(qstr attr, ky_obj_t *dest) {
    // A super object on the machine stack: nothing keeps it once the method
    // and its self are in dest.
    ky_obj_super_t super_obj = {{&ky_type_super}, ky_obj_to_ptr<const ky_obj_type_t>(dest[1]), dest[2]};
    ky_load_method(ky_obj_from_ptr(&super_obj), attr, dest);
}

// ---- Calls ----

ky_obj_t ky_call_function_n_kw(ky_obj_t fun_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    // args holds the n_args positional values followed by n_kw pairs of name and value, and is
    // passed unchanged to the type's call slot.
    const ky_obj_type_t *type = ky_obj_get_type(fun_in);
    if (KY_OBJ_TYPE_HAS_SLOT(type, call)) {
        return KY_OBJ_TYPE_GET_SLOT(type, call)(fun_in, n_args, n_kw, args);
    }
    ky_raise_TypeError_varg(KY_ERROR_TEXT("'%q' object isn't callable"), (qstr)type->name);
}

ky_obj_t ky_call_function_0(ky_obj_t fun) {
    return ky_call_function_n_kw(fun, 0, 0, nullptr);
}

ky_obj_t ky_call_function_1(ky_obj_t fun, ky_obj_t arg) {
    return ky_call_function_n_kw(fun, 1, 0, &arg);
}

ky_obj_t ky_call_function_2(ky_obj_t fun, ky_obj_t arg1, ky_obj_t arg2) {
    ky_obj_t args[2] = {arg1, arg2};
    return ky_call_function_n_kw(fun, 2, 0, args);
}

// args is laid out as ky_load_method leaves it: the callable, its self or null, then the
// arguments. With a self, the call starts at args + 1 and counts one more: for n_args = 2 it
// passes 3 values. Without one, it starts at args + 2 and passes 2.
ky_obj_t ky_call_method_n_kw(size_t n_args, size_t n_kw, const ky_obj_t *args) {
    size_t adjust = args[1] == KY_OBJ_NULL ? 0 : 1;
    return ky_call_function_n_kw(args[0], n_args + adjust, n_kw, args + 2 - adjust);
}

// For callers that cannot let an exception out: one raised by the call is printed, and the call's
// result is dropped.
void ky_call_function_1_protected(ky_obj_t fun, ky_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ky_call_function_1(fun, arg);
        nlr_pop();
    } else {
        // Printing runs user code (__str__) too: nothing may escape from it.
        ky_obj_t exc = (ky_obj_t)nlr.ret_val;
        // The same buffer is armed a second time, which is why the exception was copied out of it
        // first. If printing raises in turn, that second exception is dropped.
        if (nlr_push(&nlr) == 0) {
            ky_obj_print_exception(&ky_plat_print, exc);
            nlr_pop();
        }
    }
}

// The argument array of a call with * and ** arguments, built on the
// interpreter stack and doubled in place when it fills up.
struct var_args_t {
    // The block may move when it grows, so no pointer into it may be kept across a call to
    // var_args_ensure.
    ky_obj_t *items;
    size_t alloc;
    size_t len;
};

// Makes sure that room more entries fit, by doubling or by taking the exact need when that is
// larger. With alloc 4, len 4 and room 10, doubling gives 8, too few for 14, so 14 are allocated.
static void var_args_ensure(var_args_t *a, size_t room) {
    if (a->len + room <= a->alloc) {
        return;
    }
    size_t new_alloc = a->alloc * 2;
    if (new_alloc < a->len + room) {
        new_alloc = a->len + room;
    }
    size_t new_bytes = ky_checked_mul_size(new_alloc, sizeof(ky_obj_t));
    // Where the array's block ends on the interpreter stack, with its size rounded up to whole
    // pointers. If the stack's top is right there, nothing has been allocated since.
    uint8_t *end = (uint8_t *)a->items + KY_ALIGN_UP(a->alloc * sizeof(ky_obj_t), sizeof(void *));
    if (KY_STATE_THREAD(pystack_cur) == end) {
        // The array is the most recent allocation: grow it where it is.
        ky_pystack_free(a->items);
        // Taking the block again straight after freeing it yields the same address with the
        // entries still in place, so nothing is copied. The assertion holds the stack allocator to
        // that.
        ky_obj_t *items = (ky_obj_t *)ky_pystack_alloc(new_bytes);
        KY_ASSERT(items == a->items);
    } else {
        // Something else now lies above the array, so its entries are copied into a new block and
        // items is pointed there.
        ky_obj_t *items = (ky_obj_t *)ky_pystack_alloc(new_bytes);
        memcpy(items, a->items, a->len * sizeof(ky_obj_t));
        a->items = items;
    }
    a->alloc = new_alloc;
}

static void var_args_add(var_args_t *a, ky_obj_t item) {
    var_args_ensure(a, 1);
    a->items[a->len++] = item;
}

static ky_obj_t kw_name(ky_obj_t key) {
    // A key taken from a mapping may be a string object that is not interned, while keyword names
    // are passed as qstrs.
    return ky_obj_new_qstr(ky_obj_str_get_qstr(key));
}

// args holds the callable, a self (possibly null) if have_self is set, the positional arguments,
// the keyword pairs, and last a small integer of star flags. The low byte of n_args_n_kw counts
// the positional arguments and the next byte the pairs. All of it is expanded into one flat array
// for ky_call_function_n_kw.
ky_obj_t ky_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const ky_obj_t *args) {
    ky_obj_t fun = *args++;
    ky_obj_t self = KY_OBJ_NULL;
    if (have_self) {
        self = *args++;
    }
    size_t n_args = n_args_n_kw & 0xff;
    size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    // Bit i says that positional argument i is to be unpacked. For f(a, *b, c) n_args is 3 and the
    // value is binary 010, that is 2.
    ky_uint_t star_args = (ky_uint_t)ky_obj_small_int_value(args[n_args + 2 * n_kw]);

    // Estimate the room needed.
    size_t n_alloc = n_args + 1;
    // A starred argument counts as its length instead of as one entry, and an object of unknown
    // length stays at one. For f(a, *[1, 2, 3]) this gives 2 + 1 + 3 - 1 = 5: four values and the
    // place reserved for a self. An estimate that is too low only makes the array grow later.
    for (size_t i = 0; i < n_args; i++) {
        if (star_args & ((ky_uint_t)1 << i)) {
            ky_obj_t len = ky_obj_len_maybe(args[i]);
            if (len != KY_OBJ_NULL) {
                n_alloc += (size_t)ky_obj_small_int_value(len);
                n_alloc -= 1;
            }
        }
    }
    size_t n_kw_alloc = n_kw;
    for (size_t i = 0; i < n_kw; i++) {
        ky_obj_t kw = args[n_args + 2 * i];
        ky_obj_t val = args[n_args + 2 * i + 1];
        // A null name marks a ** argument. A dict there counts as the number of its entries in
        // place of the one pair it takes up in args.
        if (kw == KY_OBJ_NULL && ky_obj_is_type(val, &ky_type_dict)) {
            n_kw_alloc += ky_obj_to_ptr<const ky_obj_dict_t>(val)->map.used;
            n_kw_alloc -= 1;
        }
    }
    n_alloc += 2 * n_kw_alloc;

    var_args_t a;
    a.alloc = n_alloc;
    a.len = 0;
    a.items = (ky_obj_t *)ky_pystack_alloc(ky_checked_mul_size(n_alloc, sizeof(ky_obj_t)));

    if (self != KY_OBJ_NULL) {
        var_args_add(&a, self);
    }
    for (size_t i = 0; i < n_args; i++) {
        ky_obj_t arg = args[i];
        if (!(star_args & ((ky_uint_t)1 << i))) {
            var_args_add(&a, arg);
        } else if (ky_obj_is_type(arg, &ky_type_tuple) || ky_obj_is_type(arg, &ky_type_list)) {
            size_t len;
            ky_obj_t *items;
            ky_obj_get_array(arg, &len, &items);
            // Room for the whole sequence is made first, so the entries can be copied in one go.
            var_args_ensure(&a, len);
            memcpy(a.items + a.len, items, len * sizeof(ky_obj_t));
            a.len += len;
        } else {
            ky_obj_iter_buf_t iter_buf;
            ky_obj_t iter = ky_getiter(arg, &iter_buf);
            ky_obj_t item;
            // The number of items is unknown and each step may run user code, so room is checked
            // again for every item.
            while ((item = ky_iternext(iter)) != KY_OBJ_NULL) {
                var_args_add(&a, item);
            }
        }
    }
    // Everything added from here on is a name and value pair, so this mark is enough to work out
    // the keyword count once the array is complete.
    size_t n_pos = a.len;

    for (size_t i = 0; i < n_kw; i++) {
        ky_obj_t kw = args[n_args + 2 * i];
        ky_obj_t val = args[n_args + 2 * i + 1];
        if (kw != KY_OBJ_NULL) {
            var_args_ensure(&a, 2);
            a.items[a.len++] = kw;
            a.items[a.len++] = val;
        } else if (ky_obj_is_type(val, &ky_type_dict)) {
            const ky_map_t *map = &ky_obj_to_ptr<const ky_obj_dict_t>(val)->map;
            // Goes over all the table's slots and not just the first map->used of them, because
            // empty slots may lie between filled ones.
            for (size_t j = 0; j < map->alloc; j++) {
                if (ky_map_slot_is_filled(map, j)) {
                    ky_obj_t name = kw_name(map->table[j].key);
                    var_args_ensure(&a, 2);
                    a.items[a.len++] = name;
                    a.items[a.len++] = map->table[j].value;
                }
            }
        } else {
            // Any other mapping: its keys() and __getitem__.
            ky_obj_t dest[3];
            ky_load_method(val, KY_QSTR_keys, dest);
            ky_obj_t keys = ky_call_method_n_kw(0, 0, dest);
            ky_obj_iter_buf_t iter_buf;
            ky_obj_t iter = ky_getiter(keys, &iter_buf);
            ky_obj_t key;
            // The method is loaded once, into dest[0] and dest[1], and only the argument in
            // dest[2] changes from key to key.
            ky_load_method(val, KY_QSTR___getitem__, dest);
            while ((key = ky_iternext(iter)) != KY_OBJ_NULL) {
                ky_obj_t name = kw_name(key);
                dest[2] = key;
                ky_obj_t item = ky_call_method_n_kw(1, 0, dest);
                var_args_ensure(&a, 2);
                a.items[a.len++] = name;
                a.items[a.len++] = item;
            }
        }
    }

    ky_obj_t result = ky_call_function_n_kw(fun, n_pos, (a.len - n_pos) / 2, a.items);
    // Uses the current a.items, which may differ from the block first allocated.
    ky_pystack_free(a.items);
    return result;
}

// ---- Iteration ----

// Iterates an object that has only __getitem__: item 0, 1, ... until
// StopIteration or IndexError.
struct getitem_iter_t {
    ky_obj_base_t base;
    // The __getitem__ method and its self, as ky_load_method_maybe returned them.
    ky_obj_t meth[2];
    ky_obj_t index;
};
// ky_getiter builds this object inside a caller's iterator buffer, so it must not be larger than
// that.
static_assert(sizeof(getitem_iter_t) <= sizeof(ky_obj_iter_buf_t));

static ky_obj_t getitem_iternext(ky_obj_t self_in) {
    getitem_iter_t *self = ky_obj_to_ptr<getitem_iter_t>(self_in);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // The index moves on only after the call has succeeded. Exactly the two exception types
        // tested below end the iteration; any other exception, including a subclass of those two,
        // is raised again.
        ky_obj_t args[3] = {self->meth[0], self->meth[1], self->index};
        ky_obj_t item = ky_call_method_n_kw(1, 0, args);
        self->index = ky_obj_new_small_int(ky_obj_small_int_value(self->index) + 1);
        nlr_pop();
        return item;
    }
    const ky_obj_type_t *exc_type = ky_obj_get_type((ky_obj_t)nlr.ret_val);
    if (exc_type == &ky_type_StopIteration || exc_type == &ky_type_IndexError) {
        return KY_OBJ_NULL;
    }
    nlr_jump(nlr.ret_val);
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_getitem_iter, KY_QSTR_iterator, KY_TYPE_FLAG_ITER_IS_ITERNEXT,
    KY_SLOT_ITERNEXT(getitem_iternext));

// Returns an iterator for o: o itself if it is a native iterator or stream, else what its iter
// slot gives, else a getitem_iter_t over __getitem__. The result may live in *iter_buf, so the
// caller must keep that buffer as long as the iterator. A null iter_buf asks for one that outlives
// the caller's frame.
ky_obj_t ky_getiter(ky_obj_t o, ky_obj_iter_buf_t *iter_buf) {
    const ky_obj_type_t *type = ky_obj_get_type(o);
    uint16_t kind = type->flags & KY_TYPE_FLAG_ITER_MASK;
    if (kind == KY_TYPE_FLAG_ITER_IS_ITERNEXT || kind == KY_TYPE_FLAG_ITER_IS_STREAM) {
        return o;
    }
    if (KY_OBJ_TYPE_HAS_SLOT(type, iter)) {
        ky_getiter_fun_t getiter;
        // For this kind the slot points to a structure holding both the getiter and the iternext
        // function, while otherwise it is the getiter function itself.
        if (kind == KY_TYPE_FLAG_ITER_IS_CUSTOM) {
            getiter = KY_OBJ_TYPE_GET_ITER_SLOT(type).iter_custom->getiter;
        } else {
            getiter = KY_OBJ_TYPE_GET_ITER_SLOT(type).getiter;
        }
        if (iter_buf == nullptr && getiter != ky_obj_instance_getiter) {
            // Without caller room the iterator must live on the heap.
            iter_buf = ky_obj_malloc(ky_obj_iter_buf_t, nullptr);
        }
        ky_obj_t iter = getiter(o, iter_buf);
        // A null result means that the type has no iterator after all, and the search goes on to
        // __getitem__.
        if (iter != KY_OBJ_NULL) {
            return iter;
        }
    }
    ky_obj_t dest[2];
    ky_load_method_maybe(o, KY_QSTR___getitem__, dest);
    if (dest[0] != KY_OBJ_NULL) {
        if (iter_buf == nullptr) {
            iter_buf = ky_obj_malloc(ky_obj_iter_buf_t, nullptr);
        }
        getitem_iter_t *it = reinterpret_cast<getitem_iter_t *>(iter_buf);
        it->base.type = &ky_type_getitem_iter;
        it->meth[0] = dest[0];
        it->meth[1] = dest[1];
        it->index = ky_obj_new_small_int(0);
        return ky_obj_from_ptr(it);
    }
    ky_raise_TypeError_varg(KY_ERROR_TEXT("'%q' object isn't iterable"), (qstr)type->name);
}

// Supplied by the stream implementation: the next line of a stream object.
__attribute__((weak)) ky_obj_t ky_stream_unbuffered_iter(ky_obj_t self) {
    (void)self;
    // Being weak, this definition is used only when no ordinary one is linked in.
    ky_raise_NotImplementedError(KY_ERROR_TEXT("stream iteration"));
}

// The next function of a type with an iteration-kind flag, or null.
static ky_iternext_fun_t iternext_of(const ky_obj_type_t *type) {
    switch (type->flags & KY_TYPE_FLAG_ITER_MASK) {
        case KY_TYPE_FLAG_ITER_IS_ITERNEXT:
            return KY_OBJ_TYPE_GET_ITER_SLOT(type).iternext;
        case KY_TYPE_FLAG_ITER_IS_CUSTOM:
            return KY_OBJ_TYPE_GET_ITER_SLOT(type).iter_custom->iternext;
        case KY_TYPE_FLAG_ITER_IS_STREAM:
            return ky_stream_unbuffered_iter;
        default:
            return nullptr;
    }
}

[[noreturn]] static void raise_not_an_iterator(ky_obj_t o) {
    ky_raise_TypeError_varg(KY_ERROR_TEXT("'%q' object isn't an iterator"), ky_obj_get_type_qstr(o));
}

// Cheaper than ky_iternext because it sets up no exception handler. The end can therefore arrive
// in two ways, as a null result or as a raised StopIteration, and the caller has to handle both.
ky_obj_t ky_iternext_allow_raise(ky_obj_t o) {
    ky_iternext_fun_t next = iternext_of(ky_obj_get_type(o));
    if (next != nullptr) {
        // Cleared first, so that an iterator ending without a value does not appear to return the
        // value of an earlier one.
        KY_STATE_THREAD(stop_iteration_arg) = KY_OBJ_NULL;
        return next(o);
    }
    ky_obj_t dest[2];
    ky_load_method_maybe(o, KY_QSTR___next__, dest);
    if (dest[0] == KY_OBJ_NULL) {
        raise_not_an_iterator(o);
    }
    return ky_call_method_n_kw(0, 0, dest);
}

// Returns the next item, or null at the end with any final value in stop_iteration_arg. A
// StopIteration raised by a Python-level __next__ is caught and turned into that form, and other
// exceptions pass through.
ky_obj_t ky_iternext(ky_obj_t o) {
    // Iterators can wrap one another, each step calling the next one down, so the depth of the
    // machine stack is checked here.
    ky_cstack_check();
    ky_iternext_fun_t next = iternext_of(ky_obj_get_type(o));
    if (next != nullptr) {
        KY_STATE_THREAD(stop_iteration_arg) = KY_OBJ_NULL;
        return next(o);
    }
    ky_obj_t dest[2];
    ky_load_method_maybe(o, KY_QSTR___next__, dest);
    if (dest[0] == KY_OBJ_NULL) {
        raise_not_an_iterator(o);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ky_obj_t item = ky_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return item;
    }
    ky_obj_t exc = (ky_obj_t)nlr.ret_val;
    if (ky_obj_is_subclass_fast(ky_obj_get_type(exc), &ky_type_StopIteration)) {
        KY_STATE_THREAD(stop_iteration_arg) = ky_obj_exception_get_value(exc);
        return KY_OBJ_NULL;
    }
    nlr_jump(nlr.ret_val);
}

// ---- Unpacking ----

[[noreturn]] static void raise_need_more(size_t got) {
    ky_raise_ValueError_varg(KY_ERROR_TEXT("need more than %d values to unpack"), (int)got);
}

[[noreturn]] static void raise_too_many(size_t expected) {
    ky_raise_ValueError_varg(KY_ERROR_TEXT("too many values to unpack (expected %d)"), (int)expected);
}

static bool is_tuple_or_list(ky_obj_t o) {
    return ky_obj_is_type(o, &ky_type_tuple) || ky_obj_is_type(o, &ky_type_list);
}

// Stores the values in reverse, so that items[num - 1] is the first: unpacking (1, 2, 3) leaves 3,
// 2, 1. items needs room for num entries. For a tuple or list the length is checked before
// anything is written, while another iterable may have filled part of items when the error is
// raised.
void ky_unpack_sequence(ky_obj_t seq, size_t num, ky_obj_t *items) {
    if (is_tuple_or_list(seq)) {
        size_t len;
        ky_obj_t *seq_items;
        ky_obj_get_array(seq, &len, &seq_items);
        if (len < num) {
            raise_need_more(len);
        }
        if (len > num) {
            raise_too_many(num);
        }
        for (size_t i = 0; i < num; i++) {
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    ky_obj_iter_buf_t iter_buf;
    ky_obj_t iter = ky_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num; i++) {
        ky_obj_t item = ky_iternext(iter);
        if (item == KY_OBJ_NULL) {
            raise_need_more(i);
        }
        items[num - 1 - i] = item;
    }
    // One more item is requested to learn whether there are too many. This also makes an endless
    // iterator fail at once instead of being read forever.
    if (ky_iternext(iter) != KY_OBJ_NULL) {
        raise_too_many(num);
    }
}

// The low byte of num counts the targets before the starred one and the next byte those after it.
// For a, *b, c = (1, 2, 3, 4) both are 1, and items becomes 4, [2, 3], 1 from index 0 up. items
// needs num_left + num_right + 1 entries.
void ky_unpack_ex(ky_obj_t seq, size_t num, ky_obj_t *items) {
    size_t num_left = num & 0xff;
    size_t num_right = (num >> 8) & 0xff;
    // Target k (the starred one is number num_left) goes to
    // items[num_left + num_right - k].
    size_t top = num_left + num_right;
    if (is_tuple_or_list(seq)) {
        size_t len;
        ky_obj_t *seq_items;
        ky_obj_get_array(seq, &len, &seq_items);
        // Equal lengths are enough, because the starred target may receive an empty list.
        if (len < num_left + num_right) {
            raise_need_more(len);
        }
        for (size_t i = 0; i < num_left; i++) {
            items[top - i] = seq_items[i];
        }
        // Only a pointer into seq's items is used below, and the collector
        // keeps an object only for a pointer to its start: hold seq itself
        // in a stack slot the allocation cannot optimise away.
        volatile ky_obj_t keep_seq = seq;
        items[num_right] = ky_obj_new_list(len - num_left - num_right, seq_items + num_left);
        (void)keep_seq;
        for (size_t i = 0; i < num_right; i++) {
            items[num_right - 1 - i] = seq_items[len - num_right + i];
        }
        return;
    }
    // Any other iterable is read completely; the middle stays in the list.
    ky_obj_t list_in = ky_obj_new_list(0, nullptr);
    ky_obj_iter_buf_t iter_buf;
    ky_obj_t iter = ky_getiter(seq, &iter_buf);
    ky_obj_t item;
    while ((item = ky_iternext(iter)) != KY_OBJ_NULL) {
        ky_obj_list_append(list_in, item);
    }
    ky_obj_list_t *list = ky_obj_to_ptr<ky_obj_list_t>(list_in);
    if (list->len < num_left + num_right) {
        raise_need_more(list->len);
    }
    // Both ends have to be copied out before the memmove below, which can overwrite the last
    // values.
    for (size_t i = 0; i < num_left; i++) {
        items[top - i] = list->items[i];
    }
    for (size_t i = 0; i < num_right; i++) {
        items[num_right - 1 - i] = list->items[list->len - num_right + i];
    }
    // The list that was read becomes the starred target's value by moving its middle to the front.
    // With [1, 2, 3, 4] and one target on each side, middle is 2, the entries become 2, 3, 3, 4,
    // and clearing the rest leaves [2, 3]. The ranges can overlap, hence memmove.
    size_t middle = list->len - num_left - num_right;
    memmove(list->items, list->items + num_left, middle * sizeof(ky_obj_t));
    // Clear what the list no longer holds so the collector does not keep it.
    for (size_t i = middle; i < list->len; i++) {
        list->items[i] = KY_OBJ_NULL;
    }
    // Set only now, because the clearing loop above still needed the old length.
    list->len = middle;
    items[num_right] = list_in;
}

// ---- Raising and star imports ----

ky_obj_t ky_make_raise_obj(ky_obj_t o) {
    // raise ValueError names a class, which is called without arguments to get an instance. The
    // check that follows covers that result too, in case the call returned something else.
    if (ky_obj_is_exception_type(o)) {
        o = ky_call_function_0(o);
    }
    if (!ky_obj_is_exception_instance(o)) {
        ky_raise_TypeError(KY_ERROR_TEXT("exceptions must derive from BaseException"));
    }
    return o;
}

void ky_import_all(ky_obj_t module) {
    // sys.modules may hold any object; only a module has a namespace to copy.
    if (!ky_obj_is_type(module, &ky_type_module)) {
        ky_raise_TypeError(nullptr);
    }
    const ky_map_t *map = &ky_obj_to_ptr<const ky_obj_module_t>(module)->globals->map;
    // Copies into the current locals each global whose name does not start with an underscore.
    // Keys that are not strings are passed over, and __all__ is not consulted.
    for (size_t i = 0; i < map->alloc; i++) {
        if (!ky_map_slot_is_filled(map, i) || !ky_obj_is_str(map->table[i].key)) {
            continue;
        }
        qstr name = ky_obj_str_get_qstr(map->table[i].key);
        if (qstr_str(name)[0] != '_') {
            ky_store_name(name, map->table[i].value);
        }
    }
}

// ---- Compile and run ----

struct namespaces_restore_t {
    // Must stay the first member: restore_namespaces is given a pointer to the node and casts it
    // to the whole structure.
    nlr_jump_callback_node_t node;
    ky_obj_dict_t *globals;
    ky_obj_dict_t *locals;
};

static void restore_namespaces(nlr_jump_callback_node_t *node) {
    namespaces_restore_t *saved = reinterpret_cast<namespaces_restore_t *>(node);
    ky_globals_set(saved->globals);
    ky_locals_set(saved->locals);
}

// Parses and compiles the source and, if globals is given, runs it. With null globals the compiled
// function is returned without being called. A given dict is current during parsing, compiling and
// running, and the caller's dicts are put back afterwards.
ky_obj_t ky_parse_compile_execute(ky_lexer_t *lex, ky_parse_input_kind_t input_kind, ky_obj_dict_t *globals,
                                  ky_obj_dict_t *locals) {
    namespaces_restore_t saved;
    saved.globals = ky_globals_get();
    saved.locals = ky_locals_get();
    if (globals != nullptr) {
        ky_globals_set(globals);
    }
    if (locals != nullptr) {
        ky_locals_set(locals);
    }
    // From here on an exception from the parser, the compiler or the code itself also restores the
    // saved dicts. They had to be stored in saved before this point, and saved must outlive the
    // registration.
    nlr_push_jump_callback(&saved.node, restore_namespaces);
    // Read before ky_parse gets the lexer, so that nothing here touches lex afterwards.
    qstr source_name = lex->source_name;
    ky_parse_tree_t tree = ky_parse(lex, input_kind);
    ky_obj_t module_fun = ky_compile(&tree, source_name, input_kind == KY_PARSE_SINGLE_INPUT);
    ky_obj_t result = module_fun;
    if (globals != nullptr) {
        result = ky_call_function_0(module_fun);
    }
    // Passing true runs restore_namespaces on the normal way out as well, so both exits share one
    // restoring step. It must come after the call, which needs the new dicts in place.
    nlr_pop_jump_callback(true);
    return result;
}
