// String formatting: the % operator on str and bytes, and str.format.
//
// Both write into a vstr through the padding and number primitives of the
// printer (ky_print_strn, ky_print_int, ky_print_float). A str result is
// always valid UTF-8: text is cut only at character boundaries and a %c or
// {:c} code point is written as its UTF-8 sequence.
#include <string.h>

#include "py/kyprint.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objstrformat.h"
#include "py/objstrinternal.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/unicode.h"

namespace {

// Adapter with the signature the printer expects: data is the target vstr, so whatever is printed
// is appended to it in order.
void vstr_strn(void *data, const char *str, size_t len) {
    vstr_add_strn(static_cast<vstr_t *>(data), str, len);
}

// Makes a printer over a vstr that is already initialised, where vstr_init_print would set up a
// new one. The printer holds only a pointer, so the vstr has to outlive it.
ky_print_t vstr_printer(vstr_t *vstr) {
    return ky_print_t{vstr, vstr_strn};
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads decimal digits at *p (up to end) as a width or precision. Values
// saturate instead of overflowing; such a width runs out of memory when used.
int parse_count(const char **p, const char *end) {
    const char *s = *p;
    int n = 0;
    // With no digit at *p the loop does not run: the result is 0 and *p stays put, so an absent
    // width reads as 0.
    while (s < end && is_digit(*s)) {
        int d = *s++ - '0';
        // The test runs before the multiplication, so n * 10 + d cannot overflow. With n =
        // 214748364, d = 7 still fits and gives 2147483647, while d = 8 gives INT32_MAX. Once
        // saturated, n stays there for the remaining digits, which are still consumed.
        n = n > (INT32_MAX - d) / 10 ? INT32_MAX : n * 10 + d;
    }
    *p = s;
    return n;
}

// Matches int itself and the two bool objects, not subclasses of int; callers unwrap a subclass
// first when it should count as a number.
bool is_int_value(ky_obj_t o) {
    return ky_obj_is_small_int(o) || ky_obj_is_type(o, &ky_type_int) || o == ky_const_false || o == ky_const_true;
}

bool is_number(ky_obj_t o) {
    return is_int_value(o) || ky_obj_is_float(o);
}

// The length of text cut to at most max bytes, backed up so that it does not
// end inside a UTF-8 sequence.
size_t cut_text(const char *text, size_t len, int max, bool keep_chars) {
    // A negative max means that no precision was given, so nothing is cut.
    if (max < 0 || (size_t)max >= len) {
        return len;
    }
    size_t n = (size_t)max;
    if (keep_chars) {
        // text[n] is the first byte dropped, and it is readable because n < len here. If it
        // continues a sequence, the whole sequence goes: for the bytes 61 c3 a9 and max 2, text[2]
        // is a continuation, so n drops to 1 and only "a" is kept. The precision therefore counts
        // bytes, not characters.
        while (n > 0 && utf8_is_cont((uint8_t)text[n])) {
            --n;
        }
    }
    return n;
}

// Emits the character of an integer for %c and {:c}. A bytes result takes
// one byte holding the low 8 bits; a str result takes the UTF-8 form of the
// code point (the low 8 bits when the value is no code point).
void print_int_as_char(const ky_print_t *print, ky_obj_t arg, bool is_bytes, unsigned flags, char fill, int width) {
    ky_int_t v = ky_obj_get_int_truncated(arg);
    uint8_t buf[4];
    size_t n;
    // v may have been truncated, so a large int could land in the code-point range by accident.
    // Only small ints and bools are therefore tested by value; other ints go to the low 8 bits.
    bool in_range = ky_obj_is_small_int(arg) || arg == ky_const_false || arg == ky_const_true;
    if (is_bytes) {
        buf[0] = (uint8_t)v;
        n = 1;
    } else if (in_range && v >= 0 && v <= 0x10ffff) {
        n = utf8_encode((unichar)v, buf);
    } else {
        // A small int outside the range also ends here: 0x110041 gives 0x41, "A", and -1 gives
        // 0xff, written as the two-byte form of U+00FF.
        n = utf8_encode((unichar)(uint8_t)v, buf);
    }
    ky_print_strn(print, (const char *)buf, n, flags, fill, width);
}

// The object for a name that was not found: a str, or a bytes when the name
// (from a bytes format) is not valid UTF-8.
ky_obj_t name_obj(const char *name, size_t len) {
    if (utf8_check((const uint8_t *)name, len)) {
        return ky_obj_new_str(name, len);
    }
    return ky_obj_new_bytes((const uint8_t *)name, len);
}

// Builds the result object of a formatting operation from its buffer.
ky_obj_t result_of_type(const ky_obj_type_t *type, vstr_t *vstr) {
    // Either way the result takes over the buffer and leaves the vstr empty, so callers do not
    // clear it afterwards. The str path goes through the constructor that validates the text.
    if (type == &ky_type_str) {
        return ky_obj_new_str_from_vstr(vstr);
    }
    return ky_obj_new_str_type_from_vstr(type, vstr);
}

// ---------------------------------------------------------------------------
// The % operator.

[[noreturn]] void raise_incomplete_format() {
    ky_raise_ValueError(KY_ERROR_TEXT("incomplete format"));
}

[[noreturn]] void raise_needs_int_or_char() {
    // The doubled percent sign is part of the message.
    ky_raise_msg_str(&ky_type_TypeError, "%%c needs int or char");
}

// The positional values of a % operation: the items of a tuple, or the single right-hand value.
// next is the number already taken, which the caller compares with n at the end to detect
// leftovers.
struct pos_args_t {
    size_t n;
    const ky_obj_t *items;
    size_t next;

    ky_obj_t take() {
        if (next >= n) {
            ky_raise_TypeError(KY_ERROR_TEXT("format string needs more arguments"));
        }
        return items[next++];
    }
};

// %c: a one-character string or an integer.
void modulo_char(const ky_print_t *print, ky_obj_t arg, bool is_bytes, unsigned flags, int width) {
    if (ky_obj_is_str_or_bytes(arg)) {
        size_t len;
        const char *s = ky_obj_str_get_data(arg, &len);
        bool ok;
        if (is_bytes) {
            // A bytes format wants exactly one byte, from a str or a bytes. A str format wants one
            // character from a str, however many bytes it has, so "é" passes there and fails here.
            ok = len == 1;
        } else {
            // The length test comes first so that utf8_charlen is not asked about empty text.
            ok = ky_obj_is_str(arg) && len > 0 && utf8_charlen((const uint8_t *)s, len) == 1;
        }
        if (!ok) {
            raise_needs_int_or_char();
        }
        ky_print_strn(print, s, len, flags, ' ', width);
    } else if (is_int_value(arg)) {
        print_int_as_char(print, arg, is_bytes, flags, ' ', width);
    } else {
        raise_needs_int_or_char();
    }
}

// %r and %s: the printed form, cut to the precision, padded with spaces.
void modulo_text(const ky_print_t *print, ky_obj_t arg, char conv, bool is_bytes, unsigned flags, int width,
                 int prec) {
    ky_print_kind_t kind = conv == 'r' ? PRINT_REPR : PRINT_STR;
    // A bytes value under %s in a bytes format contributes its contents as they are; PRINT_STR
    // would write its printed form instead.
    if (is_bytes && conv == 's' && ky_obj_is_type(arg, &ky_type_bytes)) {
        kind = PRINT_RAW;
    }
    vstr_t text;
    ky_print_t text_print;
    // The text goes to a buffer of its own first, because both the cut and the padding need its
    // full length before anything reaches the output.
    vstr_init_print(&text, 16, &text_print);
    ky_obj_print_helper(&text_print, arg, kind);
    // Raw bytes may be cut anywhere, but printed text keeps its characters whole even when the
    // result is a bytes.
    size_t len = cut_text(text.buf, text.len, prec, kind != PRINT_RAW);
    ky_print_strn(print, text.buf, len, flags, ' ', width);
    vstr_clear(&text);
}

[[noreturn]] void raise_unsupported_char(const char *fmt_start, const char *at, const char *fmt_end, bool is_bytes) {
    unichar c;
    size_t index;
    // The position is reported in the units of the format: bytes for a bytes format, characters
    // for a str, where the offending character is also decoded in full.
    if (is_bytes) {
        c = (uint8_t)*at;
        index = (size_t)(at - fmt_start);
    } else {
        c = utf8_get_char((const uint8_t *)at, (const uint8_t *)fmt_end);
        index = utf8_ptr_to_index((const uint8_t *)fmt_start, (const uint8_t *)at);
    }
    // The character is written out in UTF-8 so the message stays valid text.
    char buf[5];
    // The encoder runs while the subscript is evaluated, and its returned length is where the NUL
    // goes. A sequence has at most 4 bytes, hence the size of 5.
    buf[utf8_encode(c, (uint8_t *)buf)] = '\0';
    ky_raise_ValueError_varg(KY_ERROR_TEXT("unsupported format character '%s' (0x%x) at index %d"), buf,
                             (unsigned)c, (int)index);
}

// Recognises a tuple by its iterator function, so other types using the same one also supply their
// items as separate arguments. The flags are checked before the slot is read, since it holds a
// getiter only in that mode.
bool is_tuple_like(ky_obj_t o) {
    const ky_obj_type_t *type = ky_obj_get_type(o);
    return KY_OBJ_TYPE_HAS_SLOT(type, iter) && (type->flags & KY_TYPE_FLAG_ITER_MASK) == KY_TYPE_FLAG_ITER_IS_GETITER &&
           KY_OBJ_TYPE_GET_ITER_SLOT(type).getiter == ky_obj_tuple_getiter;
}

// ---------------------------------------------------------------------------
// str.format.

struct format_args_t {
    // These describe the arguments alone, without the format string. One format_args_t is shared
    // by a format and the specs nested in it.
    size_t n_args;
    const ky_obj_t *args;
    // May be null when there are no keyword arguments; every named field then raises KeyError.
    ky_map_t *kwargs;
    bool is_bytes;
};

[[noreturn]] void raise_unmatched(char c) {
    ky_raise_ValueError_varg(KY_ERROR_TEXT("unmatched '%c' in format"), c);
}

[[noreturn]] void raise_invalid_spec() {
    ky_raise_ValueError(KY_ERROR_TEXT("invalid format specifier"));
}

[[noreturn]] void raise_unknown_code(char type, ky_obj_t arg) {
    ky_raise_ValueError_varg(KY_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
                             ky_obj_get_type_qstr(arg));
}

// The argument a field name designates.
ky_obj_t field_argument(const char *name, const char *name_end, int *arg_i, const format_args_t &fa) {
    // *arg_i records the numbering mode: 0 while undecided, positive for the number of automatic
    // fields so far, -1 once an explicit index has been used. "{}{0}" fails because the count is
    // already 1, and "{0}{}" because it is -1. Named fields leave it alone and mix with either
    // mode.
    ky_obj_t arg;
    const char *rest;
    if (name == name_end) {
        if (*arg_i < 0) {
            ky_raise_ValueError(
                KY_ERROR_TEXT("can't switch from manual field specification to automatic field numbering"));
        }
        size_t index = (size_t)(*arg_i)++;
        if (index >= fa.n_args) {
            ky_raise_IndexError_varg(KY_ERROR_TEXT("%q index out of range"), (qstr)KY_QSTR_tuple);
        }
        arg = fa.args[index];
        rest = name_end;
    } else if (is_digit(*name)) {
        if (*arg_i > 0) {
            ky_raise_ValueError(
                KY_ERROR_TEXT("can't switch from automatic field numbering to manual field specification"));
        }
        *arg_i = -1;
        rest = name;
        // A number too large for an int saturates, so it fails the range check below instead of
        // wrapping to a valid index.
        size_t index = (size_t)parse_count(&rest, name_end);
        if (index >= fa.n_args) {
            ky_raise_IndexError_varg(KY_ERROR_TEXT("%q index out of range"), (qstr)KY_QSTR_tuple);
        }
        arg = fa.args[index];
    } else {
        rest = name;
        while (rest < name_end && *rest != '.' && *rest != '[') {
            ++rest;
        }
        size_t key_len = (size_t)(rest - name);
        // Keyword names are interned strings: a name that is not interned
        // cannot be among them.
        ky_map_elem_t *elem = nullptr;
        qstr q = qstr_find_strn(name, key_len);
        if (fa.kwargs != nullptr && q != KY_QSTR_NULL) {
            elem = ky_map_lookup(fa.kwargs, ky_obj_new_qstr(q), KY_MAP_LOOKUP);
        }
        if (elem == nullptr) {
            ky_raise_type_arg(&ky_type_KeyError, name_obj(name, key_len));
        }
        arg = elem->value;
    }
    // rest is where the index or name ended. Anything left over, such as ".x" or "[0]", is refused
    // here, after the base argument has been found, so a missing argument is reported first.
    if (rest != name_end) {
        ky_raise_NotImplementedError(KY_ERROR_TEXT("attributes not supported"));
    }
    return arg;
}

bool is_align(char c) {
    return c == '<' || c == '>' || c == '=' || c == '^';
}

// Formats one argument with a (non-empty, expanded) spec. arg is either the
// argument itself or, after a conversion, a str.
void format_with_spec(const ky_print_t *print, ky_obj_t arg, const char *s, const char *e, bool is_bytes) {
    // Zero in fill and align means "not given". The defaults are filled in only after the '0' flag
    // has been handled, because that flag has to tell an explicit choice from none.
    char fill = 0;
    char align = 0;
    if (s < e && is_align(*s)) {
        // A leading alignment character is taken as the alignment itself. Otherwise the second
        // character is tried, so "*^7" gives fill '*', align '^' and leaves "7" for the width.
        align = *s++;
    } else if (e - s >= 2 && is_align(s[1])) {
        fill = s[0];
        align = s[1];
        s += 2;
    }
    unsigned flags = 0;
    bool has_sign = false;
    if (s < e && (*s == '+' || *s == ' ' || *s == '-')) {
        // '-' sets no flag, as it asks for the normal behaviour, but it still counts as a sign and
        // is refused for 's' and 'c' below.
        has_sign = true;
        if (*s == '+') {
            flags |= PF_FLAG_SHOW_SIGN;
        } else if (*s == ' ') {
            flags |= PF_FLAG_SPACE_SIGN;
        }
        ++s;
    }
    if (s < e && *s == '#') {
        flags |= PF_FLAG_SHOW_PREFIX;
        ++s;
    }
    // The type character is parsed much later, so the last character of the spec is looked at
    // ahead of time. With 's' a subclass keeps its own printed form.
    if (e > s && e[-1] != 's') {
        // A subclass of int is formatted as its int, as an int spec would.
        arg = ky_obj_int_unwrap_subclass(arg);
    }
    // Has to follow the unwrapping, since a subclass of int is not a number to is_number. The '0'
    // flag and the default alignment both depend on it.
    bool number = is_number(arg);
    // For a number the zeros go between sign and digits: -42 with "06" becomes -00042. Text keeps
    // its left alignment, so "ab" with "05" becomes ab000. An explicit fill or alignment wins over
    // the flag.
    if (s < e && *s == '0') {
        if (align == 0 && number) {
            align = '=';
        }
        if (fill == 0) {
            fill = '0';
        }
        ++s;
    }
    int width = parse_count(&s, e);
    if (s < e && (*s == ',' || *s == '_')) {
        // The separator character itself travels in the upper flag bits, so no extra parameter is
        // needed to hand it to the number printers.
        flags |= (unsigned)(uint8_t)*s << PF_FLAG_SEP_POS;
        ++s;
    }
    int prec = -1;
    if (s < e && *s == '.') {
        ++s;
        prec = parse_count(&s, e);
    }
    char type = 0;
    if (s < e) {
        type = *s++;
        if (strchr("bcdeEfFgGnosxX%", type) == nullptr) {
            raise_invalid_spec();
        }
    }
    if (s < e) {
        raise_invalid_spec();
    }

    if (fill == 0) {
        fill = ' ';
    }
    if (align == 0) {
        align = number ? '>' : '<';
    }
    // '>' sets no flag, as right adjustment is what the printers do without one.
    if (align == '=') {
        flags |= PF_FLAG_PAD_AFTER_SIGN;
    } else if (align == '^') {
        flags |= PF_FLAG_CENTER_ADJUST;
    } else if (align == '<') {
        flags |= PF_FLAG_LEFT_ADJUST;
    }
    if (has_sign && type == 's') {
        ky_raise_ValueError(KY_ERROR_TEXT("sign not allowed in string format specifier"));
    }
    if (has_sign && type == 'c') {
        ky_raise_ValueError(KY_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
    }

    if (is_int_value(arg)) {
        switch (type) {
            case 0:
            case 'd':
            case 'n':
                ky_print_int(print, arg, 10, 'a', flags, fill, width, 0);
                return;
            case 'x':
            case 'X':
                // The argument is the letter that stands for digit ten: 'x' - 'X' + 'A' is 'a',
                // and 'X' gives 'A'.
                ky_print_int(print, arg, 16, type - 'X' + 'A', flags, fill, width, 0);
                return;
            case 'b':
                ky_print_int(print, arg, 2, 'a', flags, fill, width, 0);
                return;
            case 'o':
                if (flags & PF_FLAG_SHOW_PREFIX) {
                    flags |= PF_FLAG_SHOW_OCTAL_LETTER;
                }
                ky_print_int(print, arg, 8, 'a', flags, fill, width, 0);
                return;
            case 'c':
                print_int_as_char(print, arg, is_bytes, flags, fill, width);
                return;
            case '%':
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                // An int with a float code leaves the switch and is converted to a float in the
                // block below.
                break;
            default:
                raise_unknown_code(type, arg);
        }
    }

    if (number) {
        float f = ky_obj_get_float(arg);
        switch (type) {
            case 0:
            case 'n':
                type = 'g';
                break;
            case '%':
                // The value is scaled and printed as 'f', and the flag adds the sign: 0.5 with
                // ".0%" becomes 50 and prints as 50%.
                f *= 100.0f;
                type = 'f';
                flags |= PF_FLAG_ADD_PERCENT;
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                break;
            default:
                // Reached by a float with an integer or text code, such as 'd' or 's'. Ints with
                // such codes have been dealt with above.
                raise_unknown_code(type, arg);
        }
        ky_print_float(print, f, type, flags, fill, width, prec);
        return;
    }

    // Anything else is formatted as its text.
    if (align == '=') {
        ky_raise_ValueError(KY_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    if (type != 0 && type != 's') {
        raise_unknown_code(type, arg);
    }
    vstr_t printed;
    const char *text;
    size_t len;
    // A str is read in place; any other object is printed into a temporary buffer. printed is
    // initialised only in that case, so own also decides whether it is cleared.
    bool own = !ky_obj_is_str(arg);
    if (own) {
        ky_print_t p;
        vstr_init_print(&printed, 16, &p);
        ky_obj_print_helper(&p, arg, PRINT_STR);
        text = printed.buf;
        len = printed.len;
    } else {
        text = ky_obj_str_get_data(arg, &len);
    }
    len = cut_text(text, len, prec, !is_bytes);
    ky_print_strn(print, text, len, flags, fill, width);
    if (own) {
        vstr_clear(&printed);
    }
}

void format_into(vstr_t *vstr, const char *str, const char *top, int *arg_i, const format_args_t &fa) {
    // Nested specs call this function again, with a depth set by the format text, so the C stack
    // is checked on every entry.
    ky_cstack_check();
    // Literal runs and printed fields both append to the same vstr, which keeps them in the order
    // of the format.
    ky_print_t print = vstr_printer(vstr);
    const char *p = str;
    while (p < top) {
        const char *run = p;
        while (p < top && *p != '{' && *p != '}') {
            ++p;
        }
        // Literal text is copied as a whole run up to the next brace, which cannot split a UTF-8
        // sequence because braces are ASCII.
        if (p > run) {
            vstr_add_strn(vstr, run, (size_t)(p - run));
        }
        if (p >= top) {
            break;
        }
        char ch = *p++;
        if (ch == '}') {
            if (p < top && *p == '}') {
                vstr_add_byte(vstr, '}');
                ++p;
                continue;
            }
            raise_unmatched('}');
        }
        if (p >= top) {
            raise_unmatched('{');
        }
        if (*p == '{') {
            vstr_add_byte(vstr, '{');
            ++p;
            continue;
        }

        // A replacement field: {name[!conv][:spec]}.
        const char *name = p;
        while (p < top && *p != '!' && *p != ':' && *p != '}') {
            ++p;
        }
        if (p >= top) {
            raise_unmatched('{');
        }
        const char *name_end = p;
        char conv = 0;
        if (*p == '!') {
            ++p;
            if (p >= top) {
                raise_unmatched('{');
            }
            conv = *p++;
            if (conv != 'r' && conv != 's') {
                ky_raise_ValueError(KY_ERROR_TEXT("bad conversion specifier"));
            }
            if (p >= top) {
                raise_unmatched('{');
            }
            if (*p != ':' && *p != '}') {
                ky_raise_ValueError(KY_ERROR_TEXT("expected ':' after format specifier"));
            }
        }
        const char *spec = nullptr;
        const char *spec_end = nullptr;
        bool nested = false;
        if (*p == ':') {
            spec = ++p;
            // Depth 1 stands for the field's own opening brace. In "{:{}}" the inner braces take
            // it to 2 and back to 1, and the last one to 0, so the spec is "{}". The count drops
            // only on a '}', since the left side of && is tested first.
            int depth = 1;
            for (; p < top; ++p) {
                if (*p == '{') {
                    ++depth;
                    nested = true;
                } else if (*p == '}' && --depth == 0) {
                    break;
                }
            }
            if (p >= top) {
                raise_unmatched('{');
            }
            spec_end = p;
        }
        ++p;  // the closing '}'

        // For "{:{}}" with the arguments 7 and 5, this takes 7 at index 0; the nested field then
        // takes 5 at index 1, the spec becomes "5", and 7 is padded to five columns.
        ky_obj_t arg = field_argument(name, name_end, arg_i, fa);

        // Nested fields in the format specification take their values from the same
        // arguments and numbering, after this field's own argument.
        vstr_t spec_vstr;
        if (nested) {
            vstr_init(&spec_vstr, 16);
            format_into(&spec_vstr, spec, spec_end, arg_i, fa);
            // The spec now points into spec_vstr, which must therefore stay alive until the field
            // has been formatted.
            spec = spec_vstr.buf;
            spec_end = spec + spec_vstr.len;
        }
        // An empty spec, written as "{:}" or produced by a nested field, is treated like a missing
        // one. With no spec both pointers are null and compare equal too.
        if (spec == spec_end) {
            spec = nullptr;
        }

        if (spec == nullptr) {
            ky_obj_print_helper(&print, arg, conv == 'r' ? PRINT_REPR : PRINT_STR);
        } else {
            // After a conversion the spec applies to text, not to the original value: 3 with
            // "{!s:5}" is left-aligned as a str, where "{:5}" would right-align it. The new str
            // takes over conv_vstr's buffer, so that needs no clearing.
            if (conv != 0) {
                vstr_t conv_vstr;
                ky_print_t conv_print;
                vstr_init_print(&conv_vstr, 16, &conv_print);
                ky_obj_print_helper(&conv_print, arg, conv == 'r' ? PRINT_REPR : PRINT_STR);
                arg = ky_obj_new_str_from_vstr(&conv_vstr);
            }
            format_with_spec(&print, arg, spec, spec_end, fa.is_bytes);
        }
        if (nested) {
            vstr_clear(&spec_vstr);
        }
    }
}

}  // namespace

ky_obj_t ky_obj_str_modulo_format(ky_obj_t format, ky_obj_t rhs) {
    bool is_bytes = !ky_obj_is_str(format);
    size_t fmt_len;
    const char *fmt = ky_obj_str_get_data(format, &fmt_len);
    const char *top = fmt + fmt_len;

    // A value that is not tuple-like is a list of one, read straight from the parameter. This
    // holds for a dict as well, so "%s" can still print the whole dict.
    pos_args_t pos{1, &rhs, 0};
    ky_obj_t dict = KY_OBJ_NULL;
    if (is_tuple_like(rhs)) {
        ky_obj_t *items;
        ky_obj_get_array(rhs, &pos.n, &items);
        pos.items = items;
    } else if (ky_obj_is_type(rhs, &ky_type_dict)) {
        dict = rhs;
    }

    vstr_t vstr;
    ky_print_t print;
    vstr_init_print(&vstr, fmt_len + 16, &print);
    const char *p = fmt;
    while (p < top) {
        const char *run = p;
        while (p < top && *p != '%') {
            ++p;
        }
        if (p > run) {
            vstr_add_strn(&vstr, run, (size_t)(p - run));
        }
        if (p >= top) {
            break;
        }
        if (++p >= top) {
            raise_incomplete_format();
        }
        // "%%" is recognised only when the two signs are adjacent; it takes no argument.
        if (*p == '%') {
            vstr_add_byte(&vstr, '%');
            ++p;
            continue;
        }

        ky_obj_t arg = KY_OBJ_NULL;
        if (*p == '(') {
            if (dict == KY_OBJ_NULL) {
                ky_raise_TypeError(KY_ERROR_TEXT("format needs a dict"));
            }
            // The key runs to the first ')', so it cannot contain one itself.
            const char *key = ++p;
            while (p < top && *p != ')') {
                ++p;
            }
            if (p >= top) {
                ky_raise_ValueError(KY_ERROR_TEXT("incomplete format key"));
            }
            size_t key_len = (size_t)(p - key);
            if (!utf8_check((const uint8_t *)key, key_len)) {
                // Only text can be interned; such a key is in no dict of
                // names.
                ky_raise_type_arg(&ky_type_KeyError, name_obj(key, key_len));
            }
            // The key is interned to get a str object for the lookup; the same object is then
            // reported if the key is missing.
            ky_obj_t key_obj = ky_obj_new_qstr(qstr_from_strn(key, key_len));
            ky_map_elem_t *elem =
                ky_map_lookup(&ky_obj_to_ptr<ky_obj_dict_t>(dict)->map, key_obj, KY_MAP_LOOKUP);
            if (elem == nullptr) {
                ky_raise_type_arg(&ky_type_KeyError, key_obj);
            }
            arg = elem->value;
            ++p;
        }

        unsigned flags = 0;
        char fill = ' ';
        // '#' is only remembered here, because its effect depends on the conversion: 'o' and 'x'
        // or 'X' turn it into prefix flags, and the others ignore it.
        bool alt = false;
        for (; p < top; ++p) {
            if (*p == '-') {
                flags |= PF_FLAG_LEFT_ADJUST;
            } else if (*p == '+') {
                flags |= PF_FLAG_SHOW_SIGN;
            } else if (*p == ' ') {
                flags |= PF_FLAG_SPACE_SIGN;
            } else if (*p == '#') {
                alt = true;
            } else if (*p == '0') {
                flags |= PF_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        if (p >= top) {
            raise_incomplete_format();
        }
        int width = 0;
        if (*p == '*') {
            ++p;
            // A '*' takes its number from the positional values before the value to print is
            // taken: "%*d" with (5, 42) reads 5 as the width, then prints 42.
            width = ky_obj_get_int(pos.take());
            if (width < 0) {
                // A negative width means left-adjusted, as in C.
                flags |= PF_FLAG_LEFT_ADJUST;
                width = -width;
            }
        } else {
            width = parse_count(&p, top);
        }
        if (p >= top) {
            raise_incomplete_format();
        }
        int prec = -1;
        if (*p == '.') {
            if (++p >= top) {
                raise_incomplete_format();
            }
            if (*p == '*') {
                ++p;
                prec = ky_obj_get_int(pos.take());
                // A negative precision from an argument becomes 0, which differs from the -1 that
                // stands for no precision at all.
                if (prec < 0) {
                    prec = 0;
                }
            } else {
                prec = parse_count(&p, top);
            }
            if (p >= top) {
                raise_incomplete_format();
            }
        }
        // Done after the width is known, because a negative '*' width also sets left adjustment
        // and must cancel the '0' flag in the same way.
        if (flags & PF_FLAG_LEFT_ADJUST) {
            // Left adjustment pads on the right, always with spaces.
            flags &= ~PF_FLAG_PAD_AFTER_SIGN;
            fill = ' ';
        }
        // A value found by key is kept; otherwise the next positional value is taken, after any
        // used for width and precision.
        if (arg == KY_OBJ_NULL) {
            arg = pos.take();
        }

        const char *conv_at = p;
        char conv = *p++;
        if (conv != 'r' && conv != 's') {
            // A subclass of int takes part as its int.
            arg = ky_obj_int_unwrap_subclass(arg);
        }
        switch (conv) {
            case 'c':
                modulo_char(&print, arg, is_bytes, flags, width);
                break;
            case 'd':
            case 'i':
            case 'u':
                // %d accepts a float by converting it first, since ky_print_int works on ints.
                if (ky_obj_is_float(arg)) {
                    arg = ky_obj_new_int_from_float(ky_obj_float_get(arg));
                }
                ky_print_int(&print, arg, 10, 'a', flags, fill, width, prec);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                ky_print_float(&print, ky_obj_get_float(arg), conv, flags, fill, width, prec);
                break;
            case 'o':
                if (alt) {
                    flags |= PF_FLAG_SHOW_PREFIX | PF_FLAG_SHOW_OCTAL_LETTER;
                }
                ky_print_int(&print, arg, 8, 'a', flags, fill, width, prec);
                break;
            case 'x':
            case 'X':
                if (alt) {
                    flags |= PF_FLAG_SHOW_PREFIX;
                }
                ky_print_int(&print, arg, 16, conv - 'X' + 'A', flags, fill, width, prec);
                break;
            case 'r':
            case 's':
                // fill is not passed on: text is padded with spaces even under the '0' flag.
                modulo_text(&print, arg, conv, is_bytes, flags, width, prec);
                break;
            default:
                // p has already moved past the conversion character, so its saved position is used
                // for the message.
                raise_unsupported_char(fmt, conv_at, top, is_bytes);
        }
    }

    // Leftover values are an error: "%d" with (1, 2) ends with next 1 and n 2. A dict is exempt,
    // since values fetched by key do not advance next.
    if (dict == KY_OBJ_NULL && pos.next != pos.n) {
        ky_raise_TypeError(KY_ERROR_TEXT("format string didn't convert all arguments"));
    }
    return result_of_type(is_bytes ? &ky_type_bytes : &ky_type_str, &vstr);
}

// Appends to a vstr the caller has initialised and keeps. The caller also owns the numbering state
// in *arg_i, so it can carry over between calls. Text is cut and characters are written as for a
// str.
void ky_obj_str_format_helper(vstr_t *vstr, const char *start, const char *end, int *arg_i, size_t n_args,
                              const ky_obj_t *args, ky_map_t *kwargs) {
    format_args_t fa{n_args, args, kwargs, false};
    format_into(vstr, start, end, arg_i, fa);
}

ky_obj_t ky_obj_str_format(size_t n_args, const ky_obj_t *args, ky_map_t *kwargs) {
    const ky_obj_type_t *type = ky_obj_get_type(args[0]);
    bool is_str = ky_obj_is_str(args[0]);
    // The result is a str, a bytes or a bytearray, like the format.
    const ky_obj_type_t *result_type =
        is_str ? &ky_type_str : type == &ky_type_bytearray ? &ky_type_bytearray : &ky_type_bytes;
    size_t len;
    const char *fmt = (const char *)ky_str_get_buffer_data(args[0], &len);
    if (result_type == &ky_type_bytearray) {
        // A mutable format (bytearray) could change under us while
        // arguments are printed: work on a copy.
        char *copy = m_new(char, len + 1);
        memcpy(copy, fmt, len);
        fmt = copy;
    }
    // args[0] is the format itself, so the fields number from args[1].
    format_args_t fa{n_args - 1, args + 1, kwargs, !is_str};
    vstr_t vstr;
    vstr_init(&vstr, len + 16);
    // Zero leaves the numbering mode undecided until the first numbered or empty field name.
    int arg_i = 0;
    format_into(&vstr, fmt, fmt + len, &arg_i, fa);
    return result_of_type(result_type, &vstr);
}
