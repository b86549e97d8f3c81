// Complex numbers: heap objects holding two single-precision parts.
#include <math.h>

#include "py/formatfloat.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// The generic conversion reaches complex objects through this hook.
extern bool (*ky_obj_complex_get_hook)(ky_obj_t o, float *real, float *imag);

namespace {

// On a false return neither output is written, so callers that go on must have set their own
// defaults.
bool complex_get_maybe(ky_obj_t o, float *real, float *imag) {
    if (!ky_obj_is_type(o, &ky_type_complex)) {
        return false;
    }
    ky_obj_complex_get(o, real, imag);
    return true;
}

// The constructor exists for its side effect: the static object below runs it during static
// initialization, which fills the hook without a call from elsewhere.
struct complex_hook_installer {
    complex_hook_installer() { ky_obj_complex_get_hook = complex_get_maybe; }
};
complex_hook_installer install_complex_hook;

// The right operand of a complex operation: an int, bool, float or complex.
bool operand_as_complex(ky_obj_t o, float *real, float *imag) {
    *imag = 0.0f;
    // Integers are rounded to single precision here: 16777217 becomes 16777216.
    if (ky_obj_is_float(o)) {
        *real = ky_obj_float_get(o);
    } else if (ky_obj_is_small_int(o)) {
        *real = (float)ky_obj_small_int_value(o);
    } else if (o == ky_const_false || o == ky_const_true) {
        *real = o == ky_const_true ? 1.0f : 0.0f;
    } else if (ky_obj_is_type(o, &ky_type_int)) {
        *real = ky_obj_int_as_float_impl(o);
    } else {
        // A complex operand overwrites the zero put in *imag above. Anything else gives false with
        // *real unset, so the caller must stop there.
        return complex_get_maybe(o, real, imag);
    }
    return true;
}

// Writes one part in the float repr style (without the ".0" a float adds).
void print_part(const ky_print_t *print, float f, char sign) {
    char buf[24];
    int len = ky_format_float(f, buf, sizeof(buf), 'g', KY_FLOAT_REPR_PREC, sign);
    print->print_strn(print->data, buf, (size_t)len);
}

void complex_print(const ky_print_t *print, ky_obj_t self, ky_print_kind_t kind) {
    (void)kind;
    float real;
    float imag;
    ky_obj_complex_get(self, &real, &imag);
    // Negative zero also passes this test, so -0.0 with an imaginary part of 2 prints as 2j. A NaN
    // real part fails it and takes the bracketed form.
    if (real == 0.0f) {
        print_part(print, imag, 0);
        print->print_strn(print->data, "j", 1);
        return;
    }
    print->print_strn(print->data, "(", 1);
    print_part(print, real, 0);
    // Nothing else is printed between the parts, so the sign asked for here is what separates
    // them: 1 and 2 give (1+2j).
    print_part(print, imag, '+');
    print->print_strn(print->data, "j)", 2);
}

ky_obj_t complex_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type;
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(0, 2, false));
    if (n_args == 0) {
        return ky_obj_new_complex(0.0f, 0.0f);
    }
    if (n_args == 1) {
        ky_obj_t arg = args[0];
        if (ky_obj_is_str(arg)) {
            ky_buffer_info_t bufinfo;
            ky_get_buffer(arg, &bufinfo, KY_BUFFER_READ | KY_BUFFER_RAISE_IF_UNSUPPORTED);
            return ky_parse_num_decimal((const char *)bufinfo.buf, bufinfo.len, true, true, nullptr);
        }
        if (ky_obj_is_type(arg, &ky_type_complex)) {
            // The parts cannot be changed from Python, so the same object can be handed back
            // instead of a copy.
            return arg;
        }
        float real;
        float imag;
        ky_obj_get_complex(arg, &real, &imag);
        return ky_obj_new_complex(real, imag);
    }
    // (r1 + i1 j) + (r2 + i2 j) j
    float r1;
    // i1 and i2 start at zero because complex_get_maybe leaves them alone when the argument is a
    // plain real number.
    float i1 = 0.0f;
    float r2;
    float i2 = 0.0f;
    if (!complex_get_maybe(args[0], &r1, &i1)) {
        r1 = ky_obj_get_float(args[0]);
    }
    if (!complex_get_maybe(args[1], &r2, &i2)) {
        r2 = ky_obj_get_float(args[1]);
    }
    // Multiplying the second argument by j turns its imaginary part into a negative real one:
    // complex(1+2j, 3+4j) gives (1 - 4) + (2 + 3)j, which is -3+5j.
    return ky_obj_new_complex(r1 - i2, i1 + r2);
}

ky_obj_t complex_unary_op(ky_unary_op_t op, ky_obj_t self) {
    float real;
    float imag;
    ky_obj_complex_get(self, &real, &imag);
    switch (op) {
        // A NaN part compares unequal to zero, so it makes the number true.
        case KY_UNARY_OP_BOOL: return ky_obj_new_bool(real != 0.0f || imag != 0.0f);
        case KY_UNARY_OP_POSITIVE:
        case KY_UNARY_OP_COMPLEX_MAYBE: return self;
        case KY_UNARY_OP_NEGATIVE: return ky_obj_new_complex(-real, -imag);
        // hypotf: sqrt(a^2 + b^2) without the squares overflowing.
        case KY_UNARY_OP_ABS: return ky_obj_new_float(hypotf(real, imag));
        // Two equal parts cancel out, so 1+1j and 2+2j both hash to 0; that is a collision, which
        // equality then sorts out.
        case KY_UNARY_OP_HASH: return ky_obj_new_small_int(ky_float_hash(real) ^ ky_float_hash(imag));
        default: return KY_OBJ_NULL;
    }
}

ky_obj_t complex_binary_op(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) {
    float real;
    float imag;
    ky_obj_complex_get(lhs, &real, &imag);
    return ky_obj_complex_binary_op(op, real, imag, rhs);
}

void complex_attr(ky_obj_t self, qstr attr, ky_obj_t *dest) {
    if (dest[0] != KY_OBJ_NULL) {
        return;  // the parts are read-only
    }
    float real;
    float imag;
    ky_obj_complex_get(self, &real, &imag);
    // Any other name leaves dest[0] null, which reports that nothing was found.
    if (attr == KY_QSTR_real) {
        dest[0] = ky_obj_new_float(real);
    } else if (attr == KY_QSTR_imag) {
        dest[0] = ky_obj_new_float(imag);
    }
}

}  // namespace

ky_obj_t ky_obj_new_complex(float real, float imag) {
    ky_obj_complex_t *o = ky_obj_malloc(ky_obj_complex_t, &ky_type_complex);
    o->real = real;
    o->imag = imag;
    return ky_obj_from_ptr(o);
}

void ky_obj_complex_get(ky_obj_t self, float *real, float *imag) {
    const ky_obj_complex_t *o = ky_obj_to_ptr<const ky_obj_complex_t>(self);
    *real = o->real;
    *imag = o->imag;
}

// Takes the left operand as two floats, so the left value need not be a complex object. A right
// operand that is not a number gives KY_OBJ_NULL, meaning the operation is not supported.
ky_obj_t ky_obj_complex_binary_op(ky_binary_op_t op, float a, float b, ky_obj_t rhs) {
    // In-place operators become the plain ones by a fixed offset, which needs both groups of the
    // enum to list their operators in the same order. The result is a new object.
    if (op >= KY_BINARY_OP_INPLACE_OR && op <= KY_BINARY_OP_INPLACE_POWER) {
        op = (ky_binary_op_t)(op + (KY_BINARY_OP_OR - KY_BINARY_OP_INPLACE_OR));
    }
    float c;
    float d;
    if (!operand_as_complex(rhs, &c, &d)) {
        return KY_OBJ_NULL;
    }
    // In a reversed operation rhs was written on the left, so the operands trade places. For 1 -
    // (2+3j) the call starts with a=2, b=3, c=1, d=0; after the swap the subtraction gives -1-3j.
    if (op >= KY_BINARY_OP_REVERSE_OR && op <= KY_BINARY_OP_REVERSE_POWER) {
        op = (ky_binary_op_t)(op - (KY_BINARY_OP_REVERSE_OR - KY_BINARY_OP_OR));
        float t = a;
        a = c;
        c = t;
        t = b;
        b = d;
        d = t;
    }
    switch (op) {
        // A NaN part makes a number unequal to itself, which is why the type carries the
        // not-reflexive flag.
        case KY_BINARY_OP_EQUAL: return ky_obj_new_bool(a == c && b == d);
        case KY_BINARY_OP_NOT_EQUAL: return ky_obj_new_bool(a != c || b != d);
        case KY_BINARY_OP_ADD: return ky_obj_new_complex(a + c, b + d);
        case KY_BINARY_OP_SUBTRACT: return ky_obj_new_complex(a - c, b - d);
        // For example (1+2j) * (3+4j) gives 3 - 8 and 4 + 6, so -5+10j.
        case KY_BINARY_OP_MULTIPLY: return ky_obj_new_complex(a * c - b * d, a * d + b * c);
        case KY_BINARY_OP_TRUE_DIVIDE:
            // A real divisor divides each part directly, without forming squares. The raise does
            // not return, so c is nonzero at the division.
            if (d == 0.0f) {
                if (c == 0.0f) {
                    ky_raise_msg(&ky_type_ZeroDivisionError, KY_ERROR_TEXT("complex divide by zero"));
                }
                return ky_obj_new_complex(a / c, b / c);
            }
            if (c == 0.0f) {
                // Dividing by dj swaps the parts and negates one: (1+2j) / 2j is 2/2 and -1/2, so
                // 1-0.5j.
                return ky_obj_new_complex(b / d, -a / d);
            } else {
                // Both sides are multiplied by the divisor's conjugate: (1+2j) / (3+4j) has den 25
                // and gives 11/25 and 2/25, so 0.44+0.08j.
                float den = c * c + d * d;
                return ky_obj_new_complex((a * c + b * d) / den, (b * c - a * d) / den);
            }
        case KY_BINARY_OP_FLOOR_DIVIDE:
            ky_raise_TypeError(KY_ERROR_TEXT("can't truncate-divide a complex number"));
        case KY_BINARY_OP_POWER: {
            // Zero has no logarithm, so a zero base is settled before the polar form below. Zero
            // to the power 0 is 1, to a positive real power 0, and other exponents raise.
            if (a == 0.0f && b == 0.0f) {
                if (d == 0.0f && c >= 0.0f) {
                    return ky_obj_new_complex(c == 0.0f ? 1.0f : 0.0f, 0.0f);
                }
                ky_raise_msg(&ky_type_ZeroDivisionError, KY_ERROR_TEXT("0.0 to a complex power"));
            }
            // The base is written as exp(ln_r + j*theta) and that exponent is multiplied by c +
            // dj; the real part of the product gives the magnitude, the imaginary part the angle.
            // For 1j ** 2, ln_r is 0 and theta is pi/2, so the magnitude is 1 and the angle pi:
            // -1, with a small rounding residue in the imaginary part.
            float ln_r = logf(hypotf(a, b));
            float theta = atan2f(b, a);
            float mag = expf(c * ln_r - d * theta);
            float angle = d * ln_r + c * theta;
            return ky_obj_new_complex(mag * cosf(angle), mag * sinf(angle));
        }
        default: return KY_OBJ_NULL;
    }
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_complex, KY_QSTR_complex,
    KY_TYPE_FLAG_EQ_NOT_REFLEXIVE | KY_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    KY_SLOT(make_new, complex_make_new),
    KY_SLOT(print, complex_print),
    KY_SLOT(unary_op, complex_unary_op),
    KY_SLOT(binary_op, complex_binary_op),
    KY_SLOT(attr, complex_attr));
