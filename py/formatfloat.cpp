// Single-precision floats as decimal text.
//
// A finite float is m * 2^e with an integer m below 2^24. Its decimal
// digits are computed exactly: the value scaled by a power of ten is a
// fraction num/den of two small big numbers on the stack, and the rounded
// quotient (at most 9 digits) is found by long division. For the shortest
// (repr) text the digit count grows from 6 to 9 until the text, read back
// through the decimal reader, gives the same float word again.
#include "py/formatfloat.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <bit>

#include "py/obj.h"
#include "py/parsenum.h"

namespace {

constexpr uint32_t pow10_u32[10] = {
    1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u, 1000000000u,
};

// The most significant digits produced exactly.
constexpr int MAX_DIGITS = 9;

// ---------------------------------------------------------------------------
// Unsigned big numbers of 256 bits, least significant word first. The
// largest values met are about 2^24 * 10^54 (tiny values scaled up) and
// 2^150 << 36 (the divisor shifted for the long division).

constexpr int BIG_WORDS = 8;

struct big_t {
    uint32_t w[BIG_WORDS];
};

void big_set(big_t *a, uint32_t v) {
    memset(a->w, 0, sizeof(a->w));
    a->w[0] = v;
}

void big_mul(big_t *a, uint32_t m) {
    uint64_t carry = 0;
    for (int i = 0; i < BIG_WORDS; i++) {
        uint64_t t = (uint64_t)a->w[i] * m + carry;
        a->w[i] = (uint32_t)t;
        carry = t >> 32;
    }
}

void big_mul_pow10(big_t *a, int n) {
    for (; n >= 9; n -= 9) {
        big_mul(a, pow10_u32[9]);
    }
    if (n > 0) {
        big_mul(a, pow10_u32[n]);
    }
}

void big_shl(big_t *a, int n) {
    int words = n / 32;
    int bits = n % 32;
    for (int i = BIG_WORDS - 1; i >= 0; i--) {
        int src = i - words;
        uint32_t v = 0;
        if (src >= 0) {
            v = a->w[src] << bits;
            if (bits != 0 && src > 0) {
                v |= a->w[src - 1] >> (32 - bits);
            }
        }
        a->w[i] = v;
    }
}

int big_cmp(const big_t *a, const big_t *b) {
    for (int i = BIG_WORDS - 1; i >= 0; i--) {
        if (a->w[i] != b->w[i]) {
            return a->w[i] < b->w[i] ? -1 : 1;
        }
    }
    return 0;
}

// a -= b, with a >= b.
void big_sub(big_t *a, const big_t *b) {
    uint32_t borrow = 0;
    for (int i = 0; i < BIG_WORDS; i++) {
        uint64_t t = (uint64_t)a->w[i] - b->w[i] - borrow;
        a->w[i] = (uint32_t)t;
        borrow = (uint32_t)(t >> 32) & 1;
    }
}

// ---------------------------------------------------------------------------
// Exact decimal digits.

// A positive finite magnitude m * 2^e, to be written scaled by 10^shift
// (shift is 2 for percentages, else 0).
struct value_t {
    uint32_t m;
    int e;
    int shift;
};

// num/den = m * 2^e * 10^s.
void scaled_fraction(const value_t *v, int s, big_t *num, big_t *den) {
    big_set(num, v->m);
    big_set(den, 1);
    if (v->e >= 0) {
        big_shl(num, v->e);
    } else {
        big_shl(den, -v->e);
    }
    if (s >= 0) {
        big_mul_pow10(num, s);
    } else {
        big_mul_pow10(den, -s);
    }
}

// m * 2^e * 10^s rounded to an integer, ties to even; the callers keep the
// result below 2^36.
uint64_t round_scaled(const value_t *v, int s) {
    big_t num;
    big_t den;
    big_t t;
    scaled_fraction(v, s, &num, &den);
    uint64_t q = 0;
    for (int bit = 35; bit >= 0; bit--) {
        t = den;
        big_shl(&t, bit);
        if (big_cmp(&num, &t) >= 0) {
            big_sub(&num, &t);
            q |= (uint64_t)1 << bit;
        }
    }
    big_shl(&num, 1);
    int c = big_cmp(&num, &den);
    if (c > 0 || (c == 0 && (q & 1) != 0)) {
        return q + 1;
    }
    return q;
}

// The sign of m * 2^e * 10^shift - 10^k.
int cmp_pow10(const value_t *v, int k) {
    big_t num;
    big_t den;
    scaled_fraction(v, v->shift - k, &num, &den);
    return big_cmp(&num, &den);
}

// The decimal exponent x of the value: 10^x <= value < 10^(x+1). Estimated
// from the binary exponent, then corrected against the powers of ten.
int decimal_exponent(const value_t *v) {
    int be = v->e + 31 - __builtin_clz(v->m);
    int x = (int)floorf((float)be * 0.30103f) + v->shift;
    while (cmp_pow10(v, x) < 0) {
        x--;
    }
    while (cmp_pow10(v, x + 1) >= 0) {
        x++;
    }
    return x;
}

// Decimal digits: the value is about d * 10^(x - n + 1), where d has n
// digits (d is 0 only for a zero value, with n = 1).
struct digits_t {
    uint32_t d;
    int n;
    int x;
};

// Rounds to n significant digits (1..9), given the decimal exponent x.
void round_sig(const value_t *v, int x, int n, digits_t *out) {
    uint64_t d = round_scaled(v, v->shift + n - 1 - x);
    if (d >= pow10_u32[n]) {
        // Rounded up to the next power of ten.
        d /= 10;
        x++;
    }
    out->d = (uint32_t)d;
    out->n = n;
    out->x = x;
}

// The float word of the value that the digits d * 10^k read back to, as
// ordered bits (the two bits the word drops are cleared).
uint32_t read_back_key(uint32_t d, int32_t k) {
    while (d != 0 && d % 10 == 0) {
        d /= 10;
        k++;
    }
    return std::bit_cast<uint32_t>(ky_float_from_decimal(d, k)) & ~(uint32_t)3;
}

// How far the search below may move the digits: the reader's rounding is
// worth a few units in the last of 9 digits.
constexpr uint32_t SEARCH_RANGE = 4096;

// n digits that read back to the word with ordered bits target: the nearest
// digits, or else the closest ones on the side of the target found by
// halving steps (the reader is monotonic). False when there are none.
bool digits_reading_back(const value_t *v, int x, int n, uint32_t target, digits_t *out) {
    round_sig(v, x, n, out);
    // The digits stand for the value times 10^shift.
    int32_t k = out->x - n + 1 - v->shift;
    uint32_t key = read_back_key(out->d, k);
    if (key == target) {
        return true;
    }
    // Digits from bad (reads back on the wrong side) towards good (reaches
    // the target or beyond), staying within n digits.
    bool up = key < target;
    uint32_t lo_limit = pow10_u32[n - 1];
    uint32_t hi_limit = pow10_u32[n] - 1;
    uint32_t bad = out->d;
    uint32_t good;
    if (up) {
        good = hi_limit - bad > SEARCH_RANGE ? bad + SEARCH_RANGE : hi_limit;
        if (good == bad || read_back_key(good, k) < target) {
            return false;
        }
    } else {
        good = bad - lo_limit > SEARCH_RANGE ? bad - SEARCH_RANGE : lo_limit;
        if (good == bad || read_back_key(good, k) > target) {
            return false;
        }
    }
    while ((up ? good - bad : bad - good) > 1) {
        uint32_t mid = bad / 2 + good / 2 + (bad & good & 1);
        uint32_t mkey = read_back_key(mid, k);
        if (up ? mkey >= target : mkey <= target) {
            good = mid;
        } else {
            bad = mid;
        }
    }
    if (read_back_key(good, k) != target) {
        return false;
    }
    out->d = good;
    return true;
}

// n significant digits (1..9) of f that read back to f's float word when
// some n digits do, else the nearest ones. The exact digits of the word
// are not enough: the word keeps fewer bits than the float that was meant,
// so 3.14 is stored just below 3.14 and its nearest seven digits, 3.139999,
// read back to another word. Of the texts that read back, the one with the
// fewest significant digits (padded with zeros) is taken, so that a
// precision at least as long as the repr's digits shows those digits.
void round_sig_reading_back(const value_t *v, int x, int n, float f, digits_t *out) {
    uint32_t target = std::bit_cast<uint32_t>(fabsf(f)) & ~(uint32_t)3;
    for (int m = n < 6 ? n : 6; m < n; m++) {
        if (digits_reading_back(v, x, m, target, out)) {
            out->d *= pow10_u32[n - m];
            out->n = n;
            return;
        }
    }
    digits_reading_back(v, x, n, target, out);
}

// Rounds to frac digits after the decimal point (at most 9 significant).
void round_fixed(const value_t *v, int x, int frac, float f, digits_t *out) {
    int n = x + 1 + frac;
    if (n >= 1) {
        round_sig_reading_back(v, x, n > MAX_DIGITS ? MAX_DIGITS : n, f, out);
        return;
    }
    // Below the last place shown: the value rounds to 0 or to one unit
    // there.
    uint64_t d = round_scaled(v, v->shift + frac);
    out->d = (uint32_t)d;
    out->n = 1;
    out->x = d != 0 ? -frac : 0;
}

// The shortest digits (6 to 9 of them) that read back to the float word of
// f; the nearest 9 digits when none do.
void shortest_digits(const value_t *v, int x, float f, digits_t *out) {
    uint32_t target = std::bit_cast<uint32_t>(fabsf(f)) & ~(uint32_t)3;
    for (int n = 6; n <= MAX_DIGITS; n++) {
        if (digits_reading_back(v, x, n, target, out)) {
            return;
        }
    }
    round_sig(v, x, MAX_DIGITS, out);
}

// ---------------------------------------------------------------------------
// Text.

struct writer_t {
    char *p;
    char *top;  // room for the NUL stays beyond top
};

void put(writer_t *w, char c) {
    if (w->p < w->top) {
        *w->p++ = c;
    }
}

// The digit at position i (0 = the leading one); zeros beyond the digits.
char digit_at(const digits_t *dg, int i) {
    if (i < 0 || i >= dg->n) {
        return '0';
    }
    return (char)('0' + (dg->d / pow10_u32[dg->n - 1 - i]) % 10);
}

void put_fixed(writer_t *w, const digits_t *dg, int frac) {
    if (dg->x >= 0) {
        for (int i = 0; i <= dg->x; i++) {
            put(w, digit_at(dg, i));
        }
    } else {
        put(w, '0');
    }
    if (frac > 0) {
        put(w, '.');
        for (int j = 1; j <= frac; j++) {
            put(w, digit_at(dg, dg->x + j));
        }
    }
}

void put_mantissa(writer_t *w, const digits_t *dg, int frac) {
    put(w, digit_at(dg, 0));
    if (frac > 0) {
        put(w, '.');
        for (int i = 1; i <= frac; i++) {
            put(w, digit_at(dg, i));
        }
    }
}

void put_exponent(writer_t *w, int x, char e_char) {
    put(w, e_char);
    put(w, x < 0 ? '-' : '+');
    unsigned u = x < 0 ? (unsigned)-x : (unsigned)x;
    if (u >= 100) {
        put(w, (char)('0' + u / 100));
    }
    put(w, (char)('0' + u / 10 % 10));
    put(w, (char)('0' + u % 10));
}

// Removes trailing zeros of a fraction written from start on, and then a
// trailing decimal point.
void strip_zeros(writer_t *w, char *start) {
    if (memchr(start, '.', (size_t)(w->p - start)) == nullptr) {
        return;
    }
    while (w->p > start && w->p[-1] == '0') {
        w->p--;
    }
    if (w->p > start && w->p[-1] == '.') {
        w->p--;
    }
}

}  // namespace

int ky_format_float(float f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    if (buf_size == 0) {
        return 0;
    }
    bool upper = fmt >= 'A' && fmt <= 'Z';
    char mode = (char)(fmt | 0x20);
    bool percent = fmt == '%';
    if (percent) {
        mode = 'f';
    }
    if (mode != 'e' && mode != 'f') {
        mode = 'g';
    }
    bool repr = mode == 'g' && prec == KY_FLOAT_REPR_PREC;
    if (prec < 0) {
        prec = 6;
    }

    writer_t w = {buf, buf + buf_size - 1};
    uint32_t bits = std::bit_cast<uint32_t>(f);
    bool nan = f != f;
    if ((bits >> 31) != 0 && !nan) {
        put(&w, '-');
    } else if (sign != 0) {
        put(&w, sign);
    }
    if (percent) {
        w.top--;  // kept for the '%'
    }
    int room = (int)(w.top - w.p);

    if (nan || isinf(f)) {
        const char *s = nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        for (; *s != '\0'; s++) {
            put(&w, *s);
        }
    } else {
        uint32_t mag = bits & 0x7fffffffu;
        uint32_t ex = mag >> 23;
        value_t v = {ex == 0 ? (mag & 0x7fffffu) : ((mag & 0x7fffffu) | 0x800000u), ex == 0 ? -149 : (int)ex - 150,
                     percent ? 2 : 0};
        bool zero = v.m == 0;
        int x = zero ? 0 : decimal_exponent(&v);
        char e_char = upper ? 'E' : 'e';
        digits_t dg = {0, 1, 0};

        if (mode == 'f') {
            // The integer digits, one more if rounding carries.
            int int_digits = x >= 0 ? x + 2 : 1;
            if (int_digits > room) {
                mode = 'g';
            } else {
                int frac_room = room - int_digits - 1;
                if (prec > frac_room) {
                    prec = frac_room > 0 ? frac_room : 0;
                }
                if (!zero) {
                    round_fixed(&v, x, prec, f, &dg);
                }
                put_fixed(&w, &dg, prec);
            }
        }
        if (mode == 'e') {
            // d.ddd plus e-dd.
            if (prec > room - 6) {
                prec = room - 6 > 0 ? room - 6 : 0;
            }
            if (!zero) {
                round_sig_reading_back(&v, x, prec + 1 > MAX_DIGITS ? MAX_DIGITS : prec + 1, f, &dg);
            }
            put_mantissa(&w, &dg, prec);
            put_exponent(&w, dg.x, e_char);
        } else if (mode == 'g') {
            char *start = w.p;
            int fixed_below;  // exponents from -4 to below this are fixed
            if (repr) {
                if (!zero) {
                    shortest_digits(&v, x, f, &dg);
                }
                fixed_below = 16;
                prec = dg.n;
            } else {
                if (prec == 0) {
                    prec = 1;
                }
                if (prec > room - 6) {
                    prec = room - 6 > 1 ? room - 6 : 1;
                }
                if (!zero) {
                    round_sig_reading_back(&v, x, prec > MAX_DIGITS ? MAX_DIGITS : prec, f, &dg);
                }
                fixed_below = prec;
            }
            if (dg.x >= -4 && dg.x < fixed_below) {
                int frac = prec - 1 - dg.x;
                put_fixed(&w, &dg, frac > 0 ? frac : 0);
                strip_zeros(&w, start);
            } else {
                put_mantissa(&w, &dg, prec - 1);
                strip_zeros(&w, start);
                put_exponent(&w, dg.x, e_char);
            }
        }
    }
    if (percent) {
        w.top++;
        put(&w, '%');
    }
    *w.p = '\0';
    return (int)(w.p - buf);
}
