// C-side formatted output.
#include <string.h>

#include "py/kyprint.h"
#include "py/qstr.h"

static const char pad_spaces[] = "                ";
static const char pad_zeroes[] = "0000000000000000";

int ky_print_str(const ky_print_t *print, const char *str) {
    size_t len = strlen(str);
    if (len) {
        print->print_strn(print->data, str, len);
    }
    return (int)len;
}

static void emit_fill(const ky_print_t *print, char fill, int n) {
    const char *pad = fill == '0' ? pad_zeroes : fill == ' ' ? pad_spaces : nullptr;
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

int ky_print_strn(const ky_print_t *print, const char *str, size_t len, unsigned flags, char fill, int width) {
    int left_pad = 0;
    int right_pad = 0;
    int pad = width - (int)len;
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
                // A stored message text.
                const char *s = ky_rom_error_text_str(va_arg(args, ky_rom_error_text_t));
                size_t len = s ? strlen(s) : 0;
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += ky_print_strn(print, s ? s : "", len, flags, fill, width);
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
                // Floats print through the float formatter once it exists;
                // until then only the integer part is shown.
                double d = va_arg(args, double);
                bool neg = d < 0;
                chrs += print_uint(print, (unsigned long)(neg ? -d : d), neg, 10, 'a', flags, fill, width);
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
    return ky_vprintf(print, ky_rom_error_text_str(message), args);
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
