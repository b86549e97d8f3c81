// The int type: small integers in the object word and arbitrary-precision
// int objects on the heap.
//
// Results of binary operations are small ints whenever they fit. Negation,
// inversion and abs of an int object give an int object even when the value
// would fit a small int; comparison, equality and hashing treat both forms
// of one value alike.
#pragma once

#include <stddef.h>

#include "py/lexer.h"
#include "py/mpz.h"
#include "py/obj.h"

struct ky_obj_int_t {
    ky_obj_base_t base;
    mpz_t mpz;
};

struct ky_obj_dict_t;
// The int an object stands for when it is an instance of a user subclass
// of int (its native int), else the object itself.
ky_obj_t ky_obj_int_unwrap_subclass(ky_obj_t o);

// The methods of int, which bool shares.
extern const ky_obj_dict_t ky_obj_int_locals_dict;

// Construction: a small int when the value fits, else an int object.
ky_obj_t ky_obj_new_int(ky_int_t value);
ky_obj_t ky_obj_new_int_from_uint(ky_uint_t value);
ky_obj_t ky_obj_new_int_from_ll(long long value);
ky_obj_t ky_obj_new_int_from_ull(unsigned long long value);
// The integer part of f (truncation towards zero). NaN raises ValueError
// and an infinity OverflowError, both "can't convert %s to int".
ky_obj_t ky_obj_new_int_from_float(float f);
// An int object from the digits of base at *str (underscores between them
// are skipped); *str is advanced past the characters used.
ky_obj_t ky_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned base);
// An int (small when it fits) made from an unsigned magnitude in bytes.
ky_obj_t ky_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf);

// Conversion to machine words. o is a small int or an int object.
// get_checked raises OverflowError "overflow converting long int to machine
// word" when the magnitude needs more than 31 bits.
ky_int_t ky_obj_int_get_checked(ky_const_obj_t o);
// The low 32 bits of the magnitude, negated for negative values.
ky_int_t ky_obj_int_get_truncated(ky_const_obj_t o);
// The value as unsigned 32 bits; OverflowError as above when it is negative
// or does not fit.
ky_uint_t ky_obj_int_get_uint_checked(ky_const_obj_t o);
// The value when it fits a signed (or, with is_signed false, an unsigned)
// 64-bit word.
bool ky_obj_int_get_ll_maybe(ky_const_obj_t o, long long *value, bool is_signed);
// -1, 0 or 1.
int ky_obj_int_sign(ky_const_obj_t o);
// The nearest single-precision float (digits accumulated from the top).
float ky_obj_int_as_float_impl(ky_const_obj_t o);
// True when o fits in len bytes as a signed or unsigned integer.
bool ky_obj_int_fits_bytes(ky_const_obj_t o, size_t len, bool is_signed);
// The two's-complement form of o in exactly len bytes (bits above are cut
// off, the rest filled with the sign).
void ky_obj_int_to_bytes_impl(ky_const_obj_t o, bool big_endian, size_t len, uint8_t *buf);

// Operators, for the runtime. Both take small ints as well as int objects;
// the binary operation is also the int type's binary_op slot. The runtime's
// small-int fast path calls ky_obj_int_binary_op with the original small-int
// operands when a result does not fit (or for any operation it does not do
// itself). A null result means the operation is not supported for the pair.
ky_obj_t ky_obj_int_binary_op(ky_binary_op_t op, ky_obj_t lhs_in, ky_obj_t rhs_in);
ky_obj_t ky_obj_int_unary_op(ky_unary_op_t op, ky_obj_t o_in);
// pow(base, exp, mod) for integers: exp >= 0 (ValueError otherwise), mod
// non-zero (ValueError); the result has the sign of mod.
ky_obj_t ky_obj_int_pow3(ky_obj_t base, ky_obj_t exp, ky_obj_t mod);

// Floor division and modulo of small-int values (d != 0).
ky_int_t ky_small_int_floor_divide(ky_int_t num, ky_int_t denom);
ky_int_t ky_small_int_modulo(ky_int_t dividend, ky_int_t divisor);

// Text of o in base 2..36 for printing and formatting: a leading '-' for
// negative values, then prefix (may be null), then the digits with letters
// from base_char ('a' or 'A'), with the separator comma (0 for none) every 3
// digits in base 10 and every 4 otherwise. The text is NUL-terminated.
// *buf of *buf_size bytes is used when it is large enough; otherwise it is
// replaced by a heap buffer (the caller frees it with m_del(char, *buf,
// *buf_size) when *buf changed). Returns the text, its length in *fmt_size.
char *ky_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, ky_const_obj_t o, int base,
                           const char *prefix, char base_char, char comma);

// Integer text: literals (with lex given: errors become SyntaxError at the
// lexer's position) and int(text, base). Leading and trailing white space
// and a sign are allowed; base 0 takes the base from the prefix 0x, 0o or 0b
// (else 10, and a leading 0 then admits only zeros); base must be 0 or
// 2..36. Underscores between the digits are skipped. Errors raise
// ValueError "invalid syntax for integer with base %d".
ky_obj_t ky_parse_num_integer(const char *str, size_t len, int base, ky_lexer_t *lex);
// Prefix detection: updates *base (0 becomes 16, 8, 2, 1 or 10 as above)
// and returns the number of prefix characters to skip (0 or 2).
size_t ky_parse_num_base(const char *str, size_t len, int *base);
