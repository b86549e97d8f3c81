// The int type. Small integers live in the object word; integers outside
// the small range are int objects holding an mpz_t. Operations that mix the
// two forms view a small int as a fixed two-digit mpz_t on the stack.
#include "py/objint.h"

#include <math.h>
#include <string.h>

#include "py/kyprint.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "py/vstr.h"

// The float and complex arithmetic, when those types provide it. The float
// operation takes the left operand as a machine float.
ky_obj_t ky_obj_float_binary_op(ky_binary_op_t op, float lhs_val, ky_obj_t rhs_in) __attribute__((weak));
// Weak, so the program still links when nothing defines the class-method type. Only its address is
// used here, in the record for from_bytes.
extern const ky_obj_type_t ky_type_classmethod __attribute__((weak));

// The runtime hands small-int results that do not fit to this hook; the int
// type installs its binary operation there at start-up.
extern ky_obj_t (*ky_small_int_overflow_hook)(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) __attribute__((weak));

namespace {

// The constructor of the one static instance below stores ky_obj_int_binary_op in the hook during
// static initialization. Arithmetic that runs earlier than that finds the hook as it was.
struct overflow_hook_installer {
    overflow_hook_installer() {
        // The hook is a weak symbol: with no definition linked its address is null, and the store
        // below would write through a null pointer.
        if (&ky_small_int_overflow_hook != nullptr) {
            ky_small_int_overflow_hook = ky_obj_int_binary_op;
        }
    }
};
overflow_hook_installer install_overflow_hook;

// ---------------------------------------------------------------------------
// Operands and results.

bool is_int(ky_const_obj_t o) {
    // Accepts the two plain forms. Callers that also want bools or instances of subclasses convert
    // them first, with bool_to_int or ky_obj_int_unwrap_subclass.
    return ky_obj_is_small_int(o) || ky_obj_is_type(o, &ky_type_int);
}

// True and False take part in integer operations as 1 and 0.
ky_obj_t bool_to_int(ky_obj_t o) {
    // Compares with the two constant objects and hands back anything else unchanged, so it can be
    // applied to an operand before its type is known.
    if (o == ky_const_false) {
        return ky_obj_new_small_int(0);
    }
    if (o == ky_const_true) {
        return ky_obj_new_small_int(1);
    }
    return o;
}

// A view of an int as an mpz_t: an int object's own number, or a small int
// written into the caller's stack digits.
struct mpz_view_t {
    // Storage for the digits of tmp. The view must stay in scope as long as the mpz_t pointer that
    // mpz_of returned for it is in use.
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t tmp;
};

// The argument must already be known to be an int, since whatever is not a small int is cast to
// ky_obj_int_t without a test. The result points either into the view or into the int object
// itself, so it is for reading only, and two operands need two views.
const mpz_t *mpz_of(ky_const_obj_t o, mpz_view_t *view) {
    if (ky_obj_is_small_int(o)) {
        mpz_init_fixed_from_int(&view->tmp, view->dig, MPZ_NUM_DIG_FOR_INT, ky_obj_small_int_value(o));
        return &view->tmp;
    }
    return &ky_obj_to_ptr<const ky_obj_int_t>(o)->mpz;
}

// The number starts as a valid zero, so the mpz functions can use it as a destination straight
// away, and a caller that writes nothing returns 0.
ky_obj_int_t *int_new(void) {
    ky_obj_int_t *o = ky_obj_malloc(ky_obj_int_t, &ky_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

// The result of an operation: a small int when the value fits.
ky_obj_t int_result(ky_obj_int_t *o) {
    ky_int_t v;
    // Two limits apply: the value must fit a machine word, and then the narrower small range. 2^30
    // passes the first test and fails the second, so it stays an int object; 2^30 - 1 passes both,
    // and the object is dropped for a small int.
    if (mpz_as_int_checked(&o->mpz, &v) && ky_small_int_fits(v)) {
        return ky_obj_new_small_int(v);
    }
    return ky_obj_from_ptr(o);
}

// Shared by the small and the big path, so both report a negative count with the same exception
// and text.
[[noreturn]] void raise_negative_shift(void) {
    ky_raise_ValueError(KY_ERROR_TEXT("negative shift count"));
}

// ---------------------------------------------------------------------------
// Float operands.

// Used while the float type does not supply its arithmetic.
ky_obj_t float_op_basic(ky_binary_op_t op, float x, ky_obj_t rhs_in) {
    float y;
    // A right operand without a float value yields KY_OBJ_NULL, the same answer as for an
    // operation that the switch does not know.
    if (!ky_obj_get_float_maybe(rhs_in, &y)) {
        return KY_OBJ_NULL;
    }
    switch (op) {
        case KY_BINARY_OP_LESS: return ky_obj_new_bool(x < y);
        case KY_BINARY_OP_MORE: return ky_obj_new_bool(x > y);
        case KY_BINARY_OP_EQUAL: return ky_obj_new_bool(x == y);
        case KY_BINARY_OP_LESS_EQUAL: return ky_obj_new_bool(x <= y);
        case KY_BINARY_OP_MORE_EQUAL: return ky_obj_new_bool(x >= y);
        case KY_BINARY_OP_ADD: return ky_obj_new_float(x + y);
        case KY_BINARY_OP_SUBTRACT: return ky_obj_new_float(x - y);
        case KY_BINARY_OP_MULTIPLY: return ky_obj_new_float(x * y);
        case KY_BINARY_OP_TRUE_DIVIDE:
            if (y == 0.0f) {
                ky_raise_ZeroDivisionError();
            }
            return ky_obj_new_float(x / y);
        case KY_BINARY_OP_POWER:
            // powf would return infinity for 0.0 ** -1.0, where Python raises. An exponent of
            // minus infinity is let through on purpose by isfinite, and powf then gives inf.
            if (x == 0.0f && y < 0.0f && isfinite(y)) {
                ky_raise_ZeroDivisionError();
            }
            return ky_obj_new_float(powf(x, y));
        default: return KY_OBJ_NULL;
    }
}

ky_obj_t float_op(ky_binary_op_t op, float x, ky_obj_t rhs_in) {
    // A weak function that nobody defines has a null address, so this test tells whether the float
    // type is linked in.
    if (ky_obj_float_binary_op != nullptr) {
        return ky_obj_float_binary_op(op, x, rhs_in);
    }
    return float_op_basic(op, x, rhs_in);
}

// ---------------------------------------------------------------------------
// Binary operations.

// Both operands small ints: machine arithmetic, big integers on overflow.
ky_obj_t big_binary_op(ky_binary_op_t op, ky_obj_t lhs_in, ky_obj_t rhs_in);

// Works in 32-bit or 64-bit machine arithmetic and returns a small int where the range proves it.
// Otherwise the result goes through ky_obj_new_int, or the original operands go to big_binary_op
// to start again.
ky_obj_t small_binary_op(ky_binary_op_t op, ky_obj_t lhs_in, ky_obj_t rhs_in) {
    ky_int_t a = ky_obj_small_int_value(lhs_in);
    ky_int_t b = ky_obj_small_int_value(rhs_in);
    switch (op) {
        case KY_BINARY_OP_LESS: return ky_obj_new_bool(a < b);
        case KY_BINARY_OP_MORE: return ky_obj_new_bool(a > b);
        case KY_BINARY_OP_EQUAL: return ky_obj_new_bool(a == b);
        case KY_BINARY_OP_LESS_EQUAL: return ky_obj_new_bool(a <= b);
        case KY_BINARY_OP_MORE_EQUAL: return ky_obj_new_bool(a >= b);
        // No range check is needed for the three bitwise operations. In a small int the top two
        // bits of the word are equal, and combining two such words bit by bit keeps them equal, so
        // the result is in the small range too.
        case KY_BINARY_OP_OR: return ky_obj_new_small_int(a | b);
        case KY_BINARY_OP_XOR: return ky_obj_new_small_int(a ^ b);
        case KY_BINARY_OP_AND: return ky_obj_new_small_int(a & b);
        case KY_BINARY_OP_LSHIFT:
            if (b < 0) {
                raise_negative_shift();
            }
            // The shift is done in 64 bits: a magnitude of at most 2^30 shifted by at most 31
            // stays within 2^61. 3 << 28 gives 805306368 and is returned as a small int, while 1
            // << 30 is one past the maximum and goes to the big path, as does each count of 32 or
            // more.
            if (b < 32) {
                long long r = (long long)a << b;
                if (r >= KY_SMALL_INT_MIN && r <= KY_SMALL_INT_MAX) {
                    return ky_obj_new_small_int((ky_int_t)r);
                }
            }
            return big_binary_op(op, lhs_in, rhs_in);
        case KY_BINARY_OP_RSHIFT:
            if (b < 0) {
                raise_negative_shift();
            }
            // Shifting a 32-bit word by 32 or more is undefined in C++, so the count is capped. At
            // 31 only copies of the sign are left: 5 >> 100 gives 0 and -5 >> 100 gives -1.
            return ky_obj_new_small_int(a >> (b > 31 ? 31 : b));
        // Two small ints add up to at least -2^31 and at most 2^31 - 2, and their difference is at
        // most 2^31 - 1, so neither line can overflow the word. ky_obj_new_int then picks the form
        // of the result.
        case KY_BINARY_OP_ADD: return ky_obj_new_int(a + b);
        case KY_BINARY_OP_SUBTRACT: return ky_obj_new_int(a - b);
        case KY_BINARY_OP_MULTIPLY: {
            ky_int_t r;
            // Only a product outside 32 bits is redone with big integers. 40000 * 40000 is
            // 1600000000, which fits the word but not the small range, so ky_obj_new_int makes an
            // object of it; 50000 * 50000 overflows and takes the branch.
            if (__builtin_mul_overflow(a, b, &r)) {
                return big_binary_op(op, lhs_in, rhs_in);
            }
            return ky_obj_new_int(r);
        }
        case KY_BINARY_OP_FLOOR_DIVIDE:
        case KY_BINARY_OP_MODULO:
        case KY_BINARY_OP_DIVMOD: {
            // Must precede the divisions below, because the two division helpers do not test for
            // zero themselves.
            if (b == 0) {
                ky_raise_ZeroDivisionError();
            }
            if (op == KY_BINARY_OP_MODULO) {
                // The remainder is smaller in magnitude than the divisor, which is a small int, so
                // it can be stored without a range check.
                return ky_obj_new_small_int(ky_small_int_modulo(a, b));
            }
            // -2^30 // -1 leaves the small range.
            ky_obj_t q = ky_obj_new_int(ky_small_int_floor_divide(a, b));
            if (op == KY_BINARY_OP_FLOOR_DIVIDE) {
                return q;
            }
            // Quotient and remainder follow the same rounding, so q * b + r gives a back:
            // divmod(-7, 2) is (-4, 1), and -4 * 2 + 1 is -7.
            ky_obj_t items[2] = {q, ky_obj_new_small_int(ky_small_int_modulo(a, b))};
            return ky_obj_new_tuple(2, items);
        }
        case KY_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                ky_raise_ZeroDivisionError();
            }
            return ky_obj_new_float((float)a / (float)b);
        case KY_BINARY_OP_POWER: {
            // A negative exponent has a fractional result in general, so the power is taken as
            // floats: 2 ** -1 gives 0.5. The original right operand is passed on, as float_op
            // converts it itself.
            if (b < 0) {
                return float_op(op, (float)a, rhs_in);
            }
            // Square and multiply; any product that overflows 32 bits
            // redoes the whole power with big integers.
            ky_int_t result = 1;
            // Traced for 3 ** 5: e = 5 makes result 3 and base 9, e = 2 only squares base to 81,
            // and e = 1 makes result 243. With an exponent of 0 the loop does not run and the
            // answer is 1, also for 0 ** 0.
            ky_int_t base = a;
            for (ky_int_t e = b; e > 0; e >>= 1) {
                if ((e & 1) && __builtin_mul_overflow(result, base, &result)) {
                    return big_binary_op(op, lhs_in, rhs_in);
                }
                // The square is skipped in the last round, where nothing would use it. Otherwise
                // 65536 ** 1 would overflow while squaring and go to the big path for no reason.
                if (e > 1 && __builtin_mul_overflow(base, base, &base)) {
                    return big_binary_op(op, lhs_in, rhs_in);
                }
            }
            return ky_obj_new_int(result);
        }
        default:
            return KY_OBJ_NULL;
    }
}

// Both operands ints, at least one of them needing (or given as) an mpz.
ky_obj_t big_binary_op(ky_binary_op_t op, ky_obj_t lhs_in, ky_obj_t rhs_in) {
    // These views hold the digits of any small operand for the whole function. zl and zr may point
    // into them, so neither pointer may outlive the call.
    mpz_view_t lview, rview;
    const mpz_t *zl = mpz_of(lhs_in, &lview);
    const mpz_t *zr = mpz_of(rhs_in, &rview);

    // This first switch returns what needs no result object, and raises for a zero divisor or a
    // negative shift count before anything is allocated. It also rejects unknown operations, which
    // is why the default case of the second switch can only be divmod.
    switch (op) {
        case KY_BINARY_OP_LESS: return ky_obj_new_bool(mpz_cmp(zl, zr) < 0);
        case KY_BINARY_OP_MORE: return ky_obj_new_bool(mpz_cmp(zl, zr) > 0);
        case KY_BINARY_OP_EQUAL: return ky_obj_new_bool(mpz_cmp(zl, zr) == 0);
        case KY_BINARY_OP_LESS_EQUAL: return ky_obj_new_bool(mpz_cmp(zl, zr) <= 0);
        case KY_BINARY_OP_MORE_EQUAL: return ky_obj_new_bool(mpz_cmp(zl, zr) >= 0);
        case KY_BINARY_OP_TRUE_DIVIDE:
            if (mpz_is_zero(zr)) {
                ky_raise_ZeroDivisionError();
            }
            return ky_obj_new_float(mpz_as_float(zl) / mpz_as_float(zr));
        case KY_BINARY_OP_FLOOR_DIVIDE:
        case KY_BINARY_OP_MODULO:
        case KY_BINARY_OP_DIVMOD:
            if (mpz_is_zero(zr)) {
                ky_raise_ZeroDivisionError();
            }
            break;
        case KY_BINARY_OP_LSHIFT:
        case KY_BINARY_OP_RSHIFT:
            if (mpz_is_neg(zr)) {
                raise_negative_shift();
            }
            break;
        case KY_BINARY_OP_POWER:
            if (mpz_is_neg(zr)) {
                // As for small ints, a negative exponent turns the power into a float operation,
                // here on the rounded left operand.
                return float_op(op, mpz_as_float(zl), rhs_in);
            }
            break;
        case KY_BINARY_OP_OR:
        case KY_BINARY_OP_XOR:
        case KY_BINARY_OP_AND:
        case KY_BINARY_OP_ADD:
        case KY_BINARY_OP_SUBTRACT:
        case KY_BINARY_OP_MULTIPLY:
            break;
        default:
            return KY_OBJ_NULL;
    }

    ky_obj_int_t *res = int_new();
    switch (op) {
        case KY_BINARY_OP_OR: mpz_or_inpl(&res->mpz, zl, zr); break;
        case KY_BINARY_OP_XOR: mpz_xor_inpl(&res->mpz, zl, zr); break;
        case KY_BINARY_OP_AND: mpz_and_inpl(&res->mpz, zl, zr); break;
        case KY_BINARY_OP_LSHIFT:
            // Zero stays zero however far it is shifted; otherwise the count
            // must be a machine word.
            if (!mpz_is_zero(zl)) {
                // The sign of the count was checked above, so the cast to size_t keeps its value.
                // A count too large for a machine word raises OverflowError in
                // ky_obj_int_get_checked.
                mpz_shl_inpl(&res->mpz, zl, (size_t)ky_obj_int_get_checked(rhs_in));
            }
            // For a zero left operand nothing was written, and res still holds the zero that
            // int_new gave it.
            break;
        case KY_BINARY_OP_RSHIFT: {
            // A count beyond every bit of the value gives 0 or -1, also
            // when the count itself is a big integer.
            size_t bits = mpz_bit_length(zl);
            ky_uint_t count;
            // For 10**10 >> 10**20 the value has 34 bits and the count does not fit a word, so the
            // shift is made with 35 instead. When the conversion fails, count is not read, because
            // the first test already decides.
            if (!mpz_as_uint_checked(zr, &count) || count > bits) {
                count = (ky_uint_t)bits + 1;
            }
            mpz_shr_inpl(&res->mpz, zl, count);
            break;
        }
        case KY_BINARY_OP_ADD: mpz_add_inpl(&res->mpz, zl, zr); break;
        case KY_BINARY_OP_SUBTRACT: mpz_sub_inpl(&res->mpz, zl, zr); break;
        case KY_BINARY_OP_MULTIPLY: mpz_mul_inpl(&res->mpz, zl, zr); break;
        // The first two arguments are the destinations for quotient and remainder; null stands for
        // the one that is not wanted.
        case KY_BINARY_OP_FLOOR_DIVIDE: mpz_divmod_inpl(&res->mpz, nullptr, zl, zr); break;
        case KY_BINARY_OP_MODULO: mpz_divmod_inpl(nullptr, &res->mpz, zl, zr); break;
        case KY_BINARY_OP_POWER: mpz_pow_inpl(&res->mpz, zl, zr); break;
        default: {
            // divmod
            ky_obj_int_t *rem = int_new();
            mpz_divmod_inpl(&res->mpz, &rem->mpz, zl, zr);
            // Each half is reduced separately, so one can come back as a small int while the other
            // stays an int object.
            ky_obj_t items[2] = {int_result(res), int_result(rem)};
            return ky_obj_new_tuple(2, items);
        }
    }
    return int_result(res);
}

// An int on the left of something that is not an int.
ky_obj_t int_binary_op_other(ky_binary_op_t op, ky_obj_t lhs_in, ky_obj_t rhs_in) {
    if (ky_obj_is_float(rhs_in)) {
        // A comparison is asked the other way round, with the float on the
        // left, so the int is compared exactly instead of after rounding it
        // to a float (which turns 10**50 into inf).
        ky_binary_op_t swapped = op;
        switch (op) {
            case KY_BINARY_OP_LESS: swapped = KY_BINARY_OP_MORE; break;
            case KY_BINARY_OP_MORE: swapped = KY_BINARY_OP_LESS; break;
            case KY_BINARY_OP_LESS_EQUAL: swapped = KY_BINARY_OP_MORE_EQUAL; break;
            case KY_BINARY_OP_MORE_EQUAL: swapped = KY_BINARY_OP_LESS_EQUAL; break;
            case KY_BINARY_OP_EQUAL:
            // Equality and inequality are symmetric, so they keep their operation when the
            // operands change places.
            case KY_BINARY_OP_NOT_EQUAL: break;
            // Arithmetic has no exact alternative: the int is rounded to a float first, and
            // float_op does the rest with the operands in their original order.
            default: return float_op(op, ky_obj_int_as_float_impl(lhs_in), rhs_in);
        }
        // 5 < 7.5 is asked here as 7.5 > 5, with the float as x and the int object passed on
        // unrounded as the right operand.
        return float_op(swapped, ky_obj_float_get(rhs_in), lhs_in);
    }
    // The repetition itself belongs to the sequence type, which expects to be the left operand, so
    // 3 * "ab" is run as "ab" * 3.
    if (op == KY_BINARY_OP_MULTIPLY &&
        (ky_obj_is_str_or_bytes(rhs_in) || ky_obj_is_type(rhs_in, &ky_type_tuple) ||
         ky_obj_is_type(rhs_in, &ky_type_list))) {
        // n * sequence is sequence * n.
        return ky_binary_op(KY_BINARY_OP_MULTIPLY, rhs_in, lhs_in);
    }
    return KY_OBJ_NULL;
}

}  // namespace

// Division in C++ truncates toward zero, which is already the floor when both signs agree. For -7
// and 2 the dividend becomes -8 and the quotient -4; for 7 and -2 it becomes 8 and the quotient is
// again -4. The divisor must not be zero.
ky_int_t ky_small_int_floor_divide(ky_int_t num, ky_int_t denom) {
    // Bias the dividend so that truncating division rounds down; the sums
    // cannot leave 32 bits for small-int operands.
    if (num < 0 && denom >= 0) {
        num += 1 - denom;
    } else if (num >= 0 && denom < 0) {
        num += -denom - 1;
    }
    return num / denom;
}

// Gives the remainder the sign of the divisor, as Python does, to match ky_small_int_floor_divide.
// -7 % 2 leaves -1 in C++ and becomes 1; 7 % -2 leaves 1 and becomes -1. A zero remainder is left
// alone. The divisor must not be zero.
ky_int_t ky_small_int_modulo(ky_int_t dividend, ky_int_t divisor) {
    ky_int_t r = dividend % divisor;
    if (r != 0 && ((r < 0) != (divisor < 0))) {
        r += divisor;
    }
    return r;
}

// Takes any object. An instance whose class derives from int is replaced by the native int inside
// it; everything else, including an instance without such a base, comes back as it was, so the
// caller still has to check the type.
ky_obj_t ky_obj_int_unwrap_subclass(ky_obj_t o) {
    if (ky_obj_is_obj(o) && ky_obj_is_instance_type(ky_obj_get_type(o))) {
        ky_obj_t native = ky_obj_cast_to_native_base(o, &ky_type_int);
        if (native != KY_OBJ_NULL) {
            return native;
        }
    }
    return o;
}

// First reduces in-place and reflected operations to the plain ones, then chooses a path by the
// form of the operands: two small ints, an int with something else, or two ints with at least one
// object. KY_OBJ_NULL means that int has no answer for these operands.
ky_obj_t ky_obj_int_binary_op(ky_binary_op_t op, ky_obj_t lhs_in, ky_obj_t rhs_in) {
    if (op >= KY_BINARY_OP_INPLACE_OR && op <= KY_BINARY_OP_INPLACE_POWER) {
        // An int is never modified, so x += y computes the same as x + y. Adding a fixed offset
        // works only while the in-place and the plain operations are listed in the same order in
        // the enumeration; the reflected ones below depend on this too.
        op = (ky_binary_op_t)(op + (KY_BINARY_OP_OR - KY_BINARY_OP_INPLACE_OR));
    }
    if (op < KY_BINARY_OP_INPLACE_OR || op == KY_BINARY_OP_DIVMOD) {
        // Comparisons and divmod are not retried reflected, so an instance
        // of a subclass of int on the right takes part as its int here.
        rhs_in = ky_obj_int_unwrap_subclass(rhs_in);
    }
    // Follows the unwrapping, so that from here on True + True is the small-int sum 1 + 1.
    lhs_in = bool_to_int(lhs_in);
    rhs_in = bool_to_int(rhs_in);
    if (op >= KY_BINARY_OP_REVERSE_OR && op <= KY_BINARY_OP_REVERSE_POWER) {
        // The int is the right operand of an operation its left operand
        // did not answer; only another int gives it a meaning here.
        if (!is_int(rhs_in)) {
            return KY_OBJ_NULL;
        }
        op = (ky_binary_op_t)(op - (KY_BINARY_OP_REVERSE_OR - KY_BINARY_OP_OR));
        // In a reflected call lhs_in is the right-hand operand of the expression. With lhs_in 3
        // and rhs_in 10, a reverse subtract becomes 10 - 3 after the exchange, not 3 - 10.
        ky_obj_t t = lhs_in;
        lhs_in = rhs_in;
        rhs_in = t;
    }
    if (!is_int(lhs_in)) {
        return KY_OBJ_NULL;
    }
    if (ky_obj_is_small_int(lhs_in) && ky_obj_is_small_int(rhs_in)) {
        return small_binary_op(op, lhs_in, rhs_in);
    }
    // Has to come before big_binary_op, whose mpz_of casts its operands without checking that they
    // are ints.
    if (!is_int(rhs_in)) {
        return int_binary_op_other(op, lhs_in, rhs_in);
    }
    return big_binary_op(op, lhs_in, rhs_in);
}

// Small ints are answered in machine arithmetic and int objects through their mpz. KY_OBJ_NULL is
// returned for an operand that is not an int and for an operation that int does not have.
ky_obj_t ky_obj_int_unary_op(ky_unary_op_t op, ky_obj_t o_in) {
    o_in = bool_to_int(o_in);
    if (ky_obj_is_small_int(o_in)) {
        ky_int_t v = ky_obj_small_int_value(o_in);
        switch (op) {
            case KY_UNARY_OP_BOOL: return ky_obj_new_bool(v != 0);
            case KY_UNARY_OP_POSITIVE:
            case KY_UNARY_OP_HASH:
            case KY_UNARY_OP_INT_MAYBE: return o_in;
            // -(-2^30) is 2^30, just past the small range.
            case KY_UNARY_OP_NEGATIVE: return ky_obj_new_int(-v);
            // Like negation, this may leave the small range: the absolute value of -2^30 is 2^30,
            // which needs an int object.
            case KY_UNARY_OP_ABS: return ky_obj_new_int(v < 0 ? -v : v);
            // Inverting maps the small range onto itself, with -2^30 and 2^30 - 1 changing places,
            // so no check is needed.
            case KY_UNARY_OP_INVERT: return ky_obj_new_small_int(~v);
            case KY_UNARY_OP_FLOAT_MAYBE: return ky_obj_new_float((float)v);
            default: return KY_OBJ_NULL;
        }
    }
    if (!ky_obj_is_type(o_in, &ky_type_int)) {
        return KY_OBJ_NULL;
    }
    const mpz_t *z = &ky_obj_to_ptr<const ky_obj_int_t>(o_in)->mpz;
    switch (op) {
        case KY_UNARY_OP_BOOL: return ky_obj_new_bool(!mpz_is_zero(z));
        case KY_UNARY_OP_HASH: return ky_obj_new_small_int(mpz_hash(z));
        case KY_UNARY_OP_POSITIVE:
        case KY_UNARY_OP_INT_MAYBE: return o_in;
        case KY_UNARY_OP_FLOAT_MAYBE: return ky_obj_new_float(mpz_as_float(z));
        case KY_UNARY_OP_ABS:
            // A value that is not negative is its own absolute value, and as ints do not change,
            // the same object can be returned. For a negative one op is still ABS after the fall
            // through, and that selects mpz_abs_inpl below.
            if (!mpz_is_neg(z)) {
                return o_in;
            }
            [[fallthrough]];
        case KY_UNARY_OP_NEGATIVE:
        case KY_UNARY_OP_INVERT: {
            // These keep the int-object form even when the value would fit
            // a small int.
            ky_obj_int_t *res = int_new();
            if (op == KY_UNARY_OP_ABS) {
                mpz_abs_inpl(&res->mpz, z);
            } else if (op == KY_UNARY_OP_NEGATIVE) {
                mpz_neg_inpl(&res->mpz, z);
            } else {
                mpz_not_inpl(&res->mpz, z);
            }
            // Negating the object for 2^30 therefore gives an object holding -2^30, a value that a
            // small int could also hold. Code that receives an int object must not conclude that
            // its value lies outside the small range.
            return ky_obj_from_ptr(res);
        }
        default: return KY_OBJ_NULL;
    }
}

// Computes base ** exp modulo mod for ints of either form, after turning bools and instances of
// int subclasses into plain ints. The type test must stay ahead of the mpz_of calls, which would
// otherwise cast foreign objects to ints.
ky_obj_t ky_obj_int_pow3(ky_obj_t base, ky_obj_t exp, ky_obj_t mod) {
    base = ky_obj_int_unwrap_subclass(bool_to_int(base));
    exp = ky_obj_int_unwrap_subclass(bool_to_int(exp));
    mod = ky_obj_int_unwrap_subclass(bool_to_int(mod));
    if (!is_int(base) || !is_int(exp) || !is_int(mod)) {
        ky_raise_TypeError(KY_ERROR_TEXT("pow() with 3 arguments requires integers"));
    }
    // One view for each operand, because all three may be small ints and their digits are needed
    // at the same time.
    mpz_view_t bview, eview, mview;
    const mpz_t *zb = mpz_of(base, &bview);
    const mpz_t *ze = mpz_of(exp, &eview);
    const mpz_t *zm = mpz_of(mod, &mview);
    if (mpz_is_zero(zm)) {
        ky_raise_ValueError(KY_ERROR_TEXT("pow() 3rd argument cannot be 0"));
    }
    if (mpz_is_neg(ze)) {
        ky_raise_ValueError(KY_ERROR_TEXT("pow() 2nd argument cannot be negative when 3rd argument specified"));
    }
    ky_obj_int_t *res = int_new();
    mpz_pow3_inpl(&res->mpz, zb, ze, zm);
    return int_result(res);
}

// ---------------------------------------------------------------------------
// Construction.

ky_obj_t ky_obj_new_int(ky_int_t value) {
    // Values between the small range and the limits of the machine word, such as 2^30, still need
    // an object.
    if (ky_small_int_fits(value)) {
        return ky_obj_new_small_int(value);
    }
    ky_obj_int_t *o = int_new();
    mpz_set_from_int(&o->mpz, value);
    return ky_obj_from_ptr(o);
}

// Kept apart from ky_obj_new_int because values from 2^31 up would turn negative as a ky_int_t.
ky_obj_t ky_obj_new_int_from_uint(ky_uint_t value) {
    if (value <= (ky_uint_t)KY_SMALL_INT_MAX) {
        return ky_obj_new_small_int((ky_int_t)value);
    }
    ky_obj_int_t *o = int_new();
    mpz_set_from_ll(&o->mpz, (long long)value, false);
    return ky_obj_from_ptr(o);
}

// The comparison is made in 64 bits, before the value is narrowed; narrowing first could make a
// large value look small.
ky_obj_t ky_obj_new_int_from_ll(long long value) {
    if (value >= KY_SMALL_INT_MIN && value <= KY_SMALL_INT_MAX) {
        return ky_obj_new_small_int((ky_int_t)value);
    }
    ky_obj_int_t *o = int_new();
    mpz_set_from_ll(&o->mpz, value, true);
    return ky_obj_from_ptr(o);
}

ky_obj_t ky_obj_new_int_from_ull(unsigned long long value) {
    if (value <= (unsigned long long)KY_SMALL_INT_MAX) {
        return ky_obj_new_small_int((ky_int_t)value);
    }
    ky_obj_int_t *o = int_new();
    // From 2^63 up the cast yields a negative long long with the same bits; the false argument has
    // them read as an unsigned number.
    mpz_set_from_ll(&o->mpz, (long long)value, false);
    return ky_obj_from_ptr(o);
}

// Drops the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN and the infinities have no
// integer value and are turned away first, NaN with ValueError and infinity with OverflowError.
ky_obj_t ky_obj_new_int_from_float(float f) {
    if (isnan(f)) {
        ky_raise_ValueError_varg(KY_ERROR_TEXT("can't convert %s to int"), "NaN");
    }
    if (isinf(f)) {
        ky_raise_OverflowError_varg(KY_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    // Floats near 2^30 are at least 64 apart, so these bounds hold exactly
    // the floats whose integer part is a small int.
    if (f >= -1073741824.0f && f < 1073741824.0f) {
        return ky_obj_new_small_int((ky_int_t)f);
    }
    ky_obj_int_t *o = int_new();
    mpz_set_from_float(&o->mpz, f);
    return ky_obj_from_ptr(o);
}

// Moves the caller's pointer past the characters that were used, so the caller can see where the
// number ended. The result may be a small int, because it goes through int_result.
ky_obj_t ky_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned base) {
    ky_obj_int_t *o = int_new();
    size_t used = mpz_set_from_str(&o->mpz, *str, len, neg, base);
    *str += used;
    return int_result(o);
}

// The bytes are read as an unsigned number. Leading zero bytes do not count against the word, so a
// long buffer with a small value still takes the short path, and an empty buffer gives 0.
ky_obj_t ky_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf) {
    // Most significant byte first, in a machine word while the value is
    // below 2^22 before each shift (so it stays a small int).
    ky_uint_t value = 0;
    size_t i = 0;
    for (; i < len; ++i) {
        // After the bytes 3F FF FF the value is 2^22 - 1, and a fourth byte keeps it below 2^30.
        // After 40 00 00 it is exactly 2^22, and another byte would reach 2^30, so the loop stops.
        if (value >= ((ky_uint_t)1 << 22)) {
            break;
        }
        // For little-endian input the index runs from the end of the buffer, because the most
        // significant byte is stored last.
        value = (value << 8) | (big_endian ? buf[i] : buf[len - 1 - i]);
    }
    if (i == len) {
        return ky_obj_new_small_int((ky_int_t)value);
    }
    ky_obj_int_t *o = int_new();
    // Starts again from the whole buffer; the part already gathered in value is not used.
    mpz_set_from_bytes(&o->mpz, big_endian, len, buf);
    return int_result(o);
}

// ---------------------------------------------------------------------------
// Conversions.

ky_int_t ky_obj_int_get_checked(ky_const_obj_t o) {
    // The argument must be an int in either form. The limit is the machine word and not the small
    // range, so an object holding 2^30 is converted, while 2^31 raises OverflowError.
    if (ky_obj_is_small_int(o)) {
        return ky_obj_small_int_value(o);
    }
    ky_int_t value;
    if (!mpz_as_int_checked(&ky_obj_to_ptr<const ky_obj_int_t>(o)->mpz, &value)) {
        ky_raise_msg(&ky_type_OverflowError, KY_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return value;
}

// The counterpart of ky_obj_int_get_checked without a range check: a value too wide for the word
// is not reported to the caller.
ky_int_t ky_obj_int_get_truncated(ky_const_obj_t o) {
    if (ky_obj_is_small_int(o)) {
        return ky_obj_small_int_value(o);
    }
    return mpz_as_int_truncated(&ky_obj_to_ptr<const ky_obj_int_t>(o)->mpz);
}

ky_uint_t ky_obj_int_get_uint_checked(ky_const_obj_t o) {
    ky_uint_t value;
    if (ky_obj_is_small_int(o)) {
        // A negative small int leaves the if without returning and skips the else branch, so it
        // reaches the raise at the end, together with the objects whose value does not fit.
        if (ky_obj_small_int_value(o) >= 0) {
            return (ky_uint_t)ky_obj_small_int_value(o);
        }
    } else if (mpz_as_uint_checked(&ky_obj_to_ptr<const ky_obj_int_t>(o)->mpz, &value)) {
        return value;
    }
    ky_raise_msg(&ky_type_OverflowError, KY_ERROR_TEXT("overflow converting long int to machine word"));
}

// Reports a value that does not fit by returning false instead of raising. For a negative small
// int with is_signed false, *value is left untouched.
bool ky_obj_int_get_ll_maybe(ky_const_obj_t o, long long *value, bool is_signed) {
    if (ky_obj_is_small_int(o)) {
        ky_int_t v = ky_obj_small_int_value(o);
        if (!is_signed && v < 0) {
            return false;
        }
        *value = v;
        return true;
    }
    return mpz_as_ll_checked(&ky_obj_to_ptr<const ky_obj_int_t>(o)->mpz, value, is_signed);
}

// Returns -1, 0 or 1 without converting the number, so it works for values of any size.
int ky_obj_int_sign(ky_const_obj_t o) {
    if (ky_obj_is_small_int(o)) {
        ky_int_t v = ky_obj_small_int_value(o);
        return v < 0 ? -1 : v > 0 ? 1 : 0;
    }
    const mpz_t *z = &ky_obj_to_ptr<const ky_obj_int_t>(o)->mpz;
    return mpz_is_zero(z) ? 0 : mpz_is_neg(z) ? -1 : 1;
}

// Rounds to the nearest representable float where needed and does not raise for size; 10**50
// becomes inf.
float ky_obj_int_as_float_impl(ky_const_obj_t o) {
    if (ky_obj_is_small_int(o)) {
        return (float)ky_obj_small_int_value(o);
    }
    return mpz_as_float(&ky_obj_to_ptr<const ky_obj_int_t>(o)->mpz);
}

// Works out how many bits the value needs, with a sign bit when is_signed is true, and rounds up
// to whole bytes. ky_obj_int_to_bytes_impl makes no such check, so this one has to be passed
// before it is called.
bool ky_obj_int_fits_bytes(ky_const_obj_t o, size_t len, bool is_signed) {
    // From the magnitude's bit length and whether it is a power of two
    // (-2^(8n-1) is the one negative value with a bit more than the rest).
    bool neg;
    size_t bits;
    bool pow2;
    if (ky_obj_is_small_int(o)) {
        ky_int_t v = ky_obj_small_int_value(o);
        neg = v < 0;
        ky_uint_t mag = neg ? -(ky_uint_t)v : (ky_uint_t)v;
        // __builtin_clz is undefined for 0, so zero is handled apart and gets a bit length of 0.
        bits = mag == 0 ? 0 : 32 - (size_t)__builtin_clz(mag);
        pow2 = mag != 0 && (mag & (mag - 1)) == 0;
    } else {
        const mpz_t *z = &ky_obj_to_ptr<const ky_obj_int_t>(o)->mpz;
        neg = mpz_is_neg(z);
        bits = mpz_bit_length(z);
        // The digits are stored least significant first. The number is a power of two when its top
        // digit has a single bit set and, as the loop then checks, each digit below it is zero.
        pow2 = z->len != 0 && (z->dig[z->len - 1] & (z->dig[z->len - 1] - 1)) == 0;
        for (size_t i = 0; pow2 && i + 1 < z->len; ++i) {
            pow2 = z->dig[i] == 0;
        }
    }
    // Zero needs no bytes at all, so it fits even a length of 0.
    if (bits == 0) {
        return true;
    }
    size_t need;
    if (!is_signed) {
        if (neg) {
            return false;
        }
        need = bits;
    } else if (neg && pow2) {
        // -128 has the magnitude 128, which is 8 bits long and a power of two, so 8 bits are
        // enough and it fits one byte. Both 128 and -129 come to 9 bits as signed values and need
        // two bytes.
        need = bits;
    } else {
        need = bits + 1;
    }
    return (need + 7) / 8 <= len;
}

// Writes exactly len bytes in two's complement. A value that needs more loses its upper bytes
// without notice, so callers test ky_obj_int_fits_bytes first.
void ky_obj_int_to_bytes_impl(ky_const_obj_t o, bool big_endian, size_t len, uint8_t *buf) {
    if (ky_obj_is_small_int(o)) {
        ky_int_t v = ky_obj_small_int_value(o);
        // Fills the buffer with the sign, which is what the bytes above the machine word must
        // hold. -2 in six big-endian bytes ends up as FF FF FF FF FF FE.
        memset(buf, v < 0 ? 0xff : 0x00, len);
        ky_uint_t u = (ky_uint_t)v;
        // Stops after the bytes of the word, since a shift by 32 or more would be undefined; the
        // bytes beyond already carry the sign.
        for (size_t i = 0; i < len && i < sizeof(ky_uint_t); ++i) {
            buf[big_endian ? len - 1 - i : i] = (uint8_t)(u >> (8 * i));
        }
        return;
    }
    mpz_as_bytes(&ky_obj_to_ptr<const ky_obj_int_t>(o)->mpz, big_endian, len, buf);
}

// The number of digits of mag in base.
static unsigned small_int_digit_count(ky_uint_t mag, unsigned base) {
    if (base == 10) {
        static const ky_uint_t powers[] = {10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
        unsigned n = 1;
        // The index is tested before the table is read: for a magnitude of 10^9 or more n reaches
        // 10, one past the last power, and the loop ends there with the right count. 1000 passes
        // 10, 100 and 1000 and gives 4.
        while (n <= KY_ARRAY_SIZE(powers) && mag >= powers[n - 1]) {
            ++n;
        }
        return n;
    }
    if ((base & (base - 1)) == 0) {
        // Zero is counted as one bit, because it is written as one digit and __builtin_clz does
        // not accept it. 255 has 8 bits, which makes 2 digits in base 16 and, rounded up from 8 /
        // 3, 3 digits in base 8.
        unsigned bits = mag == 0 ? 1 : 32 - (unsigned)__builtin_clz(mag);
        unsigned per_digit = (unsigned)__builtin_ctz(base);
        return (bits + per_digit - 1) / per_digit;
    }
    unsigned n = 0;
    // The body runs at least once, so that zero has one digit here as well.
    do {
        mag /= base;
        ++n;
    } while (mag != 0);
    return n;
}

// Writes the digits of mag in base backwards, ending just before end, with
// the separator every group digits when sep is non-zero.
template <unsigned Base>
static void put_digits_backwards(char *end, ky_uint_t mag, unsigned base, char base_char, char sep, unsigned group) {
    // With a constant base the division compiles to a multiplication.
    const unsigned b = Base != 0 ? Base : base;
    // There is no lower bound to stop at. The caller must have placed end according to
    // small_int_digit_count and the number of separators, or the text would not meet the sign and
    // prefix in front of it.
    char *p = end;
    unsigned n = 0;
    do {
        // Leaving out n = 0 avoids a separator after the last digit. For 1234567 in groups of
        // three, one is written before the fourth and the seventh digit from the right, giving
        // 1,234,567.
        if (sep != 0 && n != 0 && n % group == 0) {
            *--p = sep;
        }
        unsigned d = (unsigned)(mag % b);
        mag /= b;
        *--p = (char)(d < 10 ? '0' + d : base_char + (d - 10));
        ++n;
    } while (mag != 0);
}

// The text of a small int, the same as the big-integer conversion writes:
// sign, prefix, digits (separated as there), then a NUL. Returns the length.
static size_t small_int_as_str(ky_int_t v, unsigned base, const char *prefix, size_t prefix_len, char base_char,
                               char comma, char *str) {
    // Negating as an unsigned number is defined for every ky_int_t, while negating the most
    // negative signed value is not.
    ky_uint_t mag = v < 0 ? -(ky_uint_t)v : (ky_uint_t)v;
    unsigned group = base == 10 ? 3 : 4;
    char *s = str;
    if (v < 0) {
        *s++ = '-';
    }
    if (prefix_len != 0) {
        memcpy(s, prefix, prefix_len);
        s += prefix_len;
    }
    unsigned n = small_int_digit_count(mag, base);
    // There is a separator between groups but none in front of the first: 7 decimal digits take 6
    // / 3 = 2 of them, and 3 digits take none.
    char *end = s + n + (comma != 0 ? (n - 1) / group : 0);
    if (base == 10) {
        put_digits_backwards<10>(end, mag, base, base_char, comma, group);
    } else {
        put_digits_backwards<0>(end, mag, base, base_char, comma, group);
    }
    *end = '\0';
    return (size_t)(end - str);
}

// Writes into the caller's buffer when it is large enough; otherwise *buf and *buf_size are
// replaced by a new allocation. The old buffer is not freed, and the caller tells from the changed
// pointer that it has one to release. *fmt_size receives the length of the text.
char *ky_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, ky_const_obj_t o, int base,
                           const char *prefix, char base_char, char comma) {
    // Ten digits and 26 letters are all that can be written, so 36 is the largest base.
    KY_ASSERT(base >= 2 && base <= 36);
    o = bool_to_int(o);
    if (ky_obj_is_small_int(o)) {
        ky_int_t v = ky_obj_small_int_value(o);
        ky_uint_t mag = v < 0 ? -(ky_uint_t)v : (ky_uint_t)v;
        // The same room as for the value as a big integer (of one or two
        // digits), so that callers' buffers are used, or replaced, exactly
        // as for that conversion.
        size_t prefix_len = prefix != nullptr ? strlen(prefix) : 0;
        size_t need = mpz_as_str_size_for_len(mag >> MPZ_DIG_SIZE != 0 ? 2 : 1, (unsigned)base, prefix_len, comma);
        if (need > *buf_size) {
            *buf = m_new(char, need);
            *buf_size = need;
        }
        *fmt_size = small_int_as_str(v, (unsigned)base, prefix, prefix_len, base_char, comma, *buf);
        return *buf;
    }
    mpz_view_t view;
    const mpz_t *z = mpz_of(o, &view);
    size_t need = mpz_as_str_size(z, (unsigned)base, prefix, comma);
    if (need > *buf_size) {
        *buf = m_new(char, need);
        *buf_size = need;
    }
    *fmt_size = mpz_as_str_inpl(z, (unsigned)base, prefix, base_char, comma, *buf);
    return *buf;
}

// ---------------------------------------------------------------------------
// Integer text.

size_t ky_parse_num_base(const char *str, size_t len, int *base) {
    // Returns how many characters of prefix to skip and settles *base, where 0 asks for detection.
    // With fewer than two characters there is no prefix to find, so a lone "0" ends up in base 10.
    size_t skip = 0;
    if (len >= 2 && str[0] == '0') {
        // Setting bit 0x20 turns an ASCII capital into its small letter, so 0X and 0x are treated
        // alike.
        char c = (char)(str[1] | 0x20);
        int prefix_base = c == 'x' ? 16 : c == 'o' ? 8 : c == 'b' ? 2 : 0;
        // A prefix counts only when the base is open or agrees with it. "0b1" with base 16 is not
        // skipped, so its b is read as a digit and the value is 177.
        if (prefix_base != 0 && (*base == 0 || *base == prefix_base)) {
            *base = prefix_base;
            skip = 2;
        } else if (prefix_base == 0 && *base == 0) {
            // A leading 0 without a prefix letter: base "1" admits only
            // further zeros, so 00 is accepted and 012 is not.
            *base = 1;
        }
    }
    if (*base == 0) {
        *base = 10;
    }
    return skip;
}

// Accepts white space, a sign, a prefix, digits and white space again, in that order, and demands
// that the text ends there. lex is given when the number comes from source text, and it decides
// which exception is raised.
ky_obj_t ky_parse_num_integer(const char *str, size_t len, int base, ky_lexer_t *lex) {
    const char *top = str + len;
    // Tested before ky_parse_num_base, which may set base to 1 for its own use; a caller asking
    // for base 1 is refused.
    if (base != 0 && (base < 2 || base > 36)) {
        ky_arg_error_invalid(KY_QSTR_base);
    }
    while (str < top && unichar_isspace((unsigned char)*str)) {
        ++str;
    }
    bool neg = false;
    if (str < top && (*str == '+' || *str == '-')) {
        neg = *str == '-';
        ++str;
    }
    str += ky_parse_num_base(str, (size_t)(top - str), &base);

    // Accumulate the magnitude in a machine word while it stays within the
    // small-int range; past it the digits are read again as a big integer.
    const ky_uint_t limit = neg ? (ky_uint_t)1 << 30 : (ky_uint_t)KY_SMALL_INT_MAX;
    // Remembers where the digits start, so they can be read a second time if the value outgrows
    // the word.
    const char *digits = str;
    ky_uint_t mag = 0;
    bool any_digit = false;
    bool big = false;
    for (; str < top; ++str) {
        char c = *str;
        unsigned d;
        // An underscore is passed over without setting any_digit, so a text of underscores alone
        // is rejected.
        if (c == '_') {
            continue;
        } else if (c >= '0' && c <= '9') {
            d = (unsigned)(c - '0');
        } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
            d = (unsigned)((c | 0x20) - 'a') + 10;
        } else {
            break;
        }
        // A character that is no digit in this base ends the number, and the test after the loop
        // then fails because the text is not used up.
        if (d >= (unsigned)base) {
            break;
        }
        any_digit = true;
        if (!big) {
            // Checks before multiplying, so mag cannot overflow. With limit 1073741823 and mag
            // 107374182, the digit 3 allows up to 107374182 and is added, while 4 allows only
            // 107374181 and sets big. For a negative number the limit is one higher, so
            // -1073741824 is still a small int.
            if (mag > (limit - d) / (unsigned)base) {
                // From here mag is no longer kept up, but the loop goes on, to check the remaining
                // digits and find where they end.
                big = true;
            } else {
                mag = mag * (unsigned)base + d;
            }
        }
    }
    const char *digits_end = str;
    while (str < top && unichar_isspace((unsigned char)*str)) {
        ++str;
    }
    if (str != top || !any_digit) {
        // Base 1 exists only inside the parser, for a leading 0 whose base was to be detected, so
        // the message reports it as the 0 that the caller passed.
        ky_obj_t exc = ky_obj_new_exception_msg_varg(lex != nullptr ? &ky_type_SyntaxError : &ky_type_ValueError,
                                                     KY_ERROR_TEXT("invalid syntax for integer with base %d"),
                                                     base == 1 ? 0 : base);
        if (lex != nullptr) {
            // Points the SyntaxError at the source line of the token, which a later traceback
            // could not know.
            ky_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, KY_QSTR_NULL);
        }
        nlr_raise(exc);
    }
    if (!big) {
        return ky_obj_new_small_int(neg ? -(ky_int_t)mag : (ky_int_t)mag);
    }
    // Only the digits are passed on: the sign travels as neg, and the prefix and the white space
    // lie outside the range. The pointer's advance is not needed, as the syntax has been checked.
    return ky_obj_new_int_from_str_len(&digits, (size_t)(digits_end - digits), neg, (unsigned)base);
}

// ---------------------------------------------------------------------------
// The type.

namespace {

void int_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t len;
    char *text = ky_obj_int_formatted(&buf, &buf_size, &len, self_in, 10, nullptr, 'a', 0);
    print->print_strn(print->data, text, len);
    // A changed pointer means that ky_obj_int_formatted allocated a buffer, and buf_size then
    // holds the allocated size that m_del is given.
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
}

// With one argument the order of attempts matters: ints, text and floats are recognised directly,
// then the object is asked for an int of its own, then read as a buffer of digits, and last of all
// taken as a float.
ky_obj_t int_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type;
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(0, 2, false));
    if (n_args == 0) {
        return ky_obj_new_small_int(0);
    }
    ky_buffer_info_t bufinfo;
    // An explicit base makes sense only for text, so the first argument must offer a buffer, and a
    // number there raises. int("ff", 16) gives 255.
    if (n_args == 2) {
        ky_get_buffer(args[0], &bufinfo, KY_BUFFER_READ | KY_BUFFER_RAISE_IF_UNSUPPORTED);
        ky_int_t base = ky_obj_get_int(args[1]);
        return ky_parse_num_integer((const char *)bufinfo.buf, bufinfo.len, (int)base, nullptr);
    }
    ky_obj_t arg = bool_to_int(args[0]);
    if (is_int(arg)) {
        return arg;
    }
    if (ky_obj_is_str(arg)) {
        // A str has no int conversion of its own: its text is parsed, as
        // any readable buffer's below.
        size_t len;
        const char *text = ky_obj_str_get_data(arg, &len);
        return ky_parse_num_integer(text, len, 10, nullptr);
    }
    if (ky_obj_is_float(arg)) {
        return ky_obj_new_int_from_float(ky_obj_float_get(arg));
    }
    ky_obj_t as_int = ky_unary_op(KY_UNARY_OP_INT_MAYBE, arg);
    if (as_int != KY_OBJ_NULL) {
        return as_int;
    }
    // Without the raise flag an object that has no buffer just gives false, which leaves the float
    // conversion to be tried.
    if (ky_get_buffer(arg, &bufinfo, KY_BUFFER_READ)) {
        return ky_parse_num_integer((const char *)bufinfo.buf, bufinfo.len, 10, nullptr);
    }
    float f;
    if (ky_obj_get_float_maybe(arg, &f)) {
        return ky_obj_new_int_from_float(f);
    }
    ky_raise_TypeError_int_conversion(arg);
}

// Counts the bits of the magnitude, so the sign makes no difference: 256 and -256 both give 9, and
// 0 gives 0.
ky_obj_t int_bit_length(ky_obj_t self_in) {
    self_in = bool_to_int(self_in);
    if (ky_obj_is_small_int(self_in)) {
        ky_int_t v = ky_obj_small_int_value(self_in);
        ky_uint_t mag = v < 0 ? -(ky_uint_t)v : (ky_uint_t)v;
        return ky_obj_new_small_int(mag == 0 ? 0 : 32 - __builtin_clz(mag));
    }
    return ky_obj_new_int_from_uint((ky_uint_t)mpz_bit_length(&ky_obj_to_ptr<const ky_obj_int_t>(self_in)->mpz));
}

// 'big' (true) or 'little' (false); anything else is invalid.
bool arg_big_endian(ky_obj_t order) {
    if (ky_obj_is_str(order)) {
        size_t len;
        const char *s = ky_obj_str_get_data(order, &len);
        // The length is compared first, so memcmp never reads past the end of a shorter string.
        if (len == 3 && memcmp(s, "big", 3) == 0) {
            return true;
        }
        if (len == 6 && memcmp(s, "little", 6) == 0) {
            return false;
        }
    }
    ky_arg_error_invalid(KY_QSTR_byteorder);
}

ky_obj_t int_to_bytes(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    // These indexes must stay in the order of the entries in the table below, as vals is filled in
    // that order.
    enum { ARG_length, ARG_byteorder, ARG_signed };
    static const ky_arg_t allowed[] = {
        {KY_QSTR_length, KY_ARG_INT, {.u_int = 1}},
        {KY_QSTR_byteorder, KY_ARG_OBJ, {.u_rom_obj = KY_ROM_QSTR(KY_QSTR_big)}},
        {KY_QSTR_signed, KY_ARG_BOOL | KY_ARG_KW_ONLY, {.u_bool = false}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed)];
    // args[0] is the int itself and is not among the parsed arguments. The function object demands
    // at least one argument, so n_args - 1 cannot wrap.
    ky_arg_parse_all(n_args - 1, args + 1, kw_args, KY_ARRAY_SIZE(allowed), allowed, vals);
    ky_obj_t self = bool_to_int(args[0]);
    ky_int_t len = vals[ARG_length].u_int;
    if (len < 0) {
        ky_raise_msg(&ky_type_ValueError, nullptr);
    }
    bool big_endian = arg_big_endian(vals[ARG_byteorder].u_obj);
    // Comes before the buffer is made and protects against silent truncation: 300 needs 9 bits,
    // hence two bytes, and raises for a length of 1. Without signed=True every negative value is
    // refused here.
    if (!ky_obj_int_fits_bytes(self, (size_t)len, vals[ARG_signed].u_bool)) {
        ky_raise_OverflowError_varg(KY_ERROR_TEXT("value must fit in %d byte(s)"), (int)len);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)len);
    ky_obj_int_to_bytes_impl(self, big_endian, (size_t)len, (uint8_t *)vstr.buf);
    return ky_obj_new_bytes_from_vstr(&vstr);
}

ky_obj_t int_from_bytes(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    enum { ARG_bytes, ARG_byteorder, ARG_signed };
    static const ky_arg_t allowed[] = {
        {KY_QSTR_bytes, KY_ARG_OBJ | KY_ARG_REQUIRED, {.u_rom_obj = KY_OBJ_NULL}},
        {KY_QSTR_byteorder, KY_ARG_OBJ, {.u_rom_obj = KY_ROM_QSTR(KY_QSTR_big)}},
        {KY_QSTR_signed, KY_ARG_BOOL | KY_ARG_KW_ONLY, {.u_bool = false}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed)];
    // args[0] is the class.
    ky_arg_parse_all(n_args - 1, args + 1, kw_args, KY_ARRAY_SIZE(allowed), allowed, vals);
    // Only unsigned reading is available, so signed=True raises instead of returning a wrong
    // value.
    if (vals[ARG_signed].u_bool) {
        ky_raise_NotImplementedError_varg(KY_ERROR_TEXT("%q=%q"), (qstr)KY_QSTR_signed, (qstr)KY_QSTR_True);
    }
    bool big_endian = arg_big_endian(vals[ARG_byteorder].u_obj);
    ky_buffer_info_t bufinfo;
    ky_get_buffer(vals[ARG_bytes].u_obj, &bufinfo, KY_BUFFER_READ | KY_BUFFER_RAISE_IF_UNSUPPORTED);
    return ky_obj_int_from_bytes_impl(big_endian, bufinfo.len, (const uint8_t *)bufinfo.buf);
}

// A read-only class-method wrapper: the record of the class code.
struct rom_classmethod_t {
    // The fields must have the same layout as the record that the class code reads, because it
    // sees this object only through its type.
    ky_obj_base_t base;
    ky_const_obj_t fun;
};

}  // namespace

KY_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);
KY_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);
KY_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 2, int_from_bytes);
// constinit makes the build fail if the record would need code at start-up to fill it. Wrapping
// the function as a class method is what puts the class in args[0] of int_from_bytes.
constinit const rom_classmethod_t int_from_bytes_obj = {{&ky_type_classmethod}, KY_ROM_PTR(&int_from_bytes_fun_obj)};

static const ky_rom_map_elem_t int_locals_dict_table[] = {
    {KY_ROM_QSTR(KY_QSTR_bit_length), KY_ROM_PTR(&int_bit_length_obj)},
    {KY_ROM_QSTR(KY_QSTR_from_bytes), KY_ROM_PTR(&int_from_bytes_obj)},
    {KY_ROM_QSTR(KY_QSTR_to_bytes), KY_ROM_PTR(&int_to_bytes_obj)},
};
// Shared with bool, a subclass of int.
KY_DEFINE_CONST_DICT(ky_obj_int_locals_dict, int_locals_dict_table);

// The binary operation in this table is the same function that the overflow hook calls. As bool
// shares the method table, True and False can arrive as self, which is why the methods begin by
// converting them.
KY_DEFINE_CONST_OBJ_TYPE(ky_type_int, KY_QSTR_int, KY_TYPE_FLAG_PRINT_JSON,
    KY_SLOT(make_new, int_make_new),
    KY_SLOT(print, int_print),
    KY_SLOT(unary_op, ky_obj_int_unary_op),
    KY_SLOT(binary_op, ky_obj_int_binary_op),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&ky_obj_int_locals_dict)));
