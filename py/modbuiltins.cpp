// The builtins module: the built-in functions, the built-in types and
// exceptions by name, and the kyvern module.
#include <math.h>
#include <string.h>

#include "extmod/vfs.h"
#include "py/builtin.h"
#include "py/compile.h"
#include "py/kyprint.h"
#include "py/kystate.h"
#include "py/kyversion.h"
#include "py/lexer.h"
#include "py/objarray.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objrange.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/unicode.h"
#include "supervisor/serial.h"

// ---- Stores into the builtins module ----
//
// The builtins module's own dict is read-only: assignments to its attributes
// go into the override dict, created on first use.

void ky_builtins_override_store(qstr name, ky_obj_t value) {
    // The dict pointer lives in the VM state and stays null until a first store. A null value is a
    // request to delete the name, any other value is stored under it.
    ky_obj_dict_t *d = KY_STATE_VM(ky_module_builtins_override_dict);
    if (d == nullptr) {
        // Deleting before anything was stored has nothing to find, so it raises KeyError here
        // without creating a dict.
        if (value == KY_OBJ_NULL) {
            ky_raise_type_arg(&ky_type_KeyError, ky_obj_new_qstr(name));
        }
        // The state pointer is set after the dict is initialised, so an allocation that raises in
        // between leaves it null and the next store starts afresh.
        d = ky_obj_malloc(ky_obj_dict_t, &ky_type_dict);
        ky_obj_dict_init(d, 1);
        KY_STATE_VM(ky_module_builtins_override_dict) = d;
    }
    ky_obj_t key = ky_obj_new_qstr(name);
    if (value == KY_OBJ_NULL) {
        // The lookup returns the removed entry, or null when the name was not overridden; a name
        // that exists in the read-only table alone therefore raises KeyError too.
        if (ky_map_lookup(&d->map, key, KY_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
            ky_raise_type_arg(&ky_type_KeyError, key);
        }
        return;
    }
    // This lookup kind returns the existing entry or a new one, so one assignment serves both a
    // first store and an overwrite.
    ky_map_lookup(&d->map, key, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
}

// ---- Small helpers ----

// The interned name an attribute function was given; names must be str.
static qstr attr_name(ky_obj_t name) {
    if (!ky_obj_is_str(name)) {
        ky_raise_TypeError(KY_ERROR_TEXT("attribute name must be string"));
    }
    return ky_obj_str_get_qstr(name);
}

// True for small ints, heap ints and the two bool objects, which are compared by identity. An
// instance of an int subclass is not matched: bin(), oct() and hex() then format it the general
// way, and round() tries its __round__ first.
static bool is_int_like(ky_obj_t o) {
    return ky_obj_is_small_int(o) || ky_obj_is_type(o, &ky_type_int) || o == ky_const_false || o == ky_const_true;
}

// ---- Printing ----

static ky_obj_t builtin_print(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    // The order of these names must match the rows of the table below, because they index the
    // parsed values.
    enum { ARG_sep, ARG_end, ARG_file, ARG_flush };
    static const ky_arg_t allowed[] = {
        {KY_QSTR_sep, KY_ARG_KW_ONLY | KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
        {KY_QSTR_end, KY_ARG_KW_ONLY | KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
        {KY_QSTR_file, KY_ARG_KW_ONLY | KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
        {KY_QSTR_flush, KY_ARG_KW_ONLY | KY_ARG_BOOL, {.u_bool = false}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed)];
    // The positional arguments are the things to print, so the parser is given none of them and
    // sees the keywords alone.
    ky_arg_parse_all(0, nullptr, kw_args, KY_ARRAY_SIZE(allowed), allowed, vals);

    const char *sep = " ";
    size_t sep_len = 1;
    // None, given or by default, keeps the single space; a str replaces both the text and its
    // length, so an empty separator works as length 0.
    if (vals[ARG_sep].u_obj != ky_const_none) {
        sep = ky_obj_str_get_data(vals[ARG_sep].u_obj, &sep_len);
    }
    const char *end = "\n";
    size_t end_len = 1;
    if (vals[ARG_end].u_obj != ky_const_none) {
        end = ky_obj_str_get_data(vals[ARG_end].u_obj, &end_len);
    }

    ky_obj_t file = vals[ARG_file].u_obj;
    if (file == ky_const_none) {
        file = ky_obj_from_ptr(&ky_sys_stdout_obj);
    }
    // Checked before anything is written, so an object that cannot be written to raises without
    // leaving half a line behind.
    ky_get_stream_raise(file, KY_STREAM_OP_WRITE);
    ky_print_t file_print = {reinterpret_cast<void *>(file), ky_stream_write_adaptor};
    // Standard output uses the shared printer, which drops stream errors. Another file gets a
    // printer built on the stack, whose data pointer is the file object itself, so it must not be
    // kept after this call.
    const ky_print_t *print = file == ky_obj_from_ptr(&ky_sys_stdout_obj) ? &ky_sys_stdout_print : &file_print;

    for (size_t i = 0; i < n_args; ++i) {
        // A Ctrl-C ends the printing quietly; the interpreter loop raises it.
        if (KY_STATE_THREAD(ky_pending_exception) == ky_obj_from_ptr(&KY_STATE_VM(ky_kbd_exception))) {
            return ky_const_none;
        }
        // The separator goes before each item but the first: three items get two separators, and
        // print() without items writes just the end text.
        if (i > 0) {
            print->print_strn(print->data, sep, sep_len);
        }
        ky_obj_print_helper(print, args[i], PRINT_STR);
    }
    // Reached also with no items. An interrupted print returns above, so it writes neither the end
    // text nor the flush.
    print->print_strn(print->data, end, end_len);
    if (vals[ARG_flush].u_bool) {
        ky_stream_flush(file);
    }
    return ky_const_none;
}
KY_DEFINE_CONST_FUN_OBJ_KW(ky_builtin_print_obj, 0, builtin_print);

// print() and every other printer aimed at sys.stdout write through the
// stream bound to it. Printers cannot fail, so a stream error drops the
// text.
static void sys_stdout_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    // The stream is looked up anew for each piece of text. An object without a write operation
    // swallows the text, like a failed write.
    ky_obj_t out = ky_obj_from_ptr(&ky_sys_stdout_obj);
    const ky_stream_p_t *s = ky_get_stream(out);
    if (s != nullptr && s->write != nullptr) {
        int errcode;
        // errcode is there because the call needs a place for it; it is deliberately not read.
        ky_stream_write_exactly(out, str, len, &errcode);
    }
}

// The data pointer is null because the function ignores it. Being initialised at compile time, the
// printer can be used before any run-time initialisation has happened.
constinit const ky_print_t ky_sys_stdout_print = {nullptr, sys_stdout_print_strn};

// Shows the value of an expression and remembers it under the name _ in the builtins overrides.
// None prints nothing and leaves the earlier _ in place.
static ky_obj_t builtin___repl_print__(ky_obj_t o) {
    if (o != ky_const_none) {
        ky_obj_print_helper(&ky_sys_stdout_print, o, PRINT_REPR);
        ky_print_str(&ky_sys_stdout_print, "\n");
        // Stored after the printing, so when making the repr raises, _ still holds the previous
        // value.
        ky_builtins_override_store(KY_QSTR__, o);
    }
    return ky_const_none;
}
KY_DEFINE_CONST_FUN_OBJ_1(ky_builtin___repl_print___obj, builtin___repl_print__);

// Printing is redirected into a growing string buffer that starts with 16 bytes, so one set of
// print routines serves both print() and repr().
static ky_obj_t builtin_repr(ky_obj_t o) {
    vstr_t vstr;
    ky_print_t print;
    vstr_init_print(&vstr, 16, &print);
    ky_obj_print_helper(&print, o, PRINT_REPR);
    return ky_obj_new_str_from_vstr(&vstr);
}
static KY_DEFINE_CONST_FUN_OBJ_1(builtin_repr_obj, builtin_repr);

// ---- Numbers ----

static ky_obj_t builtin_abs(ky_obj_t o) {
    return ky_unary_op(KY_UNARY_OP_ABS, o);
}
static KY_DEFINE_CONST_FUN_OBJ_1(builtin_abs_obj, builtin_abs);

static ky_obj_t builtin_divmod(ky_obj_t a, ky_obj_t b) {
    return ky_binary_op(KY_BINARY_OP_DIVMOD, a, b);
}
static KY_DEFINE_CONST_FUN_OBJ_2(builtin_divmod_obj, builtin_divmod);

static ky_obj_t builtin_pow(size_t n_args, const ky_obj_t *args) {
    // The third argument is accepted by the function object below so that it ends in this message
    // and not in a complaint about the number of arguments.
    if (n_args == 3) {
        ky_raise_NotImplementedError(KY_ERROR_TEXT("3-arg pow() not supported"));
    }
    return ky_binary_op(KY_BINARY_OP_POWER, args[0], args[1]);
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_pow_obj, 2, 3, builtin_pow);

// Text of an integer in base 2, 8 or 16 with its prefix, as the formatting
// operations would produce it.
static ky_obj_t int_text(ky_obj_t o, int base, const char *prefix) {
    // A first buffer that avoids the heap for ordinary values: a 32-bit number in base 2 takes at
    // most 35 characters, that is a sign, two of prefix and 32 digits. The pointer and size are
    // passed by address so that the formatter can put a larger buffer in their place.
    char stack_buf[40];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t len;
    char *s = ky_obj_int_formatted(&buf, &buf_size, &len, o, base, prefix, 'a', 0);
    // The str must be made before the buffer is freed, since the digits lie in it.
    ky_obj_t result = ky_obj_new_str(s, len);
    // A changed pointer means a heap buffer was put in place of the stack one; the stack one must
    // not be passed to m_del.
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
    return result;
}

// bin() goes through "{:#b}".format(), oct() and hex() through "%#o" and
// "%#x" %; for integers the digits are made here directly, which gives the
// same text without parsing a format.
static ky_obj_t builtin_bin(ky_obj_t o) {
    if (is_int_like(o)) {
        return int_text(o, 2, "0b");
    }
    ky_obj_t fmt = ky_obj_new_str("{:#b}", 5);
    // The layout used for method calls throughout: slot 0 holds the function, slot 1 its self or
    // null, and the arguments follow from slot 2.
    ky_obj_t dest[3];
    ky_load_method(fmt, KY_QSTR_format, dest);
    dest[2] = o;
    return ky_call_method_n_kw(1, 0, dest);
}
static KY_DEFINE_CONST_FUN_OBJ_1(builtin_bin_obj, builtin_bin);

static ky_obj_t builtin_oct(ky_obj_t o) {
    if (is_int_like(o)) {
        return int_text(o, 8, "0o");
    }
    return ky_binary_op(KY_BINARY_OP_MODULO, ky_obj_new_str("%#o", 3), o);
}
static KY_DEFINE_CONST_FUN_OBJ_1(builtin_oct_obj, builtin_oct);

static ky_obj_t builtin_hex(ky_obj_t o) {
    if (is_int_like(o)) {
        return int_text(o, 16, "0x");
    }
    return ky_binary_op(KY_BINARY_OP_MODULO, ky_obj_new_str("%#x", 3), o);
}
static KY_DEFINE_CONST_FUN_OBJ_1(builtin_hex_obj, builtin_hex);

// The integral value nearest f, ties to even.
static float round_half_even(float f) {
    // Works from the floor, so negative values need no case of their own. 2.5 has floor 2, which
    // is even, and stays 2; 3.5 has floor 3 and becomes 4; -2.5 has floor -3, whose remainder by 2
    // is -1, and becomes -2. For infinity and NaN both comparisons are false and the floor is
    // returned as it is.
    float fl = floorf(f);
    float diff = f - fl;
    if (diff > 0.5f || (diff == 0.5f && fmodf(fl, 2.0f) != 0.0f)) {
        fl += 1.0f;
    }
    return fl;
}

// round(x) for an int: x unchanged when ndigits >= 0, else rounded to a
// multiple of 10**-ndigits with ties to even.
static ky_obj_t round_int(ky_obj_t x, ky_int_t ndigits) {
    // An int has no digits after the point, so there is nothing to round and the same object comes
    // back.
    if (ndigits >= 0) {
        return x;
    }
    // The arithmetic goes through the runtime's operators because the power of ten and x may be
    // larger than a machine word.
    ky_obj_t m = ky_binary_op(KY_BINARY_OP_POWER, ky_obj_new_small_int(10), ky_obj_new_int(-ndigits));
    // Modulo here has the sign of the divisor, so rem lies in 0 to m-1 and r is the multiple of m
    // at or below x. For x = -25 and m = 10, rem is 5 and r is -30.
    ky_obj_t rem = ky_binary_op(KY_BINARY_OP_MODULO, x, m);
    ky_obj_t r = ky_binary_op(KY_BINARY_OP_SUBTRACT, x, rem);
    // m is at least 10 and a power of ten, hence even, so this half is exact and a tie can be
    // found by comparing for equality.
    ky_obj_t half = ky_binary_op(KY_BINARY_OP_FLOOR_DIVIDE, m, ky_obj_new_small_int(2));
    bool up = ky_obj_is_true(ky_binary_op(KY_BINARY_OP_MORE, rem, half));
    // On a tie the multiple with the even quotient wins: 25 has quotient 2 and stays at 20, 35 has
    // quotient 3 and goes up to 40, -25 has quotient -3 and goes up to -20.
    if (!up && ky_obj_equal(rem, half)) {
        ky_obj_t q = ky_binary_op(KY_BINARY_OP_FLOOR_DIVIDE, x, m);
        up = ky_obj_is_true(ky_binary_op(KY_BINARY_OP_AND, q, ky_obj_new_small_int(1)));
    }
    if (up) {
        r = ky_binary_op(KY_BINARY_OP_ADD, r, m);
    }
    return r;
}

// Scales x by a power of ten, rounds it to an integral value with ties to even and scales back.
// Extreme digit counts and overflowing factors are answered before they can turn the result into
// infinity or NaN.
static ky_obj_t round_float(float x, ky_int_t ndigits) {
    if (!isfinite(x)) {
        return ky_obj_new_float(x);
    }
    // Single precision holds fewer than 40 decimal digits either way.
    if (ndigits > 40) {
        return ky_obj_new_float(x);
    }
    // The largest float is about 3.4e38, far below half of 10**41, so every finite x rounds to
    // zero here; the sign is kept.
    if (ndigits < -40) {
        return ky_obj_new_float(copysignf(0.0f, x));
    }
    // The factor is a positive power in both directions. Negative digits divide by it, because a
    // fraction such as 0.01 has no exact binary form while 100 has.
    float m = powf(10.0f, (float)(ndigits < 0 ? -ndigits : ndigits));
    float r;
    if (ndigits >= 0) {
        float scaled = x * m;
        // The product overflows for a large x, as with 1e30 and 20 digits. The factor is itself
        // infinite for 39 or 40 digits, which makes the product infinite, or NaN when x is zero.
        if (!isfinite(scaled) || !isfinite(m)) {
            return ky_obj_new_float(x);  // already integral at this scale
        }
        // For example 0.125 with two digits gives 12.5, a tie that goes to the even 12, and the
        // result is 0.12.
        r = round_half_even(scaled) / m;
    } else {
        // The case of -39 and -40 digits: half of 10**39 is still more than the largest float, so
        // the answer is a zero with the sign of x.
        if (!isfinite(m)) {
            return ky_obj_new_float(copysignf(0.0f, x));
        }
        // 250 with -2 digits gives 2.5, then the even 2, and the result is 200.
        r = round_half_even(x / m) * m;
    }
    // Rounding can lose the sign of a zero: -0.4 with 0 digits has floor -1 and comes out as +0.0,
    // which this turns into -0.0.
    return ky_obj_new_float(copysignf(r, x));
}

// Tries the native cases first, ints and then floats, next a __round__ method, and last the int
// inside an instance of an int subclass. That order lets a subclass's own __round__ win over its
// int value.
static ky_obj_t builtin_round(size_t n_args, const ky_obj_t *args) {
    ky_obj_t x = args[0];
    // An explicit None counts as no digits for the native types, which matters for floats:
    // round(2.5) gives an int, round(2.5, 0) a float.
    bool has_ndigits = n_args > 1 && args[1] != ky_const_none;
    ky_int_t ndigits = has_ndigits ? ky_obj_get_int(args[1]) : 0;
    if (is_int_like(x)) {
        // round_int hands back its argument unchanged when there are no negative digits, so
        // without this step round(True) would return True and not 1.
        if (x == ky_const_false || x == ky_const_true) {
            x = ky_obj_new_small_int(x == ky_const_true);
        }
        return round_int(x, ndigits);
    }
    if (ky_obj_is_float(x)) {
        float f = ky_obj_float_get(x);
        // Without digits the rounded value becomes an int object; with digits, even 0, the result
        // stays a float.
        if (!has_ndigits) {
            return ky_obj_new_int_from_float(round_half_even(f));
        }
        return round_float(f, ndigits);
    }
    ky_obj_t dest[3];
    ky_load_method_maybe(x, KY_QSTR___round__, dest);
    if (dest[0] == KY_OBJ_NULL) {
        // A subclass of int without a __round__ of its own rounds its int.
        ky_obj_t native = ky_obj_int_unwrap_subclass(x);
        // The unwrapping returns the object itself when there is no int inside it, so a different
        // result marks an instance of an int subclass.
        if (native != x) {
            return round_int(native, ndigits);
        }
        ky_raise_TypeError_varg(KY_ERROR_TEXT("type %q doesn't define __round__ method"), ky_obj_get_type_qstr(x));
    }
    // Depends on the number of arguments and not on has_ndigits, so an explicit None is passed on
    // to the object's method as given.
    if (n_args > 1) {
        dest[2] = args[1];
        return ky_call_method_n_kw(1, 0, dest);
    }
    return ky_call_method_n_kw(0, 0, dest);
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_round_obj, 1, 2, builtin_round);

// ---- Characters ----

static ky_obj_t builtin_chr(ky_obj_t o) {
    // The unsigned cast turns a negative number into a very large one, so the single comparison
    // below refuses both ends of the range.
    ky_uint_t c = (ky_uint_t)ky_obj_get_int(o);
    if (c > 0x10ffff) {
        ky_raise_ValueError(KY_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    // Four bytes are the longest UTF-8 sequence for a code point up to 0x10ffff.
    uint8_t buf[4];
    size_t len = utf8_encode((unichar)c, buf);
    return ky_obj_new_str_via_qstr((const char *)buf, len);
}
static KY_DEFINE_CONST_FUN_OBJ_1(builtin_chr_obj, builtin_chr);

// A str is measured in characters and any other buffer in bytes. A str holding one two-byte
// character gives its code point, while the same two bytes as a bytes object are refused.
static ky_obj_t builtin_ord(ky_obj_t o) {
    size_t len;
    if (ky_obj_is_str(o)) {
        const uint8_t *s = (const uint8_t *)ky_obj_str_get_data(o, &len);
        size_t n_chars = utf8_charlen(s, len);
        if (n_chars == 1) {
            return ky_obj_new_small_int((ky_int_t)utf8_get_char(s, s + len));
        }
        // From here len is a count of characters, so the message below reports what the user sees
        // as the length.
        len = n_chars;
    } else {
        ky_buffer_info_t bufinfo;
        ky_get_buffer(o, &bufinfo, KY_BUFFER_READ | KY_BUFFER_RAISE_IF_UNSUPPORTED);
        if (bufinfo.len == 1) {
            return ky_obj_new_small_int(*static_cast<const uint8_t *>(bufinfo.buf));
        }
        len = bufinfo.len;
    }
    // Reached with any length other than one, including zero.
    ky_raise_TypeError_varg(KY_ERROR_TEXT("ord() expected a character, but string of length %d found"), (int)len);
}
static KY_DEFINE_CONST_FUN_OBJ_1(builtin_ord_obj, builtin_ord);

// ---- Objects ----

static ky_obj_t builtin_callable(ky_obj_t o) {
    return ky_obj_new_bool(ky_obj_is_callable(o));
}
static KY_DEFINE_CONST_FUN_OBJ_1(builtin_callable_obj, builtin_callable);

static ky_obj_t builtin_hash(ky_obj_t o) {
    return ky_unary_op(KY_UNARY_OP_HASH, o);
}
static KY_DEFINE_CONST_FUN_OBJ_1(builtin_hash_obj, builtin_hash);

// id() and len() need no wrapper: the runtime functions already take one object and return one.
static KY_DEFINE_CONST_FUN_OBJ_1(builtin_id_obj, ky_obj_id);
static KY_DEFINE_CONST_FUN_OBJ_1(builtin_len_obj, ky_obj_len);

static ky_obj_t builtin_iter(ky_obj_t o) {
    // No buffer is passed for the iterator, since it is returned to the caller and outlives this
    // call. all(), any() and the other loops here use it up themselves and can keep it on the
    // stack.
    return ky_getiter(o, nullptr);
}
static KY_DEFINE_CONST_FUN_OBJ_1(builtin_iter_obj, builtin_iter);

static ky_obj_t builtin_next(ky_obj_t it) {
    ky_obj_t item = ky_iternext(it);
    if (item == KY_OBJ_NULL) {
        // A null item means the iterator has ended. The exception is raised with the argument kept
        // in the thread state, which carries the end value of the iterator.
        ky_raise_StopIteration(KY_STATE_THREAD(stop_iteration_arg));
    }
    return item;
}
KY_DEFINE_CONST_FUN_OBJ_1(ky_builtin_next_obj, builtin_next);

static ky_obj_t builtin_getattr(size_t n_args, const ky_obj_t *args) {
    qstr name = attr_name(args[1]);
    if (n_args == 2) {
        // Without a default a missing attribute raises from the load itself.
        return ky_load_attr(args[0], name);
    }
    ky_obj_t dest[2];
    ky_load_method_protected(args[0], name, dest, false);
    if (dest[0] == KY_OBJ_NULL) {
        return args[2];
    }
    // The lookup gives a method as a function and its self apart. They are joined into a bound
    // method object here, because the result has to be a single value.
    return dest[1] == KY_OBJ_NULL ? dest[0] : ky_obj_new_bound_meth(dest[0], dest[1]);
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_getattr_obj, 2, 3, builtin_getattr);

// Attempts the load and reports whether anything was found, by the same lookup getattr() uses with
// a default.
static ky_obj_t builtin_hasattr(ky_obj_t o, ky_obj_t name) {
    ky_obj_t dest[2];
    ky_load_method_protected(o, attr_name(name), dest, false);
    return ky_obj_new_bool(dest[0] != KY_OBJ_NULL);
}
static KY_DEFINE_CONST_FUN_OBJ_2(builtin_hasattr_obj, builtin_hasattr);

// The value is passed on as it is; the name check is the one getattr() and hasattr() use.
static ky_obj_t builtin_setattr(ky_obj_t o, ky_obj_t name, ky_obj_t value) {
    ky_store_attr(o, attr_name(name), value);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_3(builtin_setattr_obj, builtin_setattr);

static ky_obj_t builtin_delattr(ky_obj_t o, ky_obj_t name) {
    ky_delete_attr(o, attr_name(name));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_2(builtin_delattr_obj, builtin_delattr);

static ky_obj_t builtin_globals(void) {
    // The live dictionary and not a copy: a change made through it changes the globals.
    return ky_obj_from_ptr(ky_globals_get());
}
static KY_DEFINE_CONST_FUN_OBJ_0(builtin_globals_obj, builtin_globals);

static ky_obj_t builtin_locals(void) {
    // As with globals() this is the dictionary in use, so within exec() or eval() it is the one
    // those calls have put in place.
    return ky_obj_from_ptr(ky_locals_get());
}
static KY_DEFINE_CONST_FUN_OBJ_0(builtin_locals_obj, builtin_locals);

// The number of interned strings in every pool.
static size_t qstr_count(void) {
    // The newest pool knows how many strings the pools before it hold. With 1000 before it and 24
    // of its own the count is 1024 and the highest number is 1023.
    const qstr_pool_t *pool = KY_STATE_VM(last_pool);
    return pool->total_prev_len + pool->len;
}

// Without an argument lists the keys of the current locals. With one it prefers the object's
// __dir__ and otherwise finds the attributes by trial, in the order of the names' numbers.
static ky_obj_t builtin_dir(size_t n_args, const ky_obj_t *args) {
    ky_obj_t list = ky_obj_new_list(0, nullptr);
    if (n_args == 0) {
        ky_map_t *map = &ky_locals_get()->map;
        // The walk covers all allocated slots, not just the used count, because a hashed table has
        // gaps between its entries.
        for (size_t i = 0; i < map->alloc; ++i) {
            if (ky_map_slot_is_filled(map, i)) {
                ky_obj_list_append(list, map->table[i].key);
            }
        }
        return list;
    }
    ky_obj_t o = args[0];
    ky_obj_t dest[2];
    ky_load_method_protected(o, KY_QSTR___dir__, dest, true);
    // Both slots must be filled: a __dir__ found without a self, such as the plain function seen
    // on a class, cannot be called with no arguments, so the search below is used then.
    if (dest[0] != KY_OBJ_NULL && dest[1] != KY_OBJ_NULL) {
        return ky_call_method_n_kw(0, 0, dest);
    }
    // Every name the system knows is tried as an attribute (0 is no name,
    // 1 the empty string).
    size_t n = qstr_count();
    // The count was taken once before the loop, so names interned while the attributes are being
    // loaded are not tried.
    for (qstr q = 2; q < n; ++q) {
        ky_load_method_protected(o, q, dest, true);
        if (dest[0] != KY_OBJ_NULL) {
            ky_obj_list_append(list, ky_obj_new_qstr(q));
        }
    }
    return list;
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_dir_obj, 0, 1, builtin_dir);

// ---- Iterables ----

static ky_obj_t builtin_all(ky_obj_t o) {
    // The iterator may be built in this stack buffer, which saves a heap allocation and must live
    // until the loop has finished.
    ky_obj_iter_buf_t iter_buf;
    ky_obj_t it = ky_getiter(o, &iter_buf);
    ky_obj_t item;
    while ((item = ky_iternext(it)) != KY_OBJ_NULL) {
        if (!ky_obj_is_true(item)) {
            // The first false item decides, and the rest of the iterator is left unread. An empty
            // iterable falls out of the loop and gives True.
            return ky_const_false;
        }
    }
    return ky_const_true;
}
static KY_DEFINE_CONST_FUN_OBJ_1(builtin_all_obj, builtin_all);

// The mirror of all(): the first true item decides, and an empty iterable gives False.
static ky_obj_t builtin_any(ky_obj_t o) {
    ky_obj_iter_buf_t iter_buf;
    ky_obj_t it = ky_getiter(o, &iter_buf);
    ky_obj_t item;
    while ((item = ky_iternext(it)) != KY_OBJ_NULL) {
        if (ky_obj_is_true(item)) {
            return ky_const_true;
        }
    }
    return ky_const_false;
}
static KY_DEFINE_CONST_FUN_OBJ_1(builtin_any_obj, builtin_any);

// total + item; two small ints whose sum stays small are added here, as the
// runtime would add them.
static inline ky_obj_t sum_add(ky_obj_t total, ky_obj_t item) {
    if (ky_obj_is_small_int(total) && ky_obj_is_small_int(item)) {
        // A small int is narrower than a machine word, so this addition cannot overflow. A sum too
        // large for a small int falls through to the general operator, which makes a larger int.
        ky_int_t r = ky_obj_small_int_value(total) + ky_obj_small_int_value(item);
        if (ky_small_int_fits(r)) {
            return ky_obj_new_small_int(r);
        }
    }
    return ky_binary_op(KY_BINARY_OP_ADD, total, item);
}

static ky_obj_t builtin_sum(size_t n_args, const ky_obj_t *args) {
    // The start value also fixes the result for an empty iterable and is the left operand of the
    // first addition.
    ky_obj_t total = n_args > 1 ? args[1] : ky_obj_new_small_int(0);
    // An exact type test: an instance of a list subclass may define its own iteration and takes
    // the general path below.
    if (ky_obj_is_type(args[0], &ky_type_list)) {
        // The items in order, as the list's iterator yields them: the length
        // is read anew each time, since an addition may change the list.
        const ky_obj_list_t *list = ky_obj_to_ptr<const ky_obj_list_t>(args[0]);
        for (size_t i = 0; i < list->len; i++) {
            // The items pointer is read through the list each time too, since growing the list
            // during an addition may move its storage.
            total = sum_add(total, list->items[i]);
        }
        return total;
    }
    ky_obj_iter_buf_t iter_buf;
    ky_obj_t it = ky_getiter(args[0], &iter_buf);
    ky_obj_t item;
    while ((item = ky_iternext(it)) != KY_OBJ_NULL) {
        total = sum_add(total, item);
    }
    return total;
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_sum_obj, 1, 2, builtin_sum);

// min() and max(): op is LESS or MORE; an item replaces the best so far
// only when strictly better, so the first of equal items wins.
static ky_obj_t min_max(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args, ky_binary_op_t op) {
    enum { ARG_key, ARG_default };
    // The default for key is None, but the default for default is null, so that a caller's
    // default=None can be told from none given.
    static const ky_arg_t allowed[] = {
        {KY_QSTR_key, KY_ARG_KW_ONLY | KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
        {KY_QSTR_default, KY_ARG_KW_ONLY | KY_ARG_OBJ, {.u_rom_obj = KY_OBJ_NULL}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed)];
    ky_arg_parse_all(0, nullptr, kw_args, KY_ARRAY_SIZE(allowed), allowed, vals);
    ky_obj_t key_fn = vals[ARG_key].u_obj;
    ky_obj_t best = KY_OBJ_NULL;
    ky_obj_t best_key = KY_OBJ_NULL;
    // Keeps the best item together with its key, so the key function runs once for each item. The
    // first item is taken without a comparison; after that max() over 3, 5, 5 moves to the first 5
    // and stays there, because the second is not greater.
    auto consider = [&](ky_obj_t item) {
        ky_obj_t k = key_fn == ky_const_none ? item : ky_call_function_1(key_fn, item);
        if (best == KY_OBJ_NULL || ky_obj_is_true(ky_binary_op(op, k, best_key))) {
            best = item;
            best_key = k;
        }
    };
    // One positional argument is an iterable to search; two or more are themselves the candidates.
    if (n_args == 1) {
        ky_obj_iter_buf_t iter_buf;
        ky_obj_t it = ky_getiter(args[0], &iter_buf);
        ky_obj_t item;
        while ((item = ky_iternext(it)) != KY_OBJ_NULL) {
            consider(item);
        }
        // Still null means the iterable gave nothing: the caller's default is returned, or
        // ValueError raised when there is none.
        if (best == KY_OBJ_NULL) {
            if (vals[ARG_default].u_obj == KY_OBJ_NULL) {
                ky_raise_ValueError(KY_ERROR_TEXT("arg is an empty sequence"));
            }
            return vals[ARG_default].u_obj;
        }
        return best;
    }
    // At least two arguments are present here, so best is set and the default plays no part.
    for (size_t i = 0; i < n_args; ++i) {
        consider(args[i]);
    }
    return best;
}

static ky_obj_t builtin_max(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    return min_max(n_args, args, kw_args, KY_BINARY_OP_MORE);
}
// At least one positional argument is required, which is what lets min_max read args[0] unchecked;
// min() below does the same.
static KY_DEFINE_CONST_FUN_OBJ_KW(builtin_max_obj, 1, builtin_max);

static ky_obj_t builtin_min(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    return min_max(n_args, args, kw_args, KY_BINARY_OP_LESS);
}
static KY_DEFINE_CONST_FUN_OBJ_KW(builtin_min_obj, 1, builtin_min);

static ky_obj_t builtin_sorted(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    // The function object sets no upper limit on positional arguments, so a key function passed by
    // position arrives here and is refused with a hint.
    if (n_args > 1) {
        ky_raise_TypeError(KY_ERROR_TEXT("must use keyword argument for key function"));
    }
    // The items are gathered into a new list that is then sorted in place, so the caller's
    // iterable is not reordered.
    ky_obj_t list = ky_obj_new_list(0, nullptr);
    ky_obj_iter_buf_t iter_buf;
    ky_obj_t it = ky_getiter(args[0], &iter_buf);
    ky_obj_t item;
    while ((item = ky_iternext(it)) != KY_OBJ_NULL) {
        ky_obj_list_append(list, item);
    }
    // list.sort(**kw_args): the keywords (key and reverse, anything else is
    // refused there) are passed on as they were given.
    size_t n_kw = kw_args->used;
    // Must come before the copying below: the call array has room for the function, its self and
    // two keyword pairs.
    if (n_kw > 2) {
        ky_raise_TypeError(KY_ERROR_TEXT("extra keyword arguments given"));
    }
    ky_obj_t call[2 + 2 * 2];
    ky_load_method(list, KY_QSTR_sort, call);
    size_t j = 2;
    // Copies the keywords as name and value pairs behind the two method slots, skipping empty
    // slots of the map. For sorted(x, reverse=True) n_kw is 1, slots 2 and 3 are filled and j
    // stops at 4.
    for (size_t i = 0; i < kw_args->alloc && j < 2 + 2 * n_kw; ++i) {
        if (ky_map_slot_is_filled(kw_args, i)) {
            call[j++] = kw_args->table[i].key;
            call[j++] = kw_args->table[i].value;
        }
    }
    // No positional arguments, then n_kw pairs. The sort works on the list itself, so its own
    // result is ignored.
    ky_call_method_n_kw(0, n_kw, call);
    return list;
}
static KY_DEFINE_CONST_FUN_OBJ_KW(builtin_sorted_obj, 1, builtin_sorted);

// ---- Input ----

// The line editor of the REPL, when it is part of the build: 0 when a line
// was entered, else the control code that ended it.
int readline(vstr_t *line, const char *prompt) __attribute__((weak));

// Reads one line from the console: Enter ends it, Ctrl-C raises
// KeyboardInterrupt and Ctrl-D on an empty line means the end of input.
// Used when the line editor is not built in; it echoes what it reads.
static int read_plain_line(vstr_t *line) {
    for (;;) {
        int c = ky_hal_stdin_rx_chr();
        // Terminals differ in what Enter sends, so either character ends the line; the echo is a
        // full carriage return and line feed.
        if (c == '\r' || c == '\n') {
            ky_hal_stdout_tx_strn("\r\n", 2);
            return 0;
        }
        // The numbers returned are the control codes themselves, the same convention as the line
        // editor's, so builtin_input treats both readers alike.
        if (c == 3) {
            return 3;
        }
        // With text already entered this code is ignored: it is below 32, so no branch further
        // down takes it.
        if (c == 4 && line->len == 0) {
            return 4;
        }
        if ((c == 8 || c == 127) && line->len > 0) {
            // Drop the whole last character, continuation bytes included.
            do {
                // Goes back until the byte just dropped is not a continuation byte. With the bytes
                // 61 C3 A9 the length falls to 2, where A9 is a continuation, then to 1, where C3
                // is the start of the character, and the loop ends.
                line->len--;
            } while (line->len > 0 && utf8_is_cont((uint8_t)line->buf[line->len]));
            // Steps back, overwrites with a blank and steps back again, which clears one column of
            // the terminal.
            ky_hal_stdout_tx_strn("\b \b", 3);
            continue;
        }
        // Bytes from 128 up pass as well, so a UTF-8 character arrives, is stored and is echoed
        // byte by byte. Other control codes are dropped.
        if (c >= 32 || c == '\t') {
            vstr_add_byte(line, (uint8_t)c);
            char ch = (char)c;
            ky_hal_stdout_tx_strn(&ch, 1);
        }
    }
}

static ky_obj_t builtin_input(size_t n_args, const ky_obj_t *args) {
    // The prompt is printed here like any str of print(), which is why the line editor is given an
    // empty one.
    if (n_args == 1) {
        ky_obj_print_helper(&ky_sys_stdout_print, args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    // A weak function that was not linked in has a null address, so this test picks the reader at
    // run time without a build option.
    int ret = readline != nullptr ? readline(&line, "") : read_plain_line(&line);
    if (ret == 3) {
        // The buffer is released first because nlr_raise jumps away and does not return here.
        vstr_clear(&line);
        nlr_raise(ky_obj_new_exception(&ky_type_KeyboardInterrupt));
    }
    // The length is tested as well, so an end-of-input code that comes with text still returns
    // that text.
    if (ret == 4 && line.len == 0) {
        vstr_clear(&line);
        nlr_raise(ky_obj_new_exception(&ky_type_EOFError));
    }
    return ky_obj_new_str_from_vstr(&line);
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_input_obj, 0, 1, builtin_input);

// ---- compile, exec and eval ----

// A compiled piece of source, run by exec() or eval() with the dictionaries
// they are given.
struct code_obj_t {
    // Comes first so that a pointer to the struct is also a valid object pointer, as the type test
    // in eval_exec needs.
    ky_obj_base_t base;
    // Filled in by the compiler and kept as a template: a run copies it and leaves this one
    // unchanged.
    ky_module_context_t *context;
    const ky_raw_code_t *raw_code;
};

// Has no slots, so code objects offer no operations of their own; the type serves to tell them
// from source text.
static KY_DEFINE_CONST_OBJ_TYPE(code_type, KY_QSTR_code, KY_TYPE_FLAG_NONE);

// Lexes, parses and compiles source text (a str or any buffer) into a code
// object.
static ky_obj_t compile_source(ky_obj_t source, qstr filename, ky_parse_input_kind_t kind) {
    ky_buffer_info_t bufinfo;
    const char *text;
    size_t len;
    if (ky_obj_is_str(source)) {
        text = ky_obj_str_get_data(source, &len);
    } else {
        ky_get_buffer(source, &bufinfo, KY_BUFFER_READ | KY_BUFFER_RAISE_IF_UNSUPPORTED);
        text = static_cast<const char *>(bufinfo.buf);
        len = bufinfo.len;
    }
    ky_lexer_t *lex = ky_lexer_new_from_str_len(filename, text, len, 0);
    // A syntax error raises from here, before any code object has been allocated.
    ky_parse_tree_t tree = ky_parse(lex, kind);
    code_obj_t *code = ky_obj_malloc(code_obj_t, &code_type);
    // The compiler needs the context to exist, since it is passed in along with the parse tree and
    // kept beside the resulting code.
    code->context = m_new(ky_module_context_t, 1);
    // The flag is true for single input alone, so file and eval input are compiled without it.
    code->raw_code = ky_compile_to_raw_code(&tree, filename, kind == KY_PARSE_SINGLE_INPUT, code->context);
    return ky_obj_from_ptr(code);
}

static ky_obj_t builtin_compile(size_t n_args, const ky_obj_t *args) {
    (void)n_args;
    // The check borrowed from the attribute functions makes sure that both are str and gives them
    // as interned names, so the mode can be compared by number.
    qstr filename = attr_name(args[1]);
    qstr mode = attr_name(args[2]);
    ky_parse_input_kind_t kind;
    if (mode == KY_QSTR_exec) {
        kind = KY_PARSE_FILE_INPUT;
    } else if (mode == KY_QSTR_eval) {
        kind = KY_PARSE_EVAL_INPUT;
    } else if (mode == KY_QSTR_single) {
        kind = KY_PARSE_SINGLE_INPUT;
    } else {
        ky_raise_ValueError(KY_ERROR_TEXT("bad compile mode"));
    }
    return compile_source(args[0], filename, kind);
}
// Up to three more arguments are accepted so that calls written for the full Python signature
// work; their values are not read.
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ky_builtin_compile_obj, 3, 6, builtin_compile);

// Puts the caller's dictionaries back however the code ends.
struct dicts_restore_t {
    // Must stay the first member: restore_dicts receives a pointer to this node and casts it back
    // to the whole struct.
    nlr_jump_callback_node_t node;
    ky_obj_dict_t *old_globals;
    ky_obj_dict_t *old_locals;
};

// Runs both when an exception passes through eval_exec and when it ends normally, so there is one
// place that puts the dictionaries back.
static void restore_dicts(nlr_jump_callback_node_t *node) {
    dicts_restore_t *r = reinterpret_cast<dicts_restore_t *>(node);
    ky_globals_set(r->old_globals);
    ky_locals_set(r->old_locals);
}

// Picks the dictionaries, makes them current, compiles the source if needed and runs it as a
// module body, with a callback registered to undo the switch. The caller's dictionaries are the
// default for whatever is not given.
static ky_obj_t eval_exec(size_t n_args, const ky_obj_t *args, ky_parse_input_kind_t kind) {
    ky_obj_dict_t *globals = ky_globals_get();
    ky_obj_dict_t *locals = ky_locals_get();
    // A globals argument sets locals too, and a locals argument then replaces that. With one dict
    // g both are g; with g and a second dict the second is locals alone; with None and a dict the
    // caller's globals stay.
    for (size_t i = 1; i < n_args && i < 3; ++i) {
        if (args[i] == ky_const_none) {
            continue;
        }
        if (!ky_obj_is_type(args[i], &ky_type_dict)) {
            ky_raise_TypeError(nullptr);
        }
        locals = ky_obj_to_ptr<ky_obj_dict_t>(args[i]);
        if (i == 1) {
            globals = locals;
        }
    }

    dicts_restore_t restore;
    // Read before the switch below, since afterwards the current dictionaries are the new ones.
    restore.old_globals = ky_globals_get();
    restore.old_locals = ky_locals_get();
    ky_globals_set(globals);
    ky_locals_set(locals);
    // Registered before compiling and running, both of which can raise. The struct lies on this
    // stack frame, so it has to be popped before the function returns.
    nlr_push_jump_callback(&restore.node, restore_dicts);

    ky_obj_t code = args[0];
    // A code object is run as it was compiled and kind plays no part; anything else is treated as
    // source text with <string> as its file name.
    if (!ky_obj_is_type(code, &code_type)) {
        code = compile_source(code, KY_QSTR__lt_string_gt_, kind);
    }
    // Each run gets its own copy of the module context: functions the code
    // defines keep the globals of the run that made them, even when the
    // same code object is run again with other dictionaries.
    code_obj_t *c = ky_obj_to_ptr<code_obj_t>(code);
    ky_module_context_t *context = m_new(ky_module_context_t, 1);
    *context = *c->context;
    // Set on the copy, after the assignment that would have overwritten it. The context inside the
    // code object keeps its own value.
    context->module.globals = globals;
    // Wraps the top-level code as a function without arguments, so that running a module body is
    // an ordinary call.
    ky_obj_t fun = ky_make_function_from_proto_fun(c->raw_code, context, nullptr);
    ky_obj_t result = ky_call_function_0(fun);

    // The argument true makes the pop run the callback as well, which restores the dictionaries on
    // the normal path.
    nlr_pop_jump_callback(true);
    return result;
}

// The value of the expression is the result of the compiled function, so it is handed straight
// back.
static ky_obj_t builtin_eval(size_t n_args, const ky_obj_t *args) {
    return eval_exec(n_args, args, KY_PARSE_EVAL_INPUT);
}
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ky_builtin_eval_obj, 1, 3, builtin_eval);

static ky_obj_t builtin_exec(size_t n_args, const ky_obj_t *args) {
    // The result of the run is dropped, so exec() gives None even for a code object compiled in
    // eval mode.
    eval_exec(n_args, args, KY_PARSE_FILE_INPUT);
    return ky_const_none;
}
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ky_builtin_exec_obj, 1, 3, builtin_exec);

// ---- help ----

// The names of the two tables of built-in modules, provided by the import
// machinery when it is part of the build.
extern const ky_map_t ky_builtin_module_map __attribute__((weak));
// Being weak, either table may be absent, in which case its address is null.
extern const ky_map_t ky_builtin_extensible_module_map __attribute__((weak));

static void help_add_module_names(ky_obj_t list, const ky_map_t *map) {
    // Covers a table that is not linked in; the other one is still listed.
    if (map == nullptr) {
        return;
    }
    for (size_t i = 0; i < map->alloc; ++i) {
        if (ky_map_slot_is_filled(map, i)) {
            ky_obj_list_append(list, map->table[i].key);
        }
    }
}

// Gathers the names of both tables into one list and sorts it, so that the printed order does not
// depend on which table a module is in.
static void help_print_modules(const ky_print_t *print) {
    ky_obj_t list = ky_obj_new_list(0, nullptr);
    help_add_module_names(list, &ky_builtin_module_map);
    help_add_module_names(list, &ky_builtin_extensible_module_map);
    // Two slots are enough, since sort is called without arguments.
    ky_obj_t call[2];
    ky_load_method(list, KY_QSTR_sort, call);
    ky_call_method_n_kw(0, 0, call);

    size_t n;
    ky_obj_t *names;
    ky_obj_get_array(list, &n, &names);
    const size_t columns = 4;
    const size_t column_width = 18;
    // Rounds up, so a part-filled column still gets its rows: 10 names in 4 columns need 3 rows.
    size_t rows = (n + columns - 1) / columns;
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = 0; c < columns; ++c) {
            // The names run down the columns. With 10 names and 3 rows the first row shows numbers
            // 0, 3, 6 and 9, the second 1, 4 and 7.
            size_t i = c * rows + r;
            if (i >= n) {
                // Columns further right have still higher numbers, so the row is finished.
                break;
            }
            size_t len;
            const char *s = ky_obj_str_get_data(names[i], &len);
            print->print_strn(print->data, s, len);
            // Every name, the last of a row too, is padded to the next
            // multiple of the column width.
            size_t pad = column_width - len % column_width;
            // Writes an empty text padded with blanks. The padding is 1 to 18 wide, so names do
            // not touch: a name of 5 characters gets 13, one of exactly 18 gets 18 more, one of 20
            // gets 16.
            ky_print_strn(print, "", 0, 0, ' ', (int)pad);
        }
        ky_print_str(print, "\n");
    }
    ky_printf(print, "%S", KY_ERROR_TEXT("Plus any modules on the filesystem\r\n"));
}

static void help_print_dict(const ky_print_t *print, const ky_map_t *map) {
    // The size and table are read from the map on each round, so a table that is replaced while
    // its entries are printed is still walked within its bounds.
    for (size_t i = 0; i < map->alloc; ++i) {
        if (ky_map_slot_is_filled(map, i)) {
            // Printing may run code that changes the map.
            ky_obj_t key = map->table[i].key;
            ky_obj_t value = map->table[i].value;
            ky_print_str(print, "  ");
            ky_obj_print_helper(print, key, PRINT_STR);
            ky_print_str(print, " -- ");
            ky_obj_print_helper(print, value, PRINT_STR);
            ky_print_str(print, "\n");
        }
    }
}

static ky_obj_t builtin_help(size_t n_args, const ky_obj_t *args) {
    const ky_print_t *print = &ky_sys_stdout_print;
    if (n_args == 0) {
        ky_printf(print,
                  "Welcome to Brakmoor Tarnwick %s!\r\n"
                  "\r\n"
                  "Visit " TARNWICK_WEBSITE " for more information.\r\n"
                  "\r\n"
                  "To list built-in modules type help(\"modules\").\r\n",
                  TARNWICK_VERSION);
        return ky_const_none;
    }
    ky_obj_t o = args[0];
    // The word is recognised by its interned number, with no comparison of text. Any other object,
    // other strings included, is described below.
    if (ky_obj_is_qstr(o) && ky_obj_qstr_value(o) == KY_QSTR_modules) {
        help_print_modules(print);
        return ky_const_none;
    }
    ky_print_str(print, "object ");
    ky_obj_print_helper(print, o, PRINT_STR);
    ky_printf(print, " is of type %q\r\n", ky_obj_get_type_qstr(o));

    const ky_obj_type_t *type = ky_obj_get_type(o);
    const ky_obj_dict_t *dict = nullptr;
    // A module keeps its names in its globals; for the rest they come from a type's table.
    if (type == &ky_type_module) {
        dict = ky_obj_to_ptr<const ky_obj_module_t>(o)->globals;
    } else {
        // A type is described by its own table, while for an instance o is replaced by its type,
        // so that help(5) lists what int offers.
        if (type != &ky_type_type) {
            o = ky_obj_from_ptr(type);  // an instance: describe its type
        }
        const ky_obj_type_t *t = ky_obj_to_ptr<const ky_obj_type_t>(o);
        // The slot is optional. A type without it leaves dict null, and the output ends after the
        // line naming the type. Names inherited from base types are not followed.
        if (KY_OBJ_TYPE_HAS_SLOT(t, locals_dict)) {
            dict = KY_OBJ_TYPE_GET_SLOT(t, locals_dict);
        }
    }
    if (dict != nullptr) {
        help_print_dict(print, &dict->map);
    }
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_help_obj, 0, 1, builtin_help);

// ---- The module table ----

static const ky_rom_map_elem_t builtins_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_builtins)},
    {KY_ROM_QSTR(KY_QSTR___build_class__), KY_ROM_PTR(&ky_builtin___build_class___obj)},
    {KY_ROM_QSTR(KY_QSTR___import__), KY_ROM_PTR(&ky_builtin___import___obj)},
    {KY_ROM_QSTR(KY_QSTR___repl_print__), KY_ROM_PTR(&ky_builtin___repl_print___obj)},

    // Types.
    {KY_ROM_QSTR(KY_QSTR_bool), KY_ROM_PTR(&ky_type_bool)},
    {KY_ROM_QSTR(KY_QSTR_bytearray), KY_ROM_PTR(&ky_type_bytearray)},
    {KY_ROM_QSTR(KY_QSTR_bytes), KY_ROM_PTR(&ky_type_bytes)},
    {KY_ROM_QSTR(KY_QSTR_complex), KY_ROM_PTR(&ky_type_complex)},
    {KY_ROM_QSTR(KY_QSTR_dict), KY_ROM_PTR(&ky_type_dict)},
    {KY_ROM_QSTR(KY_QSTR_enumerate), KY_ROM_PTR(&ky_type_enumerate)},
    {KY_ROM_QSTR(KY_QSTR_filter), KY_ROM_PTR(&ky_type_filter)},
    {KY_ROM_QSTR(KY_QSTR_float), KY_ROM_PTR(&ky_type_float)},
    {KY_ROM_QSTR(KY_QSTR_frozenset), KY_ROM_PTR(&ky_type_frozenset)},
    {KY_ROM_QSTR(KY_QSTR_int), KY_ROM_PTR(&ky_type_int)},
    {KY_ROM_QSTR(KY_QSTR_list), KY_ROM_PTR(&ky_type_list)},
    {KY_ROM_QSTR(KY_QSTR_map), KY_ROM_PTR(&ky_type_map)},
    {KY_ROM_QSTR(KY_QSTR_memoryview), KY_ROM_PTR(&ky_type_memoryview)},
    {KY_ROM_QSTR(KY_QSTR_object), KY_ROM_PTR(&ky_type_object)},
    {KY_ROM_QSTR(KY_QSTR_property), KY_ROM_PTR(&ky_type_property)},
    {KY_ROM_QSTR(KY_QSTR_range), KY_ROM_PTR(&ky_type_range)},
    {KY_ROM_QSTR(KY_QSTR_reversed), KY_ROM_PTR(&ky_type_reversed)},
    {KY_ROM_QSTR(KY_QSTR_set), KY_ROM_PTR(&ky_type_set)},
    {KY_ROM_QSTR(KY_QSTR_slice), KY_ROM_PTR(&ky_type_slice)},
    {KY_ROM_QSTR(KY_QSTR_str), KY_ROM_PTR(&ky_type_str)},
    {KY_ROM_QSTR(KY_QSTR_super), KY_ROM_PTR(&ky_type_super)},
    {KY_ROM_QSTR(KY_QSTR_tuple), KY_ROM_PTR(&ky_type_tuple)},
    {KY_ROM_QSTR(KY_QSTR_type), KY_ROM_PTR(&ky_type_type)},
    {KY_ROM_QSTR(KY_QSTR_zip), KY_ROM_PTR(&ky_type_zip)},
    {KY_ROM_QSTR(KY_QSTR_classmethod), KY_ROM_PTR(&ky_type_classmethod)},
    {KY_ROM_QSTR(KY_QSTR_staticmethod), KY_ROM_PTR(&ky_type_staticmethod)},

    // Constants.
    {KY_ROM_QSTR(KY_QSTR_Ellipsis), KY_ROM_PTR(&ky_const_ellipsis_obj)},
    {KY_ROM_QSTR(KY_QSTR_NotImplemented), KY_ROM_PTR(&ky_const_notimplemented_obj)},

    // Functions.
    {KY_ROM_QSTR(KY_QSTR_abs), KY_ROM_PTR(&builtin_abs_obj)},
    {KY_ROM_QSTR(KY_QSTR_all), KY_ROM_PTR(&builtin_all_obj)},
    {KY_ROM_QSTR(KY_QSTR_any), KY_ROM_PTR(&builtin_any_obj)},
    {KY_ROM_QSTR(KY_QSTR_bin), KY_ROM_PTR(&builtin_bin_obj)},
    {KY_ROM_QSTR(KY_QSTR_callable), KY_ROM_PTR(&builtin_callable_obj)},
    {KY_ROM_QSTR(KY_QSTR_compile), KY_ROM_PTR(&ky_builtin_compile_obj)},
    {KY_ROM_QSTR(KY_QSTR_chr), KY_ROM_PTR(&builtin_chr_obj)},
    {KY_ROM_QSTR(KY_QSTR_delattr), KY_ROM_PTR(&builtin_delattr_obj)},
    {KY_ROM_QSTR(KY_QSTR_dir), KY_ROM_PTR(&builtin_dir_obj)},
    {KY_ROM_QSTR(KY_QSTR_divmod), KY_ROM_PTR(&builtin_divmod_obj)},
    {KY_ROM_QSTR(KY_QSTR_eval), KY_ROM_PTR(&ky_builtin_eval_obj)},
    {KY_ROM_QSTR(KY_QSTR_exec), KY_ROM_PTR(&ky_builtin_exec_obj)},
    {KY_ROM_QSTR(KY_QSTR_getattr), KY_ROM_PTR(&builtin_getattr_obj)},
    {KY_ROM_QSTR(KY_QSTR_setattr), KY_ROM_PTR(&builtin_setattr_obj)},
    {KY_ROM_QSTR(KY_QSTR_globals), KY_ROM_PTR(&builtin_globals_obj)},
    {KY_ROM_QSTR(KY_QSTR_hasattr), KY_ROM_PTR(&builtin_hasattr_obj)},
    {KY_ROM_QSTR(KY_QSTR_hash), KY_ROM_PTR(&builtin_hash_obj)},
    {KY_ROM_QSTR(KY_QSTR_help), KY_ROM_PTR(&builtin_help_obj)},
    {KY_ROM_QSTR(KY_QSTR_hex), KY_ROM_PTR(&builtin_hex_obj)},
    {KY_ROM_QSTR(KY_QSTR_id), KY_ROM_PTR(&builtin_id_obj)},
    {KY_ROM_QSTR(KY_QSTR_input), KY_ROM_PTR(&builtin_input_obj)},
    {KY_ROM_QSTR(KY_QSTR_isinstance), KY_ROM_PTR(&ky_builtin_isinstance_obj)},
    {KY_ROM_QSTR(KY_QSTR_issubclass), KY_ROM_PTR(&ky_builtin_issubclass_obj)},
    {KY_ROM_QSTR(KY_QSTR_iter), KY_ROM_PTR(&builtin_iter_obj)},
    {KY_ROM_QSTR(KY_QSTR_len), KY_ROM_PTR(&builtin_len_obj)},
    {KY_ROM_QSTR(KY_QSTR_locals), KY_ROM_PTR(&builtin_locals_obj)},
    {KY_ROM_QSTR(KY_QSTR_max), KY_ROM_PTR(&builtin_max_obj)},
    {KY_ROM_QSTR(KY_QSTR_min), KY_ROM_PTR(&builtin_min_obj)},
    {KY_ROM_QSTR(KY_QSTR_next), KY_ROM_PTR(&ky_builtin_next_obj)},
    {KY_ROM_QSTR(KY_QSTR_oct), KY_ROM_PTR(&builtin_oct_obj)},
    {KY_ROM_QSTR(KY_QSTR_open), KY_ROM_PTR(&ky_builtin_open_obj)},
    {KY_ROM_QSTR(KY_QSTR_ord), KY_ROM_PTR(&builtin_ord_obj)},
    {KY_ROM_QSTR(KY_QSTR_pow), KY_ROM_PTR(&builtin_pow_obj)},
    {KY_ROM_QSTR(KY_QSTR_print), KY_ROM_PTR(&ky_builtin_print_obj)},
    {KY_ROM_QSTR(KY_QSTR_repr), KY_ROM_PTR(&builtin_repr_obj)},
    {KY_ROM_QSTR(KY_QSTR_round), KY_ROM_PTR(&builtin_round_obj)},
    {KY_ROM_QSTR(KY_QSTR_sorted), KY_ROM_PTR(&builtin_sorted_obj)},
    {KY_ROM_QSTR(KY_QSTR_sum), KY_ROM_PTR(&builtin_sum_obj)},

    // Exceptions.
    {KY_ROM_QSTR(KY_QSTR_BaseException), KY_ROM_PTR(&ky_type_BaseException)},
    {KY_ROM_QSTR(KY_QSTR_ArithmeticError), KY_ROM_PTR(&ky_type_ArithmeticError)},
    {KY_ROM_QSTR(KY_QSTR_AssertionError), KY_ROM_PTR(&ky_type_AssertionError)},
    {KY_ROM_QSTR(KY_QSTR_AttributeError), KY_ROM_PTR(&ky_type_AttributeError)},
    {KY_ROM_QSTR(KY_QSTR_EOFError), KY_ROM_PTR(&ky_type_EOFError)},
    {KY_ROM_QSTR(KY_QSTR_Exception), KY_ROM_PTR(&ky_type_Exception)},
    {KY_ROM_QSTR(KY_QSTR_GeneratorExit), KY_ROM_PTR(&ky_type_GeneratorExit)},
    {KY_ROM_QSTR(KY_QSTR_ImportError), KY_ROM_PTR(&ky_type_ImportError)},
    {KY_ROM_QSTR(KY_QSTR_IndentationError), KY_ROM_PTR(&ky_type_IndentationError)},
    {KY_ROM_QSTR(KY_QSTR_IndexError), KY_ROM_PTR(&ky_type_IndexError)},
    {KY_ROM_QSTR(KY_QSTR_KeyboardInterrupt), KY_ROM_PTR(&ky_type_KeyboardInterrupt)},
    {KY_ROM_QSTR(KY_QSTR_ReloadException), KY_ROM_PTR(&ky_type_ReloadException)},
    {KY_ROM_QSTR(KY_QSTR_KeyError), KY_ROM_PTR(&ky_type_KeyError)},
    {KY_ROM_QSTR(KY_QSTR_LookupError), KY_ROM_PTR(&ky_type_LookupError)},
    {KY_ROM_QSTR(KY_QSTR_MemoryError), KY_ROM_PTR(&ky_type_MemoryError)},
    {KY_ROM_QSTR(KY_QSTR_NameError), KY_ROM_PTR(&ky_type_NameError)},
    {KY_ROM_QSTR(KY_QSTR_NotImplementedError), KY_ROM_PTR(&ky_type_NotImplementedError)},
    {KY_ROM_QSTR(KY_QSTR_OSError), KY_ROM_PTR(&ky_type_OSError)},
    {KY_ROM_QSTR(KY_QSTR_TimeoutError), KY_ROM_PTR(&ky_type_TimeoutError)},
    {KY_ROM_QSTR(KY_QSTR_ConnectionError), KY_ROM_PTR(&ky_type_ConnectionError)},
    {KY_ROM_QSTR(KY_QSTR_BrokenPipeError), KY_ROM_PTR(&ky_type_BrokenPipeError)},
    {KY_ROM_QSTR(KY_QSTR_OverflowError), KY_ROM_PTR(&ky_type_OverflowError)},
    {KY_ROM_QSTR(KY_QSTR_RuntimeError), KY_ROM_PTR(&ky_type_RuntimeError)},
    {KY_ROM_QSTR(KY_QSTR_StopAsyncIteration), KY_ROM_PTR(&ky_type_StopAsyncIteration)},
    {KY_ROM_QSTR(KY_QSTR_StopIteration), KY_ROM_PTR(&ky_type_StopIteration)},
    {KY_ROM_QSTR(KY_QSTR_SyntaxError), KY_ROM_PTR(&ky_type_SyntaxError)},
    {KY_ROM_QSTR(KY_QSTR_SystemExit), KY_ROM_PTR(&ky_type_SystemExit)},
    {KY_ROM_QSTR(KY_QSTR_TypeError), KY_ROM_PTR(&ky_type_TypeError)},
    {KY_ROM_QSTR(KY_QSTR_UnicodeError), KY_ROM_PTR(&ky_type_UnicodeError)},
    {KY_ROM_QSTR(KY_QSTR_ValueError), KY_ROM_PTR(&ky_type_ValueError)},
    {KY_ROM_QSTR(KY_QSTR_ZeroDivisionError), KY_ROM_PTR(&ky_type_ZeroDivisionError)},
    {KY_ROM_QSTR(KY_QSTR_Warning), KY_ROM_PTR(&ky_type_Warning)},
    {KY_ROM_QSTR(KY_QSTR_FutureWarning), KY_ROM_PTR(&ky_type_FutureWarning)},
};
// The read-only dict over the table above. Stores to the module's names go through
// ky_builtins_override_store and leave it untouched.
KY_DEFINE_CONST_DICT(ky_module_builtins_globals, builtins_globals_table);

// The cast is needed because a module's globals pointer is not const in general; the dict behind
// it is constant and must not be written through this pointer.
constinit const ky_obj_module_t ky_module_builtins = {
    {&ky_type_module}, const_cast<ky_obj_dict_t *>(&ky_module_builtins_globals)};

// The runtime's name lookup falls back to this dictionary. This file is
// always part of the firmware (it defines ky_sys_stdout_print, which every
// printer of objects uses), so the assignment always runs before main.
[[maybe_unused]] static const bool builtins_installed = (ky_builtins_globals = &ky_module_builtins_globals, true);

// ---- kyvern ----

static KY_DEFINE_CONST_FUN_OBJ_1(kyvern_const_obj, ky_identity);

// The module's whole content is its name and const, which is bound to a one-argument function so
// that it can also be called at run time.
static const ky_rom_map_elem_t kyvern_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_kyvern)},
    {KY_ROM_QSTR(KY_QSTR_const), KY_ROM_PTR(&kyvern_const_obj)},
};
static KY_DEFINE_CONST_DICT(kyvern_module_globals, kyvern_module_globals_table);

// Built like the builtins module: constant, initialised at compile time, with the cast for the
// same reason.
constinit const ky_obj_module_t ky_module_kyvern = {
    {&ky_type_module}, const_cast<ky_obj_dict_t *>(&kyvern_module_globals)};
