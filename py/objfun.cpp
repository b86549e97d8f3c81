// Built-in and bytecode function objects, argument binding, argument
// counting and keyword parsing, and the validators.
#include <string.h>

#include "py/bc.h"
#include "py/kyprint.h"
#include "py/objfun.h"
#include "py/funcall.h"
#include "py/objgenerator.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/scope.h"
#include "py/stackctrl.h"
#include "py/vm.h"

// Takes calls whose arguments lie in one flat array, positional words first and then name/value
// pairs, and gets them into the form the callee reads. Built-ins have their counts checked against
// a packed signature before a direct C call; those with keywords receive the pairs as a map, which
// the parsing helpers can spread over a table of allowed arguments. For bytecode functions a code
// state record is filled on the interpreter stack, first by a short path for purely positional
// layouts, otherwise by a general binder. The call slot then runs the VM on that record, copies
// the result out, frees the record and re-raises an exception if there was one.
void ky_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    // The signature word holds the keyword flag in bit 0, the maximum in bits 1 to 16 and the
    // minimum from bit 17 up. With minimum 1, maximum 2 and no keywords it is 0x20004: shifting by
    // 17 gives 1, and shifting by 1 and masking gives 2.
    size_t min = sig >> 17;
    size_t max = (sig >> 1) & 0xffff;
    if (n_kw != 0 && !(sig & 1)) {
        ky_raise_TypeError(KY_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (min == max) {
        if (n_args != min) {
            ky_raise_TypeError_varg(KY_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    (int)min, (int)n_args);
        }
    } else if (n_args < min) {
        // This message reports the shortfall, not the limit: with a minimum of 2, a maximum of 4
        // and no arguments given it says 2 are missing.
        ky_raise_TypeError_varg(KY_ERROR_TEXT("function missing %d required positional arguments"),
                                (int)(min - n_args));
    } else if (n_args > max) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("function expected at most %d arguments, got %d"), (int)max,
                                (int)n_args);
    }
}

static void fun_builtin_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    ky_printf(print, "<function>");
    (void)self_in;
}

static ky_obj_t fun_builtin_0_call(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)args;
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(0, 0, false));
    return ky_obj_to_ptr<const ky_obj_fun_builtin_fixed_t>(self_in)->fun._0();
}

static ky_obj_t fun_builtin_1_call(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    // The count check has to come before the call, because args[0] may be read only once n_args is
    // known to be 1. The two- and three-argument versions depend on the same order.
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(1, 1, false));
    return ky_obj_to_ptr<const ky_obj_fun_builtin_fixed_t>(self_in)->fun._1(args[0]);
}

static ky_obj_t fun_builtin_2_call(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(2, 2, false));
    return ky_obj_to_ptr<const ky_obj_fun_builtin_fixed_t>(self_in)->fun._2(args[0], args[1]);
}

static ky_obj_t fun_builtin_3_call(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(3, 3, false));
    return ky_obj_to_ptr<const ky_obj_fun_builtin_fixed_t>(self_in)->fun._3(args[0], args[1], args[2]);
}

static ky_obj_t fun_builtin_var_call(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    const ky_obj_fun_builtin_var_t *self = ky_obj_to_ptr<const ky_obj_fun_builtin_var_t>(self_in);
    ky_arg_check_num_sig(n_args, n_kw, self->sig);
    if (self->sig & 1) {
        ky_map_t kw_args;
        // The pairs are viewed in place as map entries, without copying. With n_args 2 and n_kw 1,
        // the name is args[2] and its value args[3]. The map header is a local here, so the callee
        // must not keep a pointer to it after returning.
        ky_map_init_fixed_table(&kw_args, n_kw, (const ky_rom_map_elem_t *)(args + n_args));
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

// Five types share these flags and the print slot and differ in the call slot, which decides the
// member of fun that is called. An object's type must therefore match the member it was filled
// with.
#define KY_FUN_BUILTIN_FLAGS (KY_TYPE_FLAG_BINDS_SELF | KY_TYPE_FLAG_BUILTIN_FUN)
KY_DEFINE_CONST_OBJ_TYPE(ky_type_fun_builtin_0, KY_QSTR_function, KY_FUN_BUILTIN_FLAGS,
    KY_SLOT(call, fun_builtin_0_call), KY_SLOT(print, fun_builtin_print));
KY_DEFINE_CONST_OBJ_TYPE(ky_type_fun_builtin_1, KY_QSTR_function, KY_FUN_BUILTIN_FLAGS,
    KY_SLOT(call, fun_builtin_1_call), KY_SLOT(print, fun_builtin_print));
KY_DEFINE_CONST_OBJ_TYPE(ky_type_fun_builtin_2, KY_QSTR_function, KY_FUN_BUILTIN_FLAGS,
    KY_SLOT(call, fun_builtin_2_call), KY_SLOT(print, fun_builtin_print));
KY_DEFINE_CONST_OBJ_TYPE(ky_type_fun_builtin_3, KY_QSTR_function, KY_FUN_BUILTIN_FLAGS,
    KY_SLOT(call, fun_builtin_3_call), KY_SLOT(print, fun_builtin_print));
KY_DEFINE_CONST_OBJ_TYPE(ky_type_fun_builtin_var, KY_QSTR_function, KY_FUN_BUILTIN_FLAGS,
    KY_SLOT(call, fun_builtin_var_call), KY_SLOT(print, fun_builtin_print));

KY_DEFINE_CONST_FUN_OBJ_1(ky_identity_obj, ky_identity);

// Fills out_vals[i] for allowed[i] in table order: from the positional array while it lasts, then
// by keyword name, then from the default. out_vals needs room for n_allowed entries, and an error
// part way leaves the later ones unwritten. kws may be null when there are no keywords.
void ky_arg_parse_all(size_t n_pos, const ky_obj_t *pos, ky_map_t *kws, size_t n_allowed, const ky_arg_t *allowed,
                      ky_arg_val_t *out_vals) {
    size_t pos_found = 0;
    size_t kws_found = 0;
    for (size_t i = 0; i < n_allowed; i++) {
        ky_obj_t given_arg;
        if (i < n_pos) {
            // Positional arguments are matched by index, so reaching a keyword-only entry while i
            // < n_pos means that too many were passed.
            if (allowed[i].flags & KY_ARG_KW_ONLY) {
                ky_raise_TypeError(KY_ERROR_TEXT("extra positional arguments given"));
            }
            pos_found++;
            given_arg = pos[i];
        } else {
            ky_map_elem_t *kw = kws == nullptr ? nullptr
                                               : ky_map_lookup(kws, ky_obj_new_qstr(allowed[i].qst), KY_MAP_LOOKUP);
            if (kw == nullptr) {
                if (allowed[i].flags & KY_ARG_REQUIRED) {
                    ky_raise_TypeError_varg(KY_ERROR_TEXT("'%q' argument required"), (qstr)allowed[i].qst);
                }
                // The default is copied as it stands and skips the conversion below, so defval
                // must already hold the union member that matches the entry's kind.
                out_vals[i] = allowed[i].defval;
                continue;
            }
            kws_found++;
            given_arg = kw->value;
        }
        switch (allowed[i].flags & KY_ARG_KIND_MASK) {
            case KY_ARG_BOOL:
                out_vals[i].u_bool = ky_obj_is_true(given_arg);
                break;
            case KY_ARG_INT:
                out_vals[i].u_int = ky_obj_get_int(given_arg);
                break;
            // Any kind other than bool or int is passed on as the object itself, with no type
            // check; the caller has to validate it.
            default:
                out_vals[i].u_obj = given_arg;
                break;
        }
    }
    // The loop ends at n_allowed, so surplus positional arguments show up as a count difference: 3
    // given against 2 allowed leaves pos_found at 2.
    if (pos_found < n_pos) {
        ky_raise_TypeError(KY_ERROR_TEXT("extra positional arguments given"));
    }
    // Comparing counts is enough to accept a call; the search through the table runs just to name
    // the offending keyword once the call is known to be bad.
    if (kws != nullptr && kws_found < kws->used) {
        for (size_t k = 0; k < kws->alloc; k++) {
            ky_obj_t key = kws->table[k].key;
            // A map table can hold empty and deleted slots among the live ones, and neither has a
            // key to compare.
            if (key == KY_OBJ_NULL || key == KY_OBJ_SENTINEL) {
                continue;
            }
            bool matched = false;
            // The search starts at n_pos because earlier entries were already taken by position. A
            // keyword that repeats one of those counts as unmatched and is reported as unexpected.
            for (size_t i = n_pos; i < n_allowed; i++) {
                if (ky_obj_equal(key, ky_obj_new_qstr(allowed[i].qst))) {
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                ky_raise_TypeError_varg(KY_ERROR_TEXT("unexpected keyword argument '%q'"), ky_obj_str_get_qstr(key));
            }
        }
        // Reached when every key matches an allowed name and yet fewer were consumed than the map
        // holds, as when the table lists the same name twice.
        ky_raise_TypeError(KY_ERROR_TEXT("extra keyword arguments given"));
    }
}

// For callees that receive the raw array: args holds n_pos values followed directly by n_kw
// name/value pairs, which are wrapped in place as a map for ky_arg_parse_all.
void ky_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const ky_obj_t *args, size_t n_allowed,
                               const ky_arg_t *allowed, ky_arg_val_t *out_vals) {
    ky_map_t kw_args;
    ky_map_init_fixed_table(&kw_args, n_kw, (const ky_rom_map_elem_t *)(args + n_pos));
    ky_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

// Like the other validators that return their input, this hands the value back unchanged so that a
// check can be written inside an expression or assignment.
ky_int_t ky_arg_validate_int_min(ky_int_t i, ky_int_t min, qstr arg_name) {
    if (i < min) {
        ky_raise_ValueError_varg(KY_ERROR_TEXT("%q must be >= %d"), arg_name, (int)min);
    }
    return i;
}

// Both bounds are inclusive: with min 0 and max 10, the values 0 and 10 pass and 11 raises.
ky_int_t ky_arg_validate_int_range(ky_int_t i, ky_int_t min, ky_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        ky_raise_ValueError_varg(KY_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return i;
}

float ky_arg_validate_type_float(ky_obj_t obj, qstr arg_name) {
    float f;
    if (!ky_obj_get_float_maybe(obj, &f)) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)KY_QSTR_float,
                                ky_obj_get_type_qstr(obj));
    }
    return f;
}

float ky_arg_validate_obj_float_non_negative(ky_obj_t float_in, float default_for_null, qstr arg_name) {
    // KY_OBJ_NULL stands for an argument that was not given. The default then goes through the
    // same sign check as a given value, so a negative default raises too.
    float f = float_in == KY_OBJ_NULL ? default_for_null : ky_arg_validate_type_float(float_in, arg_name);
    if (f < 0.0f) {
        ky_raise_ValueError_varg(KY_ERROR_TEXT("%q must be >= %d"), arg_name, 0);
    }
    return f;
}

size_t ky_arg_validate_length_min(size_t length, size_t min, qstr arg_name) {
    if (length < min) {
        ky_raise_ValueError_varg(KY_ERROR_TEXT("%q length must be >= %d"), arg_name, (int)min);
    }
    return length;
}

size_t ky_arg_validate_length(size_t length, size_t required_length, qstr arg_name) {
    if (length != required_length) {
        ky_raise_ValueError_varg(KY_ERROR_TEXT("%q length must be %d"), arg_name, (int)required_length);
    }
    return length;
}

// Differs from ky_arg_validate_int_range in raising IndexError. max is itself a valid index, so
// for a sequence of length n the caller passes n - 1.
ky_int_t ky_arg_validate_index_range(ky_int_t index, ky_int_t min, ky_int_t max, qstr arg_name) {
    if (index < min || index > max) {
        ky_raise_msg_varg(&ky_type_IndexError, KY_ERROR_TEXT("%q out of range"), arg_name);
    }
    return index;
}

ky_obj_t ky_arg_validate_type(ky_obj_t obj, const ky_obj_type_t *type, qstr arg_name) {
    // The type is compared by identity, so an instance of a subclass is refused; this matters to
    // callers that go on to cast the object to the type's struct.
    if (ky_obj_get_type(obj) != type) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)type->name,
                                ky_obj_get_type_qstr(obj));
    }
    return obj;
}

ky_obj_t ky_arg_validate_type_or_none(ky_obj_t obj, const ky_obj_type_t *type, qstr arg_name) {
    if (obj != ky_const_none && ky_obj_get_type(obj) != type) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, (qstr)type->name,
                                (qstr)KY_QSTR_None, ky_obj_get_type_qstr(obj));
    }
    return obj;
}

ky_int_t ky_arg_validate_type_int(ky_obj_t obj, qstr arg_name) {
    ky_int_t i;
    if (!ky_obj_get_int_maybe(obj, &i)) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)KY_QSTR_int,
                                ky_obj_get_type_qstr(obj));
    }
    return i;
}

void ky_arg_error_invalid(qstr arg_name) {
    ky_raise_ValueError_varg(KY_ERROR_TEXT("Invalid %q"), arg_name);
}

void ky_arg_error_unimpl_kw(void) {
    ky_raise_NotImplementedError(KY_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}

// ---------------------------------------------------------------------------
// Bytecode functions.

bool ky_obj_is_fun_bc(ky_const_obj_t o) {
    // Words that are not heap or static objects have no header, so this test must come before the
    // type pointer is read.
    if (!ky_obj_is_obj(o)) {
        return false;
    }
    const ky_obj_type_t *t = ky_obj_to_ptr<const ky_obj_base_t>(o)->type;
    // These three types share the ky_obj_fun_bc_t layout, since ky_make_function_from_proto_fun
    // merely retags the object. A closure has its own type and gives false here.
    return t == &ky_type_fun_bc || t == &ky_type_gen_wrap || t == &ky_type_coro_wrap;
}

qstr ky_obj_fun_get_name(ky_const_obj_t fun_in) {
    const ky_obj_fun_bc_t *fun = ky_obj_to_ptr<const ky_obj_fun_bc_t>(fun_in);
    ky_bytecode_signature_t sig;
    size_t n_info, n_cell;
    const uint8_t *ip = ky_bc_decode_signature(fun->bytecode, &sig);
    ip = ky_bc_decode_sizes(ip, &n_info, &n_cell);
    // The first variable-length number after the signature and size bytes is the function name,
    // stored as an index into the module's qstr table. The caller must pass a bytecode function,
    // because nothing here checks the type.
    return fun->context->constants.qstr_table[ky_decode_uint(&ip)];
}

static void fun_bc_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    ky_printf(print, "<function %q at %p>", ky_obj_fun_get_name(self_in), ky_obj_to_ptr<void>(self_in));
}

// __name__ and __globals__; shared with closures and generator functions.
static void fun_bc_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    // A null dest[0] marks a load. The answer is written to dest[0], and an attribute not handled
    // below leaves it null.
    if (dest[0] != KY_OBJ_NULL) {
        // Function attributes cannot be stored or deleted.
        return;
    }
    if (attr == KY_QSTR___name__) {
        dest[0] = ky_obj_new_qstr(ky_obj_fun_get_name(self_in));
    } else if (attr == KY_QSTR___globals__) {
        dest[0] = ky_obj_from_ptr(ky_obj_to_ptr<ky_obj_fun_bc_t>(self_in)->context->module.globals);
    }
}

// Where the keyword-only defaults dict sits, if the function has one.
static ky_obj_dict_t *fun_bc_kw_defaults(const ky_obj_fun_bc_t *fun, const ky_bytecode_signature_t *sig) {
    if (!(sig->scope_flags & KY_SCOPE_FLAG_DEFKWARGS)) {
        return nullptr;
    }
    // The dict sits directly after the positional defaults: with two of them in extra_args[0] and
    // [1], it is extra_args[2]. The flag is tested first because without the dict that index lies
    // past the end of the array.
    ky_obj_t d = fun->extra_args[sig->n_def_pos_args];
    return d == KY_OBJ_NULL ? nullptr : ky_obj_to_ptr<ky_obj_dict_t>(d);
}

static ky_obj_dict_t *new_kwargs_dict(size_t n) {
    ky_obj_dict_t *d = ky_obj_malloc(ky_obj_dict_t, &ky_type_dict);
    ky_obj_dict_init(d, n);
    return d;
}

[[noreturn]] static void raise_multiple_values(ky_obj_t name) {
    ky_raise_TypeError_varg(KY_ERROR_TEXT("function got multiple values for argument '%q'"),
                            ky_obj_qstr_value(name));
}

// Binding arguments needs everything in the prelude but the line table.
static inline void decode_prelude(const uint8_t *code, ky_bytecode_prelude_t *pre) {
    ky_bc_decode_prelude_head(code, pre);
}

// The decoded preludes of the functions last called the general way (four
// or more parameters, defaults, keyword arguments, cells): decoding a long
// signature costs more than comparing the bytes it was decoded from. An
// entry holds for any bytecode at the same address whose bytes up to the
// argument names are the same, as the decoding depends on nothing else, so
// code freed and made again at that address is told apart by its bytes.
namespace {
// Must stay a power of two, since the slot is picked by masking with PRELUDE_CACHE_SIZE - 1.
constexpr size_t PRELUDE_CACHE_SIZE = 8;
// Functions whose bytes before the argument names exceed this length are not cached and are
// decoded again on every general call.
constexpr size_t PRELUDE_CACHE_HEAD_MAX = 15;
struct prelude_cache_entry_t {
    const uint8_t *code;
    uint8_t head_len;  // 0: empty
    uint8_t head[PRELUDE_CACHE_HEAD_MAX];
    ky_bytecode_prelude_t pre;
};
// Static storage starts zeroed, so every entry begins with head_len 0, which the lookup treats as
// empty.
prelude_cache_entry_t prelude_cache[PRELUDE_CACHE_SIZE];

void decode_prelude_cached(const uint8_t *code, ky_bytecode_prelude_t *pre) {
    uintptr_t a = (uintptr_t)code;
    // Two shifts of the address are mixed so that nearby functions spread over the slots. For
    // address 0x1014 the shifts give 0x405 and 0x20, their exclusive or is 0x425, and the low
    // three bits choose slot 5.
    prelude_cache_entry_t *e = &prelude_cache[((a >> 2) ^ (a >> 7)) & (PRELUDE_CACHE_SIZE - 1)];
    // The address has to match as well as the bytes, because the stored prelude holds pointers
    // into the code; the same bytes at another address would yield pointers into the wrong
    // function.
    if (e->code == code && e->head_len != 0 && memcmp(e->head, code, e->head_len) == 0) {
        *pre = e->pre;
        return;
    }
    decode_prelude(code, pre);
    size_t head_len = (size_t)(pre->arg_names - code);
    if (head_len <= PRELUDE_CACHE_HEAD_MAX) {
        // On a miss the slot's previous owner is simply overwritten. Two functions that share a
        // slot and alternate will decode each time but still get correct results.
        e->code = code;
        e->head_len = (uint8_t)head_len;
        memcpy(e->head, code, head_len);
        e->pre = *pre;
    }
}
}  // namespace

// What a call of positional arguments only needs to know of a function
// whose parameters are all positional (no keyword-only ones, *args, **kwargs
// or keyword-only defaults) and which has no cells: decoded straight from the
// preludes, which is cheaper than looking a decoded copy up. The generator
// and async flags make no difference to the binding.
struct positional_layout_t {
    size_t n_state;
    size_t n_exc_stack;
    size_t n_pos_args;
    // Counts the trailing parameters that have defaults, so the first n_pos_args - n_def_pos_args
    // parameters must be supplied by the call.
    size_t n_def_pos_args;
    // Points at the first opcode, past the names and other information that follow the size bytes.
    const uint8_t *bytecode;
};

// False for any other kind of function, or for a call of n_args positional
// arguments (and n_kw keywords) that is not simply bound, which the general
// binding handles, raising where the call does not fit. Two continuation
// bytes of the signature (up to 7 parameters and 64 state slots) and two size
// bytes cover nearly every function; longer preludes take the general way.
[[gnu::always_inline]] static inline bool decode_positional_layout(const uint8_t *code, size_t n_args, size_t n_kw,
                                                                   positional_layout_t *lay) {
    if (n_kw != 0) {
        return false;
    }
    const uint8_t *ip = code;
    unsigned z = *ip++;
    // The first byte packs S - the state size less one - in bits 3 to 6, E in bit 2 and A in bits
    // 0 and 1. For 0x12 that is S 2, E 0 and A 2: three state slots and two parameters.
    size_t S = (z >> 3) & 0xf;
    size_t E = (z >> 2) & 1;
    size_t A = z & 3;
    size_t D = 0;
    // Continuation byte k: bit 6 F bit k, bits 4-5 S, bit 3 K bit k, bit 2 A,
    // bit 1 E, bit 0 D bit k. F bit 0 (generator) makes no difference here;
    // F bit 1 (**kwargs) and any K bit do.
    if (z & 0x80) {
        z = *ip++;
        // A set bit 3 means keyword-only parameters, which need matching by name.
        if (z & 0x08) {
            return false;
        }
        // These bits extend the fields from the first byte. After 0x92, a continuation byte of
        // 0x15 adds 16 to S and 4 to A and sets D to 1: 19 state slots, 6 parameters, one default.
        S |= (size_t)((z >> 4) & 3) << 4;
        A |= (size_t)((z >> 2) & 1) << 2;
        E |= (size_t)((z >> 1) & 1) << 1;
        D = z & 1;
        if (z & 0x80) {
            z = *ip++;
            // Bit 7 announces a further byte, bit 6 is the **kwargs flag in this position and bit
            // 3 is a keyword-only bit. The flags beyond these two would need a further byte, so
            // refusing bit 7 rules them out as well.
            if (z & (0x80 | 0x48)) {
                return false;
            }
            S |= (size_t)((z >> 4) & 3) << 6;
            A |= (size_t)((z >> 2) & 1) << 3;
            E |= (size_t)((z >> 1) & 1) << 2;
            D |= (size_t)(z & 1) << 1;
        }
    }
    // The size prelude: no cell bits.
    z = *ip++;
    size_t I = (z >> 1) & 0x3f;
    if (z & 0x80) {
        // The cell bit of the first size byte must be tested here, before z is overwritten; the
        // check further down sees just the last byte read.
        if (z & 1) {
            return false;
        }
        z = *ip++;
        if (z & 0x80) {
            return false;
        }
        // The second size byte supplies six higher bits: a low part of 5 and a high part of 1 make
        // 5 + 64 = 69 bytes to skip.
        I |= (size_t)((z >> 1) & 0x3f) << 6;
    }
    const size_t n_state = S + 1;
    // With A 3 and D 1, two or three arguments are accepted and one is refused. The lower bound is
    // written as a sum because n_args and A - D are unsigned quantities that a subtraction could
    // wrap. A must also fit in the state, or the binder would write below it.
    if ((z & 1) != 0 || n_args > A || n_args + D < A || A > n_state) {
        return false;
    }
    lay->n_state = n_state;
    lay->n_exc_stack = E;
    lay->n_pos_args = A;
    lay->n_def_pos_args = D;
    lay->bytecode = ip + I;
    return true;
}

// Binds n_extra leading words (a bound method's self, a closure's cells) and
// n_args positional arguments into a record laid out by
// decode_positional_layout; the missing trailing parameters take their
// defaults.
[[gnu::always_inline]] static inline void bind_positional(ky_code_state_t *cs, const positional_layout_t &lay,
                                                          size_t n_extra, const ky_obj_t *extra, size_t n_args,
                                                          const ky_obj_t *args) {
    // Requires cs->fun_bc to be set already, since missing arguments are read from its extra_args,
    // and a layout that was accepted for n_extra + n_args arguments.
    const size_t A = lay.n_pos_args;
    cs->ip = lay.bytecode;
    // One below state[0] means an empty value stack. The stack grows up from the bottom of the
    // state while the locals run down from the top.
    cs->sp = &cs->state[0] - 1;
    cs->exc_sp_idx = 0;
    // Locals start unbound: a handful of words, which the volatile store
    // keeps from becoming a call to memset.
    ky_obj_t *p = cs->state;
    // Lowest parameter slot: with 5 state slots and 3 parameters it is state[2], so state[0] and
    // state[1] are cleared and the parameters fill state[4], [3] and [2].
    ky_obj_t *const params = &cs->state[lay.n_state - A];
    while (p < params) {
        *(volatile ky_obj_t *)p = KY_OBJ_NULL;
        p++;
    }
    // Local i lives at state[n_state - 1 - i]: the parameters are filled
    // from the top slot down.
    ky_obj_t *fastn = &cs->state[lay.n_state];
    // The leading words become the first parameters, ahead of the call's own arguments, so a bound
    // self lands in local 0.
    for (const ky_obj_t *e = extra, *end = extra + n_extra; e < end;) {
        *--fastn = *e++;
    }
    for (const ky_obj_t *a = args, *end = args + n_args; a < end;) {
        *--fastn = *a++;
    }
    // The rest take their defaults, the last D values of extra_args.
    const ky_obj_t *d = cs->fun_bc->extra_args + (n_extra + n_args - (A - lay.n_def_pos_args));
    while (fastn > params) {
        *--fastn = *d++;
    }
}

static void setup_code_state_with_prelude(ky_code_state_t *code_state, const ky_bytecode_prelude_t &pre,
                                          size_t n_args, size_t n_kw, const ky_obj_t *args);

// Argument binding. Locals are numbered from 0: the positional parameters,
// the keyword-only ones, then *args and **kwargs when present; local i lives
// at state[n_state - 1 - i].
void ky_setup_code_state(ky_code_state_t *code_state, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    positional_layout_t lay;
    // The caller must have set fun_bc and n_state and sized the record for this function; the
    // general path takes n_state from the record.
    if (decode_positional_layout(code_state->fun_bc->bytecode, n_args, n_kw, &lay)) {
        bind_positional(code_state, lay, 0, nullptr, n_args, args);
        return;
    }
    ky_bytecode_prelude_t pre;
    decode_prelude(code_state->fun_bc->bytecode, &pre);
    setup_code_state_with_prelude(code_state, pre, n_args, n_kw, args);
}

static void setup_code_state_with_prelude(ky_code_state_t *code_state, const ky_bytecode_prelude_t &pre,
                                          size_t n_args, size_t n_kw, const ky_obj_t *args) {
    ky_obj_fun_bc_t *self = code_state->fun_bc;
    const ky_bytecode_signature_t &sig = pre.sig;
    const size_t n_state = code_state->n_state;
    const size_t A = sig.n_pos_args;
    const size_t K = sig.n_kwonly_args;
    const size_t D = sig.n_def_pos_args;
    const uint16_t *qstr_table = self->context->constants.qstr_table;

    // Holds for the duration of binding; both successful exits replace it with pre.bytecode.
    code_state->ip = pre.arg_names;
    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    ky_obj_t *fastn = &code_state->state[n_state - 1];
    // Preludes too long for decode_positional_layout can still describe a plain positional call
    // and end up here. Testing A <= n_state keeps the unsigned n_state - A below from wrapping.
    if (n_args == A && n_kw == 0 && K == 0 && pre.n_cell == 0 && A <= n_state &&
        (sig.scope_flags & (KY_SCOPE_FLAG_VARARGS | KY_SCOPE_FLAG_VARKEYWORDS | KY_SCOPE_FLAG_DEFKWARGS)) == 0) {
        // The common call: exactly the positional parameters, nothing else
        // to bind.
        for (size_t i = 0; i < n_state - A; i++) {
            code_state->state[i] = KY_OBJ_NULL;
        }
        for (size_t i = 0; i < A; i++) {
            fastn[-(ky_int_t)i] = args[i];
        }
        code_state->ip = pre.bytecode;
        return;
    }
    // Null doubles as the mark for a parameter not bound yet. The duplicate, default and
    // missing-argument checks below all depend on it, so the whole state is cleared before
    // anything is stored.
    for (size_t i = 0; i < n_state; i++) {
        code_state->state[i] = KY_OBJ_NULL;
    }
    size_t varargs_local = A + K;
    // With two positional and one keyword-only parameter, *args is local 3 and **kwargs local 4;
    // without *args, **kwargs moves down to local 3.
    size_t kwargs_local = A + K + ((sig.scope_flags & KY_SCOPE_FLAG_VARARGS) ? 1 : 0);
    ky_obj_dict_t *kw_defaults = fun_bc_kw_defaults(self, &sig);

    if (n_args > A) {
        if (!(sig.scope_flags & KY_SCOPE_FLAG_VARARGS)) {
            ky_raise_TypeError_varg(KY_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    (int)A, (int)n_args);
        }
        // With A 2 and five arguments given, the tuple receives args[2] to args[4].
        fastn[-(ky_int_t)varargs_local] = ky_obj_new_tuple(n_args - A, args + A);
    } else {
        if (sig.scope_flags & KY_SCOPE_FLAG_VARARGS) {
            fastn[-(ky_int_t)varargs_local] = ky_const_empty_tuple;
        }
        // Defaults may be filled in at once just when no keywords are to be matched. Otherwise
        // they wait until after the keyword loop, where a slot already holding a default would be
        // mistaken for one bound by position.
        if (n_kw == 0 && kw_defaults == nullptr) {
            if (n_args < A - D) {
                ky_raise_TypeError_varg(KY_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                        (int)(A - D), (int)n_args);
            }
            for (size_t i = n_args; i < A; i++) {
                fastn[-(ky_int_t)i] = self->extra_args[i - (A - D)];
            }
        }
    }
    size_t n_copy = n_args < A ? n_args : A;
    for (size_t i = 0; i < n_copy; i++) {
        fastn[-(ky_int_t)i] = args[i];
    }

    // Also entered with no keywords when the function has keyword-only defaults, because those are
    // looked up by name below.
    if (n_kw != 0 || kw_defaults != nullptr) {
        ky_obj_dict_t *kwargs = nullptr;
        if (sig.scope_flags & KY_SCOPE_FLAG_VARKEYWORDS) {
            kwargs = new_kwargs_dict(n_kw);
            fastn[-(ky_int_t)kwargs_local] = ky_obj_from_ptr(kwargs);
        }
        const ky_obj_t *kws = args + n_args;
        for (size_t k = 0; k < n_kw; k++) {
            ky_obj_t name = kws[2 * k];
            ky_obj_t value = kws[2 * k + 1];
            if (!ky_obj_is_qstr(name)) {
                // Names are interned by the caller; a str object is interned here.
                name = ky_obj_new_qstr(ky_obj_str_get_qstr(name));
            }
            // Names are variable-length numbers and cannot be indexed, so the walk restarts from
            // the first name for each keyword.
            const uint8_t *an = pre.arg_names;
            bool matched = false;
            for (size_t i = 0; i < A + K; i++) {
                qstr pname = qstr_table[ky_decode_uint(&an)];
                if (ky_obj_new_qstr(pname) == name) {
                    // A filled slot means the parameter was already given, either by position or
                    // by an earlier keyword.
                    if (fastn[-(ky_int_t)i] != KY_OBJ_NULL) {
                        raise_multiple_values(name);
                    }
                    fastn[-(ky_int_t)i] = value;
                    matched = true;
                    break;
                }
            }
            if (matched) {
                continue;
            }
            if (kwargs == nullptr) {
                ky_raise_TypeError_varg(KY_ERROR_TEXT("unexpected keyword argument '%q'"), ky_obj_qstr_value(name));
            }
            ky_map_elem_t *e = ky_map_lookup(&kwargs->map, name, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            // A newly added entry has a null value; anything else means the same extra keyword
            // appeared twice in the call.
            if (e->value != KY_OBJ_NULL) {
                raise_multiple_values(name);
            }
            e->value = value;
        }
        // Runs after the keywords, so a default fills just those slots that neither a position nor
        // a name supplied.
        for (size_t i = A - D; i < A; i++) {
            if (fastn[-(ky_int_t)i] == KY_OBJ_NULL) {
                fastn[-(ky_int_t)i] = self->extra_args[i - (A - D)];
            }
        }
        // The remaining parameters have no default. The i-- > 0 form lets the unsigned index count
        // down to 0 without wrapping and runs no pass when A equals D. Counting down makes the
        // reported index, which starts at 0, the highest missing one.
        for (size_t i = A - D; i-- > 0;) {
            if (fastn[-(ky_int_t)i] == KY_OBJ_NULL) {
                ky_raise_TypeError_varg(KY_ERROR_TEXT("function missing required positional argument #%d"), (int)i);
            }
        }
        // The keyword-only names follow the positional ones.
        const uint8_t *an = pre.arg_names;
        for (size_t i = 0; i < A; i++) {
            an = ky_decode_uint_skip(an);
        }
        for (size_t i = A; i < A + K; i++) {
            // The name must be decoded before the slot is tested, since decoding is what advances
            // an; skipping it for a bound parameter would pair later slots with the wrong names.
            qstr pname = qstr_table[ky_decode_uint(&an)];
            if (fastn[-(ky_int_t)i] != KY_OBJ_NULL) {
                continue;
            }
            ky_map_elem_t *e = kw_defaults == nullptr
                                   ? nullptr
                                   : ky_map_lookup(&kw_defaults->map, ky_obj_new_qstr(pname), KY_MAP_LOOKUP);
            if (e == nullptr) {
                ky_raise_TypeError_varg(KY_ERROR_TEXT("function missing required keyword argument '%q'"), pname);
            }
            fastn[-(ky_int_t)i] = e->value;
        }
    } else {
        // With neither keywords nor a defaults dict, a keyword-only parameter has no possible
        // source for its value.
        if (K > 0) {
            ky_raise_TypeError(KY_ERROR_TEXT("function missing keyword-only argument"));
        }
        if (sig.scope_flags & KY_SCOPE_FLAG_VARKEYWORDS) {
            // **kwargs is bound even when no keywords were passed, so the function body finds an
            // empty dict and not an unbound local.
            fastn[-(ky_int_t)kwargs_local] = ky_obj_from_ptr(new_kwargs_dict(0));
        }
    }

    // Captured variables live in cells from the start, so that a captured
    // parameter begins bound.
    for (size_t c = 0; c < pre.n_cell; c++) {
        // Each cells entry is a local number. The slot's present value, null for an unbound
        // variable, moves into a new cell that takes its place. This must follow all binding,
        // because the checks above compare the raw slots with null.
        size_t local = pre.cells[c];
        fastn[-(ky_int_t)local] = ky_obj_new_cell(fastn[-(ky_int_t)local]);
    }
    code_state->ip = pre.bytecode;
}

// Returns null, with nothing allocated or raised, when the call does not fit the positional
// layout, so the caller can go on to the general path. The n_extra words count as arguments: a
// bound self plus two arguments fits three parameters.
ky_code_state_t *ky_fun_bc_prepare_positional_call(ky_obj_fun_bc_t *fun, size_t n_extra, const ky_obj_t *extra,
                                                   size_t n_args, size_t n_kw, const ky_obj_t *args) {
    positional_layout_t lay;
    if (!decode_positional_layout(fun->bytecode, n_extra + n_args, n_kw, &lay)) {
        return nullptr;
    }
    ky_code_state_t *cs = (ky_code_state_t *)ky_pystack_alloc(ky_code_state_size(lay.n_state, lay.n_exc_stack));
    // Has to be stored before bind_positional, which reads the defaults through cs->fun_bc.
    cs->fun_bc = fun;
    cs->n_state = (uint16_t)lay.n_state;
    cs->prev = nullptr;
    bind_positional(cs, lay, n_extra, extra, n_args, args);
    return cs;
}

// Tries the cheapest preparation first and falls back to the slower ones. The record returned lies
// on the interpreter stack and must be released with ky_pystack_free once its result has been
// copied out.
ky_code_state_t *ky_fun_bc_prepare_call(ky_obj_fun_bc_t *fun, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    ky_code_state_t *simple = ky_fun_bc_prepare_simple_call(fun, n_args, n_kw, args);
    return simple != nullptr ? simple : ky_fun_bc_prepare_call_not_simple(fun, n_args, n_kw, args);
}

ky_code_state_t *ky_fun_bc_prepare_call_not_simple(ky_obj_fun_bc_t *fun, size_t n_args, size_t n_kw,
                                                   const ky_obj_t *args) {
    ky_code_state_t *positional = ky_fun_bc_prepare_positional_call(fun, 0, nullptr, n_args, n_kw, args);
    if (positional != nullptr) {
        return positional;
    }
    ky_bytecode_prelude_t pre;
    // The sizes have to be known before the record can be allocated, so decoding comes first and
    // the same prelude is then handed to the binder.
    decode_prelude_cached(fun->bytecode, &pre);
    // A binding error leaves the record behind on the interpreter stack; the
    // handler that catches it puts the stack back where it was.
    ky_code_state_t *cs =
        (ky_code_state_t *)ky_pystack_alloc(ky_code_state_size(pre.sig.n_state, pre.sig.n_exc_stack));
    cs->fun_bc = fun;
    cs->n_state = (uint16_t)pre.sig.n_state;
    cs->prev = nullptr;
    setup_code_state_with_prelude(cs, pre, n_args, n_kw, args);
    return cs;
}

size_t ky_fun_bc_state_bytes(const ky_obj_fun_bc_t *fun) {
    // A first byte without the continuation bit is the entire signature, so the sizes come
    // straight from it: 0x12 gives three state slots and no exception entry. Longer signatures go
    // through the full decoder.
    uint8_t z = fun->bytecode[0];
    if ((z & 0x80) == 0) {
        return ky_code_state_size(((z >> 3) & 0xf) + 1, (z >> 2) & 1);
    }
    ky_bytecode_signature_t sig;
    ky_bc_decode_signature(fun->bytecode, &sig);
    return ky_code_state_size(sig.n_state, sig.n_exc_stack);
}

static ky_obj_t fun_bc_call(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    ky_cstack_check();
    ky_obj_fun_bc_t *self = ky_obj_to_ptr<ky_obj_fun_bc_t>(self_in);
    ky_code_state_t *cs = ky_fun_bc_prepare_call(self, n_args, n_kw, args);
    // Globals are switched after the call has been prepared, because preparation can raise and
    // would then leave this function without restoring them. The caller's globals are kept in the
    // record while the bytecode runs.
    cs->old_globals = ky_globals_get();
    ky_globals_set(self->context->module.globals);
    ky_vm_return_kind_t kind = ky_execute_bytecode(cs, KY_OBJ_NULL);
    ky_globals_set(cs->old_globals);
    ky_obj_t result;
    if (kind == KY_VM_RETURN_NORMAL) {
        // A normal return leaves its value on top of the value stack, while an exception is left
        // in state[0]. Either must be read before the record is freed.
        result = *cs->sp;
    } else {
        KY_ASSERT(kind == KY_VM_RETURN_EXCEPTION);
        result = cs->state[0];
    }
    ky_pystack_free(cs);
    if (kind != KY_VM_RETURN_NORMAL) {
        // Raised last, when the globals are restored and the record is gone, since nothing after
        // this line runs.
        nlr_raise(result);
    }
    return result;
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_fun_bc, KY_QSTR_function, KY_TYPE_FLAG_BINDS_SELF,
    KY_SLOT(print, fun_bc_print), KY_SLOT(attr, fun_bc_attr), KY_SLOT(call, fun_bc_call));

// The attribute handler of every bytecode function type, for the generator
// and closure types.
void ky_obj_fun_bc_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    fun_bc_attr(self_in, attr, dest);
}

// def_args is null or points at two words, the tuple of positional defaults and the dict of
// keyword-only ones, with None for an absent one. context, child_table and code are stored as
// pointers, so they must outlive the function object.
ky_obj_t ky_obj_new_fun_bc(const ky_obj_t *def_args, const uint8_t *code, const ky_module_context_t *context,
                           ky_raw_code_t *const *child_table) {
    ky_obj_t def_pos = KY_OBJ_NULL;
    ky_obj_t def_kw = KY_OBJ_NULL;
    if (def_args != nullptr) {
        def_pos = def_args[0] == ky_const_none ? KY_OBJ_NULL : def_args[0];
        def_kw = def_args[1] == ky_const_none ? KY_OBJ_NULL : def_args[1];
    }
    size_t n_pos = 0;
    const ky_obj_t *pos_items = nullptr;
    if (def_pos != KY_OBJ_NULL) {
        const ky_obj_tuple_t *t = ky_obj_to_ptr<const ky_obj_tuple_t>(def_pos);
        n_pos = t->len;
        pos_items = t->items;
    }
    // Defaults (1, 2) together with a dict give three extra words: 1, 2, dict. The tuple's length
    // must equal the default count in the bytecode signature, because the binder and
    // fun_bc_kw_defaults index by that count.
    size_t n_extra = n_pos + (def_kw != KY_OBJ_NULL ? 1 : 0);
    ky_obj_fun_bc_t *o = ky_obj_malloc_var(ky_obj_fun_bc_t, extra_args, ky_obj_t, n_extra, &ky_type_fun_bc);
    o->context = context;
    o->child_table = child_table;
    o->bytecode = code;
    for (size_t i = 0; i < n_pos; i++) {
        o->extra_args[i] = pos_items[i];
    }
    if (def_kw != KY_OBJ_NULL) {
        o->extra_args[n_pos] = def_kw;
    }
    return ky_obj_from_ptr(o);
}

ky_obj_t ky_make_function_from_proto_fun(const ky_raw_code_t *rc, const ky_module_context_t *context,
                                         const ky_obj_t *def_args) {
    // This build runs bytecode only.
    KY_ASSERT(rc->kind == KY_CODE_BYTECODE);
    ky_obj_t fun = ky_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    // The object is created as a plain function and then retagged, which works because the layout
    // is the same. is_async is tested first, so code with both flags set becomes a coroutine
    // function.
    if (rc->is_async) {
        ky_obj_to_ptr<ky_obj_fun_bc_t>(fun)->base.type = &ky_type_coro_wrap;
    } else if (rc->is_generator) {
        ky_obj_to_ptr<ky_obj_fun_bc_t>(fun)->base.type = &ky_type_gen_wrap;
    }
    return fun;
}

ky_obj_t ky_make_closure_from_proto_fun(const ky_raw_code_t *rc, const ky_module_context_t *context,
                                        size_t n_closed_over, const ky_obj_t *args) {
    const ky_obj_t *def_args = nullptr;
    // Bit 8 of n_closed_over says that two default words precede the cells, and the low eight bits
    // count the cells. For 0x103, args[0] and args[1] are the defaults and args[2] to args[4] the
    // three cells.
    if (n_closed_over & 0x100) {
        def_args = args;
        args += 2;
    }
    ky_obj_t fun = ky_make_function_from_proto_fun(rc, context, def_args);
    return ky_obj_new_closure(fun, n_closed_over & 0xff, args);
}
