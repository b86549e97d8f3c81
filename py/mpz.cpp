// Arbitrary-precision integer arithmetic on 16-bit digits.
//
// The mpn_ functions work on bare digit arrays (magnitudes); the mpz_
// functions add signs, memory management and aliasing rules on top.
#include "py/mpz.h"

#include <string.h>

#include "py/misc.h"
#include "supervisor/background_callback.h"

namespace {

// Multiplications whose multiplicand has at least this many digits let the
// background tasks run after every row of the multiplier.
constexpr size_t MUL_YIELD_DIGITS = 32;

// ---------------------------------------------------------------------------
// Magnitudes.

size_t mpn_normalise(const mpz_dig_t *d, size_t len) {
    while (len > 0 && d[len - 1] == 0) {
        --len;
    }
    return len;
}

int mpn_cmp(const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen != blen) {
        return alen < blen ? -1 : 1;
    }
    for (size_t i = alen; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// out = a + b with alen >= blen; out has room for alen + 1 digits and may be
// a or b (digit i is read before it is written).
size_t mpn_add(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    mpz_dbl_dig_t carry = 0;
    size_t i = 0;
    for (; i < blen; ++i) {
        carry += (mpz_dbl_dig_t)a[i] + b[i];
        out[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    for (; i < alen; ++i) {
        carry += a[i];
        out[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        out[i++] = (mpz_dig_t)carry;
    }
    return i;
}

// out = a - b with a >= b; out has room for alen digits and may be a or b.
size_t mpn_sub(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    mpz_dbl_dig_signed_t borrow = 0;
    size_t i = 0;
    for (; i < blen; ++i) {
        borrow += (mpz_dbl_dig_signed_t)a[i] - (mpz_dbl_dig_signed_t)b[i];
        out[i] = (mpz_dig_t)borrow;
        borrow >>= MPZ_DIG_SIZE;
    }
    for (; i < alen; ++i) {
        borrow += a[i];
        out[i] = (mpz_dig_t)borrow;
        borrow >>= MPZ_DIG_SIZE;
    }
    return mpn_normalise(out, alen);
}

// out = a * b; out has room for alen + blen digits and is neither a nor b.
size_t mpn_mul(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    memset(out, 0, (alen + blen) * sizeof(mpz_dig_t));
    for (size_t j = 0; j < blen; ++j) {
        mpz_dbl_dig_t bj = b[j];
        if (bj != 0) {
            // At most 0xffff + 0xffff * 0xffff + 0xffff: fits 32 bits.
            mpz_dbl_dig_t carry = 0;
            for (size_t i = 0; i < alen; ++i) {
                carry += out[i + j] + (mpz_dbl_dig_t)a[i] * bj;
                out[i + j] = (mpz_dig_t)carry;
                carry >>= MPZ_DIG_SIZE;
            }
            out[j + alen] = (mpz_dig_t)carry;
        }
        if (alen >= MUL_YIELD_DIGITS) {
            background_callback_run_all();
        }
    }
    return mpn_normalise(out, alen + blen);
}

// out = a << n bits; out has room for alen + n / 16 + 1 digits and may be a
// (the digits are moved from the top down).
size_t mpn_shl(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, size_t n) {
    size_t nd = n / MPZ_DIG_SIZE;
    unsigned nb = n % MPZ_DIG_SIZE;
    if (nb == 0) {
        memmove(out + nd, a, alen * sizeof(mpz_dig_t));
        out[alen + nd] = 0;
    } else {
        out[alen + nd] = (mpz_dig_t)(a[alen - 1] >> (MPZ_DIG_SIZE - nb));
        for (size_t i = alen - 1; i > 0; --i) {
            out[i + nd] = (mpz_dig_t)((a[i] << nb) | (a[i - 1] >> (MPZ_DIG_SIZE - nb)));
        }
        out[nd] = (mpz_dig_t)(a[0] << nb);
    }
    memset(out, 0, nd * sizeof(mpz_dig_t));
    return mpn_normalise(out, alen + nd + 1);
}

// out = a >> n bits; out has room for alen - n / 16 digits and may be a.
size_t mpn_shr(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, size_t n) {
    size_t nd = n / MPZ_DIG_SIZE;
    unsigned nb = n % MPZ_DIG_SIZE;
    if (nd >= alen) {
        return 0;
    }
    size_t outlen = alen - nd;
    for (size_t i = 0; i < outlen; ++i) {
        mpz_dbl_dig_t d = a[i + nd] >> nb;
        if (nb != 0 && i + nd + 1 < alen) {
            d |= (mpz_dbl_dig_t)a[i + nd + 1] << (MPZ_DIG_SIZE - nb);
        }
        out[i] = (mpz_dig_t)d;
    }
    return mpn_normalise(out, outlen);
}

// True when a >> n drops a one-bit.
bool mpn_shr_loses_bits(const mpz_dig_t *a, size_t alen, size_t n) {
    size_t nd = n / MPZ_DIG_SIZE;
    unsigned nb = n % MPZ_DIG_SIZE;
    for (size_t i = 0; i < nd && i < alen; ++i) {
        if (a[i] != 0) {
            return true;
        }
    }
    return nd < alen && (a[nd] & ((1u << nb) - 1)) != 0;
}

// q = a / d (q may be a, room for alen digits); returns the remainder.
mpz_dig_t mpn_div_dig(mpz_dig_t *q, const mpz_dig_t *a, size_t alen, mpz_dig_t d) {
    mpz_dbl_dig_t r = 0;
    for (size_t i = alen; i-- > 0;) {
        r = (r << MPZ_DIG_SIZE) | a[i];
        q[i] = (mpz_dig_t)(r / d);
        r %= d;
    }
    return (mpz_dig_t)r;
}

// Long division of u (ulen digits, the dividend shifted left so that v's top
// bit is set, with one extra top digit) by v (n >= 2 digits, normalised).
// Writes ulen - n quotient digits to q and leaves the remainder in u[0..n).
void mpn_divmod_normalised(mpz_dig_t *q, mpz_dig_t *u, size_t ulen, const mpz_dig_t *v, size_t n) {
    mpz_dbl_dig_t vtop = v[n - 1];
    for (size_t j = ulen - n; j-- > 0;) {
        // Estimate from the top two digits of the remainder; with a
        // normalised divisor the estimate is at most 2 too large.
        mpz_dbl_dig_t num = ((mpz_dbl_dig_t)u[j + n] << MPZ_DIG_SIZE) | u[j + n - 1];
        mpz_dbl_dig_t qhat = num / vtop;
        if (qhat > MPZ_DIG_MASK) {
            qhat = MPZ_DIG_MASK;
        }
        // u[j .. j+n] -= qhat * v
        mpz_dbl_dig_t carry = 0;
        mpz_dbl_dig_signed_t borrow = 0;
        for (size_t i = 0; i < n; ++i) {
            mpz_dbl_dig_t p = qhat * v[i] + carry;
            carry = p >> MPZ_DIG_SIZE;
            borrow += (mpz_dbl_dig_signed_t)u[i + j] - (mpz_dbl_dig_signed_t)(p & MPZ_DIG_MASK);
            u[i + j] = (mpz_dig_t)borrow;
            borrow >>= MPZ_DIG_SIZE;
        }
        mpz_dbl_dig_signed_t top = (mpz_dbl_dig_signed_t)u[j + n] - (mpz_dbl_dig_signed_t)carry + borrow;
        // Too large: add the divisor back until the remainder is not negative.
        while (top < 0) {
            --qhat;
            mpz_dbl_dig_t c = 0;
            for (size_t i = 0; i < n; ++i) {
                c += (mpz_dbl_dig_t)u[i + j] + v[i];
                u[i + j] = (mpz_dig_t)c;
                c >>= MPZ_DIG_SIZE;
            }
            top += (mpz_dbl_dig_signed_t)c;
        }
        u[j + n] = (mpz_dig_t)top;
        q[j] = (mpz_dig_t)qhat;
    }
}

unsigned dig_bit_length(mpz_dig_t d) {
    return d == 0 ? 0 : 32 - (unsigned)__builtin_clz(d);
}

// ---------------------------------------------------------------------------
// Numbers.

// Room for at least need digits (never fewer than 2).
void mpz_need_dig(mpz_t *z, size_t need) {
    if (need < MPZ_NUM_DIG_FOR_INT) {
        need = MPZ_NUM_DIG_FOR_INT;
    }
    if (need <= z->alloc) {
        return;
    }
    KY_ASSERT(!z->fixed_dig);
    if (need > MPZ_DIG_MAX) {
        m_malloc_fail(SIZE_MAX);
    }
    z->dig = m_renew(mpz_dig_t, z->dig, z->alloc, need);
    z->alloc = need;
}

// Gives dest the digits of a temporary number, which is left empty.
void mpz_take(mpz_t *dest, mpz_t *src) {
    if (dest->fixed_dig) {
        mpz_set(dest, src);
        mpz_deinit(src);
    } else {
        mpz_deinit(dest);
        dest->dig = src->dig;
        dest->alloc = src->alloc;
        dest->len = src->len;
        dest->neg = src->neg;
    }
    src->dig = nullptr;
    src->alloc = 0;
    src->len = 0;
    src->neg = 0;
}

void mpz_set_zero(mpz_t *z) {
    z->len = 0;
    z->neg = 0;
}

// dest = lhs + (rhs with sign rneg).
void mpz_add_signed(mpz_t *dest, const mpz_t *lhs, bool lneg, const mpz_t *rhs, bool rneg) {
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        const mpz_t *t = lhs;
        lhs = rhs;
        rhs = t;
        bool tn = lneg;
        lneg = rneg;
        rneg = tn;
    }
    // dest may be lhs or rhs: growing it moves their digits along.
    mpz_need_dig(dest, lhs->len + 1);
    size_t len;
    if (lneg == rneg) {
        len = mpn_add(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    } else {
        len = mpn_sub(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    }
    dest->len = len;
    dest->neg = (len != 0 && lneg) ? 1 : 0;
}

enum class bitwise_op { AND, OR, XOR };

mpz_dbl_dig_t bitwise_apply(bitwise_op op, mpz_dbl_dig_t a, mpz_dbl_dig_t b) {
    switch (op) {
        case bitwise_op::AND: return a & b;
        case bitwise_op::OR: return a | b;
        default: return a ^ b;
    }
}

// Two's-complement bitwise operation: negative operands are complemented
// digit by digit on the fly (invert and add 1 through the carries), the
// digits combined, and a negative result complemented back.
void mpz_bitwise(mpz_t *dest, const mpz_t *a, const mpz_t *b, bitwise_op op) {
    size_t alen = a->len;
    size_t blen = b->len;
    bool aneg = a->neg;
    bool bneg = b->neg;
    bool rneg = bitwise_apply(op, aneg, bneg) != 0;
    // One digit more than the longer operand holds the sign of every value.
    size_t n = (alen > blen ? alen : blen) + 1;
    mpz_need_dig(dest, n);
    mpz_dbl_dig_t ca = aneg, cb = bneg, cr = rneg;
    for (size_t i = 0; i < n; ++i) {
        mpz_dbl_dig_t da = i < alen ? a->dig[i] : 0;
        mpz_dbl_dig_t db = i < blen ? b->dig[i] : 0;
        if (aneg) {
            da = (da ^ MPZ_DIG_MASK) + ca;
            ca = da >> MPZ_DIG_SIZE;
            da &= MPZ_DIG_MASK;
        }
        if (bneg) {
            db = (db ^ MPZ_DIG_MASK) + cb;
            cb = db >> MPZ_DIG_SIZE;
            db &= MPZ_DIG_MASK;
        }
        mpz_dbl_dig_t r = bitwise_apply(op, da, db);
        if (rneg) {
            r = (r ^ MPZ_DIG_MASK) + cr;
            cr = r >> MPZ_DIG_SIZE;
        }
        dest->dig[i] = (mpz_dig_t)r;
    }
    dest->len = mpn_normalise(dest->dig, n);
    dest->neg = (rneg && dest->len != 0) ? 1 : 0;
}

// |z| += 1 (the magnitude only).
void mpz_mag_increment(mpz_t *z) {
    mpz_need_dig(z, z->len + 1);
    mpz_dig_t one = 1;
    z->len = mpn_add(z->dig, z->dig, z->len, &one, 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle and assignment.

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, ky_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, ky_int_t val) {
    KY_ASSERT(alloc >= MPZ_NUM_DIG_FOR_INT);
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig && z->dig != nullptr) {
        m_del(mpz_dig_t, z->dig, z->alloc);
        z->dig = nullptr;
        z->alloc = 0;
    }
}

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    mpz_need_dig(dest, src->len);
    if (src->len != 0) {
        memcpy(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
    dest->len = src->len;
    dest->neg = src->neg;
}

void mpz_set_from_int(mpz_t *z, ky_int_t val) {
    ky_uint_t mag = val < 0 ? -(ky_uint_t)val : (ky_uint_t)val;
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_INT);
    z->neg = val < 0;
    z->dig[0] = (mpz_dig_t)mag;
    z->dig[1] = (mpz_dig_t)(mag >> MPZ_DIG_SIZE);
    z->len = mpn_normalise(z->dig, 2);
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    unsigned long long mag = (unsigned long long)val;
    bool neg = false;
    if (is_signed && val < 0) {
        mag = -mag;
        neg = true;
    }
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_LL);
    for (size_t i = 0; i < MPZ_NUM_DIG_FOR_LL; ++i) {
        z->dig[i] = (mpz_dig_t)(mag >> (i * MPZ_DIG_SIZE));
    }
    z->len = mpn_normalise(z->dig, MPZ_NUM_DIG_FOR_LL);
    z->neg = neg && z->len != 0;
}

void mpz_set_from_float(mpz_t *z, float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    bool neg = (bits >> 31) != 0;
    int exp = (int)((bits >> 23) & 0xff);
    mpz_set_zero(z);
    if (exp < 127 || exp == 255) {
        // |f| < 1 (or not finite, which callers rule out).
        return;
    }
    ky_int_t mant = (ky_int_t)((bits & 0x7fffff) | 0x800000);
    mpz_set_from_int(z, mant);
    int shift = exp - 127 - 23;
    if (shift > 0) {
        mpz_shl_inpl(z, z, (size_t)shift);
    } else if (shift < 0) {
        mpz_shr_inpl(z, z, (size_t)-shift);
    }
    z->neg = neg && z->len != 0;
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned base) {
    KY_ASSERT(base >= 2 && base <= 36);
    if (len > MPZ_DIG_MAX) {
        m_malloc_fail(SIZE_MAX);
    }
    // Every character adds at most 6 bits (base 36).
    mpz_need_dig(z, len * 6 / MPZ_DIG_SIZE + 1);
    mpz_set_zero(z);
    size_t i = 0;
    for (; i < len; ++i) {
        char c = str[i];
        unsigned d;
        if (c == '_') {
            continue;
        } else if (c >= '0' && c <= '9') {
            d = (unsigned)(c - '0');
        } else if (c >= 'a' && c <= 'z') {
            d = (unsigned)(c - 'a') + 10;
        } else if (c >= 'A' && c <= 'Z') {
            d = (unsigned)(c - 'A') + 10;
        } else {
            break;
        }
        if (d >= base) {
            break;
        }
        // z = z * base + d
        mpz_dbl_dig_t carry = d;
        for (size_t k = 0; k < z->len; ++k) {
            carry += (mpz_dbl_dig_t)z->dig[k] * base;
            z->dig[k] = (mpz_dig_t)carry;
            carry >>= MPZ_DIG_SIZE;
        }
        if (carry != 0) {
            z->dig[z->len++] = (mpz_dig_t)carry;
        }
    }
    z->neg = neg && z->len != 0;
    return i;
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf) {
    size_t ndig = len / 2 + (len & 1);
    mpz_need_dig(z, ndig);
    memset(z->dig, 0, ndig * sizeof(mpz_dig_t));
    for (size_t i = 0; i < len; ++i) {
        uint8_t b = big_endian ? buf[len - 1 - i] : buf[i];
        z->dig[i / 2] |= (mpz_dig_t)(b << (8 * (i & 1)));
    }
    z->len = mpn_normalise(z->dig, ndig);
    z->neg = 0;
}

// ---------------------------------------------------------------------------
// Comparison.

int mpz_cmp(const mpz_t *a, const mpz_t *b) {
    if (a->neg != b->neg) {
        return a->neg ? -1 : 1;
    }
    int c = mpn_cmp(a->dig, a->len, b->dig, b->len);
    return a->neg ? -c : c;
}

size_t mpz_bit_length(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    return (z->len - 1) * MPZ_DIG_SIZE + dig_bit_length(z->dig[z->len - 1]);
}

// ---------------------------------------------------------------------------
// Arithmetic.

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = (dest->len != 0 && !z->neg) ? 1 : 0;
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    // ~z = -z - 1: a non-negative z grows in magnitude and turns negative,
    // a negative one shrinks in magnitude and turns non-negative.
    mpz_dig_t one_dig = 1;
    mpz_t one = {0, 1, 1, 1, &one_dig};
    bool was_neg = z->neg;
    mpz_add_signed(dest, z, false, &one, was_neg);
    dest->neg = (!was_neg && dest->len != 0) ? 1 : 0;
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0) {
        mpz_set_zero(dest);
        return;
    }
    size_t nd = rhs / MPZ_DIG_SIZE;
    if (nd > MPZ_DIG_MAX) {
        m_malloc_fail(SIZE_MAX);
    }
    bool neg = lhs->neg;
    mpz_need_dig(dest, lhs->len + nd + 1);
    dest->len = mpn_shl(dest->dig, lhs->dig, lhs->len, rhs);
    dest->neg = neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    bool neg = lhs->neg;
    size_t len = lhs->len;
    size_t nd = rhs / MPZ_DIG_SIZE;
    if (nd >= len) {
        // Everything shifted out: 0, or -1 for negative values.
        if (neg) {
            mpz_set_from_int(dest, -1);
        } else {
            mpz_set_zero(dest);
        }
        return;
    }
    bool lost = neg && mpn_shr_loses_bits(lhs->dig, len, rhs);
    mpz_need_dig(dest, len - nd + 1);
    dest->len = mpn_shr(dest->dig, lhs->dig, len, rhs);
    if (lost) {
        // Round towards minus infinity.
        mpz_mag_increment(dest);
    }
    dest->neg = (neg && dest->len != 0) ? 1 : 0;
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_signed(dest, lhs, lhs->neg, rhs, rhs->neg);
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_signed(dest, lhs, lhs->neg, rhs, !rhs->neg);
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        mpz_set_zero(dest);
        return;
    }
    // The product goes to a new buffer, so dest may be either operand.
    mpz_t prod;
    mpz_init_zero(&prod);
    mpz_need_dig(&prod, lhs->len + rhs->len);
    prod.len = mpn_mul(prod.dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    prod.neg = lhs->neg != rhs->neg;
    mpz_take(dest, &prod);
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (rhs->len == 0 || rhs->neg) {
        mpz_set_from_int(dest, 1);
        return;
    }
    if (lhs->len == 0) {
        mpz_set_zero(dest);
        return;
    }
    mpz_t x, result;
    mpz_init_zero(&x);
    mpz_set(&x, lhs);
    mpz_init_from_int(&result, 1);
    size_t bits = mpz_bit_length(rhs);
    for (size_t k = 0; k < bits; ++k) {
        if ((rhs->dig[k / MPZ_DIG_SIZE] >> (k % MPZ_DIG_SIZE)) & 1) {
            mpz_mul_inpl(&result, &result, &x);
        }
        if (k + 1 < bits) {
            mpz_mul_inpl(&x, &x, &x);
        }
    }
    mpz_take(dest, &result);
    mpz_deinit(&x);
}

void mpz_pow3_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, const mpz_t *mod) {
    KY_ASSERT(mod->len != 0);
    mpz_t m, x, result;
    mpz_init_zero(&m);
    mpz_abs_inpl(&m, mod);
    bool mod_neg = mod->neg;
    // Work modulo |mod| with values in [0, |mod|).
    mpz_init_zero(&x);
    mpz_divmod_inpl(nullptr, &x, lhs, &m);
    mpz_init_from_int(&result, 1);
    mpz_divmod_inpl(nullptr, &result, &result, &m);
    size_t bits = rhs->neg ? 0 : mpz_bit_length(rhs);
    for (size_t k = 0; k < bits; ++k) {
        if ((rhs->dig[k / MPZ_DIG_SIZE] >> (k % MPZ_DIG_SIZE)) & 1) {
            mpz_mul_inpl(&result, &result, &x);
            mpz_divmod_inpl(nullptr, &result, &result, &m);
        }
        if (k + 1 < bits) {
            mpz_mul_inpl(&x, &x, &x);
            mpz_divmod_inpl(nullptr, &x, &x, &m);
        }
    }
    if (mod_neg && result.len != 0) {
        // Floor modulo: the result takes the sign of the modulus.
        mpz_sub_inpl(&result, &result, &m);
    }
    mpz_take(dest, &result);
    mpz_deinit(&x);
    mpz_deinit(&m);
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, bitwise_op::AND);
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, bitwise_op::OR);
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, bitwise_op::XOR);
}

void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs) {
    KY_ASSERT(rhs->len != 0);
    KY_ASSERT(quo == nullptr || quo != rem);
    bool lneg = lhs->neg;
    bool rneg = rhs->neg;
    // Truncated quotient and remainder of the magnitudes, in temporaries so
    // that quo and rem may be the operands.
    mpz_t q, r;
    mpz_init_zero(&q);
    mpz_init_zero(&r);
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    if (c < 0) {
        mpz_need_dig(&r, rhs->len);
        mpz_abs_inpl(&r, lhs);
    } else if (c == 0) {
        mpz_set_from_int(&q, 1);
    } else if (rhs->len == 1) {
        mpz_need_dig(&q, lhs->len);
        mpz_dig_t rd = mpn_div_dig(q.dig, lhs->dig, lhs->len, rhs->dig[0]);
        q.len = mpn_normalise(q.dig, lhs->len);
        mpz_set_from_int(&r, rd);
    } else {
        size_t n = rhs->len;
        unsigned s = 16 - dig_bit_length(rhs->dig[n - 1]);
        mpz_t v;
        mpz_init_zero(&v);
        mpz_need_dig(&v, n + 1);
        mpn_shl(v.dig, rhs->dig, n, s);
        mpz_need_dig(&r, lhs->len + 2);
        size_t ulen = lhs->len + 1;
        mpn_shl(r.dig, lhs->dig, lhs->len, s);
        mpz_need_dig(&q, ulen - n);
        mpn_divmod_normalised(q.dig, r.dig, ulen, v.dig, n);
        q.len = mpn_normalise(q.dig, ulen - n);
        r.len = mpn_shr(r.dig, r.dig, n, s);
        mpz_deinit(&v);
    }
    if (lneg != rneg && r.len != 0) {
        // Floor semantics: one more in magnitude for the quotient, and the
        // remainder moves to the divisor's side.
        mpz_mag_increment(&q);
        mpz_need_dig(&r, rhs->len);
        r.len = mpn_sub(r.dig, rhs->dig, rhs->len, r.dig, r.len);
    }
    q.neg = (lneg != rneg && q.len != 0) ? 1 : 0;
    r.neg = (rneg && r.len != 0) ? 1 : 0;
    if (quo != nullptr) {
        mpz_take(quo, &q);
    } else {
        mpz_deinit(&q);
    }
    if (rem != nullptr) {
        mpz_take(rem, &r);
    } else {
        mpz_deinit(&r);
    }
}

// ---------------------------------------------------------------------------
// Conversions.

ky_int_t mpz_as_int_truncated(const mpz_t *z) {
    ky_uint_t v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    return (ky_int_t)(z->neg ? -v : v);
}

bool mpz_as_int_checked(const mpz_t *z, ky_int_t *value) {
    if (z->len > 2) {
        return false;
    }
    ky_uint_t v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    if (v >> 31) {
        return false;
    }
    *value = z->neg ? -(ky_int_t)v : (ky_int_t)v;
    return true;
}

bool mpz_as_uint_checked(const mpz_t *z, ky_uint_t *value) {
    if (z->neg || z->len > 2) {
        return false;
    }
    ky_uint_t v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    *value = v;
    return true;
}

bool mpz_as_ll_checked(const mpz_t *z, long long *value, bool is_signed) {
    if (z->len > MPZ_NUM_DIG_FOR_LL || (!is_signed && z->neg)) {
        return false;
    }
    unsigned long long v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    if (is_signed) {
        unsigned long long limit = (unsigned long long)1 << 63;
        if (z->neg ? v > limit : v >= limit) {
            return false;
        }
        *value = z->neg ? (long long)(0 - v) : (long long)v;
    } else {
        *value = (long long)v;
    }
    return true;
}

float mpz_as_float(const mpz_t *z) {
    float f = 0.0f;
    for (size_t i = z->len; i-- > 0;) {
        f = f * 65536.0f + (float)z->dig[i];
    }
    return z->neg ? -f : f;
}

void mpz_as_bytes(const mpz_t *z, bool big_endian, size_t len, uint8_t *buf) {
    bool neg = z->neg;
    mpz_dbl_dig_t carry = neg;
    mpz_dbl_dig_t acc = 0;
    unsigned bits = 0;
    size_t di = 0;
    for (size_t i = 0; i < len; ++i) {
        if (bits < 8) {
            mpz_dbl_dig_t d = di < z->len ? z->dig[di] : 0;
            ++di;
            if (neg) {
                d = (d ^ MPZ_DIG_MASK) + carry;
                carry = d >> MPZ_DIG_SIZE;
                d &= MPZ_DIG_MASK;
            }
            acc |= d << bits;
            bits += MPZ_DIG_SIZE;
        }
        buf[big_endian ? len - 1 - i : i] = (uint8_t)acc;
        acc >>= 8;
        bits -= 8;
    }
}

size_t mpz_as_str_size(const mpz_t *z, unsigned base, const char *prefix, char comma) {
    return mpz_as_str_size_for_len(z->len, base, prefix != nullptr ? strlen(prefix) : 0, comma);
}

size_t mpz_as_str_inpl(const mpz_t *z, unsigned base, const char *prefix, char base_char, char comma, char *str) {
    KY_ASSERT(base >= 2 && base <= 36);
    char *s = str;
    size_t group = base == 10 ? 3 : 4;
    size_t ndigits = 0;
    auto emit_digit = [&](unsigned d) {
        if (comma && ndigits > 0 && ndigits % group == 0) {
            *s++ = comma;
        }
        *s++ = (char)(d < 10 ? '0' + d : base_char + (d - 10));
        ++ndigits;
    };
    if (z->len == 0) {
        emit_digit(0);
    } else {
        // Divide a copy of the magnitude by the largest power of the base
        // that fits a digit, giving several text digits per pass.
        mpz_dig_t stack_dig[4];
        mpz_dig_t *t = z->len <= 4 ? stack_dig : m_new(mpz_dig_t, z->len);
        memcpy(t, z->dig, z->len * sizeof(mpz_dig_t));
        size_t tlen = z->len;
        unsigned chunk = base;
        unsigned per_chunk = 1;
        while (chunk * base <= MPZ_DIG_MASK) {
            chunk *= base;
            ++per_chunk;
        }
        while (tlen > 0) {
            unsigned r = mpn_div_dig(t, t, tlen, (mpz_dig_t)chunk);
            tlen = mpn_normalise(t, tlen);
            for (unsigned k = 0; k < per_chunk; ++k) {
                emit_digit(r % base);
                r /= base;
                if (tlen == 0 && r == 0) {
                    break;
                }
            }
        }
        if (t != stack_dig) {
            m_del(mpz_dig_t, t, z->len);
        }
    }
    if (prefix != nullptr) {
        for (size_t i = strlen(prefix); i-- > 0;) {
            *s++ = prefix[i];
        }
    }
    if (z->neg) {
        *s++ = '-';
    }
    size_t len = (size_t)(s - str);
    for (size_t i = 0, j = len - 1; i < j; ++i, --j) {
        char c = str[i];
        str[i] = str[j];
        str[j] = c;
    }
    str[len] = '\0';
    return len;
}
