// Single-precision floats, stored in the object word: construction,
// printing, hashing and arithmetic.
#include "py/objfloat.h"

#include <math.h>

#include <bit>

#include "py/formatfloat.h"
#include "py/kyprint.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

// The right operand of a float operation as a float: ints, bools and
// floats only. *big_inf is set when it is an int beyond the float range
// (its value then reads as an infinity).
bool operand_as_float(ky_obj_t o, float *value, bool *big_inf) {
    *big_inf = false;
    // Conversion to single precision rounds a small int: 16777217 becomes 16777216.0.
    if (ky_obj_is_float(o)) {
        *value = ky_obj_float_get(o);
    } else if (ky_obj_is_small_int(o)) {
        *value = (float)ky_obj_small_int_value(o);
    } else if (o == ky_const_false || o == ky_const_true) {
        *value = o == ky_const_true ? 1.0f : 0.0f;
    } else if (ky_obj_is_type(o, &ky_type_int)) {
        *value = ky_obj_int_as_float_impl(o);
        *big_inf = isinf(*value);
    } else {
        // *value stays unset here, so the caller has to test the result before reading it.
        return false;
    }
    return true;
}

// x compared with an int too large for a float (sign: its sign): the int
// lies beyond every finite float but short of infinity.
ky_obj_t compare_with_huge_int(ky_binary_op_t op, float x, float sign) {
    // NaN is unordered, so all the comparisons routed here are false; not-equal is answered by the
    // caller.
    if (x != x) {
        return ky_const_false;
    }
    // -1 when x is below the int, 1 when above; never equal.
    int c = isinf(x) ? (x > 0 ? 1 : -1) : (sign > 0 ? -1 : 1);
    // For x = 5 and a huge negative int, sign is negative and c is 1, so only the two MORE cases
    // hold. An infinite x is placed by its own sign instead.
    switch (op) {
        case KY_BINARY_OP_LESS:
        case KY_BINARY_OP_LESS_EQUAL: return ky_obj_new_bool(c < 0);
        case KY_BINARY_OP_MORE:
        case KY_BINARY_OP_MORE_EQUAL: return ky_obj_new_bool(c > 0);
        default: return ky_const_false;  // KY_BINARY_OP_EQUAL
    }
}

// A complex number to a real power with a negative base: computed as the
// complex power.
ky_obj_t negative_base_power(float x, float y) {
    return ky_obj_complex_binary_op(KY_BINARY_OP_POWER, x, 0.0f, ky_obj_new_complex(y, 0.0f));
}

void float_print(const ky_print_t *print, ky_obj_t self, ky_print_kind_t kind) {
    (void)kind;
    char buf[24];
    int len = ky_format_float(ky_obj_float_get(self), buf, sizeof(buf), 'g', KY_FLOAT_REPR_PREC, 0);
    bool plain = true;  // digits only: an integral value in fixed notation
    // The 'n' catches both inf and nan, so 3 gets ".0" appended while 1e+20, inf and 2.5 stay as
    // they are.
    for (int i = 0; i < len; i++) {
        if (buf[i] == '.' || buf[i] == 'e' || buf[i] == 'n') {
            plain = false;
        }
    }
    if (plain) {
        buf[len++] = '.';
        buf[len++] = '0';
    }
    // The appended digits may have overwritten a terminator, so the length is passed along with
    // the text.
    print->print_strn(print->data, buf, (size_t)len);
}

ky_obj_t float_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type;
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(0, 1, false));
    if (n_args == 0) {
        return ky_obj_new_float(0.0f);
    }
    ky_obj_t arg = args[0];
    if (ky_obj_is_float(arg)) {
        return arg;
    }
    ky_buffer_info_t bufinfo;
    // An object with a readable buffer is parsed as decimal text; what has none goes through the
    // numeric conversion below.
    if (ky_get_buffer(arg, &bufinfo, KY_BUFFER_READ)) {
        return ky_parse_num_decimal((const char *)bufinfo.buf, bufinfo.len, false, false, nullptr);
    }
    return ky_obj_new_float(ky_obj_get_float(arg));
}

ky_obj_t float_unary_op(ky_unary_op_t op, ky_obj_t self) {
    float f = ky_obj_float_get(self);
    switch (op) {
        // NaN differs from zero and so counts as true, while -0.0 is false.
        case KY_UNARY_OP_BOOL: return ky_obj_new_bool(f != 0.0f);
        case KY_UNARY_OP_POSITIVE:
        case KY_UNARY_OP_FLOAT_MAYBE: return self;
        // Negating flips the sign of a zero too, which 0.0f - f would not do.
        case KY_UNARY_OP_NEGATIVE: return ky_obj_new_float(-f);
        case KY_UNARY_OP_ABS: return ky_obj_new_float(fabsf(f));
        case KY_UNARY_OP_HASH: return ky_obj_new_small_int(ky_float_hash(f));
        default: return KY_OBJ_NULL;
    }
}

ky_obj_t float_binary_op(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) {
    return ky_obj_float_binary_op(op, ky_obj_float_get(lhs), rhs);
}

}  // namespace

// Equal numbers need equal hashes, so a float hashes by its integer part: 3.0 and 3.7 both give 3.
// NaN and the infinities have no integer part and get fixed values.
ky_int_t ky_float_hash(float f) {
    if (f != f) {
        return 0;
    }
    if (isinf(f)) {
        return f > 0 ? 314159 : -314159;
    }
    // As an int's hash: the low 32 bits of the integer part's magnitude,
    // negated for a negative value.
    float a = truncf(fabsf(f));
    uint32_t low;
    // Casting a float of 2^32 or more to uint32_t is undefined, so larger values are taken apart
    // by their bits.
    if (a < 4294967296.0f) {
        low = (uint32_t)a;
    } else {
        // a = m * 2^shift with shift >= 9: only the low bits of m survive.
        uint32_t bits = std::bit_cast<uint32_t>(a);
        // The leading 1 of the significand is not stored and is put back here. For 2^32 + 512, m
        // is 0x800001 and shift is 9, so low becomes 512.
        uint32_t m = (bits & 0x7fffffu) | 0x800000u;
        int shift = (int)(bits >> 23) - 150;
        // Shifting a 32-bit value by 32 or more is undefined; by then no bit of m would be left in
        // the low word.
        low = shift >= 32 ? 0 : m << shift;
    }
    return (ky_int_t)(f < 0 ? 0u - low : low);
}

// Replaces *x_in with the floored quotient and *y_in with the remainder; callers rule out a zero
// divisor first. For -7 and 2, fmodf gives -1 and div is -3; the signs differ, so they become 1
// and -4.
void ky_obj_float_divmod(float *x_in, float *y_in) {
    float x = *x_in;
    float y = *y_in;
    float mod = fmodf(x, y);
    float div = (x - mod) / y;
    if (mod == 0.0f) {
        mod = copysignf(0.0f, y);
    } else if ((mod < 0.0f) != (y < 0.0f)) {
        mod += y;
        div -= 1.0f;
    }
    float floordiv;
    if (div != 0.0f) {
        floordiv = floorf(div);
        // (x - mod) / y is an integer in exact arithmetic; correct the
        // division's rounding.
        if (div - floordiv > 0.5f) {
            floordiv += 1.0f;
        }
    } else {
        // A zero quotient takes the sign of the true quotient, so -0.0 divided by 2.0 gives -0.0.
        floordiv = copysignf(0.0f, x / y);
    }
    *x_in = floordiv;
    *y_in = mod;
}

ky_obj_t ky_obj_float_binary_op(ky_binary_op_t op, float x, ky_obj_t rhs) {
    // The shift by a constant relies on the in-place and plain operators being listed in the same
    // order.
    if (op >= KY_BINARY_OP_INPLACE_OR && op <= KY_BINARY_OP_INPLACE_POWER) {
        op = (ky_binary_op_t)(op + (KY_BINARY_OP_OR - KY_BINARY_OP_INPLACE_OR));
    }
    // This comes before the reverse operators are unfolded, so the complex code receives them as
    // they are, with x still the float operand.
    if (ky_obj_is_type(rhs, &ky_type_complex)) {
        return ky_obj_complex_binary_op(op, x, 0.0f, rhs);
    }
    float y;
    bool big_inf;
    if (!operand_as_float(rhs, &y, &big_inf)) {
        return KY_OBJ_NULL;
    }
    // For 2 - 0.5 handled by the float, x arrives as 0.5 and y as 2; swapping them gives 1.5. The
    // zero-divisor tests below therefore see the real divisor.
    if (op >= KY_BINARY_OP_REVERSE_OR && op <= KY_BINARY_OP_REVERSE_POWER) {
        op = (ky_binary_op_t)(op - (KY_BINARY_OP_REVERSE_OR - KY_BINARY_OP_OR));
        float t = x;
        x = y;
        y = t;
    }
    switch (op) {
        case KY_BINARY_OP_LESS:
        case KY_BINARY_OP_MORE:
        case KY_BINARY_OP_EQUAL:
        case KY_BINARY_OP_LESS_EQUAL:
        case KY_BINARY_OP_MORE_EQUAL:
            // An oversized int reads as infinity, so without this branch an infinite x would
            // compare equal to it.
            if (big_inf) {
                return compare_with_huge_int(op, x, y);
            }
            switch (op) {
                case KY_BINARY_OP_LESS: return ky_obj_new_bool(x < y);
                case KY_BINARY_OP_MORE: return ky_obj_new_bool(x > y);
                case KY_BINARY_OP_EQUAL: return ky_obj_new_bool(x == y);
                case KY_BINARY_OP_LESS_EQUAL: return ky_obj_new_bool(x <= y);
                default: return ky_obj_new_bool(x >= y);
            }
        case KY_BINARY_OP_ADD: return ky_obj_new_float(x + y);
        case KY_BINARY_OP_SUBTRACT: return ky_obj_new_float(x - y);
        case KY_BINARY_OP_MULTIPLY: return ky_obj_new_float(x * y);
        case KY_BINARY_OP_TRUE_DIVIDE:
            if (y == 0.0f) {
                ky_raise_ZeroDivisionError();
            }
            return ky_obj_new_float(x / y);
        case KY_BINARY_OP_FLOOR_DIVIDE:
            if (y == 0.0f) {
                ky_raise_ZeroDivisionError();
            }
            ky_obj_float_divmod(&x, &y);
            return ky_obj_new_float(x);
        case KY_BINARY_OP_MODULO: {
            if (y == 0.0f) {
                ky_raise_ZeroDivisionError();
            }
            // Follows the sign rule of ky_obj_float_divmod without computing a quotient: 7 % -2
            // starts as 1 and becomes -1.
            float r = fmodf(x, y);
            if (r == 0.0f) {
                r = copysignf(0.0f, y);
            } else if ((r < 0.0f) != (y < 0.0f)) {
                r += y;
            }
            return ky_obj_new_float(r);
        }
        case KY_BINARY_OP_NOT_EQUAL:
            // big_inf makes infinity unequal to an oversized int, and NaN is unequal even to
            // itself.
            return ky_obj_new_bool(big_inf || x != y);
        case KY_BINARY_OP_DIVMOD: {
            if (y == 0.0f) {
                ky_raise_ZeroDivisionError();
            }
            // Both operands are overwritten: x now holds the quotient and y the remainder.
            ky_obj_float_divmod(&x, &y);
            ky_obj_t items[2] = {ky_obj_new_float(x), ky_obj_new_float(y)};
            return ky_obj_new_tuple(2, items);
        }
        case KY_BINARY_OP_POWER:
            // Zero to the power of minus infinity is let through, and powf answers it with
            // infinity.
            if (x == 0.0f && y < 0.0f && isfinite(y)) {
                ky_raise_ZeroDivisionError();
            }
            // -8.0 ** 0.5 has no real result and goes to the complex code, while -8.0 ** 2.0 stays
            // real. The y == y test keeps a NaN exponent with powf, since NaN also differs from
            // its floor.
            if (x < 0.0f && y != floorf(y) && y == y) {
                return negative_base_power(x, y);
            }
            return ky_obj_new_float(powf(x, y));
        default: return KY_OBJ_NULL;
    }
}

// NaN makes equality non-reflexive, and float_binary_op itself compares with ints, bools and
// complex numbers, which the two equality flags declare.
KY_DEFINE_CONST_OBJ_TYPE(ky_type_float, KY_QSTR_float,
    KY_TYPE_FLAG_EQ_NOT_REFLEXIVE | KY_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | KY_TYPE_FLAG_PRINT_JSON,
    KY_SLOT(make_new, float_make_new),
    KY_SLOT(print, float_print),
    KY_SLOT(unary_op, float_unary_op),
    KY_SLOT(binary_op, float_binary_op));
