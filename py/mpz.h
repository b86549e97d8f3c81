// Arbitrary-precision integers: a sign and a magnitude of 16-bit digits in
// the GC heap, least significant digit first.
//
// 16-bit digits keep every digit product inside 32 bits, so nothing here
// needs 64-bit multiplication on the board's processor. The magnitude is
// normalised (the top digit in use is non-zero) and zero is never negative.
//
// Every operation takes its destination first and may be given the same
// number as destination and operand. A number with fixed_dig set has a digit
// buffer owned by its caller (usually two digits on the stack, holding a
// small int for a mixed operation); such a number is only ever read, and
// growing it is an internal fault.
//
// Digit counts are capped at MPZ_DIG_MAX, far beyond any heap of the board:
// a result that would need more raises MemoryError, and with the cap every
// count and bit count computed here fits comfortably in 32 bits.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/kyconfig.h"

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
typedef int32_t mpz_dbl_dig_signed_t;
#define MPZ_DIG_SIZE (16)
#define MPZ_DIG_MASK ((mpz_dbl_dig_t)0xffff)

// 2^26 digits are 128 MiB; bit counts then stay below 2^30.
#define MPZ_DIG_MAX ((size_t)1 << 26)

// Digits needed for a machine word and for a 64-bit value.
#define MPZ_NUM_DIG_FOR_INT (2)
#define MPZ_NUM_DIG_FOR_LL (4)

struct mpz_t {
    size_t neg : 1;
    size_t fixed_dig : 1;
    size_t alloc : 30;
    size_t len;
    mpz_dig_t *dig;
};
static_assert(sizeof(mpz_t) == 12);

// Life cycle.
void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, ky_int_t val);
// A read-only number over the caller's buffer of alloc digits (at least
// MPZ_NUM_DIG_FOR_INT).
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, ky_int_t val);
void mpz_deinit(mpz_t *z);

// Assignment.
void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, ky_int_t val);
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed);
// The integer part of f (truncation towards zero); f must be finite.
void mpz_set_from_float(mpz_t *z, float f);
// Digits of base (2..36) from str[0..len): 0-9, then letters of either case;
// underscores between them are skipped. Stops at the first character that is
// not a digit of the base and returns the number of characters used.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned base);
// The unsigned magnitude held in buf[0..len).
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf);

// Tests and comparison.
inline bool mpz_is_zero(const mpz_t *z) { return z->len == 0; }
inline bool mpz_is_neg(const mpz_t *z) { return z->neg != 0; }
// -1, 0 or 1 as a < b, a == b, a > b.
int mpz_cmp(const mpz_t *a, const mpz_t *b);
// Bits of the magnitude (0 for 0).
size_t mpz_bit_length(const mpz_t *z);

// Arithmetic.
void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
// ~z, that is -z - 1.
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
// Arithmetic shift: negative values round towards minus infinity.
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// lhs ** rhs for rhs >= 0 (a negative rhs is treated as 0).
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// lhs ** rhs modulo mod, rhs >= 0 and mod != 0; the result has the sign of
// mod (floor modulo), as Python's pow(a, b, m).
void mpz_pow3_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, const mpz_t *mod);
// Bitwise operations on the infinite two's-complement forms.
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Floor division and modulo (rhs != 0): quo = floor(lhs / rhs), rem has the
// sign of rhs. Either of quo and rem may be null when not wanted; they must
// be distinct numbers.
void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs);

// Conversions.
// The low 32 bits of the magnitude, negated for negative values.
ky_int_t mpz_as_int_truncated(const mpz_t *z);
inline ky_int_t mpz_hash(const mpz_t *z) { return mpz_as_int_truncated(z); }
// The value when its magnitude fits in 31 bits.
bool mpz_as_int_checked(const mpz_t *z, ky_int_t *value);
// The value when it is non-negative and fits in 32 bits.
bool mpz_as_uint_checked(const mpz_t *z, ky_uint_t *value);
// The value when it fits a signed (or, with is_signed false, an unsigned)
// 64-bit word; the unsigned result is returned through the same type.
bool mpz_as_ll_checked(const mpz_t *z, long long *value, bool is_signed);
// Single precision: digits accumulated from the top.
float mpz_as_float(const mpz_t *z);
// The two's-complement form of z in exactly len bytes (higher bits are cut
// off; the rest is filled with the sign).
void mpz_as_bytes(const mpz_t *z, bool big_endian, size_t len, uint8_t *buf);
// The size of text buffer mpz_as_str_inpl needs, or 0 when that size would
// not fit a size_t.
size_t mpz_as_str_size(const mpz_t *z, unsigned base, const char *prefix, char comma);
// The same for a value of len digits (0 counts as 1) and a prefix of
// prefix_len characters.
inline size_t mpz_as_str_size_for_len(size_t len, unsigned base, size_t prefix_len, char comma) {
    size_t bits = (len == 0 ? 1 : len) * MPZ_DIG_SIZE;
    // floor(log2(base)): a lower bound of the bits each digit holds.
    size_t digits = bits / (31 - (unsigned)__builtin_clz(base)) + 1;
    size_t seps = comma ? digits / (base == 10 ? 3 : 4) : 0;
    return digits + seps + prefix_len + 3;
}
// Writes z in base 2..36 into str (room from mpz_as_str_size): sign, prefix,
// digits (letters from base_char, 'a' or 'A') and, when comma is non-zero,
// that separator every 3 digits in base 10 and every 4 otherwise. Adds a NUL
// and returns the length.
size_t mpz_as_str_inpl(const mpz_t *z, unsigned base, const char *prefix, char base_char, char comma, char *str);
