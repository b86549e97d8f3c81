// C-side formatted output.
#include <string.h>

#include "py/formatfloat.h"
#include "py/kyprint.h"
#include "py/objint.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/compressed_string.h"

static const char pad_spaces[] = "                ";
static const char pad_zeroes[] = "0000000000000000";

int ky_print_str(const ky_print_t *print, const char *str) {
    size_t len = strlen(str);
    if (len) {
        print->print_strn(print->data, str, len);
    }
    return (int)len;
}

// Emits n copies of the fill character. A space or NUL fill gives spaces and
// a '0' fill zeros, both copied in chunks from the constants above.
static void emit_fill(const ky_print_t *print, char fill, int n) {
    const char *pad = fill == '0' ? pad_zeroes : (fill == ' ' || fill == '\0') ? pad_spaces : nullptr;
    while (n > 0) {
        if (pad != nullptr) {
            int chunk = n > 16 ? 16 : n;
            print->print_strn(print->data, pad, (size_t)chunk);
            n -= chunk;
        } else {
            print->print_strn(print->data, &fill, 1);
            n -= 1;
        }
    }
}

// Zero padding in front of grouped digits: the pad continues the digits'
// grouping, so the separator falls at every (group + 1)th position counted
// from the right end of the field. text_len is the length of the grouped
// text that follows. A field whose leftmost position would be a separator
// gets one more zero instead of starting with a separator. Returns the
// number of characters emitted.
static int emit_grouped_zeros(const ky_print_t *print, char sep, int group, int text_len, int width) {
    int period = group + 1;
    int top = width % period == 0 ? width + 1 : width;
    char chunk[16];
    int n = 0;
    int emitted = 0;
    for (int pos = top; pos > text_len; --pos) {
        chunk[n++] = pos % period == 0 ? sep : '0';
        if (n == (int)sizeof(chunk)) {
            print->print_strn(print->data, chunk, (size_t)n);
            emitted += n;
            n = 0;
        }
    }
    if (n > 0) {
        print->print_strn(print->data, chunk, (size_t)n);
        emitted += n;
    }
    return emitted;
}

static inline char flags_separator(unsigned flags) {
    return (char)((flags >> PF_FLAG_SEP_POS) & 0xff);
}

static constexpr unsigned PF_SEP_MASK = 0xffu << PF_FLAG_SEP_POS;

int ky_print_strn(const ky_print_t *print, const char *str, size_t len, unsigned flags, char fill, int width) {
    int left_pad = 0;
    int right_pad = 0;
    int pad = width - (int)len;
    char sep = flags_separator(flags);
    if (pad > 0 && fill == '0' && sep != 0 && !(flags & (PF_FLAG_CENTER_ADJUST | PF_FLAG_LEFT_ADJUST))) {
        // Zeros in front of grouped digits keep the grouping going.
        int n = emit_grouped_zeros(print, sep, sep == '_' ? 4 : 3, (int)len, width);
        if (len) {
            print->print_strn(print->data, str, len);
        }
        return n + (int)len;
    }
    if (pad > 0) {
        if (flags & PF_FLAG_CENTER_ADJUST) {
            left_pad = pad / 2;
            right_pad = pad - left_pad;
        } else if (flags & PF_FLAG_LEFT_ADJUST) {
            right_pad = pad;
        } else {
            left_pad = pad;
        }
    } else {
        pad = 0;
    }
    emit_fill(print, fill, left_pad);
    if (len) {
        print->print_strn(print->data, str, len);
    }
    emit_fill(print, fill, right_pad);
    return (int)len + pad;
}

// Emits an integer object in base 2, 8, 10 or 16.
//
// The text is built in one piece by the integer formatter: a '-' for
// negative values, then the "head" (the '+' or ' ' of a non-negative value
// and the base prefix), then the digits with any grouping separator. What
// happens next depends on the flags:
//  - a precision above 1 zero-pads the digits to that many and the whole is
//    padded with spaces to the width;
//  - with PF_FLAG_PAD_AFTER_SIGN, sign and prefix come first and the fill
//    goes between them and the digits (zeros continue the grouping);
//  - otherwise the whole text is padded with the fill.
int ky_print_int(const ky_print_t *print, ky_obj_t x, int base, int base_char, unsigned flags, char fill, int width,
                 int prec) {
    KY_ASSERT(base == 2 || base == 8 || base == 10 || base == 16);
    if (x == ky_const_false || x == ky_const_true) {
        x = ky_obj_new_small_int(x == ky_const_true);
    } else if (!ky_obj_is_small_int(x) && !ky_obj_is_type(x, &ky_type_int)) {
        ky_obj_t native = ky_obj_int_unwrap_subclass(x);
        x = native != x ? native : ky_obj_new_int(ky_obj_get_int(x));
    }
    if (!(flags & (PF_FLAG_LEFT_ADJUST | PF_FLAG_CENTER_ADJUST)) && fill == '0') {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }

    bool neg = ky_obj_int_sign(x) < 0;
    char head[4];
    size_t head_len = 0;
    if (!neg) {
        if (flags & PF_FLAG_SHOW_SIGN) {
            head[head_len++] = '+';
        } else if (flags & PF_FLAG_SPACE_SIGN) {
            head[head_len++] = ' ';
        }
    }
    if (flags & PF_FLAG_SHOW_PREFIX) {
        char letter = 0;
        if (base == 2) {
            letter = 'b';
        } else if (base == 8) {
            letter = (flags & PF_FLAG_SHOW_OCTAL_LETTER) ? 'o' : 0;
        } else if (base == 16) {
            letter = 'x';
        }
        if (base != 10) {
            head[head_len++] = '0';
            if (letter != 0) {
                // The prefix letter follows the case of the digits.
                head[head_len++] = (char)(letter - 'a' + base_char);
            }
        }
    }
    head[head_len] = '\0';

    char sep = flags_separator(flags);
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t len;
    char *text = ky_obj_int_formatted(&buf, &buf_size, &len, x, base, head_len ? head : nullptr, (char)base_char, sep);
    // Sign and prefix, then the digits.
    size_t lead = head_len + (neg ? 1 : 0);
    const char *digits = text + lead;
    size_t n_digits = len - lead;

    int chrs = 0;
    if (prec > 1) {
        int zeros = prec - (int)n_digits;
        if (zeros < 0) {
            zeros = 0;
        }
        // Wide enough not to overflow with the largest precisions.
        long long total = (long long)len + zeros;
        int pad = width > total ? (int)(width - total) : 0;
        int left_pad = 0;
        if (flags & PF_FLAG_CENTER_ADJUST) {
            left_pad = pad / 2;
        } else if (!(flags & PF_FLAG_LEFT_ADJUST)) {
            left_pad = pad;
        }
        emit_fill(print, ' ', left_pad);
        print->print_strn(print->data, text, lead);
        emit_fill(print, '0', zeros);
        print->print_strn(print->data, digits, n_digits);
        emit_fill(print, ' ', pad - left_pad);
        chrs = (int)(total + pad);
    } else if (flags & PF_FLAG_PAD_AFTER_SIGN) {
        if (lead) {
            print->print_strn(print->data, text, lead);
        }
        int rest = width - (int)lead;
        if (fill == '0' && sep != 0 && (int)n_digits < rest) {
            // Zeros continue the grouping, which follows the base here.
            chrs = emit_grouped_zeros(print, sep, base == 10 ? 3 : 4, (int)n_digits, rest);
            print->print_strn(print->data, digits, n_digits);
            chrs += (int)(lead + n_digits);
        } else {
            chrs = (int)lead + ky_print_strn(print, digits, n_digits, flags & ~PF_SEP_MASK, fill, rest);
        }
    } else {
        chrs = ky_print_strn(print, text, len, flags & ~PF_SEP_MASK, fill, width);
    }
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
    return chrs;
}

// Emits a float in format e, E, f, F, g or G. Infinities and NaN are never
// zero-filled: a run of zeros in front of "inf" reads as a number.
int ky_print_float(const ky_print_t *print, float f, char fmt, unsigned flags, char fill, int width, int prec) {
    // Room for ".0" and "%" after the formatted text.
    char buf[33];
    char sign = (flags & PF_FLAG_SHOW_SIGN) ? '+' : (flags & PF_FLAG_SPACE_SIGN) ? ' ' : '\0';
    size_t len = (size_t)ky_format_float(f, buf, sizeof(buf) - 3, fmt, prec, sign);
    if ((flags & PF_FLAG_ALWAYS_DECIMAL) && memchr(buf, '.', len) == nullptr && memchr(buf, 'e', len) == nullptr &&
        memchr(buf, 'n', len) == nullptr) {
        buf[len++] = '.';
        buf[len++] = '0';
    }
    if (flags & PF_FLAG_ADD_PERCENT) {
        buf[len++] = '%';
    }
    // Float text is never grouped, so neither is its padding.
    flags &= ~PF_SEP_MASK;
    bool has_sign = len > 0 && buf[0] < '0';
    if ((flags & PF_FLAG_PAD_AFTER_SIGN) && has_sign) {
        print->print_strn(print->data, buf, 1);
        return 1 + ky_print_strn(print, buf + 1, len - 1, flags, fill, width - 1);
    }
    return ky_print_strn(print, buf, len, flags, fill, width);
}

// Emits an unsigned machine number with an optional sign, honouring the
// zero-fill rule: with PF_FLAG_PAD_AFTER_SIGN the sign comes first and the
// fill goes between it and the digits.
static int print_uint(const ky_print_t *print, unsigned long x, bool neg, int base, char base_char, unsigned flags,
                      char fill, int width) {
    char buf[16];
    char *b = buf + sizeof(buf);
    do {
        unsigned d = (unsigned)(x % (unsigned)base);
        x /= (unsigned)base;
        *--b = (char)(d < 10 ? '0' + d : base_char + d - 10);
    } while (x != 0);
    char sign = 0;
    if (neg) {
        sign = '-';
    } else if (flags & PF_FLAG_SHOW_SIGN) {
        sign = '+';
    } else if (flags & PF_FLAG_SPACE_SIGN) {
        sign = ' ';
    }
    int n = 0;
    if (sign && (flags & PF_FLAG_PAD_AFTER_SIGN)) {
        print->print_strn(print->data, &sign, 1);
        n = 1;
        width -= 1;
    } else if (sign) {
        *--b = sign;
    }
    return n + ky_print_strn(print, b, (size_t)(buf + sizeof(buf) - b), flags, fill, width);
}

int ky_vprintf(const ky_print_t *print, const char *fmt, va_list args) {
    int chrs = 0;
    for (;;) {
        const char *f = fmt;
        while (*f != '\0' && *f != '%') {
            ++f;
        }
        if (f > fmt) {
            print->print_strn(print->data, fmt, (size_t)(f - fmt));
            chrs += (int)(f - fmt);
            fmt = f;
        }
        if (*fmt == '\0') {
            break;
        }
        ++fmt;  // the '%'

        unsigned flags = 0;
        char fill = ' ';
        for (;; ++fmt) {
            if (*fmt == '-') {
                flags |= PF_FLAG_LEFT_ADJUST;
            } else if (*fmt == '+') {
                flags |= PF_FLAG_SHOW_SIGN;
            } else if (*fmt == ' ') {
                flags |= PF_FLAG_SPACE_SIGN;
            } else if (*fmt == '0') {
                flags |= PF_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        int width = 0;
        while ('0' <= *fmt && *fmt <= '9') {
            width = width * 10 + (*fmt++ - '0');
        }
        int prec = -1;
        if (*fmt == '.') {
            ++fmt;
            if (*fmt == '*') {
                ++fmt;
                prec = va_arg(args, int);
            } else {
                prec = 0;
                while ('0' <= *fmt && *fmt <= '9') {
                    prec = prec * 10 + (*fmt++ - '0');
                }
            }
            if (prec < 0) {
                prec = 0;
            }
        }
        if (*fmt == 'l') {
            ++fmt;
        }
        if (*fmt == '\0') {
            break;
        }
        switch (*fmt) {
            case '%':
                chrs += ky_print_strn(print, "%", 1, flags, fill, width);
                break;
            case 'c': {
                char c = (char)va_arg(args, int);
                chrs += ky_print_strn(print, &c, 1, flags, fill, width);
                break;
            }
            case 'b':
                chrs += ky_print_str(print, va_arg(args, int) ? "true" : "false");
                break;
            case 's': {
                const char *s = va_arg(args, const char *);
                if (s == nullptr) {
                    s = "(null)";
                }
                size_t len = strlen(s);
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += ky_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'S': {
                // A stored message, expanded on the stack.
                ky_rom_error_text_t msg = va_arg(args, ky_rom_error_text_t);
                char buf[KY_MESSAGE_BUF_SIZE];
                size_t len = 0;
                if (msg != nullptr) {
                    decompress(msg, buf);
                    len = msg->byte;
                }
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += ky_print_strn(print, buf, len, flags, fill, width);
                break;
            }
            case 'q': {
                qstr q = va_arg(args, qstr);
                size_t len;
                const char *s = (const char *)qstr_data(q, &len);
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += ky_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'd':
            case 'i': {
                long v = va_arg(args, long);
                bool neg = v < 0;
                unsigned long u = neg ? 0ul - (unsigned long)v : (unsigned long)v;
                chrs += print_uint(print, u, neg, 10, 'a', flags, fill, width);
                break;
            }
            case 'u':
                chrs += print_uint(print, va_arg(args, unsigned long), false, 10, 'a', flags, fill, width);
                break;
            case 'x':
                chrs += print_uint(print, va_arg(args, unsigned long), false, 16, 'a', flags, fill, width);
                break;
            case 'X':
                chrs += print_uint(print, va_arg(args, unsigned long), false, 16, 'A', flags, fill, width);
                break;
            case 'p':
            case 'P': {
                unsigned long p = (unsigned long)va_arg(args, void *);
                chrs += ky_print_strn(print, "0x", 2, flags, fill, width);
                chrs += print_uint(print, p, false, 16, *fmt == 'P' ? 'A' : 'a', flags, fill, width);
                break;
            }
            case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': {
                // Passed as a double, printed in single precision.
                chrs += ky_print_float(print, (float)va_arg(args, double), *fmt, flags, fill, width, prec);
                break;
            }
            default:
                // An unknown directive is printed as it stands.
                print->print_strn(print->data, fmt - 1, 2);
                chrs += 2;
                break;
        }
        ++fmt;
    }
    return chrs;
}

int ky_printf(const ky_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int ret = ky_vprintf(print, fmt, ap);
    va_end(ap);
    return ret;
}

int ky_vcprintf(const ky_print_t *print, ky_rom_error_text_t message, va_list args) {
    char fmt[KY_MESSAGE_BUF_SIZE];
    return ky_vprintf(print, decompress(message, fmt), args);
}

int ky_cprintf(const ky_print_t *print, ky_rom_error_text_t message, ...) {
    va_list ap;
    va_start(ap, message);
    int ret = ky_vcprintf(print, message, ap);
    va_end(ap);
    return ret;
}

static void counter_strn(void *data, const char *str, size_t len) {
    (void)str;
    ((ky_print_counter_t *)data)->count += len;
}

void ky_print_counter_init(ky_print_t *print, ky_print_counter_t *counter) {
    counter->count = 0;
    print->data = counter;
    print->print_strn = counter_strn;
}
