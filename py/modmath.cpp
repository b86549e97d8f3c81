// The math module, in single precision through the platform's library.
//
// Only sqrt and log check their domain ("math domain error"); every other
// function returns what the library gives, infinities and NaNs included.
#include <math.h>

#include "py/builtin.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

// Control does not come back from here, so callers need no else branch or return after the call.
[[noreturn]] void raise_domain_error(void) {
    ky_raise_ValueError(KY_ERROR_TEXT("math domain error"));
}

inline ky_obj_t new_float(float f) { return ky_obj_new_float(f); }

// One-argument functions that map a float to a float.
#define MATH_FUN_1(name, expr) \
    ky_obj_t math_##name(ky_obj_t x_in) { \
        float x = ky_obj_get_float(x_in); \
        return new_float(expr); \
    } \
    KY_DEFINE_CONST_FUN_OBJ_1(math_##name##_obj, math_##name);

// Two-argument functions that map two floats to a float.
#define MATH_FUN_2(name, expr) \
    ky_obj_t math_##name(ky_obj_t x_in, ky_obj_t y_in) { \
        float x = ky_obj_get_float(x_in); \
        float y = ky_obj_get_float(y_in); \
        return new_float(expr); \
    } \
    KY_DEFINE_CONST_FUN_OBJ_2(math_##name##_obj, math_##name);

// Tests on one float.
#define MATH_FUN_BOOL(name, expr) \
    ky_obj_t math_##name(ky_obj_t x_in) { \
        float x = ky_obj_get_float(x_in); \
        return ky_obj_new_bool(expr); \
    } \
    KY_DEFINE_CONST_FUN_OBJ_1(math_##name##_obj, math_##name);

// Functions whose result is an int (NaN and infinities raise).
#define MATH_FUN_INT(name, expr) \
    ky_obj_t math_##name(ky_obj_t x_in) { \
        if (ky_obj_is_small_int(x_in) || ky_obj_is_type(x_in, &ky_type_int)) { \
            return x_in; \
        } \
        float x = ky_obj_get_float(x_in); \
        return ky_obj_new_int_from_float(expr); \
    } \
    KY_DEFINE_CONST_FUN_OBJ_1(math_##name##_obj, math_##name);

// The suffix rounds the literal to the nearest float, about 3.1415927. Both math.pi and the two
// angle conversions use this constant, so they agree with each other.
constexpr float PI = 3.14159265358979323846f;

// NaN compares false with zero, so it passes the test below and comes back from sqrtf as NaN.
// Minus infinity is caught by the test.
ky_obj_t math_sqrt(ky_obj_t x_in) {
    float x = ky_obj_get_float(x_in);
    // -0.0 is not below zero: its root is -0.0.
    if (x < 0.0f) {
        raise_domain_error();
    }
    return new_float(sqrtf(x));
}
KY_DEFINE_CONST_FUN_OBJ_1(math_sqrt_obj, math_sqrt);

// Takes log(x) or log(x, base), the latter as a quotient of natural logarithms: log(8, 2) is about
// 2.0794 / 0.6931, or 3. Both logarithms and the division round, so a whole result may be off in
// its last bits.
ky_obj_t math_log(size_t n_args, const ky_obj_t *args) {
    float x = ky_obj_get_float(args[0]);
    // Zero is refused here, unlike in math_sqrt, because its logarithm would be minus infinity.
    // NaN passes.
    if (x <= 0.0f) {
        raise_domain_error();
    }
    float l = logf(x);
    if (n_args == 2) {
        float base = ky_obj_get_float(args[1]);
        // Base 1 has logarithm 0 and would make the division below a division by zero. Bases
        // between 0 and 1 are valid and turn the sign round: log(8, 0.5) is about -3.
        if (base <= 0.0f || base == 1.0f) {
            raise_domain_error();
        }
        l /= logf(base);
    }
    return new_float(l);
}
// The bounds 1 and 2 are what lets math_log read args[0] unchecked and take any count but 2 as a
// call without a base.
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);

// Each line of this list defines a function and the math_..._obj that the globals table points to.
// For atan2 the first argument, here x, is the vertical coordinate. The result of fmod takes the
// sign of its first argument: fmod(-7, 3) is -1, not 2. ceil, floor and trunc hand an int back
// unchanged, since a trip through a float would lose digits: 16777217 would become 16777216.
MATH_FUN_2(pow, powf(x, y))
MATH_FUN_1(exp, expf(x))
MATH_FUN_1(cos, cosf(x))
MATH_FUN_1(sin, sinf(x))
MATH_FUN_1(tan, tanf(x))
MATH_FUN_1(acos, acosf(x))
MATH_FUN_1(asin, asinf(x))
MATH_FUN_1(atan, atanf(x))
MATH_FUN_2(atan2, atan2f(x, y))
MATH_FUN_2(copysign, copysignf(x, y))
MATH_FUN_1(fabs, fabsf(x))
MATH_FUN_2(fmod, fmodf(x, y))
MATH_FUN_1(radians, x * (PI / 180.0f))
MATH_FUN_1(degrees, x * (180.0f / PI))
MATH_FUN_BOOL(isfinite, isfinite(x))
MATH_FUN_BOOL(isinf, isinf(x))
MATH_FUN_BOOL(isnan, isnan(x))
MATH_FUN_INT(ceil, ceilf(x))
MATH_FUN_INT(floor, floorf(x))
MATH_FUN_INT(trunc, truncf(x))

// frexp(x): (m, e) with x == m * 2**e and 0.5 <= |m| < 1 (m == x for 0,
// infinities and NaN).
ky_obj_t math_frexp(ky_obj_t x_in) {
    // C leaves the exponent unspecified for infinities and NaN, so the starting 0 gives e a
    // defined value even if the library stores nothing.
    int e = 0;
    float m = frexpf(ky_obj_get_float(x_in), &e);
    // A float's exponent here lies between -148 and 128, so it fits a small int. For 8.0 the pair
    // is (0.5, 4), as 0.5 * 2**4 is 8.
    ky_obj_t items[2] = {new_float(m), ky_obj_new_small_int(e)};
    return ky_obj_new_tuple(2, items);
}
KY_DEFINE_CONST_FUN_OBJ_1(math_frexp_obj, math_frexp);

// Computes x * 2**e, the reverse of math_frexp: ldexp(0.5, 4) is 8.0. A result too large for a
// float becomes an infinity.
ky_obj_t math_ldexp(ky_obj_t x_in, ky_obj_t e_in) {
    return new_float(ldexpf(ky_obj_get_float(x_in), (int)ky_obj_get_int(e_in)));
}
KY_DEFINE_CONST_FUN_OBJ_2(math_ldexp_obj, math_ldexp);

// modf(x): (fractional part, integral part), both floats with x's sign.
ky_obj_t math_modf(ky_obj_t x_in) {
    float ipart;
    // modff cuts toward zero and stores the whole part through the pointer, so ipart is set before
    // it is read: -3.25 gives (-0.25, -3.0).
    float frac = modff(ky_obj_get_float(x_in), &ipart);
    ky_obj_t items[2] = {new_float(frac), new_float(ipart)};
    return ky_obj_new_tuple(2, items);
}
KY_DEFINE_CONST_FUN_OBJ_1(math_modf_obj, math_modf);

// A new function needs a row here as well as its definition above, or the module has no name for
// it.
const ky_rom_map_elem_t math_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_math)},
    {KY_ROM_QSTR(KY_QSTR_e), ky_obj_new_float(2.71828182845904523536f)},
    {KY_ROM_QSTR(KY_QSTR_pi), ky_obj_new_float(PI)},
    {KY_ROM_QSTR(KY_QSTR_sqrt), KY_ROM_PTR(&math_sqrt_obj)},
    {KY_ROM_QSTR(KY_QSTR_pow), KY_ROM_PTR(&math_pow_obj)},
    {KY_ROM_QSTR(KY_QSTR_exp), KY_ROM_PTR(&math_exp_obj)},
    {KY_ROM_QSTR(KY_QSTR_log), KY_ROM_PTR(&math_log_obj)},
    {KY_ROM_QSTR(KY_QSTR_cos), KY_ROM_PTR(&math_cos_obj)},
    {KY_ROM_QSTR(KY_QSTR_sin), KY_ROM_PTR(&math_sin_obj)},
    {KY_ROM_QSTR(KY_QSTR_tan), KY_ROM_PTR(&math_tan_obj)},
    {KY_ROM_QSTR(KY_QSTR_acos), KY_ROM_PTR(&math_acos_obj)},
    {KY_ROM_QSTR(KY_QSTR_asin), KY_ROM_PTR(&math_asin_obj)},
    {KY_ROM_QSTR(KY_QSTR_atan), KY_ROM_PTR(&math_atan_obj)},
    {KY_ROM_QSTR(KY_QSTR_atan2), KY_ROM_PTR(&math_atan2_obj)},
    {KY_ROM_QSTR(KY_QSTR_ceil), KY_ROM_PTR(&math_ceil_obj)},
    {KY_ROM_QSTR(KY_QSTR_copysign), KY_ROM_PTR(&math_copysign_obj)},
    {KY_ROM_QSTR(KY_QSTR_fabs), KY_ROM_PTR(&math_fabs_obj)},
    {KY_ROM_QSTR(KY_QSTR_floor), KY_ROM_PTR(&math_floor_obj)},
    {KY_ROM_QSTR(KY_QSTR_fmod), KY_ROM_PTR(&math_fmod_obj)},
    {KY_ROM_QSTR(KY_QSTR_frexp), KY_ROM_PTR(&math_frexp_obj)},
    {KY_ROM_QSTR(KY_QSTR_ldexp), KY_ROM_PTR(&math_ldexp_obj)},
    {KY_ROM_QSTR(KY_QSTR_modf), KY_ROM_PTR(&math_modf_obj)},
    {KY_ROM_QSTR(KY_QSTR_isfinite), KY_ROM_PTR(&math_isfinite_obj)},
    {KY_ROM_QSTR(KY_QSTR_isinf), KY_ROM_PTR(&math_isinf_obj)},
    {KY_ROM_QSTR(KY_QSTR_isnan), KY_ROM_PTR(&math_isnan_obj)},
    {KY_ROM_QSTR(KY_QSTR_trunc), KY_ROM_PTR(&math_trunc_obj)},
    {KY_ROM_QSTR(KY_QSTR_radians), KY_ROM_PTR(&math_radians_obj)},
    {KY_ROM_QSTR(KY_QSTR_degrees), KY_ROM_PTR(&math_degrees_obj)},
};

}  // namespace

static KY_DEFINE_CONST_DICT(math_module_globals, math_module_globals_table);

// The module field takes a pointer to a non-const dict, hence the cast. The dict itself is const
// and must not be written through it.
constinit const ky_obj_module_t ky_module_math = {{&ky_type_module}, const_cast<ky_obj_dict_t *>(&math_module_globals)};
