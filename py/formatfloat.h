// Writing single-precision floats as text.
#pragma once

#include <stddef.h>

// Precision value that asks for the shortest text that reads back to the
// same float word (repr).
#define KY_FLOAT_REPR_PREC (99)

// Writes f into buf (buf_size bytes, which must be more than 18) as text and
// NUL-terminates it; returns the length. fmt is 'e' (exponent), 'f' (fixed),
// 'g' (general: fixed for decimal exponents from -4 to below the precision,
// else exponent, trailing zeros removed) or '%' (fixed, of 100 * f, with '%'
// after it); the upper-case letters give upper-case output. prec < 0 means
// 6; KY_FLOAT_REPR_PREC with 'g' gives the shortest text of at most 9
// significant digits that reads back to the same float word (fixed notation
// for exponents -4 to 15). sign is written before non-negative values (0
// for none, '+' or ' '). Infinity and NaN are inf and nan (INF, NAN). Texts
// that would not fit are shortened: a fixed-notation number whose integer
// part does not fit is written in 'g' format, and precisions are reduced to
// what fits. At most 9 significant digits are exact; further ones are zeros.
int ky_format_float(float f, char *buf, size_t buf_size, char fmt, int prec, char sign);
