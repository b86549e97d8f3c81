// Reading decimal numbers into single-precision floats and complex numbers.
#include "py/parsenum.h"

#include <math.h>

#include "py/nlr.h"
#include "py/objfloat.h"
#include "py/runtime.h"

namespace {

// 5^k for k = 0..38, each the float nearest to the exact power (up to 5^10
// they are exact).
constexpr float pow5_pos[39] = {
    0x1p+0f, 0x1.4p+2f, 0x1.9p+4f, 0x1.f4p+6f, 0x1.388p+9f, 0x1.86ap+11f, 0x1.e848p+13f, 0x1.312dp+16f,
    0x1.7d784p+18f, 0x1.dcd65p+20f, 0x1.2a05f2p+23f, 0x1.74876ep+25f, 0x1.d1a94ap+27f, 0x1.2309cep+30f,
    0x1.6bcc42p+32f, 0x1.c6bf52p+34f, 0x1.1c3794p+37f, 0x1.634578p+39f, 0x1.bc16d6p+41f, 0x1.158e46p+44f,
    0x1.5af1d8p+46f, 0x1.b1ae4ep+48f, 0x1.0f0cfp+51f, 0x1.52d02cp+53f, 0x1.a78438p+55f, 0x1.08b2a2p+58f,
    0x1.4adf4cp+60f, 0x1.9d971ep+62f, 0x1.027e72p+65f, 0x1.431e1p+67f, 0x1.93e594p+69f, 0x1.f8def8p+71f,
    0x1.3b8b5cp+74f, 0x1.8a6e32p+76f, 0x1.ed09bep+78f, 0x1.342618p+81f, 0x1.812f9cp+83f, 0x1.e17b84p+85f,
    0x1.2ced32p+88f,
};

// 5^-k for k = 11..54, each the float nearest to the exact value.
constexpr float pow5_neg[44] = {
    0x1.5fd7fep-26f, 0x1.197998p-28f, 0x1.c25c26p-31f, 0x1.6849b8p-33f, 0x1.203afap-35f, 0x1.cd2b2ap-38f,
    0x1.70ef54p-40f, 0x1.2725dep-42f, 0x1.d83c94p-45f, 0x1.79ca1p-47f, 0x1.2e3b4p-49f, 0x1.e39202p-52f,
    0x1.82db34p-54f, 0x1.357c2ap-56f, 0x1.ef2d1p-59f, 0x1.8c240cp-61f, 0x1.3ce9a4p-63f, 0x1.fb0f6cp-66f,
    0x1.95a5fp-68f, 0x1.4484cp-70f, 0x1.039d66p-72f, 0x1.9f623ep-75f, 0x1.4c4e98p-77f, 0x1.09d87ap-79f,
    0x1.a95a5cp-82f, 0x1.54484ap-84f, 0x1.1039d4p-86f, 0x1.b38fbap-89f, 0x1.5c72fcp-91f, 0x1.16c262p-93f,
    0x1.be03dp-96f, 0x1.64cfdap-98f, 0x1.1d7314p-100f, 0x1.c8b822p-103f, 0x1.6d601ap-105f, 0x1.244ce2p-107f,
    0x1.d3ae36p-110f, 0x1.7624f8p-112f, 0x1.2b50c6p-114f, 0x1.dee7a4p-117f, 0x1.7f1fb6p-119f, 0x1.327fc6p-121f,
    0x1.ea6608p-124f, 0x1.8851ap-126f,
};

// The mantissa takes another digit only while that cannot overflow 32 bits.
constexpr uint32_t MANT_CAP = 429496727u;
// Exponent digits stop counting beyond this (the value has long since
// saturated).
constexpr int32_t EXP_CAP = 107374180;

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Case-insensitive match of the lower-case word at s.
bool match_word(const char *s, const char *top, const char *word) {
    for (; *word != '\0'; s++, word++) {
        if (s >= top || (*s | 0x20) != *word) {
            return false;
        }
    }
    return true;
}

// One signed real number (or, with allow_imag, an imaginary one) starting
// at *s, which is advanced past it. White space is not skipped. False when
// no valid number is there.
bool read_number(const char **s_in, const char *top, bool allow_imag, float *value, bool *imag) {
    const char *s = *s_in;
    bool neg = false;
    if (s < top && (*s == '+' || *s == '-')) {
        neg = *s == '-';
        s++;
    }
    float f;
    *imag = false;
    if (match_word(s, top, "inf")) {
        s += match_word(s, top, "infinity") ? 8 : 3;
        f = INFINITY;
    } else if (match_word(s, top, "nan")) {
        s += 3;
        f = NAN;
    } else {
        enum { IN_INT, IN_FRAC, IN_EXP } state = IN_INT;
        uint32_t mant = 0;
        int32_t exp_adj = 0;     // decimal exponent gathered from the digits
        uint32_t int_zeros = 0;  // zeros waiting for a later non-zero digit,
        uint32_t frac_zeros = 0; // before and after the point
        int32_t exp_val = 0;
        bool exp_neg = false;
        bool exp_digits = false;
        bool digits = false;
        // One mantissa digit: kept while the mantissa has room; beyond it a
        // digit of the integer part still scales the value.
        auto add_digit = [&](uint32_t d, bool frac) {
            if (mant <= MANT_CAP) {
                mant = mant * 10 + d;
                exp_adj -= frac ? 1 : 0;
            } else if (!frac) {
                exp_adj++;
            }
        };
        for (; s < top; s++) {
            char c = *s;
            if (c >= '0' && c <= '9') {
                uint32_t dig = (uint32_t)(c - '0');
                if (state == IN_EXP) {
                    exp_digits = true;
                    if (exp_val <= EXP_CAP) {
                        exp_val = exp_val * 10 + (int32_t)dig;
                    }
                    continue;
                }
                digits = true;
                if (dig == 0) {
                    if (mant == 0 && state == IN_INT) {
                        continue;  // a leading zero
                    }
                    (state == IN_INT ? int_zeros : frac_zeros)++;
                    continue;
                }
                for (; int_zeros != 0; int_zeros--) {
                    add_digit(0, false);
                }
                for (; frac_zeros != 0; frac_zeros--) {
                    add_digit(0, true);
                }
                add_digit(dig, state == IN_FRAC);
            } else if (c == '_') {
                continue;
            } else if (c == '.' && state == IN_INT) {
                state = IN_FRAC;
            } else if ((c | 0x20) == 'e' && state != IN_EXP && digits) {
                state = IN_EXP;
                if (s + 1 < top && (s[1] == '+' || s[1] == '-')) {
                    exp_neg = s[1] == '-';
                    s++;
                }
            } else {
                break;
            }
        }
        // Zeros still waiting: those of the integer part scale the value,
        // those of the fraction add nothing.
        exp_adj += (int32_t)int_zeros;
        if (state == IN_EXP && !exp_digits) {
            return false;
        }
        if (!digits) {
            // A bare j is 1j.
            if (!(allow_imag && s < top && (*s | 0x20) == 'j' && state == IN_INT)) {
                return false;
            }
            mant = 1;
        }
        f = ky_float_from_decimal(mant, exp_adj + (exp_neg ? -exp_val : exp_val));
    }
    if (allow_imag && s < top && (*s | 0x20) == 'j') {
        *imag = true;
        s++;
    }
    *value = neg ? -f : f;
    *s_in = s;
    return true;
}

const char *skip_space(const char *s, const char *top) {
    while (s < top && is_space(*s)) {
        s++;
    }
    return s;
}

[[noreturn]] void raise_invalid(ky_lexer_t *lex) {
    ky_obj_t exc = ky_obj_new_exception_msg(lex != nullptr ? &ky_type_SyntaxError : &ky_type_ValueError,
                                            KY_ERROR_TEXT("invalid syntax for number"));
    if (lex != nullptr) {
        ky_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, KY_QSTR_NULL);
    }
    nlr_raise(exc);
}

}  // namespace

float ky_float_from_decimal(uint32_t mant, int32_t exp) {
    float f = (float)mant;
    if (mant == 0 || exp == 0) {
        return f;
    }
    if (exp > 0) {
        // Even a mantissa of 1 overflows beyond 10^38.
        if (exp > 38) {
            return INFINITY;
        }
        return ldexpf(f, (int)exp) * pow5_pos[exp];
    }
    // A mantissa below 2^32 times 10^-55 is less than half the smallest
    // denormal.
    if (exp < -54) {
        return 0.0f;
    }
    f = ldexpf(f, (int)exp);
    if (exp >= -10) {
        return f / pow5_pos[-exp];
    }
    return f * pow5_neg[-exp - 11];
}

bool ky_parse_float_maybe(const char *str, size_t len, float *value) {
    const char *top = str + len;
    const char *s = skip_space(str, top);
    bool imag;
    if (!read_number(&s, top, false, value, &imag)) {
        return false;
    }
    return skip_space(s, top) == top;
}

ky_obj_t ky_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, ky_lexer_t *lex) {
    const char *top = str + len;
    const char *s = skip_space(str, top);
    float value;
    bool imag;
    if (!read_number(&s, top, allow_imag || force_complex, &value, &imag)) {
        raise_invalid(lex);
    }
    float real = 0.0f;
    if (imag) {
        real = 0.0f;
    } else if (force_complex && s < top && (*s == '+' || *s == '-')) {
        // A real part followed by a signed imaginary part.
        real = value;
        if (!read_number(&s, top, true, &value, &imag) || !imag) {
            raise_invalid(lex);
        }
    } else if (force_complex) {
        real = value;
        value = 0.0f;
        imag = true;
    }
    if (skip_space(s, top) != top) {
        raise_invalid(lex);
    }
    if (imag) {
        return ky_obj_new_complex(real, value);
    }
    return ky_obj_new_float(value);
}
