// Reading numbers written in decimal: float and complex literals, float()
// and complex() of text, and the read-back step of float formatting.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/lexer.h"
#include "py/obj.h"

// mant * 10^exp in single precision, computed as the reader does: exp is
// added to the binary exponent of mant and the result is multiplied by the
// (correctly rounded) power 5^exp, or divided by the exact power 5^-exp for
// -10 <= exp < 0. Values far outside the float range saturate to infinity
// or zero.
float ky_float_from_decimal(uint32_t mant, int32_t exp);

// A float or complex number from text: optional white space, a sign, then
// inf, infinity or nan (any case) or decimal digits with '_' ignored, an
// optional fraction and an optional exponent, then optional white space.
// allow_imag accepts a trailing j/J, which makes the value imaginary (a bare
// j is 1j). force_complex (complex(str)) always gives a complex number and
// accepts a real part followed by a signed imaginary part (1+2j). Bad text
// raises ValueError "invalid syntax for number", or a SyntaxError at the
// lexer's current line when lex is given.
ky_obj_t ky_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, ky_lexer_t *lex);

// The same reader without raising: true when str[0..len) is a whole real
// number (no imaginary part), its value in *value.
bool ky_parse_float_maybe(const char *str, size_t len, float *value);
